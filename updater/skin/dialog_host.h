// The small dialog framework skinned dialogs stand on: a message loop with
// message filters and idle handlers, an application module holding each
// thread's loop and the program's resources, and a host that makes a window
// from a dialog template and runs it modeless or modal. UI thread only.
#pragma once

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win/win_types.h"

class ResourceModule;

class CMessageFilter {
 public:
  virtual ~CMessageFilter() = default;
  // True: the message is taken and not dispatched.
  virtual bool PreTranslateMessage(win::MSG* msg) = 0;
};

class CIdleHandler {
 public:
  virtual ~CIdleHandler() = default;
  virtual bool OnIdle() = 0;
};

class CMessageLoop {
 public:
  bool AddMessageFilter(CMessageFilter* filter);
  bool RemoveMessageFilter(CMessageFilter* filter);
  bool AddIdleHandler(CIdleHandler* handler);
  bool RemoveIdleHandler(CIdleHandler* handler);
  // Dispatches messages (after the filters, newest first) and runs the idle
  // handlers whenever the queue runs dry, until WM_QUIT; returns its code.
  int Run();

 private:
  std::vector<CMessageFilter*> filters_;
  std::vector<CIdleHandler*> idle_handlers_;
};

class CAppModule {
 public:
  explicit CAppModule(ResourceModule* resources = nullptr) : resources_(resources) {}
  ResourceModule* GetResourceInstance() const { return resources_; }
  void SetResourceInstance(ResourceModule* resources) { resources_ = resources; }
  // The calling thread's loop.
  bool AddMessageLoop(CMessageLoop* loop);
  bool RemoveMessageLoop();
  CMessageLoop* GetMessageLoop() const;

 private:
  ResourceModule* resources_;
  mutable std::mutex mu_;
  std::map<std::thread::id, CMessageLoop*> loops_;
};

// The class of every dialog window.
inline constexpr wchar_t kDialogClass[] = L"#32770";

class CDialogHost {
 public:
  CDialogHost(int template_id, CAppModule* module);
  virtual ~CDialogHost();
  CDialogHost(const CDialogHost&) = delete;
  CDialogHost& operator=(const CDialogHost&) = delete;

  win::HWND m_hWnd = nullptr;

  // A modeless dialog: the window from the template, then WM_INITDIALOG;
  // shown when the template says WS_VISIBLE. nullptr on failure.
  win::HWND CreateDialogWindow(win::HWND parent, win::LPARAM init_param = 0);
  // A modal dialog: the owner is disabled while a nested loop runs until
  // EndDialog; returns its code (-1 when the window could not be made).
  int DoModal(win::HWND parent = nullptr, win::LPARAM init_param = 0);
  bool EndDialog(int result);

  // The dialog's message map: true when it handled the message.
  virtual bool ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wparam,
                                    win::LPARAM lparam, win::LRESULT& result) = 0;
  virtual win::WNDPROC GetDialogProc();

  static win::LRESULT DialogProc(win::HWND hwnd, win::UINT msg, win::WPARAM wparam,
                                 win::LPARAM lparam);

 protected:
  int m_templateId;
  CAppModule* m_pModule;
  bool m_bModal = false;

 private:
  bool in_modal_loop_ = false;
  bool ended_ = false;
  int end_code_ = 0;
};
