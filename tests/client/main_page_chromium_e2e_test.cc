// The main window with its own page in headless Chromium (null back end): the
// page the pack holds loads in the client's main window, registers its title
// widgets with it, the main window's notice senders drive its views, and a
// person repairs the sample base pack through it.
// Skips without the browser program.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include <json/value.h>

#include "browser/client_handler.h"
#include "client/wow_config_manager.h"
#include "platform/base/edition.h"
#include "platform/base/utf.h"
#include "platform/cef/cef_browser.h"
#include "platform/win/frames.h"
#include "platform/win/win_api.h"
#include "tests/support/info_package_generator.h"
#include "tests/support/main_window_harness.h"
#include "tests/support/pack_generator.h"
#include "tests/support/sample_world.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

class MainPageChromiumTest : public test_support::MainWindowHarness {
 protected:
  MainPageChromiumTest() { chromium_subprocess_ = TAMWICK_SUBPROCESS_PROGRAM; }
  void SetUp() override {
    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "/usr/bin/chromium is missing";
    MainWindowHarness::SetUp();
  }
  bool WaitJs(const std::string& expression, const std::string& want) {
    return WaitFor(
        [&] {
          clock().Advance(50ms);
          return EvalInPage(expression) == want;
        },
        30s);
  }
  // Writes the screen once a frame shows the page as it is now.
  void Snap(const std::string& name) {
    EXPECT_TRUE(WaitForFrame()) << name;
    const std::filesystem::path out(TAMWICK_TEST_OUTPUT_DIR);
    std::filesystem::create_directories(out);
    EXPECT_TRUE(win::WriteWindowFramePng(hwnd(), out / (name + ".png"))) << name;
  }
  // Waits for a frame that shows the page as it is now: the test marks the
  // top-left pixel with a grey of its own and waits for it.
  bool WaitForFrame() {
    const int mark = 1 + (snaps_++ % 250);
    const std::string grey = std::to_string(mark);
    EvalInPage("(function(){var m=document.getElementById('test-snap-mark');if(!m){"
               "m=document.createElement('div');m.id='test-snap-mark';m.style.cssText="
               "'position:fixed;left:0;top:0;width:1px;height:1px;z-index:99999';"
               "document.body.appendChild(m);}m.style.background='rgb(" +
               grey + "," + grey + "," + grey + ")';})()");
    // A capture is asked for again when one got lost (a frame of the size
    // before a resize is dropped).
    bool shown = false;
    for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
      window()->client_handler()->GetBrowser()->GetHost()->Invalidate(
          CefRect(0, 0, CWowMainWindow::kWidth, CWowMainWindow::kHeight), PET_VIEW);
      shown = WaitFor(
          [&] {
            clock().Advance(50ms);
            auto f = win::GetWindowFrame(hwnd());
            return f && f->pixels[0] == mark && f->pixels[3] == 255;
          },
          2s);
    }
    return shown;
  }
  // Clicks the element's centre as a person would, once the page as it is
  // now has been painted (input that comes before is not the page's yet).
  bool Click(const std::string& selector) {
    WaitForFrame();
    const std::string at = EvalInPage(
        "(function(){var e=document.querySelector('" + selector +
        "');if(!e||e.offsetParent===null)return '';var r=e.getBoundingClientRect();"
        "return Math.round(r.left+r.width/2)+','+Math.round(r.top+r.height/2);})()");
    int x = 0, y = 0;
    if (std::sscanf(at.c_str(), "%d,%d", &x, &y) != 2) return false;
    clock().Advance(2s);
    win::RECT r;
    win::GetWindowRect(hwnd(), &r);
    const win::POINT p{r.left + x, r.top + y};
    win::testing::MouseMove(p);
    win::testing::MouseDown(win::testing::Button::kLeft, p);
    win::testing::MouseUp(win::testing::Button::kLeft, p);
    return true;
  }
  // Serves the sample info package for the current edition; with `pack_md5`
  // it names that base pack archive.
  void ServeSampleInfo(const std::string& pack_md5 = "") {
    const base::EditionTable& table = base::CurrentEditionTable();
    const std::filesystem::path path = package_dir_.path() / "package.zip";
    auto description = test_support::SampleInfoDescription(base::CurrentEdition(), "3.2.1");
    for (auto& [key, value] : description.values)
      if (key == "IntegerAddonsZip_Md5" && !pack_md5.empty()) value = pack_md5;
    ASSERT_TRUE(test_support::WriteInfoPackage(path, std::string(table.info_name),
                                               test_support::BuildInfoFile(description)));
    server().SetRoute(std::string(table.info_server_path),
                      test_support::HttpResponse::Text(200, test_support::ReadFile(path)));
  }
  // Waits until the dialog `name` opens. The dialogs come one at a time: the
  // change log a first start shows is read and closed on the way.
  bool WaitForDialog(const std::string& name, std::chrono::seconds bound) {
    return WaitFor(
        [&] {
          clock().Advance(50ms);
          if (EvalInPage("mainPage.state.overlays.changelog===true") == "true" &&
              name != "changelog")
            Click("#dlg-changelog .panel-title .x");
          return EvalInPage("mainPage.state.overlays." + name + "===true") == "true";
        },
        bound);
  }
  // Serves the sample base pack and an info package naming it; the pack.
  std::optional<test_support::GeneratedPack> ServeSamplePack() {
    auto pack = test_support::GeneratePack(test_support::SamplePackDescription("3.2.1"),
                                           package_dir_.path() / "pack");
    if (!pack) return std::nullopt;
    server().ServeFolder(std::string(base::CurrentEditionTable().base_pack_server_path),
                         pack->folder);
    ServeSampleInfo(pack->pack_md5);
    return pack;
  }
  // Waits for the game path dialog (the file chooser answers `game`),
  // takes a picture of it as `snap` when given, browses and agrees.
  void ChooseGameWhenAsked(const std::string& game, const std::string& snap) {
    ASSERT_TRUE(WaitForDialog("gamepath", 30s)) << EvalInPage("mainPage.state.updateText");
    if (!snap.empty()) Snap(snap);
    ASSERT_TRUE(Click("#gamepath-browse"));
    ASSERT_TRUE(WaitJs("document.getElementById('gamepath-input').value", game));
    ASSERT_TRUE(Click("#gamepath-ok"));
  }
  // Closes the change log when it is open.
  void CloseChangelog() {
    if (EvalInPage("mainPage.state.overlays.changelog===true") != "true") return;
    ASSERT_TRUE(Click("#dlg-changelog .panel-title .x"));
    ASSERT_TRUE(WaitJs("mainPage.state.overlays.changelog===true", "false"));
  }
  int snaps_ = 0;
  test_support::ScopedTempDir package_dir_;
};

