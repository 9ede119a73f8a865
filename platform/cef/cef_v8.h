// The layer's stand-in for CEF's V8 bindings. A page's values reach native
// code as CefV8Value objects made from the tagged page values; a page
// function is a handle that ExecuteFunction calls through the engine, waiting
// at most the setting "engine_timeout_ms". One CefV8Context per document, on
// the render thread; it is current while a native call of its document runs
// and invalid once the document is released.
#pragma once

#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/page_value.h"

class CefBrowser;
class CefFrame;
class CefV8Value;
class CefV8Exception;
typedef std::vector<CefRefPtr<CefV8Value>> CefV8ValueList;

class CefV8Context : public CefBase {
 public:
  static CefRefPtr<CefV8Context> GetCurrentContext();
  static CefRefPtr<CefV8Context> GetEnteredContext();
  static bool InContext();

  bool IsValid();
  CefRefPtr<CefBrowser> GetBrowser();
  CefRefPtr<CefFrame> GetFrame();
  CefRefPtr<CefV8Value> GetGlobal();
  bool Enter();
  bool Exit();
  bool IsSame(CefRefPtr<CefV8Context> that) { return that.get() == this; }
  // Evaluates page code (the scripted engine's documents answer through
  // their evaluator). False with `exception` set on failure.
  bool Eval(const CefString& code, CefRefPtr<CefV8Value>& retval,
            CefRefPtr<CefV8Exception>& exception);

  // Internal.
  CefV8Context(int64 id, int browser_id, int64 frame_id, std::string url);
  int64 id() const { return id_; }
  int browser_id() const { return browser_id_; }
  int64 frame_id() const { return frame_id_; }
  const std::string& url() const { return url_; }
  void Invalidate();

 private:
  int64 id_;
  int browser_id_;
  int64 frame_id_;
  std::string url_;
  std::atomic<bool> valid_{true};
  IMPLEMENT_REFCOUNTING(CefV8Context);
};

class CefV8Handler : public virtual CefBase {
 public:
  // True when handled. Setting `exception` makes the call throw.
  virtual bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                       const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                       CefString& exception) = 0;
};

class CefV8Exception : public CefBase {
 public:
  CefString GetMessage() { return message_; }
  CefString GetSourceLine() { return source_line_; }
  CefString GetScriptResourceName() { return resource_; }
  int GetLineNumber() { return line_; }
  int GetStartPosition() { return 0; }
  int GetEndPosition() { return 0; }
  int GetStartColumn() { return 0; }
  int GetEndColumn() { return 0; }

  // Internal.
  CefV8Exception(const CefString& message, const CefString& resource, int line)
      : message_(message), resource_(resource), line_(line) {}

 private:
  CefString message_;
  CefString source_line_;
  CefString resource_;
  int line_;
  IMPLEMENT_REFCOUNTING(CefV8Exception);
};

class CefV8StackFrame : public CefBase {
 public:
  bool IsValid() { return true; }
  CefString GetScriptName() { return script_; }
  CefString GetFunctionName() { return function_; }
  int GetLineNumber() { return line_; }
  int GetColumn() { return 0; }

  // Internal.
  CefV8StackFrame(const CefString& script, const CefString& function, int line)
      : script_(script), function_(function), line_(line) {}

 private:
  CefString script_;
  CefString function_;
  int line_;
  IMPLEMENT_REFCOUNTING(CefV8StackFrame);
};

class CefV8StackTrace : public CefBase {
 public:
  static CefRefPtr<CefV8StackTrace> GetCurrent(int frame_limit);
  bool IsValid() { return true; }
  int GetFrameCount() { return static_cast<int>(frames_.size()); }
  CefRefPtr<CefV8StackFrame> GetFrame(int index) {
    return index >= 0 && index < GetFrameCount() ? frames_[index] : nullptr;
  }

  // Internal.
  explicit CefV8StackTrace(std::vector<CefRefPtr<CefV8StackFrame>> frames)
      : frames_(std::move(frames)) {}

 private:
  std::vector<CefRefPtr<CefV8StackFrame>> frames_;
  IMPLEMENT_REFCOUNTING(CefV8StackTrace);
};

