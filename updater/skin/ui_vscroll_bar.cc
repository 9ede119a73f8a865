/*
 * Implements a vertical scroll bar drawn from a skin sheet cut into 4 columns and 6 rows. The
 * column picks the state (normal, hot, pushed), and the rows hold the arrows, the track, the thumb
 * ends, the grip and the thumb middle. CalcGeometry turns the item rectangle, range, page and
 * position into part rectangles and runs first in every event and paint. HandleEvent changes the
 * position and part states from clicks, drags, the wheel and hover. It sends UIEVENT_VSCROLL to
 * the parent on presses and drag moves, and UINOTIFY_SCROLL to the manager whenever the position
 * changes.
 */
#include "updater/skin/ui_vscroll_bar.h"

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

// Sheet rows.
enum Row { kRowUp = 0, kRowDown = 1, kRowTrack = 2, kRowThumbEnds = 3, kRowGrip = 4, kRowThumb = 5 };

}  // namespace

CUIVScrollBar::CUIVScrollBar() = default;
CUIVScrollBar::~CUIVScrollBar() = default;  // the manager drops its timers

bool CUIVScrollBar::Activate() {
  if (!CUIControl::Activate()) return false;
  if (m_pManager) m_pManager->SendNotify(this, UINOTIFY_SCROLLBAR_ACTIVATE);
  return true;
}

win::UINT CUIVScrollBar::GetFlags() const { return UIFLAG_TABSTOP | UIFLAG_SETCURSOR; }

const wchar_t* CUIVScrollBar::GetClassName() const { return L"SliderCtrlUI"; }

void CUIVScrollBar::ApplyAttribute(const wchar_t* name, const wchar_t* value) {
  if (!name || !value) return;
  const std::wstring_view n(name);
  if (n == L"width") {
    // wcstol gives 0 for a non-number, which makes MeasureSize fall back to the text width.
    m_cxWidth = static_cast<int>(std::wcstol(value, nullptr, 10));
    if (m_pManager) m_pManager->Invalidate();
  } else if (n == L"align") {
    // The bar draws no text; the alignment is accepted as a label takes it.
  } else {
    CUIControl::ApplyAttribute(name, value);
  }
}

win::SIZE CUIVScrollBar::MeasureSize(win::SIZE) {
  int width = m_cxWidth;
  int font_height = 0;
  if (m_pManager) {
    font_height = m_pManager->GetFontMetrics(1).height;
    if (width == 0) {
      if (auto font = m_pManager->GetFont(1)) width = font->MeasureRun(m_sText.str());
    }
  }
  // The height is font 1's height plus 12 pixels; both width and height add padding on each side.
  return win::SIZE{width + 2 * m_padX, font_height + 12 + 2 * m_padY};
}

void CUIVScrollBar::SetImage(const Bitmap* sheet) {
  m_pSheet = sheet ? std::make_unique<Bitmap>(*sheet) : nullptr;
  if (m_pSheet) {
    // Example: a 64-by-96 sheet gives 16-by-16 parts. The thumb-end row is split in two: its top h
    // / 2 pixels (8 here) are the thumb's top end and the rest its bottom end.
    m_cxPart = m_pSheet->width / 4;
    m_cyPart = m_pSheet->height / 6;
    const int w = m_cxPart, h = m_cyPart;
    m_rcSource[0] = RECT{0, kRowUp * h, w, (kRowUp + 1) * h};
    m_rcSource[1] = RECT{0, kRowDown * h, w, (kRowDown + 1) * h};
    m_rcSource[2] = RECT{0, kRowTrack * h, w, (kRowTrack + 1) * h};
    m_rcSource[3] = RECT{0, kRowThumbEnds * h, w, kRowThumbEnds * h + h / 2};
    m_rcSource[4] = RECT{0, kRowThumbEnds * h + h / 2, w, (kRowThumbEnds + 1) * h};
    m_rcSource[5] = RECT{0, kRowGrip * h, w, (kRowGrip + 1) * h};
    m_rcSource[6] = RECT{0, kRowThumb * h, w, (kRowThumb + 1) * h};
  }
  Invalidate();
}

void CUIVScrollBar::SetRange(int minimum, int maximum) {
  m_nMin = minimum;
  m_nMax = maximum;
  // The position is clamped again, since the new range can leave it outside.
  m_nPos = ClampPos(m_nPos);
  Invalidate();
}

int CUIVScrollBar::ClampPos(int pos) const {
  // Example: with range 0..100 and page 20, positions run 0..80; if max - page falls below min,
  // min wins.
  return std::max(m_nMin, std::min(pos, m_nMax - m_nPage));
}

void CUIVScrollBar::SetScrollPos(int pos) {
  m_nPos = ClampPos(pos);
  Invalidate();
}

