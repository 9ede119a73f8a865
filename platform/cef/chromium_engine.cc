#include "platform/cef/chromium_engine.h"

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <regex>

#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_request.h"
#include "platform/process/spawn.h"

namespace cef_layer {
namespace {

constexpr char kBinding[] = "__qzBridge";

struct NetError {
  int code;
  const char* name;
  const char* reason;  // Fetch.failRequest's errorReason
};
constexpr NetError kNetErrors[] = {
    {-2, "ERR_FAILED", "Failed"},
    {-3, "ERR_ABORTED", "Aborted"},
    {-6, "ERR_FILE_NOT_FOUND", "Failed"},
    {-7, "ERR_TIMED_OUT", "TimedOut"},
    {-10, "ERR_ACCESS_DENIED", "AccessDenied"},
    {-20, "ERR_BLOCKED_BY_CLIENT", "BlockedByClient"},
    {-27, "ERR_BLOCKED_BY_RESPONSE", "BlockedByResponse"},
    {-100, "ERR_CONNECTION_CLOSED", "ConnectionClosed"},
    {-101, "ERR_CONNECTION_RESET", "ConnectionReset"},
    {-102, "ERR_CONNECTION_REFUSED", "ConnectionRefused"},
    {-103, "ERR_CONNECTION_ABORTED", "ConnectionAborted"},
    {-104, "ERR_CONNECTION_FAILED", "ConnectionFailed"},
    {-105, "ERR_NAME_NOT_RESOLVED", "NameNotResolved"},
    {-106, "ERR_INTERNET_DISCONNECTED", "InternetDisconnected"},
    {-109, "ERR_ADDRESS_UNREACHABLE", "AddressUnreachable"},
    {-118, "ERR_CONNECTION_TIMED_OUT", "TimedOut"},
    {-300, "ERR_INVALID_URL", "Failed"},
    {-301, "ERR_DISALLOWED_URL_SCHEME", "Failed"},
    {-302, "ERR_UNKNOWN_URL_SCHEME", "Failed"},
    {-320, "ERR_INVALID_RESPONSE", "Failed"},
    {-324, "ERR_EMPTY_RESPONSE", "Failed"},
};

const char* FailReason(int code) {
  for (const auto& e : kNetErrors)
    if (e.code == code) return e.reason;
  return "Failed";
}

std::string Base64Encode(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  if (i < bytes.size()) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= uint8_t(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string Base64Decode(const std::string& text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t v = 0;
  int bits = 0;
  for (char c : text) {
    int d;
    if (c >= 'A' && c <= 'Z') d = c - 'A';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
    else if (c >= '0' && c <= '9') d = c - '0' + 52;
    else if (c == '+') d = 62;
    else if (c == '/') d = 63;
    else continue;
    v = (v << 6) | static_cast<uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((v >> bits) & 0xff));
    }
  }
  return out;
}

std::string JsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// A value that came back by value from the page.
PageValue FromRemote(const Json::Value& value, int depth) {
  if (depth > kMaxPageValueDepth) return PageValue::Other();
  if (value.isNull()) return PageValue::Null();
  if (value.isBool()) return PageValue::Bool(value.asBool());
  if (value.isNumeric()) return PageValue::Number(value.asDouble());
  if (value.isString()) return PageValue::String(value.asString());
  if (value.isArray()) {
    std::vector<PageValue> items;
    for (const auto& item : value) items.push_back(FromRemote(item, depth + 1));
    return PageValue::Array(std::move(items));
  }
  return PageValue::Other();
}

PageValue FromRemoteObject(const Json::Value& object) {
  std::string type = object["type"].asString();
  if (type == "undefined") return PageValue::Undefined();
  if (type == "function") return PageValue::Other();
  if (object.isMember("unserializableValue")) {
    std::string v = object["unserializableValue"].asString();
    if (v == "NaN") return PageValue::Double(std::nan(""));
    if (v == "Infinity") return PageValue::Double(HUGE_VAL);
    if (v == "-Infinity") return PageValue::Double(-HUGE_VAL);
    if (v == "-0") return PageValue::Double(-0.0);
    return PageValue::Other();
  }
  if (type == "object" && object["subtype"].asString() == "null") return PageValue::Null();
  if (!object.isMember("value")) return PageValue::Other();
  return FromRemote(object["value"], 1);
}

// Windows virtual-key codes to DOM key and code values for keys that type no
// text of their own.
struct KeyName {
  int vk;
  const char* key;
  const char* code;
};
constexpr KeyName kKeyNames[] = {
    {0x08, "Backspace", "Backspace"}, {0x09, "Tab", "Tab"},
    {0x0D, "Enter", "Enter"},         {0x10, "Shift", "ShiftLeft"},
    {0x11, "Control", "ControlLeft"}, {0x12, "Alt", "AltLeft"},
    {0x13, "Pause", "Pause"},         {0x14, "CapsLock", "CapsLock"},
    {0x1B, "Escape", "Escape"},       {0x20, " ", "Space"},
    {0x21, "PageUp", "PageUp"},       {0x22, "PageDown", "PageDown"},
    {0x23, "End", "End"},             {0x24, "Home", "Home"},
    {0x25, "ArrowLeft", "ArrowLeft"}, {0x26, "ArrowUp", "ArrowUp"},
    {0x27, "ArrowRight", "ArrowRight"}, {0x28, "ArrowDown", "ArrowDown"},
    {0x2D, "Insert", "Insert"},       {0x2E, "Delete", "Delete"},
    {0x5B, "Meta", "MetaLeft"},       {0x5D, "ContextMenu", "ContextMenu"},
    {0x90, "NumLock", "NumLock"},
};

void KeyAndCode(int vk, bool shift, std::string* key, std::string* code) {
  for (const auto& k : kKeyNames)
    if (k.vk == vk) {
      *key = k.key;
      *code = k.code;
      return;
    }
  if (vk >= 'A' && vk <= 'Z') {
    *key = std::string(1, static_cast<char>(shift ? vk : vk - 'A' + 'a'));
    *code = std::string("Key") + static_cast<char>(vk);
  } else if (vk >= '0' && vk <= '9') {
    *key = std::string(1, static_cast<char>(vk));
    *code = std::string("Digit") + static_cast<char>(vk);
  } else if (vk >= 0x60 && vk <= 0x69) {
    *key = std::string(1, static_cast<char>('0' + vk - 0x60));
    *code = std::string("Numpad") + static_cast<char>('0' + vk - 0x60);
  } else if (vk >= 0x70 && vk <= 0x7B) {
    *key = "F" + std::to_string(vk - 0x70 + 1);
    *code = *key;
  }
}

int Modifiers(uint32_t flags) {
  int m = 0;
  if (flags & EVENTFLAG_ALT_DOWN) m |= 1;
  if (flags & EVENTFLAG_CONTROL_DOWN) m |= 2;
  if (flags & EVENTFLAG_COMMAND_DOWN) m |= 4;
  if (flags & EVENTFLAG_SHIFT_DOWN) m |= 8;
  return m;
}

int Buttons(uint32_t flags) {
  int b = 0;
  if (flags & EVENTFLAG_LEFT_MOUSE_BUTTON) b |= 1;
  if (flags & EVENTFLAG_RIGHT_MOUSE_BUTTON) b |= 2;
  if (flags & EVENTFLAG_MIDDLE_MOUSE_BUTTON) b |= 4;
  return b;
}

const char* ButtonName(int button) {
  switch (button) {
    case MBT_LEFT: return "left";
    case MBT_MIDDLE: return "middle";
    case MBT_RIGHT: return "right";
  }
  return "none";
}

int ButtonBit(int button) {
  switch (button) {
    case MBT_LEFT: return 1;
    case MBT_RIGHT: return 2;
    case MBT_MIDDLE: return 4;
  }
  return 0;
}

// The browser's own page script: the native bridge of the app's page code.
// It acts only in documents of the mapped origins; elsewhere it only takes
// the binding away.
constexpr char kCoreScript[] = R"JS(
  if (!mapped || window.__qz) return;
  var binding = window.__qzBridge;
  function bridge(message) {
    var f = binding || window.__qzBridge;
    if (typeof f === 'function') f(message);
  }
  var functions = {}, next = 0;
  function tag(v, depth) {
    if (depth > 64) return {t: 'o'};
    if (v === undefined) return {t: 'u'};
    if (v === null) return {t: 'n'};
    switch (typeof v) {
      case 'boolean': return {t: 'b', v: v};
      case 'number':
        if ((v | 0) === v && !(v === 0 && 1 / v < 0)) return {t: 'i', v: v};
        return isFinite(v) ? {t: 'd', v: v} : {t: 'o'};
      case 'string':
        var units = [];
        for (var i = 0; i < v.length; i++) units.push(v.charCodeAt(i));
        return {t: 's', v: units};
      case 'function':
        functions[++next] = v;
        return {t: 'f', v: next};
    }
    if (Array.isArray(v)) {
      var items = [];
      for (var j = 0; j < v.length; j++) items.push(tag(v[j], depth + 1));
      return {t: 'a', v: items};
    }
    return {t: 'o'};
  }
  function untag(t) {
    switch (t && t.t) {
      case 'n': return null;
      case 'b': case 'i': case 'd': return t.v;
      case 's': return String.fromCharCode.apply(null, t.v);
      case 'a': return t.v.map(untag);
      case 'f': return functions[t.v];
    }
    return undefined;
  }
  var qz = {
    native: function(extension, name, args) {
      var tagged = [];
      for (var i = 0; i < args.length; i++) tagged.push(tag(args[i], 1));
      bridge(JSON.stringify({k: 'n', e: extension, f: name, a: tagged}));
    },
    invoke: function(handle, args) {
      var f = functions[handle];
      if (typeof f !== 'function') throw new Error('no such page function');
      return f.apply(null, args.map(untag));
    }
  };
  Object.defineProperty(window, '__qz', {value: qz});
  function editable(t) {
    return !!t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName));
  }
  document.addEventListener('focusin', function(e) {
    var t = e.target;
    bridge(JSON.stringify({k: 'f', n: true, ed: editable(t), t: t && t.tagName || ''}));
  }, true);
  document.addEventListener('focusout', function(e) {
    if (!e.relatedTarget) bridge(JSON.stringify({k: 'f', n: false, ed: false, t: ''}));
  }, true);
  var title = null;
  function reportTitle() {
    if (document.title !== title) { title = document.title; bridge(JSON.stringify({k: 't', t: title})); }
  }
  new MutationObserver(reportTitle).observe(document, {subtree: true, childList: true, characterData: true});
  var cursor = '';
  document.addEventListener('mousemove', function(e) {
    var t = e.target, c = 'default';
    if (t && t.nodeType === 1) c = getComputedStyle(t).cursor;
    if (c === 'auto') c = editable(t) ? 'text' : 'default';
    if (c !== cursor) { cursor = c; bridge(JSON.stringify({k: 'c', c: c})); }
  }, true);
)JS";

