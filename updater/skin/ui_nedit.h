// A native edit window taken over by the skin library: it tells its parent
// when it gains or loses the focus and when its text changes, can accept
// digits only, and answers its own colours. The window layer has no native
// edit, so the library registers a minimal "EDIT" class (it keeps its text,
// appends typed characters, and takes selection and caret requests, drawing
// nothing) to superclass.
// UI thread only.
#pragma once

#include <memory>

#include "platform/win/win_types.h"
#include "updater/skin/ui_paint_manager.h"
#include "updater/skin/window_wnd.h"

// To the parent, wParam the edit's id.
inline constexpr win::UINT kEditKillFocusMessage = 2124;  // sent
inline constexpr win::UINT kEditSetFocusMessage = 2125;   // posted
inline constexpr win::UINT kEditChangeMessage = 2126;     // sent

inline constexpr win::UINT EM_SETSEL = 0x00B1;
inline constexpr win::UINT EM_SCROLLCARET = 0x00B7;
inline constexpr win::WORD EN_CHANGE = 0x0300;

// Registers the minimal "EDIT" class once; true when it exists.
bool RegisterEditClass();

class CUINEdit : public CWindowWnd {
 public:
  CUINEdit();
  ~CUINEdit() override;

  void SetDigitsOnly(bool on) { m_bDigitsOnly = on; }
  void SetHighlight(bool on) { m_bHighlight = on; }
  void SetTextColor(win::COLORREF color) { m_clrText = color; }
  void SetHighlightColor(win::COLORREF color) { m_clrHighlight = color; }
  void SetDisabledColor(win::COLORREF color) { m_clrDisabled = color; }
  void SetBackColor(win::COLORREF color);

 protected:
  const wchar_t* GetWindowClassName() const override { return L"SkinEdit"; }
  const wchar_t* GetSuperClassName() const override;
  win::LRESULT HandleMessage(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam) override;
  win::LRESULT ColorAnswer(win::WPARAM wparam);
  int Id() const;

  bool m_bDigitsOnly = false;
  bool m_bHighlight = false;
  win::COLORREF m_clrText = 0;
  win::COLORREF m_clrHighlight = 0x0000FF;
  win::COLORREF m_clrDisabled = 0xAAA6A7;
  win::COLORREF m_clrBack = 0xFFFFFF;
  std::unique_ptr<SkinBrush> m_pBrush;
};
