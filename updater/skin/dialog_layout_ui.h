// The root layout of a skinned dialog: at its first layout it remembers
// where each item sits (relative to the items' bounding box) and from then
// on places them by their stretch modes; it paints the manager's background
// image. UI thread only.
#pragma once

#include "updater/skin/std_types.h"
#include "updater/skin/ui_container.h"

// Stretch mode bits.
inline constexpr win::UINT UISTRETCH_NEWGROUP = 0x1;
inline constexpr win::UINT UISTRETCH_NEWLINE = 0x2;
inline constexpr win::UINT UISTRETCH_MOVE_X = 0x4;
inline constexpr win::UINT UISTRETCH_MOVE_Y = 0x8;
inline constexpr win::UINT UISTRETCH_SIZE_X = 0x10;
inline constexpr win::UINT UISTRETCH_SIZE_Y = 0x20;

class CDialogLayoutUI : public CUIContainer {
 public:
  CDialogLayoutUI();

  void* CastTo(const wchar_t* name) override;
  void SetPos(win::RECT rect) override;
  const wchar_t* GetClassName() const override;
  win::SIZE MeasureSize(win::SIZE available) override;
  void Paint(win::HDC hdc, const win::RECT& paint) override;

  // Gives an item its stretch mode (kept with its current rectangle until
  // the first layout measures the box).
  void SetStretchMode(CUIControl* control, win::UINT mode);
  void SetBackgroundColor(win::COLORREF color) { m_clrBack = color; }

 protected:
  struct StretchRecord {
    CUIControl* control;
    win::UINT mode;
    win::RECT rect;
  };
  void RecalcArea();

  bool m_bRecalcNeeded = true;
  win::RECT m_rcBox{};
  CStdValArray m_stretch{static_cast<int>(sizeof(StretchRecord))};
  win::COLORREF m_clrBack = kNoColor;
};