std::string ExtensionCode(const Extension& extension) {
  static const std::regex kNative(R"(native\s+function\s+([A-Za-z_$][\w$]*)\s*\(\s*\)\s*;)");
  std::string name = JsonText(Json::Value(extension.name));
  std::string code = std::regex_replace(
      extension.code, kNative,
      "function $1() { return __qz.native(" + name + ", \"$1\", arguments); }");
  return "  try { (0, eval)(" + JsonText(Json::Value(code)) +
         "); } catch (e) { console.error(e); }\n";
}

}  // namespace

std::string ToEngineUrl(const std::string& url, const std::vector<std::string>& schemes) {
  size_t colon = url.find("://");
  if (colon == std::string::npos) return url;
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& s : schemes) {
    if (s != scheme) continue;
    // A standard scheme's URL skips further slashes before its host, as the
    // browser reads it: "qzres:///zip/a" names the host "zip".
    size_t host_start = url.find_first_not_of('/', colon + 3);
    if (host_start == std::string::npos) host_start = url.size();
    size_t host_end = url.find_first_of("/?#", host_start);
    std::string host = url.substr(host_start, host_end == std::string::npos
                                                  ? std::string::npos
                                                  : host_end - host_start);
    std::string rest = host_end == std::string::npos ? "/" : url.substr(host_end);
    if (rest[0] != '/') rest = "/" + rest;
    return "https://" + host + "." + scheme + ".invalid" + rest;
  }
  return url;
}

std::string FromEngineUrl(const std::string& url, const std::vector<std::string>& schemes) {
  if (!StartsWith(url, "https://")) return url;
  size_t host_end = url.find_first_of("/?#", 8);
  std::string host = url.substr(8, host_end == std::string::npos ? std::string::npos
                                                                  : host_end - 8);
  std::string rest = host_end == std::string::npos ? "/" : url.substr(host_end);
  for (const auto& s : schemes) {
    std::string suffix = "." + s + ".invalid";
    if (host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(),
                                                    suffix) == 0)
      return s + "://" + host.substr(0, host.size() - suffix.size()) + rest;
  }
  return url;
}

int NetErrorCode(const std::string& name) {
  std::string bare = StartsWith(name, "net::") ? name.substr(5) : name;
  for (const auto& e : kNetErrors)
    if (bare == e.name) return e.code;
  return -2;
}

std::string NetErrorName(int code) {
  for (const auto& e : kNetErrors)
    if (e.code == code) return e.name;
  return "ERR_FAILED";
}

bool DecodePng(const std::string& png, bool premultiply, std::vector<uint8_t>* pixels, int* width,
               int* height) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
  image.format = PNG_FORMAT_BGRA;
  if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
    png_image_free(&image);
    return false;
  }
  pixels->assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  if (premultiply) {
    for (size_t i = 0; i + 3 < pixels->size(); i += 4) {
      unsigned a = (*pixels)[i + 3];
      if (a == 255) continue;
      for (int c = 0; c < 3; ++c) (*pixels)[i + c] = static_cast<uint8_t>(((*pixels)[i + c] * a + 127) / 255);
    }
  }
  return true;
}

// ---- ChromiumEngine ----

ChromiumEngine::ChromiumEngine() = default;

ChromiumEngine::~ChromiumEngine() { Stop(); }

EngineObserver* ChromiumEngine::observer() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_ ? nullptr : observer_;
}

int ChromiumEngine::BrowserPidForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return child_ ? child_->pid() : 0;
}

bool ChromiumEngine::SendForTesting(int view, const std::string& method,
                                    const Json::Value& params) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = views_.find(view);
  if (it == views_.end() || !pipe_) return false;
  return pipe_->Send(method, params, it->second.session);
}

std::pair<bool, bool> ChromiumEngine::StraightAlphaForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return {screencast_straight_, screenshot_straight_};
}

bool ChromiumEngine::Mapped(const std::string& engine_url) {
  return FromEngineUrl(engine_url, config_.custom_schemes) != engine_url;
}

