/*
 * Runs the client's main window inside the test process. SetUp points every server setting at a
 * loopback HttpTestServer, builds the resource packs and a two-edition game tree in a temporary
 * folder, installs a counting UI loop and a recording tray host, registers the scripted main page
 * and initializes CEF; TearDown undoes these steps. When the scripted page loads, it registers a
 * callback for every name the shared Recorder holds and then marks its context ready, so page()
 * yields a document only once it is listening. The Wait methods poll the Recorder while WaitFor
 * pumps the UI loop.
 */
#include "tests/support/main_window_harness.h"

#include <algorithm>
#include <map>
#include <utility>

#include "addons/base_add_on_manager.h"
#include "addons/font_manager.h"
#include "addons/game_start.h"
#include "addons/model_replace.h"
#include "addons/original.h"
#include "addons/role_bind.h"
#include "addons/single_add_on_manager.h"
#include "browser/bind_character_window.h"
#include "browser/client_app.h"
#include "browser/splash_window.h"
#include "client/wow_config_manager.h"
#include "client/wow_info_manager.h"
#include "client/wow_thread.h"
#include "client/wow_wtf_config_manager.h"
#include "client/xunyou.h"
#include "browser/client_handler.h"
#include "client/statistics_manager.h"
#include "foundation/file_util.h"
#include "platform/base/edition.h"
#include "platform/base/json_compat.h"
#include "platform/base/paths.h"
#include "platform/base/utf.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/cef_task.h"
#include "platform/cef/chromium_engine.h"
#include "platform/cef/runtime.h"
#include "platform/cef/threads.h"
#include "platform/win/frames.h"
#include "platform/win/ui_loop.h"
#include "platform/win/win_api.h"
#include "tests/support/info_package_generator.h"
#include "tools/pack_builder/pack_builder.h"

namespace test_support {

namespace {

// Registered by the constructor next to the notice name, so progress messages are recorded without
// a Listen call.
constexpr char kProgressMessage[] = "qz.action.onSetProgress";

// The window layer's loop. A quit with no nested loop running (the last
// browser closed) is only counted, since the test runs the loop itself; a
// nested loop (a modal window) ends as it does in the client.
class HarnessLoop : public cef_layer::UiLoop {
 public:
  // The counter is shared with the harness, which reads how many top-level quits were asked for.
  explicit HarnessLoop(std::shared_ptr<std::atomic<int>> quits) : quits_(std::move(quits)) {}
  bool Post(std::function<void()> task, int64 delay_ms) override {
    // A delay of zero or less posts the task to run as soon as possible rather than with a timer.
    if (delay_ms <= 0) return win::PostTask(std::move(task));
    return win::PostDelayedTask(std::move(task), std::chrono::milliseconds(delay_ms));
  }
  bool IsCurrent() override { return win::IsUIThread(); }
  // depth_ counts the nested runs under way, which lets Quit tell a modal loop from the top level.
  bool Run() override {
    ++depth_;
    const bool result = win::RunMessageLoop();
    --depth_;
    return result;
  }
  // At depth 0 the quit is only counted, because the test's own RunUntil drives the loop and must
  // not be ended by the last browser closing.
  void Quit() override {
    if (depth_ > 0)
      win::QuitMessageLoop();
    else
      ++*quits_;
  }

 private:
  std::shared_ptr<std::atomic<int>> quits_;
  int depth_ = 0;  // UI thread only
};

// The application object, remembering the main frame's script context of
// each browser (the main page's, in Chromium).
class ContextApp : public client_app {
 public:
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    client_app::OnContextCreated(browser, frame, context);
    // Only main-frame contexts are kept, so a subframe's context never replaces the page's.
    if (!frame->IsMain()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // A later context for the same browser, as after a reload, overwrites the earlier one.
    contexts_[browser->GetIdentifier()] = context->id();
  }
  int64 context(int browser) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = contexts_.find(browser);
    // 0 stands for no context yet; page_context and CreateMainWindow treat it as a page that has
    // not loaded.
    return it == contexts_.end() ? 0 : it->second;
  }

 private:
  std::mutex mutex_;
  std::map<int, int64> contexts_;
};

}  // namespace

