// The browser client on the chromium engine: a pack page in headless Chromium
// under the real ClientHandler and query handlers, with the loopback server
// behind its page queries. One browser for the whole walk; every wait is
// bounded. Skips without the browser program.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "browser/client_handler.h"
#include "platform/cef/chromium_engine.h"
#include "platform/cef/runtime.h"
#include "tests/browser/client_handler_fixture.h"
#include "tests/support/http_test_server.h"
#include "tests/support/refusing_port.h"
#include "tests/support/wait.h"

namespace browser_test {
namespace {

constexpr char kPage[] = "qzres://zip/client_handler_page.html";

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The 1-based line of the page source that holds `needle`; 0 when none.
int LineOf(const std::string& needle) {
  std::ifstream in(std::filesystem::path(TAMWICK_SOURCE_DIR) / "tests/browser/pages" /
                   "js/client_handler_page.js");
  std::string line;
  for (int n = 1; std::getline(in, line); ++n)
    if (line.find(needle) != std::string::npos) return n;
  return 0;
}

// The application object, remembering the script contexts of sub-frames by
// URL so that the test can read what a frame shows.
class FrameContextApp : public client_app {
 public:
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    client_app::OnContextCreated(browser, frame, context);
    if (frame->IsMain()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    frames_[context->url()] = context->id();
  }
  int64 FrameContext(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = frames_.find(url);
    return it == frames_.end() ? 0 : it->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int64> frames_;
};

class FixedView : public ClientHandler::RenderHandler {
 public:
  bool GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
    rect = CefRect(0, 0, 320, 200);
    return true;
  }
  void OnPaint(CefRefPtr<CefBrowser>, PaintElementType, const RectList&, const void*, int,
               int) override {}
  void OnBeforeClose(CefRefPtr<CefBrowser>) override {}

 private:
  IMPLEMENT_REFCOUNTING(FixedView);
};

// The window's message table: keeps the page's reports as "what|v1|v2...".
class ReportTable : public ClientHandler::ProcessMessageDelegate {
 public:
  bool OnProcessMessageReceived(CefRefPtr<ClientHandler>, CefRefPtr<CefBrowser>, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    if (message->GetName().ToString() != "test.report") return false;
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    std::string report;
    for (size_t i = 0; args && i < args->GetSize(); ++i) {
      if (i) report += "|";
      if (args->GetType(i) == VTYPE_STRING)
        report += args->GetString(i).ToString();
      else if (args->GetType(i) == VTYPE_INT)
        report += std::to_string(args->GetInt(i));
      else
        report += "?";
    }
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(report);
    return true;
  }
  // The first report of `what`, or "".
  std::string Find(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& r : reports_)
      if (r.rfind(what + "|", 0) == 0) return r;
    return "";
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> reports_;
  IMPLEMENT_REFCOUNTING(ReportTable);
};

class ChromiumClientHandlerTest : public ClientHandlerTest {
 protected:
  ChromiumClientHandlerTest() { app_ = frame_app_; }
  void SetUp() override {
    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "/usr/bin/chromium is missing";
    ClientHandlerTest::SetUp();
  }
  bool StartChromium() {
    const char* argv[] = {"/opt/tamwick/Tamwick-WOW-Classic"};
    CefSettings settings;
    settings.browser_subprocess_path = TAMWICK_SUBPROCESS_PROGRAM;
    initialized_ = CefInitialize(CefMainArgs(1, const_cast<char**>(argv)), settings, app_.get());
    return initialized_;
  }
  bool WaitLong(const std::function<bool()>& done) {
    return win::testing::RunUntil(done, test_support::kWaitBound);
  }
  std::optional<cef_layer::PageValue> Eval(int64 context, const std::string& code) {
    auto* engine = dynamic_cast<cef_layer::ChromiumEngine*>(cef_layer::CurrentEngine());
    if (!engine || !context) return std::nullopt;
    return engine->Evaluate(context, code, test_support::ScaledMs(test_support::kWaitBound));
  }

