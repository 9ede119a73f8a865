// The browser process: its start on a DevTools pipe, the probe of how its
// frames carry alpha, its end, and its start again after it was lost; and
// remote debugging, which reaches it through that pipe.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "platform/base/file_access.h"
#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/cef_command_line.h"
#include "platform/cef/chromium_engine.h"
#include "platform/cef/chromium_protocol.h"
#include "platform/cef/devtools_relay.h"
#include "platform/process/process_list.h"
#include "platform/process/spawn.h"

namespace cef_layer {

namespace {

std::atomic<size_t> g_pipe_message_limit{DevToolsPipe::kMaxMessage};

// Debian's /usr/bin/chromium is a shell script that prepares a desktop
// browser (its extensions, its keys, a sweep of old crash reports) and then
// runs /usr/lib/chromium/chromium. None of that is for a browser without
// windows of its own, and its dozen commands delay every start (some 50 ms
// on a slow machine): the default starts the program itself. A path set to
// anything else is started as it is.
std::string BrowserProgram(std::string configured) {
  constexpr char kLauncher[] = "/usr/bin/chromium";
  constexpr char kProgram[] = "/usr/lib/chromium/chromium";
  if (configured.empty()) configured = kLauncher;
  if (configured == kLauncher && access(kProgram, X_OK) == 0) return kProgram;
  return configured;
}

}  // namespace

void SetPipeMessageLimitForTesting(size_t bytes) {
  g_pipe_message_limit = bytes ? bytes : DevToolsPipe::kMaxMessage;
}

void ChromiumEngine::StartDebugging() {
  if (!base::GetSettingBool(base::kRemoteDebugging, false)) return;
  if (config_.remote_debugging_port <= 0) {
    LOG(WARNING) << "remote debugging asked for without a port; left off";
    return;
  }
  // Never a TCP port, which every local user could reach: the pipe is
  // relayed to a socket in a folder of this user's own.
  auto relay = std::make_unique<DevToolsRelay>(
      [this](const std::string& method, const Json::Value& params, const std::string& session,
             DevToolsPipe::Callback callback) {
        std::lock_guard<std::mutex> lock(mutex_);
        return pipe_ && pipe_->Send(method, params, session, std::move(callback));
      });
  if (!relay->Start(base::RuntimeFolder())) return;
  LOG(WARNING) << "remote debugging is on for this user only: the browser's DevTools protocol "
               << "(JSON messages ended by NUL) on " << relay->socket_path().string();
  relay_ = std::move(relay);
}

bool ChromiumEngine::StartBrowser() {
  const std::string chromium = BrowserProgram(base::GetSetting(base::kChromiumPath));
  if (access(chromium.c_str(), X_OK) != 0) {
    LOG(ERROR) << "the browser program " << chromium << " is missing";
    return false;
  }
  std::string program = config_.subprocess_path;
  if (program.empty()) {
    std::error_code error;
    program = std::filesystem::read_symlink("/proc/self/exe", error).string();
  }
  if (program.empty() || access(program.c_str(), X_OK) != 0) {
    LOG(ERROR) << "the browser sub-process program " << program << " is missing";
    return false;
  }
  namespace fs = std::filesystem;
  // A folder of a new name (a fixed one anybody could make first), private:
  // the browser's profile and, as its temporary folder, everything it would
  // otherwise leave in ours. It goes with the browser.
  const std::optional<fs::path> folder =
      base::CreateUniqueFolder(base::TempFolderBase(), "tamwick-chromium-");
  if (!folder || ::mkdir((*folder / "profile").c_str(), 0700) != 0 ||
      ::mkdir((*folder / "tmp").c_str(), 0700) != 0) {
    LOG(ERROR) << "cannot make the browser's folder in " << base::TempFolderBase().string()
               << ": " << std::strerror(errno);
    if (folder) {
      std::error_code error;
      fs::remove_all(*folder, error);
    }
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    browser_folder_ = folder->string();
  }
  const std::string profile = (*folder / "profile").string();

  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->SetProgram(program);
  line->AppendSwitchWithValue("type", "qz-engine");
  line->AppendSwitchWithValue("api-hash", cef_api_hash(0));
  line->AppendSwitchWithValue("engine-path", chromium);
  std::vector<std::string> flags = {
      "--headless", "--remote-debugging-pipe", "--user-data-dir=" + profile,
      // No window of its own at start: its new-tab page is a page of the
      // browser's own that nobody sees, a renderer's start and load for nothing.
      "--no-startup-window",
      "--no-first-run", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--disable-extensions", "--force-device-scale-factor=1",
      // The app's pages are served as https from a name of their own; the
      // servers they talk to may be on this machine or the local network.
      // Site isolation stays on: sub-frames of other sites are reached
      // through sessions of their own.
      // Each view is a window of the browser's, and each window would make
      // its address bar's pop-up pages at once, in a renderer of their own,
      // for a bar that nobody sees: seconds of work for every window.
      "--disable-features=LocalNetworkAccessChecks,WebUIOmniboxPopup,WebUIOmniboxAimPopup"};
  if (!config_.locale.empty()) {
    // The settings name the locale by its pack file ("zh-CN.pak"); the
    // browser takes the locale's own name.
    std::string locale = config_.locale;
    if (locale.size() > 4 && locale.compare(locale.size() - 4, 4, ".pak") == 0)
      locale.resize(locale.size() - 4);
    flags.push_back("--lang=" + locale);
  }
  if (!config_.user_agent.empty()) flags.push_back("--user-agent=" + config_.user_agent);
  for (const auto& s : config_.switches) flags.push_back(s);
  if (geteuid() == 0) flags.push_back("--no-sandbox");
  for (const auto& f : flags) line->AppendArgument(f);
  if (config_.before_child_launch) config_.before_child_launch(line);
  std::vector<CefString> argv;
  line->GetArgv(argv);

  int to_browser[2], from_browser[2];
  if (pipe2(to_browser, O_CLOEXEC) != 0) return false;
  if (pipe2(from_browser, O_CLOEXEC) != 0) {
    ::close(to_browser[0]);
    ::close(to_browser[1]);
    return false;
  }
  platform::SpawnRequest request;
  request.program = argv.empty() ? program : argv[0].ToString();
  for (size_t i = 1; i < argv.size(); ++i) request.arguments.push_back(argv[i].ToString());
  request.descriptors = {{3, to_browser[0]}, {4, from_browser[1]}};
  request.null_standard_streams = true;
  request.new_process_group = true;
  request.environment = {{"TMPDIR", (*folder / "tmp").string()}};
  std::unique_ptr<platform::ChildProcess> child = platform::StartProcess(request);
  ::close(to_browser[0]);
  ::close(from_browser[1]);
  if (!child) {
    ::close(to_browser[1]);
    ::close(from_browser[0]);
    return false;
  }
  auto pipe = std::make_unique<DevToolsPipe>(
      [this](const std::string& method, const Json::Value& params, const std::string& session) {
        OnMessage(method, params, session);
      },
      [this](const std::string& reason) { OnPipeClosed(reason); }, g_pipe_message_limit.load());
  if (!pipe->Start(from_browser[0], to_browser[1])) {
    ::kill(-child->pid(), SIGKILL);
    return false;
  }
  DevToolsPipe* raw = pipe.get();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pipe_ = std::move(pipe);
    child_ = std::move(child);
  }
  Json::Value discover;
  discover["discover"] = true;
  DevToolsPipe::Answer answer = CallStarting(raw, "Target.setDiscoverTargets", discover, "");
  if (!answer.ok) {
    LOG(ERROR) << "the browser did not answer on its pipe: " << answer.error;
    return false;
  }
  // Every new page waits for the layer before it loads anything: a popup
  // is closed there, before its first request (the layer hands its URL to
  // the desktop browser), and the layer's own pages are let go.
  Json::Value auto_attach = AutoAttachPaused();
  Json::Value pages;
  pages["type"] = "page";
  auto_attach["filter"].append(pages);
  answer = CallStarting(raw, "Target.setAutoAttach", auto_attach, "");
  if (!answer.ok) {
    LOG(ERROR) << "the browser did not hold new pages: " << answer.error;
    return false;
  }
  Json::Value downloads;
  downloads["behavior"] = "deny";
  downloads["eventsEnabled"] = true;
  raw->Send("Browser.setDownloadBehavior", downloads, "");
  browser_program_ = chromium;
  LOG(INFO) << "the browser " << chromium << " runs";
  return true;
}