RECT CUIVScrollBar::GetPartRect(int part) const {
  switch (part) {
    case kLineUp: return m_rcUp;
    case kLineDown: return m_rcDown;
    case kPageUp: return m_rcPageUp;
    case kPageDown: return m_rcPageDown;
    case kThumb: return m_rcThumb;
    default: return RECT{};
  }
}

void CUIVScrollBar::CalcGeometry() {
  const RECT rc = m_rcItem;
  // The arrows each take one part height at the ends, and the track lies between them.
  m_rcUp = RECT{rc.left, rc.top, rc.right, rc.top + m_cyPart};
  m_rcDown = RECT{rc.left, rc.bottom - m_cyPart, rc.right, rc.bottom};
  const int track_top = m_rcUp.bottom, track_bottom = m_rcDown.top;
  const double track = std::max(0, track_bottom - track_top);
  const double range = static_cast<double>(m_nMax) - m_nMin;
  // An empty range leaves the thumb over the whole track.
  double length = range > 0 ? track * m_nPage / range : track;
  // The thumb is the page's share of the track, but at least two part heights: a 200-pixel track
  // with range 100 and page 20 gives a 40-pixel thumb.
  length = std::max(length, 2.0 * m_cyPart);
  m_fThumbLength = length;
  const double span = static_cast<double>(m_nMax) - m_nPage - m_nMin;
  double top = track_top;
  // The thumb top travels over the track minus the thumb length: with span 80 and position 40 it
  // sits 40 / 80 * 160 = 80 pixels below the track top. It is then kept inside the track.
  if (span > 0) top += (m_nPos - m_nMin) / span * (track - length);
  top = std::max<double>(track_top, std::min(top, track_bottom - length));
  const int thumb_top = static_cast<int>(top);
  m_rcThumb = RECT{rc.left, thumb_top, rc.right, thumb_top + static_cast<int>(length)};
  // The page areas fill the track above and below the thumb and become empty when the thumb
  // touches an end.
  m_rcPageUp = RECT{rc.left, track_top, rc.right, std::max(track_top, thumb_top)};
  m_rcPageDown = RECT{rc.left, std::min<int>(track_bottom, m_rcThumb.bottom), rc.right,
                      track_bottom};
}

int CUIVScrollBar::PartAt(POINT pt) const {
  // The thumb is tested first, so it wins wherever its minimum length makes it overlap another
  // part.
  if (Contains(m_rcThumb, pt)) return kThumb;
  if (Contains(m_rcUp, pt)) return kLineUp;
  if (Contains(m_rcDown, pt)) return kLineDown;
  if (Contains(m_rcPageUp, pt)) return kPageUp;
  if (Contains(m_rcPageDown, pt)) return kPageDown;
  return -1;
}

