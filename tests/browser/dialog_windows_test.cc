// The dialog, popup, splash and binding page windows on the scripted engine:
// what their pages are told, how they close, what they answer and relay.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "browser/alert_window.h"
#include "browser/bind_character_window.h"
#include "browser/client_app.h"
#include "browser/confirm_window.h"
#include "browser/popup_window.h"
#include "browser/prompt_window.h"
#include "browser/splash_window.h"
#include "platform/base/program_version.h"
#include "platform/cef/cef_app.h"
#include "platform/win/testing.h"
#include "platform/win/ui_loop.h"
#include "platform/win/win_api.h"
#include "tests/browser/client_handler_fixture.h"
#include "tests/support/wait.h"

namespace browser_test {
namespace {

using cef_layer::PageValue;
using cef_layer::ScriptedDocument;

constexpr char kConfirmText[] = "确定要删除这些插件吗？";
constexpr char kPromptAnswer[] = "暂未实现，如有需要请先设计";

// Runs the cef layer's UI tasks on the real window message loop, so modal dialog loops, posted
// test steps and browser callbacks all share one queue that the tests pump.
class RealLoop : public cef_layer::UiLoop {
 public:
  // A zero or negative delay posts the task to run as soon as the loop reaches it; a larger one
  // becomes a delayed task of that many milliseconds, e.g. 250 posts it after 250 ms.
  bool Post(std::function<void()> task, int64 delay_ms) override {
    if (delay_ms <= 0) return win::PostTask(std::move(task));
    return win::PostDelayedTask(std::move(task), std::chrono::milliseconds(delay_ms));
  }
  bool IsCurrent() override { return win::IsUIThread(); }
  bool Run() override { return win::RunMessageLoop(); }
  void Quit() override { win::QuitMessageLoop(); }
};

// Keeps every Continue call in order, so a test can tell an answer that never came from one that
// came twice; the mutex lets the call come from any thread.
class RecordingCallback : public CefJSDialogCallback {
 public:
  void Continue(bool success, const CefString& input) override {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.emplace_back(success, input.ToString());
  }
  std::vector<std::pair<bool, std::string>> answers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<bool, std::string>> answers_;
  IMPLEMENT_REFCOUNTING(RecordingCallback);
};

// The arguments of the replies a page got under one name.
class Replies {
 public:
  // Registers `name` through the extension's setMessageCallback; a reply carrying two arguments
  // stores the items of its second, any other shape stores an empty list, so that reply still
  // counts in size().
  void Listen(const std::shared_ptr<ScriptedDocument>& page, const std::string& name) {
    page->CallNative(client_app::kExtensionName, "setMessageCallback",
                     {PageValue::String(name),
                      page->MakeFunction([this](const std::vector<PageValue>& args) {
                        std::lock_guard<std::mutex> lock(mutex_);
                        got_.push_back(args.size() == 2 ? args[1].items
                                                        : std::vector<PageValue>{});
                        return PageValue::Undefined();
                      })});
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return got_.size();
  }
  std::vector<PageValue> at(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return got_.at(i);
  }
  // Gives "?" when the reply has fewer than arg+1 arguments, so a missing argument fails the
  // comparison instead of reading past the list.
  std::string text(size_t i, size_t arg = 0) {
    auto args = at(i);
    return arg < args.size() ? CefString(args[arg].s).ToString() : "?";
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<PageValue>> got_;
};

// Sends `name` the way a page script would, with all args wrapped in one array; with no args the
// array is empty.
void Send(const std::shared_ptr<ScriptedDocument>& page, const std::string& name,
          std::vector<PageValue> args = {}) {
  page->CallNative(client_app::kExtensionName, "sendMessage",
                   {PageValue::String(name), PageValue::Array(std::move(args))});
}

// Owners made by Plain need no behaviour of their own, only a real window that a dialog can
// disable, centre on and hand the activation back to.
win::LRESULT PlainProc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  return win::DefWindowProcW(h, m, w, l);
}

class DialogWindowsTest : public ClientHandlerTest {
 protected:
  void SetUp() override {
    ClientHandlerTest::SetUp();
    cef_layer::SetUiLoopForTesting(std::make_shared<RealLoop>());
    ASSERT_TRUE(Initialize());
    // The 1000 by 800 work area fixes where centred windows land, as the host and splash
    // rectangles below work out.
    win::testing::SetWorkArea(win::RECT{0, 0, 1000, 800});
    main_ = CreateHandled(kBridgePage);
    ASSERT_TRUE(main_);
    win::WNDCLASSEXW wc;
    wc.lpfnWndProc = &PlainProc;
    wc.lpszClassName = L"DialogWindowsTestOwner";
    win::RegisterClassExW(&wc);
  }
  void TearDown() override {
    // Waits until only the fixture's main_ browser is left, so windows a test closed have finished
    // going before the next test; the version is reset because the splash test sets it.
    EXPECT_TRUE(WaitFor([] { return ClientHandler::BrowserCount() <= 1; }));
    if (main_) Close(main_);
    base::SetProgramProductVersion("");
    ClientHandlerTest::TearDown();
  }
  // Turns the rectangle into position and size, e.g. {100,100,900,700} becomes x 100, y 100, width
  // 800, height 600.
  win::HWND Plain(const win::RECT& r) {
    return win::CreateWindowExW(0, L"DialogWindowsTestOwner", L"",
                                win::WS_POPUP | win::WS_VISIBLE, r.left, r.top, r.right - r.left,
                                r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
  }
  // The live page of a window, once its browser has one.
  std::shared_ptr<ScriptedDocument> Page(CTamwickUIWindow* w) {
    // A missing step anywhere (no handler, no browser yet, no document, or one no longer alive)
    // gives null, which is what WaitPage and the When checks poll for.
    CefRefPtr<ClientHandler> client = w->client_handler();
    CefRefPtr<CefBrowser> b = client ? client->GetBrowser() : nullptr;
    auto page = b ? Document(b) : nullptr;
    return page && page->alive() ? page : nullptr;
  }
  bool WaitPage(CTamwickUIWindow* w) {
    return WaitFor([&] { return Page(w) != nullptr; });
  }
  // Runs `step` on the UI loop once `ready` holds (re-checked by reposting,
  // for a bounded time); for acting inside modal loops.
  void When(std::function<bool()> ready, std::function<void()> step) {
    // The deadline is fixed once here and carried unchanged through every repost.
    When(std::move(ready), std::move(step),
         std::chrono::steady_clock::now() + test_support::Scaled(test_support::kWaitBound));
  }
  void When(std::function<bool()> ready, std::function<void()> step,
            std::chrono::steady_clock::time_point deadline) {
    // Each check is a new posted task, so the loop, including a dialog's modal loop, keeps
    // handling messages between checks; after the deadline step runs anyway with ready still
    // false, so a stuck wait still ends the modal loop.
    win::PostTask([this, ready, step, deadline] {
      if (ready() || std::chrono::steady_clock::now() > deadline)
        step();
      else
        When(ready, step, deadline);
    });
  }
  // A page window with the bridge page, as a dialog's host or a relay's owner.
  CefRefPtr<CTamwickUIWindow> Host(const win::RECT& rect) {
    // Uses the same creation flags as the other page windows; a failed creation or page wait is
    // recorded, but the window is still returned.
    CefRefPtr<CTamwickUIWindow> w = new CTamwickUIWindow();
    EXPECT_TRUE(w->Create(rect, kBridgePage, nullptr, 0x80030000, 0x80000));
    w->ShowWindow(win::SW_SHOW);
    EXPECT_TRUE(WaitPage(w.get()));
    return w;
  }
  bool DestroyAndWait(CTamwickUIWindow* w) {
    // The handler is taken before destroying, since the wait watches its browser after the window
    // is gone.
    CefRefPtr<ClientHandler> client = w->client_handler();
    if (w->GetHWND()) win::DestroyWindow(w->GetHWND());
    return WaitFor([&] { return !client || !client->GetBrowser(); });
  }

  CefRefPtr<CefBrowser> main_;
};

struct CloseCase {
  const char* how;  // a page message, or "destroy"
  bool answer;
};

TEST_F(DialogWindowsTest, ConfirmAndPromptAnswerOnceWhenTheyGo) {
  // Three ways to close: yes answers true, while exit and destroying the window both answer false.
  const CloseCase cases[] = {{"qz.action.yes", true}, {"qz.action.exit", false},
                             {"destroy", false}};
  for (bool prompt : {false, true}) {
    for (const CloseCase& c : cases) {
      SCOPED_TRACE(std::string(prompt ? "prompt " : "confirm ") + c.how);
      // The owner's centre is 500,400; a 320 by 220 dialog centred on it spans 340,290 to 660,510,
      // the rectangle checked below.
      win::HWND owner = Plain(win::RECT{100, 100, 900, 700});
      CefRefPtr<RecordingCallback> callback = new RecordingCallback();
      CefRefPtr<CTamwickUIWindow> w;
      if (prompt)
        w = new CPromptWindow(kConfirmText, callback);
      else
        w = new CConfirmWindow(kConfirmText, callback);
      Replies replies;
      bool owner_disabled = false;
      win::RECT rect{};
      // Posted before Show, this runs inside its modal loop: it samples the owner's state and the
      // dialog's place while the dialog shows, asks for the page's text and, once that reply
      // arrives, closes the dialog as the case says.
      When([&] { return Page(w.get()) != nullptr; },
           [&] {
             auto page = Page(w.get());
             owner_disabled = !win::IsWindowEnabled(owner);
             win::GetWindowRect(w->GetHWND(), &rect);
             replies.Listen(page, "qz.action.getalertmsg");
             Send(page, "qz.action.getalertmsg");
             When([&] { return replies.size() == 1; },
                  [&] {
                    if (std::string(c.how) == "destroy")
                      win::DestroyWindow(w->GetHWND());
                    else
                      Send(Page(w.get()), c.how);
                  });
           });
      // Show blocks in its modal loop until the dialog window goes, then returns 0 in every case.
      const int result = prompt ? static_cast<CPromptWindow*>(w.get())->Show(owner)
                                : static_cast<CConfirmWindow*>(w.get())->Show(owner);
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(owner_disabled);
      EXPECT_EQ(rect, (win::RECT{340, 290, 660, 510}));
      ASSERT_EQ(replies.size(), 1u);
      EXPECT_EQ(replies.text(0), kConfirmText);
      EXPECT_TRUE(win::IsWindowEnabled(owner));
      EXPECT_EQ(win::GetActiveWindow(), owner);
      // Answered only when the object goes, and once.
      EXPECT_TRUE(callback->answers().empty());
      // Releasing the last reference is what sends the answer, so the callback is checked empty
      // just before and holding exactly one entry just after.
      w = nullptr;
      // A prompt answers its fixed text even when closed without yes; a confirm answers an empty
      // string.
      const std::pair<bool, std::string> expected{c.answer, prompt ? kPromptAnswer : ""};
      EXPECT_EQ(callback->answers(), (std::vector<std::pair<bool, std::string>>{expected}));
      win::DestroyWindow(owner);
    }
  }
}

TEST_F(DialogWindowsTest, AlertClosesOnExitAndNeverAnswers) {
  win::HWND owner = Plain(win::RECT{0, 0, 800, 600});
  CefRefPtr<RecordingCallback> callback = new RecordingCallback();
  // The markup is passed as given, and the page gets back exactly the same characters.
  CefRefPtr<CAlertWindow> w = new CAlertWindow("<b>纯文本</b>", callback);
  // Not modal yet: exit does nothing.
  Replies replies;
  When([&] { return Page(w.get()) != nullptr; },
       [&] {
         replies.Listen(Page(w.get()), "qz.action.getalertmsg");
         Send(Page(w.get()), "qz.action.getalertmsg");
         When([&] { return replies.size() == 1; },
              [&] { Send(Page(w.get()), "qz.action.exit"); });
       });
  // Once exit closes it, Show returns 0, as it does for confirm and prompt.
  EXPECT_EQ(w->Show(owner), 0);
  EXPECT_EQ(replies.text(0), "<b>纯文本</b>");
  w = nullptr;
  // Unlike confirm and prompt, releasing an alert leaves the callback untouched.
  EXPECT_TRUE(callback->answers().empty());
  win::DestroyWindow(owner);
}

// The whole path from a page's dialog call: the browser client posts the
// window to the page window that hosts the page.
TEST_F(DialogWindowsTest, APagesDialogsOpenOverItsWindow) {
  CefRefPtr<CTamwickUIWindow> host = Host(win::RECT{0, 0, 800, 600});
  auto page = Page(host.get());
  // An alert returns at once; its window shows when the posted message is
  // handled, with the host disabled.
  std::atomic<bool> alert_returned{false};
  std::optional<std::pair<bool, std::u16string>> alert_answer;
  // Dialog runs on a thread of its own because a confirm blocks its caller until answered; the
  // alert goes the same way so both take one path.
  std::thread alerting([&] {
    alert_answer = page->Dialog(JSDIALOGTYPE_ALERT, "提示", "");
    alert_returned = true;
  });
  bool host_disabled = false;
  bool returned_before_shown = false;
  // The page's call must come back while the window still shows (the
  // thread that made it may take a moment to be scheduled; a call that waited
  // for the window would never come back before the bound).
  When([&] {
         // Ready once some visible window other than the host is active and the alert call has
         // come back; the step then destroys that active window, the alert.
         win::HWND a = win::GetActiveWindow();
         return a && a != host->GetHWND() && win::IsWindowVisible(a) && alert_returned.load();
       },
       [&] {
         returned_before_shown = alert_returned.load();
         host_disabled = !win::IsWindowEnabled(host->GetHWND());
         win::DestroyWindow(win::GetActiveWindow());
       });
  // Passes only when the host was disabled while the alert showed and is enabled again after it
  // went.
  ASSERT_TRUE(WaitFor([&] {
    return alert_returned.load() && win::IsWindowEnabled(host->GetHWND()) && host_disabled;
  }));
  alerting.join();
  EXPECT_TRUE(returned_before_shown);
  ASSERT_TRUE(alert_answer);
  EXPECT_TRUE(alert_answer->first);

  // A confirm waits for its window; closing it with yes answers true.
  std::optional<std::pair<bool, std::u16string>> confirm_answer;
  std::atomic<bool> confirm_returned{false};
  std::thread confirming([&] {
    confirm_answer = page->Dialog(JSDIALOGTYPE_CONFIRM, kConfirmText, "默认");
    confirm_returned = true;
  });
  // The 800 by 600 host centred on the 1000 by 800 work area sits at 100,100, so the 320 by 220
  // confirm centred on it again spans 340,290 to 660,510.
  win::RECT r{};
  // Starts true so the check below fails if the step never ran.
  bool returned_early = true;
  When([&] {
         win::HWND a = win::GetActiveWindow();
         return a && a != host->GetHWND() && win::IsWindowVisible(a);
       },
       [&] {
         win::GetWindowRect(win::GetActiveWindow(), &r);
         returned_early = confirm_returned.load();
         win::DestroyWindow(win::GetActiveWindow());
       });
  ASSERT_TRUE(WaitFor([&] { return confirm_returned.load(); }));
  confirming.join();
  // Centred on the host, which is centred on the work area.
  EXPECT_EQ(r, (win::RECT{340, 290, 660, 510}));
  EXPECT_FALSE(returned_early);
  ASSERT_TRUE(confirm_answer);
  // Destroying the window, not yes, closed it, so it answers false.
  EXPECT_FALSE(confirm_answer->first);
  EXPECT_TRUE(win::IsWindowEnabled(host->GetHWND()));
  ASSERT_TRUE(DestroyAndWait(host.get()));
}

TEST_F(DialogWindowsTest, ADialogWithoutAWindowAnswersAtOnce) {
  // The fixture's browser has no page window to post to.
  auto page = Document(main_);
  // Both types that wait for an answer are tried; each must come back by itself and answer false.
  for (int type : {JSDIALOGTYPE_CONFIRM, JSDIALOGTYPE_PROMPT}) {
    std::optional<std::pair<bool, std::u16string>> answer;
    std::atomic<bool> returned{false};
    std::thread asking([&] {
      answer = page->Dialog(type, "无窗口", "");
      returned = true;
    });
    ASSERT_TRUE(WaitFor([&] { return returned.load(); }));
    asking.join();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->first);
  }
}

TEST_F(DialogWindowsTest, NoDialogObjectNothingHappens) {
  CefRefPtr<CTamwickUIWindow> host = Host(win::RECT{0, 0, 300, 200});
  // With both parameters 0 there is no dialog object; each message returns 0 and the host still
  // closes normally afterwards.
  for (win::UINT m : {WM_JS_ALERT, WM_JS_CONFIRM, WM_JS_PROMPT})
    EXPECT_EQ(win::SendMessageW(host->GetHWND(), m, 0, 0), 0);
  ASSERT_TRUE(DestroyAndWait(host.get()));
}

TEST_F(DialogWindowsTest, PopupRelaysAndClosesWhenDeactivated) {
  CefRefPtr<CTamwickUIWindow> owner = Host(win::RECT{0, 0, 800, 600});
  Replies notices;
  notices.Listen(Page(owner.get()), "qz.action.onJsMsg");
  // Created without a parent window, it has its 128 by 246 size but stays hidden until something
  // shows it.
  CefRefPtr<CPopupWindow> popup = new CPopupWindow(owner, kBridgePage);
  ASSERT_TRUE(popup->Create(nullptr));
  ASSERT_TRUE(WaitPage(popup.get()));
  win::RECT r;
  win::GetWindowRect(popup->GetHWND(), &r);
  EXPECT_EQ(r.right - r.left, 128);
  EXPECT_EQ(r.bottom - r.top, 246);
  EXPECT_FALSE(win::IsWindowVisible(popup->GetHWND()));
  const std::string text = R"({"type":"menu","name":"check_update"})";
  Send(Page(popup.get()), "qz.action.PopupToMainMsg", {PageValue::String(text)});
  // Without an argument, or with a number in place of text, the owner still gets a notice, with
  // empty text.
  Send(Page(popup.get()), "qz.action.PopupToMainMsg");
  Send(Page(popup.get()), "qz.action.PopupToMainMsg", {PageValue::Int(3)});
  ASSERT_TRUE(WaitFor([&] { return notices.size() == 3; }));
  EXPECT_EQ(notices.text(0), text);
  EXPECT_EQ(notices.text(1), "");
  EXPECT_EQ(notices.text(2), "");

  const win::HWND hwnd = popup->GetHWND();
  // Becoming active must not close the popup; the short run gives any posted close time to happen
  // before the check.
  win::SendMessageW(hwnd, win::WM_ACTIVATE, win::WA_ACTIVE, 0);
  win::testing::RunUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_TRUE(win::IsWindow(hwnd));
  // The handler is kept now because the window's going clears it, and the wait below needs its
  // browser.
  CefRefPtr<ClientHandler> client = popup->client_handler();
  win::SendMessageW(hwnd, win::WM_ACTIVATE, win::WA_INACTIVE, 0);
  ASSERT_TRUE(WaitFor([&] { return !win::IsWindow(hwnd) && !client->GetBrowser(); }));
  ASSERT_TRUE(DestroyAndWait(owner.get()));
}

TEST_F(DialogWindowsTest, SplashTellsTheVersionAndDragsEverywhere) {
  CefRefPtr<CTamwickUIWindow> owner = Host(win::RECT{0, 0, 800, 600});
  Replies notices;
  notices.Listen(Page(owner.get()), "qz.action.onJsMsg");
  CefRefPtr<CSplashWindow> splash = new CSplashWindow(owner);
  ASSERT_TRUE(splash->Create(nullptr));
  ASSERT_TRUE(WaitPage(splash.get()));
  auto page = Page(splash.get());
  Replies hints;
  hints.Listen(page, "qz.action.GetHintText");
  Send(page, "qz.action.GetHintText");
  ASSERT_TRUE(WaitFor([&] { return hints.size() == 1; }));
  // With no product version set the page is told "unknow version"; after SetProgramProductVersion
  // it is told the version itself.
  EXPECT_EQ(hints.text(0), "unknow version");
  base::SetProgramProductVersion("5.3.0.1");
  Send(page, "qz.action.GetHintText");
  ASSERT_TRUE(WaitFor([&] { return hints.size() == 2; }));
  EXPECT_EQ(hints.text(1), "5.3.0.1");
  Send(page, "qz.action.SplashToMainMsg", {PageValue::String("启动")});
  ASSERT_TRUE(WaitFor([&] { return notices.size() == 1; }));
  EXPECT_EQ(notices.text(0), "启动");

  // Shown without a parent, it is centred on the work area: (1000-560)/2 = 220 and (800-240)/2 =
  // 280.
  splash->ShowWindow(win::SW_SHOW);
  win::RECT r;
  win::GetWindowRect(splash->GetHWND(), &r);
  EXPECT_EQ(r, (win::RECT{220, 280, 780, 520}));
  // Corners, centre and a point near the lower left all hit-test as caption, so the splash can be
  // dragged from anywhere on it.
  for (const win::POINT p : {win::POINT{0, 0}, win::POINT{559, 239}, win::POINT{280, 120},
                             win::POINT{10, 230}})
    EXPECT_EQ(win::SendMessageW(splash->GetHWND(), win::WM_NCHITTEST, 0,
                                win::MAKELPARAM(r.left + p.x, r.top + p.y)),
              win::HTCAPTION)
        << p.x << "," << p.y;
  win::MINMAXINFO info;
  win::SendMessageW(splash->GetHWND(), win::WM_GETMINMAXINFO, 0,
                    reinterpret_cast<win::LPARAM>(&info));
  // Minimum and maximum track sizes are both 560 by 240, so the splash cannot be resized.
  EXPECT_EQ(info.ptMinTrackSize, (win::POINT{560, 240}));
  EXPECT_EQ(info.ptMaxTrackSize, (win::POINT{560, 240}));
  ASSERT_TRUE(DestroyAndWait(splash.get()));
  ASSERT_TRUE(DestroyAndWait(owner.get()));
}

TEST_F(DialogWindowsTest, BindingWindowReadsBackItsDataAndComesAgain) {
  CefRefPtr<CTamwickUIWindow> owner = Host(win::RECT{0, 0, 800, 600});
  Replies notices;
  notices.Listen(Page(owner.get()), "qz.action.onJsMsg");
  CefRefPtr<CBindCharacterWindow> bind = new CBindCharacterWindow(owner.get());
  ASSERT_TRUE(bind->Create(nullptr));
  ASSERT_TRUE(WaitPage(bind.get()));
  EXPECT_FALSE(win::IsWindowVisible(bind->GetHWND()));
  // Asks get_bind_item and reads the reply as data text, line text, flag and count; resize(4)
  // keeps the reads in range when a short reply already failed the size check.
  auto ask = [&](Replies& items) {
    const size_t before = items.size();
    Send(Page(bind.get()), "qz.action.get_bind_item");
    EXPECT_TRUE(WaitFor([&] { return items.size() == before + 1; }));
    auto args = items.at(before);
    EXPECT_EQ(args.size(), 4u);
    args.resize(4);
    return std::make_tuple(CefString(args[0].s).ToString(), CefString(args[1].s).ToString(),
                           args[2].b, args[3].i);
  };
  Replies items;
  items.Listen(Page(bind.get()), "qz.action.get_bind_item");
  // Before any SetBindData the reply holds empty texts, false and 0.
  EXPECT_EQ(ask(items), std::make_tuple(std::string(), std::string(), false, 0));
  const std::string role = R"({"Name":"阿尔萨斯","Realm":"主宰之剑","Level":60,"Class":"圣骑士"})";
  // SetBindData both stores the data and shows the hidden window.
  bind->SetBindData(role, "账号", false, 2);
  EXPECT_TRUE(win::IsWindowVisible(bind->GetHWND()));
  EXPECT_EQ(ask(items), std::make_tuple(role, std::string("账号"), false, 2));
  const std::string notice =
      R"({"type":"RoleBind","name":"RoleBind_Bind","val":"x"})";
  Send(Page(bind.get()), "qz.action.BindToMainMsg", {PageValue::String(notice)});
  ASSERT_TRUE(WaitFor([&] { return notices.size() == 1; }));
  EXPECT_EQ(notices.text(0), notice);

  // Hidden, then shown again by new data: the same window.
  const win::HWND first = bind->GetHWND();
  Send(Page(bind.get()), "qz.action.HideWindow");
  ASSERT_TRUE(WaitFor([&] { return !win::IsWindowVisible(first); }));
  // New data shows the hidden window again instead of making a new one.
  bind->SetBindData("第二", "", true, 0);
  EXPECT_EQ(bind->GetHWND(), first);
  EXPECT_TRUE(win::IsWindowVisible(first));

  // Each closing name destroys the window; created again on the same object.
  for (const char* name : {"qz.action.bindok", "qz.action.bindcancel", "qz.action.exit"}) {
    SCOPED_TRACE(name);
    const win::HWND hwnd = bind->GetHWND();
    CefRefPtr<ClientHandler> client = bind->client_handler();
    // The name closes the window and its browser; Create on the same object then makes a new
    // window whose page reads the data set after it.
    Send(Page(bind.get()), name);
    ASSERT_TRUE(WaitFor([&] { return !win::IsWindow(hwnd) && !client->GetBrowser(); }));
    ASSERT_TRUE(bind->Create(nullptr));
    ASSERT_TRUE(WaitPage(bind.get()));
    bind->SetBindData(name, "新", true, 7);
    Replies again;
    again.Listen(Page(bind.get()), "qz.action.get_bind_item");
    EXPECT_EQ(ask(again), std::make_tuple(std::string(name), std::string("新"), true, 7));
  }
  ASSERT_TRUE(DestroyAndWait(bind.get()));
  ASSERT_TRUE(DestroyAndWait(owner.get()));
}

}  // namespace
}  // namespace browser_test