void ChromiumEngine::StopBrowser() {
  std::unique_ptr<DevToolsPipe> pipe;
  std::unique_ptr<platform::ChildProcess> child;
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pipe = std::move(pipe_);
    child = std::move(child_);
    folder.swap(browser_folder_);
  }
  if (pipe) pipe->Close();
  if (child) {
    ::kill(-child->pid(), SIGKILL);
    ::kill(child->pid(), SIGKILL);
    if (!child->WaitForExit(std::chrono::milliseconds(3000)))
      LOG(WARNING) << "the browser did not end in time";
  }
  if (!folder.empty()) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
  }
}

bool ChromiumEngine::ProbeAlpha() {
  DevToolsPipe* pipe;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pipe = pipe_.get();
  }
  // The probe's page lives in a browser context of its own, so that its
  // renderer is never one a view's page shares when it ends.
  auto context = CallStarting(pipe, "Target.createBrowserContext", Json::Value(), "");
  if (!context.ok) {
    LOG(ERROR) << "the browser made no context for its probe: " << context.error;
    return false;
  }
  Json::Value dispose;
  dispose["browserContextId"] = context.result["browserContextId"];
  Json::Value create;
  create["browserContextId"] = context.result["browserContextId"];
  create["url"] = "about:blank";
  create["width"] = 200;
  create["height"] = 100;
  create["newWindow"] = true;
  create["background"] = true;
  auto created = CallStarting(pipe, "Target.createTarget", create, "");
  if (!created.ok) {
    LOG(ERROR) << "the browser made no page: " << created.error;
    return false;
  }
  std::string target = created.result["targetId"].asString();
  Json::Value attach;
  attach["targetId"] = target;
  attach["flatten"] = true;
  auto attached = CallStarting(pipe, "Target.attachToTarget", attach, "");
  if (!attached.ok) {
    CallStarting(pipe, "Target.disposeBrowserContext", dispose, "");
    return false;
  }
  std::string session = attached.result["sessionId"].asString();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    probe_session_ = session;
    probe_frame_.clear();
  }
  Json::Value color;
  color["color"]["r"] = 0;
  color["color"]["g"] = 0;
  color["color"]["b"] = 0;
  color["color"]["a"] = 0;
  pipe->Send("Emulation.setDefaultBackgroundColorOverride", color, session);
  Json::Value metrics;
  metrics["width"] = 200;
  metrics["height"] = 100;
  metrics["deviceScaleFactor"] = 1;
  metrics["mobile"] = false;
  pipe->Send("Emulation.setDeviceMetricsOverride", metrics, session);
  pipe->Send("Page.enable", Json::Value(), session);
  Json::Value screencast;
  screencast["format"] = "png";
  screencast["maxWidth"] = 200;
  screencast["maxHeight"] = 100;
  pipe->Send("Page.startScreencast", screencast, session);
  // The square's red changes a little all the time, so that frames keep
  // coming until one is usable: the browser drops a frame while the one
  // before is unacknowledged, and a page that stood still after it would
  // send none more.
  Json::Value navigate;
  navigate["url"] =
      "data:text/html,<style>html,body{margin:0;background:transparent}"
      "@keyframes p{to{background:rgba(240,0,0,0.5)}}"
      "div{animation:p 0.5s linear infinite alternate}</style>"
      "<div style='width:16px;height:16px;background:rgba(255,0,0,0.5)'></div>";
  pipe->Send("Page.navigate", navigate, session);

  // A red of about 255 at half alpha is straight alpha; about 128 is
  // premultiplied.
  auto reads_straight = [](const std::string& png, std::optional<bool>* straight) {
    std::vector<uint8_t> pixels;
    int w = 0, h = 0;
    if (!DecodePng(png, false, &pixels, &w, &h) || w < 200 || h < 100) return;
    const uint8_t* inside = &pixels[(8 * w + 8) * 4];
    const uint8_t* outside = &pixels[(80 * w + 150) * 4];
    if (inside[3] < 100 || inside[3] > 160 || outside[3] != 0) return;
    *straight = inside[2] > 192;
  };
  std::optional<bool> screencast_straight;
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.start_timeout_ms);
  const std::function<bool()> still_starting = StillStarting("its first frames");
  {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!screencast_straight) {
      if (!probe_frame_.empty()) {
        std::string frame;
        frame.swap(probe_frame_);
        lock.unlock();
        reads_straight(frame, &screencast_straight);
        lock.lock();
        continue;
      }
      if (probe_cv_.wait_until(lock, deadline) == std::cv_status::timeout && probe_frame_.empty()) {
        lock.unlock();
        const bool go_on = still_starting();
        lock.lock();
        if (!go_on) break;
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      }
    }
    probe_session_.clear();
  }
  std::optional<bool> screenshot_straight;
  if (screencast_straight) {
    Json::Value shot;
    shot["format"] = "png";
    auto captured = CallStarting(pipe, "Page.captureScreenshot", shot, session);
    if (captured.ok)
      reads_straight(Base64Decode(captured.result["data"].asString()), &screenshot_straight);
  }
  CallStarting(pipe, "Target.disposeBrowserContext", dispose, "");
  if (!screencast_straight || !screenshot_straight) {
    LOG(ERROR) << "the browser's alpha probe got no usable frame";
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  screencast_straight_ = *screencast_straight;
  screenshot_straight_ = *screenshot_straight;
  LOG(INFO) << "browser frames: screencast " << (screencast_straight_ ? "straight" : "premultiplied")
            << ", screenshot " << (screenshot_straight_ ? "straight" : "premultiplied");
  return true;
}

