// The page bridge: the document script that gives the app's pages their
// native functions, the binding's messages back, and the layer's calls into
// pages, which a page's dialog must not hold up.
#include <cmath>
#include <regex>

#include "platform/base/log.h"
#include "platform/base/utf.h"
#include "platform/cef/chromium_engine.h"
#include "platform/cef/chromium_protocol.h"

namespace cef_layer {
namespace {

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

// The browser's own page script: the native bridge of the app's page code.
// The binding is taken off the page's global object in every document, so
// that no page script calls it directly; documents outside the mapped
// origins get nothing else. A message whose text is longer than `limit`
// UTF-8 bytes is never handed to the binding: a native call throws, the
// page's own reports (focus, title, cursor) are dropped.
constexpr char kCoreScript[] = R"JS(
  var binding = window.__qzBridge;
  delete window.__qzBridge;
  if (!mapped || window.__qz) return;
  function fits(text) {
    if (text.length * 3 <= limit) return true;
    if (text.length > limit) return false;
    var bytes = text.length;
    for (var i = 0; i < text.length && bytes <= limit; i++) {
      var c = text.charCodeAt(i);
      if (c >= 0x80) bytes += c >= 0x800 ? 2 : 1;
    }
    return bytes <= limit;
  }
  function bridge(message) {
    var f = binding || window.__qzBridge;
    var text = JSON.stringify(message);
    if (typeof f !== 'function' || !fits(text)) return false;
    f(text);
    return true;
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
      case 'string': return {t: 's', v: v};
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
      case 'b': case 'i': case 'd': case 's': return t.v;
      case 'a': return t.v.map(untag);
      case 'f': return functions[t.v];
    }
    return undefined;
  }
  var qz = {
    native: function(extension, name, args) {
      var tagged = [];
      for (var i = 0; i < args.length; i++) tagged.push(tag(args[i], 1));
      if (!bridge({k: 'n', e: extension, f: name, a: tagged}))
        throw new Error('the message to native code is too long');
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
    bridge({k: 'f', n: true, ed: editable(t), t: t && t.tagName || ''});
  }, true);
  document.addEventListener('focusout', function(e) {
    if (!e.relatedTarget) bridge({k: 'f', n: false, ed: false, t: ''});
  }, true);
  var title = null;
  function reportTitle() {
    if (document.title !== title) { title = document.title; bridge({k: 't', t: title}); }
  }
  new MutationObserver(reportTitle).observe(document, {subtree: true, childList: true, characterData: true});
  var cursor = '';
  document.addEventListener('mousemove', function(e) {
    var t = e.target, c = 'default';
    if (t && t.nodeType === 1) c = getComputedStyle(t).cursor;
    if (c === 'auto') c = editable(t) ? 'text' : 'default';
    if (c !== cursor) { cursor = c; bridge({k: 'c', c: c}); }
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
  std::string script = "(function() {\n  var limit = " + std::to_string(kMaxPageMessage) +
                       ";\n  var mapped = location.protocol === 'https:' && ";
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
  // The page's script never sends more; whatever else calls the binding
  // is not read.
  const std::string payload = params["payload"].asString();
  if (payload.size() > kMaxPageMessage) {
    LOG(WARNING) << "a page message of " << payload.size() << " bytes was dropped";
    return;
  }
  PageJson message;
  if (!ParsePageJson(payload, &message) || message.kind != PageJson::Kind::kObject) return;
  auto text = [&](const char* key) {
    const PageJson* v = message.Find(key);
    return v && v->kind == PageJson::Kind::kString ? base::UTF16ToUTF8(v->s) : std::string();
  };
  auto flag = [&](const char* key) {
    const PageJson* v = message.Find(key);
    return v && v->kind == PageJson::Kind::kBool && v->b;
  };
  EngineObserver* o = observer();
  if (!o) return;
  std::string kind = text("k");
  if (kind == "n") {
    std::vector<PageValue> args;
    if (const PageJson* a = message.Find("a")) {
      args.reserve(a->items.size());
      for (const auto& item : a->items) {
        PageValue value;
        if (!FromPageJson(item, &value)) value = PageValue::Other();
        args.push_back(std::move(value));
      }
    }
    o->OnNativeCall(view, context, text("e"), text("f"), std::move(args));
  } else if (kind == "f") {
    o->OnFocusedNode(view, context, flag("n"), flag("ed"), text("t"));
  } else if (kind == "c") {
    o->OnCursor(view, text("c"));
  } else if (kind == "t") {
    std::string title = text("t");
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

struct ChromiumEngine::Evaluation {
  std::mutex mutex;
  std::condition_variable cv;
  bool answered = false;
  bool dialog = false;  // the page opened a dialog before it answered
  bool gone = false;    // the page or frame went before it answered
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
                            [&] {
                              return evaluation->answered || evaluation->dialog || evaluation->gone;
                            });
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
  std::lock_guard<std::mutex> lock(mutex_);
  dialog_sessions_.insert(session);
  EndEvaluationsOf({session}, /*dialog=*/true);
}

// A page showing a dialog answers nothing until it closes, and a closed
// page's session answers nothing more: their calls end now, not at their
// bound (which would hold up every page's calls behind them).
void ChromiumEngine::EndEvaluationsOf(const std::set<std::string>& sessions, bool dialog) {
  for (const auto& [session, evaluation] : evaluations_) {
    if (!sessions.count(session)) continue;
    std::lock_guard<std::mutex> lock(evaluation->mutex);
    (dialog ? evaluation->dialog : evaluation->gone) = true;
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

bool ChromiumEngine::Execute(int64_t context, const std::string& code) {
  std::string session, unique;
  DevToolsPipe* pipe;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = contexts_.find(context);
    if (it == contexts_.end() || !pipe_) return false;
    session = it->second.session;
    unique = it->second.unique_id;
    pipe = pipe_.get();
  }
  Json::Value params;
  params["expression"] = code;
  params["uniqueContextId"] = unique;
  // The browser runs a session's commands in order: a later evaluation or
  // call still finds what this one did.
  return pipe->Send("Runtime.evaluate", params, session);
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

}  // namespace cef_layer
