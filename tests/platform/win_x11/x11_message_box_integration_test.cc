// Message boxes on a real display: on the UI thread with an owner (the
// owner disabled, other windows and timers going on) and from a worker
// (its own connection; the UI loop untouched).
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <future>
#include <thread>

#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "x11_fixture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace x11_test {
namespace {

using win::BYTE;
using win::HWND;
using win::RECT;

// Watches the screen, from its own connection, for a message box being
// mapped and for it taking the keyboard.
class BoxWatcher {
 public:
  // Opening a separate connection and selecting SubstructureNotify on the root delivers MapNotify
  // for every top-level window. XSync makes the selection take effect before the constructor
  // returns, so a box mapped after the watcher exists is not missed. If the display cannot be
  // opened, display_ stays null and WaitForBox gives nullopt.
  BoxWatcher() {
    display_ = XOpenDisplay(TestDisplay().c_str());
    if (display_) {
      XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
      XSync(display_, False);
    }
  }
  ~BoxWatcher() {
    if (display_) XCloseDisplay(display_);
  }

  // The box's inside, in screen coordinates, once it is mapped and has the
  // keyboard; nullopt after the wait's bound.
  std::optional<RECT> WaitForBox() {
    if (!display_) return std::nullopt;
    const auto give_up =
        std::chrono::steady_clock::now() + test_support::Scaled(test_support::kWaitBound);
    ::Window box = 0;
    while (std::chrono::steady_clock::now() < give_up) {
      // FocusChangeMask is selected only on the box, so focus can move with nothing queued here.
      // The focus is asked for again after each poll wake-up, before any events are read.
      if (box) {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        if (focus == box) return Inside(box);
      }
      while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        // Only the first mapped window with the matching class is taken; later maps are read and
        // dropped. Selecting FocusChangeMask on it makes its FocusIn wake the poll below.
        if (e.type == MapNotify && !box && IsBox(e.xmap.window)) {
          box = e.xmap.window;
          XSelectInput(display_, box, FocusChangeMask);
        }
      }
      if (box) {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        if (focus == box) return Inside(box);
      }
      // The 100 ms timeout bounds how late a focus change is seen when no event arrives on this
      // connection.
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      poll(&p, 1, 100);
    }
    return std::nullopt;
  }

 private:
  // Windows without a WM_CLASS property make XGetClassHint fail and count as not the box.
  bool IsBox(::Window w) {
    XClassHint cls{};
    if (!XGetClassHint(display_, w, &cls)) return false;
    const bool box = cls.res_class && std::string(cls.res_class) == "TamwickMessageBox";
    XFree(cls.res_name);
    XFree(cls.res_class);
    return box;
  }
  // Width and height from the attributes exclude the border, and the window's origin is translated
  // to root coordinates. For example, a 300x200 window whose inside starts at root 500,400 gives
  // RECT{500, 400, 800, 600}.
  RECT Inside(::Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(display_, w, &a);
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return RECT{x, y, x + a.width, y + a.height};
  }

  Display* display_ = nullptr;
};

// Dark pixels (text) inside the rectangle of a screenshot.
int DarkPixels(const Image& image, RECT r) {
  // Rows and columns are half-open: right and bottom are not counted. A pixel counts only when all
  // three channels are below 100.
  int count = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      const auto p = image.At(x, y);
      if (p.r >= 0 && p.r < 100 && p.g < 100 && p.b < 100) ++count;
    }
  }
  return count;
}

