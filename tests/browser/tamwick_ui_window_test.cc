// The page-window base on the scripted engine: the drag strip and title
// widgets, track sizes, centring, the message table, notices to the page,
// modal loops (also stacked), re-creation and release.
#include "browser/tamwick_ui_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "browser/client_app.h"
#include "browser/qz_osr_browser_provider.h"
#include "platform/cef/cef_app.h"
#include "platform/win/frames.h"
#include "platform/win/ui_loop.h"
#include "platform/win/win_api.h"
#include "tests/browser/client_handler_fixture.h"

namespace browser_test {
namespace {

using cef_layer::PageValue;
using cef_layer::ScriptedDocument;
using cef_layer::ScriptedEngine;

// Passed as the style to every Create and DoModal call here, so all page windows are made alike.
constexpr win::DWORD kStyle = 0x80030000;

// Sets the base class's strip and track fields before creation and counts OnCreated and
// OnDestroyed calls, which the tests expect once per window life, so twice after a re-creation.
class TestWindow : public CTamwickUIWindow {
 public:
  // caption is the height of the drag strip from the window's top; a fixed size of zero leaves
  // that dimension free, while a non-zero one makes minimum and maximum track sizes equal so it
  // cannot be resized.
  TestWindow(bool drag, int caption, int fixed_width = 0, int fixed_height = 0) {
    caption_drag_ = drag;
    caption_height_ = caption;
    min_track_width_ = max_track_width_ = fixed_width;
    min_track_height_ = max_track_height_ = fixed_height;
  }
  void OnCreated() override { ++created; }
  void OnDestroyed() override { ++destroyed; }
  std::atomic<int> created{0};
  std::atomic<int> destroyed{0};
};

// The layer's own loop, so that nested loops really end; quits are counted
// too.
class RealLoop : public cef_layer::UiLoop {
 public:
  // A delay of zero or less posts at once; anything larger goes to the delayed queue in
  // milliseconds.
  bool Post(std::function<void()> task, int64 delay_ms) override {
    if (delay_ms <= 0) return win::PostTask(std::move(task));
    return win::PostDelayedTask(std::move(task), std::chrono::milliseconds(delay_ms));
  }
  bool IsCurrent() override { return win::IsUIThread(); }
  bool Run() override { return win::RunMessageLoop(); }
  void Quit() override { win::QuitMessageLoop(); }
};

// Default handling only: the owner and parent windows of these tests need no behaviour of their
// own.
win::LRESULT PlainProc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  return win::DefWindowProcW(h, m, w, l);
}

class PageWindowTest : public ClientHandlerTest {
 protected:
  // Each test starts with a 1000 by 800 work area at the origin, from which the centring and
  // maximise expectations below are computed; a change made by one test is undone by the next
  // SetUp.
  void SetUp() override {
    ClientHandlerTest::SetUp();
    cef_layer::SetUiLoopForTesting(std::make_shared<RealLoop>());
    ASSERT_TRUE(Initialize());
    win::testing::SetWorkArea(win::RECT{0, 0, 1000, 800});
    // The main window's browser stays open, as in the client, so that the
    // last-browser quit never ends a loop of these tests.
    main_ = CreateHandled(kBridgePage);
    ASSERT_TRUE(main_);
    // Registers the class that Plain creates its windows with.
    win::WNDCLASSEXW wc;
    wc.lpfnWndProc = &PlainProc;
    wc.lpszClassName = L"PageWindowTestOwner";
    win::RegisterClassExW(&wc);
  }
  void TearDown() override {
    // Page windows' browsers close after their windows; then the main one.
    EXPECT_TRUE(WaitFor([] { return ClientHandler::BrowserCount() <= 1; }));
    // main_ is null when SetUp's assertion failed, hence the check.
    if (main_) Close(main_);
    ClientHandlerTest::TearDown();
  }
  // A visible plain window, as an owner or parent.
  win::HWND Plain(const win::RECT& r) {
    return win::CreateWindowExW(0, L"PageWindowTestOwner", L"", win::WS_POPUP | win::WS_VISIBLE,
                                r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr,
                                nullptr, nullptr, nullptr);
  }
  // Create returns before the browser is ready, so this waits until the window's client has a
  // browser whose scripted document is alive; false means Create refused or the wait timed out.
  bool Make(CefRefPtr<TestWindow> w, const win::RECT& rect, win::HWND parent = nullptr,
            win::DWORD ex_style = 0x80000) {
    if (!w->Create(rect, kBridgePage, parent, kStyle, ex_style)) return false;
    return WaitFor([&] {
      auto b = w->client_handler()->GetBrowser();
      auto page = b ? Document(b) : nullptr;
      return page && page->alive();
    });
  }
  std::shared_ptr<ScriptedDocument> Page(CefRefPtr<TestWindow> w) {
    return Document(w->client_handler()->GetBrowser());
  }
  // The page reports its title widgets as (x, y, width, height) lists.
  void SendWidgets(CefRefPtr<TestWindow> w, const std::vector<std::array<int, 4>>& rects) {
    // Each rect becomes a four-integer array, and the whole list is wrapped once more as the
    // message's single argument.
    std::vector<PageValue> list;
    for (const auto& r : rects)
      list.push_back(PageValue::Array({PageValue::Int(r[0]), PageValue::Int(r[1]),
                                       PageValue::Int(r[2]), PageValue::Int(r[3])}));
    // before is the marker count to wait for: the nth call waits for n markers, e.g. the third
    // SendWidgets returns once markers_ reaches 3. This works only on windows passed through
    // Marked.
    const int before = ++sent_;
    Page(w)->CallNative(client_app::kExtensionName, "sendMessage",
                        {PageValue::String("qz.action.reg_title_widget_rc"),
                         PageValue::Array({PageValue::Array(list)})});
    // A marker after it: the message table answers in order.
    Page(w)->CallNative(client_app::kExtensionName, "sendMessage",
                        {PageValue::String("t.marker"), PageValue::Array({})});
    ASSERT_TRUE(WaitFor([&] { return markers_ >= before; }));
  }
  // x and y are relative to the window's top-left corner and are turned into the screen
  // coordinates that WM_NCHITTEST takes.
  win::LRESULT Hit(CefRefPtr<TestWindow> w, int x, int y) {
    win::RECT r;
    win::GetWindowRect(w->GetHWND(), &r);
    return win::SendMessageW(w->GetHWND(), win::WM_NCHITTEST, 0,
                             win::MAKELPARAM(r.left + x, r.top + y));
  }
  bool DestroyAndWait(CefRefPtr<TestWindow> w) {
    // The handler is held here because the window may drop its reference when destroyed; the wait
    // ends when that browser is gone or fails on timeout. A window without an HWND is only waited
    // on.
    CefRefPtr<ClientHandler> client = w->client_handler();
    if (w->GetHWND()) win::DestroyWindow(w->GetHWND());
    return WaitFor([&] { return !client->GetBrowser(); });
  }
  CefRefPtr<TestWindow> Marked(CefRefPtr<TestWindow> w) {
    // The marker tells SendWidgets that its earlier message has been handled; the same window is
    // returned so this can wrap a constructor call.
    w->RegisterHandler("t.marker", [this](CefRefPtr<CefBrowser>, CefProcessId,
                                          CefRefPtr<CefProcessMessage>) { ++markers_; });
    return w;
  }

