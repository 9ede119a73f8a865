// The chromium engine's two latencies on one 1210x732 view, printed as
// median and 95th percentile:
//   round trip: native code calls a page function that calls a native back;
//   frame: a click that toggles the page's background, to the first frame
//          showing the new colour.
// The program is its own browser sub-process program. Needs /usr/bin/chromium.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/base/manual_reset_event.h"
#include "platform/base/settings.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/cef_stream.h"
#include "platform/cef/cef_task.h"
#include "platform/win/testing.h"

namespace {

using Clock = std::chrono::steady_clock;

// The page starts red and flips between red and blue on every mousedown; on load it registers a
// function with the native side that calls qb.back() and returns true.
constexpr char kPage[] =
    "<!DOCTYPE html><body style='margin:0;background:rgb(255,0,0)'><script>"
    "var flip = false;"
    "document.addEventListener('mousedown', function() {"
    "  flip = !flip; document.body.style.background = flip ? 'rgb(0,0,255)' : 'rgb(255,0,0)'; });"
    "qb.register(function() { qb.back(); return true; });"
    "</script></body>";

// One object serves as the app, the render-process handler and the V8 handler for the extension's
// native functions, so the events it sets are visible to main's waits.
class App : public CefApp, public CefRenderProcessHandler, public CefV8Handler {
 public:
  void OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine> line) override {
    line->AppendSwitch("disable-gpu");
  }
  void OnRegisterCustomSchemes(CefRefPtr<CefSchemeRegistrar> registrar) override {
    registrar->AddCustomScheme("qzres", true, false, false);
  }
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
  // The extension defines the qb object; register and back are native functions that land in
  // Execute below.
  void OnWebKitInitialized() override {
    CefRegisterExtension("bench/native",
                         "var qb = {}; (function() {\n"
                         "  qb.register = function(f) { native function register(); register(f); };\n"
                         "  qb.back = function() { native function back(); back(); };\n"
                         "})();\n",
                         this);
  }
  // Every call returns true. "register" keeps its first argument and the current context for Call
  // and signals registered; "back" signals back.
  bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& args,
               CefRefPtr<CefV8Value>&, CefString&) override {
    if (name == "register" && !args.empty()) {
      function_ = args[0];
      context_ = CefV8Context::GetCurrentContext();
      registered.Set();
    } else if (name == "back") {
      back.Set();
    }
    return true;
  }
  // Render thread: calls the registered page function.
  void Call() {
    if (function_) function_->ExecuteFunctionWithContext(context_, nullptr, {});
  }
  base::ManualResetEvent registered;
  base::ManualResetEvent back;

 private:
  CefRefPtr<CefV8Value> function_;
  CefRefPtr<CefV8Context> context_;
  IMPLEMENT_REFCOUNTING(App);
};

class Client : public CefClient, public CefRenderHandler, public CefRequestHandler {
 public:
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  // A fixed 1210x732 view.
  bool GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
    rect = CefRect(0, 0, 1210, 732);
    return true;
  }
  // Samples only the first pixel of each frame, so blue and red describe the latest painted
  // frame's top-left corner.
  void OnPaint(CefRefPtr<CefBrowser>, PaintElementType, const RectList&, const void* buffer, int,
               int) override {
    const auto* p = static_cast<const uint8_t*>(buffer);
    blue = p[0] > 200 && p[2] < 50;  // BGRA
    red = p[2] > 200 && p[0] < 50;
  }
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                   CefRefPtr<CefRequest>) override {
    // Every request gets kPage; the length leaves out the terminating NUL.
    CefRefPtr<CefStreamReader> stream =
        CefStreamReader::CreateForData(const_cast<char*>(kPage), sizeof kPage - 1);
    return new CefStreamResourceHandler("text/html", stream);
  }
  std::atomic<bool> blue{false}, red{false};
  IMPLEMENT_REFCOUNTING(Client);
};

void Print(const char* what, std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("%s: no samples\n", what);
    return;
  }
  std::sort(ms.begin(), ms.end());
  // The p95 index is size*95/100, e.g. 1000 samples give index 950 and 100 samples give index 95.
  std::printf("%s: %zu samples, median %.2f ms, p95 %.2f ms\n", what, ms.size(),
              ms[ms.size() / 2], ms[ms.size() * 95 / 100]);
}

double Since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  CefRefPtr<App> app = new App();
  CefMainArgs args(argc, argv);
  // A non-negative result means this run was a browser sub-process that has finished, so its code
  // is returned.
  int role = CefExecuteProcess(args, app.get(), nullptr);
  if (role >= 0) return role;

  base::ScopedSettingOverride engine(base::kBrowserEngine, "chromium");
  base::ScopedSettingOverride timeout(base::kEngineTimeoutMs, "10000");
  win::testing::ScopedWindowLayer window_layer;
  CefSettings settings;
  settings.command_line_args_disabled = true;
  if (!window_layer.ok() || !CefInitialize(args, settings, app.get())) {
    std::fprintf(stderr, "the browser did not start\n");
    return 1;
  }
  CefRefPtr<Client> client = new Client();
  CefWindowInfo info;
  // Windowless, so frames arrive through Client::OnPaint.
  info.SetAsWindowless(nullptr, false);
  CefRefPtr<CefBrowser> browser = CefBrowserHost::CreateBrowserSync(
      info, client.get(), "qzres://zip/bench.html", CefBrowserSettings(), nullptr);
  // The page counts as loaded once its script has called qb.register.
  if (!browser || !win::testing::RunUntil([&] { return app->registered.IsSet(); },
                                          std::chrono::seconds(20))) {
    std::fprintf(stderr, "the page did not load\n");
    CefShutdown();
    return 1;
  }

  std::vector<double> trips;
  for (int i = 0; i < 1000; ++i) {
    // Reset before posting, so a signal from the previous trip is not counted.
    app->back.Reset();
    auto start = Clock::now();
    // The task runs Call on the render thread; the page function's qb.back() sets back, ending the
    // trip.
    cef_layer::PostTask(TID_RENDERER, [app] { app->Call(); });
    // On a 5 s timeout the loop stops and only the samples so far are printed.
    if (!app->back.WaitFor(std::chrono::seconds(5))) break;
    trips.push_back(Since(start));
  }
  Print("message round trip", trips);

  std::vector<double> frames;
  // Waits for a red frame so the first click is expected to turn the page blue.
  win::testing::RunUntil([&] { return client->red.load(); }, std::chrono::seconds(5));
  CefMouseEvent at;
  at.x = 600;
  at.y = 300;
  bool want_blue = true;
  for (int i = 0; i < 100; ++i) {
    auto start = Clock::now();
    // Press then release at (600, 300); the page reacts to the press.
    browser->GetHost()->SendMouseClickEvent(at, MBT_LEFT, false, 1);
    browser->GetHost()->SendMouseClickEvent(at, MBT_LEFT, true, 1);
    // Each click flips the expected colour, matching the page's toggle.
    bool shown = win::testing::RunUntil(
        [&] { return want_blue ? client->blue.load() : client->red.load(); },
        std::chrono::seconds(5));
    if (!shown) break;
    frames.push_back(Since(start));
    want_blue = !want_blue;
  }
  Print("frame latency", frames);
  browser->GetHost()->CloseBrowser(true);
  CefShutdown();
  return 0;
}