// What the main page received; shared with the page's scripts.
class MainWindowHarness::Recorder {
 public:
  // The names every newly loaded page registers a callback for; duplicates collapse because this
  // is a set.
  void AddName(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    names_.insert(name);
  }
  std::set<std::string> names() {
    std::lock_guard<std::mutex> lock(mutex_);
    return names_;
  }
  void Record(const std::string& name, std::vector<PageValue> args) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first argument of a notice is parsed as JSON. A missing or non-string argument or bad
    // JSON still records an entry (its text, and a null value), so notices_ and notice_texts_ stay
    // index for index.
    if (name == kNoticeName) {
      const std::string text =
          !args.empty() && args[0].type == PageValue::Type::kString
              ? base::UTF16ToUTF8(args[0].s)
              : std::string();
      Json::Value parsed;
      if (!base::ParseJsonText(text, &parsed)) parsed = Json::Value();
      notice_texts_.push_back(text);
      notices_.push_back(parsed);
    }
    // Every message, notices included, is also kept in the full message list.
    messages_.push_back(PageMessage{name, std::move(args)});
  }
  void SetReady(int64_t context) {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_.insert(context);
  }
  bool IsReady(int64_t context) {
    std::lock_guard<std::mutex> lock(mutex_);
    return ready_.count(context) != 0;
  }
  std::vector<Json::Value> notices() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
  }
  std::vector<std::string> notice_texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notice_texts_;
  }
  std::vector<PageMessage> messages(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty name returns every recorded message.
    if (name.empty()) return messages_;
    std::vector<PageMessage> out;
    for (const auto& m : messages_)
      if (m.name == name) out.push_back(m);
    return out;
  }
  // Names and ready contexts survive Clear, so the current page stays ready and listening.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.clear();
    notice_texts_.clear();
    messages_.clear();
  }

 private:
  std::mutex mutex_;
  std::set<std::string> names_;
  std::set<int64_t> ready_;
  std::vector<Json::Value> notices_;
  std::vector<std::string> notice_texts_;
  std::vector<PageMessage> messages_;
};

namespace {

// Registers the recording callback of `name` in `page`.
void ListenIn(cef_layer::ScriptedDocument& page, const std::string& name,
              const std::shared_ptr<MainWindowHarness::Recorder>& recorder);

}  // namespace

// The notice and progress names are registered before any page can load, so the first page listens
// for both.
MainWindowHarness::MainWindowHarness() : recorder_(std::make_shared<Recorder>()) {
  recorder_->AddName(kNoticeName);
  recorder_->AddName(kProgressMessage);
}

MainWindowHarness::~MainWindowHarness() = default;

namespace {

void ListenIn(cef_layer::ScriptedDocument& page, const std::string& name,
              const std::shared_ptr<MainWindowHarness::Recorder>& recorder) {
  // The page holds the callback only through a weak pointer, so it never keeps the Recorder alive;
  // once the harness is gone, messages are dropped.
  std::weak_ptr<MainWindowHarness::Recorder> weak = recorder;
  page.CallNative(client_app::kExtensionName, "setMessageCallback",
                  {PageValue::String(name),
                   page.MakeFunction([weak, name](const std::vector<PageValue>& args) {
                     if (auto r = weak.lock())
                       r->Record(name, args.size() == 2 ? args[1].items
                                                        : std::vector<PageValue>{});
                     return PageValue::Undefined();
                   })});
}

}  // namespace