  CefRefPtr<CefBrowser> main_;
  int sent_ = 0;
  std::atomic<int> markers_{0};
};

struct HitCase {
  int x, y;
  win::LRESULT expected;
};

// Uses EXPECT, so every point is checked and each mismatch reports its stage and point.
void ExpectHits(const std::function<win::LRESULT(int, int)>& hit,
                std::initializer_list<HitCase> cases, const char* stage) {
  for (const HitCase& c : cases)
    EXPECT_EQ(hit(c.x, c.y), c.expected) << stage << " at " << c.x << "," << c.y;
}

TEST_F(PageWindowTest, TheStripDragsExceptOnTitleWidgets) {
  CefRefPtr<TestWindow> w = Marked(new TestWindow(true, 35, 320, 220));
  ASSERT_TRUE(Make(w, win::RECT{0, 0, 320, 220}));
  auto hit = [&](int x, int y) { return Hit(w, x, y); };
  // The strip is 35 high: row 34 is still caption, row 35 is client, and the area below is never
  // caption.
  ExpectHits(hit, {{0, 0, win::HTCAPTION}, {319, 34, win::HTCAPTION}, {5, 35, win::HTCLIENT},
                   {160, 200, win::HTCLIENT}}, "no widgets");
  // Widget rects are half-open: {280, 5, 20, 20} covers x 280 to 299 and y 5 to 24, so (300, 10),
  // (285, 25) and (279, 10) stay caption; {10, 0, 5, 5} covers x 10 to 14 only.
  SendWidgets(w, {{280, 5, 20, 20}, {10, 0, 5, 5}});
  EXPECT_EQ(w->title_widget_rects().size(), 2u);
  ExpectHits(hit, {{280, 5, win::HTCLIENT}, {299, 24, win::HTCLIENT}, {300, 10, win::HTCAPTION},
                   {285, 25, win::HTCAPTION}, {279, 10, win::HTCAPTION}, {10, 0, win::HTCLIENT},
                   {15, 0, win::HTCAPTION}}, "two widgets");
  // A second message replaces the first set.
  SendWidgets(w, {{100, 0, 10, 10}});
  // 280,5 is caption again because the old widget is gone, and 100,0 is client inside the new one.
  ExpectHits(hit, {{280, 5, win::HTCAPTION}, {100, 0, win::HTCLIENT}}, "replaced");
  // An empty list gives the whole strip back.
  SendWidgets(w, {});
  EXPECT_TRUE(w->title_widget_rects().empty());
  ExpectHits(hit, {{100, 0, win::HTCAPTION}}, "emptied");
  // A strip double-click changes nothing.
  win::RECT before, after;
  win::GetWindowRect(w->GetHWND(), &before);
  // The double-click is answered with 0 and neither moves nor maximises the window, as the rect
  // comparison and IsZoomed show.
  EXPECT_EQ(win::SendMessageW(w->GetHWND(), win::WM_NCLBUTTONDBLCLK, win::HTCAPTION, 0), 0);
  win::GetWindowRect(w->GetHWND(), &after);
  EXPECT_EQ(before, after);
  EXPECT_FALSE(win::IsZoomed(w->GetHWND()));
  ASSERT_TRUE(DestroyAndWait(w));
}

TEST_F(PageWindowTest, NoStripWithoutCaptionDrag) {
  CefRefPtr<TestWindow> off = new TestWindow(false, 30);
  ASSERT_TRUE(Make(off, win::RECT{0, 0, 128, 246}));
  // Drag off: even a point inside the 30-pixel band is client.
  EXPECT_EQ(Hit(off, 5, 5), win::HTCLIENT);
  CefRefPtr<TestWindow> zero = new TestWindow(true, 0);
  ASSERT_TRUE(Make(zero, win::RECT{0, 0, 128, 246}));
  // Drag on but height zero: row 0 is already client.
  EXPECT_EQ(Hit(zero, 5, 0), win::HTCLIENT);
  ASSERT_TRUE(DestroyAndWait(off));
  ASSERT_TRUE(DestroyAndWait(zero));
}

TEST_F(PageWindowTest, TrackSizesFixedOrFreeWithTheWorkArea) {
  CefRefPtr<TestWindow> fixed = new TestWindow(true, 35, 320, 220);
  ASSERT_TRUE(Make(fixed, win::RECT{0, 0, 320, 220}));
  win::MINMAXINFO info;
  // Preset to 1,1 so the last check shows the fixed window sets only the track sizes and leaves
  // the maximised size alone.
  info.ptMaxSize = win::POINT{1, 1};
  win::SendMessageW(fixed->GetHWND(), win::WM_GETMINMAXINFO, 0,
                    reinterpret_cast<win::LPARAM>(&info));
  EXPECT_EQ(info.ptMinTrackSize, (win::POINT{320, 220}));
  EXPECT_EQ(info.ptMaxTrackSize, (win::POINT{320, 220}));
  EXPECT_EQ(info.ptMaxSize, (win::POINT{1, 1}));

  // The work area now runs from y 40 to 760, so a free window's maximised size is 1000 by 720 at
  // 0,40, and maximising must fill exactly that rect.
  win::testing::SetWorkArea(win::RECT{0, 40, 1000, 760});
  CefRefPtr<TestWindow> free_window = new TestWindow(true, 72);
  ASSERT_TRUE(Make(free_window, win::RECT{0, 0, 410, 410}));
  win::MINMAXINFO free_info;
  win::SendMessageW(free_window->GetHWND(), win::WM_GETMINMAXINFO, 0,
                    reinterpret_cast<win::LPARAM>(&free_info));
  EXPECT_EQ(free_info.ptMaxSize, (win::POINT{1000, 720}));
  EXPECT_EQ(free_info.ptMaxPosition, (win::POINT{0, 40}));
  free_window->ShowWindow(win::SW_MAXIMIZE);
  win::RECT r;
  win::GetWindowRect(free_window->GetHWND(), &r);
  EXPECT_EQ(r, (win::RECT{0, 40, 1000, 760}));
  ASSERT_TRUE(DestroyAndWait(fixed));
  ASSERT_TRUE(DestroyAndWait(free_window));
}

struct CenterCase {
  const char* name;
  win::RECT parent;  // empty: no parent (the work area)
  int width, height;
  win::POINT expected;
};

TEST_F(PageWindowTest, CenteringOnTheParentOrTheWorkArea) {
  CefRefPtr<TestWindow> w = new TestWindow(false, 0);
  ASSERT_TRUE(Make(w, win::RECT{0, 0, 320, 220}));
  // Created centred on the work area.
  win::RECT r;
  win::GetWindowRect(w->GetHWND(), &r);
  // (1000 - 320) / 2 = 340 and (800 - 220) / 2 = 290, from the work area set in SetUp.
  EXPECT_EQ(r, (win::RECT{340, 290, 660, 510}));
  // Worked origins: even, 100 + (400 - 200) / 2 = 200 and 100 + (300 - 100) / 2 = 200; odd, 100 +
  // (401 - 201) / 2 = 200 and 100 + (301 - 101) / 2 = 200; larger, 100 + (100 - 301) / 2 = 100 -
  // 100 = 0 and 100 + (100 - 151) / 2 = 100 - 25 = 75; work area, (1000 - 321) / 2 = 339 and (800
  // - 221) / 2 = 289.
  const CenterCase cases[] = {
      {"even", {100, 100, 500, 400}, 200, 100, {200, 200}},
      {"odd sizes", {100, 100, 501, 401}, 201, 101, {200, 200}},
      // Larger than the parent: the negative halves round toward zero.
      {"larger", {100, 100, 200, 200}, 301, 151, {0, 75}},
      {"work area", {}, 321, 221, {339, 289}},
  };
  for (const CenterCase& c : cases) {
    SCOPED_TRACE(c.name);
    win::HWND parent = nullptr;
    // The all-zero rect of the work-area case is recognised by its zero right edge.
    if (c.parent.right) parent = Plain(c.parent);
    // Moving to 5,5 first keeps the previous case's position from passing for a centred one.
    win::MoveWindow(w->GetHWND(), 5, 5, c.width, c.height, win::FALSE);
    w->CenterWindow(parent);
    win::GetWindowRect(w->GetHWND(), &r);
    EXPECT_EQ(r, (win::RECT{c.expected.x, c.expected.y, c.expected.x + c.width,
                            c.expected.y + c.height}));
    if (parent) win::DestroyWindow(parent);
  }
  ASSERT_TRUE(DestroyAndWait(w));
}

TEST(ProcessMessageDelegateTest, FirstHandlerWinsAndNamesAreExact) {
  // Two handlers share one name: only the first one runs. Names match exactly, so another case, a
  // trailing blank, a prefix and the empty name all return false.
  CefRefPtr<CProcessMessageDelegate> table = new CProcessMessageDelegate();
  std::vector<std::string> calls;
  table->AddHandler("t.a", [&](CefRefPtr<CefBrowser>, CefProcessId,
                               CefRefPtr<CefProcessMessage>) { calls.push_back("first"); });
  table->AddHandler("t.a", [&](CefRefPtr<CefBrowser>, CefProcessId,
                               CefRefPtr<CefProcessMessage>) { calls.push_back("second"); });
  struct Case {
    const char* name;
    bool taken;
  } cases[] = {{"t.a", true}, {"T.a", false}, {"t.a ", false}, {"t", false}, {"", false}};
  for (const Case& c : cases)
    EXPECT_EQ(table->OnProcessMessageReceived(nullptr, nullptr, PID_RENDERER,
                                              CefProcessMessage::Create(c.name)),
              c.taken)
        << c.name;
  EXPECT_EQ(calls, std::vector<std::string>{"first"});
}

// A handler that throws ends neither the window nor the client: the page
// gets a reply of the message's name without arguments (its failure), and
// the window takes its next message.
TEST_F(PageWindowTest, AHandlerThatThrowsFailsItsMessageAlone) {
  CefRefPtr<TestWindow> w = Marked(new TestWindow(true, 30));
  // Argument 1 throws a standard exception and anything else throws an int, so both a
  // std::exception and a throw of another type are covered.
  w->RegisterHandler("t.throws", [](CefRefPtr<CefBrowser>, CefProcessId,
                                    CefRefPtr<CefProcessMessage> message) {
    if (message->GetArgumentList()->GetInt(0) == 1) throw std::runtime_error("broken");
    throw 7;  // not even an exception
  });
  ASSERT_TRUE(Make(w, win::RECT{0, 0, 300, 200}));
  // The callback writes replies and WaitFor reads it, so both go through this mutex.
  std::mutex mutex;
  std::vector<size_t> replies;  // the argument count of each reply
  auto page = Page(w);
  // Each reply's argument count is recorded; 99 stands for a reply not shaped as name plus
  // argument list and fails the comparison.
  page->CallNative(client_app::kExtensionName, "setMessageCallback",
                   {PageValue::String("t.throws"),
                    page->MakeFunction([&](const std::vector<PageValue>& args) {
                      std::lock_guard<std::mutex> lock(mutex);
                      replies.push_back(args.size() == 2 ? args[1].items.size() : 99);
                      return PageValue::Undefined();
                    })});
  for (int kind : {1, 2})
    page->CallNative(client_app::kExtensionName, "sendMessage",
                     {PageValue::String("t.throws"), PageValue::Array({PageValue::Int(kind)})});
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return replies.size() == 2;
  }));
  // Each failure reply carries zero arguments.
  EXPECT_EQ(replies, (std::vector<size_t>{0, 0}));
  // A full widget round trip after the throws shows that the table still handles the next message
  // and that the window survives.
  SendWidgets(w, {});
  EXPECT_TRUE(win::IsWindow(w->GetHWND()));
  ASSERT_TRUE(DestroyAndWait(w));
}