namespace {

// Working means having used processor time in the last few seconds: a
// browser starved by a busy machine still gets some, a hung one none.
constexpr auto kIdleAllowance = std::chrono::seconds(5);

}  // namespace

std::function<bool()> ChromiumEngine::StillStarting(const std::string& what) {
  int group = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (child_) group = child_->pid();  // the leader of the browser's process group
  }
  struct Watch {
    uint64_t cpu_time = 0;
    std::chrono::steady_clock::time_point last_work;
    std::chrono::steady_clock::time_point give_up;
    bool told = false;
  };
  auto watch = std::make_shared<Watch>();
  const auto now = std::chrono::steady_clock::now();
  watch->cpu_time = platform::ProcessGroupCpuTime(group);
  watch->last_work = now;
  watch->give_up = now + 3 * std::chrono::milliseconds(config_.start_timeout_ms);
  const int bound = config_.start_timeout_ms;
  return [watch, group, bound, what] {
    if (group <= 0) return false;
    const auto now = std::chrono::steady_clock::now();
    const uint64_t cpu_time = platform::ProcessGroupCpuTime(group);
    if (cpu_time > watch->cpu_time) {
      watch->cpu_time = cpu_time;
      watch->last_work = now;
    }
    const bool go_on = now < watch->give_up && now - watch->last_work < kIdleAllowance;
    if (go_on && !watch->told) {
      watch->told = true;
      LOG(WARNING) << "the browser takes longer than " << bound << " ms for " << what
                   << "; waiting while it works";
    }
    if (!go_on) LOG(ERROR) << "the browser stopped working on " << what << " or took too long";
    return go_on;
  };
}

