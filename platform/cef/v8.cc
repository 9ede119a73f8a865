// The V8 stand-in: contexts, values and extensions on the render thread.
#include <regex>
#include <vector>

#include "platform/base/log.h"
#include "platform/cef/cef_v8.h"
#include "platform/cef/runtime.h"

namespace cef_layer {
namespace {

// Guards both the context map and the extension list.
std::mutex g_mutex;
// Every live context of the process, by id, in heap storage that is never freed so it outlives
// static destruction.
std::map<int64, CefRefPtr<CefV8Context>>& Contexts() {
  static auto* contexts = new std::map<int64, CefRefPtr<CefV8Context>>();
  return *contexts;
}
// Each thread's stack of entered contexts; the top is the current one.
thread_local std::vector<CefRefPtr<CefV8Context>> t_entered;

}  // namespace

CefRefPtr<CefV8Context> ContextById(int64 id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Contexts().find(id);
  return it == Contexts().end() ? nullptr : it->second;
}

void AddContext(CefRefPtr<CefV8Context> context) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A context with an id already in the map replaces the earlier entry.
  Contexts()[context->id()] = context;
}

// Removes the entry and hands it back, so the caller holds the last map reference.
CefRefPtr<CefV8Context> TakeContext(int64 id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Contexts().find(id);
  if (it == Contexts().end()) return nullptr;
  CefRefPtr<CefV8Context> context = it->second;
  Contexts().erase(it);
  return context;
}