TEST_F(PageWindowTest, NoticesReachThePageUnchangedFromAnyThread) {
  CefRefPtr<TestWindow> w = new TestWindow(true, 30);
  w->SendJsMessage("before any browser");  // nothing, and no failure
  ASSERT_TRUE(Make(w, win::RECT{0, 0, 300, 200}));
  // OnCreated ran once for the Make above.
  EXPECT_EQ(w->created, 1);
  std::mutex mutex;
  std::vector<std::u16string> got;
  auto page = Page(w);
  // Notices arrive under qz.action.onJsMsg with the text as the first item of the argument list;
  // any other shape is recorded as ? and fails the comparison.
  page->CallNative(client_app::kExtensionName, "setMessageCallback",
                   {PageValue::String("qz.action.onJsMsg"),
                    page->MakeFunction([&](const std::vector<PageValue>& args) {
                      std::lock_guard<std::mutex> lock(mutex);
                      got.push_back(args.size() == 2 && !args[1].items.empty()
                                        ? args[1].items[0].s
                                        : u"?");
                      return PageValue::Undefined();
                    })});
  // The text holds line breaks, quotes, blanks and characters outside ASCII, so the comparison
  // after the UTF-16 round trip shows nothing was escaped or re-encoded.
  const std::string text = "{\n   \"name\" : \"update_SetUpdateProgress\",\n   \"type\" : \"update\",\n   \"val\" : \"中文\"\n}\n";
  // Sent from a thread other than the test's own, and joined before the wait so the send has
  // returned.
  std::thread worker([&] { w->SendJsMessage(text); });
  worker.join();
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !got.empty();
  }));
  EXPECT_EQ(CefString(got[0]).ToString(), text);
  ASSERT_TRUE(DestroyAndWait(w));
  // OnDestroyed ran once, and the notice sent afterwards must return quietly with no browser left.
  EXPECT_EQ(w->destroyed, 1);
  w->SendJsMessage("after the close");
}