int64_t ChromiumEngine::FrameId(int view, const std::string& cdp_frame) {
  auto it = frames_.find(cdp_frame);
  if (it != frames_.end()) return it->second.id;
  Frame& f = frames_[cdp_frame];
  f.view = view;
  f.id = ++next_id_;
  f.url = "about:blank";
  return f.id;
}

std::string ChromiumEngine::CdpFrame(int view, int64_t frame) {
  for (const auto& [cdp, f] : frames_)
    if (f.view == view && f.id == frame) return cdp;
  return "";
}

int ChromiumEngine::ViewOfSession(const std::string& session) {
  if (session.empty()) return 0;
  for (const auto& [id, v] : views_)
    if (v.session == session) return id;
  return 0;
}

bool ChromiumEngine::Start(const EngineConfig& config, EngineObserver* observer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    config_ = config;
    observer_ = observer;
    stopping_ = false;
  }
  events_ = std::make_unique<SerialWorker>("engine events");
  decoder_ = std::make_unique<SerialWorker>("frame decoder");
  if (!events_->Start() || !decoder_->Start()) {
    LOG(ERROR) << "the chromium engine's threads did not start";
    Stop();
    return false;
  }
  if (!StartBrowser() || !ProbeAlpha()) {
    Stop();
    return false;
  }
  return true;
}

bool ChromiumEngine::StartBrowser() {
  std::string chromium = base::GetSetting(base::kChromiumPath);
  if (chromium.empty()) chromium = "/usr/bin/chromium";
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
  std::error_code error;
  fs::path folder = base::TempFolderBase() /
                    ("tamwick-chromium-" + std::to_string(getuid()) + "-" +
                     std::to_string(getpid()));
  fs::remove_all(folder, error);
  if (::mkdir(folder.c_str(), 0700) != 0) {
    LOG(ERROR) << "cannot make the browser's user-data folder " << folder.string() << ": "
               << std::strerror(errno);
    return false;
  }
  user_data_dir_ = folder.string();

  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->SetProgram(program);
  line->AppendSwitchWithValue("type", "qz-engine");
  line->AppendSwitchWithValue("api-hash", cef_api_hash(0));
  line->AppendSwitchWithValue("engine-path", chromium);
  std::vector<std::string> flags = {
      "--headless", "--remote-debugging-pipe", "--user-data-dir=" + user_data_dir_,
      "--no-first-run", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--disable-extensions", "--force-device-scale-factor=1",
      // Every frame of a view in the view's own page, so that interception
      // and the bridge's origin checks see sub-frames too.
      "--disable-site-isolation-trials", "--disable-features=IsolateOrigins,site-per-process,LocalNetworkAccessChecks",
      // The app's pages are served as https; their http sub-frames load
      // as they did under the custom scheme.
      "--allow-running-insecure-content"};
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
  if (base::GetSettingBool(base::kRemoteDebugging, false)) {
    if (config_.remote_debugging_port > 0 && config_.remote_debugging_port < 65536) {
      flags.push_back("--remote-debugging-port=" + std::to_string(config_.remote_debugging_port));
      flags.push_back("--remote-debugging-address=127.0.0.1");
      LOG(WARNING) << "the browser's remote debugging listens on 127.0.0.1:"
                   << config_.remote_debugging_port;
    } else {
      LOG(WARNING) << "remote debugging asked for without a port; left off";
    }
  }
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
      [this](const std::string& reason) { OnPipeClosed(reason); });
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
  DevToolsPipe::Answer answer = raw->Call("Target.setDiscoverTargets", discover, "",
                                          config_.timeout_ms);
  if (!answer.ok) {
    LOG(ERROR) << "the browser did not answer on its pipe: " << answer.error;
    return false;
  }
  Json::Value downloads;
  downloads["behavior"] = "deny";
  downloads["eventsEnabled"] = true;
  raw->Send("Browser.setDownloadBehavior", downloads, "");
  LOG(INFO) << "the browser " << chromium << " runs";
  return true;
}

void ChromiumEngine::StopBrowser() {
  std::unique_ptr<DevToolsPipe> pipe;
  std::unique_ptr<platform::ChildProcess> child;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pipe = std::move(pipe_);
    child = std::move(child_);
  }
  if (pipe) pipe->Close();
  if (child) {
    ::kill(-child->pid(), SIGKILL);
    ::kill(child->pid(), SIGKILL);
    if (!child->WaitForExit(std::chrono::milliseconds(3000)))
      LOG(WARNING) << "the browser did not end in time";
  }
  if (!user_data_dir_.empty()) {
    std::error_code error;
    std::filesystem::remove_all(user_data_dir_, error);
    user_data_dir_.clear();
  }
}

bool ChromiumEngine::ProbeAlpha() {
  DevToolsPipe* pipe;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pipe = pipe_.get();
  }
  const int timeout = config_.timeout_ms;
  // The probe's page lives in a browser context of its own, so that its
  // renderer is never one a view's page shares when it ends.
  auto context = pipe->Call("Target.createBrowserContext", Json::Value(), "", timeout);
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
  auto created = pipe->Call("Target.createTarget", create, "", timeout);
  if (!created.ok) {
    LOG(ERROR) << "the browser made no page: " << created.error;
    return false;
  }
  std::string target = created.result["targetId"].asString();
  Json::Value attach;
  attach["targetId"] = target;
  attach["flatten"] = true;
  auto attached = pipe->Call("Target.attachToTarget", attach, "", timeout);
  if (!attached.ok) {
    pipe->Call("Target.disposeBrowserContext", dispose, "", timeout);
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
  Json::Value navigate;
  navigate["url"] =
      "data:text/html,<style>html,body{margin:0;background:transparent}</style>"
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
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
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
      if (probe_cv_.wait_until(lock, deadline) == std::cv_status::timeout && probe_frame_.empty())
        break;
    }
    probe_session_.clear();
  }
  std::optional<bool> screenshot_straight;
  if (screencast_straight) {
    Json::Value shot;
    shot["format"] = "png";
    auto captured = pipe->Call("Page.captureScreenshot", shot, session, timeout);
    if (captured.ok)
      reads_straight(Base64Decode(captured.result["data"].asString()), &screenshot_straight);
  }
  pipe->Call("Target.disposeBrowserContext", dispose, "", timeout);
  if (!screencast_straight || !screenshot_straight) {
    LOG(ERROR) << "the browser's alpha probe got no usable frame in " << timeout << " ms";
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  screencast_straight_ = *screencast_straight;
  screenshot_straight_ = *screenshot_straight;
  LOG(INFO) << "browser frames: screencast " << (screencast_straight_ ? "straight" : "premultiplied")
            << ", screenshot " << (screenshot_straight_ ? "straight" : "premultiplied");
  return true;
}

void ChromiumEngine::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  StopBrowser();
  if (events_) events_->Stop(std::chrono::milliseconds(3000));
  if (decoder_) decoder_->Stop(std::chrono::milliseconds(3000));
  std::lock_guard<std::mutex> lock(mutex_);
  views_.clear();
  frames_.clear();
  contexts_.clear();
  context_ids_.clear();
  paused_.clear();
  dialogs_.clear();
  dialog_sessions_.clear();
  evaluations_.clear();
  frame_slots_.clear();
}

