// The vertical scroll bar control: up and down buttons, page areas and a
// thumb drawn from a sprite sheet of six rows of parts in four state
// columns. It reports moves to its parent container as scroll events and to
// the notifiers. UI thread only.
#pragma once

#include <memory>

#include "updater/skin/bitmap.h"
#include "updater/skin/ui_control.h"

// The repeat timer started by each press.
inline constexpr win::UINT kScrollBarPressTimer = 8888;

class CUIVScrollBar : public CUIControl {
 public:
  // The parts, as scroll events and notifications name them.
  enum Part { kLineUp = 0, kLineDown = 1, kPageUp = 2, kPageDown = 3, kThumb = 4 };

  CUIVScrollBar();
  ~CUIVScrollBar() override;

  bool Activate() override;
  win::UINT GetFlags() const override;
  void HandleEvent(TEventUI& event) override;
  void ApplyAttribute(const wchar_t* name, const wchar_t* value) override;
  const wchar_t* GetClassName() const override;
  win::SIZE MeasureSize(win::SIZE available) override;
  void Paint(win::HDC hdc, const win::RECT& paint) override;

  // Keeps a copy of the sheet (none for null); parts are a quarter of its
  // width and a sixth of its height.
  void SetImage(const Bitmap* sheet);
  void SetRange(int minimum, int maximum);
  int GetMinimum() const { return m_nMin; }
  int GetMaximum() const { return m_nMax; }
  void SetPage(int page) { m_nPage = page; }
  int GetPage() const { return m_nPage; }
  void SetLineSize(int line) { m_nLine = line; }
  int GetLineSize() const { return m_nLine; }
  void SetPagingStep(int step) { m_nPaging = step; }
  int GetPagingStep() const { return m_nPaging; }
  // Kept between the minimum and maximum - page.
  void SetScrollPos(int pos);
  int GetScrollPos() const { return m_nPos; }
  void SetPartSize(int width, int height) { m_cxPart = width; m_cyPart = height; }
  int GetPartWidth() const { return m_cxPart; }
  int GetPartHeight() const { return m_cyPart; }
  void SetWidth(int width) { m_cxWidth = width; }
  win::UINT GetPartState(int part) const { return part >= 0 && part < 5 ? m_uState[part] : 0; }

  // The parts' rectangles for the current position (also set by Paint).
  void CalcGeometry();
  win::RECT GetThumbRect() const { return m_rcThumb; }
  win::RECT GetPartRect(int part) const;

 protected:
  int ClampPos(int pos) const;
  int PartAt(win::POINT pt) const;
  // Source rectangle `source` of state column `column` over `target`.
  void DrawPart(win::HDC hdc, int source, int column, const win::RECT& target) const;

  int m_cxWidth = 0;
  int m_padX = 4;
  int m_padY = 0;
  std::unique_ptr<Bitmap> m_pSheet;
  win::RECT m_rcThumb{};
  win::RECT m_rcUp{};
  win::RECT m_rcDown{};
  win::RECT m_rcPageUp{};
  win::RECT m_rcPageDown{};
  win::RECT m_rcSource[7]{};
  win::UINT m_uState[5]{};
  int m_nMax = 100;
  int m_nMin = 0;
  int m_nPage = 0;
  int m_nLine = 0;
  int m_nPos = 0;
  int m_nPaging = 0;
  int m_cxPart = 0;
  int m_cyPart = 0;
  int m_iThumbMargin = 3;
  win::POINT m_ptPress{};
  int m_iThumbTopPress = 0;
  double m_fThumbLength = 0;
};
