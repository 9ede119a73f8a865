// A control holding other controls: the first item fills the container less
// its inset, painting is clipped to the container, and items are walked
// from the last to the first. UI thread only.
#pragma once

#include "updater/skin/ui_control.h"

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
  // Without a scroll bar control in this library, only the position is kept
  // in range; the bar itself comes with the scroll bar control.
  virtual void UpdateScrollBar(const win::RECT& rect, int needed_height, int line_size);

 protected:
  CStdPtrArray m_items;
  win::RECT m_rcInset{};
  int m_iPadding = 0;
  win::SIZE m_cxyFixed{};
  bool m_bAutoDestroy = true;
  bool m_bScrollEnabled = false;
  CUIControl* m_pScrollBar = nullptr;
  int m_iScrollPos = 0;
};
