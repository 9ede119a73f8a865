// The browser layer on the chromium engine: the real browser, headless, with
// the window layer's null back end. Every test starts one browser; every wait
// is bounded. Without the browser program the tests skip.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/chromium_engine.h"
#include "platform/process/proc_reader.h"
#include "platform/win/testing.h"
#include "tests/support/http_test_server.h"
#include "tests/support/refusing_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

constexpr char kChromium[] = "/usr/bin/chromium";
constexpr char kDebianProgram[] = "/usr/lib/chromium/chromium";

class Events {
 public:
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
  }
  bool Has(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& x : events_)
      if (x == e) return true;
    return false;
  }
  bool HasPrefix(const std::string& p) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& x : events_)
      if (x.rfind(p, 0) == 0) return true;
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }
  size_t Longest() {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t longest = 0;
    for (const auto& x : events_) longest = std::max(longest, x.size());
    return longest;
  }
  int Count(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& x : events_) n += x == e;
    return n;
  }
  std::string Dump() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const auto& x : events_) all += x + "\n";
    return all;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};
Events& E() {
  static auto* events = new Events();
  return *events;
}

std::string Describe(CefRefPtr<CefV8Value> v) {
  if (v->IsUndefined()) return "u";
  if (v->IsNull()) return "n";
  if (v->IsBool()) return v->GetBoolValue() ? "b:true" : "b:false";
  if (v->IsInt()) return "i:" + std::to_string(v->GetIntValue());
  if (v->IsDouble()) return "d:" + std::to_string(v->GetDoubleValue());
  if (v->IsString()) return "s:" + v->GetStringValue().ToString();
  if (v->IsFunction()) return "f";
  if (v->IsArray()) {
    std::string s = "[";
    for (int i = 0; i < v->GetArrayLength(); ++i) s += (i ? "," : "") + Describe(v->GetValue(i));
    return s + "]";
  }
  return "o";
}

class App : public CefApp, public CefBrowserProcessHandler, public CefRenderProcessHandler,
            public CefV8Handler {
 public:
  void OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine> line) override {
    line->AppendSwitch("disable-gpu");
  }
  void OnRegisterCustomSchemes(CefRefPtr<CefSchemeRegistrar> registrar) override {
    registrar->AddCustomScheme("qzres", true, false, false);
  }
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
  void OnWebKitInitialized() override {
    CefRegisterExtension("test/native",
                         "var qt = {}; (function() {\n"
                         "  qt.send = function() { native function send(); send.apply(null, arguments); };\n"
                         "})();\n",
                         this);
  }
  void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (frame->IsMain()) main_context_ = context->id();
    E().Add("context:" + std::string(frame->IsMain() ? "main:" : "sub:") + context->url());
  }
  bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& args,
               CefRefPtr<CefV8Value>&, CefString&) override {
    std::string d;
    for (const auto& a : args) d += (d.empty() ? "" : ",") + Describe(a);
    E().Add("native:" + name.ToString() + ":" + d);
    for (const auto& a : args)
      if (a->IsFunction()) {
        CefRefPtr<CefV8Value> result = a->ExecuteFunctionWithContext(
            CefV8Context::GetCurrentContext(), nullptr, {CefV8Value::CreateString("hi")});
        E().Add("callback:" + (result ? Describe(result) : std::string("none")));
      }
    return true;
  }
  int64 main_context() {
    std::lock_guard<std::mutex> lock(mutex_);
    return main_context_;
  }

 private:
  std::mutex mutex_;
  int64 main_context_ = 0;
  IMPLEMENT_REFCOUNTING(App);
};

class Page : public CefResourceHandler {
 public:
  // `start` answers the request at once, or keeps the callback to do it later.
  using Start = std::function<void(CefRefPtr<CefCallback>)>;
  explicit Page(std::string body, Start start = {})
      : body_(std::move(body)), start_(std::move(start)) {}
  bool ProcessRequest(CefRefPtr<CefRequest>, CefRefPtr<CefCallback> callback) override {
    if (start_) start_(callback);
    else callback->Continue();
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& length, CefString&) override {
    response->SetMimeType("text/html");
    response->SetStatus(200);
    length = static_cast<int64>(body_.size());
  }
  bool ReadResponse(void* out, int want, int& read, CefRefPtr<CefCallback>) override {
    read = static_cast<int>(std::min<size_t>(want, body_.size() - offset_));
    memcpy(out, body_.data() + offset_, read);
    offset_ += read;
    return read > 0;
  }
  void Cancel() override {}

 private:
  std::string body_;
  Start start_;
  size_t offset_ = 0;
  IMPLEMENT_REFCOUNTING(Page);
};