class CefV8Value : public CefBase {
 public:
  static CefRefPtr<CefV8Value> CreateUndefined();
  static CefRefPtr<CefV8Value> CreateNull();
  static CefRefPtr<CefV8Value> CreateBool(bool value);
  static CefRefPtr<CefV8Value> CreateInt(int32_t value);
  static CefRefPtr<CefV8Value> CreateUInt(uint32_t value);
  static CefRefPtr<CefV8Value> CreateDouble(double value);
  static CefRefPtr<CefV8Value> CreateString(const CefString& value);
  static CefRefPtr<CefV8Value> CreateObject(std::nullptr_t accessor);
  static CefRefPtr<CefV8Value> CreateArray(int length);
  static CefRefPtr<CefV8Value> CreateFunction(const CefString& name,
                                              CefRefPtr<CefV8Handler> handler);

  bool IsValid() { return true; }
  bool IsUndefined() { return type_ == Type::kUndefined; }
  bool IsNull() { return type_ == Type::kNull; }
  bool IsBool() { return type_ == Type::kBool; }
  bool IsInt() { return type_ == Type::kInt; }
  bool IsUInt() { return type_ == Type::kInt && int_ >= 0; }
  // Every number, as V8's IsNumber.
  bool IsDouble() { return type_ == Type::kInt || type_ == Type::kDouble; }
  bool IsDate() { return false; }
  bool IsString() { return type_ == Type::kString; }
  bool IsObject() { return type_ == Type::kArray || type_ == Type::kFunction || type_ == Type::kObject; }
  bool IsArray() { return type_ == Type::kArray; }
  bool IsFunction() { return type_ == Type::kFunction; }
  bool IsSame(CefRefPtr<CefV8Value> that) { return that.get() == this; }
  bool GetBoolValue() { return type_ == Type::kBool && bool_; }
  int32_t GetIntValue();
  uint32_t GetUIntValue() { return static_cast<uint32_t>(GetIntValue()); }
  double GetDoubleValue();
  CefString GetStringValue() { return type_ == Type::kString ? CefString(string_) : CefString(); }

  bool HasException() { return exception_.get() != nullptr; }
  CefRefPtr<CefV8Exception> GetException() { return exception_; }
  bool ClearException() { exception_ = nullptr; return true; }

  int GetArrayLength() { return type_ == Type::kArray ? static_cast<int>(items_.size()) : 0; }
  CefRefPtr<CefV8Value> GetValue(int index);
  bool SetValue(int index, CefRefPtr<CefV8Value> value);

  CefString GetFunctionName() { return function_name_; }
  CefRefPtr<CefV8Handler> GetFunctionHandler() { return handler_; }
  // Calls the function in the current context (or its own). Null when it
  // threw, timed out or its document is gone; the exception is kept.
  CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object,
                                        const CefV8ValueList& arguments);
  CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                   CefRefPtr<CefV8Value> object,
                                                   const CefV8ValueList& arguments);

  // Internal: conversion from and to the tagged page form. A page function
  // belongs to `context`.
  static CefRefPtr<CefV8Value> FromPageValue(const cef_layer::PageValue& value, int64 context);
  cef_layer::PageValue ToPageValue(int depth = 1);
  int64 function_context() const { return function_context_; }

 private:
  enum class Type { kUndefined, kNull, kBool, kInt, kDouble, kString, kArray, kFunction, kObject };
  explicit CefV8Value(Type type) : type_(type) {}

  Type type_;
  bool bool_ = false;
  int32_t int_ = 0;
  double double_ = 0;
  std::u16string string_;
  std::vector<CefRefPtr<CefV8Value>> items_;
  CefString function_name_;
  CefRefPtr<CefV8Handler> handler_;     // a native function
  int64 function_handle_ = 0;           // a page function
  int64 function_context_ = 0;
  CefRefPtr<CefV8Exception> exception_;
  IMPLEMENT_REFCOUNTING(CefV8Value);
};

// Registers page code for every document, on the render thread during
// OnWebKitInitialized. Each `native function X();` in `javascript_code`
// declares a native whose calls reach `handler` as Execute("X", ...).
bool CefRegisterExtension(const CefString& extension_name, const CefString& javascript_code,
                          CefRefPtr<CefV8Handler> handler);