std::vector<CefRefPtr<CefV8Context>> TakeContextsOf(int browser_id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<CefRefPtr<CefV8Context>> out;
  for (auto it = Contexts().begin(); it != Contexts().end();) {
    // A negative browser_id takes every context.
    if (browser_id < 0 || it->second->browser_id() == browser_id) {
      out.push_back(it->second);
      it = Contexts().erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

// Pushes without a validity check; Enter makes that check before calling this.
void PushContext(CefRefPtr<CefV8Context> context) { t_entered.push_back(context); }
void PopContext() {
  if (!t_entered.empty()) t_entered.pop_back();
}

// Collects declared native names; for example, "native function send(a)" yields "send".
std::vector<std::string> NativeNames(const std::string& code) {
  static const std::regex pattern(R"(native\s+function\s+([A-Za-z_$][A-Za-z0-9_$]*)\s*\()");
  std::vector<std::string> names;
  for (std::sregex_iterator it(code.begin(), code.end(), pattern), end; it != end; ++it)
    names.push_back((*it)[1].str());
  return names;
}

}  // namespace cef_layer

// ---- CefV8Context ----

CefV8Context::CefV8Context(int64 id, int browser_id, int64 frame_id, std::string url)
    : id_(id), browser_id_(browser_id), frame_id_(frame_id), url_(std::move(url)) {}

// Current and entered are the same here: the top of this thread's stack, or null outside any
// context.
CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() {
  return cef_layer::t_entered.empty() ? nullptr : cef_layer::t_entered.back();
}
CefRefPtr<CefV8Context> CefV8Context::GetEnteredContext() { return GetCurrentContext(); }
bool CefV8Context::InContext() { return !cef_layer::t_entered.empty(); }

bool CefV8Context::IsValid() { return valid_; }
void CefV8Context::Invalidate() { valid_ = false; }

CefRefPtr<CefBrowser> CefV8Context::GetBrowser() {
  return valid_ ? cef_layer::RenderSide(browser_id_) : nullptr;
}

CefRefPtr<CefFrame> CefV8Context::GetFrame() {
  auto state = cef_layer::StateOf(browser_id_);
  if (!valid_ || !state) return nullptr;
  return cef_layer::MakeFrame(state, frame_id_, true);
}

CefRefPtr<CefV8Value> CefV8Context::GetGlobal() {
  // Each call returns a new empty object that is not tied to the page.
  return valid_ ? CefV8Value::CreateObject(nullptr) : nullptr;
}

bool CefV8Context::Enter() {
  if (!valid_) return false;
  cef_layer::PushContext(this);
  return true;
}

bool CefV8Context::Exit() {
  // Only the top context can exit, so contexts must be exited in reverse order of entry.
  if (cef_layer::t_entered.empty() || cef_layer::t_entered.back().get() != this) return false;
  cef_layer::PopContext();
  return true;
}

bool CefV8Context::Eval(const CefString& code, CefRefPtr<CefV8Value>& retval,
                        CefRefPtr<CefV8Exception>& exception) {
  cef_layer::Engine* engine = cef_layer::CurrentEngine();
  std::optional<cef_layer::PageValue> result;
  if (valid_ && engine)
    result = engine->Evaluate(id_, code.ToString(), cef_layer::EngineTimeoutMs());
  if (!result) {
    exception = new CefV8Exception("evaluation failed", url_, 0);
    return false;
  }
  retval = CefV8Value::FromPageValue(*result, id_);
  return true;
}

CefRefPtr<CefV8StackTrace> CefV8StackTrace::GetCurrent(int /*frame_limit*/) {
  return new CefV8StackTrace({});
}

// ---- CefV8Value ----

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() { return new CefV8Value(Type::kUndefined); }
CefRefPtr<CefV8Value> CefV8Value::CreateNull() { return new CefV8Value(Type::kNull); }
CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) {
  CefRefPtr<CefV8Value> v = new CefV8Value(Type::kBool);
  v->bool_ = value;
  return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32_t value) {
  CefRefPtr<CefV8Value> v = new CefV8Value(Type::kInt);
  v->int_ = value;
  return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32_t value) {
  // Values above INT32_MAX become doubles; for example, 3000000000 is stored as a double, while 7
  // stays an int.
  if (value > 0x7fffffffu) return CreateDouble(value);
  return CreateInt(static_cast<int32_t>(value));
}
CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) {
  cef_layer::PageValue number = cef_layer::PageValue::Number(value);
  // When PageValue::Number reports an integer, the value is stored as kInt rather than kDouble.
  if (number.type == cef_layer::PageValue::Type::kInt) return CreateInt(number.i);
  CefRefPtr<CefV8Value> v = new CefV8Value(Type::kDouble);
  v->double_ = value;
  return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
  CefRefPtr<CefV8Value> v = new CefV8Value(Type::kString);
  v->string_ = value.ToString16();
  return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateObject(std::nullptr_t) { return new CefV8Value(Type::kObject); }
CefRefPtr<CefV8Value> CefV8Value::CreateArray(int length) {
  CefRefPtr<CefV8Value> v = new CefV8Value(Type::kArray);
  // The array starts filled with `length` undefined values.
  for (int i = 0; i < length; ++i) v->items_.push_back(CreateUndefined());
  return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name,
                                                 CefRefPtr<CefV8Handler> handler) {
  // A function needs a handler; without one the result is null.
  if (!handler) return nullptr;
  CefRefPtr<CefV8Value> v = new CefV8Value(Type::kFunction);
  v->function_name_ = name;
  v->handler_ = handler;
  return v;
}

int32_t CefV8Value::GetIntValue() {
  if (type_ == Type::kInt) return int_;
  // Only doubles that fit int32 are converted, truncated toward zero: 3.9 gives 3 and
  // -2147483648.5 gives -2147483648, while 5e9 gives 0.
  if (type_ == Type::kDouble && double_ > -2147483649.0 && double_ < 2147483648.0)
    return static_cast<int32_t>(double_);
  return 0;
}

double CefV8Value::GetDoubleValue() {
  if (type_ == Type::kInt) return int_;
  if (type_ == Type::kDouble) return double_;
  return 0;
}

CefRefPtr<CefV8Value> CefV8Value::GetValue(int index) {
  if (type_ != Type::kArray || index < 0 || index >= static_cast<int>(items_.size()))
    return nullptr;
  return items_[index];
}

bool CefV8Value::SetValue(int index, CefRefPtr<CefV8Value> value) {
  // Null values, negative indexes and non-arrays are refused.
  if (type_ != Type::kArray || index < 0 || !value) return false;
  if (index >= static_cast<int>(items_.size())) {
    while (static_cast<int>(items_.size()) < index) items_.push_back(CreateUndefined());
    items_.push_back(value);
  } else {
    items_[index] = value;
  }
  return true;
}

// Converts an engine value into a V8 value. Doubles are built directly rather than through
// CreateDouble, so an integral double keeps its type. Page functions keep their handle and context
// so ExecuteFunction can call back into their document.
CefRefPtr<CefV8Value> CefV8Value::FromPageValue(const cef_layer::PageValue& value, int64 context) {
  using T = cef_layer::PageValue::Type;
  switch (value.type) {
    case T::kUndefined: return CreateUndefined();
    case T::kNull: return CreateNull();
    case T::kBool: return CreateBool(value.b);
    case T::kInt: return CreateInt(value.i);
    case T::kDouble: {
      CefRefPtr<CefV8Value> v = new CefV8Value(Type::kDouble);
      v->double_ = value.d;
      return v;
    }
    case T::kString: {
      CefRefPtr<CefV8Value> v = new CefV8Value(Type::kString);
      v->string_ = value.s;
      return v;
    }
    case T::kArray: {
      CefRefPtr<CefV8Value> v = new CefV8Value(Type::kArray);
      for (const auto& item : value.items) v->items_.push_back(FromPageValue(item, context));
      return v;
    }
    case T::kFunction: {
      CefRefPtr<CefV8Value> v = new CefV8Value(Type::kFunction);
      v->function_handle_ = value.function;
      v->function_context_ = context;
      return v;
    }
    // kOther arrives as an empty object, since only its kind crossed over.
    case T::kOther: return CreateObject(nullptr);
  }
  return CreateUndefined();
}

// Arrays nested deeper than kMaxPageValueDepth become Other. Objects and handler-backed functions,
// which have no page handle, are always Other.
cef_layer::PageValue CefV8Value::ToPageValue(int depth) {
  using cef_layer::PageValue;
  switch (type_) {
    case Type::kUndefined: return PageValue::Undefined();
    case Type::kNull: return PageValue::Null();
    case Type::kBool: return PageValue::Bool(bool_);
    case Type::kInt: return PageValue::Int(int_);
    case Type::kDouble: return PageValue::Double(double_);
    case Type::kString: return PageValue::String(string_);
    case Type::kArray: {
      if (depth > cef_layer::kMaxPageValueDepth) return PageValue::Other();
      PageValue out = PageValue::Array({});
      for (auto& item : items_) out.items.push_back(item->ToPageValue(depth + 1));
      return out;
    }
    case Type::kFunction:
      return function_handle_ ? PageValue::Function(function_handle_) : PageValue::Other();
    case Type::kObject: return PageValue::Other();
  }
  return PageValue::Undefined();
}

CefRefPtr<CefV8Value> CefV8Value::ExecuteFunction(CefRefPtr<CefV8Value> object,
                                                  const CefV8ValueList& arguments) {
  return ExecuteFunctionWithContext(nullptr, object, arguments);
}

CefRefPtr<CefV8Value> CefV8Value::ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                             CefRefPtr<CefV8Value> object,
                                                             const CefV8ValueList& arguments) {
  // Cleared on every call, so the exception slot only ever describes the latest call.
  exception_ = nullptr;
  if (type_ != Type::kFunction) return nullptr;
  // A handler-backed function runs synchronously on this thread. A missing receiver is replaced
  // with a new empty object, and an empty retval becomes undefined.
  if (handler_) {
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    handler_->Execute(function_name_, object ? object : CreateObject(nullptr), arguments, retval,
                      exception);
    if (!exception.empty()) {
      exception_ = new CefV8Exception(exception, "", 0);
      return nullptr;
    }
    return retval ? retval : CreateUndefined();
  }
  // A page function runs in its own document.
  CefRefPtr<CefV8Context> own = cef_layer::ContextById(function_context_);
  // The function's document must still exist and be valid; an explicitly given context must be
  // that same document.
  if (!own || !own->IsValid() || (context && context->id() != function_context_)) {
    exception_ = new CefV8Exception("the function's document is gone", "", 0);
    return nullptr;
  }
  std::vector<cef_layer::PageValue> args;
  for (const auto& arg : arguments)
    args.push_back(arg ? arg->ToPageValue() : cef_layer::PageValue::Undefined());
  cef_layer::Engine* engine = cef_layer::CurrentEngine();
  std::optional<cef_layer::PageValue> result;
  if (engine)
    result = engine->CallFunction(function_context_, function_handle_, std::move(args),
                                  cef_layer::EngineTimeoutMs());
  // Covers both a missing engine and a call that gave no result within the timeout.
  if (!result) {
    exception_ = new CefV8Exception("the function did not complete", own->url(), 0);
    return nullptr;
  }
  return FromPageValue(*result, function_context_);
}