class Client : public CefClient, public CefRenderHandler, public CefLoadHandler,
               public CefLifeSpanHandler, public CefDisplayHandler, public CefRequestHandler,
               public CefJSDialogHandler, public CefDownloadHandler {
 public:
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return this; }
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }

  bool GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
    rect = CefRect(0, 0, 200, 100);
    return true;
  }
  void OnPaint(CefRefPtr<CefBrowser>, PaintElementType, const RectList&, const void* buffer,
               int width, int height) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    pixels_.assign(bytes, bytes + width * height * 4);
    width_ = width;
    ++paints_;
    if (!pixels_.empty() && pixels_[3] == 255) ++opaque_corner_paints_;
  }
  // Frames whose top-left pixel was fully opaque.
  int OpaqueCornerPaints() {
    std::lock_guard<std::mutex> lock(mutex_);
    return opaque_corner_paints_;
  }
  // BGRA at (x, y) of the last frame; 0 when none.
  uint32_t Pixel(int x, int y) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t i = (static_cast<size_t>(y) * width_ + x) * 4;
    if (i + 3 >= pixels_.size()) return 0;
    return pixels_[i] | pixels_[i + 1] << 8 | pixels_[i + 2] << 16 | uint32_t(pixels_[i + 3]) << 24;
  }
  void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int) override {
    if (frame->IsMain()) E().Add("loadend:" + frame->GetURL().ToString());
  }
  void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, ErrorCode code,
                   const CefString& text, const CefString& url) override {
    E().Add("loaderror:" + std::to_string(code) + ":" + text.ToString() + ":" + url.ToString());
  }
  bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& url,
                     const CefString&, const CefPopupFeatures&, CefWindowInfo&,
                     CefRefPtr<CefClient>&, CefBrowserSettings&, bool*) override {
    E().Add("popup:" + url.ToString());
    return true;
  }
  void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) override {
    E().Add("title:" + title.ToString());
  }
  bool OnConsoleMessage(CefRefPtr<CefBrowser>, const CefString& message, const CefString& source,
                        int line) override {
    E().Add("console:" + message.ToString() + ":" + source.ToString() + ":" +
            std::to_string(line));
    return true;
  }
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                   CefRefPtr<CefRequest> request) override {
    std::string url = request->GetURL().ToString();
    E().Add("resource:" + url);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pages.find(url);
    if (it == pages.end()) return nullptr;
    if (!hold_pages_) return new Page(it->second);
    return new Page(it->second, [this](CefRefPtr<CefCallback> callback) {
      std::lock_guard<std::mutex> lock(mutex_);
      held_.push_back(callback);
    });
  }
  // Pages asked for from now on wait until ReleasePages().
  void HoldPages() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_pages_ = true;
  }
  // `hold_on`: pages asked for later still wait.
  void ReleasePages(bool hold_on = false) {
    std::vector<CefRefPtr<CefCallback>> held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hold_pages_ = hold_on;
      held.swap(held_);
    }
    for (auto& callback : held) callback->Continue();
  }
  size_t HeldPages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
  }
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus) override {
    E().Add("terminated");
    browser->Reload();
  }
  bool OnJSDialog(CefRefPtr<CefBrowser>, const CefString&, const CefString&, JSDialogType type,
                  const CefString& message, const CefString&,
                  CefRefPtr<CefJSDialogCallback> callback, bool&) override {
    E().Add("dialog:" + std::to_string(type) + ":" + message.ToString());
    callback->Continue(true, "");
    return true;
  }
  void OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>, const CefString& name,
                        CefRefPtr<CefBeforeDownloadCallback>) override {
    E().Add("download:" + name.ToString());
  }
  void OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>,
                         CefRefPtr<CefDownloadItemCallback>) override {}
  void SetPage(const std::string& url, const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    pages[url] = body;
  }
  int paints() {
    std::lock_guard<std::mutex> lock(mutex_);
    return paints_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> pages;
  std::vector<uint8_t> pixels_;
  int width_ = 0;
  int paints_ = 0;
  int opaque_corner_paints_ = 0;
  bool hold_pages_ = false;
  std::vector<CefRefPtr<CefCallback>> held_;
  IMPLEMENT_REFCOUNTING(Client);
};

class ChromiumEngineTest : public testing::Test {
 protected:
  void SetUp() override {
    if (access(kChromium, X_OK) != 0) GTEST_SKIP() << kChromium << " is not installed";
    ASSERT_TRUE(window_layer_.ok());
    E().Clear();
    // The form of the browser's frames is kept here, not in the user's
    // runtime folder.
    cef_layer::SetFrameAlphaCacheForTesting(kept_dir_.path() / "chromium-frames");
  }
  void TearDown() override {
    if (initialized_) CefShutdown();
    cef_layer::SetFrameAlphaCacheForTesting({});
  }
  bool Initialize(const std::string& subprocess = TAMWICK_ENGINE_SUBPROCESS, int port = 2288) {
    const char* argv[] = {"/opt/tamwick/client"};
    CefSettings settings;
    settings.browser_subprocess_path = subprocess;
    settings.remote_debugging_port = port;
    initialized_ = CefInitialize(CefMainArgs(1, const_cast<char**>(argv)), settings, app_.get());
    return initialized_;
  }
  CefRefPtr<CefBrowser> Create(const std::string& url) {
    CefWindowInfo info;
    info.SetAsWindowless(reinterpret_cast<CefWindowHandle>(0x1234), true);
    CefBrowserSettings settings;
    return CefBrowserHost::CreateBrowserSync(info, client_.get(), url, settings, nullptr);
  }
  bool WaitFor(const std::function<bool()>& done,
               std::chrono::milliseconds bound = test_support::kWaitBound) {
    return win::testing::RunUntil(done, bound);
  }
  // The running browser shows a page; then the layer shuts down.
  void ShowAPageAndShutDown() {
    client_->SetPage("qzres://zip/index.html", "<p>page</p>");
    CefRefPtr<CefBrowser> browser = Create("qzres://zip/index.html");
    ASSERT_TRUE(browser);
    ASSERT_TRUE(WaitForEvent("loadend:qzres://zip/index.html")) << E().Dump();
    browser->GetHost()->CloseBrowser(true);
    CefShutdown();
    initialized_ = false;
  }
  bool WaitForEvent(const std::string& e) {
    return WaitFor([&] { return E().Has(e); });
  }
  CefRefPtr<CefBrowser> ABusyPage();
  cef_layer::ChromiumEngine* engine() {
    return dynamic_cast<cef_layer::ChromiumEngine*>(cef_layer::CurrentEngine());
  }
  std::optional<cef_layer::PageValue> Eval(const std::string& code) {
    return engine()->Evaluate(app_->main_context(), code,
                              test_support::ScaledMs(test_support::kWaitBound));
  }

