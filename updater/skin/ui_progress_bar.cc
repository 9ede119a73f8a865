/*
 * Paints a progress bar from a copied bar picture in one of two modes. In picture mode the
 * picture's left part is copied, cut to the value's share of the range. In track mode the
 * picture's left half is a nine-grid track, and the filled width gets either a nine-grid fill or
 * one frame of a slider strip clipped to that width. Timer events advance the slider frame and
 * repaint. The control's text is drawn over the bar as single-line markup in the stored text
 * style.
 */
#include "updater/skin/ui_progress_bar.h"

#include <algorithm>
#include <cmath>

#include "updater/skin/canvas.h"
#include "updater/skin/ui_paint_manager.h"
#include "updater/skin/ui_render.h"

using win::RECT;

CUIProgressBar::CUIProgressBar() = default;
CUIProgressBar::~CUIProgressBar() = default;

void CUIProgressBar::SetText(const wchar_t* text) {
  CUIControl::SetText(text);
  const int amp = m_sText.Find(L'&');
  if (amp >= 0) m_chShortcut = m_sText.GetAt(amp + 1);
}

// The casts make the clamp unsigned: with the range 0..100, a value of -1 becomes a very large
// unsigned number and ends as 100.
void CUIProgressBar::SetValue(int value) {
  unsigned v = static_cast<unsigned>(value);
  if (v > static_cast<unsigned>(m_nMax)) v = static_cast<unsigned>(m_nMax);
  if (v < static_cast<unsigned>(m_nMin)) v = static_cast<unsigned>(m_nMin);
  m_nValue = v;
  // With no-repaint on, the new value shows only at the next repaint caused elsewhere.
  if (!m_bNoRepaint) Invalidate();
}

void CUIProgressBar::SetRange(int minimum, int maximum, bool repaint) {
  m_nMin = minimum;
  m_nMax = maximum;
  if (repaint) Invalidate();
}

void CUIProgressBar::SetImage(const Bitmap* image) {
  if (image) m_pImage = std::make_unique<Bitmap>(*image);
  Invalidate();
}

void CUIProgressBar::SetSliderImage(const Bitmap* image, int frames) {
  m_pSlider = image ? std::make_unique<Bitmap>(*image) : nullptr;
  // A slider always has at least one frame, so the frame height in Paint and the modulo in
  // HandleEvent never divide by zero; clearing the slider leaves 0 frames, which Paint reads as
  // "fill with the nine-grid".
  m_nSliderFrames = image ? std::max(1, frames) : 0;
  m_iSliderFrame = 0;
  Invalidate();
}

void CUIProgressBar::HandleEvent(TEventUI& event) {
  if (!IsVisible() || !IsEnabled()) return;
  if (event.Type != UIEVENT_TIMER || event.wParam != kProgressSliderTimer) return;
  // On frame 0 the timer is stopped and started again at the slider interval, so each cycle begins
  // with the interval set here.
  if (m_iSliderFrame == 0 && m_pManager) {
    m_pManager->StopControlTimer(this, kProgressSliderTimer);
    m_pManager->StartControlTimer(this, kProgressSliderTimer, m_uSliderInterval);
  }
  // max(1, ...) keeps the modulo defined when no slider is set; the frame then stays 0.
  m_iSliderFrame = (m_iSliderFrame + 1) % std::max(1, m_nSliderFrames);
  Invalidate();
}

const wchar_t* CUIProgressBar::GetClassName() const { return L"ProgressBarUI"; }

win::SIZE CUIProgressBar::MeasureSize(win::SIZE) {
  const int font_height = m_pManager ? m_pManager->GetFontMetrics(1).height : 0;
  // The height is font 1's height plus 4 pixels; the width is whatever SetWidth stored.
  return win::SIZE{m_cxWidth, font_height + 4};
}

void CUIProgressBar::Paint(win::HDC hdc, const RECT&) {
  const RECT rc = m_rcItem;
  if (m_pImage && m_pImage->width > 0 && m_pImage->height > 0) {
    const Bitmap& pic = *m_pImage;
    const bool picture_mode =
        !m_pManager || (m_pManager->GetBackgroundImage(1) && !m_bTrackMode);
    const double span = static_cast<double>(m_nMax) - static_cast<double>(m_nMin);
    if (picture_mode) {
      if (m_nMin < m_nMax) {
        // In double: value times width overflows an int for large values,
        // and an integer quotient would stay 0 below the maximum.
        const double drawn = static_cast<double>(m_nValue) / span * pic.width;
        // Example: value 50 in 0..100 with a 200-pixel picture gives drawn = 50 / 100 * 200 = 100,
        // so the picture's left 100 pixels are copied unscaled at the bar's top-left corner.
        const int width = static_cast<int>(std::min<double>(drawn, pic.width));
        if (width > 0) {
          Canvas canvas(hdc);
          canvas.DrawBitmap(pic, 0, 0, width, pic.height, rc.left, rc.top);
        }
      }
    } else {
      // The picture's left half is the empty track, stretched over the whole bar.
      const int half = pic.width / 2;
      const int bar_width = rc.right - rc.left;
      DrawNineGrid(hdc, m_pManager, rc.left, rc.top, rc.right, rc.bottom, 0, 0, half, pic.height,
                   &pic, true);
      // An empty range fills nothing.
      const int filled =
          span > 0 ? std::min(bar_width, static_cast<int>(std::lround(m_nValue / span * bar_width)))
                   : 0;
      // Example: a bar 300 wide at value 25 of 0..100 fills lround(0.25 * 300) = 75 pixels; with a
      // 40-pixel picture, half is 20 and source_width is 20 + min(20, 75) = 40.
      if (filled > 0) {
        const int source_width = half + std::min(half, filled);
        if (m_pSlider && m_nSliderFrames > 0) {
          const Bitmap& slider = *m_pSlider;
          const int frame_height = slider.height / m_nSliderFrames;
          const int bar_height = rc.bottom - rc.top;
          // A frame shorter than the bar is centred vertically; a taller one starts at the top and
          // is cut to the bar height.
          const int y = frame_height < bar_height ? rc.top + (bar_height - frame_height) / 2
                                                  : rc.top;
          // The slider's right edge sits at the fill's end but never starts left of the bar; the
          // clip hides whatever passes the fill.
          const int x = std::max<int>(rc.left, rc.left + filled - slider.width);
          ClipScope clip(hdc, RECT{rc.left, rc.top, rc.left + filled, rc.bottom});
          Canvas canvas(hdc);
          canvas.DrawBitmap(slider, 0, m_iSliderFrame * frame_height, slider.width,
                            std::min(frame_height, bar_height), x, y);
        } else {
          DrawNineGrid(hdc, m_pManager, rc.left, rc.top, rc.left + filled, rc.bottom, 0, 0,
                       source_width, pic.height, &pic, true);
        }
      }
    }
  }
  // Colour index 26 is used for the text. DT_SINGLELINE is added so that the style's centring
  // flags take effect, since the renderer aligns only single-line text.
  if (!m_sText.IsEmpty() && m_pManager) {
    RECT text_rc = rc;
    int links = 0;
    DrawMarkupTextByIndex(hdc, m_pManager, text_rc, m_sText, 26, kNoBackgroundIndex, nullptr,
                          links, m_uTextStyle | DT_SINGLELINE);
  }
}
