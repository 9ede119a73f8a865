/*
 * Tests the browser layer's application object on the scripted engine. It covers command-line
 * handling per process type, start-up registration of the qzres scheme, the cookie schemes and the
 * v8/app extension, pack loading, the extension's natives and their argument rules, the V8/list
 * conversions and their depth limit, and delivery of browser messages to page callbacks. Pages are
 * C++ functions registered with ScriptedEngine::RegisterPage before Initialize and Create, and
 * they run when a browser loads that URL. What a page sends is read back from the BridgeClient.
 * What the browser sends goes through Deliver, whose answer says whether a page callback took it.
 */
#include "browser/client_app.h"

#include <gtest/gtest.h>

#include <atomic>

#include "browser/client_app_extension_handler.h"
#include "browser/client_render_delegate.h"
#include "browser/resource_scheme.h"
#include "browser/v8_list_conversion.h"
#include "platform/cef/cef_url.h"
#include "platform/cef/runtime.h"
#include "tests/browser/bridge_fixture.h"

namespace browser_test {
namespace {

using cef_layer::PageValue;
using cef_layer::ScriptedDocument;
using cef_layer::ScriptedEngine;

// A page function that counts its calls and answers `answer`.
struct PageCallback {
  // The test thread reads calls while the page function may run on another thread, so calls is
  // atomic and last_args sits behind the mutex.
  std::atomic<int> calls{0};
  std::mutex mutex;
  std::vector<PageValue> last_args;
  // True is the only answer that Deliver counts as handled. Tests swap in Undefined, Int(1) or
  // String("true") to show that no other answer counts.
  PageValue answer = PageValue::Bool(true);

  // The arguments are stored before calls is incremented, so once a caller sees the count rise,
  // last_args already holds that call's arguments.
  PageValue Make(ScriptedDocument& page) {
    return page.MakeFunction([this](const std::vector<PageValue>& args) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        last_args = args;
      }
      ++calls;
      return answer;
    });
  }
};

// Registers `function` under `name` through the setMessageCallback native, the same way a page
// script does.
void Register(ScriptedDocument& page, const std::string& name, PageValue function) {
  page.CallNative(client_app::kExtensionName, "setMessageCallback",
                  {PageValue::String(name), function});
}

// A message with an empty argument list; tests add arguments where they need them.
CefRefPtr<CefProcessMessage> Message(const std::string& name) {
  return CefProcessMessage::Create(name);
}

// ---- the application object's process callbacks ----

TEST_F(BridgeTest, TheCommandLineChangesOnlyInTheBrowserProcess) {
  // An empty process type is the browser process, the only one whose command line gains
  // disable-gpu. For renderer, gpu-process and utility the whole command-line string must stay
  // byte for byte the same.
  CefRefPtr<CefCommandLine> browser_line = CefCommandLine::CreateCommandLine();
  browser_line->InitFromString("/opt/tamwick/Tamwick-WOW-Classic --a=1");
  app_->OnBeforeCommandLineProcessing("", browser_line);
  EXPECT_TRUE(browser_line->HasSwitch("disable-gpu"));
  for (const char* type : {"renderer", "gpu-process", "utility"}) {
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    line->InitFromString("/opt/tamwick/TamwickTurbo-WOW --a=1");
    std::string before = line->GetCommandLineString().ToString();
    app_->OnBeforeCommandLineProcessing(type, line);
    EXPECT_EQ(line->GetCommandLineString().ToString(), before) << type;
  }
  // The application object serves as both the browser and the render process handler, and it
  // supplies no resource bundle handler.
  EXPECT_EQ(app_->GetBrowserProcessHandler().get(), app_.get());
  EXPECT_EQ(app_->GetRenderProcessHandler().get(), app_.get());
  EXPECT_EQ(app_->GetResourceBundleHandler(), nullptr);
}