void MainWindowHarness::SetUp() {
  temp_ = std::make_unique<ScopedTempDir>();
  // Saved so that TearDown can put back the folder that was in force before this test.
  saved_program_folder_ = base::ProgramFolderOverrideForTesting();
  program_folder_ = temp_->path() / "program";
  fs::create_directories(program_folder_);
  base::SetProgramFolderForTesting(program_folder_);

  server_ = std::make_unique<HttpTestServer>();
  ASSERT_TRUE(server_->started());
  const std::string base_url = server_->BaseUrl();
  // Each override lasts until TearDown clears overrides_.
  auto set = [this](std::string_view key, const std::string& value) {
    overrides_.push_back(std::make_unique<base::ScopedSettingOverride>(key, value));
  };
  // All these services share the one loopback server, so routes set on server_ answer every one of
  // them.
  for (const char* key : {base::kUpdateServer, base::kProductSite, base::kDownloadSite,
                          base::kAddonSite, base::kStatisticsServer,
                          base::kCharacterRecordServer, base::kPassportServer,
                          base::kNewsServer, base::kPartnerDownloadServer})
    set(key, base_url);
  set(base::kFeedbackUrl, base_url + "/feedback.php");
  set(base::kRegistryFile, (program_folder_ / "registry.reg").string());
  set(base::kAutostartFolder, (program_folder_ / "autostart").string());
  // The Chromium engine is used only when a subprocess path was set; otherwise the scripted engine
  // stands in.
  const bool chromium = !chromium_subprocess_.empty();
  set(base::kBrowserEngine, chromium ? "chromium" : "scripted");
  set(base::kEngineTimeoutMs, ScaledSettingMs(kWaitBound));
  // The adapter address reader always yields the same single six-byte address, so anything derived
  // from it is the same on every run.
  SetAdapterAddressReaderForTesting([](std::vector<std::string>* addresses) {
    *addresses = {std::string("\x00\x1A\x2B\x3C\x4D\x5E", 6)};
    return true;
  });
  // The statistics request timeout is cut to 5 s here; TearDown sets it back to 30 s.
  CStatisticsManager::SetRequestTimeoutForTesting(std::chrono::seconds(5));
  // The hook captures copies of the shared pointers rather than this, and records the last
  // argument of each call (empty when there are none).
  auto mutex = opened_mutex_;
  auto opened = opened_;
  SetOpenUrlHookForTesting([mutex, opened](const std::vector<std::string>& argv) {
    std::lock_guard<std::mutex> lock(*mutex);
    opened->push_back(argv.empty() ? std::string() : argv.back());
  });

  // The resource pack: the source tree's pages, with a stand-in main page
  // while the tree has none (the scripted page answers for it anyway).
  const fs::path source(TAMWICK_SOURCE_DIR);
  std::vector<fs::path> roots = {source / "pages"};
  if (!fs::exists(source / "pages" / "index.html")) {
    const fs::path extra = temp_->path() / "harness_pages";
    WriteFile(extra / "index.html", "<!DOCTYPE html><html><body>main</body></html>\n");
    roots.push_back(extra);
  }
  const std::string password = base::GetSetting(base::kResourcePackPassword);
  std::string error;
  // Both packs are built from the same roots and password; && stops at the first failure, whose
  // message is left in error.
  const bool packed =
      pack_builder::BuildPack(roots, program_folder_ / "resources-classic.pak", password,
                              &error) &&
      pack_builder::BuildPack(roots, program_folder_ / "resources.pak", password, &error);
  ASSERT_TRUE(packed) << error;

  // The game tree, both editions.
  game_root_ = temp_->path() / "game";
  // Both edition folders are written so that either current edition finds its executable and
  // Config.wtf.
  for (const char* edition : {"_classic_", "_retail_"}) {
    WriteFile(game_root_ / edition / "Wow.exe", "game");
    WriteFile(game_root_ / edition / "WTF" / "Config.wtf", "SET gxApi \"D3D11\"\r\n");
    fs::create_directories(game_root_ / edition / "Interface" / "AddOns");
  }

  layer_ = std::make_unique<win::testing::ScopedWindowLayer>();
  ASSERT_TRUE(layer_->ok());
  // A fixed 1920 x 1040 work area makes window placement the same on every machine.
  win::testing::SetWorkArea(win::RECT{0, 0, 1920, 1040});
  tray_host_ = std::make_shared<win::RecordingTrayHost>();
  win::SetTrayHost(tray_host_);
  cef_layer::SetUiLoopForTesting(std::make_shared<HarnessLoop>(quits_));
  // Pages from an earlier test are dropped before the main page is registered again.
  cef_layer::ScriptedEngine::ClearPages();
  RegisterMainPage();

  app_ = new ContextApp();
  const char* argv[] = {"/opt/tamwick/Tamwick-WOW-Classic"};
  CefMainArgs args(1, const_cast<char**>(argv));
  CefSettings settings;
  settings.no_sandbox = true;
  if (chromium) settings.browser_subprocess_path = chromium_subprocess_;
  initialized_ = CefInitialize(args, settings, app_.get());
  ASSERT_TRUE(initialized_);
  // With create_on_setup_ off, the test calls CreateMainWindow itself, for instance after
  // installing managers or settings.
  if (create_on_setup_) {
    ASSERT_TRUE(CreateMainWindow());
  }
}

