// A plain window wrapper (a window class of its own, or a superclass of a
// system class) and the translucent layer window a skinned dialog keeps
// behind itself while it is disabled. UI thread only.
#pragma once

#include "platform/win/win_types.h"

class CWindowWnd {
 public:
  CWindowWnd();
  virtual ~CWindowWnd();
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;

  win::HWND GetHWND() const { return m_hWnd; }

  bool RegisterWindowClass();
  bool RegisterSuperclass();
  // The window covers (left, top) to (right, bottom).
  win::HWND Create(win::HWND owner, const wchar_t* title, win::DWORD style, win::DWORD ex_style,
                   int left, int top, int right, int bottom, win::HMENU menu = nullptr);
  void ShowLayer(bool show = true, bool activate = true);
  // Posts WM_CLOSE.
  void Close();
  // Takes over an existing window's procedure.
  win::HWND Subclass(win::HWND hwnd);
  void Unsubclass();

  static win::LRESULT WindowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wparam,
                                 win::LPARAM lparam);
  static win::LRESULT ControlProc(win::HWND hwnd, win::UINT msg, win::WPARAM wparam,
                                  win::LPARAM lparam);

 protected:
  virtual win::UINT GetClassStyle() const;
  virtual const wchar_t* GetWindowClassName() const = 0;
  virtual const wchar_t* GetSuperClassName() const;
  virtual win::LRESULT HandleMessage(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam);
  // After the window's last message.
  virtual void OnFinalMessage(win::HWND hwnd);

  win::HWND m_hWnd = nullptr;
  win::WNDPROC m_OldWndProc;
  bool m_bSubclassed = false;
};

// The layer: a disabled layered popup of constant alpha.
class CUIWndLayer : public CWindowWnd {
 public:
  explicit CUIWndLayer(int alpha = 80) : m_alpha(alpha) {}

 protected:
  const wchar_t* GetWindowClassName() const override { return L"LayerWnd"; }
  win::LRESULT HandleMessage(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam) override;
  // The layer deletes itself.
  void OnFinalMessage(win::HWND hwnd) override;

  int m_alpha;
};