TEST_F(BridgeTest, StartUpDeclaresTheSchemeCookieSchemesAndTheExtension) {
  ASSERT_TRUE(Initialize());
  // Polls until the global cookie manager lists exactly three schemes, then checks their names and
  // order.
  ASSERT_TRUE(WaitFor(
      [] { return CefCookieManager::GetGlobalManager()->GetSupportedSchemes().size() == 3; }));
  std::vector<std::string> schemes;
  for (const auto& s : CefCookieManager::GetGlobalManager()->GetSupportedSchemes())
    schemes.push_back(s.ToString());
  EXPECT_EQ(schemes, (std::vector<std::string>{"http", "https", "qzres"}));
  EXPECT_TRUE(cef_layer::IsStandardScheme("qzres"));

  bool has_app = false, has_router = false;
  // The v8/app extension must declare exactly these three natives in this order. The router's
  // extension is recognised by its two natives alone, whatever its name.
  for (const auto& e : engine()->Extensions()) {
    if (e.name == "v8/app")
      has_app = e.natives == std::vector<std::string>{"sendMessage", "setMessageCallback",
                                                      "removeMessageCallback"};
    if (e.natives == std::vector<std::string>{"qzQuery", "qzQueryCancel"}) has_router = true;
  }
  EXPECT_TRUE(has_app);
  EXPECT_TRUE(has_router);

  // The empty factory for qzres://zip/ makes nothing.
  tamwick_schemes::RegisterSchemeHandlers();
  // The factory registered for qzres/zip exists, but Create with a null browser and frame yields
  // no handler.
  CefRefPtr<CefSchemeHandlerFactory> factory = cef_layer::FindSchemeHandlerFactory("qzres", "zip");
  ASSERT_TRUE(factory);
  EXPECT_EQ(factory->Create(nullptr, nullptr, "qzres", CefRequest::Create()), nullptr);
}

TEST_F(BridgeTest, PagesLoadFromThePackAndAMissingEntryFailsOnlyItsLoad) {
  ASSERT_TRUE(Initialize());
  // The missing entry ends in a load error. The same browser then loads the bridge page, showing
  // that one failed entry leaves the browser usable.
  CefRefPtr<CefBrowser> browser = Create("qzres://zip/missing.html");
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitFor([&] { return client_->HasLoad("error:qzres://zip/missing.html"); }));
  browser->GetMainFrame()->LoadURL(kBridgePage);
  ASSERT_TRUE(WaitForLoad(kBridgePage));
  EXPECT_NE(Document(browser)->body().find("js/bridge.js"), std::string::npos);
}

// ---- the extension's natives ----