void MainWindowHarness::TearDown() {
  if (initialized_) {
    // The main window is closed only while its window handle still exists.
    if (window_ && hwnd() && win::IsWindow(hwnd())) CloseMainWindow();
    // Popups and the splash go with their windows; then nothing is left.
    EXPECT_TRUE(WaitFor([] { return ClientHandler::BrowserCount() == 0; }))
        << ClientHandler::BrowserCount() << " browsers left";
    // Pending file-thread work is given a chance to finish before CefShutdown runs.
    DrainFileThread();
  }
  window_ = nullptr;
  if (initialized_) CefShutdown();
  initialized_ = false;
  app_ = nullptr;
  cef_layer::ScriptedEngine::ClearPages();
  cef_layer::SetUiLoopForTesting(nullptr);
  win::SetTrayHost(nullptr);
  layer_.reset();
  SetOpenUrlHookForTesting(nullptr);
  SetAdapterAddressReaderForTesting({});
  // Puts back the 30 s statistics timeout that SetUp shortened.
  CStatisticsManager::SetRequestTimeoutForTesting(std::chrono::seconds(30));
  if (server_) server_->Stop();
  overrides_.clear();
  base::SetProgramFolderForTesting(saved_program_folder_);
  // Every test starts in the classic edition, whatever edition the previous test chose.
  base::SetCurrentEdition(base::ClientEdition::kClassic);
}

void MainWindowHarness::RegisterMainPage() {
  std::weak_ptr<Recorder> weak = recorder_;
  cef_layer::ScriptedEngine::RegisterPage(kMainPage, [weak](cef_layer::ScriptedDocument& page) {
    auto recorder = weak.lock();
    // Once the Recorder is gone, the page registers nothing and is never marked ready.
    if (!recorder) return;
    for (const std::string& name : recorder->names()) ListenIn(page, name, recorder);
    // Something to see in the window's pictures.
    page.Paint(0xFF1E3A5Au);
    // Ready is set last, after every callback is registered, so page() never returns a document
    // that could miss a message.
    recorder->SetReady(page.context());
  });
}

// Under Chromium it waits, up to kStartBound, for the main frame's context; under the scripted
// engine it waits for page() to return a ready document.
bool MainWindowHarness::CreateMainWindow() {
  window_ = MakeMainWindow();
  if (!window_->CreateHidden()) return false;
  if (!chromium_subprocess_.empty())
    return WaitFor([this] { return page_context() != 0; }, kStartBound);
  return WaitFor([this] { return page() != nullptr; });
}

bool MainWindowHarness::SplashGone() {
  CefRefPtr<CSplashWindow> splash = window_ ? window_->splash_window() : nullptr;
  if (!splash) return true;
  const win::HWND top = splash->GetHWND();
  CefRefPtr<ClientHandler> handler = splash->client_handler();
  // Without a splash the answer is true; otherwise its window must be gone and its handler must
  // hold no browser.
  return (!top || !win::IsWindow(top)) && (!handler || !handler->GetBrowser());
}

bool MainWindowHarness::CloseMainWindow() {
  if (!window_) return false;
  CefRefPtr<ClientHandler> client = window_->client_handler();
  // The client handler is taken before Close so the wait can still check its browser afterwards; w
  // keeps the window alive until the posted task runs.
  CefRefPtr<CWowMainWindow> w = window_;
  if (!RunOnUi([w] { w->Close(); })) return false;
  return WaitFor([client] { return !client || !client->GetBrowser(); });
}

// Each overload stores the given object in the matching member of the window, replacing what the
// window made itself.
void MainWindowHarness::Install(CefRefPtr<CWowConfigManager> value) {
  window_->Store(window_->settings_manager_, value);
}
void MainWindowHarness::Install(CefRefPtr<CWowInfoManager> value) {
  window_->Store(window_->info_manager_, value);
}
void MainWindowHarness::Install(CefRefPtr<CSingleAddOnManager> value) {
  window_->Store(window_->single_addon_manager_, value);
}
void MainWindowHarness::Install(CefRefPtr<CBaseAddOnManager> value) {
  window_->Store(window_->base_addon_manager_, value);
}
void MainWindowHarness::Install(CefRefPtr<CXunyou> value) { window_->Store(window_->xunyou_, value); }
void MainWindowHarness::Install(CefRefPtr<COriginal> value) {
  window_->Store(window_->original_, value);
}
void MainWindowHarness::Install(CefRefPtr<CModelReplace> value) {
  window_->Store(window_->model_replace_, value);
}
void MainWindowHarness::Install(CefRefPtr<CWowWTFConfigManager> value) {
  window_->Store(window_->wtf_config_manager_, value);
}
void MainWindowHarness::Install(CefRefPtr<CGameStart> value) {
  window_->Store(window_->game_start_, value);
}
void MainWindowHarness::Install(CefRefPtr<CRoleBind> value) {
  window_->Store(window_->role_bind_, value);
}
void MainWindowHarness::Install(CefRefPtr<CWowThread> value) {
  window_->Store(window_->game_watcher_, value);
}
void MainWindowHarness::Install(CefRefPtr<CFontManager> value) {
  window_->Store(window_->font_manager_, value);
}
void MainWindowHarness::Install(CefRefPtr<CBindCharacterWindow> value) {
  window_->Store(window_->bind_window_, value);
}

