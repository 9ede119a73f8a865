/*
 * Paints a label's background, borders, one frame of a picture strip and markup text, and records
 * where the picture and up to kMaxLinks link rectangles landed. Paint is what fills m_rcLinks and
 * m_nLinks; HandleEvent matches the mouse against them for the cursor, the pressed state and
 * activation, and Activate reports the link under the last button-up through the manager. The
 * frame timer steps m_iFrame around the strip and raises the alpha toward 1.
 */
#include "updater/skin/ui_label.h"

#include <algorithm>
#include <cwchar>
#include <string_view>

#include "platform/win/win_api.h"
#include "updater/skin/canvas.h"
#include "updater/skin/ui_paint_manager.h"
#include "updater/skin/ui_render.h"

using win::POINT;
using win::RECT;

namespace {

bool Contains(const RECT& r, POINT pt) {
  return pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom;
}

}  // namespace

// Non-positive sizes draw nothing and equal sizes draw straight from the source. Otherwise each
// destination pixel takes the source pixel at the proportional position: a 4-wide area drawn 8
// wide uses each source column twice. The products go through long long so that large sizes do not
// overflow int.
void DrawScaledBitmap(win::HDC hdc, const Bitmap& bitmap, int sx, int sy, int sw, int sh, int dx,
                      int dy, int dw, int dh, float alpha) {
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  Canvas canvas(hdc);
  if (sw == dw && sh == dh) {
    canvas.DrawBitmap(bitmap, sx, sy, sw, sh, dx, dy, alpha);
    return;
  }
  Bitmap scaled(dw, dh);
  for (int y = 0; y < dh; ++y) {
    const int fy = sy + static_cast<int>((static_cast<long long>(y) * sh) / dh);
    for (int x = 0; x < dw; ++x) {
      const int fx = sx + static_cast<int>((static_cast<long long>(x) * sw) / dw);
      if (fx >= 0 && fx < bitmap.width && fy >= 0 && fy < bitmap.height) {
        scaled.At(x, y) = bitmap.At(fx, fy);
      }
    }
  }
  canvas.DrawBitmap(scaled, 0, 0, dw, dh, dx, dy, alpha);
}

CUILabel::CUILabel() = default;
CUILabel::~CUILabel() = default;

// Returns true for any visible, enabled label, links or not. The notice carries m_iActivatedLink,
// which is -1 after a button-up outside every link.
bool CUILabel::Activate() {
  if (!CUIControl::Activate()) return false;
  if (m_nLinks > 0 && m_pManager) {
    m_pManager->SendNotify(this, UINOTIFY_LINK, static_cast<win::WPARAM>(m_iActivatedLink));
  }
  return true;
}

// Without an "&" the shortcut keeps its earlier value.
void CUILabel::SetText(const wchar_t* text) {
  CUIControl::SetText(text);
  const int amp = m_sText.Find(L'&');
  if (amp >= 0) m_chShortcut = m_sText.GetAt(amp + 1);
}

// Paint sets m_nLinks, so a label asks for cursor handling only after a paint has found links.
win::UINT CUILabel::GetFlags() const { return m_nLinks > 0 ? UIFLAG_SETCURSOR : 0; }

RECT CUILabel::GetLinkRect(int index) const {
  return index >= 0 && index < m_nLinks ? m_rcLinks[index] : RECT{};
}

int CUILabel::LinkAt(POINT pt) const {
  for (int i = 0; i < m_nLinks; ++i) {
    if (Contains(m_rcLinks[i], pt)) return i;
  }
  return -1;
}

