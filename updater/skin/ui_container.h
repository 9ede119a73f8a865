// A control holding other controls: the first item fills the container less
// its inset, painting is clipped to the container, and items are walked
// from the last to the first. UI thread only.
#pragma once

#include <memory>

#include "updater/skin/bitmap.h"
#include "updater/skin/ui_control.h"

class CUIVScrollBar;

class CUIContainer : public CUIControl, public IContainerUI {
 public:
  CUIContainer();
  ~CUIContainer() override;

  // IContainerUI.
  CUIControl* GetItem(int index) const override;
  int GetCount() const override;
  bool Add(CUIControl* control) override;
  bool Remove(CUIControl* control) override;
  void RemoveAll() override;

  void* CastTo(const wchar_t* name) override;
  void SetVisible(bool visible = true) override;
  CUIControl* WalkControls(FINDCONTROLPROC proc, void* data, win::UINT flags) override;
  void Attach(CUIPaintManager* manager, CUIControl* parent) override;
  void SetPos(win::RECT rect) override;
  void HandleEvent(TEventUI& event) override;
  void ApplyAttribute(const wchar_t* name, const wchar_t* value) override;
  const wchar_t* GetClassName() const override;
  win::SIZE MeasureSize(win::SIZE available) override;
  void Paint(win::HDC hdc, const win::RECT& paint) override;

  virtual void SetInset(int left, int top, int right, int bottom);
  virtual void SetInsetXY(int x, int y);
  virtual void SetPadding(int padding);
  virtual void SetWidth(int width);
  virtual void SetHeight(int height);
  virtual void SetAutoDestroy(bool on);
  // The next visible, enabled "ListItem" item from `index` in the direction
  // asked (backwards falls back to the first one forwards); -1 when none.
  virtual int FindSelectable(int index, bool forward) const;
  virtual int GetScrollPos() const;
  virtual int GetScrollPage() const;
  virtual int GetScrollLine() const;
  virtual win::SIZE GetScrollRange() const;
  virtual void SetScrollPos(int pos);
  virtual void EnableScrollBar(bool enable = true);
  // Gives the container a scroll bar when scrolling is enabled and the
  // needed height outgrows `rect`, places and ranges it while it is needed,
  // and takes it away once everything fits.
  virtual void UpdateScrollBar(const win::RECT& rect, int needed_height, int line_size);

  // The sprite sheet of the scroll bars this container makes (none: bars
  // without a sheet, `part_width` wide).
  void SetScrollBarImage(const Bitmap* sheet, int part_width = 16);
  CUIVScrollBar* GetScrollBar() const;

 protected:
  CStdPtrArray m_items;
  win::RECT m_rcInset{};
  int m_iPadding = 0;
  win::SIZE m_cxyFixed{};
  bool m_bAutoDestroy = true;
  bool m_bScrollEnabled = false;
  CUIControl* m_pScrollBar = nullptr;
  int m_iScrollPos = 0;
  std::unique_ptr<Bitmap> m_pScrollSheet;
  win::RECT m_rcScrollParts[7]{};
  win::SIZE m_szScrollPart{16, 16};
};
