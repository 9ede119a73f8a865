// The picture progress bar: the bar picture's left part shows the value
// (picture mode), or the picture's halves make an empty and a filled
// nine-grid track with an optional animated slider (track mode).
// UI thread only.
#pragma once

#include <memory>

#include "updater/skin/bitmap.h"
#include "updater/skin/ui_control.h"

// The slider's frame timer key.
inline constexpr win::UINT kProgressSliderTimer = 2110;

class CUIProgressBar : public CUIControl {
 public:
  CUIProgressBar();
  ~CUIProgressBar() override;

  // The character after the first "&" becomes the shortcut.
  void SetText(const wchar_t* text) override;
  void HandleEvent(TEventUI& event) override;
  const wchar_t* GetClassName() const override;
  win::SIZE MeasureSize(win::SIZE available) override;
  void Paint(win::HDC hdc, const win::RECT& paint) override;

  // Clamped to the range, compared as unsigned (so a negative value is
  // above the maximum).
  void SetValue(int value);
  unsigned GetValue() const { return m_nValue; }
  void SetRange(int minimum, int maximum, bool repaint = true);
  int GetMinimum() const { return m_nMin; }
  int GetMaximum() const { return m_nMax; }
  // Keeps a copy of the bar picture (null changes nothing) and repaints.
  void SetImage(const Bitmap* image);
  // The slider strip of `frames` frames stacked top to bottom.
  void SetSliderImage(const Bitmap* image, int frames);
  void SetWidth(int width) { m_cxWidth = width; }
  void SetNoRepaint(bool on) { m_bNoRepaint = on; }
  void SetTrackMode(bool on) { m_bTrackMode = on; Invalidate(); }
  void SetTextStyle(win::UINT style) { m_uTextStyle = style; }
  int GetSliderFrame() const { return m_iSliderFrame; }

 protected:
  unsigned m_nValue = 0;
  int m_cxWidth = 0;
  std::unique_ptr<Bitmap> m_pImage;
  std::unique_ptr<Bitmap> m_pSlider;
  int m_nSliderFrames = 0;
  int m_iSliderFrame = 0;
  win::UINT m_uTextStyle = 5;  // DT_CENTER | DT_VCENTER
  win::UINT m_uSliderInterval = 50;
  int m_nMax = 100;
  int m_nMin = 0;
  bool m_bNoRepaint = false;
  bool m_bTrackMode = false;
};