TEST_F(BridgeTest, ExecuteKeepsTheArgumentRules) {
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = Create(kBridgePage);
  ASSERT_TRUE(WaitForLoad(kBridgePage));
  // The context id is taken on the test thread, and each row looks the V8 context up again by that
  // id on the render thread.
  int64 context_id = Document(browser)->context();
  CefRefPtr<ClientAppExtensionHandler> handler = new ClientAppExtensionHandler(app_);

  struct Row {
    const char* function;
    std::vector<CefRefPtr<CefV8Value>> args;
    bool throws;
    // -1 means retval must stay unset; 0 or 1 is the expected bool.
    int result;  // -1: none, else the bool result
  };
  auto str = [](const char* s) { return CefV8Value::CreateString(s); };
  // Seven elements: int 1, double 2.5, "s", true, null, the nested [3, ['x']] and a plain object.
  // SetValue grows the zero-length array as each index is written.
  CefRefPtr<CefV8Value> seven = CefV8Value::CreateArray(0);
  {
    CefRefPtr<CefV8Value> inner = CefV8Value::CreateArray(0);
    inner->SetValue(0, str("x"));
    CefRefPtr<CefV8Value> nested = CefV8Value::CreateArray(0);
    nested->SetValue(0, CefV8Value::CreateInt(3));
    nested->SetValue(1, inner);
    seven->SetValue(0, CefV8Value::CreateInt(1));
    seven->SetValue(1, CefV8Value::CreateDouble(2.5));
    seven->SetValue(2, str("s"));
    seven->SetValue(3, CefV8Value::CreateBool(true));
    seven->SetValue(4, CefV8Value::CreateNull());
    seven->SetValue(5, nested);
    seven->SetValue(6, CefV8Value::CreateObject(nullptr));
  }
  CefRefPtr<CefV8Value> function = CefV8Value::CreateFunction("f", handler.get());
  auto undefined = CefV8Value::CreateUndefined();
  // sendMessage accepts a name alone, or a name with a non-array, undefined or array second
  // argument. It throws on an empty or non-string name, on no arguments and on three arguments.
  // setMessageCallback needs a string name and a function, and an empty name is accepted. The
  // removeMessageCallback rows depend on order: "" returns true once because the row above
  // registered it, then false.
  const Row rows[] = {
      {"sendMessage", {str("t.name-only")}, false, -1},
      {"sendMessage", {str("t.not-array"), CefV8Value::CreateInt(5)}, false, -1},
      {"sendMessage", {str("t.undefined"), undefined}, false, -1},
      {"sendMessage", {str("t.seven"), seven}, false, -1},
      {"sendMessage", {str("")}, true, -1},
      {"sendMessage", {str(""), seven}, true, -1},
      {"sendMessage", {CefV8Value::CreateInt(7), seven}, true, -1},
      {"sendMessage", {}, true, -1},
      {"sendMessage", {undefined, undefined}, true, -1},
      {"sendMessage", {str("t.three"), seven, seven}, true, -1},
      {"setMessageCallback", {str("t.cb"), CefV8Value::CreateInt(1)}, true, -1},
      {"setMessageCallback", {str("t.cb")}, true, -1},
      {"setMessageCallback", {CefV8Value::CreateInt(1), function}, true, -1},
      {"setMessageCallback", {str(""), function}, false, -1},
      {"removeMessageCallback", {str("never")}, false, 0},
      {"removeMessageCallback", {str("")}, false, 1},
      {"removeMessageCallback", {str("")}, false, 0},
      {"removeMessageCallback", {CefV8Value::CreateInt(1)}, true, -1},
      {"removeMessageCallback", {str("a"), str("b")}, true, -1},
      {"unknownNative", {str("t.x")}, true, -1},
  };
  for (const auto& row : rows) {
    bool handled = false;
    CefString exception;
    CefRefPtr<CefV8Value> retval;
    ASSERT_TRUE(OnRender([&] {
      CefRefPtr<CefV8Context> context = cef_layer::ContextById(context_id);
      ASSERT_TRUE(context);
      // The page's context is entered before Execute and exited after it, so the natives run in
      // that context.
      context->Enter();
      handled = handler->Execute(row.function, CefV8Value::CreateObject(nullptr), row.args, retval,
                                 exception);
      context->Exit();
    }));
    SCOPED_TRACE(row.function);
    EXPECT_TRUE(handled);
    // Every refused call reports the same exception text, and every row, including the unknown
    // native, counts as handled.
    EXPECT_EQ(exception.ToString(), row.throws ? "Invalid method arguments" : "");
    if (row.result < 0) {
      EXPECT_FALSE(retval);
    } else {
      ASSERT_TRUE(retval);
      EXPECT_TRUE(retval->IsBool());
      EXPECT_EQ(retval->GetBoolValue(), row.result == 1);
    }
  }
  // Exactly the accepted sends arrived, in order.
  ASSERT_TRUE(WaitForMessage("t.seven"));
  std::vector<Received> messages = client_->messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].name, "t.name-only");
  EXPECT_EQ(messages[1].name, "t.not-array");
  EXPECT_EQ(messages[2].name, "t.undefined");
  // A name alone, a non-array argument and undefined all arrive with an empty list.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(messages[i].args->GetSize(), 0u);
  CefRefPtr<CefListValue> args = messages[3].args;
  ASSERT_EQ(args->GetSize(), 7u);
  // The plain object at index 6 arrives as null, the same as the real null at index 4.
  const CefValueType types[] = {VTYPE_INT,  VTYPE_DOUBLE, VTYPE_STRING, VTYPE_BOOL,
                                VTYPE_NULL, VTYPE_LIST,   VTYPE_NULL};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(args->GetType(i), types[i]) << i;
  EXPECT_EQ(args->GetInt(0), 1);
  EXPECT_EQ(args->GetDouble(1), 2.5);
  EXPECT_EQ(args->GetString(2).ToString(), "s");
  EXPECT_EQ(args->GetList(5)->GetInt(0), 3);
  EXPECT_EQ(args->GetList(5)->GetList(1)->GetString(0).ToString(), "x");
}