TEST_F(PageWindowTest, NoticesFromAWorkerWhileTheWindowCloses) {
  CefRefPtr<TestWindow> w = new TestWindow(true, 30);
  ASSERT_TRUE(Make(w, win::RECT{0, 0, 300, 200}));
  std::atomic<bool> stop{false};
  // The worker keeps sending through the destroy and the re-creation, so SendJsMessage meets the
  // browser open, closing, absent and new.
  std::thread worker([&] {
    while (!stop) w->SendJsMessage("tick");
  });
  // Results are kept in locals and asserted only after join: an ASSERT returning early would
  // destroy a joinable std::thread, which calls std::terminate.
  const bool closed = DestroyAndWait(w);
  // Create again while the worker goes on.
  const bool again = Make(w, win::RECT{0, 0, 300, 200});
  stop = true;
  worker.join();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(again);
  ASSERT_TRUE(DestroyAndWait(w));
}

TEST_F(PageWindowTest, ModalDisablesItsOwnerUntilItsWindowIsDestroyed) {
  win::HWND owner = Plain(win::RECT{0, 0, 800, 600});
  win::SetActiveWindow(owner);
  CefRefPtr<TestWindow> w = new TestWindow(true, 35, 320, 220);
  bool owner_enabled_inside = true;
  bool visible_inside = false;
  win::HWND owner_inside = nullptr;
  // Queued before DoModal, this runs inside its nested loop, samples the owner and window state,
  // then destroys the window, which ends the loop.
  win::PostTask([&] {
    owner_enabled_inside = win::IsWindowEnabled(owner);
    visible_inside = win::IsWindowVisible(w->GetHWND());
    owner_inside = win::GetParent(w->GetHWND());
    win::DestroyWindow(w->GetHWND());
  });
  // No parent given: the active window becomes the owner.
  EXPECT_EQ(w->DoModal(win::RECT{0, 0, 320, 220}, kBridgePage, nullptr, kStyle, 0x80000), 0);
  EXPECT_FALSE(owner_enabled_inside);
  EXPECT_TRUE(visible_inside);
  EXPECT_EQ(owner_inside, owner);
  // After return the owner is enabled and active again, and OnDestroyed ran once.
  EXPECT_TRUE(win::IsWindowEnabled(owner));
  EXPECT_EQ(win::GetActiveWindow(), owner);
  EXPECT_EQ(w->destroyed, 1);
  win::DestroyWindow(owner);
}