  win::testing::ScopedWindowLayer window_layer_;
  test_support::ScopedTempDir kept_dir_;
  base::ScopedSettingOverride engine_setting_{base::kBrowserEngine, "chromium"};
  base::ScopedSettingOverride timeout_setting_{
      base::kEngineTimeoutMs, test_support::ScaledSettingMs(test_support::kWaitBound)};
  CefRefPtr<App> app_ = new App();
  CefRefPtr<Client> client_ = new Client();
  bool initialized_ = false;
};

// The browser's folder is made afresh (mkdtemp), private, and goes with the
// engine, with the browser's own temporary files inside it: a folder of the
// old fixed name, which anyone could make first, is neither used nor
// removed, and nothing of the browser stays in the temporary folder.
TEST_F(ChromiumEngineTest, BrowserFoldersArePrivateAndLeaveNothingBehind) {
  namespace fs = std::filesystem;
  test_support::ScopedTempDir dir;
  const fs::path saved_base = base::TempFolderBase();
  base::SetTempFolderBaseForTesting(dir.path());
  const fs::path plant = dir.path() / ("tamwick-chromium-" + std::to_string(getuid()) + "-" +
                                        std::to_string(getpid()));
  test_support::WriteFile(plant / "theirs", "not yours");
  if (geteuid() == 0) {
    ASSERT_EQ(chown(plant.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown((plant / "theirs").c_str(), 65534, 65534), 0);
  }
  auto entries = [&] {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(dir.path())) found.push_back(e.path());
    return found;
  };

  ASSERT_TRUE(Initialize());
  std::vector<fs::path> ours;
  for (const fs::path& e : entries())
    if (e != plant && e.filename().string().starts_with("tamwick-chromium-")) ours.push_back(e);
  ASSERT_EQ(ours.size(), 1u) << "the browser's folder";
  EXPECT_EQ(fs::status(ours[0]).permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_NO_FATAL_FAILURE(ShowAPageAndShutDown());

  EXPECT_EQ(entries(), std::vector<fs::path>{plant});
  EXPECT_EQ(test_support::ReadFile(plant / "theirs"), "not yours");
  base::SetTempFolderBaseForTesting(saved_base);
}

TEST_F(ChromiumEngineTest, StartFailsWithoutTheBrowserOrTheSubProcessProgram) {
  {
    base::ScopedSettingOverride missing(base::kChromiumPath, "/nonexistent/chromium");
    EXPECT_FALSE(Initialize());
  }
  EXPECT_FALSE(Initialize("/nonexistent/subprocess"));
}

// A browser that takes longer to start than a command may take is no
// failure while it is alive and busy; one that sits idle past the start's
// own bound, or is gone, fails the start (the gone one without waiting for
// that bound).
TEST_F(ChromiumEngineTest, ASlowStartIsNoFailureWhileTheBrowserWorks) {
  test_support::ScopedTempDir dir;
  base::ScopedSettingOverride command_bound(base::kEngineTimeoutMs, "1000");
  const struct {
    const char* what;
    const char* before_the_browser;
    const char* start_bound_ms;
    bool starts;
  } cases[] = {
      // Fifteen to sixteen seconds of work, a short burst every second: past
      // both bounds, never idle for long, and short of the start's last bound
      // (three times its own, 45 s) by some 29 s, for the browser's own start
      // on a crowded machine (over 17 s was seen with sixteen tests beside
      // three busy loops a processor).
      {"busy",
       "end=$(($(date +%s) + 16)); while [ $(date +%s) -lt $end ]; do"
       " i=0; while [ $i -lt 20000 ]; do i=$((i + 1)); done; sleep 1; done",
       "15000", true},
      {"idle", "sleep 600", "2000", false},
      {"gone", "exit 1", "20000", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path browser = dir.path() / (std::string(c.what) + ".sh");
    test_support::WriteFile(browser, std::string("#!/bin/sh\n") + c.before_the_browser +
                                         "\nexec " + kChromium + " \"$@\"\n");
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    base::ScopedSettingOverride path(base::kChromiumPath, browser.string());
    base::ScopedSettingOverride start_bound(base::kEngineStartTimeoutMs, c.start_bound_ms);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Initialize(), c.starts);
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.starts) {
      ASSERT_NO_FATAL_FAILURE(ShowAPageAndShutDown());
    } else {
      EXPECT_LT(took, test_support::Scaled(std::chrono::seconds(15)));
    }
  }
}