TEST_F(BridgeTest, PageCallsReachTheNativesAndRefusedOnesSendNothing) {
  // The first two sends are refused (an empty name, then a numeric name), so only t.hello reaches
  // the browser.
  ScriptedEngine::RegisterPage(kBridgePage, [](ScriptedDocument& page) {
    page.CallNative(client_app::kExtensionName, "sendMessage",
                    {PageValue::String(""), PageValue::Undefined()});
    page.CallNative(client_app::kExtensionName, "sendMessage",
                    {PageValue::Number(1), PageValue::Array({})});
    page.CallNative(client_app::kExtensionName, "sendMessage",
                    {PageValue::String("t.hello"), PageValue::Array({PageValue::String("你好")})});
  });
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = Create(kBridgePage);
  ASSERT_TRUE(WaitForMessage("t.hello"));
  std::vector<Received> messages = client_->messages();
  ASSERT_EQ(messages.size(), 1u);  // messages keep their order: nothing came before
  EXPECT_EQ(messages[0].args->GetString(0).ToString(), "你好");
}

// ---- conversions ----

TEST(V8ListConversionTest, PageArraysBecomeListsByTheTypeOrder) {
  // Whole numbers that fit in int32 become INT and the rest become DOUBLE. 2147483648 is one past
  // INT_MAX, so it stays double, while -2147483648 fits and becomes int. -0.0 stays double. Other
  // and Undefined become null.
  CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(0);
  const PageValue page = PageValue::Array(
      {PageValue::Number(1), PageValue::Number(2.5), PageValue::String("s"), PageValue::Bool(true),
       PageValue::Null(),
       PageValue::Array({PageValue::Number(3), PageValue::Array({PageValue::String("x")})}),
       PageValue::Other(), PageValue::Number(2147483648.0), PageValue::Number(-2147483648.0),
       PageValue::Undefined(), PageValue::Number(-0.0)});
  array = CefV8Value::FromPageValue(page, 0);
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetString(20, "stale");  // the list takes the array's length
  CopyV8ArrayToList(array, list);
  const CefValueType types[] = {VTYPE_INT,  VTYPE_DOUBLE, VTYPE_STRING, VTYPE_BOOL,
                                VTYPE_NULL, VTYPE_LIST,   VTYPE_NULL,   VTYPE_DOUBLE,
                                VTYPE_INT,  VTYPE_NULL,   VTYPE_DOUBLE};
  // Eleven entries rather than twenty-one: the stale entry at index 20 is gone.
  ASSERT_EQ(list->GetSize(), std::size(types));
  for (size_t i = 0; i < std::size(types); ++i) EXPECT_EQ(list->GetType(i), types[i]) << i;
  EXPECT_EQ(list->GetDouble(7), 2147483648.0);
  // Written as -2147483647 - 1 so that the literal stays an int.
  EXPECT_EQ(list->GetInt(8), -2147483647 - 1);
  EXPECT_EQ(list->GetList(5)->GetList(1)->GetString(0).ToString(), "x");

  CefRefPtr<CefListValue> one = CefListValue::Create();
  // Setting index 2 on an empty list grows it to three entries.
  SetListValueFromV8(one, 2, CefV8Value::CreateBool(false));
  EXPECT_EQ(one->GetSize(), 3u);
  EXPECT_EQ(one->GetType(2), VTYPE_BOOL);
}