TEST_F(PageWindowTest, StackedModalsEndOnlyWithTheirOwnWindows) {
  win::HWND owner = Plain(win::RECT{0, 0, 800, 600});
  win::HWND other_owner = Plain(win::RECT{0, 0, 100, 100});
  CefRefPtr<TestWindow> lower = new TestWindow(true, 35);
  CefRefPtr<TestWindow> upper = new TestWindow(true, 35);
  std::vector<std::string> order;
  bool upper_alive_after_lower_closed = false;
  // The outer task runs inside lower's loop and opens upper's loop; the inner task runs inside
  // upper's loop and destroys lower. Upper's loop keeps running, so the last task finds upper
  // still alive and destroys it; then upper returns, and only then lower.
  win::PostTask([&] {
    win::PostTask([&] {
      win::DestroyWindow(lower->GetHWND());
      order.push_back("lower destroyed");
      win::PostTask([&] {
        upper_alive_after_lower_closed = win::IsWindow(upper->GetHWND());
        win::DestroyWindow(upper->GetHWND());
      });
    });
    upper->DoModal(win::RECT{0, 0, 200, 100}, kBridgePage, other_owner, kStyle, 0x80000);
    order.push_back("upper returned");
  });
  lower->DoModal(win::RECT{0, 0, 320, 220}, kBridgePage, owner, kStyle, 0x80000);
  order.push_back("lower returned");
  EXPECT_TRUE(upper_alive_after_lower_closed);
  EXPECT_EQ(order, (std::vector<std::string>{"lower destroyed", "upper returned",
                                             "lower returned"}));
  // Each owner is enabled again once its own modal has ended.
  EXPECT_TRUE(win::IsWindowEnabled(owner));
  EXPECT_TRUE(win::IsWindowEnabled(other_owner));
  win::DestroyWindow(owner);
  win::DestroyWindow(other_owner);
}