// How the browser's frames carry alpha is probed once per browser: a later
// start takes the answer from where it was kept, and a start of another
// browser (another program file or version) probes again.
TEST_F(ChromiumEngineTest, TheFramesFormIsProbedOncePerBrowser) {
  const std::filesystem::path kept_at = kept_dir_.path() / "chromium-frames";
  auto restart = [&] {
    CefShutdown();
    initialized_ = false;
    return Initialize();
  };
  auto form = [](bool straight) { return straight ? "straight" : "premultiplied"; };

  ASSERT_TRUE(Initialize());
  const std::pair<bool, bool> probed = engine()->StraightAlphaForTesting();
  const std::string kept = test_support::ReadFile(kept_at);
  const size_t tab = kept.find('\t');
  ASSERT_NE(tab, std::string::npos) << kept;
  const std::string key = kept.substr(0, tab);
  // The default names Debian's launcher script; the browser's own program is
  // started in its place, without the script's commands.
  const char* started = access(kDebianProgram, X_OK) == 0 ? kDebianProgram : kChromium;
  EXPECT_EQ(key.substr(0, key.find(' ')), started) << kept;
  EXPECT_EQ(kept.substr(tab), std::string("\t") + form(probed.first) + "\t" +
                                  form(probed.second) + "\n");

  // Kept answers turned round are taken as they are: no probe ran.
  const std::string turned =
      std::string("\t") + form(!probed.first) + "\t" + form(!probed.second) + "\n";
  test_support::WriteFile(kept_at, key + turned);
  ASSERT_TRUE(restart());
  EXPECT_EQ(engine()->StraightAlphaForTesting(), std::make_pair(!probed.first, !probed.second));

  // Kept for another browser, or unreadable: probed, and kept anew.
  for (const std::string& other : {key + " 2" + turned, key + "\tsideways\tstraight\n"}) {
    test_support::WriteFile(kept_at, other);
    ASSERT_TRUE(restart());
    EXPECT_EQ(engine()->StraightAlphaForTesting(), probed);
    EXPECT_EQ(test_support::ReadFile(kept_at), kept);
  }
}

// The probe has its frame even when the first one it got showed nothing yet:
// the browser drops frames while the one before is unacknowledged, so the
// one of the probe's page may never come.
TEST_F(ChromiumEngineTest, TheProbeHasItsFrameWhenTheFirstShowedNothing) {
  test_support::ScopedTempDir dir;
  const std::filesystem::path browser = dir.path() / "blank.sh";
  test_support::WriteFile(browser, std::string("#!/bin/sh\nexec ") +
                                       TAMWICK_BLANK_FIRST_FRAME_BROWSER + " " + kChromium +
                                       " \"$@\"\n");
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
  base::ScopedSettingOverride path(base::kChromiumPath, browser.string());
  base::ScopedSettingOverride start_bound(base::kEngineStartTimeoutMs, "10000");
  ASSERT_TRUE(Initialize());
  ASSERT_NO_FATAL_FAILURE(ShowAPageAndShutDown());
}

// Open TCP ports of this machine listening (state 0A), as "addr:port" in hex.
std::vector<std::string> ListeningPorts() {
  std::vector<std::string> ports;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A") ports.push_back(local);
  }
  return ports;
}

// Renderers of the browser's own user interface (pages of its window's
// parts) among the processes of the browser `browser` (its process group).
int BrowserUiRenderers(int browser) {
  int found = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    if (!platform::ParsePid(entry.path().filename().string())) continue;
    const std::string folder = entry.path().string();
    std::string stat, line;
    if (!platform::ReadSmallFile((folder + "/stat").c_str(), &stat) ||
        !platform::ReadSmallFile((folder + "/cmdline").c_str(), &line))
      continue;
    const std::optional<platform::ProcStat> parsed = platform::ParseProcStat(stat);
    if (parsed && parsed->group == browser && line.find("--type=renderer") != std::string::npos &&
        line.find("--top-chrome-webui") != std::string::npos)
      ++found;
  }
  return found;
}