CefRefPtr<CWowConfigManager> MainWindowHarness::InstallSettings() {
  // The settings file lives in the current edition's config folder under the program folder, which
  // is created first.
  const fs::path path = program_folder_ /
                        std::string(base::CurrentEditionTable().config_folder) / "VexSetting.ini";
  fs::create_directories(path.parent_path());
  CefRefPtr<CWowConfigManager> settings(
      new CWowConfigManager(CefString(path.string()), MainWindowSinkForwarder::Get()));
  Install(settings);
  return settings;
}

CefRefPtr<CWowInfoManager> MainWindowHarness::InstallInfo(
    const std::vector<std::pair<std::string, std::string>>& values) {
  const std::string info_name(base::CurrentEditionTable().info_name);
  InfoFileDescription description;
  description.values = values;
  const fs::path package = temp_->path() / "info-package.zip";
  // Any package from an earlier call is deleted first, so each call starts from a new archive.
  fs::remove(package);
  if (!WriteInfoPackage(package, info_name, BuildInfoFile(description))) return nullptr;
  // Both routes are set before LoadInfo runs; null comes back when the package cannot be written
  // or LoadInfo fails.
  server_->SetRoute("/wow/log.html", HttpResponse::Text(200, "<html>notes</html>"));
  server_->SetRoute(std::string(base::CurrentEditionTable().info_server_path),
                    HttpResponse::Text(200, ReadFile(package)));
  CefRefPtr<CWowInfoManager> info(new CWowInfoManager());
  if (!info->LoadInfo()) return nullptr;
  Install(info);
  return info;
}

fs::path MainWindowHarness::game_executable() const {
  // Paths follow the current edition's folder in the game tree that SetUp wrote.
  return game_root_ / std::string(base::CurrentEditionTable().edition_folder) / "Wow.exe";
}

fs::path MainWindowHarness::config_wtf() const {
  return game_root_ / std::string(base::CurrentEditionTable().edition_folder) / "WTF" /
         "Config.wtf";
}

std::vector<std::string> MainWindowHarness::opened_urls() {
  std::lock_guard<std::mutex> lock(*opened_mutex_);
  return *opened_;
}

std::shared_ptr<cef_layer::ScriptedDocument> MainWindowHarness::page() {
  if (!window_) return nullptr;
  CefRefPtr<ClientHandler> client = window_->client_handler();
  CefRefPtr<CefBrowser> browser = client ? client->GetBrowser() : nullptr;
  cef_layer::ScriptedEngine* engine = cef_layer::ScriptedEngine::Current();
  if (!browser || !engine) return nullptr;
  auto document = engine->Document(browser->GetIdentifier());
  // Null until a browser exists, the scripted engine is the current one, and its document is alive
  // and marked ready by the Recorder.
  if (!document || !document->alive() || !recorder_->IsReady(document->context())) return nullptr;
  return document;
}

int64_t MainWindowHarness::page_context() const {
  // The cast gives null when the app is not a ContextApp, and then the result is 0.
  auto* app = dynamic_cast<ContextApp*>(app_.get());
  CefRefPtr<ClientHandler> client = window_ ? window_->client_handler() : nullptr;
  CefRefPtr<CefBrowser> browser = client ? client->GetBrowser() : nullptr;
  return app && browser ? app->context(browser->GetIdentifier()) : 0;
}