DevToolsPipe::Answer ChromiumEngine::CallStarting(DevToolsPipe* pipe, const std::string& method,
                                                  const Json::Value& params,
                                                  const std::string& session) {
  return pipe->Call(method, params, session, config_.start_timeout_ms, StillStarting(method));
}

void ChromiumEngine::OnPipeClosed(const std::string& reason) {
  events_->Post([this, reason] { HandleLost(reason); });
}

void ChromiumEngine::HandleLost(const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    if (!started_) {
      LOG(ERROR) << "the browser was lost while it started: " << reason;
      lost_while_starting_ = true;
      return;
    }
  }
  LOG(ERROR) << "the browser was lost: " << reason;
  StopBrowser();
  std::vector<View> views;
  bool again;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, v] : views_) views.push_back(v);
    ForgetPages();
    auto now = std::chrono::steady_clock::now();
    while (!restarts_.empty() && now - restarts_.front() > std::chrono::minutes(1))
      restarts_.pop_front();
    again = restarts_.size() < 3;
    if (again) restarts_.push_back(now);
  }
  if (!again) {
    LOG(ERROR) << "the browser was lost 3 times in a minute; not started again";
    if (EngineObserver* o = observer()) {
      o->OnEngineLost(reason + "; not started again");
      o->OnEngineGaveUp();
    }
    return;
  }
  bool started = StartBrowser();
  if (EngineObserver* o = observer()) o->OnEngineLost(reason);
  if (!started) {
    LOG(ERROR) << "the browser did not start again";
    return;
  }
  for (const View& v : views) OpenAgain(v);
}

}  // namespace cef_layer