TEST_F(ChromiumEngineTest, FramesBridgeAndInput) {
  // 0x08F0 is 2288: no debugging port without the setting.
  ASSERT_TRUE(Initialize());
  for (const auto& p : ListeningPorts()) EXPECT_NE(p.substr(p.size() - 4), "08F0") << p;

  test_support::HttpTestServer server;
  server.SetRoute("/frame.html", test_support::HttpResponse::Text(
                                     200, "<script>window.__qzBridge && __qzBridge("
                                          "'{\"k\":\"n\",\"e\":\"test/native\",\"f\":\"send\","
                                          "\"a\":[]}'); typeof qt</script>"
                                          "<img src='https://zip.qzres.invalid/probe.png'>"));
  client_->SetPage("qzres://zip/index.html",
                   "<html><meta charset=utf-8><body style='margin:0;background:transparent'>"
                   "<div id=box style='width:50px;height:50px;background:rgba(255,0,0,0.5)'></div>"
                   "<input id=t style='position:absolute;left:100px;top:0;width:80px'>"
                   "<div style='height:2000px'></div>"
                   "<script>document.addEventListener('dblclick', function() { window.dbl = true; });"
                   "qt.send(1, 2.5, 'x\u4e2d', true, null, [1, [2]], function(s) { window.got = s; return true; });"
                   "</script>"
                   "<iframe src='" + server.Url("/frame.html") + "'></iframe></body></html>");
  CefRefPtr<CefBrowser> browser = Create("qzres://zip/index.html");
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForEvent("loadend:qzres://zip/index.html")) << E().Dump();

  // The frame: half-transparent red over transparent, premultiplied.
  ASSERT_TRUE(WaitFor([&] { return client_->Pixel(10, 10) == 0x80800000u; }))
      << std::hex << client_->Pixel(10, 10);
  EXPECT_EQ(client_->Pixel(80, 80), 0u);
  // Each view is a window of the browser's, whose own parts (its address
  // bar's pop-up pages) are never made: no renderer works on them.
  EXPECT_EQ(BrowserUiRenderers(engine()->BrowserPidForTesting()), 0);

  // The bridge: typed values and a page function answering.
  ASSERT_TRUE(WaitFor([] { return E().HasPrefix("callback:"); })) << E().Dump();
  EXPECT_TRUE(E().Has("native:send:i:1,d:2.500000,s:x\xe4\xb8\xad,b:true,n,[i:1,[i:2]],f"))
      << E().Dump();
  EXPECT_TRUE(E().Has("callback:b:true")) << E().Dump();
  auto got = Eval("window.got");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Utf8(), "hi");
  // The iframe of another site runs in a renderer of its own (site
  // isolation is kept), reached through a session whose requests are
  // intercepted too; it got no bridge and its call was dropped.
  EXPECT_TRUE(WaitForEvent("resource:qzres://zip/probe.png")) << E().Dump();
  EXPECT_GE(engine()->FrameSessionsForTesting(), 1u);
  EXPECT_EQ(E().Count("native:send:"), 0);

  // Input: a double click, typed text and the wheel.
  CefMouseEvent at;
  at.x = 20;
  at.y = 20;
  browser->GetHost()->SendMouseClickEvent(at, MBT_LEFT, false, 1);
  browser->GetHost()->SendMouseClickEvent(at, MBT_LEFT, true, 1);
  browser->GetHost()->SendMouseClickEvent(at, MBT_LEFT, false, 2);
  browser->GetHost()->SendMouseClickEvent(at, MBT_LEFT, true, 2);
  ASSERT_TRUE(WaitFor([&] {
    auto v = Eval("window.dbl === true");
    return v && v->type == cef_layer::PageValue::Type::kBool && v->b;
  }));
  ASSERT_TRUE(Eval("document.getElementById('t').focus(), true"));
  for (char16_t c : std::u16string(u"ab\u4e2d")) {
    CefKeyEvent key;
    key.type = KEYEVENT_CHAR;
    key.character = c;
    key.windows_key_code = c;
    browser->GetHost()->SendKeyEvent(key);
  }
  ASSERT_TRUE(WaitFor([&] {
    auto v = Eval("document.getElementById('t').value");
    return v && v->Utf8() == "ab\xe4\xb8\xad";
  }));
  at.x = 30;
  at.y = 30;
  browser->GetHost()->SendMouseWheelEvent(at, 0, -120);
  EXPECT_TRUE(WaitFor([&] {
    auto v = Eval("window.scrollY");
    return v && v->type == cef_layer::PageValue::Type::kInt && v->i > 0;
  }));

  // A reload makes a new main context.
  int contexts = E().Count("context:main:qzres://zip/index.html");
  browser->Reload();
  EXPECT_TRUE(WaitFor([&] { return E().Count("context:main:qzres://zip/index.html") > contexts; }));
  browser->GetHost()->CloseBrowser(true);
}

// Until the first document asked for has painted, the browser shows its
// initial empty page, or the document's own empty page, either of them
// white until the transparent background took effect: none of their frames
// reaches a transparent page's window, neither the screencast's nor a
// picture asked for meanwhile (a splash would show as a white box). Once it
// painted, every change reaches the window.
TEST_F(ChromiumEngineTest, TheInitialEmptyPageIsNeverAFrame) {
  ASSERT_TRUE(Initialize());
  client_->SetPage("qzres://zip/index.html",
                   "<body style='margin:0;background:transparent'><script src=late.js></script>"
                   "<div style='width:50px;height:50px;background:rgba(255,0,0,0.5)'></div>");
  client_->SetPage("qzres://zip/late.js", "var late = true;");
  client_->HoldPages();
  CefRefPtr<CefBrowser> browser = Create("qzres://zip/index.html");
  ASSERT_TRUE(browser);
  // The document is asked for and held, then its script, which holds back
  // the rest of it: whatever is shown meanwhile is no page yet. Nothing of
  // it may come, in the screencast or asked for.
  for (const char* held : {"the document", "its script"}) {
    SCOPED_TRACE(held);
    ASSERT_TRUE(WaitFor([&] { return client_->HeldPages() == 1; }));
    browser->GetHost()->Invalidate(CefRect(0, 0, 1, 1), PET_VIEW);
    EXPECT_FALSE(
        win::testing::RunUntil([&] { return client_->paints() > 0; }, std::chrono::seconds(2)));
    client_->ReleasePages(/*hold_on=*/std::string(held) == "the document");
  }
  ASSERT_TRUE(WaitForEvent("loadend:qzres://zip/index.html")) << E().Dump();
  ASSERT_TRUE(WaitFor([&] { return client_->Pixel(10, 10) == 0x80800000u; }))
      << std::hex << client_->Pixel(10, 10);
  EXPECT_EQ(client_->OpaqueCornerPaints(), 0);

  // Once the page stands still, so do its frames: the picture taken when it
  // settled brings the screencast one more frame of the same picture, and
  // that frame asks for no further picture (an idle window would otherwise
  // be painted again every second for as long as it is open).
  int paints = client_->paints();
  auto last_paint = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitFor([&] {
    if (client_->paints() != paints) {
      paints = client_->paints();
      last_paint = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - last_paint > std::chrono::seconds(4);
  })) << client_->paints() << " paints";

  // A change the screencast leaves out still reaches the window once the
  // page stood still a moment (the screencast drops a frame while three
  // before it are on their way, and sends nothing more until the next change;
  // here it sends nothing at all, and the page's own call is all there is).
  ASSERT_TRUE(engine()->SendForTesting(browser->GetIdentifier(), "Page.stopScreencast",
                                       Json::Value()));
  ASSERT_TRUE(Eval("document.querySelector('div').style.background = 'rgba(0,0,255,0.5)',"
                   " qt.send('changed'), true"));
  EXPECT_TRUE(WaitFor([&] { return client_->Pixel(10, 10) == 0x80000080u; }))
      << std::hex << client_->Pixel(10, 10);
  browser->GetHost()->CloseBrowser(true);
}