void CUILabel::HandleEvent(TEventUI& event) {
  // A hidden or disabled label ignores every event, the frame timer included, so its animation
  // stops.
  if (!IsVisible() || !IsEnabled()) return;
  switch (event.Type) {
    case UIEVENT_TIMER:
      if (event.wParam != kLabelFrameTimer) return;
      // Each time the strip returns to frame 0, the timer is restarted with m_uFrameInterval,
      // whatever interval it ran with before. With 4 frames the sequence is 0,1,2,3,0. A frame
      // count below 1 counts as 1, which keeps the modulo off zero, and each tick adds 0.2 to the
      // alpha up to 1.
      if (m_iFrame == 0 && m_pManager) {
        m_pManager->StopControlTimer(this, kLabelFrameTimer);
        m_pManager->StartControlTimer(this, kLabelFrameTimer, m_uFrameInterval);
      }
      m_iFrame = (m_iFrame + 1) % std::max(1, m_nFrames);
      m_fAlpha = std::min(1.0f, m_fAlpha + 0.2f);
      Invalidate();
      return;
    case UIEVENT_SETCURSOR:
      win::SetCursor(win::LoadCursorW(
          nullptr, LinkAt(event.ptMouse) >= 0 ? win::IDC_HAND : win::IDC_ARROW));
      return;
    case UIEVENT_BUTTONDOWN:
      if (LinkAt(event.ptMouse) >= 0) {
        m_uButtonState |= UISTATE_PUSHED;
        Invalidate();
      }
      return;
    case UIEVENT_BUTTONUP:
      // A button-up activates even away from any link and clears the pushed state without a
      // repaint.
      m_iActivatedLink = LinkAt(event.ptMouse);
      Activate();
      m_uButtonState &= ~UISTATE_PUSHED;
      return;
    case UIEVENT_MOUSEMOVE:
    case UIEVENT_MOUSELEAVE:
    case UIEVENT_MOUSEENTER:
      if (m_nLinks > 0) {
        const std::uint32_t type = event.Type == UIEVENT_MOUSEMOVE    ? UINOTIFY_LINK_MOVE
                                   : event.Type == UIEVENT_MOUSELEAVE ? UINOTIFY_LINK_LEAVE
                                                                      : UINOTIFY_LINK_ENTER;
        if (m_pManager) m_pManager->SendNotify(this, type, event.wParam, event.lParam);
        Invalidate();
      }
      return;
    case UIEVENT_CONTEXTMENU:
      if (m_pManager) m_pManager->SendNotify(this, UINOTIFY_LABEL_MENU, event.wParam, event.lParam);
      return;
    default:
      return;
  }
}

// The align flags are only ever added, never cleared, so this attribute cannot bring back left
// alignment. A width that does not parse becomes 0, and the whole manager is invalidated.
void CUILabel::ApplyAttribute(const wchar_t* name, const wchar_t* value) {
  if (!name || !value) return;
  const std::wstring_view n(name);
  if (n == L"align") {
    if (std::wcsstr(value, L"center")) m_uTextStyle |= DT_CENTER;
    if (std::wcsstr(value, L"right")) m_uTextStyle |= DT_RIGHT;
  } else if (n == L"width") {
    m_cxWidth = static_cast<int>(std::wcstol(value, nullptr, 10));
    if (m_pManager) m_pManager->Invalidate();
  } else {
    CUIControl::ApplyAttribute(name, value);
  }
}

const wchar_t* CUILabel::GetClassName() const { return L"LabelPanelUI"; }

// The available size is ignored: the width is m_cxWidth, and the height is font 1's height plus 4,
// or just 4 while unattached.
win::SIZE CUILabel::MeasureSize(win::SIZE) {
  const int font_height = m_pManager ? m_pManager->GetFontMetrics(1).height : 0;
  return win::SIZE{m_cxWidth, font_height + 4};
}

void CUILabel::SetImage(const Bitmap* image) {
  m_pImage = image ? std::make_unique<Bitmap>(*image) : nullptr;
  Invalidate();
}