std::string ChromiumEngine::DocumentScript() {
  std::vector<Extension> extensions;
  std::vector<std::string> schemes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    extensions = config_.extensions;
    schemes = config_.custom_schemes;
  }
  std::string alternatives;
  for (const auto& s : schemes) {
    std::string escaped;
    for (char c : s) {
      if (!std::isalnum(static_cast<unsigned char>(c))) escaped.push_back('\\');
      escaped.push_back(c);
    }
    alternatives += (alternatives.empty() ? "" : "|") + escaped;
  }
  std::string script = "(function() {\n  var mapped = location.protocol === 'https:' && ";
  script += alternatives.empty() ? "false" : "/\\.(" + alternatives + ")\\.invalid$/.test(location.hostname)";
  script += ";\n";
  script += kCoreScript;
  for (const auto& e : extensions) script += ExtensionCode(e);
  script += "})();\n";
  return script;
}

void ChromiumEngine::AddExtension(const Extension& extension) {
  std::vector<std::string> sessions;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    config_.extensions.push_back(extension);
    for (const auto& [id, v] : views_) sessions.push_back(v.session);
  }
  if (sessions.empty()) return;
  // Views already open get the extension alone, for their later documents.
  Json::Value script;
  script["source"] = "(function() { if (!window.__qz) return;\n" + ExtensionCode(extension) + "})();";
  std::lock_guard<std::mutex> lock(mutex_);
  if (pipe_)
    for (const auto& s : sessions) pipe_->Send("Page.addScriptToEvaluateOnNewDocument", script, s);
}

bool ChromiumEngine::OpenTarget(View* view, const std::string& url) {
  DevToolsPipe* pipe;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pipe = pipe_.get();
  }
  if (!pipe) return false;
  const int timeout = config_.timeout_ms;
  Json::Value create;
  create["url"] = "about:blank";
  create["width"] = std::max(1, view->width);
  create["height"] = std::max(1, view->height);
  create["newWindow"] = true;
  create["background"] = true;
  auto created = pipe->Call("Target.createTarget", create, "", timeout);
  if (!created.ok) {
    LOG(ERROR) << "the browser made no page for view " << view->id << ": " << created.error;
    return false;
  }
  view->target = created.result["targetId"].asString();
  Json::Value attach;
  attach["targetId"] = view->target;
  attach["flatten"] = true;
  auto attached = pipe->Call("Target.attachToTarget", attach, "", timeout);
  if (!attached.ok) {
    LOG(ERROR) << "the browser's page for view " << view->id << " did not attach";
    Json::Value close;
    close["targetId"] = view->target;
    pipe->Send("Target.closeTarget", close, "");
    return false;
  }
  view->session = attached.result["sessionId"].asString();
  view->url = url;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    views_[view->id] = *view;
  }
  const std::string& s = view->session;
  // Each step is answered before the next, and all before the first
  // navigation: the page's first document must see every one of them.
  bool ok = true;
  auto step = [&](const char* method, const Json::Value& params) {
    if (!ok) return;
    auto answer = pipe->Call(method, params, s, timeout);
    if (!answer.ok) {
      LOG(ERROR) << method << " failed for view " << view->id << ": " << answer.error;
      ok = false;
    }
  };
  for (const char* domain : {"Page.enable", "Runtime.enable", "Network.enable", "Inspector.enable"})
    step(domain, Json::Value());
  Json::Value fetch;
  Json::Value pattern;
  pattern["urlPattern"] = "*";
  pattern["requestStage"] = "Request";
  fetch["patterns"].append(pattern);
  step("Fetch.enable", fetch);
  Json::Value binding;
  binding["name"] = kBinding;
  step("Runtime.addBinding", binding);
  Json::Value script;
  script["source"] = DocumentScript();
  step("Page.addScriptToEvaluateOnNewDocument", script);
  if (view->transparent) {
    Json::Value color;
    color["color"]["r"] = 0;
    color["color"]["g"] = 0;
    color["color"]["b"] = 0;
    color["color"]["a"] = 0;
    step("Emulation.setDefaultBackgroundColorOverride", color);
  }
  Json::Value metrics;
  metrics["width"] = std::max(1, view->width);
  metrics["height"] = std::max(1, view->height);
  metrics["deviceScaleFactor"] = 1;
  metrics["mobile"] = false;
  step("Emulation.setDeviceMetricsOverride", metrics);
  Json::Value focus;
  focus["enabled"] = true;
  step("Emulation.setFocusEmulationEnabled", focus);
  Json::Value screencast;
  screencast["format"] = "png";
  screencast["maxWidth"] = std::max(1, view->width);
  screencast["maxHeight"] = std::max(1, view->height);
  step("Page.startScreencast", screencast);
  if (!ok) return false;
  Json::Value navigate;
  navigate["url"] = url;
  pipe->Send("Page.navigate", navigate, s);
  return true;
}

bool ChromiumEngine::CreateView(int view, const std::string& url, int width, int height,
                                bool transparent) {
  View v;
  v.id = view;
  v.width = width;
  v.height = height;
  v.transparent = transparent;
  std::string engine_url = ToEngineUrl(url, config_.custom_schemes);
  if (!OpenTarget(&v, engine_url)) {
    std::lock_guard<std::mutex> lock(mutex_);
    views_.erase(view);
    return false;
  }
  return true;
}

void ChromiumEngine::Send(int view, const std::string& method, const Json::Value& params) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = views_.find(view);
  if (it == views_.end() || !pipe_) return;
  pipe_->Send(method, params, it->second.session);
}

bool ChromiumEngine::LoadUrl(int view, int64_t frame, const std::string& url) {
  std::string engine_url = ToEngineUrl(url, config_.custom_schemes);
  Json::Value navigate;
  navigate["url"] = engine_url;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = views_.find(view);
    if (it == views_.end()) return false;
    std::string cdp = frame == 0 ? "" : CdpFrame(view, frame);
    if (!cdp.empty() && cdp != it->second.target) navigate["frameId"] = cdp;
    else it->second.url = engine_url;
  }
  Send(view, "Page.navigate", navigate);
  return true;
}

bool ChromiumEngine::LoadString(int view, int64_t frame, const std::string& html,
                                const std::string& url) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = views_.find(view);
    if (it == views_.end()) return false;
    it->second.strings[ToEngineUrl(url, config_.custom_schemes)] = html;
  }
  return LoadUrl(view, frame, url);
}

bool ChromiumEngine::Reload(int view) {
  // A navigation to the last main-frame URL rather than Page.reload: after a
  // renderer crash the page's history entry may not be the document the view
  // showed.
  Json::Value navigate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = views_.find(view);
    if (it == views_.end()) return false;
    navigate["url"] = it->second.url.empty() ? "about:blank" : it->second.url;
  }
  Send(view, "Page.navigate", navigate);
  return true;
}

bool ChromiumEngine::CloseView(int view) {
  std::string target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = views_.find(view);
    if (it == views_.end() || !pipe_) return false;
    target = it->second.target;
    std::string session = it->second.session;
    views_.erase(it);
    std::erase_if(frames_, [view](const auto& e) { return e.second.view == view; });
    std::erase_if(contexts_, [view](const auto& e) { return e.second.view == view; });
    std::erase_if(context_ids_, [&](const auto& e) { return e.first.first == session; });
    frame_slots_.erase(view);
  }
  Json::Value close;
  close["targetId"] = target;
  DevToolsPipe* pipe;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pipe = pipe_.get();
  }
  bool sent = pipe->Send("Target.closeTarget", close, "", [this, view](DevToolsPipe::Answer) {
    events_->Post([this, view] {
      if (EngineObserver* o = observer()) o->OnViewClosed(view);
    });
  });
  return sent;
}

