// The windowless control base of the skin library and the container item
// interface. Controls live in one paint manager's tree, which positions,
// paints and feeds them. UI thread only.
#pragma once

#include <vector>

#include "platform/win/win_types.h"
#include "updater/skin/std_types.h"

class CUIPaintManager;

// Control flags (CUIControl::GetFlags).
inline constexpr win::UINT UIFLAG_TABSTOP = 0x1;
inline constexpr win::UINT UIFLAG_SETCURSOR = 0x2;

// State bits of controls with parts (hover, pressed, dragging).
inline constexpr win::UINT UISTATE_HOT = 0x08;
inline constexpr win::UINT UISTATE_PUSHED = 0x10;
inline constexpr win::UINT UISTATE_DRAGGING = 0x80;

// Find flags (CUIControl::WalkControls).
inline constexpr win::UINT UIFIND_VISIBLE = 0x1;
inline constexpr win::UINT UIFIND_ENABLED = 0x2;
inline constexpr win::UINT UIFIND_HITTEST = 0x4;
inline constexpr win::UINT UIFIND_ME_FIRST = 0x80000000;

// Called for each control of a walk; a non-null answer ends the walk.
using FINDCONTROLPROC = CUIControl* (*)(CUIControl* control, void* data);

class CUIControl : public INotifyUI {
 public:
  CUIControl();
  ~CUIControl() override;
  CUIControl(const CUIControl&) = delete;
  CUIControl& operator=(const CUIControl&) = delete;

  void OnNotify(TNotifyUI& msg) override;

  virtual CStdString GetName() const;
  virtual void SetName(const wchar_t* name);
  virtual int GetTag() const;
  virtual void SetTag(int tag);
  virtual void AddHitPoints(const win::POINT* points, int count);
  // `count` points as pairs of int arguments (x, y).
  virtual void AddHitPointList(int count, ...);
  // This control for "Control", else nullptr.
  virtual void* CastTo(const wchar_t* name);
  virtual bool Activate();
  virtual CUIControl* GetParent() const;
  virtual CStdString GetText() const;
  virtual void SetText(const wchar_t* text);
  virtual CStdString GetToolTip() const;
  virtual void SetToolTip(const wchar_t* text);
  virtual wchar_t GetShortcut() const;
  virtual void SetShortcut(wchar_t ch);
  virtual bool GetMenuFlag() const;
  virtual void SetMenuFlag(bool on);
  virtual void TakeFocus();
  virtual bool IsVisible() const;
  virtual bool IsEnabled() const;
  virtual bool IsFocused() const;
  virtual void SetVisible(bool visible = true);
  virtual void SetEnabled(bool enabled = true);
  virtual CUIControl* WalkControls(FINDCONTROLPROC proc, void* data, win::UINT flags);
  // True without a hit polygon; else whether the point lies inside it
  // (even-odd).
  virtual bool HitTest(int x, int y) const;
  virtual CUIPaintManager* GetManager() const;
  virtual void Attach(CUIPaintManager* manager, CUIControl* parent);
  virtual win::RECT GetPos() const;
  virtual void SetPos(win::RECT rect);
  virtual win::LPARAM GetUserValue() const;
  virtual void SetUserValue(win::LPARAM value);
  virtual win::UINT GetFlags() const;
  virtual void OnAttached();
  virtual void HandleEvent(TEventUI& event);
  virtual void ApplyAttribute(const wchar_t* name, const wchar_t* value);
  virtual const wchar_t* GetClassName() const = 0;
  virtual win::SIZE MeasureSize(win::SIZE available) = 0;
  virtual void Paint(win::HDC hdc, const win::RECT& paint) = 0;

  // Repaints the control's rectangle through the manager.
  void Invalidate();

 protected:
  CUIPaintManager* m_pManager = nullptr;
  CUIControl* m_pParent = nullptr;
  wchar_t m_chShortcut = 0;
  CStdString m_sName;
  CStdString m_sText;
  CStdString m_sToolTip;
  bool m_bMenuFlag = false;
  win::RECT m_rcItem{};
  std::vector<win::POINT> m_hitPoints;
  bool m_bVisible = true;
  bool m_bEnabled = true;
  bool m_bFocused = false;
  win::LPARAM m_userValue = 0;
  int m_iTag = 0;
};

// The item side of a container.
class IContainerUI {
 public:
  virtual ~IContainerUI() = default;
  virtual CUIControl* GetItem(int index) const = 0;
  virtual int GetCount() const = 0;
  virtual bool Add(CUIControl* control) = 0;
  virtual bool Remove(CUIControl* control) = 0;
  virtual void RemoveAll() = 0;
};

// Parses "l,t,r,b" (four decimal numbers, each separator one character).
// False, `rect` untouched, for anything else.
bool ParseRectAttribute(const wchar_t* value, win::RECT* rect);
