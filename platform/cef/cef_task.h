// Tasks on the layer's named threads, shaped like CEF's: TID_UI is the
// window layer's UI loop; TID_FILE (= TID_FILE_USER_BLOCKING) and TID_IO are
// one serial worker each; TID_RENDERER is the render side of every browser.
// Posting works from any thread and returns false when the thread does not
// run (before CefInitialize, after CefShutdown).
#pragma once

#include <functional>

#include "platform/cef/cef_base.h"

enum cef_thread_id_t {
  TID_UI = 0,
  TID_DB,
  TID_FILE,
  TID_FILE_USER_BLOCKING,
  TID_PROCESS_LAUNCHER,
  TID_CACHE,
  TID_IO,
  TID_RENDERER,
};
using CefThreadId = cef_thread_id_t;

class CefTask : public virtual CefBase {
 public:
  virtual void Execute() = 0;
};

bool CefCurrentlyOn(CefThreadId threadId);
bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task);
bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task, int64 delay_ms);

// A task that runs a closure.
CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> closure);

namespace cef_layer {
// Posts a closure; the same rules as CefPostTask.
bool PostTask(CefThreadId thread, std::function<void()> closure, int64 delay_ms = 0);
}  // namespace cef_layer