bool ChromiumEngine::Resize(int view, int width, int height) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = views_.find(view);
    if (it == views_.end()) return false;
    it->second.width = width;
    it->second.height = height;
  }
  Json::Value metrics;
  metrics["width"] = std::max(1, width);
  metrics["height"] = std::max(1, height);
  metrics["deviceScaleFactor"] = 1;
  metrics["mobile"] = false;
  Send(view, "Emulation.setDeviceMetricsOverride", metrics);
  Json::Value screencast;
  screencast["format"] = "png";
  screencast["maxWidth"] = std::max(1, width);
  screencast["maxHeight"] = std::max(1, height);
  Send(view, "Page.startScreencast", screencast);
  return true;
}

bool ChromiumEngine::Invalidate(int view, CefRect, bool popup) {
  if (popup) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = views_.find(view);
  if (it == views_.end() || !pipe_) return false;
  Json::Value shot;
  shot["format"] = "png";
  return pipe_->Send("Page.captureScreenshot", shot, it->second.session,
                     [this, view](DevToolsPipe::Answer answer) {
                       if (answer.ok) OnFrameData(view, answer.result["data"].asString(), true);
                     });
}

bool ChromiumEngine::SendMouse(int view, const MouseInput& input) {
  Json::Value event;
  event["modifiers"] = Modifiers(input.modifiers);
  event["buttons"] = Buttons(input.modifiers);
  event["x"] = input.x;
  event["y"] = input.y;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = views_.find(view);
    if (it == views_.end()) return false;
    View& v = it->second;
    switch (input.kind) {
      case MouseInput::Kind::kMove:
        event["type"] = "mouseMoved";
        v.x = input.x;
        v.y = input.y;
        break;
      case MouseInput::Kind::kLeave:
        event["type"] = "mouseMoved";
        event["x"] = -1;
        event["y"] = -1;
        break;
      case MouseInput::Kind::kClick: {
        event["type"] = input.up ? "mouseReleased" : "mousePressed";
        event["button"] = ButtonName(input.button);
        event["clickCount"] = std::max(1, input.click_count);
        int buttons = Buttons(input.modifiers);
        if (input.up) buttons &= ~ButtonBit(input.button);
        else buttons |= ButtonBit(input.button);
        event["buttons"] = buttons;
        v.held_button = input.up ? -1 : input.button;
        v.x = input.x;
        v.y = input.y;
        break;
      }
      case MouseInput::Kind::kWheel:
        event["type"] = "mouseWheel";
        event["deltaX"] = -input.delta_x;
        event["deltaY"] = -input.delta_y;
        break;
    }
    if (!pipe_) return false;
    return pipe_->Send("Input.dispatchMouseEvent", event, v.session);
  }
}

bool ChromiumEngine::SendKey(int view, const KeyInput& input) {
  Json::Value event;
  bool shift = input.modifiers & EVENTFLAG_SHIFT_DOWN;
  event["modifiers"] = Modifiers(input.modifiers);
  event["windowsVirtualKeyCode"] = input.windows_key_code;
  event["nativeVirtualKeyCode"] = input.native_key_code;
  event["isSystemKey"] = input.is_system_key;
  event["isKeypad"] = (input.modifiers & EVENTFLAG_IS_KEY_PAD) != 0;
  if (input.type == KEYEVENT_CHAR) {
    event["type"] = "char";
    std::string text = base::UTF16ToUTF8(std::u16string(1, input.character));
    event["text"] = text;
    event["unmodifiedText"] = text;
    event["key"] = text;
  } else {
    event["type"] = input.type == KEYEVENT_KEYUP ? "keyUp" : "rawKeyDown";
    std::string key, code;
    KeyAndCode(input.windows_key_code, shift, &key, &code);
    if (!key.empty()) event["key"] = key;
    if (!code.empty()) event["code"] = code;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = views_.find(view);
  if (it == views_.end() || !pipe_) return false;
  return pipe_->Send("Input.dispatchKeyEvent", event, it->second.session);
}

bool ChromiumEngine::SetFocus(int view, bool) {
  // Pages always see themselves focused (focus emulation); the window layer
  // decides where keys go.
  std::lock_guard<std::mutex> lock(mutex_);
  return views_.count(view) != 0;
}

bool ChromiumEngine::CaptureLost(int view) {
  Json::Value event;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = views_.find(view);
    if (it == views_.end()) return false;
    if (it->second.held_button < 0) return true;
    event["type"] = "mouseReleased";
    event["x"] = it->second.x;
    event["y"] = it->second.y;
    event["button"] = ButtonName(it->second.held_button);
    event["buttons"] = 0;
    event["clickCount"] = 1;
    it->second.held_button = -1;
  }
  Send(view, "Input.dispatchMouseEvent", event);
  return true;
}

struct ChromiumEngine::Evaluation {
  std::mutex mutex;
  std::condition_variable cv;
  bool answered = false;
  bool dialog = false;  // the page opened a dialog before it answered
  DevToolsPipe::Answer answer;
};

// A page that opens a dialog does not answer until the dialog is closed,
// and the layer runs every page's calls on one thread: a call ends as soon
// as its page shows a dialog, and a call to a page that shows one is sent
// without waiting (the page runs it once the dialog is closed), so that
// the dialog holds up only its own page. Such calls have no value
// (undefined).
std::optional<PageValue> ChromiumEngine::EvaluateIn(int64_t context,
                                                    const std::string& expression,
                                                    int timeout_ms) {
  std::string session, unique;
  DevToolsPipe* pipe;
  auto evaluation = std::make_shared<Evaluation>();
  bool in_dialog;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = contexts_.find(context);
    if (it == contexts_.end() || !pipe_) return std::nullopt;
    session = it->second.session;
    unique = it->second.unique_id;
    pipe = pipe_.get();
    in_dialog = dialog_sessions_.count(session) != 0;
    if (!in_dialog) evaluations_.emplace(session, evaluation);
  }
  Json::Value params;
  params["expression"] = expression;
  params["uniqueContextId"] = unique;
  params["returnByValue"] = true;
  if (in_dialog) {
    if (!pipe->Send("Runtime.evaluate", params, session)) return std::nullopt;
    return PageValue::Undefined();
  }
  bool sent = pipe->Send("Runtime.evaluate", params, session, [evaluation](
                                                                 DevToolsPipe::Answer answer) {
    std::lock_guard<std::mutex> lock(evaluation->mutex);
    evaluation->answer = std::move(answer);
    evaluation->answered = true;
    evaluation->cv.notify_all();
  });
  DevToolsPipe::Answer answer;
  bool answered = false, dialog = false;
  if (sent) {
    std::unique_lock<std::mutex> lock(evaluation->mutex);
    evaluation->cv.wait_for(lock, std::chrono::milliseconds(std::clamp(timeout_ms, 1, 600000)),
                            [&] { return evaluation->answered || evaluation->dialog; });
    answered = evaluation->answered;
    dialog = evaluation->dialog;
    if (answered) answer = std::move(evaluation->answer);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto [first, last] = evaluations_.equal_range(session);
    for (auto it = first; it != last; ++it) {
      if (it->second == evaluation) {
        evaluations_.erase(it);
        break;
      }
    }
  }
  if (!answered) {
    if (dialog) return PageValue::Undefined();
    return std::nullopt;
  }
  if (!answer.ok || answer.result.isMember("exceptionDetails")) return std::nullopt;
  return FromRemoteObject(answer.result["result"]);
}