std::string MainWindowHarness::EvalInPage(const std::string& expression) {
  auto* engine = dynamic_cast<cef_layer::ChromiumEngine*>(cef_layer::CurrentEngine());
  // Works only under Chromium with a loaded page; "<no page>" and "<no answer>" are the failure
  // results.
  if (!engine || !page_context()) return "<no page>";
  auto value = engine->Evaluate(
      page_context(),
      "(function(){try{return String(" + expression + ");}catch(e){return 'error: '+e;}})()",
      ScaledMs(kWaitBound));
  return value ? value->Utf8() : "<no answer>";
}

void MainWindowHarness::Listen(const std::string& name) {
  recorder_->AddName(name);
  // The name is added for pages that load later and registered at once in the current page, if
  // there is one.
  if (auto document = page()) ListenIn(*document, name, recorder_);
}

bool MainWindowHarness::SendFromPage(const std::string& name, std::vector<PageValue> args) {
  auto document = page();
  if (!document) return false;
  // Sends the message to the client through the extension's sendMessage, with the name and the
  // arguments as one array.
  document->CallNative(client_app::kExtensionName, "sendMessage",
                       {PageValue::String(name), PageValue::Array(std::move(args))});
  return true;
}

std::vector<Json::Value> MainWindowHarness::notices() { return recorder_->notices(); }
std::vector<std::string> MainWindowHarness::notice_texts() { return recorder_->notice_texts(); }
std::vector<PageMessage> MainWindowHarness::messages(const std::string& name) {
  return recorder_->messages(name);
}
void MainWindowHarness::ClearReceived() { recorder_->Clear(); }

bool MainWindowHarness::WaitForNotice(const std::string& name, Json::Value* out, size_t skip,
                                      std::chrono::milliseconds bound) {
  Json::Value found;
  const bool ok = WaitFor(
      [&] {
        // The whole notice list is scanned again on each poll; with skip 1 the second notice whose
        // "name" equals name is returned.
        size_t seen = 0;
        for (const Json::Value& notice : recorder_->notices()) {
          if (!notice.isObject() || notice.get("name", "").asString() != name) continue;
          if (seen++ == skip) {
            found = notice;
            return true;
          }
        }
        return false;
      },
      bound);
  if (ok && out) *out = found;
  return ok;
}

bool MainWindowHarness::WaitForNoticeMatching(const std::function<bool(const Json::Value&)>& match,
                                              Json::Value* out, std::chrono::milliseconds bound) {
  Json::Value found;
  const bool ok = WaitFor(
      [&] {
        for (const Json::Value& notice : recorder_->notices())
          if (match(notice)) {
            found = notice;
            return true;
          }
        return false;
      },
      bound);
  if (ok && out) *out = found;
  return ok;
}

bool MainWindowHarness::WaitForMessage(const std::string& name, PageMessage* out, size_t count,
                                       std::chrono::milliseconds bound) {
  std::vector<PageMessage> got;
  const bool ok = WaitFor(
      [&] {
        got = recorder_->messages(name);
        return got.size() >= count;
      },
      bound);
  // count 2 gives got[1]; a count of 0 succeeds at once and leaves out untouched.
  if (ok && out && count > 0) *out = got[count - 1];
  return ok;
}

bool MainWindowHarness::WaitFor(const std::function<bool()>& done,
                                std::chrono::milliseconds bound) {
  // Polling runs through RunUntil, so the UI loop keeps pumping and posted tasks and callbacks run
  // while the test waits.
  return win::testing::RunUntil(done, bound);
}

bool MainWindowHarness::RunOnUi(std::function<void()> task) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  // The task runs on the UI thread while WaitFor pumps; false when posting fails or the wait times
  // out.
  if (!win::PostTask([ran, task = std::move(task)] {
        task();
        ran->store(true);
      }))
    return false;
  return WaitFor([ran] { return ran->load(); });
}

bool MainWindowHarness::DrainFileThread(std::chrono::milliseconds bound) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  // True once a marker task posted to the file thread has run within bound.
  if (!cef_layer::PostTask(TID_FILE, [ran] { ran->store(true); })) return false;
  return WaitFor([ran] { return ran->load(); }, bound);
}

fs::path MainWindowHarness::WritePng(win::HWND window, const std::string& name) {
  const fs::path path = fs::path(testing::TempDir()) / name;
  // The picture goes to the test temp folder; an empty path means the frame could not be written.
  return win::WriteWindowFramePng(window, path) ? path : fs::path();
}

}  // namespace test_support