// A memory DC with a soft-edged disc: opaque in the middle, fading out to
// nothing at the edge, premultiplied.
struct SoftDisc : Dib {
  // d is the distance from the centre divided by the radius c. Alpha is (1 - d) * 3 clamped to
  // 0..1, so pixels out to two thirds of the radius are opaque, and alpha falls linearly to 0 at
  // the edge and beyond. For size 400, c is 199.5, and a pixel at d 0.9 gets alpha 0.3. Channels
  // are stored B, G, R, A, each scaled by alpha and rounded by the +0.5.
  SoftDisc(int size, BYTE r, BYTE g, BYTE b) : Dib(size, size) {
    auto* px = static_cast<BYTE*>(bits);
    const double c = (size - 1) / 2.0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const double d = std::hypot(x - c, y - c) / c;
        const double a = std::clamp((1.0 - d) * 3.0, 0.0, 1.0);
        BYTE* p = px + (static_cast<std::size_t>(y) * size + x) * 4;
        p[0] = static_cast<BYTE>(b * a + 0.5);
        p[1] = static_cast<BYTE>(g * a + 0.5);
        p[2] = static_cast<BYTE>(r * a + 0.5);
        p[3] = static_cast<BYTE>(255 * a + 0.5);
      }
    }
  }
  // The whole bitmap is shown, with its top-left corner at the screen point given.
  void ShowOn(HWND hwnd, win::POINT at) { Ulw(hwnd, *this, at, win::SIZE{width, height}); }
};

TEST_F(X11Test, ABoxOnTheUIThreadDisablesItsOwnerWhileTimersGoOn) {
  HWND owner = Create(RECT{100, 100, 500, 500}, win::WS_POPUP, win::WS_EX_LAYERED);
  HWND other = Create(RECT{600, 150, 900, 450}, win::WS_POPUP, win::WS_EX_LAYERED);
  SoftDisc orange(400, 255, 140, 0), blue(300, 40, 90, 220);
  orange.ShowOn(owner, win::POINT{100, 100});
  blue.ShowOn(other, win::POINT{600, 150});
  // SW_SHOWNA shows the second window without activating it, so the owner, shown last, takes the
  // focus.
  win::ShowWindow(other, win::SW_SHOWNA);
  win::ShowWindow(owner, win::SW_SHOW);
  ASSERT_TRUE(WaitForFocus(owner));

  std::atomic<bool> in_box{false};
  int ticks_in_box = 0;
  bool owner_disabled = false;
  handler_ = [&](HWND hwnd, win::UINT msg, win::WPARAM, win::LPARAM)
      -> std::optional<win::LRESULT> {
    // Only timer ticks on the other window while the box is open are counted. Each tick overwrites
    // owner_disabled, so the value left is from the last tick. Both variables are read only after
    // MessageBoxW returns.
    if (hwnd == other && msg == win::WM_TIMER && in_box) {
      ++ticks_in_box;
      owner_disabled = !win::IsWindowEnabled(owner);
    }
    return std::nullopt;
  };
  // Timer id 7 fires every 20 ms; a return of 0 means SetTimer failed.
  ASSERT_NE(win::SetTimer(other, 7, 20, nullptr), 0u);

  test_support::ScopedTempDir dir;
  BoxWatcher watcher;
  std::optional<RECT> box;
  int text_pixels = 0;
  Image::Pixel background{};
  // This thread runs while MessageBoxW blocks the UI thread. It is the only one that answers the
  // box, by pressing Return once the text has been checked.
  std::thread answerer([&] {
    box = watcher.WaitForBox();
    if (!box) return;
    // Drawn once its window is exposed: look until the text shows.
    for (int attempt = 0; attempt < 20 && text_pixels < 40; ++attempt) {
      auto shot = Screenshot(dir.path() / "box.png");
      // A failed screenshot still uses up one attempt.
      if (!shot) continue;
      text_pixels = DarkPixels(*shot, RECT{box->left + 10, box->top + 10, box->right - 10,
                                           box->bottom - 50});
      background = shot->At(box->left + 3, box->top + 3);
    }
    KeepScreenshot(dir.path() / "box.png", "message-box-with-layered-windows.png");
    Xdo({"key", "Return"});
  });
  in_box = true;
  const int answer =
      win::MessageBoxW(owner, L"更新失败，请检查网络连接后重试。下载的文件没有通过校验，已经删除。",
                       L"提示", win::MB_OK);
  in_box = false;
  // Joining first makes box, text_pixels and background, all written by the answerer, safe to
  // read.
  answerer.join();
  ASSERT_TRUE(box) << "no box appeared";
  EXPECT_EQ(answer, win::IDOK);
  EXPECT_GE(text_pixels, 40) << "the text shows";
  EXPECT_EQ(background.r, 0xf0);
  // Centred on the owner.
  EXPECT_NEAR((box->left + box->right) / 2, 300, 2);
  EXPECT_NEAR((box->top + box->bottom) / 2, 300, 2);
  EXPECT_GT(ticks_in_box, 0);
  EXPECT_TRUE(owner_disabled);
  EXPECT_TRUE(win::IsWindowEnabled(owner));
  EXPECT_EQ(win::GetActiveWindow(), owner);
  EXPECT_TRUE(WaitForFocus(owner)) << "the keyboard is back";
}