// Bool, int, double, string and nested lists come back as page values of their own kinds. Null,
// the dictionary and the binary all become page null.
TEST(V8ListConversionTest, ListsBecomePageArraysAndUnsendableKindsNull) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetBool(0, true);
  list->SetInt(1, -5);
  list->SetDouble(2, 0.25);
  list->SetString(3, "字");
  CefRefPtr<CefListValue> nested = CefListValue::Create();
  nested->SetInt(0, 9);
  list->SetList(4, nested);
  list->SetNull(5);
  CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
  dictionary->SetInt("a", 1);
  list->SetDictionary(6, dictionary);
  const char bytes[] = "abc";
  list->SetBinary(7, CefBinaryValue::Create(bytes, 3));

  CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(static_cast<int>(list->GetSize()));
  CopyListToV8Array(list, array);
  PageValue page = array->ToPageValue();
  EXPECT_EQ(page,
            PageValue::Array({PageValue::Bool(true), PageValue::Int(-5), PageValue::Double(0.25),
                              PageValue::String(u"字"), PageValue::Array({PageValue::Int(9)}),
                              PageValue::Null(), PageValue::Null(), PageValue::Null()}));

  CefRefPtr<CefV8Value> single = CefV8Value::CreateArray(1);
  // Slot 0 of the array takes the list's element 0, the bool true.
  SetV8ArrayValueFromList(single, 0, list);
  EXPECT_TRUE(single->GetValue(0)->IsBool());
}

TEST(V8ListConversionTest, NestingEndsAtTheDepthLimitBothWays) {
  // An array that holds itself.
  CefRefPtr<CefV8Value> self = CefV8Value::CreateArray(0);
  // Copying this array would otherwise never end; the copy has to stop at the depth limit.
  self->SetValue(0, self);
  CefRefPtr<CefListValue> list = CefListValue::Create();
  CopyV8ArrayToList(self, list);
  self->SetValue(0, CefV8Value::CreateNull());  // breaks the cycle
  // Counts list levels down slot 0. The innermost slot holds null where the next level would have
  // been.
  int depth = 1;
  CefRefPtr<CefListValue> at = list;
  while (at->GetType(0) == VTYPE_LIST) {
    at = at->GetList(0);
    ++depth;
  }
  EXPECT_EQ(depth, kMaxBridgeListDepth);
  EXPECT_EQ(at->GetType(0), VTYPE_NULL);

  // A list nested 100 deep reaches the page 64 deep.
  CefRefPtr<CefListValue> deep = CefListValue::Create();
  deep->SetInt(0, 1);
  // 99 wrappers around the innermost list make 100 levels.
  for (int i = 0; i < 99; ++i) {
    CefRefPtr<CefListValue> outer = CefListValue::Create();
    outer->SetList(0, deep);
    deep = outer;
  }
  CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(1);
  CopyListToV8Array(deep, array);
  depth = 1;
  CefRefPtr<CefV8Value> value = array;
  // Counts array levels the same way; the level past the limit becomes null in the page.
  while (value->GetValue(0)->IsArray()) {
    value = value->GetValue(0);
    ++depth;
  }
  EXPECT_EQ(depth, kMaxBridgeListDepth);
  EXPECT_TRUE(value->GetValue(0)->IsNull());
}

// ---- delivery to the page ----

TEST_F(BridgeTest, DeliveryCountsAsHandledOnlyWhenTheCallbackAnswersTrue) {
  PageCallback yes, none, one, text;
  none.answer = PageValue::Undefined();
  one.answer = PageValue::Int(1);
  text.answer = PageValue::String("true");
  ScriptedEngine::RegisterPage(kBridgePage, [&](ScriptedDocument& page) {
    Register(page, "t.yes", yes.Make(page));
    Register(page, "t.none", none.Make(page));
    Register(page, "t.one", one.Make(page));
    Register(page, "t.text", text.Make(page));
    page.CallNative(client_app::kExtensionName, "sendMessage", {PageValue::String("t.ready")});
  });
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = Create(kBridgePage);
  ASSERT_TRUE(WaitForMessage("t.ready"));

  // The callback receives the message name, then an array of the message's arguments.
  CefRefPtr<CefProcessMessage> message = Message("t.yes");
  message->GetArgumentList()->SetString(0, "值");
  message->GetArgumentList()->SetInt(1, 4);
  EXPECT_TRUE(Deliver(browser, message));
  EXPECT_FALSE(Deliver(browser, Message("t.none")));
  EXPECT_FALSE(Deliver(browser, Message("t.one")));
  EXPECT_FALSE(Deliver(browser, Message("t.text")));
  EXPECT_FALSE(Deliver(browser, Message("t.unregistered")));
  EXPECT_FALSE(Deliver(browser, Message("T.YES")));  // names compare exactly
  // Every callback ran exactly once, even when its answer did not count. The unregistered name and
  // the wrong-case name reached none of them.
  EXPECT_EQ(yes.calls, 1);
  EXPECT_EQ(none.calls, 1);
  EXPECT_EQ(one.calls, 1);
  EXPECT_EQ(text.calls, 1);
  {
    std::lock_guard<std::mutex> lock(yes.mutex);
    EXPECT_EQ(yes.last_args, (std::vector<PageValue>{
                                 PageValue::String("t.yes"),
                                 PageValue::Array({PageValue::String(u"值"), PageValue::Int(4)})}));
  }

  // Through the layer: a native message reaches the callback.
  browser->SendProcessMessage(PID_RENDERER, Message("t.yes"));
  ASSERT_TRUE(WaitFor([&] { return yes.calls == 2; }));
}

