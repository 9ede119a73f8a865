/*
 * Drives the browser layer through the LayerTest fixture with the scripted engine, and checks what
 * each party hears. The app, client and render handlers write events to a shared log, and the
 * tests wait for those events or check their relative order. Work crosses between the test thread
 * and the UI, IO, file and renderer task threads, so most checks wait with WaitFor or WaitForEvent
 * before reading state. Tests that call CefShutdown themselves then clear the fixture's
 * initialized_ flag.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/base/manual_reset_event.h"
#include "platform/cef/cef_task.h"
#include "platform/win/win_api.h"
#include "tests/platform/cef/layer_fixture.h"
#include "tests/support/child_helper.h"
#include "tests/support/wait.h"

namespace cef_test {
namespace {

using cef_layer::PageValue;
using cef_layer::ScriptedDocument;
using cef_layer::ScriptedEngine;

// Expects the events to appear in this order (others may come between).
void ExpectOrder(const std::vector<std::string>& events) {
  // Each event is searched for from just past the previous match. A missing event leaves the
  // position where it was, so later events are still checked. For {"a", "b"} against a log of b,
  // a, b, "a" is found at 1 and "b" at 2.
  int at = 0;
  for (const auto& event : events) {
    int found = Log().IndexOf(event, at);
    EXPECT_GE(found, 0) << "missing or out of order: " << event;
    if (found >= 0) at = found + 1;
  }
}

TEST_F(LayerTest, InitializeRunsTheAppCallbacksInOrderOnce) {
  ASSERT_TRUE(Initialize());
  // OnContextInitialized runs as a UI task, so right after Initialize returns it has not run yet.
  EXPECT_FALSE(Log().Has("browser:OnContextInitialized"));  // the first UI task
  ASSERT_TRUE(WaitForEvent("browser:OnContextInitialized"));
  ExpectOrder({"app:OnBeforeCommandLineProcessing::disable-gpu", "app:OnRegisterCustomSchemes",
               "browser:OnRenderProcessThreadCreated",
               "render:OnRenderThreadCreated:extra:read-only", "render:OnWebKitInitialized",
               "browser:OnContextInitialized"});
  // A second initialisation is refused and runs nothing.
  CefSettings settings;
  EXPECT_FALSE(CefInitialize(CefMainArgs(), settings, app_.get()));
  EXPECT_EQ(Log().Count("app:OnRegisterCustomSchemes"), 1);
  // The extensions' page code reached the engine.
  bool has_test = false, has_router = false;
  // Each extension registered with the engine carries the native function names its page code may
  // call, and both lists must match in content and order.
  for (const auto& e : engine()->Extensions()) {
    if (e.name == "v8/test")
      has_test = e.natives == std::vector<std::string>{"send", "setCallback", "fail"};
    if (e.name == "cef_layer/router")
      has_router = e.natives == std::vector<std::string>{"qzQuery", "qzQueryCancel"};
  }
  EXPECT_TRUE(has_test);
  EXPECT_TRUE(has_router);
}

TEST_F(LayerTest, AnUnknownEngineFailsInitialisation) {
  base::ScopedSettingOverride unknown(base::kBrowserEngine, "nonesuch");
  EXPECT_FALSE(Initialize());
  // A failed initialisation leaves no task threads, so posting to IO is refused.
  EXPECT_FALSE(cef_layer::PostTask(TID_IO, [] {}));
  // The layer can start afterwards with a known engine.
  base::ScopedSettingOverride scripted(base::kBrowserEngine, "scripted");
  EXPECT_TRUE(Initialize());
}

TEST_F(LayerTest, TasksRunOnTheirThreadAndArePostedNoMoreAfterShutdown) {
  ASSERT_TRUE(Initialize());
  const CefThreadId threads[] = {TID_UI, TID_FILE, TID_FILE_USER_BLOCKING, TID_IO, TID_RENDERER};
  std::atomic<int> ran{0};
  for (CefThreadId thread : threads) {
    SCOPED_TRACE(thread);
    EXPECT_TRUE(CefPostTask(thread, CefCreateClosureTask([thread, &ran] {
                  // Each task checks that it runs on its own thread and, except for the UI task,
                  // not on the UI thread; ran reaches 5 only when all five pass.
                  if (CefCurrentlyOn(thread) && (thread == TID_UI || !CefCurrentlyOn(TID_UI)))
                    ++ran;
                })));
  }
  ASSERT_TRUE(WaitFor([&] { return ran == 5; }));
  // Delayed UI tasks follow the window layer's clock.
  bool delayed = false;
  EXPECT_TRUE(CefPostDelayedTask(TID_UI, CefCreateClosureTask([&] { delayed = true; }), 100));
  // Running pending UI work without moving the window layer's clock leaves the 100 ms task
  // waiting; advancing the clock by exactly the delay releases it.
  win::testing::RunPending();
  EXPECT_FALSE(delayed);
  window_layer_.clock().Advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(WaitFor([&] { return delayed; }));

  CefShutdown();
  initialized_ = false;
  // After shutdown every thread refuses both immediate and delayed posts.
  for (CefThreadId thread : threads) {
    SCOPED_TRACE(thread);
    EXPECT_FALSE(CefPostTask(thread, CefCreateClosureTask([] {})));
    EXPECT_FALSE(CefPostDelayedTask(thread, CefCreateClosureTask([] {}), 10));
  }
}

TEST_F(LayerTest, NestedMessageLoopsEndInnermostFirst) {
  ASSERT_TRUE(Initialize());
  std::vector<std::string> order;
  base::ManualResetEvent finished;
  // Bounds the test: a loop that never ends is stopped after 5 s.
  std::thread watchdog([&] {
    // Two quits end both the inner and the outer loop if they are still running, so the join below
    // can return.
    if (!finished.WaitFor(test_support::Scaled(std::chrono::seconds(5)))) {
      CefQuitMessageLoop();
      CefQuitMessageLoop();
    }
  });
  // The outer task starts a nested loop on the UI thread. The inner task quits that loop, and then
  // the outer task quits the outer one. The recorded order shows that each quit ends only the
  // innermost running loop.
  cef_layer::PostTask(TID_UI, [&] {
    order.push_back("outer task");
    cef_layer::PostTask(TID_UI, [&] {
      order.push_back("inner task");
      CefQuitMessageLoop();
    });
    CefRunMessageLoop();
    order.push_back("inner loop ended");
    CefQuitMessageLoop();
  });
  CefRunMessageLoop();
  order.push_back("outer loop ended");
  finished.Set();
  watchdog.join();
  EXPECT_EQ(order, (std::vector<std::string>{"outer task", "inner task", "inner loop ended",
                                             "outer loop ended"}));
}

// One browser goes through load, reload and close, and each step's callbacks are checked in order
// across the UI, IO and renderer sides.
TEST_F(LayerTest, CreateReloadAndCloseCallThePartiesInOrder) {
  ASSERT_TRUE(Initialize());
  ASSERT_TRUE(WaitForEvent("browser:OnContextInitialized"));
  CefRefPtr<CefBrowser> browser = Create(kPage);
  ASSERT_TRUE(browser);
  // CreateBrowserSync returns after OnAfterCreated.
  EXPECT_TRUE(Log().Has("ui:OnAfterCreated:" + std::to_string(browser->GetIdentifier())));
  EXPECT_EQ(browser->GetHost()->GetWindowHandle(), reinterpret_cast<CefWindowHandle>(0x1234));
  std::string url = "qztest://pages/a.html";
  ASSERT_TRUE(WaitForEvent("ui:OnLoadEnd:" + url + ":200"));
  // The renderer's news comes on its own thread, in no order with the UI's.
  ASSERT_TRUE(WaitForEvent("render:OnContextCreated:" + url));
  std::string id = std::to_string(browser->GetIdentifier());
  // Renderer and UI events interleave, so separate chains are checked, each fixing only the order
  // of its own events.
  ExpectOrder({"ui:GetViewRect", "ui:OnAfterCreated:" + id, "ui:OnBeforeBrowse:" + url});
  ExpectOrder({"render:OnBeforeNavigation:" + url, "ui:OnBeforeBrowse:" + url, "io:GetResourceHandler:" + url + ":io",
               "ui:OnLoadStart:" + url, "ui:OnLoadEnd:" + url + ":200"});
  ExpectOrder({"render:OnBrowserCreated:" + id, "render:OnContextCreated:" + url});
  EXPECT_FALSE(Log().Has("render:OnBrowserCreated:" + id + ":host"));
  // The width of 200 comes from the client's view rect, which the layer asks for through
  // GetViewRect.
  EXPECT_EQ(engine()->ViewSize(browser->GetIdentifier()).width, 200);
  EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), url);
  EXPECT_NE(Document(browser)->body().find(url), std::string::npos);

  // Clearing the log before the reload, and again before the close, lets each ExpectOrder see only
  // that step's events.
  Log().Clear();
  browser->Reload();
  ASSERT_TRUE(WaitForEvent("ui:OnLoadEnd:" + url + ":200"));
  ASSERT_TRUE(WaitForEvent("render:OnContextCreated:" + url));
  // A reload releases the old script context before it creates the new one.
  ExpectOrder({"render:OnBeforeNavigation:" + url, "ui:OnBeforeBrowse:" + url,
               "render:OnContextReleased:" + url, "render:OnContextCreated:" + url});

  Log().Clear();
  browser->GetHost()->CloseBrowser(false);
  ASSERT_TRUE(WaitForEvent("render:OnBrowserDestroyed:" + id));
  ExpectOrder({"ui:DoClose:" + id, "render:OnContextReleased:" + url, "ui:OnBeforeClose:" + id,
               "render:OnBrowserDestroyed:" + id});
  EXPECT_FALSE(browser->GetMainFrame()->IsValid());
  // Messages to a closed browser are refused, never delivered.
  EXPECT_FALSE(browser->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("late")));
  browser->GetHost()->CloseBrowser(true);  // closing again does nothing
  win::testing::RunPending();
  EXPECT_EQ(Log().Count("ui:OnBeforeClose:" + id), 1);
}

// A browser asking for a child window is refused both before and after Initialize, as is any
// create before Initialize. The missing OnAfterCreated for id 1 shows that no refused create
// reached the client.
TEST_F(LayerTest, WindowedBrowsersAndBrowsersBeforeInitialisationAreRefused) {
  CefWindowInfo windowed;
  windowed.SetAsChild(nullptr, CefRect(0, 0, 10, 10));
  EXPECT_EQ(CefBrowserHost::CreateBrowserSync(windowed, client_.get(), kPage, CefBrowserSettings()),
            nullptr);
  EXPECT_EQ(Create(kPage), nullptr);
  ASSERT_TRUE(Initialize());
  EXPECT_EQ(CefBrowserHost::CreateBrowserSync(windowed, client_.get(), kPage, CefBrowserSettings()),
            nullptr);
  EXPECT_FALSE(Log().Has("ui:OnAfterCreated:1"));
}

TEST_F(LayerTest, APageMessageReachesTheClientAndTheReplyItsCallback) {
  std::mutex mutex;
  std::vector<PageValue> received;
  // RegisterPage supplies the script the page runs once loaded. The callback stores its arguments
  // under the mutex, since it runs on another thread while the test reads them.
  ScriptedEngine::RegisterPage(kPage, [&](ScriptedDocument& page) {
    page.CallNative("v8/test", "setCallback",
                    {PageValue::String("pong"),
                     page.MakeFunction([&](const std::vector<PageValue>& args) {
                       std::lock_guard<std::mutex> lock(mutex);
                       received = args;
                       return PageValue::Bool(true);
                     })});
    // The seven-element array of the bridge's conversion rules.
    page.CallNative("v8/test", "send",
                    {PageValue::String("ping"),
                     PageValue::Array({PageValue::Number(1), PageValue::Number(2.5),
                                       PageValue::String("s"), PageValue::Bool(true),
                                       PageValue::Null(),
                                       PageValue::Array({PageValue::Number(3),
                                                         PageValue::Array({PageValue::String("x")})}),
                                       PageValue::Other()})});
  });
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = Create(kPage);
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForEvent("ui:OnProcessMessageReceived:ping"));
  CefRefPtr<CefListValue> args = client_->last_message()->GetArgumentList();
  EXPECT_TRUE(client_->last_message()->IsReadOnly());
  ASSERT_EQ(args->GetSize(), 7u);
  // The whole number 1 becomes an int and 2.5 a double, and nested arrays become lists. Both null
  // and the value of no known type become null.
  const CefValueType types[] = {VTYPE_INT,  VTYPE_DOUBLE, VTYPE_STRING, VTYPE_BOOL,
                                VTYPE_NULL, VTYPE_LIST,   VTYPE_NULL};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(args->GetType(i), types[i]) << i;
  EXPECT_EQ(args->GetList(5)->GetInt(0), 3);
  EXPECT_EQ(args->GetList(5)->GetList(1)->GetString(0).ToString(), "x");

  // The client replies to ping. The page callback gets the message name, "pong", then an array of
  // the reply's arguments, here "reply" and 1.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !received.empty();
  }));
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].Utf8(), "pong");
    ASSERT_EQ(received[1].items.size(), 2u);
    EXPECT_EQ(received[1].items[0].Utf8(), "reply");
    EXPECT_EQ(received[1].items[1], PageValue::Int(1));
    received.clear();
  }
  // Messages reach the renderer read-only, just as they reach the client.
  EXPECT_TRUE(app_->last_render_message()->IsReadOnly());

  // A worker thread sends too; its later changes do not reach the page.
  std::thread([browser] {
    CefRefPtr<CefProcessMessage> notice = CefProcessMessage::Create("pong");
    notice->GetArgumentList()->SetString(0, "from a worker");
    EXPECT_TRUE(browser->SendProcessMessage(PID_RENDERER, notice));
    // Changing the message after SendProcessMessage returned must not change what the page gets,
    // as the check below shows.
    notice->GetArgumentList()->SetString(0, "changed");
  }).join();
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !received.empty();
  }));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(received[1].items[0].Utf8(), "from a worker");
}

TEST_F(LayerTest, ANativeRunsWithItsDocumentsContextAndReportsExceptions) {
  ScriptedEngine::RegisterPage(kPage, [](ScriptedDocument& page) {
    // The fail native raises an exception that reaches OnUncaughtException, and the app records
    // the URL and browser of the context it ran in. Calling a name the extension did not declare
    // never reaches the app.
    page.CallNative("v8/test", "fail", {});
    page.CallNative("v8/test", "undeclared", {});
  });
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = Create(kPage);
  ASSERT_TRUE(WaitForEvent("render:OnUncaughtException:Invalid method arguments"));
  EXPECT_EQ(app_->last_native_url(), "qztest://pages/a.html");
  EXPECT_EQ(app_->last_native_browser(), browser->GetIdentifier());
  EXPECT_EQ(Log().Count("render:native:fail"), 1);
  EXPECT_FALSE(Log().Has("render:native:undeclared"));

  // A page's own uncaught exception reaches the render handler too.
  Document(browser)->ThrowUncaught("boom", 3);
  ASSERT_TRUE(WaitForEvent("render:OnUncaughtException:boom"));
}

TEST_F(LayerTest, AFunctionOfAReleasedDocumentIsNoLongerCalled) {
  std::atomic<int> calls{0};
  ScriptedEngine::RegisterPage(kPage, [&](ScriptedDocument& page) {
    page.CallNative("v8/test", "setCallback",
                    {PageValue::String("pong"), page.MakeFunction([&](const auto&) {
                       ++calls;
                       return PageValue::Undefined();
                     })});
  });
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = Create(kPage);
  ASSERT_TRUE(WaitForEvent("render:native:setCallback"));
  Log().Clear();
  // Loading page b releases page a's document and the function it registered. The "pong" that
  // follows still reaches the renderer's handler, yet calls count stays 0.
  browser->GetMainFrame()->LoadURL(kPageB);
  ASSERT_TRUE(WaitForEvent("ui:OnLoadEnd:qztest://pages/b.html:200"));
  browser->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("pong"));
  ASSERT_TRUE(WaitForEvent("render:OnProcessMessageReceived:pong"));
  EXPECT_EQ(calls, 0);
}

TEST_F(LayerTest, QueriesAreAnsweredFailedRoutedInOrderAndCancelled) {
  struct Answer {
    bool success;
    std::u16string text;
    int code;
  };
  std::mutex mutex;
  std::map<std::string, Answer> answers;
  // Each query records its outcome in answers, keyed by request text, under the mutex, since the
  // success and failure callbacks arrive on another thread. The lambda returns the page's query
  // id, which cancelling needs.
  auto query = [&](ScriptedDocument& page, const std::string& request, bool persistent = false) {
    return page.Query(
        "qzQuery", request, persistent,
        [&, request](const std::u16string& r) {
          std::lock_guard<std::mutex> lock(mutex);
          answers[request] = {true, r, 0};
        },
        [&, request](int code, const std::u16string& m) {
          std::lock_guard<std::mutex> lock(mutex);
          answers[request] = {false, m, code};
        });
  };
  auto answered = [&](const std::string& request) {
    return WaitFor([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return answers.count(request) > 0;
    });
  };
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = Create(kPage);
  ASSERT_TRUE(WaitForEvent("ui:OnLoadEnd:qztest://pages/a.html:200"));
  auto page = Document(browser);

  // For "echo:你好" the answer is 你好, the text after the prefix.
  query(*page, "echo:你好");
  ASSERT_TRUE(answered("echo:你好"));
  EXPECT_TRUE(answers["echo:你好"].success);
  EXPECT_EQ(answers["echo:你好"].text, u"你好");

  query(*page, "fail");
  ASSERT_TRUE(answered("fail"));
  EXPECT_FALSE(answers["fail"].success);
  EXPECT_EQ(answers["fail"].code, 7);
  EXPECT_EQ(answers["fail"].text, u"no");

  // No handler takes this request, so it passes the front handler and then h before it fails with
  // the router's own code and message.
  query(*page, "unknown name");
  ASSERT_TRUE(answered("unknown name"));
  EXPECT_EQ(answers["unknown name"].code, -1);
  EXPECT_EQ(answers["unknown name"].text, u"unhandled request");
  // The handler added in front was asked first.
  ExpectOrder({"query:front:unknown name", "query:h:unknown name"});

  // Answered once: a second answer, from another thread, is dropped.
  query(*page, "front");
  // Waiting until the front handler holds the callback makes sure the query reached it before the
  // test answers.
  ASSERT_TRUE(WaitFor([&] { return client_->front_handler().held() != nullptr; }));
  std::thread([&] {
    client_->front_handler().held()->Success("first");
    client_->front_handler().held()->Success("second");
  }).join();
  ASSERT_TRUE(answered("front"));
  EXPECT_EQ(answers["front"].text, u"first");

  // The page cancels a pending query; the handler hears of it.
  int id = query(*page, "hold");
  ASSERT_TRUE(WaitForEvent("query:h:hold"));
  page->CancelQuery("qzQueryCancel", id);
  ASSERT_TRUE(WaitForEvent("query:h:canceled"));
  // Answering a cancelled callback changes nothing: the router already has no pending query for
  // this browser.
  client_->handler().held()->Success("too late");
  EXPECT_EQ(client_->router()->GetPendingCount(browser, nullptr), 0);

  // A navigation cancels what is pending.
  Log().Clear();
  query(*page, "hold");
  ASSERT_TRUE(WaitForEvent("query:h:hold"));
  EXPECT_EQ(client_->router()->GetPendingCount(browser, nullptr), 1);
  // Loading another page while the query is pending makes the router cancel it, and the count
  // drops from 1 to 0.
  browser->GetMainFrame()->LoadURL(kPageB);
  ASSERT_TRUE(WaitForEvent("query:h:canceled"));
  EXPECT_EQ(client_->router()->GetPendingCount(browser, nullptr), 0);

  // So does closing the browser.
  ASSERT_TRUE(WaitForEvent("ui:OnLoadEnd:qztest://pages/b.html:200"));
  Log().Clear();
  query(*Document(browser), "hold");
  ASSERT_TRUE(WaitForEvent("query:h:hold"));
  // A forced close cancels the pending hold, and no answer is ever recorded for it.
  browser->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(WaitForEvent("query:h:canceled"));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(answers.count("hold"), 0u);
}

// A persistent query takes repeated answers: two successes arrive for one query. After the
// renderer crashes the query is cancelled, and a third Success is not delivered.
TEST_F(LayerTest, APersistentQueryIsAnsweredManyTimesAndARendererCrashCancelsIt) {
  std::atomic<int> successes{0};
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = Create(kPage);
  ASSERT_TRUE(WaitForEvent("ui:OnLoadEnd:qztest://pages/a.html:200"));
  Document(browser)->Query("qzQuery", "hold", true, [&](const auto&) { ++successes; }, nullptr);
  ASSERT_TRUE(WaitForEvent("query:h:hold"));
  client_->handler().held()->Success("1");
  client_->handler().held()->Success("2");
  ASSERT_TRUE(WaitFor([&] { return successes == 2; }));

  // Crash ends the renderer, the client learns of it through OnRenderProcessTerminated, and the
  // pending persistent query is cancelled.
  Document(browser)->Crash();
  ASSERT_TRUE(WaitForEvent("ui:OnRenderProcessTerminated"));
  EXPECT_TRUE(Log().Has("query:h:canceled"));
  client_->handler().held()->Success("3");
  // Running pending work gives any late delivery its chance before the count is read.
  win::testing::RunPending();
  EXPECT_EQ(successes, 2);
  // The crashed view loads again.
  Log().Clear();
  browser->GetMainFrame()->LoadURL(kPage);
  ASSERT_TRUE(WaitForEvent("ui:OnLoadEnd:qztest://pages/a.html:200"));
}

TEST_F(LayerTest, ACustomSchemeNobodyServesFailsWithUnknownScheme) {
  ASSERT_TRUE(Initialize());
  // With the client declining to serve pages and no factory registered, the load fails before
  // OnLoadStart.
  client_->set_serve_pages(false);
  CefRefPtr<CefBrowser> browser = Create(kPage);
  ASSERT_TRUE(WaitForEvent("ui:OnLoadError:-302:qztest://pages/a.html"));
  EXPECT_FALSE(Log().Has("ui:OnLoadStart:qztest://pages/a.html"));

  // A scheme handler factory answers what the client declines.
  class Factory : public CefSchemeHandlerFactory {
   public:
    // Answers every request it is asked for with a fixed body and logs the scheme.
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                         const CefString& scheme,
                                         CefRefPtr<CefRequest>) override {
      Log().Add("factory:" + scheme.ToString());
      std::string body = "from the factory";
      return new CefStreamResourceHandler(
          "text/html", CefStreamReader::CreateForData(body.data(), body.size()));
    }
    IMPLEMENT_REFCOUNTING(Factory);
  };
  // Registered for the "pages" domain, so it serves page b once the client declines.
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory(kScheme, "pages", new Factory()));
  Log().Clear();
  browser->GetMainFrame()->LoadURL(kPageB);
  ASSERT_TRUE(WaitForEvent("ui:OnLoadEnd:qztest://pages/b.html:200"));
  EXPECT_TRUE(Log().Has("factory:qztest"));
  EXPECT_EQ(Document(browser)->body(), "from the factory");
}

// Answers with `size` bytes, declaring the length or not.
class BigHandler : public CefResourceHandler {
 public:
  BigHandler(size_t size, bool declare) : size_(size), declare_(declare) {}
  // Answers at once by calling Continue before returning true.
  bool ProcessRequest(CefRefPtr<CefRequest>, CefRefPtr<CefCallback> callback) override {
    callback->Continue();
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& length, CefString&) override {
    response->SetMimeType("text/html");
    // Without declare_ the length is -1, leaving the total unknown, so the size is found only by
    // streaming; with declare_ the full size is given up front.
    length = declare_ ? static_cast<int64>(size_) : -1;
  }
  bool ReadResponse(void* out, int bytes, int& read, CefRefPtr<CefCallback>) override {
    // Fills each chunk with 'x' up to the bytes still left; once sent_ reaches size_, read is 0
    // and returning false ends the body.
    read = static_cast<int>(std::min<size_t>(bytes, size_ - sent_));
    std::memset(out, 'x', read);
    sent_ += read;
    return read > 0;
  }
  // Logged so the test can see that the layer abandoned an oversized response.
  void Cancel() override { Log().Add("big:cancel"); }

 private:
  size_t size_;
  bool declare_;
  // Bytes handed out so far; it never passes size_, so size_ - sent_ cannot wrap.
  size_t sent_ = 0;
  IMPLEMENT_REFCOUNTING(BigHandler);
};

class BigFactory : public CefSchemeHandlerFactory {
 public:
  // Picks the size from the URL: one byte over the 64 MiB limit, declared or streamed, or exactly
  // the limit.
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                       const CefString&, CefRefPtr<CefRequest> request) override {
    std::string url = request->GetURL().ToString();
    size_t limit = 64u * 1024 * 1024;
    if (url.find("declared") != std::string::npos) return new BigHandler(limit + 1, true);
    if (url.find("streamed") != std::string::npos) return new BigHandler(limit + 1, false);
    return new BigHandler(limit, false);
  }
  IMPLEMENT_REFCOUNTING(BigFactory);
};

// Exactly 64 MiB loads whole. One byte more fails and cancels the handler, whether the size was
// declared up front or found only while streaming.
TEST_F(LayerTest, ResponsesAreReadWholeUpTo64MiB) {
  ASSERT_TRUE(Initialize());
  client_->set_serve_pages(false);
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory(kScheme, "big", new BigFactory()));
  CefRefPtr<CefBrowser> browser = Create("qztest://big/exact.html");
  ASSERT_TRUE(WaitForEvent("ui:OnLoadEnd:qztest://big/exact.html:200"));
  EXPECT_EQ(Document(browser)->body().size(), 64u * 1024 * 1024);
  for (const char* url : {"qztest://big/declared.html", "qztest://big/streamed.html"}) {
    SCOPED_TRACE(url);
    Log().Clear();
    browser->GetMainFrame()->LoadURL(url);
    ASSERT_TRUE(WaitForEvent(std::string("ui:OnLoadError:-8:") + url));
    EXPECT_TRUE(Log().Has("big:cancel"));
  }
}

// Main-frame navigations to http, https and file URLs are stopped. Each is reported through
// OnBeforePopup, and the page and its URL stay as they were.
TEST_F(LayerTest, TheMainFrameStaysInsideTheRegisteredSchemes) {
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = Create(kPage);
  ASSERT_TRUE(WaitForEvent("ui:OnLoadEnd:qztest://pages/a.html:200"));
  auto page = Document(browser);
  struct Case {
    const char* url;
  } cases[] = {{"http://example.invalid/page"}, {"https://example.invalid/"},
               {"file:///etc/passwd"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Log().Clear();
    page->Navigate(c.url);
    ASSERT_TRUE(WaitForEvent(std::string("ui:OnBeforePopup:") + c.url));
    // Cancelled before the client's OnBeforeBrowse; the page stays.
    EXPECT_FALSE(Log().Has(std::string("ui:OnBeforeBrowse:") + c.url));
    EXPECT_TRUE(page->alive());
    EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), kPage);
  }
  // A page's request for a new window is offered, and no browser appears.
  Log().Clear();
  page->OpenPopup("http://example.invalid/popup");
  ASSERT_TRUE(WaitForEvent("ui:OnBeforePopup:http://example.invalid/popup"));
  EXPECT_EQ(Log().Count("ui:OnAfterCreated:2"), 0);
}

TEST_F(LayerTest, AForeignSubFrameLoadsWithoutTheBridge) {
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = Create(kPage);
  ASSERT_TRUE(WaitForEvent("ui:OnLoadEnd:qztest://pages/a.html:200"));
  std::string foreign = "http://other.invalid/frame.html";
  // AddFrame returns the new frame's id, and the engine looks up the sub-frame's document by
  // browser and that id.
  int64_t frame = Document(browser)->AddFrame("ad", foreign);
  ASSERT_TRUE(WaitForEvent("ui:OnLoadEnd:" + foreign + ":200"));
  auto sub = engine()->Document(browser->GetIdentifier(), frame);
  ASSERT_TRUE(sub);
  EXPECT_EQ(browser->GetFrame("ad")->GetURL().ToString(), foreign);
  EXPECT_FALSE(browser->GetFrame("ad")->IsMain());

  sub->CallNative("v8/test", "send", {PageValue::String("from-foreign")});
  bool answered = false;
  sub->Query("qzQuery", "echo:x", false, [&](const auto&) { answered = true; }, nullptr);
  // A message from the main page after them arrives; theirs never do.
  Document(browser)->CallNative("v8/test", "send", {PageValue::String("from-main")});
  ASSERT_TRUE(WaitForEvent("ui:OnProcessMessageReceived:from-main"));
  // The sub-frame's native call and query went out before the main page's message. Once that
  // message has arrived and pending work has run, anything from the sub-frame would already have
  // shown up.
  win::testing::RunPending();
  EXPECT_FALSE(Log().Has("ui:OnProcessMessageReceived:from-foreign"));
  EXPECT_EQ(Log().Count("render:native:send"), 1);  // the main page's only
  EXPECT_FALSE(Log().Has("query:h:echo:x"));
  EXPECT_FALSE(answered);
}

TEST_F(LayerTest, DialogsAreAnsweredByTheClientOrByTheLayer) {
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = Create(kPage);
  ASSERT_TRUE(WaitForEvent("ui:OnLoadEnd:qztest://pages/a.html:200"));
  auto page = Document(browser);
  // Without the client, the layer answers an alert with success and a confirm or prompt with
  // failure, all with empty text. A client that answers a prompt supplies its own text.
  struct Case {
    int type;
    bool client_answers;
    bool success;
    std::u16string text;
  } cases[] = {
      {JSDIALOGTYPE_ALERT, false, true, u""},
      {JSDIALOGTYPE_CONFIRM, false, false, u""},
      {JSDIALOGTYPE_PROMPT, false, false, u""},
      {JSDIALOGTYPE_PROMPT, true, true, u"typed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    client_->set_answer_dialogs(c.client_answers);
    std::optional<std::pair<bool, std::u16string>> result;
    std::atomic<bool> done{false};
    // The page waits for its answer on a thread of its own.
    std::thread waiter([&] {
      result = page->Dialog(c.type, "question", "default");
      done = true;
    });
    bool finished = WaitFor([&] { return done.load(); });
    // Joining before the assertions means a failing ASSERT never destroys a joinable thread, which
    // would end the process.
    waiter.join();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->first, c.success);
    EXPECT_EQ(result->second, c.text);
    EXPECT_TRUE(Log().Has("ui:OnJSDialog:" + std::to_string(c.type) +
                          ":question:qztest://pages/a.html"));
  }
}

TEST_F(LayerTest, PageEventsReachTheirHandlers) {
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = Create(kPage);
  ASSERT_TRUE(WaitForEvent("ui:OnLoadEnd:qztest://pages/a.html:200"));
  auto page = Document(browser);
  page->SetTitle("标题");
  page->Console("hello", "qztest://pages/a.js", 12);
  page->FocusNode(true, "input");
  page->BlurNode();
  page->SetCursor("pointer");
  page->Download("qztest://pages/file.bin", "cancel.bin");
  page->Download("qztest://pages/keep.bin", "keep.bin");
  // Both downloads must be registered before their outcomes are read.
  ASSERT_TRUE(WaitFor([&] { return engine()->Downloads().size() == 2; }));
  ASSERT_TRUE(WaitForEvent("ui:OnCursorChange"));
  EXPECT_TRUE(Log().Has("ui:OnTitleChange:标题"));
  EXPECT_TRUE(Log().Has("ui:OnConsoleMessage:hello:qztest://pages/a.js:12"));
  ASSERT_TRUE(WaitForEvent("render:OnFocusedNodeChanged:none"));
  // Focusing the input reports editable, and blurring then reports none.
  ExpectOrder({"render:OnFocusedNodeChanged:editable", "render:OnFocusedNodeChanged:none"});
  // The page's pointer cursor reaches the client as the system hand cursor.
  EXPECT_EQ(client_->last_cursor(), win::LoadCursorW(nullptr, win::IDC_HAND));
  auto downloads = engine()->Downloads();
  EXPECT_FALSE(downloads[0].proceed);  // cancelled through its callback
  EXPECT_TRUE(downloads[1].proceed);
  // The kept download is saved under /downloads with its suggested name.
  EXPECT_EQ(downloads[1].path, "/downloads/keep.bin");
  EXPECT_TRUE(Log().Has("ui:OnDownloadUpdated:canceled"));

  // A load error reaches the load handler.
  Log().Clear();
  page->AddFrame("missing", "qztest://pages/missing.html");
  client_->set_serve_pages(false);
  ASSERT_TRUE(WaitForEvent("ui:OnLoadError:-302:qztest://pages/missing.html"));
}

TEST_F(LayerTest, FramesInputAndResizeTravelBetweenHostAndPage) {
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = Create(kPage);
  ASSERT_TRUE(WaitForEvent("ui:OnLoadEnd:qztest://pages/a.html:200"));
  auto page = Document(browser);
  page->Paint(0x80FF0000);  // premultiplied red at half alpha
  ASSERT_TRUE(WaitForEvent("ui:OnPaint:0:200x100"));
  std::vector<uint8_t> pixels = client_->last_pixels();
  // One 4-byte pixel for each point of the 200x100 view.
  ASSERT_EQ(pixels.size(), 200u * 100 * 4);
  // 0x80FF0000 arrives as bytes 00 00 FF 80, so in memory each pixel is blue, green, red, then
  // alpha.
  EXPECT_EQ(pixels[0], 0x00);
  EXPECT_EQ(pixels[1], 0x00);
  EXPECT_EQ(pixels[2], 0xFF);
  EXPECT_EQ(pixels[3], 0x80);
  page->PaintPopup(CefRect(5, 5, 30, 20), 0xFF00FF00);
  ASSERT_TRUE(WaitForEvent("ui:OnPaint:1:30x20"));
  // The popup is shown and sized before its first paint; paint type 1 is the popup and 0 the view.
  ExpectOrder({"ui:OnPopupShow:1", "ui:OnPopupSize:30x20", "ui:OnPaint:1:30x20"});
  // Asked to repaint, each element comes again.
  Log().Clear();
  browser->GetHost()->Invalidate(CefRect(0, 0, 30, 20), PET_POPUP);
  browser->GetHost()->Invalidate(CefRect(0, 0, 200, 100), PET_VIEW);
  ASSERT_TRUE(WaitForEvent("ui:OnPaint:0:200x100"));
  EXPECT_TRUE(Log().Has("ui:OnPaint:1:30x20"));
  page->HidePopup();
  ASSERT_TRUE(WaitForEvent("ui:OnPopupShow:0"));

  client_->view_rect = CefRect(0, 0, 320, 240);
  browser->GetHost()->WasResized();
  // The width is read without waiting, so WasResized must make the engine take the client's new
  // view rect at once.
  EXPECT_EQ(engine()->ViewSize(browser->GetIdentifier()).width, 320);

  CefMouseEvent mouse;
  mouse.x = 10;
  mouse.y = 20;
  mouse.modifiers = EVENTFLAG_SHIFT_DOWN;
  // A click count of 2 with the button not released is a double press, and the shift modifier must
  // pass through unchanged.
  browser->GetHost()->SendMouseClickEvent(mouse, MBT_RIGHT, false, 2);
  browser->GetHost()->SendMouseMoveEvent(mouse, true);
  browser->GetHost()->SendMouseWheelEvent(mouse, 0, -120);
  CefKeyEvent key;
  key.type = KEYEVENT_CHAR;
  key.windows_key_code = 'A';
  key.is_system_key = 1;
  browser->GetHost()->SendKeyEvent(key);
  browser->GetHost()->SendFocusEvent(true);
  browser->GetHost()->SendCaptureLostEvent();
  // Taken before the release click below, so it holds the six earlier events; the move sent with
  // mouse_leave true is recorded as a leave.
  auto input = page->ReceivedInput();
  // Only a released right button offers a context menu.
  browser->GetHost()->SendMouseClickEvent(mouse, MBT_RIGHT, true, 1);
  ASSERT_TRUE(WaitForEvent("ui:OnBeforeContextMenu:3:10:1:qztest://pages/a.html"));
  // A count of one shows that the earlier pressed click offered no menu.
  EXPECT_EQ(Log().Count("ui:OnBeforeContextMenu:3:10:1:qztest://pages/a.html"), 1);
  ASSERT_EQ(input.size(), 6u);
  EXPECT_EQ(input[0].mouse.kind, cef_layer::MouseInput::Kind::kClick);
  EXPECT_EQ(input[0].mouse.button, MBT_RIGHT);
  EXPECT_EQ(input[0].mouse.click_count, 2);
  EXPECT_EQ(input[0].mouse.modifiers, static_cast<uint32_t>(EVENTFLAG_SHIFT_DOWN));
  EXPECT_EQ(input[1].mouse.kind, cef_layer::MouseInput::Kind::kLeave);
  EXPECT_EQ(input[2].mouse.delta_y, -120);
  EXPECT_EQ(input[3].key.type, KEYEVENT_CHAR);
  EXPECT_TRUE(input[3].key.is_system_key);
  EXPECT_TRUE(input[4].focus);
  EXPECT_EQ(input[5].kind, cef_layer::InputRecord::Kind::kCaptureLost);
}

TEST_F(LayerTest, RunFileDialogAnswersOnTheUiThread) {
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = Create(kPage);
  struct Seen {
    int mode = -1;
    std::string title;
    std::vector<std::string> accept;
  };
  // Shared with the runner and guarded by mutex, because the runner writes it on another thread.
  auto seen = std::make_shared<Seen>();
  std::mutex mutex;
  cef_layer::SetFileDialogRunnerForTesting(
      [seen, &mutex](int mode, const std::string& title, const std::string&,
                     const std::vector<std::string>& accept) -> std::vector<std::string> {
        {
          std::lock_guard<std::mutex> lock(mutex);
          seen->mode = mode;
          seen->title = title;
          seen->accept = accept;
        }
        // Returning a marker path on the UI thread would spoil the expected paths, so the results
        // also show the runner ran off that thread while the callback came back on it.
        if (CefCurrentlyOn(TID_UI)) return {"on the UI thread"};
        // A save returns no paths, and the other modes return two.
        return mode == FILE_DIALOG_SAVE ? std::vector<std::string>{}
                                        : std::vector<std::string>{"/a/b.txt", "/c/中.log"};
      });
  class Callback : public CefRunFileDialogCallback {
   public:
    void OnFileDialogDismissed(CefRefPtr<CefBrowserHost>,
                               const std::vector<CefString>& paths) override {
      on_ui = CefCurrentlyOn(TID_UI);
      for (const auto& p : paths) this->paths.push_back(p.ToString());
      done = true;
    }
    bool done = false;
    bool on_ui = false;
    std::vector<std::string> paths;
    IMPLEMENT_REFCOUNTING(Callback);
  };
  CefRefPtr<Callback> open = new Callback();
  browser->GetHost()->RunFileDialog(FILE_DIALOG_OPEN_MULTIPLE, "选择", "", {"text/*", ".log"},
                                    open.get());
  ASSERT_TRUE(WaitFor([&] { return open->done; }));
  EXPECT_TRUE(open->on_ui);
  EXPECT_EQ(open->paths, (std::vector<std::string>{"/a/b.txt", "/c/中.log"}));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(seen->title, "选择");
    EXPECT_EQ(seen->accept, (std::vector<std::string>{"text/*", ".log"}));
  }
  CefRefPtr<Callback> save = new Callback();
  browser->GetHost()->RunFileDialog(FILE_DIALOG_SAVE, "保存", "x.txt", {}, save.get());
  ASSERT_TRUE(WaitFor([&] { return save->done; }));
  EXPECT_TRUE(save->paths.empty());

  // The desktop's chooser without a display: no paths, at once.
  cef_layer::SetFileDialogRunnerForTesting(nullptr);
  test_support::ScopedEnvironmentVariable no_display("DISPLAY", "");
  test_support::ScopedEnvironmentVariable no_wayland("WAYLAND_DISPLAY", "");
  CefRefPtr<Callback> headless = new Callback();
  browser->GetHost()->RunFileDialog(FILE_DIALOG_OPEN, "t", "", {}, headless.get());
  ASSERT_TRUE(WaitFor([&] { return headless->done; }));
  EXPECT_TRUE(headless->paths.empty());
}

TEST_F(LayerTest, ShutdownClosesOpenBrowsersAndDropsLateMessages) {
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = Create(kPage);
  ASSERT_TRUE(WaitForEvent("ui:OnLoadEnd:qztest://pages/a.html:200"));
  std::string id = std::to_string(browser->GetIdentifier());
  // CefShutdown closes the browser still open, so its close callbacks have run by the time it
  // returns, and the layer's engine is gone.
  CefShutdown();
  initialized_ = false;
  EXPECT_TRUE(Log().Has("ui:OnBeforeClose:" + id));
  EXPECT_TRUE(Log().Has("render:OnBrowserDestroyed:" + id));
  EXPECT_FALSE(browser->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("late")));
  EXPECT_EQ(cef_layer::CurrentEngine(), nullptr);
}

}  // namespace
}  // namespace cef_test