// A page that waits in a synchronous request held back by the test (until
// ReleasePages()); its script then sets window.got to the answer.
CefRefPtr<CefBrowser> ChromiumEngineTest::ABusyPage() {
  client_->SetPage("qzres://zip/index.html", "<p>page</p>");
  client_->SetPage("qzres://zip/held.txt", "held");
  CefRefPtr<CefBrowser> browser = Create("qzres://zip/index.html");
  if (!browser || !WaitForEvent("loadend:qzres://zip/index.html")) return nullptr;
  client_->HoldPages();
  browser->GetMainFrame()->ExecuteJavaScript(
      "var r = new XMLHttpRequest(); r.open('GET', 'held.txt', false); r.send();"
      " window.got = r.responseText;",
      "", 0);
  if (!WaitFor([&] { return client_->HeldPages() == 1; })) return nullptr;
  return browser;
}

// A script run in a page is sent, not waited for: the thread that runs it
// goes on with its other work (a closed view's end, the pages' notices)
// while the page is still busy with it.
TEST_F(ChromiumEngineTest, ARunScriptHoldsUpNothingWhileThePageIsBusy) {
  // Long enough that a wait for the script's end would outlast every wait below.
  base::ScopedSettingOverride long_commands(base::kEngineTimeoutMs, "599000");
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = ABusyPage();
  ASSERT_TRUE(browser) << E().Dump();
  auto ran = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(CefPostTask(TID_RENDERER, CefCreateClosureTask([ran] { *ran = true; })));
  EXPECT_TRUE(WaitFor([&] { return ran->load(); }));
  EXPECT_EQ(client_->HeldPages(), 1u);
  client_->ReleasePages();
  EXPECT_TRUE(WaitFor([&] {
    auto got = Eval("window.got");
    return got && got->Utf8() == "held";
  }));
  browser->GetHost()->CloseBrowser(true);
}

// A call into a page ends when the page goes: the thread that made it (the
// one that runs every page's calls) is not held until the call's bound.
TEST_F(ChromiumEngineTest, ACallIntoAPageThatClosesEndsWithThePage) {
  base::ScopedSettingOverride long_commands(base::kEngineTimeoutMs, "599000");
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = ABusyPage();
  ASSERT_TRUE(browser) << E().Dump();
  // A call the busy page cannot answer, then the page's close.
  const int64_t context = app_->main_context();
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  cef_layer::ChromiumEngine* chromium = engine();
  std::thread call([=] {
    *started = true;
    chromium->Evaluate(context, "1", test_support::ScaledMs(2 * test_support::kWaitBound));
    *ended = true;
  });
  ASSERT_TRUE(WaitFor([&] { return started->load(); }));
  browser->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(WaitFor([&] { return ended->load(); }));
  call.join();
  client_->ReleasePages();
}

// A port nobody listens on now.
int FreePort() { return test_support::RefusingPort().port(); }

// The messages on a debugging connection (JSON ended by NUL) until the
// answer with `id` (empty when none came).
std::vector<std::string> ReadUntilAnswer(int fd, int id) {
  std::vector<std::string> messages;
  std::string buffer;
  const std::string mark = "\"id\":" + std::to_string(id) + ",";
  const auto deadline = std::chrono::steady_clock::now() + test_support::kWaitBound;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    char chunk[65536];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, n);
    for (size_t end; (end = buffer.find('\0')) != std::string::npos;) {
      messages.push_back(buffer.substr(0, end));
      buffer.erase(0, end + 1);
      if (messages.back().find(mark) != std::string::npos) return messages;
    }
  }
  return {};
}

int ConnectTo(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Remote debugging serves the browser's protocol to this user alone: on a
// socket in a private folder, relayed to the engine's pipe, never on a TCP
// port. Another user cannot even connect.
TEST_F(ChromiumEngineTest, RemoteDebuggingReachesThisUserAlone) {
  base::ScopedSettingOverride debugging(base::kRemoteDebugging, "true");
  const int port = FreePort();
  ASSERT_TRUE(Initialize(TAMWICK_ENGINE_SUBPROCESS, port));
  char hex[8];
  snprintf(hex, sizeof hex, "%04X", port);
  for (const auto& p : ListeningPorts()) EXPECT_NE(p.substr(p.size() - 4), hex) << p;
  std::ifstream cmdline("/proc/" + std::to_string(engine()->BrowserPidForTesting()) + "/cmdline");
  std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  EXPECT_NE(args.find("--remote-debugging-pipe"), std::string::npos);
  EXPECT_EQ(args.find("--remote-debugging-port"), std::string::npos);

  const std::string path = engine()->DebuggingSocketForTesting();
  ASSERT_FALSE(path.empty());
  struct stat folder = {};
  ASSERT_EQ(stat(std::filesystem::path(path).parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(folder.st_uid, geteuid());

  client_->SetPage("qzres://zip/index.html", "<title>debugged</title>");
  CefRefPtr<CefBrowser> browser = Create("qzres://zip/index.html");
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForEvent("loadend:qzres://zip/index.html")) << E().Dump();

  // This user drives the browser through it and hears its events.
  const int fd = ConnectTo(path);
  ASSERT_GE(fd, 0);
  const std::string command = "{\"id\":7,\"method\":\"Target.getTargets\"}";
  ASSERT_EQ(write(fd, command.c_str(), command.size() + 1), ssize_t(command.size() + 1));
  std::vector<std::string> got = ReadUntilAnswer(fd, 7);
  ASSERT_FALSE(got.empty());
  EXPECT_NE(got.back().find("https://zip.qzres.invalid/index.html"), std::string::npos)
      << got.back().substr(0, 2000);
  browser->Reload();
  const std::string again = "{\"id\":8,\"method\":\"Browser.getVersion\"}";
  ASSERT_TRUE(WaitForEvent("loadend:qzres://zip/index.html"));
  ASSERT_EQ(write(fd, again.c_str(), again.size() + 1), ssize_t(again.size() + 1));
  got = ReadUntilAnswer(fd, 8);
  ASSERT_FALSE(got.empty());
  EXPECT_NE(got.back().find("\"product\""), std::string::npos) << got.back();
  bool event = false;
  for (const auto& m : got) event |= m.find("\"method\"") != std::string::npos;
  EXPECT_TRUE(event);
  close(fd);

  // Another user is kept out.
  if (geteuid() == 0) {
    const pid_t stranger = fork();
    ASSERT_GE(stranger, 0);
    if (stranger == 0) {
      if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
          setresuid(65534, 65534, 65534) != 0)
        _exit(2);
      _exit(ConnectTo(path) >= 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(stranger, &status, 0), stranger);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another user connected";
  }
  browser->GetHost()->CloseBrowser(true);
  // The socket and its folder go with the engine.
  CefShutdown();
  initialized_ = false;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path).parent_path()));
}