// Callbacks are keyed by name and browser. The sub-frame's later registration of t.native replaces
// the main frame's within the same browser. Trace: after the frame loads, frame_callback has run
// once. Delivering to the other browser makes it two, and delivering to the first browser makes it
// three, since its entry is now the sub-frame's. main_callback stays at one.
TEST_F(BridgeTest, ALaterRegistrationReplacesTheEarlierAcrossFramesAndBrowsersStayApart) {
  PageCallback main_callback, frame_callback, other_callback;
  ScriptedEngine::RegisterPage(kBridgePage, [&](ScriptedDocument& page) {
    Register(page, "t.native", main_callback.Make(page));
    page.CallNative(client_app::kExtensionName, "sendMessage", {PageValue::String("t.main")});
  });
  ScriptedEngine::RegisterPage(kFramePage, [&](ScriptedDocument& page) {
    Register(page, "t.native", frame_callback.Make(page));
    page.CallNative(client_app::kExtensionName, "sendMessage", {PageValue::String("t.frame")});
  });
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = Create(kBridgePage);
  ASSERT_TRUE(WaitForMessage("t.main"));
  EXPECT_TRUE(Deliver(browser, Message("t.native")));
  EXPECT_EQ(main_callback.calls, 1);

  Document(browser)->AddFrame("sub", kFramePage);
  ASSERT_TRUE(WaitForMessage("t.frame"));
  EXPECT_TRUE(Deliver(browser, Message("t.native")));
  EXPECT_EQ(main_callback.calls, 1);
  EXPECT_EQ(frame_callback.calls, 1);

  // A second browser has its own key; its registration leaves the first's.
  CefRefPtr<CefBrowser> other = Create(kFramePage);
  // Both loads of the frame page send t.frame, so the second browser's registration is done once
  // the count reaches two.
  ASSERT_TRUE(WaitFor([&] { return client_->CountMessages("t.frame") == 2; }));
  EXPECT_TRUE(Deliver(other, Message("t.native")));
  EXPECT_TRUE(Deliver(browser, Message("t.native")));
  EXPECT_EQ(frame_callback.calls, 3);
  EXPECT_EQ(main_callback.calls, 1);
}

TEST_F(BridgeTest, AfterAReloadOnlyTheNewDocumentReceives) {
  std::atomic<int> loads{0};
  std::vector<std::shared_ptr<PageCallback>> callbacks;
  std::mutex mutex;
  // Each load runs this function again with a fresh callback, so callbacks holds one entry per
  // document.
  ScriptedEngine::RegisterPage(kBridgePage, [&](ScriptedDocument& page) {
    auto callback = std::make_shared<PageCallback>();
    {
      std::lock_guard<std::mutex> lock(mutex);
      callbacks.push_back(callback);
    }
    Register(page, "t.native", callback->Make(page));
    page.CallNative(client_app::kExtensionName, "sendMessage", {PageValue::String("t.loaded")});
    ++loads;
  });
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = Create(kBridgePage);
  ASSERT_TRUE(WaitForMessage("t.loaded"));
  browser->Reload();
  ASSERT_TRUE(WaitForMessage("t.loaded", 2));
  EXPECT_TRUE(Deliver(browser, Message("t.native")));
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(callbacks.size(), 2u);
    EXPECT_EQ(callbacks[0]->calls, 0);
    EXPECT_EQ(callbacks[1]->calls, 1);
  }

  // A page that registers nothing: the released document's entry is gone.
  browser->GetMainFrame()->LoadURL("qzres://zip/css/common.css");
  ASSERT_TRUE(WaitForLoad("qzres://zip/css/common.css"));
  EXPECT_FALSE(Deliver(browser, Message("t.native")));
  bool removed = true;
  ASSERT_TRUE(OnRender(
      [&] { removed = app_->RemoveMessageCallback("t.native", browser->GetIdentifier()); }));
  EXPECT_FALSE(removed);  // released with its document, not merely skipped
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(callbacks[1]->calls, 1);
}