void ChromiumEngine::DialogOpened(const std::string& session) {
  std::vector<std::shared_ptr<Evaluation>> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dialog_sessions_.insert(session);
    auto [first, last] = evaluations_.equal_range(session);
    for (auto it = first; it != last; ++it) ended.push_back(it->second);
  }
  for (const auto& evaluation : ended) {
    std::lock_guard<std::mutex> lock(evaluation->mutex);
    evaluation->dialog = true;
    evaluation->cv.notify_all();
  }
}

std::optional<PageValue> ChromiumEngine::CallFunction(int64_t context, int64_t function,
                                                      std::vector<PageValue> args,
                                                      int timeout_ms) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = contexts_.find(context);
    if (it == contexts_.end() || !it->second.mapped) return std::nullopt;
  }
  std::string expression = "__qz.invoke(" + std::to_string(function) + ", " +
                           ToJson(PageValue::Array(std::move(args))) + ".v)";
  return EvaluateIn(context, expression, timeout_ms);
}

std::optional<PageValue> ChromiumEngine::Evaluate(int64_t context, const std::string& code,
                                                  int timeout_ms) {
  return EvaluateIn(context, code, timeout_ms);
}

void ChromiumEngine::ResolveDialog(int view, int64_t dialog, bool success, std::u16string input) {
  std::string session;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = dialogs_.find(dialog);
    if (it == dialogs_.end()) return;
    session = it->second.second;
    dialogs_.erase(it);
    dialog_sessions_.erase(session);
    if (!pipe_) return;
    Json::Value params;
    params["accept"] = success;
    params["promptText"] = base::UTF16ToUTF8(input);
    pipe_->Send("Page.handleJavaScriptDialog", params, session);
  }
}

void ChromiumEngine::ResolveNavigation(int, int64_t navigation, bool allow) {
  if (allow) return ContinueResource(navigation);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = paused_.find(navigation);
  if (it == paused_.end()) return;
  Json::Value params;
  params["requestId"] = it->second.request_id;
  params["errorReason"] = "Aborted";
  if (pipe_) pipe_->Send("Fetch.failRequest", params, it->second.session);
  paused_.erase(it);
}

void ChromiumEngine::ContinueResource(int64_t id) {
  Paused p;
  std::string html;
  bool has_html = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = paused_.find(id);
    if (it == paused_.end()) return;
    p = it->second;
    auto view = views_.find(p.view);
    if (view != views_.end() && p.document) {
      auto s = view->second.strings.find(p.url);
      if (s != view->second.strings.end()) {
        html = std::move(s->second);
        view->second.strings.erase(s);
        has_html = true;
      }
    }
    if (has_html || !Mapped(p.url)) {
      paused_.erase(it);
      if (!pipe_) return;
      Json::Value params;
      params["requestId"] = p.request_id;
      if (has_html) {
        params["responseCode"] = 200;
        Json::Value type;
        type["name"] = "Content-Type";
        type["value"] = "text/html; charset=utf-8";
        params["responseHeaders"].append(type);
        params["body"] = Base64Encode(html);
        pipe_->Send("Fetch.fulfillRequest", params, p.session);
      } else {
        pipe_->Send("Fetch.continueRequest", params, p.session);
      }
      return;
    }
  }
  if (EngineObserver* o = observer())
    o->OnResourceRequested(p.view, id, p.frame, p.main,
                           FromEngineUrl(p.url, config_.custom_schemes), p.resource_type);
}

void ChromiumEngine::ResolveResource(int, int64_t request, ResourceAnswer answer) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = paused_.find(request);
  if (it == paused_.end()) return;
  Paused p = it->second;
  paused_.erase(it);
  if (!pipe_) return;
  Json::Value params;
  params["requestId"] = p.request_id;
  if (answer.error != 0) {
    // A document the layer refused fails with the layer's code, reported
    // now, before the browser shows its error page; the browser's own
    // report of it is dropped.
    if (p.document && !p.network_id.empty()) layer_errors_[p.network_id] = answer.error;
    params["errorReason"] = FailReason(answer.error);
    pipe_->Send("Fetch.failRequest", params, p.session);
    lock.unlock();
    if (p.document)
      if (EngineObserver* o = observer())
        o->OnLoadError(p.view, p.frame, p.main, answer.error, NetErrorName(answer.error),
                       FromEngineUrl(p.url, config_.custom_schemes));
    return;
  } else if (answer.network) {
    pipe_->Send("Fetch.continueRequest", params, p.session);
  } else {
    params["responseCode"] = answer.status > 0 ? answer.status : 200;
    Json::Value type, cache;
    type["name"] = "Content-Type";
    type["value"] = answer.mime_type.empty() ? "application/octet-stream" : answer.mime_type;
    cache["name"] = "Cache-Control";
    cache["value"] = "no-store";
    params["responseHeaders"].append(type);
    params["responseHeaders"].append(cache);
    params["body"] = Base64Encode(answer.body);
    pipe_->Send("Fetch.fulfillRequest", params, p.session);
  }
}

void ChromiumEngine::ResolveDownload(int, int64_t, bool, std::string) {
  // Downloads are denied in the browser; nothing was started.
}

// ---- messages from the browser ----

void ChromiumEngine::OnMessage(const std::string& method, const Json::Value& params,
                               const std::string& session) {
  // Reader thread: hand everything on without waiting.
  if (method == "Page.screencastFrame") {
    Json::Value ack;
    ack["sessionId"] = params["sessionId"];
    int view = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!session.empty() && session == probe_session_) {
        probe_frame_ = Base64Decode(params["data"].asString());
        probe_cv_.notify_all();
      } else {
        view = ViewOfSession(session);
      }
    }
    std::string data = params["data"].asString();
    events_->Post([this, ack, session] {
      std::lock_guard<std::mutex> lock(mutex_);
      if (pipe_) pipe_->Send("Page.screencastFrameAck", ack, session);
    });
    if (view) OnFrameData(view, data, false);
    return;
  }
  if (method == "Page.javascriptDialogOpening" && params["type"].asString() != "beforeunload") {
    DialogOpened(session);
  } else if (method == "Page.javascriptDialogClosed") {
    std::lock_guard<std::mutex> lock(mutex_);
    dialog_sessions_.erase(session);
  }
  events_->Post([this, method, params, session] { HandleEvent(method, params, session); });
}

void ChromiumEngine::OnPipeClosed(const std::string& reason) {
  events_->Post([this, reason] { HandleLost(reason); });
}

void ChromiumEngine::OnFrameData(int view, const std::string& data, bool screenshot) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frame_slots_[view] = {data, screenshot};
  }
  decoder_->Post([this, view] {
    std::pair<std::string, bool> slot;
    bool straight;
    int width, height;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = frame_slots_.find(view);
      if (it == frame_slots_.end()) return;  // a newer task took it
      slot = std::move(it->second);
      frame_slots_.erase(it);
      straight = slot.second ? screenshot_straight_ : screencast_straight_;
      auto v = views_.find(view);
      if (v == views_.end()) return;
      width = v->second.width;
      height = v->second.height;
    }
    auto pixels = std::make_shared<std::vector<uint8_t>>();
    int w = 0, h = 0;
    if (!DecodePng(Base64Decode(slot.first), straight, pixels.get(), &w, &h)) {
      LOG(WARNING) << "a frame of view " << view << " is not a PNG";
      return;
    }
    // Frames of an old size (before a resize took effect) are dropped.
    if (w != width || h != height) return;
    if (EngineObserver* o = observer())
      o->OnFrame(view, false, {CefRect(0, 0, w, h)}, std::move(pixels), w, h);
  });
}