  CefRefPtr<FrameContextApp> frame_app_ = new FrameContextApp();
  CefRefPtr<ReportTable> reports_ = new ReportTable();
  base::ScopedSettingOverride chromium_{base::kBrowserEngine, "chromium"};
  base::ScopedSettingOverride timeout_{base::kEngineTimeoutMs,
                                         test_support::ScaledSettingMs(test_support::kWaitBound)};
};

TEST_F(ChromiumClientHandlerTest, APackPageWalksTheClientsPaths) {
  test_support::HttpTestServer server;
  server.SetRoute("/ok", test_support::HttpResponse::Text(200, "页面内容 ok"));
  ASSERT_TRUE(StartChromium());
  handler_->SetRenderHandler(new FixedView());
  handler_->SetProcessMessageDelegate(reports_);
  CefWindowInfo info;
  info.SetAsWindowless(nullptr, true);
  CefRefPtr<CefBrowser> browser =
      CefBrowserHost::CreateBrowserSync(info, handler_, kPage, CefBrowserSettings());
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitLong([&] { return !reports_->Find("loaded").empty(); }));
  EXPECT_EQ(reports_->Find("loaded"), "loaded|/client_handler_page.html");

  test_support::RefusingPort refusing;
  browser->GetMainFrame()->ExecuteJavaScript(
      "runChecks('" + server.BaseUrl() + "', '" + refusing.Url() + "')", "", 0);

  // Page queries: the loopback server's body, and "abc" enciphered and back.
  ASSERT_TRUE(WaitLong([&] { return !reports_->Find("getUrl").empty(); }));
  EXPECT_EQ(reports_->Find("getUrl"), "getUrl|ok|页面内容 ok");
  ASSERT_TRUE(WaitLong([&] { return !reports_->Find("cipher").empty(); }));
  EXPECT_EQ(reports_->Find("cipher"),
            "cipher|{ret:true,result:\"Dxs8UA==\"}|{ret:true,result:\"abc\"}");

  // window.open goes to the system's web browser; no browser opens and
  // nothing is fetched.
  ASSERT_TRUE(WaitLong([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), std::vector<std::string>{server.Url("/popup")});
  EXPECT_EQ(ClientHandler::BrowserCount(), 1);

  // The frame on a port that refuses shows the error page under its own
  // URL.
  ASSERT_TRUE(WaitLong([&] {
    auto shown = Eval(frame_app_->FrameContext(refusing.Url()), "document.body.innerHTML");
    return shown && shown->Utf8().find("<h2>") != std::string::npos;
  }));
  auto shown = Eval(frame_app_->FrameContext(refusing.Url()),
                    "document.body.getAttribute('bgcolor') + '|' + document.body.innerHTML");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->Utf8(), "white|<h2>Failed to load URL " + refusing.Url() +
                               " with error ERR_CONNECTION_REFUSED (-102).</h2>");

  // Two console records in the program folder's "console.log", with the
  // page's own lines.
  const int first_line = LineOf("console.log(\"第一条\")");
  const int second_line = LineOf("console.log(\"second\", 2)");
  ASSERT_GT(first_line, 0);
  ASSERT_EQ(second_line, first_line + 1);
  const std::string script = "qzres://zip/js/client_handler_page.js";
  const std::string expected =
      "Message: 第一条\r\nSource: " + script + "\r\nLine: " +
      std::to_string(first_line) +
      "\r\n-----------------------\r\n"
      "Message: second 2\r\nSource: " + script + "\r\nLine: " +
      std::to_string(second_line) + "\r\n-----------------------\r\n";
  const auto log = pack_.folder() / "console.log";
  EXPECT_TRUE(WaitLong([&] { return ReadFile(log) == expected; })) << ReadFile(log);

  // The pack's documents run its script files only: the page's inline
  // script and its javascript: window never ran.
  EXPECT_EQ(reports_->Find("inline"), "");
  EXPECT_EQ(reports_->Find("javascript"), "");

  for (const auto& request : server.Requests()) EXPECT_NE(request.target, "/popup");
  EXPECT_EQ(server.Requests().size(), 1u);

  browser->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(WaitLong([] { return ClientHandler::BrowserCount() == 0; }));
}

}  // namespace
}  // namespace browser_test