TEST_F(MainPageChromiumTest, TheMainWindowShowsItsPageAndDrivesItsViews) {
  window()->ShowWindow(win::SW_SHOW);
  EXPECT_EQ(EvalInPage("document.title"), "Tamwick-WOW");
  // The strip's widgets take clicks; the rest of the strip drags.
  ASSERT_TRUE(WaitFor([&] { return window()->title_widget_rects().size() == 10; }, 30s));
  win::RECT r;
  win::GetWindowRect(hwnd(), &r);
  auto hit = [&](int x, int y) {
    return win::SendMessageW(hwnd(), win::WM_NCHITTEST, 0, win::MAKELPARAM(r.left + x, r.top + y));
  };
  EXPECT_EQ(hit(1180, 40), win::HTCLIENT);
  EXPECT_EQ(hit(850, 40), win::HTCAPTION);
  EXPECT_EQ(hit(600, 300), win::HTCLIENT);
  // The first load finds no info package: the splash goes and the error
  // view offers a retry, which loads the package served by then.
  ASSERT_TRUE(WaitJs("mainPage.state.view", "error"));
  Snap("client_load_error");
  ServeSampleInfo();
  ASSERT_TRUE(WaitFor([&] { return SplashGone(); }, 30s));
  ASSERT_TRUE(Click("#error-retry"));
  ASSERT_TRUE(WaitJs("mainPage.state.booted", "true"));
  EXPECT_EQ(EvalInPage("mainPage.state.changelog.length>0"), "true");
  EXPECT_EQ(EvalInPage("mainPage.state.view"), "home");
  Snap("client_main_page");

  // The views open and close on the main window's notices.
  window()->NotifyConfigWindow(true);
  ASSERT_TRUE(WaitJs("mainPage.state.overlays.config===true", "true"));
  Snap("client_settings");
  window()->NotifyConfigWindow(false);
  ASSERT_TRUE(WaitJs("mainPage.state.overlays.config===true", "false"));
  window()->NotifyFontWindow(true);
  ASSERT_TRUE(WaitJs("mainPage.state.overlays.font===true", "true"));
  window()->NotifyFontWindow(false);
  ASSERT_TRUE(WaitJs("mainPage.state.overlays.font===true", "false"));

  // A repair's wait, progress and notes; a single add-on's download.
  const Json::Value empty("");
  window()->SendNotice("update", "update_BaseAddonsPlugin_wait", "val", &empty);
  ASSERT_TRUE(WaitJs("mainPage.state.wait", "update_BaseAddonsPlugin_wait"));
  window()->SetUpdateProgress(37);
  window()->SetUpdateNotes(L"正在下载 Bar.lua");
  ASSERT_TRUE(WaitJs("mainPage.state.notes", "正在下载 Bar.lua"));
  EXPECT_EQ(EvalInPage("mainPage.state.progress"), "37");
  EXPECT_EQ(EvalInPage("mainPage.state.wait"), "");
  window()->PushProgress(L"AddonA", 50, 100, 0, 1);
  ASSERT_TRUE(WaitJs("mainPage.state.single.AddonA", "50"));
  EvalInPage("document.querySelector('.tab[data-view=base]').click()");
  ASSERT_TRUE(WaitJs("mainPage.state.view", "base"));
  Snap("client_repair");
}