TEST_F(X11Test, AWorkersBoxLeavesTheUILoopRunning) {
  HWND hwnd = Create(RECT{100, 100, 500, 500});
  ASSERT_TRUE(WaitForFocus(hwnd));
  std::mutex mu;
  std::condition_variable ticked;
  int ticks = 0;
  // Ticks are guarded by mu because the answerer thread reads them while waiting on ticked.
  handler_ = [&](HWND, win::UINT msg, win::WPARAM, win::LPARAM) -> std::optional<win::LRESULT> {
    if (msg == win::WM_TIMER) {
      std::lock_guard lock(mu);
      ++ticks;
      ticked.notify_all();
    }
    return std::nullopt;
  };
  ASSERT_NE(win::SetTimer(hwnd, 1, 20, nullptr), 0u);

  struct Case {
    const char* how;
    int answer;
  } cases[] = {{"escape", win::IDCANCEL}, {"retry", win::IDRETRY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // A new watcher is made for each case, before the worker starts, so the map of that case's box
    // is seen.
    BoxWatcher watcher;
    // The answer is atomic because the worker writes it while the UI thread reads it in Run's
    // predicate.
    std::atomic<int> answer{0};
    std::thread worker([&] {
      answer = win::MessageBoxW(nullptr, L"无法连接服务器。", L"错误", win::MB_RETRYCANCEL);
    });
    std::optional<RECT> box;
    bool ticked_while_open = false;
    std::thread answerer([&] {
      box = watcher.WaitForBox();
      if (!box) return;
      {
        // The UI loop goes on while the box waits.
        std::unique_lock lock(mu);
        // The answerer records the tick count when the box appears, then waits up to 5 scaled
        // seconds for at least two more ticks. Those ticks come from the UI thread pumping in Run
        // below, which proves its loop runs while the worker's box is open.
        const int at_box = ticks;
        ticked_while_open = ticked.wait_for(lock, test_support::Scaled(std::chrono::seconds(5)),
                                            [&] { return ticks > at_box + 1; });
      }
      if (std::string(c.how) == "escape") {
        Xdo({"key", "Escape"});
      } else {
        // The first of the two buttons at the bottom right.
        const int x = box->right - 20 - (2 * 84 + 10) + 42;
        const int y = box->bottom - 14 - 14;
        Xdo({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
      }
    });
    // Run pumps the UI thread's loop until the worker's MessageBoxW returns, for at most 15 s. The
    // timer ticks the answerer waits for are produced here.
    EXPECT_TRUE(Run([&] { return answer != 0; }, std::chrono::seconds(15)));
    worker.join();
    answerer.join();
    ASSERT_TRUE(box);
    EXPECT_EQ(answer, c.answer);
    EXPECT_TRUE(ticked_while_open);
    // The keyboard comes back to the window that had it.
    EXPECT_TRUE(WaitForFocus(hwnd));
    EXPECT_TRUE(Run([&] { return win::GetActiveWindow() == hwnd; }));
  }
}

}  // namespace
}  // namespace x11_test