// ---- extensions ----

namespace cef_layer {
namespace {
// A registered extension with the handler that serves its native functions.
struct RegisteredExtension {
  Extension extension;
  CefRefPtr<CefV8Handler> handler;
};
std::vector<RegisteredExtension>& Extensions() {
  static auto* extensions = new std::vector<RegisteredExtension>();
  return *extensions;
}
}  // namespace

// Empties the list, so the same names can be registered again.
void ClearExtensions() {
  std::lock_guard<std::mutex> lock(g_mutex);
  Extensions().clear();
}

// Render thread: a page's call of a native function.
void RunNativeCall(int64 context_id, const std::string& extension, const std::string& function,
                   const std::vector<PageValue>& args,
                   const std::function<void(CefRefPtr<CefV8Context>, const std::string&)>&
                       report_exception) {
  // Calls from a document that is gone or invalidated are dropped silently.
  CefRefPtr<CefV8Context> context = ContextById(context_id);
  if (!context || !context->IsValid()) return;
  if (!IsBridgeUrl(context->url())) {
    LOG(WARNING) << "native call from a page outside the registered schemes dropped: "
                 << context->url();
    return;
  }
  CefV8ValueList arguments;
  for (const auto& arg : args) arguments.push_back(CefV8Value::FromPageValue(arg, context_id));
  // Pushed so the handler sees this document as current; each path below pops it before returning
  // or reporting.
  PushContext(context);
  // Router calls are dispatched before any extension lookup, so they never reach a registered
  // handler.
  if (extension == kRouterExtension) {
    DispatchRouterNative(context, function, arguments);
    PopContext();
    return;
  }
  CefRefPtr<CefV8Handler> handler;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& e : Extensions()) {
      if (e.extension.name != extension) continue;
      for (const auto& n : e.extension.natives)
        if (n == function) handler = e.handler;
    }
  }
  if (!handler) {
    PopContext();
    LOG(WARNING) << "call of an undeclared native " << extension << "/" << function;
    return;
  }
  CefRefPtr<CefV8Value> retval;
  CefString exception;
  // The receiver is a new empty object, and retval is not passed back to the page.
  handler->Execute(function, CefV8Value::CreateObject(nullptr), arguments, retval, exception);
  PopContext();
  if (!exception.empty()) {
    LOG(WARNING) << "native " << function << " threw: " << exception.ToString();
    // The exception is reported after the context is popped, with the context passed explicitly.
    report_exception(context, exception.ToString());
  }
}

}  // namespace cef_layer

bool CefRegisterExtension(const CefString& extension_name, const CefString& javascript_code,
                          CefRefPtr<CefV8Handler> handler) {
  // An empty name is refused, and so is a name already registered.
  if (extension_name.empty()) return false;
  cef_layer::Extension extension{extension_name.ToString(), javascript_code.ToString(),
                                 cef_layer::NativeNames(javascript_code.ToString())};
  {
    std::lock_guard<std::mutex> lock(cef_layer::g_mutex);
    for (const auto& e : cef_layer::Extensions())
      if (e.extension.name == extension.name) return false;
    cef_layer::Extensions().push_back({extension, handler});
  }
  // The document code is added after the lock is released, and only once registration succeeded.
  cef_layer::AddDocumentCode(extension);
  return true;
}