TEST_F(ChromiumEngineTest, ResourcesAndEvents) {
  ASSERT_TRUE(Initialize());

  test_support::HttpTestServer server;
  test_support::RefusingPort refusing;
  client_->SetPage("qzres://zip/index.html",
                   "<title>first</title><script>console.log('hello', 2);</script>"
                   "<iframe src='" + refusing.Url() + "'></iframe>"
                   "<iframe src='missing.html'></iframe>");
  CefRefPtr<CefBrowser> browser = Create("qzres://zip/index.html");
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForEvent("loadend:qzres://zip/index.html")) << E().Dump();
  EXPECT_TRUE(WaitForEvent("title:first")) << E().Dump();
  EXPECT_TRUE(WaitForEvent("console:hello 2:qzres://zip/index.html:1")) << E().Dump();
  EXPECT_TRUE(WaitForEvent("loaderror:-102:ERR_CONNECTION_REFUSED:" + refusing.Url()))
      << E().Dump();
  EXPECT_TRUE(WaitForEvent("loaderror:-302:ERR_UNKNOWN_URL_SCHEME:qzres://zip/missing.html"))
      << E().Dump();

  // A replaced entry is served new.
  client_->SetPage("qzres://zip/index.html",
                   "<script>window.answer = confirm('sure?');"
                   "window.open('other.html');"
                   "setTimeout(function() { throw new Error('boom'); }, 0);</script>"
                   "<a id=out href='" + server.Url("/x") + "'>out</a>"
                   "<a id=dl href='data:text/plain,abc' download='f.txt'>dl</a>");
  browser->Reload();
  ASSERT_TRUE(WaitForEvent("dialog:1:sure?")) << E().Dump();
  ASSERT_TRUE(WaitForEvent("popup:qzres://zip/other.html")) << E().Dump();
  ASSERT_TRUE(WaitFor([&] {
    auto v = Eval("window.answer");
    return v && v->type == cef_layer::PageValue::Type::kBool && v->b;
  }));
  EXPECT_TRUE(WaitFor([] { return E().HasPrefix("console:Uncaught Error: boom"); })) << E().Dump();

  // A link out of the app's pages is offered as a popup; nothing is fetched.
  ASSERT_TRUE(Eval("document.getElementById('out').click(), true"));
  EXPECT_TRUE(WaitForEvent("popup:" + server.Url("/x"))) << E().Dump();
  ASSERT_TRUE(Eval("document.getElementById('dl').click(), true"));
  EXPECT_TRUE(WaitForEvent("download:f.txt")) << E().Dump();
  auto still = Eval("location.href");
  ASSERT_TRUE(still);
  EXPECT_EQ(still->Utf8(), "https://zip.qzres.invalid/index.html");
  EXPECT_TRUE(server.Requests().empty());
  browser->GetHost()->CloseBrowser(true);
}