TEST_F(BridgeTest, RemovingACallbackStopsDelivery) {
  PageCallback callback;
  std::shared_ptr<ScriptedDocument> document;
  ScriptedEngine::RegisterPage(kBridgePage, [&](ScriptedDocument& page) {
    // Registration and removal happen in the same script, before the ready message goes out.
    Register(page, "t.native", callback.Make(page));
    page.CallNative(client_app::kExtensionName, "removeMessageCallback",
                    {PageValue::String("t.native")});
    page.CallNative(client_app::kExtensionName, "sendMessage", {PageValue::String("t.ready")});
  });
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = Create(kBridgePage);
  ASSERT_TRUE(WaitForMessage("t.ready"));
  EXPECT_FALSE(Deliver(browser, Message("t.native")));
  EXPECT_EQ(callback.calls, 0);
}

TEST_F(BridgeTest, RouterRepliesNeverReachAPageCallback) {
  PageCallback callback;
  std::atomic<bool> answered{false};
  std::u16string answer;
  // Page callbacks are registered under the names qzQueryMsg and qzQueryCancelMsg before an echo
  // query runs. The reply comes only through the query's success callback, and neither page
  // callback is called.
  ScriptedEngine::RegisterPage(kBridgePage, [&](ScriptedDocument& page) {
    Register(page, "qzQueryMsg", callback.Make(page));
    Register(page, "qzQueryCancelMsg", callback.Make(page));
    page.Query(
        client_renderer::kQueryFunction, "echo:回答", false,
        [&](const std::u16string& text) {
          answer = text;
          answered = true;
        },
        nullptr);
  });
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = Create(kBridgePage);
  ASSERT_TRUE(WaitFor([&] { return answered.load(); }));
  EXPECT_EQ(answer, u"回答");
  EXPECT_EQ(callback.calls, 0);
}

TEST_F(BridgeTest, TheFocusMessageGoesOnlyWhenEditabilityChanges) {
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = Create(kBridgePage);
  ASSERT_TRUE(WaitForLoad(kBridgePage));
  auto page = Document(browser);
  // One message goes out per change of editability. DIV is not editable, as before, so nothing is
  // sent. INPUT sends true, TEXTAREA stays editable and sends nothing, the first blur sends false,
  // the second sends nothing, and the last INPUT sends true.
  page->FocusNode(false, "DIV");  // not editable, as before: nothing
  page->FocusNode(true, "INPUT");
  page->FocusNode(true, "TEXTAREA");
  page->BlurNode();
  page->BlurNode();
  page->FocusNode(true, "INPUT");
  // Messages keep their order, so once the marker has arrived every focus message before it has
  // arrived too.
  page->CallNative(client_app::kExtensionName, "sendMessage", {PageValue::String("t.marker")});
  ASSERT_TRUE(WaitForMessage("t.marker"));
  std::vector<bool> editable;
  for (const auto& m : client_->messages()) {
    if (m.name != client_renderer::kFocusedNodeChangedMessage) continue;
    ASSERT_EQ(m.args->GetSize(), 1u);
    ASSERT_EQ(m.args->GetType(0), VTYPE_BOOL);
    editable.push_back(m.args->GetBool(0));
  }
  EXPECT_EQ(editable, (std::vector<bool>{true, false, true}));
}

}  // namespace
}  // namespace browser_test