// As a person: the sample base pack repaired into a game folder that is
// chosen when the check asks for it, with the progress to the end; then a
// single add-on installed, switched off and on, and deleted.
TEST_F(MainPageChromiumTest, TheSamplePackIsRepairedIntoTheChosenGameFolder) {
  window()->ShowWindow(win::SW_SHOW);
  const auto pack = ServeSamplePack();
  ASSERT_TRUE(pack);
  // One single add-on for the sample game version, and a character.
  const std::filesystem::path files = package_dir_.path() / "files";
  ASSERT_TRUE(test_support::WriteZip(files / "pkg" / "SampleBags.zip",
                                     {{"SampleBags/SampleBags.toc", "## Title: SampleBags\r\n"}}));
  test_support::WriteFile(files / "img" / "preview.jpg", "JPEG");
  server().ServeFolder("/files/", files);
  const std::string list =
      std::string("/data/wow/xml/addonlist_") + test_support::kSampleGameVersion + ".xml";
  server().SetRoute(
      list, test_support::HttpResponse::Text(
                200, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<AddOnList version=\"1.0\" url=\"" +
                         server().Url("/files/") +
                         "\" purl=\"\">\n  <AddOn name=\"SampleBags\" version=\"1\" "
                         "img=\"img/preview.jpg\" package=\"pkg/SampleBags.zip\" />\n</AddOnList>\n"));
  const std::filesystem::path character =
      game_executable().parent_path() / "WTF" / "Account" / "ACCOUNT" / "Realm" / "Char";
  std::filesystem::create_directories(character);
  // The first load (asked for as the page came) usually found nothing.
  ASSERT_TRUE(WaitFor(
      [&] {
        clock().Advance(50ms);
        return EvalInPage("mainPage.state.booted||mainPage.state.view==='error'") == "true";
      },
      30s));
  const std::string game = game_executable().string();
  cef_layer::SetFileDialogRunnerForTesting(
      [game](int, const std::string&, const std::string&, const std::vector<std::string>&) {
        return std::vector<std::string>{game};
      });
  // The splash, which lies over the page's middle, has gone.
  ASSERT_TRUE(WaitFor([&] { return SplashGone(); }, 30s))
      << ClientHandler::BrowserCount() << " browsers";
  // The retry itself is not what this test is about: a click in the page
  // does not depend on where the window's input lands while it settles.
  if (EvalInPage("mainPage.state.view") == "error") {
    EvalInPage("document.querySelector('#error-retry').click()");
  }
  ASSERT_TRUE(WaitFor(
      [&] {
        clock().Advance(50ms);
        return EvalInPage("mainPage.state.booted") == "true";
      },
      30s))
      << EvalInPage("mainPage.state.view") << " " << [&] {
           std::string all;
           for (const auto& r : server().Requests()) all += r.target + " ";
           return all;
         }();
  // The check starts by itself; with no game path it asks for the game,
  // after the change log a first start shows.
  ASSERT_NO_FATAL_FAILURE(ChooseGameWhenAsked(game, "client_game_path"));
  // The repair runs to its end (the settings repair without asking).
  ASSERT_TRUE(WaitFor(
      [&] {
        clock().Advance(50ms);
        return EvalInPage("mainPage.state.update") == "done";
      },
      60s))
      << EvalInPage("mainPage.state.updateText");
  EXPECT_EQ(EvalInPage("mainPage.state.progress"), "100");
  // The change log of a first start comes in its turn; it is read and closed.
  CloseChangelog();
  ASSERT_TRUE(Click(".tab[data-view=base]"));
  ASSERT_TRUE(WaitJs("mainPage.state.view", "base"));
  Snap("client_repaired");
  // Every file of the pack but the optional add-on's is in the game at its
  // MD5.
  const std::filesystem::path addons = game_executable().parent_path() / "Interface" / "AddOns";
  for (const auto& file : pack->files) {
    if (file.addon == "OptionalAddon") continue;
    std::string relative = file.local_path;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    EXPECT_EQ(test_support::Md5Hex(test_support::ReadFile(addons / relative)), file.md5)
        << file.local_path;
  }

  // The base pack view lists the sample pack.
  EXPECT_TRUE(WaitJs("document.querySelectorAll('#base-list .item').length", "3"));
  Snap("client_base_pack");

  // A single add-on installed, switched off and on for the character, and
  // deleted.
  const std::filesystem::path bags = addons / "SampleBags";
  ASSERT_TRUE(Click(".tab[data-view=single]"));
  ASSERT_TRUE(WaitJs("mainPage.state.view", "single"))
      << EvalInPage("JSON.stringify(mainPage.state.overlays)");
  const std::string row = "#single-list .item[data-name=SampleBags]";
  ASSERT_TRUE(WaitJs("!!document.querySelector('" + row + " .op-install')", "true"));
  ASSERT_TRUE(Click(row + " .op-install"));
  ASSERT_TRUE(WaitJs("!!document.querySelector('" + row + " .op-switch')", "true"));
  EXPECT_TRUE(std::filesystem::exists(bags / "SampleBags.toc"));
  Snap("client_single_installed");
  ASSERT_TRUE(Click(row + " .op-switch"));
  ASSERT_TRUE(WaitJs("document.querySelector('" + row + " .state').textContent", "已禁用"));
  EXPECT_NE(test_support::ReadFile(character / "AddOns.txt").find("SampleBags: disabled"),
            std::string::npos);
  Snap("client_single_off");
  ASSERT_TRUE(Click(row + " .op-switch"));
  ASSERT_TRUE(WaitJs("document.querySelector('" + row + " .state').textContent", "已安装"));
  EXPECT_NE(test_support::ReadFile(character / "AddOns.txt").find("SampleBags: enabled"),
            std::string::npos);
  ASSERT_TRUE(Click(row + " .op-delete"));
  ASSERT_TRUE(WaitJs("!!document.querySelector('" + row + " .op-install')", "true"));
  EXPECT_FALSE(std::filesystem::exists(bags));
  Snap("client_single_deleted");
  cef_layer::SetFileDialogRunnerForTesting(nullptr);
}


