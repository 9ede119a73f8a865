// The dialog, popup, splash and binding windows with their real pages on
// headless Chromium (null back end): what they show, what clicks and keys on
// them answer, and what they relay to the window that owns them. One browser
// serves every test of the file. Each window leaves the PNG of its frame in
// the build's frames folder. Skips without the browser program.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "browser/alert_window.h"
#include "browser/bind_character_window.h"
#include "browser/client_app.h"
#include "browser/confirm_window.h"
#include "browser/popup_window.h"
#include "browser/prompt_window.h"
#include "browser/splash_window.h"
#include "platform/base/program_version.h"
#include "platform/base/settings.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/cef_task.h"
#include "platform/cef/engine.h"
#include "platform/cef/runtime.h"
#include "platform/win/frames.h"
#include "platform/win/testing.h"
#include "platform/win/win_api.h"
#include "tests/browser/test_pack.h"
#include "tests/support/wait.h"

namespace browser_test {
namespace {

constexpr char kOwnerPage[] = "qzres://zip/owner_test.html";

using Clock = std::chrono::steady_clock;

// Stands in for the main window: records its page's "test.event" reports.
class OwnerWindow : public CTamwickUIWindow {
 public:
  OwnerWindow() {
    RegisterHandler("test.event", [this](CefRefPtr<CefBrowser>, CefProcessId,
                                         CefRefPtr<CefProcessMessage> message) {
      CefRefPtr<CefListValue> args = message->GetArgumentList();
      std::string value;
      if (args->GetType(1) == VTYPE_BOOL)
        value = args->GetBool(1) ? "true" : "false";
      else
        value = args->GetString(1).ToString();
      std::lock_guard<std::mutex> lock(mutex_);
      events_.emplace_back(args->GetString(0).ToString(), value);
    });
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // The values of the events of that kind, in order.
  std::vector<std::string> values(const std::string& what) {
    std::vector<std::string> out;
    for (const auto& [w, v] : events())
      if (w == what) out.push_back(v);
    return out;
  }
  // Sends `name` (test.run: the page runs the dialog from a task of its
  // own; test.run.now: inside its message handler; test.echo: it reports
  // its first argument back).
  void Run(std::vector<std::string> args, const char* name = "test.run") {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
    for (size_t i = 0; i < args.size(); ++i)
      message->GetArgumentList()->SetString(i, args[i]);
    client_handler()->GetBrowser()->SendProcessMessage(PID_RENDERER, message);
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// The shared browser and what it needs, made once for the file.
struct Shared {
  TestPack pack;
  win::testing::ScopedWindowLayer window_layer;
  base::ScopedSettingOverride engine{base::kBrowserEngine, "chromium"};
  base::ScopedSettingOverride timeout{base::kEngineTimeoutMs,
      test_support::ScaledSettingMs(test_support::kWaitBound)};
  CefRefPtr<client_app> app = new client_app();
  bool initialized = false;
};
Shared* g_shared = nullptr;

class DialogWindowsChromiumTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (access("/usr/bin/chromium", X_OK) != 0) return;
    g_shared = new Shared();
    if (!g_shared->pack.ok() || !g_shared->window_layer.ok()) return;
    const char* argv[] = {"/opt/tamwick/Tamwick-WOW-Classic"};
    CefSettings settings;
    settings.browser_subprocess_path = TAMWICK_SUBPROCESS_PROGRAM;
    g_shared->initialized =
        CefInitialize(CefMainArgs(1, const_cast<char**>(argv)), settings, g_shared->app.get());
  }
  static void TearDownTestSuite() {
    if (g_shared && g_shared->initialized) CefShutdown();
    delete g_shared;
    g_shared = nullptr;
  }
  void SetUp() override {
    if (!g_shared) GTEST_SKIP() << "/usr/bin/chromium is missing";
    ASSERT_TRUE(g_shared->pack.ok()) << g_shared->pack.error();
    ASSERT_TRUE(g_shared->initialized);
    win::testing::SetWorkArea(win::RECT{0, 0, 1400, 1000});
    owner_ = new OwnerWindow();
    ASSERT_TRUE(owner_->Create(win::RECT{200, 100, 1000, 700}, kOwnerPage, nullptr, 0x80030000,
                               0x80000));
    owner_->ShowWindow(win::SW_SHOW);
    win::SetActiveWindow(owner_->GetHWND());
    ASSERT_TRUE(Wait([&] { return !owner_->values("ready").empty(); }));
  }
  void TearDown() override {
    if (owner_ && owner_->GetHWND()) Close(owner_.get());
    owner_ = nullptr;
  }

  static bool Wait(const std::function<bool()>& done) {
    return win::testing::RunUntil(done, test_support::kWaitBound);
  }
  static bool Close(CTamwickUIWindow* w) {
    CefRefPtr<ClientHandler> client = w->client_handler();
    if (w->GetHWND()) win::DestroyWindow(w->GetHWND());
    return Wait([&] { return !client || !client->GetBrowser(); });
  }
  static CefRefPtr<CefBrowser> BrowserOf(CTamwickUIWindow* w) {
    CefRefPtr<ClientHandler> client = w ? w->client_handler() : nullptr;
    return client ? client->GetBrowser() : nullptr;
  }

  // The live browser showing `page` (a file name of the pack); null when
  // none.
  static CefRefPtr<CefBrowser> FindPage(const std::string& page) {
    for (int id = 1; id < 1000; ++id) {
      CefRefPtr<CefBrowser> b = cef_layer::BrowserSide(id);
      if (b && b->GetMainFrame()->GetURL().ToString().ends_with("/" + page)) return b;
    }
    return nullptr;
  }
  static win::HWND WindowOf(CefRefPtr<CefBrowser> b) {
    return b ? b->GetHost()->GetWindowHandle() : nullptr;
  }
  // Evaluates `code` in the page's main document; its value as text ("" when
  // it failed).
  static std::string Eval(CefRefPtr<CefBrowser> b, const std::string& code) {
    if (!b) return "";
    auto context = std::make_shared<std::atomic<int64>>(-1);
    const int id = b->GetIdentifier();
    cef_layer::PostTask(TID_RENDERER, [id, context] {
      CefRefPtr<CefBrowser> render = cef_layer::RenderSide(id);
      CefRefPtr<CefV8Context> v8 = render ? render->GetMainFrame()->GetV8Context() : nullptr;
      context->store(v8 ? v8->id() : 0);
    });
    if (!Wait([&] { return context->load() >= 0; }) || context->load() == 0) return "";
    auto value = cef_layer::CurrentEngine()->Evaluate(
        context->load(), code, test_support::ScaledMs(test_support::kWaitBound));
    return value ? value->Utf8() : "";
  }
  // The text of the first element `selector` finds ("-" when none).
  static std::string Text(CefRefPtr<CefBrowser> b, const std::string& selector) {
    return Eval(b, "(function(){var e=document.querySelector('" + selector +
                       "');return e?e.textContent:'-';})()");
  }
  // Clicks the centre of the element `selector` finds, through the window.
  static bool ClickOn(CefRefPtr<CefBrowser> b, const std::string& selector) {
    const std::string at = Eval(b, "(function(){var r=document.querySelector('" + selector +
                                       "').getBoundingClientRect();return Math.round(r.left+r."
                                       "width/2)+','+Math.round(r.top+r.height/2);})()");
    int x = 0, y = 0;
    if (sscanf(at.c_str(), "%d,%d", &x, &y) != 2) return false;
    win::RECT r;
    win::GetWindowRect(WindowOf(b), &r);
    const win::POINT p{r.left + x, r.top + y};
    win::testing::MouseMove(p);
    win::testing::MouseDown(win::testing::Button::kLeft, p);
    win::testing::MouseUp(win::testing::Button::kLeft, p);
    return true;
  }
  static void Press(int vk, int scan) {
    win::testing::KeyDown(vk, scan);
    win::testing::KeyUp(vk, scan);
  }
  // True once the window shows its page: transparent at the corners, opaque
  // in the middle, at the window's size.
  static bool Painted(win::HWND hwnd, int width, int height) {
    auto f = win::GetWindowFrame(hwnd);
    if (!f || f->width != width || f->height != height) return false;
    auto alpha = [&](int x, int y) { return f->pixels[(y * width + x) * 4 + 3]; };
    return alpha(0, 0) == 0 && alpha(width - 1, height - 1) == 0 &&
           alpha(width / 2, height / 2) == 255;
  }
  // Writes the window's frame as frames/<page>.png of the build.
  static void Keep(win::HWND hwnd, const std::string& page) {
    const std::filesystem::path dir = TAMWICK_FRAMES_DIR;
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    EXPECT_TRUE(win::WriteWindowFramePng(hwnd, dir / (page + ".png"))) << page;
  }
  // Runs `step` on the UI loop once `ready` holds (checked again by
  // reposting, for a bounded time); for acting inside modal loops.
  static void When(std::function<bool()> ready, std::function<void()> step) {
    When(std::move(ready), std::move(step),
         Clock::now() + test_support::Scaled(test_support::kWaitBound));
  }
  static void When(std::function<bool()> ready, std::function<void()> step,
                   Clock::time_point deadline) {
    win::PostTask([ready, step, deadline] {
      if (ready() || Clock::now() > deadline)
        step();
      else
        When(ready, step, deadline);
    });
  }

  // A step inside a modal loop that failed destroys the windows of `page`
  // still open, so that every loop ends.
  static std::function<void()> Step(const std::string& page, std::function<void()> body) {
    return [page, body] {
      body();
      if (!testing::Test::HasFailure()) return;
      for (CefRefPtr<CefBrowser> b = FindPage(page); b; b = FindPage(page)) {
        const int id = b->GetIdentifier();
        if (!win::DestroyWindow(WindowOf(b))) break;
        Wait([id] { return !cef_layer::BrowserSide(id); });
      }
    };
  }

  CefRefPtr<OwnerWindow> owner_;
};

constexpr char kConfirmText[] = "确定要删除这些插件吗？";

// Waits inside the dialog's loop for its page to show the text, then
// answers it as `how` says.
TEST_F(DialogWindowsChromiumTest, AConfirmAnswersAsTheUserChose) {
  struct Case {
    const char* how;
    const char* answer;
  } cases[] = {{"确定", "true"}, {"取消", "false"}, {"Enter", "true"}, {"Esc", "false"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const size_t before = owner_->values("confirm").size();
    bool owner_disabled = false;
    win::RECT rect{};
    std::string shown;
    owner_->Run({"confirm", kConfirmText});
    When([] { return FindPage("confirm.html") != nullptr; },
         Step("confirm.html", [&] {
           CefRefPtr<CefBrowser> b = FindPage("confirm.html");
           ASSERT_TRUE(b);
           const win::HWND hwnd = WindowOf(b);
           Wait([&] { return Painted(hwnd, 320, 220) && Text(b, "#message") == kConfirmText; });
           shown = Text(b, "#message");
           owner_disabled = !win::IsWindowEnabled(owner_->GetHWND());
           win::GetWindowRect(hwnd, &rect);
           if (before == 0) Keep(hwnd, "confirm");
           const std::string how = c.how;
           if (how == "确定") {
             EXPECT_TRUE(ClickOn(b, "#ok"));
           } else if (how == "取消") {
             EXPECT_TRUE(ClickOn(b, "#cancel"));
           } else {
             ClickOn(b, "#message");
             if (how == "Enter") Press(win::VK_RETURN, 0x1C);
             else Press(win::VK_ESCAPE, 0x01);
           }
         }));
    ASSERT_TRUE(Wait([&] { return owner_->values("confirm").size() == before + 1; }));
    EXPECT_EQ(owner_->values("confirm").back(), c.answer);
    EXPECT_EQ(shown, kConfirmText);
    EXPECT_TRUE(owner_disabled);
    // Centred on the owner.
    win::RECT owner{};
    win::GetWindowRect(owner_->GetHWND(), &owner);
    const int left = owner.left + (owner.right - owner.left - 320) / 2;
    const int top = owner.top + (owner.bottom - owner.top - 220) / 2;
    EXPECT_EQ(rect, (win::RECT{left, top, left + 320, top + 220}));
    EXPECT_TRUE(win::IsWindowEnabled(owner_->GetHWND()));
    EXPECT_EQ(win::GetActiveWindow(), owner_->GetHWND());
    EXPECT_TRUE(Wait([] { return FindPage("confirm.html") == nullptr; }));
  }
}

// A dialog opened inside a page's message handler holds up only that page:
// its window comes up with its text and another page still gets its
// messages while it shows, and the owner's page gets its later messages
// once it is answered. All of it must happen well within the engine's
// time-out (30 s, scaled), which would otherwise end a held-up call.
TEST_F(DialogWindowsChromiumTest, ADialogInsideAMessageHandlerHoldsUpOnlyItsPage) {
  CefRefPtr<OwnerWindow> other = new OwnerWindow();
  ASSERT_TRUE(other->Create(win::RECT{0, 0, 800, 600}, kOwnerPage, nullptr, 0x80030000, 0x80000));
  other->ShowWindow(win::SW_SHOW);
  ASSERT_TRUE(Wait([&] { return !other->values("ready").empty(); }));
  win::SetActiveWindow(owner_->GetHWND());
  const Clock::time_point deadline = Clock::now() + test_support::Scaled(std::chrono::seconds(20));
  auto in_time = [deadline](const std::function<bool()>& done) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return win::testing::RunUntil(done, std::max(left, std::chrono::milliseconds(0))) &&
           Clock::now() < deadline;
  };
  bool echoed = false, shown = false;
  owner_->Run({"confirm", kConfirmText}, "test.run.now");
  When([] { return FindPage("confirm.html") != nullptr; },
       Step("confirm.html", [&] {
         CefRefPtr<CefBrowser> b = FindPage("confirm.html");
         ASSERT_TRUE(b);
         other->Run({"while the dialog shows"}, "test.echo");
         echoed = in_time([&] { return !other->values("echo").empty(); });
         shown = in_time([&] { return Text(b, "#message") == kConfirmText; });
         EXPECT_TRUE(ClickOn(b, "#ok"));
       }));
  ASSERT_TRUE(Wait([&] { return !owner_->values("confirm").empty(); }));
  EXPECT_TRUE(echoed);
  EXPECT_TRUE(shown);
  EXPECT_EQ(owner_->values("confirm")[0], "true");
  owner_->Run({"after the dialog"}, "test.echo");
  EXPECT_TRUE(Wait([&] { return !owner_->values("echo").empty(); }));
  EXPECT_EQ(owner_->values("echo"), std::vector<std::string>{"after the dialog"});
  EXPECT_EQ(other->values("echo"), std::vector<std::string>{"while the dialog shows"});
  Close(other.get());
}

TEST_F(DialogWindowsChromiumTest, APromptAnswersTheFixedText) {
  owner_->Run({"prompt", "请输入名称"});
  When([] { return FindPage("prompt.html") != nullptr; },
       Step("prompt.html", [&] {
         CefRefPtr<CefBrowser> b = FindPage("prompt.html");
         const win::HWND hwnd = WindowOf(b);
         EXPECT_TRUE(Wait(
             [&] { return Painted(hwnd, 320, 220) && Text(b, "#message") == "请输入名称"; }));
         Keep(hwnd, "prompt");
         EXPECT_TRUE(ClickOn(b, "#ok"));
       }));
  ASSERT_TRUE(Wait([&] { return !owner_->values("prompt").empty(); }));
  EXPECT_EQ(owner_->values("prompt")[0], "暂未实现，如有需要请先设计");
}

constexpr char kExit[] = "bridge.send('qz.action.exit', []), ''";

// Two alerts in a row: each returns at once, so both windows stack over the
// owner; closing them in either order ends both loops.
TEST_F(DialogWindowsChromiumTest, TwoAlertsStackAndCloseInEitherOrder) {
  for (bool lower_first : {false, true}) {
    SCOPED_TRACE(lower_first ? "lower first" : "upper first");
    const size_t before = owner_->values("alert returned").size();
    std::vector<CefRefPtr<CefBrowser>> alerts;
    size_t returned_while_shown = 0;
    bool both_asked = false;
    owner_->Run({"alerts", "第一条", "第二条"});
    auto both = [&] {
      alerts.clear();
      for (int id = 1; id < 1000; ++id) {
        CefRefPtr<CefBrowser> b = cef_layer::BrowserSide(id);
        if (b && b->GetMainFrame()->GetURL().ToString().ends_with("/alert.html"))
          alerts.push_back(b);
      }
      return alerts.size() == 2;
    };
    When(both, Step("alert.html", [&] {
      ASSERT_EQ(alerts.size(), 2u);
      for (auto& b : alerts)
        EXPECT_TRUE(Wait([&] { return Painted(WindowOf(b), 320, 220); }));
      EXPECT_EQ(Text(alerts[0], "#message"), "第一条");
      EXPECT_EQ(Text(alerts[1], "#message"), "第二条");
      if (before == 0) Keep(WindowOf(alerts[0]), "alert");
      // The page went on past both calls while the windows show.
      EXPECT_TRUE(Wait([&] { return owner_->values("alert returned").size() == before + 2; }));
      returned_while_shown = owner_->values("alert returned").size() - before;
      CefRefPtr<CefBrowser> first = lower_first ? alerts[0] : alerts[1];
      CefRefPtr<CefBrowser> second = lower_first ? alerts[1] : alerts[0];
      // The two lie on one another: each page asks to close as its 确定 does.
      Eval(first, kExit);
      const win::HWND first_window = WindowOf(first);
      When([first_window] { return !win::IsWindow(first_window); },
           Step("alert.html", [first_window, second, &both_asked] {
             ASSERT_FALSE(win::IsWindow(first_window));
             const win::HWND second_window = WindowOf(second);
             EXPECT_TRUE(win::IsWindow(second_window));
             Eval(second, kExit);
             both_asked = true;
             // Should the click not close it, the loops still end.
             When([second_window] { return !win::IsWindow(second_window); },
                  Step("alert.html", [second_window] {
                    EXPECT_FALSE(win::IsWindow(second_window));
                  }));
           }));
    }));
    ASSERT_TRUE(Wait([&] { return both_asked && FindPage("alert.html") == nullptr; }));
    EXPECT_EQ(returned_while_shown, 2u);
    EXPECT_TRUE(win::IsWindowEnabled(owner_->GetHWND()));
    EXPECT_EQ(win::GetActiveWindow(), owner_->GetHWND());
  }
}

// A menu item's notice reaches the owner's page unchanged; the menu closes
// when it loses the activation or on Escape, and opens again with a new
// browser.
TEST_F(DialogWindowsChromiumTest, MenusRelayTheirItemsAndCloseWhenLeft) {
  struct Case {
    const char* page;
    const char* item;
    const char* notice;
  } cases[] = {{"maindropmenu.html", "检查更新", R"({"type":"menu","name":"check_update"})"},
               {"systraypopmenuwnd.html", "显示/隐藏主界面", R"({"type":"menu","name":"show_hide"})"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    CefRefPtr<CPopupWindow> menu =
        new CPopupWindow(owner_.get(), std::string("qzres:///zip/") + c.page);
    int last_browser = 0;
    for (int opening = 0; opening < 2; ++opening) {
      ASSERT_TRUE(menu->Create(owner_->GetHWND()));
      menu->ShowWindow(win::SW_SHOW);
      win::SetActiveWindow(menu->GetHWND());
      CefRefPtr<CefBrowser> b = BrowserOf(menu.get());
      ASSERT_TRUE(b);
      EXPECT_NE(b->GetIdentifier(), last_browser);
      last_browser = b->GetIdentifier();
      ASSERT_TRUE(Wait([&] {
        return Painted(menu->GetHWND(), 128, 246) &&
               Eval(b, "String(document.querySelectorAll('.item').length)") == "5";
      }));
      if (opening == 0) {
        Keep(menu->GetHWND(), std::filesystem::path(c.page).stem().string());
        const size_t before = owner_->values("notice").size();
        const std::string selector =
            "(function(){var l=document.querySelectorAll('.item');for(var i=0;i<l.length;i++)"
            "if(l[i].textContent==='" + std::string(c.item) + "')return l[i].getAttribute("
            "'data-name');return '';})()";
        const std::string name = Eval(b, selector);
        ASSERT_FALSE(name.empty());
        EXPECT_TRUE(ClickOn(b, ".item[data-name=\"" + name + "\"]"));
        ASSERT_TRUE(Wait([&] { return owner_->values("notice").size() == before + 1; }));
        EXPECT_EQ(owner_->values("notice").back(), c.notice);
      }
      // Another window takes the activation, or Escape is pressed: the menu
      // goes with its browser.
      const win::HWND hwnd = menu->GetHWND();
      if (opening == 0) {
        win::SetActiveWindow(owner_->GetHWND());
      } else {
        win::SetFocus(hwnd);
        Press(win::VK_ESCAPE, 0x01);
      }
      EXPECT_TRUE(Wait([&] { return !win::IsWindow(hwnd) && !BrowserOf(menu.get()); }));
    }
  }
}

TEST_F(DialogWindowsChromiumTest, TheSplashShowsTheVersionAndStatusAndRelays) {
  base::SetProgramProductVersion("5.3.0.1");
  CefRefPtr<CSplashWindow> splash = new CSplashWindow(owner_.get());
  ASSERT_TRUE(splash->Create(owner_->GetHWND()));
  splash->ShowWindow(win::SW_SHOW);
  CefRefPtr<CefBrowser> b = BrowserOf(splash.get());
  ASSERT_TRUE(Wait([&] {
    return Painted(splash->GetHWND(), 560, 240) && Text(b, "#version") == "版本 5.3.0.1";
  }));
  // Until the main page reports, the splash says what the start waits for.
  EXPECT_EQ(Text(b, "#status"), "正在载入主界面…");
  Keep(splash->GetHWND(), "splash_waiting");
  splash->SendJsMessage(R"({"type":"splash","name":"status","val":"正在检查插件更新"})");
  EXPECT_TRUE(Wait([&] { return Text(b, "#status") == "正在检查插件更新"; }));
  Keep(splash->GetHWND(), "splash");
  // What the splash page sends for the main page reaches the owner's page.
  Eval(b, "bridge.send('qz.action.SplashToMainMsg', ['splash done']), ''");
  EXPECT_TRUE(Wait([&] { return owner_->values("notice") == std::vector<std::string>{"splash done"}; }));
  EXPECT_TRUE(Close(splash.get()));
  base::SetProgramProductVersion("");
}

TEST_F(DialogWindowsChromiumTest, TheBindingWindowShowsItsDataAndRelaysTheChoice) {
  const std::string character =
      R"({"Name":"阿尔萨斯","Realm":"白银之手","Level":60,"Class":"圣骑士"})";
  CefRefPtr<CBindCharacterWindow> bind = new CBindCharacterWindow(owner_.get());
  ASSERT_TRUE(bind->Create(owner_->GetHWND()));
  bind->SetBindData(character, "账号", false, 2);
  CefRefPtr<CefBrowser> b = BrowserOf(bind.get());
  ASSERT_TRUE(Wait([&] {
    return Painted(bind->GetHWND(), 410, 410) && Text(b, "#role .name") == "阿尔萨斯" &&
           Text(b, "#waiting") == "还有 2 个角色待绑定";
  }));
  EXPECT_EQ(Text(b, "#line"), "账号");
  Keep(bind->GetHWND(), "bindcharacter");
  const win::HWND first_window = bind->GetHWND();
  EXPECT_TRUE(ClickOn(b, "#bind"));
  ASSERT_TRUE(Wait([&] { return !owner_->values("notice").empty(); }));
  EXPECT_EQ(owner_->values("notice")[0],
            R"({"type":"RoleBind","name":"RoleBind_Bind","val":"{\"Name\":\"阿尔萨斯\",)"
            R"(\"Realm\":\"白银之手\",\"Level\":60,\"Class\":\"圣骑士\"}"})");
  EXPECT_TRUE(Wait([&] { return !win::IsWindow(first_window) && !BrowserOf(bind.get()); }));

  // Made again on the same object, it shows the new data.
  ASSERT_TRUE(bind->Create(owner_->GetHWND()));
  bind->SetBindData("没有角色信息", "第二行", true, 0);
  b = BrowserOf(bind.get());
  ASSERT_TRUE(Wait([&] {
    return Painted(bind->GetHWND(), 410, 410) && Text(b, "#role") == "没有角色信息";
  }));
  EXPECT_EQ(Text(b, "#line"), "第二行");
  EXPECT_EQ(Text(b, "#waiting"), "");
  EXPECT_TRUE(ClickOn(b, "#ignore"));
  ASSERT_TRUE(Wait([&] { return owner_->values("notice").size() == 2; }));
  EXPECT_EQ(owner_->values("notice")[1],
            R"({"type":"RoleBind","name":"RoleBind_Ignore","val":"没有角色信息"})");
  EXPECT_TRUE(Wait([&] { return !BrowserOf(bind.get()); }));
}


}  // namespace
}  // namespace browser_test