void ChromiumEngine::HandleLost(const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
  }
  LOG(ERROR) << "the browser was lost: " << reason;
  StopBrowser();
  std::vector<View> views;
  bool again;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, v] : views_) views.push_back(v);
    views_.clear();
    frames_.clear();
    contexts_.clear();
    context_ids_.clear();
    paused_.clear();
    dialogs_.clear();
    dialog_sessions_.clear();
    documents_.clear();
    document_urls_.clear();
    layer_errors_.clear();
    frame_slots_.clear();
    auto now = std::chrono::steady_clock::now();
    while (!restarts_.empty() && now - restarts_.front() > std::chrono::minutes(1))
      restarts_.pop_front();
    again = restarts_.size() < 3;
    if (again) restarts_.push_back(now);
  }
  if (!again) {
    LOG(ERROR) << "the browser was lost 3 times in a minute; not started again";
    if (EngineObserver* o = observer()) o->OnEngineLost(reason + "; not started again");
    return;
  }
  bool started = StartBrowser();
  if (EngineObserver* o = observer()) o->OnEngineLost(reason);
  if (!started) {
    LOG(ERROR) << "the browser did not start again";
    return;
  }
  for (View& v : views) {
    View fresh;
    fresh.id = v.id;
    fresh.width = v.width;
    fresh.height = v.height;
    fresh.transparent = v.transparent;
    fresh.pack_url = v.pack_url;
    std::string url = !v.url.empty() ? v.url : v.pack_url;
    if (!OpenTarget(&fresh, url.empty() ? "about:blank" : url))
      LOG(ERROR) << "view " << v.id << " was not opened again";
  }
}

void ChromiumEngine::OnRequestPaused(int view, const std::string& session,
                                     const Json::Value& params) {
  Paused p;
  p.view = view;
  p.session = session;
  p.request_id = params["requestId"].asString();
  p.network_id = params["networkId"].asString();
  p.url = params["request"]["url"].asString();
  std::string type = params["resourceType"].asString();
  p.document = type == "Document";
  int64_t id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto v = views_.find(view);
    if (v == views_.end()) return;
    std::string cdp = params["frameId"].asString();
    p.main = p.document && cdp == v->second.target;
    p.frame = cdp.empty() ? 0 : FrameId(view, cdp);
    if (p.document) p.resource_type = p.main ? RT_MAIN_FRAME : RT_SUB_FRAME;
    else if (type == "Stylesheet") p.resource_type = RT_STYLESHEET;
    else if (type == "Script") p.resource_type = RT_SCRIPT;
    else p.resource_type = RT_IMAGE;
    id = ++next_id_;
    paused_[id] = p;
    if (p.document && !p.network_id.empty())
      documents_[p.network_id] = {view, cdp};
  }
  if (!p.document) return ContinueResource(id);
  if (EngineObserver* o = observer())
    o->OnNavigationRequested(view, id, p.frame, p.main,
                             FromEngineUrl(p.url, config_.custom_schemes), NAVIGATION_OTHER,
                             false);
}

void ChromiumEngine::OnBinding(int view, const Json::Value& params) {
  if (params["name"].asString() != kBinding) return;
  int64_t context = 0;
  bool mapped = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto v = views_.find(view);
    if (v == views_.end()) return;
    auto it = context_ids_.find({v->second.session, params["executionContextId"].asInt()});
    if (it != context_ids_.end()) {
      context = it->second;
      mapped = contexts_[context].mapped;
    }
  }
  if (!context || !mapped) {
    LOG(WARNING) << "a bridge call from a document outside the app's pages was dropped";
    return;
  }
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string payload = params["payload"].asString();
  Json::Value message;
  if (!reader->parse(payload.data(), payload.data() + payload.size(), &message, nullptr) ||
      !message.isObject())
    return;
  EngineObserver* o = observer();
  if (!o) return;
  std::string kind = message["k"].asString();
  if (kind == "n") {
    std::vector<PageValue> args;
    for (const auto& a : message["a"]) {
      PageValue value;
      if (!FromJson(JsonText(a), &value)) value = PageValue::Other();
      args.push_back(std::move(value));
    }
    o->OnNativeCall(view, context, message["e"].asString(), message["f"].asString(),
                    std::move(args));
  } else if (kind == "f") {
    o->OnFocusedNode(view, context, message["n"].asBool(), message["ed"].asBool(),
                     message["t"].asString());
  } else if (kind == "c") {
    o->OnCursor(view, message["c"].asString());
  } else if (kind == "t") {
    std::string title = message["t"].asString();
    if (title.empty()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto v = views_.find(view);
      if (v == views_.end() || v->second.title == title) return;
      if (contexts_[context].frame != FrameId(view, v->second.target)) return;
      v->second.title = title;
    }
    o->OnTitle(view, title);
  }
}