void CUIVScrollBar::HandleEvent(TEventUI& event) {
  CalcGeometry();
  const int old_pos = m_nPos;
  int part = -1;
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK: {
      part = PartAt(event.ptMouse);
      if (part < 0) break;
      // m_uState is indexed by part, so a press marks only the part under the mouse.
      m_uState[part] |= UISTATE_PUSHED;
      switch (part) {
        case kThumb:
          m_uState[kThumb] |= UISTATE_DRAGGING;
          m_ptPress = event.ptMouse;
          // The press point and the thumb top are kept so that drag moves are measured from them.
          m_iThumbTopPress = m_rcThumb.top;
          break;
        case kLineUp: m_nPos = ClampPos(m_nPos - m_nLine); break;
        case kLineDown: m_nPos = ClampPos(m_nPos + m_nLine); break;
        case kPageUp: m_nPos = ClampPos(m_nPos - m_nPaging); break;
        case kPageDown: m_nPos = ClampPos(m_nPos + m_nPaging); break;
        default: break;
      }
      // A 500 ms control timer starts on every press and is stopped on button up.
      if (m_pManager) m_pManager->StartControlTimer(this, kScrollBarPressTimer, 500);
      if (m_pParent) {
        TEventUI scroll = event;
        scroll.Type = UIEVENT_VSCROLL;
        scroll.pSender = this;
        scroll.wParam = static_cast<win::WPARAM>(part);
        m_pParent->HandleEvent(scroll);
      }
      Invalidate();
      break;
    }
    case UIEVENT_MOUSEMOVE:
      if (m_uState[kThumb] & UISTATE_DRAGGING) {
        part = kThumb;
        // The denominator is the item height minus both arrows and the thumb length, which is the
        // room the thumb can travel.
        const double denominator = static_cast<double>(m_rcItem.bottom) - 2.0 * m_cyPart -
                                   m_rcItem.top - m_fThumbLength;
        // A thumb that fills its track has nowhere to go.
        if (denominator > 0) {
          const double offset =
              event.ptMouse.y - m_ptPress.y + m_iThumbTopPress - m_rcItem.top - m_cyPart;
          const double span = static_cast<double>(m_nMax) - m_nPage - m_nMin;
          // The thumb's new top relative to the track maps linearly onto the position span: an
          // offset of 80 in 160 pixels of room, with span 80, gives position min + 40.
          m_nPos = ClampPos(m_nMin + static_cast<int>(offset / denominator * span));
        }
        if (m_nPos != old_pos && m_pParent) {
          TEventUI scroll = event;
          scroll.Type = UIEVENT_VSCROLL;
          scroll.pSender = this;
          scroll.wParam = kThumb;
          m_pParent->HandleEvent(scroll);
        }
      } else {
        bool changed = false;
        // Only the five parts get hover states, and the bar repaints only when one of them
        // changed.
        for (int p = 0; p < 5; ++p) {
          const win::UINT before = m_uState[p];
          if (Contains(GetPartRect(p), event.ptMouse)) {
            m_uState[p] |= UISTATE_HOT;
          } else {
            m_uState[p] &= ~UISTATE_HOT;
          }
          changed |= before != m_uState[p];
        }
        if (changed) Invalidate();
      }
      break;
    case UIEVENT_BUTTONUP:
      for (win::UINT& state : m_uState) state &= ~(UISTATE_PUSHED | UISTATE_DRAGGING);
      if (m_pManager) m_pManager->StopControlTimer(this, kScrollBarPressTimer);
      Invalidate();
      break;
    case UIEVENT_SCROLLWHEEL:
      part = event.wParam == 0 ? kLineUp : kLineDown;
      // A wheel step moves half a line, and wParam 0 scrolls up; the parent gets no event, only
      // the manager's notification below.
      m_nPos = ClampPos(m_nPos + (event.wParam == 0 ? -m_nLine / 2 : m_nLine / 2));
      break;
    case UIEVENT_MOUSELEAVE:
      for (win::UINT& state : m_uState) state &= ~UISTATE_HOT;
      Invalidate();
      break;
    default:
      break;
  }
  // Any position change recomputes the geometry, repaints and notifies the manager with the part
  // that caused it.
  if (m_nPos != old_pos) {
    CalcGeometry();
    Invalidate();
    if (m_pManager) m_pManager->SendNotify(this, UINOTIFY_SCROLL, static_cast<win::WPARAM>(part));
  }
  // The base control also sees every event, after this handling.
  CUIControl::HandleEvent(event);
}

void CUIVScrollBar::DrawPart(win::HDC hdc, int source, int column, const RECT& target) const {
  if (!m_pSheet || target.right <= target.left || target.bottom <= target.top) return;
  const RECT s = m_rcSource[source];
  // The column moves the source one part width to the right per state.
  const int dx = column * m_cxPart;
  DrawNineGrid(hdc, m_pManager, target.left, target.top, target.right, target.bottom,
               s.left + dx, s.top, s.right + dx, s.bottom, m_pSheet.get(), true);
}

void CUIVScrollBar::Paint(win::HDC hdc, const RECT&) {
  CalcGeometry();
  if (!m_pSheet) return;
  auto column = [&](int part) {
    const win::UINT s = m_uState[part];
    // Pushed or dragging selects column 2, hot selects column 1, and anything else column 0.
    return (s & (UISTATE_PUSHED | UISTATE_DRAGGING)) ? 2 : (s & UISTATE_HOT) ? 1 : 0;
  };
  // The track is drawn first, then the arrows, then the thumb on top.
  DrawPart(hdc, 2, column(kPageUp), m_rcPageUp);
  DrawPart(hdc, 2, column(kPageDown), m_rcPageDown);
  DrawPart(hdc, 0, column(kLineUp), m_rcUp);
  DrawPart(hdc, 1, column(kLineDown), m_rcDown);
  // The thumb: its ends, its stretched middle and the grip at its centre.
  const int c = column(kThumb);
  const int half = m_cyPart / 2;
  const RECT t = m_rcThumb;
  // The ends take half a part height at the top and the rest at the bottom, matching the source
  // split in SetImage: with part height 17 they are 8 and 9 pixels, and the middle stretches
  // between them.
  DrawPart(hdc, 6, c, RECT{t.left, t.top + half, t.right, t.bottom - (m_cyPart - half)});
  DrawPart(hdc, 3, c, RECT{t.left, t.top, t.right, t.top + half});
  DrawPart(hdc, 4, c, RECT{t.left, t.bottom - (m_cyPart - half), t.right, t.bottom});
  const int centre = (t.top + t.bottom) / 2;
  // The grip is one part height centred on the thumb and is drawn last, over the middle.
  DrawPart(hdc, 5, c, RECT{t.left, centre - half, t.right, centre - half + m_cyPart});
}