TEST_F(PageWindowTest, ModalWithoutParentOrActiveWindow) {
  // No window may be active, or DoModal would take it as the owner, as the earlier test shows.
  ASSERT_EQ(win::GetActiveWindow(), nullptr);
  CefRefPtr<TestWindow> w = new TestWindow(true, 35);
  // Preset to a non-null handle, so the check shows that GetParent really returned null and the
  // window got no owner.
  win::HWND owner_inside = reinterpret_cast<win::HWND>(1);
  win::PostTask([&] {
    owner_inside = win::GetParent(w->GetHWND());
    win::DestroyWindow(w->GetHWND());
  });
  EXPECT_EQ(w->DoModal(win::RECT{0, 0, 320, 220}, kBridgePage, nullptr, kStyle, 0x80000), 0);
  EXPECT_EQ(owner_inside, nullptr);
}

TEST_F(PageWindowTest, CreateAgainOnlyAfterTheWindowIsGone) {
  CefRefPtr<TestWindow> w = new TestWindow(true, 30);
  ASSERT_TRUE(Make(w, win::RECT{0, 0, 300, 200}));
  const win::HWND first = w->GetHWND();
  CefRefPtr<ClientHandler> first_client = w->client_handler();
  // A second Create while the window lives is refused and keeps the same HWND.
  EXPECT_FALSE(w->Create(win::RECT{0, 0, 300, 200}, kBridgePage, nullptr, kStyle, 0x80000));
  EXPECT_EQ(w->GetHWND(), first);
  ASSERT_TRUE(DestroyAndWait(w));
  ASSERT_TRUE(Make(w, win::RECT{0, 0, 300, 200}));
  // Re-creation brings a new client handler, and OnCreated counts both lives.
  EXPECT_NE(w->client_handler(), first_client);
  EXPECT_TRUE(win::IsWindow(w->GetHWND()));
  EXPECT_EQ(w->created, 2);
  ASSERT_TRUE(DestroyAndWait(w));
}