void ChromiumEngine::HandleEvent(const std::string& method, const Json::Value& params,
                                 const std::string& session) {
  EngineObserver* o = observer();
  if (!o) return;
  const auto& schemes = config_.custom_schemes;
  if (session.empty()) {
    if (method == "Target.targetCreated") {
      const Json::Value& info = params["targetInfo"];
      std::string opener = info["openerId"].asString();
      if (info["type"].asString() != "page" || opener.empty()) return;
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& [id, v] : views_)
        if (v.target == opener && pipe_) {
          Json::Value close;
          close["targetId"] = info["targetId"];
          pipe_->Send("Target.closeTarget", close, "");
        }
    } else if (method == "Target.targetInfoChanged") {
      const Json::Value& info = params["targetInfo"];
      std::string title = info["title"].asString();
      std::string url = info["url"].asString();
      int view = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [id, v] : views_)
          if (v.target == info["targetId"].asString()) {
            if (v.title == title) break;
            v.title = title;
            view = id;
          }
      }
      if (!view) return;
      // A page without a title is titled by its URL, shown without "https://".
      if (title == url || "https://" + title == url) title = FromEngineUrl(url, schemes);
      o->OnTitle(view, title);
    } else if (method == "Browser.downloadWillBegin") {
      int view = 0;
      int64_t id;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto f = frames_.find(params["frameId"].asString());
        if (f != frames_.end()) view = f->second.view;
        id = ++next_id_;
      }
      if (view)
        o->OnDownloadRequested(view, id, FromEngineUrl(params["url"].asString(), schemes),
                               params["suggestedFilename"].asString());
    }
    return;
  }
  int view;
  std::string target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    view = ViewOfSession(session);
    if (view) target = views_[view].target;
  }
  if (!view) return;
  if (method == "Fetch.requestPaused") {
    OnRequestPaused(view, session, params);
  } else if (method == "Runtime.bindingCalled") {
    OnBinding(view, params);
  } else if (method == "Page.frameNavigated") {
    const Json::Value& frame = params["frame"];
    std::string cdp = frame["id"].asString();
    std::string parent = frame["parentId"].asString();
    std::string url = frame["url"].asString() + frame["urlFragment"].asString();
    bool main = parent.empty();
    int64_t id, parent_id = 0;
    std::string back_to;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      id = FrameId(view, cdp);
      frames_[cdp].url = url;
      if (!parent.empty()) parent_id = FrameId(view, parent);
      View& v = views_[view];
      if (main) {
        if (Mapped(url)) {
          v.pack_url = url;
          v.url = url;
        } else if (url != "about:blank" && !StartsWith(url, "chrome-error:")) {
          back_to = v.pack_url;
        }
      }
    }
    o->OnLoadStart(view, id, main, FromEngineUrl(url, schemes), parent_id,
                   frame["name"].asString());
    if (main && !back_to.empty()) {
      LOG(WARNING) << "the page left the app's pages for " << url << "; reloading " << back_to;
      Json::Value navigate;
      navigate["url"] = back_to;
      Send(view, "Page.navigate", navigate);
    }
  } else if (method == "Page.frameDetached") {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.erase(params["frameId"].asString());
  } else if (method == "Page.loadEventFired") {
    int64_t id;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      id = FrameId(view, target);
      // The blank page a new page starts with is not one the layer asked for.
      if (frames_[target].url == "about:blank" && views_[view].url != "about:blank") return;
    }
    o->OnLoadEnd(view, id, true, 200);
  } else if (method == "Runtime.executionContextCreated") {
    const Json::Value& c = params["context"];
    if (!c["auxData"]["isDefault"].asBool()) return;
    std::string cdp = c["auxData"]["frameId"].asString();
    int64_t id, frame;
    std::string url;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      frame = FrameId(view, cdp);
      url = frames_[cdp].url;
      id = ++next_id_;
      Context& context = contexts_[id];
      context.view = view;
      context.session = session;
      context.cdp_id = c["id"].asInt();
      context.unique_id = c["uniqueId"].asString();
      context.frame = frame;
      context.mapped = Mapped(c["origin"].asString() + "/");
      context_ids_[{session, context.cdp_id}] = id;
    }
    o->OnContextCreated(view, id, frame, cdp == target, FromEngineUrl(url, schemes));
  } else if (method == "Runtime.executionContextDestroyed") {
    int64_t id = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = context_ids_.find({session, params["executionContextId"].asInt()});
      if (it == context_ids_.end()) return;
      id = it->second;
      context_ids_.erase(it);
      contexts_.erase(id);
    }
    o->OnContextReleased(view, id);
  } else if (method == "Runtime.executionContextsCleared") {
    std::vector<int64_t> released;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = context_ids_.begin(); it != context_ids_.end();) {
        if (it->first.first == session) {
          released.push_back(it->second);
          contexts_.erase(it->second);
          it = context_ids_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (int64_t id : released) o->OnContextReleased(view, id);
  } else if (method == "Runtime.consoleAPICalled") {
    std::string message;
    for (const auto& arg : params["args"]) {
      if (!message.empty()) message += " ";
      const Json::Value& value = arg["value"];
      if (arg.isMember("value") && value.isString()) message += value.asString();
      else if (arg.isMember("value") && !value.isObject() && !value.isArray())
        message += value.isBool() ? (value.asBool() ? "true" : "false")
                   : value.isNull() ? "null"
                                    : JsonText(value);
      else if (arg.isMember("unserializableValue")) message += arg["unserializableValue"].asString();
      else if (arg.isMember("description")) message += arg["description"].asString();
      else message += arg["type"].asString();
    }
    const Json::Value& frames = params["stackTrace"]["callFrames"];
    std::string source;
    int line = 0;
    if (frames.isArray() && !frames.empty()) {
      source = FromEngineUrl(frames[0]["url"].asString(), schemes);
      line = frames[0]["lineNumber"].asInt() + 1;
    }
    o->OnConsole(view, message, source, line);
  } else if (method == "Runtime.exceptionThrown") {
    const Json::Value& details = params["exceptionDetails"];
    std::string description = details["exception"]["description"].asString();
    std::string text = description.substr(0, description.find('\n'));
    std::string message = text.empty() ? details["text"].asString() : "Uncaught " + text;
    std::string source = FromEngineUrl(details["url"].asString(), schemes);
    int line = details["lineNumber"].asInt() + 1;
    int64_t context = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = context_ids_.find({session, details["executionContextId"].asInt()});
      if (it != context_ids_.end()) context = it->second;
    }
    if (context) o->OnUncaughtException(view, context, message, source, line);
    o->OnConsole(view, message, source, line);
  } else if (method == "Page.javascriptDialogOpening") {
    std::string type = params["type"].asString();
    if (type == "beforeunload") {
      Json::Value leave;
      leave["accept"] = true;
      Send(view, "Page.handleJavaScriptDialog", leave);
      return;
    }
    int64_t id;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      id = ++next_id_;
      dialogs_[id] = {view, session};
    }
    int kind = type == "confirm" ? JSDIALOGTYPE_CONFIRM
               : type == "prompt" ? JSDIALOGTYPE_PROMPT
                                  : JSDIALOGTYPE_ALERT;
    o->OnDialog(view, id, kind, params["message"].asString(), params["defaultPrompt"].asString(),
                FromEngineUrl(params["url"].asString(), schemes));
  } else if (method == "Page.windowOpen") {
    int64_t frame;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      frame = FrameId(view, target);
    }
    o->OnPopupRequested(view, frame, FromEngineUrl(params["url"].asString(), schemes));
  } else if (method == "Network.loadingFailed") {
    std::string network = params["requestId"].asString();
    std::pair<int, std::string> document;
    int code;
    std::string url;
    int64_t frame;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = documents_.find(network);
      if (it == documents_.end()) return;
      document = it->second;
      documents_.erase(it);
      auto layer = layer_errors_.find(network);
      if (layer != layer_errors_.end()) {
        // Reported when the layer refused it.
        layer_errors_.erase(layer);
        document_urls_.erase(network);
        return;
      }
      code = NetErrorCode(params["errorText"].asString());
      frame = FrameId(view, document.second);
      auto u = document_urls_.find(network);
      if (u != document_urls_.end()) {
        url = u->second;
        document_urls_.erase(u);
      }
    }
    std::string text = params["errorText"].asString();
    if (StartsWith(text, "net::")) text = text.substr(5);
    if (code != -2 || text.empty()) text = NetErrorName(code);
    o->OnLoadError(view, frame, document.second == target, code, text,
                   FromEngineUrl(url, schemes));
  } else if (method == "Network.requestWillBeSent") {
    if (params["type"].asString() != "Document") return;
    std::lock_guard<std::mutex> lock(mutex_);
    auto& d = documents_[params["requestId"].asString()];
    d = {view, params["frameId"].asString()};
    document_urls_[params["requestId"].asString()] = params["request"]["url"].asString();
  } else if (method == "Network.loadingFinished") {
    std::lock_guard<std::mutex> lock(mutex_);
    documents_.erase(params["requestId"].asString());
    document_urls_.erase(params["requestId"].asString());
  } else if (method == "Inspector.targetCrashed") {
    // The crashed page is replaced by a fresh one on the same URL: the old
    // page's session does not report its next documents reliably.
    View old;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      old = views_[view];
      views_.erase(view);
      std::erase_if(frames_, [view](const auto& e) { return e.second.view == view; });
      std::erase_if(contexts_, [view](const auto& e) { return e.second.view == view; });
      std::erase_if(context_ids_, [&](const auto& e) { return e.first.first == session; });
      std::erase_if(paused_, [view](const auto& e) { return e.second.view == view; });
      if (pipe_) {
        Json::Value close;
        close["targetId"] = old.target;
        pipe_->Send("Target.closeTarget", close, "");
      }
    }
    LOG(ERROR) << "the page of view " << view << " crashed";
    o->OnRendererTerminated(view, TS_PROCESS_CRASHED);
    View fresh;
    fresh.id = view;
    fresh.width = old.width;
    fresh.height = old.height;
    fresh.transparent = old.transparent;
    fresh.pack_url = old.pack_url;
    std::string url = !old.url.empty() ? old.url : old.pack_url;
    if (!OpenTarget(&fresh, url.empty() ? "about:blank" : url))
      LOG(ERROR) << "view " << view << " was not opened again";
  }
}

}  // namespace cef_layer
