// An off-screen window on the null back end whose browser is a stand-in
// that records the host calls the window makes.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "browser/osr_window.h"
#include "platform/win/testing.h"
#include "platform/win/win_api.h"

namespace browser_test {

// One host call: its name and arguments.
struct HostCall {
  // Which host method was called: close, resized, invalidate, key, click, move, wheel, focus or
  // capture_lost.
  std::string name;
  CefMouseEvent mouse;
  CefKeyEvent key;
  // The MouseButtonType of a click, kept as an int.
  int button = 0;
  bool flag = false;  // mouse up, mouse leave, set focus, forced close
  int count = 0;      // click count
  // Wheel deltas as they were passed to SendMouseWheelEvent.
  int dx = 0, dy = 0;
  CefRect rect;
  // The PaintElementType of an invalidate, kept as an int.
  int element = 0;
};

// A CefBrowserHost that records the close, resize, invalidate, key, mouse, focus and capture-lost
// calls. Every other override does nothing and returns null, except IsWindowRenderingDisabled,
// which returns true.
class RecordingHost : public CefBrowserHost {
 public:
  std::vector<HostCall> calls();
  std::vector<HostCall> calls(const std::string& name);
  void clear();
  // Appends under the lock; every recording override goes through here.
  void Add(HostCall call);

  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
  void ParentWindowWillClose() override {}
  void CloseBrowser(bool force_close) override;
  void SetFocus(bool) override {}
  CefWindowHandle GetWindowHandle() override { return nullptr; }
  CefWindowHandle GetOpenerWindowHandle() override { return nullptr; }
  CefRefPtr<CefClient> GetClient() override { return nullptr; }
  void RunFileDialog(FileDialogMode, const CefString&, const CefString&,
                     const std::vector<CefString>&, CefRefPtr<CefRunFileDialogCallback>) override {}
  bool IsWindowRenderingDisabled() override { return true; }
  void WasResized() override;
  void WasHidden(bool) override {}
  void Invalidate(const CefRect& rect, PaintElementType type) override;
  void SendKeyEvent(const CefKeyEvent& event) override;
  void SendMouseClickEvent(const CefMouseEvent& event, MouseButtonType type, bool mouseUp,
                           int clickCount) override;
  void SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) override;
  void SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) override;
  void SendFocusEvent(bool setFocus) override;
  void SendCaptureLostEvent() override;

 private:
  // Guards calls_, so readers and writers on different threads do not race.
  std::mutex mutex_;
  std::vector<HostCall> calls_;
  IMPLEMENT_REFCOUNTING(RecordingHost);
};

// A CefBrowser that only hands out the host it was given; everything else answers fixed values and
// it has no frames.
class StubBrowser : public CefBrowser {
 public:
  explicit StubBrowser(CefRefPtr<CefBrowserHost> host) : host_(host) {}
  CefRefPtr<CefBrowserHost> GetHost() override { return host_; }
  bool CanGoBack() override { return false; }
  void GoBack() override {}
  bool CanGoForward() override { return false; }
  void GoForward() override {}
  bool IsLoading() override { return false; }
  void Reload() override {}
  void ReloadIgnoreCache() override {}
  void StopLoad() override {}
  int GetIdentifier() override { return 1; }
  // Identity by pointer only.
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
  bool IsPopup() override { return false; }
  bool HasDocument() override { return true; }
  CefRefPtr<CefFrame> GetMainFrame() override { return nullptr; }
  CefRefPtr<CefFrame> GetFocusedFrame() override { return nullptr; }
  CefRefPtr<CefFrame> GetFrame(int64) override { return nullptr; }
  CefRefPtr<CefFrame> GetFrame(const CefString&) override { return nullptr; }
  size_t GetFrameCount() override { return 0; }
  void GetFrameIdentifiers(std::vector<int64>&) override {}
  void GetFrameNames(std::vector<CefString>&) override {}
  bool SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage>) override { return false; }

 private:
  CefRefPtr<CefBrowserHost> host_;
  IMPLEMENT_REFCOUNTING(StubBrowser);
};

// Gives the window whatever browser is set, which may be null, and counts close requests without
// closing anything.
class StubProvider : public OSRBrowserProvider {
 public:
  CefRefPtr<CefBrowser> GetBrowser() override { return browser; }
  void CloseBrowser() override { ++close_calls; }
  CefRefPtr<CefBrowser> browser;
  int close_calls = 0;
};

class OSRWindowTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A visible layered off-screen window at `rect` (screen pixels) whose
  // provider gives a browser with `host` (none when null).
  CefRefPtr<OSRWindow> MakeWindow(const win::RECT& rect, StubProvider* provider,
                                  CefRefPtr<RecordingHost> host);
  // Moves the window layer's test clock, which drives click timing and repaint scheduling in the
  // tests.
  void Advance(int ms) { layer_.clock().Advance(std::chrono::milliseconds(ms)); }

  // Declared first, so it is built before and destroyed after the hosts and windows below.
  win::testing::ScopedWindowLayer layer_;
  CefRefPtr<RecordingHost> host_ = new RecordingHost();
  StubProvider provider_;
  CefRefPtr<OSRWindow> window_;
  // Every window made by MakeWindow, kept alive here and destroyed in TearDown.
  std::vector<CefRefPtr<OSRWindow>> windows_;
  // Lets TearDown stop the threads only when SetUp started them.
  bool threads_started_ = false;
};

}  // namespace browser_test