// No page message ends or freezes the engine: one over the pipe's limit from
// the pack's page or from a sub-frame of another site is dropped, big ones
// are refused by the page's bridge, console text is cut, and documents
// outside the pack have no binding to call.
TEST_F(ChromiumEngineTest, OversizedPageMessagesAreDroppedAndTheEngineGoesOn) {
  // A pipe limit of 8 MiB stands for the real one: the messages over it are
  // then of 9 MiB, not of 70 (which cost the browser seconds to write out).
  struct PipeLimit {
    PipeLimit() { cef_layer::SetPipeMessageLimitForTesting(8u << 20); }
    ~PipeLimit() { cef_layer::SetPipeMessageLimitForTesting(0); }
  } limit;
  ASSERT_TRUE(Initialize());
  test_support::HttpTestServer server;
  server.SetRoute("/frame.html",
                  test_support::HttpResponse::Text(
                      200, "<script>console.log('frame-binding:' + typeof __qzBridge);"
                           "console.log('x'.repeat(9 << 20));"
                           "console.log('frame-done');</script>"));
  client_->SetPage(
      "qzres://zip/index.html",
      "<script src='big.js'></script>"
      "<iframe src=\"data:text/html,<script>console.log('data-binding:' + typeof __qzBridge)"
      "</script>\"></iframe>"
      "<iframe src='" + server.Url("/frame.html") + "'></iframe>");
  client_->SetPage("qzres://zip/big.js",
                   "if (typeof __qzBridge === 'function') __qzBridge('y'.repeat(9 << 20));\n"
                   "try { qt.send('z'.repeat(5 << 20)); } catch (e) { console.log('refused'); }\n"
                   "console.log('c'.repeat(1 << 20));\n"
                   "qt.send('after');\n");
  int pid = engine()->BrowserPidForTesting();
  CefRefPtr<CefBrowser> browser = Create("qzres://zip/index.html");
  ASSERT_TRUE(browser);
  // Each of these waits spans several messages of megabytes through the
  // browser (tens of seconds on a crowded machine): a browser start's bound.
  ASSERT_TRUE(WaitFor([] { return E().Has("native:send:s:after"); }, test_support::kStartBound))
      << E().Dump().substr(0, 4000);
  ASSERT_TRUE(
      WaitFor([] { return E().HasPrefix("console:frame-done"); }, test_support::kStartBound))
      << E().Dump().substr(0, 4000);
  EXPECT_TRUE(E().HasPrefix("console:refused")) << E().Dump().substr(0, 4000);
  EXPECT_TRUE(E().HasPrefix("console:data-binding:undefined")) << E().Dump().substr(0, 4000);
  EXPECT_TRUE(E().HasPrefix("console:frame-binding:undefined")) << E().Dump().substr(0, 4000);
  EXPECT_EQ(E().Count("native:send:s:after"), 1);
  EXPECT_FALSE(E().Has("terminated"));
  EXPECT_EQ(engine()->BrowserPidForTesting(), pid);
  // The long console line arrived cut.
  EXPECT_TRUE(E().HasPrefix("console:ccc"));
  EXPECT_LT(E().Longest(), size_t{64 << 10});
  browser->GetHost()->CloseBrowser(true);
}

// A popup a person opens goes to the layer (and from there to the desktop
// browser) and is never loaded by the hidden browser itself.
TEST_F(ChromiumEngineTest, PopupsAreNeverLoadedByTheHiddenBrowser) {
  ASSERT_TRUE(Initialize());
  test_support::HttpTestServer server;
  client_->SetPage("qzres://zip/index.html",
                   "<body style='margin:0'>"
                   "<a id=link target=_blank href='" + server.Url("/link") +
                       "' style='display:block;width:100px;height:40px'>link</a>"
                   "<div id=open style='width:100px;height:40px'>open</div>"
                   "<script>document.getElementById('open').onclick = function() {"
                   "  window.open('" + server.Url("/opened") + "'); };</script></body>");
  CefRefPtr<CefBrowser> browser = Create("qzres://zip/index.html");
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForEvent("loadend:qzres://zip/index.html")) << E().Dump();
  auto click = [&](int y) {
    CefMouseEvent at;
    at.x = 20;
    at.y = y;
    browser->GetHost()->SendMouseClickEvent(at, MBT_LEFT, false, 1);
    browser->GetHost()->SendMouseClickEvent(at, MBT_LEFT, true, 1);
  };
  click(20);
  ASSERT_TRUE(WaitForEvent("popup:" + server.Url("/link"))) << E().Dump();
  click(60);
  ASSERT_TRUE(WaitForEvent("popup:" + server.Url("/opened"))) << E().Dump();
  // The page, whose renderer its popup shared, goes on taking input once
  // the popup is gone: a person clicks again (a click in the moment the
  // popup holds the page may be lost).
  bool again = false;
  for (int attempt = 0; attempt < 5 && !again; ++attempt) {
    click(60);
    again = win::testing::RunUntil(
        [&] { return E().Count("popup:" + server.Url("/opened")) == 2; }, std::chrono::seconds(3));
  }
  ASSERT_TRUE(again) << E().Dump();
  // Whatever the popups would have fetched is given time to arrive.
  EXPECT_FALSE(server.WaitForRequests(1, std::chrono::seconds(2)));
  for (const auto& r : server.Requests()) ADD_FAILURE() << "fetched " << r.target;
  browser->GetHost()->CloseBrowser(true);
}

TEST_F(ChromiumEngineTest, CrashAndLostBrowserRecover) {
  ASSERT_TRUE(Initialize());
  client_->SetPage("qzres://zip/index.html", "<p>page</p>");
  CefRefPtr<CefBrowser> browser = Create("qzres://zip/index.html");
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForEvent("loadend:qzres://zip/index.html")) << E().Dump();

  engine()->SendForTesting(browser->GetIdentifier(), "Page.crash", Json::Value());
  ASSERT_TRUE(WaitForEvent("terminated")) << E().Dump();
  ASSERT_TRUE(WaitFor([] { return E().Count("loadend:qzres://zip/index.html") >= 2; }))
      << E().Dump();

  int pid = engine()->BrowserPidForTesting();
  ASSERT_GT(pid, 0);
  kill(pid, SIGKILL);
  ASSERT_TRUE(WaitFor([] { return E().Count("terminated") >= 2; })) << E().Dump();
  ASSERT_TRUE(WaitFor([] { return E().Count("loadend:qzres://zip/index.html") >= 3; }))
      << E().Dump();
  EXPECT_NE(engine()->BrowserPidForTesting(), pid);
  browser->GetHost()->CloseBrowser(true);
}

}  // namespace