// As a person, through the real main window and its page: a wrong password
// is refused with the server's reason and stores nothing, the sample account
// signs in with the server's token (the password reaches nothing else),
// feedback reaches its server, and a repair into a game folder that cannot
// be written says why.
TEST_F(MainPageChromiumTest, SignInFeedbackAndARefusedRepairSayWhatHappened) {
  window()->ShowWindow(win::SW_SHOW);
  const auto pack = ServeSamplePack();
  ASSERT_TRUE(pack);
  server().SetHandler("/passport_login.php", test_support::SamplePassportLogin);
  server().SetRoute(std::string("/data/wow/xml/addonlist_") + test_support::kSampleGameVersion +
                        ".xml",
                    test_support::HttpResponse::Text(
                        200, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<AddOnList url=\"" +
                                 server().Url("/files/") + "\" purl=\"\"></AddOnList>\n"));
  server().SetHandler("/feedback.php", [](const test_support::RecordedRequest&) {
    return test_support::HttpResponse::Text(200, "success");
  });
  // The game folder has a file where the core add-on's "Locale" folder goes.
  const std::filesystem::path addons = game_executable().parent_path() / "Interface" / "AddOns";
  test_support::WriteFile(addons / "TamwickCore" / "Locale", "not a folder");
  ASSERT_TRUE(WaitFor(
      [&] {
        clock().Advance(50ms);
        return EvalInPage("mainPage.state.booted||mainPage.state.view==='error'") == "true";
      },
      30s));
  ASSERT_TRUE(WaitFor([&] { return SplashGone(); }, 30s));
  if (EvalInPage("mainPage.state.view") == "error")
    EvalInPage("document.querySelector('#error-retry').click()");
  ASSERT_TRUE(WaitJs("mainPage.state.booted", "true"));
  // The first check asks for the game; it is told, and the repair fails.
  const std::string game = game_executable().string();
  cef_layer::SetFileDialogRunnerForTesting(
      [game](int, const std::string&, const std::string&, const std::vector<std::string>&) {
        return std::vector<std::string>{game};
      });
  ASSERT_NO_FATAL_FAILURE(ChooseGameWhenAsked(game, ""));
  ASSERT_TRUE(WaitFor(
      [&] {
        clock().Advance(50ms);
        if (EvalInPage("mainPage.state.overlays.changelog===true") == "true")
          Click("#dlg-changelog .panel-title .x");
        // The repair's question is left alone: with the settings of a first
        // start the repair does not wait for it, and an answer that reached
        // the client after the repair had failed would be taken for the
        // question after it.
        return EvalInPage("mainPage.state.overlays.ask===true&&mainPage.state.wait") ==
               "update_BaseAddonsPlugin_end";
      },
      60s))
      << EvalInPage("mainPage.state.updateText");
  EXPECT_EQ(EvalInPage("mainPage.state.updateText"),
            "基础插件修复失败：无法写入游戏目录（只读或没有权限）");
  // One dialog at a time: the question is the one open. (The view behind it
  // is switched in the page: the dialog covers the tabs.)
  EXPECT_EQ(EvalInPage("mainPage.state.overlays.changelog===true"), "false");
  EvalInPage("document.querySelector('.tab[data-view=base]').click()");
  ASSERT_TRUE(WaitJs("mainPage.state.view", "base"));
  Snap("client_repair_refused");
  // Ending there asks nothing about add-ons.
  ASSERT_TRUE(Click("#ask-cancel"))
      << EvalInPage("JSON.stringify([mainPage.state.overlays,mainPage.state.wait,"
                    "document.getElementById('ask-buttons').innerHTML])");
  ASSERT_TRUE(WaitJs("mainPage.state.updating", "false"));
  EXPECT_EQ(EvalInPage("mainPage.state.updateText"),
            "基础插件修复失败：无法写入游戏目录（只读或没有权限）");
  EXPECT_EQ(EvalInPage("mainPage.state.wait"), "");
  CloseChangelog();

  // A wrong password: the server's reason; nothing is stored.
  ASSERT_TRUE(Click("#user-button"));
  ASSERT_TRUE(WaitJs("mainPage.state.overlays.login===true", "true"));
  EvalInPage(std::string("(function(){document.getElementById('login-user').value='") +
             test_support::kSampleUser + "';document.getElementById('login-password').value="
             "'not-the-password';})()");
  ASSERT_TRUE(Click("#login-ok"));
  ASSERT_TRUE(WaitJs("document.getElementById('login-message').textContent",
                     "登录失败：账号或密码错误"))
      << EvalInPage("document.getElementById('login-message').textContent");
  Snap("client_login_refused");
  std::wstring user, token;
  bool autologin = false;
  window()->settings_manager()->GetLoginInfo(user, token, autologin);
  EXPECT_EQ(token, L"");
  // The sample account signs in; the server's token is what is kept.
  EvalInPage(std::string("document.getElementById('login-password').value='") +
             test_support::kSamplePassword + "'");
  ASSERT_TRUE(Click("#login-ok"));
  ASSERT_TRUE(WaitJs("document.getElementById('user-button').textContent",
                     test_support::kSampleUser));
  ASSERT_TRUE(WaitJs("mainPage.state.overlays.login===true", "false"));
  ASSERT_TRUE(WaitFor(
      [&] {
        window()->settings_manager()->GetLoginInfo(user, token, autologin);
        return !token.empty();
      },
      30s));
  EXPECT_EQ(base::WideToUTF8(user), test_support::kSampleUser);
  EXPECT_EQ(base::WideToUTF8(token), test_support::kSampleToken);
  EXPECT_EQ(EvalInPage("mainPage.state.user.id"), test_support::kSampleUserId);
  Snap("client_signed_in");
  EXPECT_EQ(EvalInPage(std::string("document.documentElement.outerHTML.indexOf('") +
                       test_support::kSamplePassword + "')"),
            "-1");

  // Feedback reaches its server.
  ASSERT_TRUE(Click(".tab[data-view=more]"));
  ASSERT_TRUE(WaitJs("mainPage.state.view", "more"));
  ASSERT_TRUE(Click("#open-feedback"));
  ASSERT_TRUE(WaitJs("mainPage.state.overlays.feedback===true", "true"));
  EvalInPage("document.getElementById('feedback-text').value='地图插件偶尔报错'");
  ASSERT_TRUE(Click("#feedback-submit"));
  ASSERT_TRUE(WaitJs("document.getElementById('feedback-result').textContent",
                     "提交成功，感谢您的反馈"));
  bool posted = false;
  for (const auto& request : server().Requests())
    if (request.path == "/feedback.php" &&
        test_support::PercentDecode(request.body) == "content=地图插件偶尔报错")
      posted = true;
  EXPECT_TRUE(posted);
  Snap("client_feedback_sent");

  // The password reached no log and no console line.
  for (const char* file : {"debug.log", "console.log"}) {
    const std::string text = test_support::ReadFile(program_folder() / file);
    EXPECT_EQ(text.find(test_support::kSamplePassword), std::string::npos) << file;
    EXPECT_EQ(text.find("not-the-password"), std::string::npos) << file;
  }
  cef_layer::SetFileDialogRunnerForTesting(nullptr);
}