void CUILabel::Paint(win::HDC hdc, const RECT&) {
  RECT rc = m_rcItem;
  if (m_clrBack != kNoColor) {
    FillSolidRect(hdc, m_pManager, rc.left, rc.top, rc.right, rc.bottom, m_clrBack);
  }
  if (m_clrBorder != kNoColor) {
    DrawFrameRect(hdc, m_pManager, rc.left, rc.top, rc.right, rc.bottom, m_clrBorder);
  }
  if (m_clrInnerBorder != kNoColor) {
    DrawFrameRect(hdc, m_pManager, rc.left + 1, rc.top + 1, rc.right - 1, rc.bottom - 1,
                  m_clrInnerBorder);
  }
  m_rcPicture = RECT{};
  // With no text and no whole-picture link, no links remain from an earlier paint.
  if (m_sText.IsEmpty() && !m_bWholeLink) m_nLinks = 0;  // links of an earlier text
  // A picture without height, or an empty one, has nothing to show; a frame
  // count below 1 shows the picture as one frame.
  if (m_pImage && m_pImage->height > 0 && m_pImage->width > 0) {
    RECT area = rc;
    const int shrink = (m_clrBorder != kNoColor ? 1 : 0) + (m_clrInnerBorder != kNoColor ? 1 : 0);
    area = RECT{area.left + shrink, area.top + shrink, area.right - shrink, area.bottom - shrink};
    // The strip is split into equal frames: a 400 × 50 image with 4 frames gives 100-wide frames
    // and a ratio of 2.0. In a 200 × 80 area, 200 > 2.0 × 80, so the width comes from the height
    // (2.0 × 50 = 100). The picture is then 100 × 50, centred at +50, +15.
    const int frames = std::max(1, m_nFrames);
    const int frame = std::clamp(m_iFrame, 0, frames - 1);
    const int frame_width = m_pImage->width / frames;
    const double ratio = static_cast<double>(frame_width) / m_pImage->height;
    double cx = frame_width, cy = m_pImage->height;
    if (m_cxDisplay > 0 && m_cyDisplay > 0) {
      cx = m_cxDisplay;
      cy = m_cyDisplay;
    }
    const int area_w = area.right - area.left, area_h = area.bottom - area.top;
    if (area_w > ratio * area_h) {
      cx = ratio * cy;
    } else if (ratio > 0) {
      cy = cx / ratio;
    }
    int w = static_cast<int>(cx), h = static_cast<int>(cy);
    int x = area.left, y = area.top;
    // A side that does not fit is cut to the area's size on its own, so the ratio is not kept.
    if (w < area_w) {
      x += (area_w - w) / 2;
    } else {
      w = area_w;
    }
    if (h < area_h) {
      y += (area_h - h) / 2;
    } else {
      h = area_h;
    }
    int sx, sy, sw, sh;
    // A set source rectangle still moves one frame width per frame.
    if (m_rcImageSource.right != 0) {
      sx = m_rcImageSource.left + frame * frame_width;
      sy = m_rcImageSource.top;
      sw = m_rcImageSource.right - m_rcImageSource.left;
      sh = m_rcImageSource.bottom - m_rcImageSource.top;
    } else {
      sx = frame * frame_width;
      sy = 0;
      sw = frame_width;
      sh = m_pImage->height;
    }
    DrawScaledBitmap(hdc, *m_pImage, sx, sy, sw, sh, x, y, w, h, m_fAlpha);
    m_rcPicture = RECT{x, y, x + w, y + h};
    // With no text, the whole picture becomes the single link.
    if (m_bWholeLink && m_sText.IsEmpty()) {
      m_rcLinks[0] = m_rcPicture;
      m_nLinks = 1;
    }
  }
  if (!m_sText.IsEmpty()) {
    RECT text_rc = rc;
    // `links` goes in as the capacity of m_rcLinks and comes back as the count drawn; it is
    // clamped before it is stored.
    int links = kMaxLinks;
    const win::COLORREF color = IsEnabled() ? m_clrText : m_clrDisabled;
    if (m_iLineHeight >= 0) {
      DrawMarkupTextSpaced(hdc, m_pManager, text_rc, m_sText, color, kNoColor, m_rcLinks, links,
                           m_uTextStyle, m_iLineHeight, &m_rcExtent);
    } else {
      DrawMarkupText(hdc, m_pManager, text_rc, m_sText, color, kNoColor, m_rcLinks, links,
                     m_uTextStyle);
    }
    m_nLinks = std::clamp(links, 0, static_cast<int>(kMaxLinks));
    // One short link making up the whole text ("<a>x</a>") is hard to hit:
    // the whole width of the label takes it.
    const std::wstring& t = m_sText.str();
    if (m_nLinks == 1 && t.size() > 4 && t.compare(0, 2, L"<a") == 0 &&
        t.compare(t.size() - 2, 2, L"a>") == 0 && m_rcLinks[0].right - m_rcLinks[0].left < 20) {
      m_rcLinks[0].left = rc.left;
      m_rcLinks[0].right = rc.right;
    }
  }
}