TEST_F(PageWindowTest, ReleasingAWindowObjectDestroysItsLiveWindowFirst) {
  CefRefPtr<TestWindow> w = new TestWindow(true, 30);
  ASSERT_TRUE(Make(w, win::RECT{0, 0, 300, 200}));
  const win::HWND hwnd = w->GetHWND();
  CefRefPtr<ClientHandler> client = w->client_handler();
  CefRefPtr<OSRWindow> osr = w->osr_window();
  // Dropping the last reference destroys the live window before the object goes.
  w = nullptr;
  EXPECT_FALSE(win::IsWindow(hwnd));
  // Messages and frames that still come reach no freed object.
  win::SendMessageW(hwnd, win::WM_NCHITTEST, 0, 0);
  // A 4 by 3 frame of 32-bit zero pixels, matching the width and height passed to OnPaint; osr
  // keeps the OSR window alive for this call.
  std::vector<uint32_t> frame(4 * 3, 0);
  osr->OnPaint(nullptr, PET_VIEW, {}, frame.data(), 4, 3);
  EXPECT_TRUE(WaitFor([&] { return !client->GetBrowser(); }));
}

// The whole chain on the scripted engine: frames from the page reach the
// layered window, and input injected on the window reaches the page.
TEST_F(PageWindowTest, APageShowsItsFramesAndTakesClicksKeysAndCursors) {
  CefRefPtr<TestWindow> w = new TestWindow(true, 30);
  ASSERT_TRUE(Make(w, win::RECT{0, 0, 400, 300}));
  w->ShowWindow(win::SW_SHOW);
  auto page = Page(w);
  // The first pixel starts with the value's lowest byte and ends with its highest, as the checks
  // on pixels[0] and pixels[3] show.
  page->Paint(0xFF336699u);
  ASSERT_TRUE(WaitFor([&] { return win::GetWindowFrame(w->GetHWND()) != nullptr; }));
  auto frame = win::GetWindowFrame(w->GetHWND());
  // The frame takes the window's full 400 by 300 size.
  EXPECT_EQ(frame->width, 400);
  EXPECT_EQ(frame->height, 300);
  EXPECT_EQ(frame->pixels[0], 0x99);
  EXPECT_EQ(frame->pixels[3], 0xFF);

  win::RECT r;
  win::GetWindowRect(w->GetHWND(), &r);
  // 50,100 from the window's corner, which the page must receive as view coordinates 50,100.
  const win::POINT at{r.left + 50, r.top + 100};
  win::testing::MouseDown(win::testing::Button::kLeft, at);
  win::testing::MouseUp(win::testing::Button::kLeft, at);
  // A key down with text gives a raw key-down and a char event and the key up a third, hence three
  // key records.
  win::testing::KeyDown('A', 0x1E, false, L"a");
  win::testing::KeyUp('A', 0x1E);
  auto clicks = [&] {
    std::vector<cef_layer::MouseInput> out;
    for (const auto& in : page->ReceivedInput())
      if (in.kind == cef_layer::InputRecord::Kind::kMouse &&
          in.mouse.kind == cef_layer::MouseInput::Kind::kClick)
        out.push_back(in.mouse);
    return out;
  };
  auto keys = [&] {
    std::vector<cef_layer::KeyInput> out;
    for (const auto& in : page->ReceivedInput())
      if (in.kind == cef_layer::InputRecord::Kind::kKey) out.push_back(in.key);
    return out;
  };
  // Down and up give two click records, the second with up set and a click count of 1.
  ASSERT_TRUE(WaitFor([&] { return clicks().size() == 2 && keys().size() == 3; }));
  EXPECT_EQ(clicks()[0].x, 50);
  EXPECT_EQ(clicks()[0].y, 100);
  EXPECT_FALSE(clicks()[0].up);
  EXPECT_TRUE(clicks()[1].up);
  EXPECT_EQ(clicks()[1].click_count, 1);
  EXPECT_EQ(keys()[0].type, KEYEVENT_RAWKEYDOWN);
  EXPECT_EQ(keys()[1].type, KEYEVENT_CHAR);
  EXPECT_EQ(keys()[2].type, KEYEVENT_KEYUP);

  // The page's pointer cursor must become the system hand cursor.
  page->SetCursor("pointer");
  ASSERT_TRUE(WaitFor([&] {
    return win::testing::CurrentCursor() == win::LoadCursorW(nullptr, win::IDC_HAND);
  }));
  ASSERT_TRUE(DestroyAndWait(w));
}

TEST_F(PageWindowTest, DestroyClosesTheBrowserUnforced) {
  CefRefPtr<TestWindow> w = new TestWindow(true, 30);
  ASSERT_TRUE(Make(w, win::RECT{0, 0, 300, 200}));
  CefRefPtr<ClientHandler> client = w->client_handler();
  // before includes the main browser that SetUp keeps open.
  const int before = ClientHandler::BrowserCount();
  win::DestroyWindow(w->GetHWND());
  EXPECT_TRUE(WaitFor([&] { return ClientHandler::BrowserCount() == before - 1; }));
  EXPECT_FALSE(client->GetBrowser());
  // A provider whose client closes already does nothing.
  CQZOSRBrowserProvider none(nullptr);
  EXPECT_FALSE(none.GetBrowser());
  none.CloseBrowser();
}

}  // namespace
}  // namespace browser_test