// The news document comes from the news server as it is: a link there opens
// in the desktop browser alone (the hidden browser never fetches it), and a
// "javascript:" link runs nowhere, so it cannot reach the page's bridge.
TEST_F(MainPageChromiumTest, NewsLinksOpenOnlyInTheDesktopBrowser) {
  window()->ShowWindow(win::SW_SHOW);
  const std::string steal =
      "javascript:opener.fetch('" + server().Url("/stolen-now") + "');"
      "opener.bridge.request('qz.action.get_login_info',[],5000).then(function(a){"
      "opener.fetch('" + server().Url("/stolen?") + "'+encodeURIComponent(a.join()))})";
  Json::Value news(Json::arrayValue);
  news[0]["title"] = "steal";
  news[0]["url"] = steal;
  news[1]["title"] = "read";
  news[1]["url"] = server().Url("/news/1");
  server().SetRoute(std::string(base::CurrentEditionTable().news_path),
                    test_support::HttpResponse::Text(200, news.toStyledString()));
  server().SetRoute("/news/1", test_support::HttpResponse::Text(200, "<p>news</p>"));
  ServeSampleInfo();
  ASSERT_TRUE(WaitFor(
      [&] {
        clock().Advance(50ms);
        if (EvalInPage("mainPage.state.view") == "error")
          EvalInPage("document.querySelector('#error-retry').click()");
        return EvalInPage("mainPage.state.booted") == "true";
      },
      30s));
  ASSERT_TRUE(WaitFor([&] { return SplashGone(); }, 30s));
  ASSERT_TRUE(WaitJs("document.querySelectorAll('#news a').length", "2"));
  // The views the start opened (the game path, the change log) are closed
  // before each click, so that the click lands on the link.
  auto click = [&](const std::string& selector) {
    EvalInPage("document.querySelectorAll('.overlay.open').forEach(function(o){"
               "o.classList.remove('open')})");
    return Click(selector);
  };

  auto requested = [&](const std::string& prefix) {
    for (const auto& r : server().Requests())
      if (r.target.rfind(prefix, 0) == 0) return true;
    return false;
  };
  ASSERT_TRUE(click("#news li:nth-child(1) a"));
  ASSERT_TRUE(click("#news li:nth-child(2) a"));
  ASSERT_TRUE(WaitFor(
      [&] {
        clock().Advance(50ms);
        auto opened = opened_urls();
        return std::find(opened.begin(), opened.end(), server().Url("/news/1")) != opened.end();
      },
      30s))
      << EvalInPage("JSON.stringify([mainPage.state.opened,mainPage.state.view,mainPage.state.overlays,mainPage.state.wait])");
  // What the page would have fetched is given time to arrive: it must not.
  EXPECT_FALSE(WaitFor(
      [&] {
        clock().Advance(50ms);
        return requested("/stolen") || requested("/news/1");
      },
      3s));
  EXPECT_FALSE(requested("/stolen")) << [&] {
    std::string all;
    for (const auto& r : server().Requests()) all += r.target + " ";
    return all;
  }();
  EXPECT_FALSE(requested("/news/1")) << "the hidden browser fetched the link too";
  for (const auto& url : opened_urls()) EXPECT_EQ(url.rfind("javascript:", 0), std::string::npos);
}

}  // namespace
