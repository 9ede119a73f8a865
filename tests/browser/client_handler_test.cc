/*
 * Checks how ClientHandler decides what a page may do, first through calls that need no page and
 * then on browsers made by CreateHandled over the scripted engine. Page tests act on a document
 * through the engine, poll with WaitFor, and then read the engine's records, files in the pack
 * folder, the fixture's opened-URL list or its quit count. Two recording classes stand in for the
 * render handler and the process-message delegate, keeping their counts in atomics or behind a
 * mutex so tests can read them while the browser runs.
 */
#include "browser/client_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "browser/client_app.h"
#include "platform/win/win_api.h"
#include "tests/browser/client_handler_fixture.h"
#include "tests/support/temp_dir.h"

namespace browser_test {
namespace {

using cef_layer::PageValue;
using cef_layer::ScriptedDocument;
using cef_layer::ScriptedEngine;

// Reads the file as raw bytes; a missing file yields an empty string, so a WaitFor on its contents
// keeps polling instead of failing.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class RecordingRenderHandler : public ClientHandler::RenderHandler {
 public:
  bool GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
    // A fixed 320 by 200 view lets tests see the rectangle pass through the handler and come back
    // as the paint width.
    rect = CefRect(0, 0, 320, 200);
    return true;
  }
  bool GetScreenPoint(CefRefPtr<CefBrowser>, int x, int y, int& sx, int& sy) override {
    // The offsets make forwarding visible: point (1, 2) comes back as (1001, 2002).
    sx = x + 1000;
    sy = y + 2000;
    return true;
  }
  void OnPaint(CefRefPtr<CefBrowser>, PaintElementType, const RectList&, const void*, int width,
               int) override {
    last_width = width;
    ++paints;
  }
  void OnBeforeClose(CefRefPtr<CefBrowser>) override { ++closes; }

  std::atomic<int> paints{0};
  std::atomic<int> last_width{0};
  std::atomic<int> closes{0};

 private:
  IMPLEMENT_REFCOUNTING(RecordingRenderHandler);
};

class RecordingDelegate : public ClientHandler::ProcessMessageDelegate {
 public:
  bool OnProcessMessageReceived(CefRefPtr<ClientHandler>, CefRefPtr<CefBrowser>, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    names_.push_back(message->GetName().ToString());
    // Every name is recorded, but only t.known is reported as handled.
    return message->GetName().ToString() == "t.known";
  }
  std::vector<std::string> names() {
    std::lock_guard<std::mutex> lock(mutex_);
    return names_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
  IMPLEMENT_REFCOUNTING(RecordingDelegate);
};

// ---- policies that need no page ----

TEST_F(ClientHandlerTest, MenusOfPagesAndFramesAreEmptiedOthersKept) {
  // Page and frame menus are emptied even when a selection flag is also set; link,
  // editable-selection and flagless menus keep both items.
  struct Case {
    int flags;
    bool cleared;
  } cases[] = {
      {CM_TYPEFLAG_PAGE, true},
      {CM_TYPEFLAG_FRAME, true},
      {CM_TYPEFLAG_PAGE | CM_TYPEFLAG_SELECTION, true},
      {CM_TYPEFLAG_LINK, false},
      {CM_TYPEFLAG_SELECTION | CM_TYPEFLAG_EDITABLE, false},
      {CM_TYPEFLAG_NONE, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    CefRefPtr<CefMenuModel> model = new CefMenuModel();
    model->AddItem(MENU_ID_BACK, "Back");
    model->AddItem(MENU_ID_COPY, "Copy");
    handler_->OnBeforeContextMenu(nullptr, nullptr,
                                  new CefContextMenuParams(1, 2, c.flags, "qzres://zip/a.html"),
                                  model);
    EXPECT_EQ(model->GetCount(), c.cleared ? 0 : 2);
  }
  // The handler reports a copy command as not handled.
  EXPECT_FALSE(handler_->OnContextMenuCommand(nullptr, nullptr, nullptr, MENU_ID_COPY, 0));
}

TEST_F(ClientHandlerTest, LinkDragsAreRefusedOthersAllowed) {
  // Every mask that has the link bit is refused, and DRAG_OPERATION_EVERY is refused too; copy,
  // move and none pass.
  struct Case {
    uint32 mask;
    bool refused;
  } cases[] = {
      {DRAG_OPERATION_LINK, true},       {DRAG_OPERATION_COPY | DRAG_OPERATION_LINK, true},
      {DRAG_OPERATION_EVERY, true},      {DRAG_OPERATION_COPY, false},
      {DRAG_OPERATION_MOVE, false},      {DRAG_OPERATION_NONE, false},
  };
  CefRefPtr<CefDragData> text = new CefDragData(false, "", "some text");
  for (const auto& c : cases)
    EXPECT_EQ(handler_->OnDragEnter(nullptr, text, c.mask), c.refused) << c.mask;
}

TEST_F(ClientHandlerTest, HandlerGettersAreInPlaceExceptDialogAndFocus) {
  CefRefPtr<CefClient> client = handler_;
  EXPECT_EQ(client->GetDialogHandler(), nullptr);
  EXPECT_EQ(client->GetFocusHandler(), nullptr);
  EXPECT_NE(client->GetContextMenuHandler(), nullptr);
  EXPECT_NE(client->GetGeolocationHandler(), nullptr);
  EXPECT_NE(client->GetKeyboardHandler(), nullptr);
  EXPECT_NE(client->GetRenderHandler(), nullptr);
  // No render handler yet: the view rectangle is unknown.
  CefRect rect;
  EXPECT_FALSE(handler_->GetViewRect(nullptr, rect));
  // Before any browser is created there is no main browser and no close in progress.
  EXPECT_EQ(handler_->GetBrowser(), nullptr);
  EXPECT_FALSE(handler_->IsClosing());
}

TEST_F(ClientHandlerTest, TheErrorPageEscapesItsTexts) {
  // The URL, error text and code are placed into fixed markup; the second case shows that <, >,
  // double quote, single quote and & are each escaped.
  EXPECT_EQ(ClientHandler::LoadErrorPage("http://a.invalid/x?y=1", "net::ERR_NAME_NOT_RESOLVED",
                                         -105),
            "<html><body bgcolor=\"white\"><h2>Failed to load URL http://a.invalid/x?y=1 with "
            "error net::ERR_NAME_NOT_RESOLVED (-105).</h2></body></html>");
  EXPECT_EQ(ClientHandler::LoadErrorPage("http://a.invalid/<script>\"'&", "<b>", -2),
            "<html><body bgcolor=\"white\"><h2>Failed to load URL "
            "http://a.invalid/&lt;script&gt;&quot;&#39;&amp; with error &lt;b&gt; (-2)."
            "</h2></body></html>");
}

// ---- policies on a page ----

TEST_F(ClientHandlerTest, PopupsGoToTheSystemBrowserOnlyForWebAddresses) {
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = CreateHandled(kBridgePage);
  ASSERT_TRUE(browser);
  auto page = Document(browser);
  ASSERT_TRUE(page);
  // The javascript: and file: popups are dropped; only the https address reaches the open-URL
  // hook.
  page->OpenPopup("javascript:alert(1)");
  page->OpenPopup("file:///etc/passwd");
  page->OpenPopup("https://example.invalid/news");
  ASSERT_TRUE(WaitFor([&] { return !opened().empty(); }));
  // Taken in order: the two before it were dropped.
  EXPECT_EQ(opened(), std::vector<std::string>{"https://example.invalid/news"});
  // Popups neither close nor replace the current document.
  EXPECT_TRUE(page->alive());
  EXPECT_EQ(Document(browser), page);

  // The main frame leaving the pack is handed to the system browser; a
  // sub-frame's navigation is not.
  const std::string foreign = "http://frame.invalid/ad.html";
  // The sub-frame does load in the engine and adds nothing to opened(); the main frame's
  // navigation becomes the second entry.
  page->AddFrame("ad", foreign);
  ASSERT_TRUE(WaitFor([&] { return engine()->DocumentByUrl(browser->GetIdentifier(), foreign) != nullptr; }));
  page->Navigate("http://example.invalid/away");
  ASSERT_TRUE(WaitFor([&] { return opened().size() == 2; }));
  EXPECT_EQ(opened().back(), "http://example.invalid/away");
  // The page stays alive, so the main frame did not leave it.
  EXPECT_TRUE(page->alive());
}

TEST_F(ClientHandlerTest, DownloadsAreCancelled) {
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = CreateHandled(kBridgePage);
  ASSERT_TRUE(browser);
  Document(browser)->Download("https://example.invalid/setup.exe", "setup.exe");
  ASSERT_TRUE(WaitFor([&] { return !engine()->Downloads().empty(); }));
  // The engine records the handler's decision: do not proceed and no target path.
  auto decision = engine()->Downloads().front();
  EXPECT_FALSE(decision.proceed);
  EXPECT_TRUE(decision.path.empty());
}

win::LRESULT PlainProc(win::HWND hwnd, win::UINT msg, win::WPARAM wparam, win::LPARAM lparam) {
  return win::DefWindowProcW(hwnd, msg, wparam, lparam);
}

TEST_F(ClientHandlerTest, TheTitleBecomesTheHostWindowsText) {
  win::WNDCLASSEXW wc;
  // The window procedure is left to DefWindowProcW, so the text set by the handler can be read
  // back with GetWindowTextW.
  wc.lpfnWndProc = PlainProc;
  wc.lpszClassName = L"TitleHost";
  win::RegisterClassExW(&wc);
  win::HWND host = win::CreateWindowExW(0, L"TitleHost", L"", win::WS_POPUP, 0, 0, 10, 10,
                                        nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = CreateHandled(kBridgePage, nullptr, host);
  ASSERT_TRUE(browser);
  // A non-ASCII title checks that the text reaches the window as wide characters.
  Document(browser)->SetTitle("魔兽助手 – 设置");
  auto text = [&] {
    // A 64-character buffer is enough for this title; a longer one would be cut short.
    wchar_t buffer[64] = {};
    win::GetWindowTextW(host, buffer, 64);
    return std::wstring(buffer);
  };
  ASSERT_TRUE(WaitFor([&] { return text() == L"魔兽助手 – 设置"; })) << CefString(text()).ToString();
  // The browser is closed before its host window is destroyed.
  ASSERT_TRUE(Close(browser));
  win::DestroyWindow(host);
}

TEST_F(ClientHandlerTest, ConsoleMessagesAreAppendedToConsoleLog) {
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = CreateHandled(kBridgePage);
  ASSERT_TRUE(browser);
  // The log is written into the pack's folder.
  const auto log = pack_.folder() / "console.log";
  Document(browser)->Console("第一条", "qzres://zip/a.js", 12);
  Document(browser)->Console("second", "qzres://zip/b.js", 0);
  const std::string expected =
      "Message: 第一条\r\nSource: qzres://zip/a.js\r\nLine: 12\r\n-----------------------\r\n"
      "Message: second\r\nSource: qzres://zip/b.js\r\nLine: 0\r\n-----------------------\r\n";
  EXPECT_TRUE(WaitFor([&] { return ReadFile(log) == expected; })) << ReadFile(log);
}

// The log does not grow without bound: a record that would take it past
// 4 MiB starts a new one, and the full one is kept as "console.log.1"
// (replacing the one before).
TEST_F(ClientHandlerTest, ConsoleLogStartsAnewPastItsCap) {
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = CreateHandled(kBridgePage);
  ASSERT_TRUE(browser);
  const auto log = pack_.folder() / "console.log";
  const auto kept = pack_.folder() / "console.log.1";
  // The file is 10 bytes under 4 MiB and the next record is longer than 10 bytes, so appending it
  // would pass the cap and forces a new log.
  const std::string full((4u << 20) - 10, 'x');
  test_support::WriteFile(log, full);
  // An existing kept file shows that the full log replaces it rather than being added to it.
  test_support::WriteFile(kept, "older");
  Document(browser)->Console("next", "qzres://zip/a.js", 1);
  const std::string record =
      "Message: next\r\nSource: qzres://zip/a.js\r\nLine: 1\r\n-----------------------\r\n";
  ASSERT_TRUE(WaitFor([&] { return ReadFile(log) == record; })) << ReadFile(log).size();
  EXPECT_EQ(ReadFile(kept), full);
  // Below the cap, records are appended as before.
  Document(browser)->Console("again", "qzres://zip/a.js", 2);
  EXPECT_TRUE(WaitFor([&] { return ReadFile(log).size() > record.size(); }));
  // rfind at position 0 checks that the log still begins with the first record, so the second one
  // was appended after it.
  EXPECT_EQ(ReadFile(log).rfind(record, 0), 0u);
}

TEST_F(ClientHandlerTest, LoadErrorsShowThePageExceptAbortsAndUnknownSchemes) {
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = CreateHandled(kBridgePage);
  ASSERT_TRUE(browser);
  auto page = Document(browser);
  const int view = browser->GetIdentifier();
  // The aborted load and the unknown scheme are ignored; RunPending drains any tasks they may have
  // posted before the real error is sent.
  handler_->OnLoadError(browser, browser->GetMainFrame(), ERR_ABORTED, "net::ERR_ABORTED",
                        "http://a.invalid/");
  handler_->OnLoadError(browser, browser->GetMainFrame(), ERR_UNKNOWN_URL_SCHEME,
                        "net::ERR_UNKNOWN_URL_SCHEME", "weird://x");
  win::testing::RunPending();

  // Markup in the failing URL makes the error page show that it escapes what it displays.
  const std::string failed = "http://a.invalid/<script>alert(1)</script>";
  handler_->OnLoadError(browser, browser->GetMainFrame(), ERR_NAME_NOT_RESOLVED,
                        "net::ERR_NAME_NOT_RESOLVED", failed);
  ASSERT_TRUE(WaitFor([&] { return engine()->DocumentByUrl(view, failed) != nullptr; }));
  // Nothing loaded for the first two: the error page is the next document.
  EXPECT_FALSE(engine()->DocumentByUrl(view, "http://a.invalid/"));
  EXPECT_FALSE(engine()->DocumentByUrl(view, "weird://x"));
  // The original document is gone, replaced by the error page loaded under the failed URL.
  EXPECT_FALSE(page->alive());
  EXPECT_EQ(engine()->DocumentByUrl(view, failed)->body(),
            ClientHandler::LoadErrorPage(failed, "net::ERR_NAME_NOT_RESOLVED", -105));
  EXPECT_NE(engine()->DocumentByUrl(view, failed)->body().find("&lt;script&gt;"),
            std::string::npos);

}

// Records the load errors the layer reports, then handles them.
class LoadErrorRecorder : public ClientHandler {
 public:
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode code,
                   const CefString& text, const CefString& url) override {
    // The base handling runs first, then the error is recorded as "code url".
    ClientHandler::OnLoadError(browser, frame, code, text, url);
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(std::to_string(code) + " " + url.ToString());
  }
  std::vector<std::string> errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> errors_;
};

TEST_F(ClientHandlerTest, AMissingPackPageFailsWithoutAnErrorPage) {
  CefRefPtr<LoadErrorRecorder> recorder = new LoadErrorRecorder();
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = CreateHandled(kBridgePage, recorder.get());
  ASSERT_TRUE(browser);
  const std::string missing = "qzres://zip/missing.html";
  Document(browser)->AddFrame("f", missing);
  ASSERT_TRUE(WaitFor([&] { return !recorder->errors().empty(); }));
  // Exactly one error is reported, with code -302 and the frame's URL.
  EXPECT_EQ(recorder->errors(), std::vector<std::string>{"-302 " + missing});
  // Pending tasks are drained before checking that no error page document was loaded under the
  // missing URL.
  win::testing::RunPending();
  EXPECT_EQ(engine()->DocumentByUrl(browser->GetIdentifier(), missing), nullptr);
  ASSERT_TRUE(Close(browser));
}

TEST_F(ClientHandlerTest, ARenderCrashReloadsTheMainFrame) {
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = CreateHandled(kBridgePage);
  ASSERT_TRUE(browser);
  auto page = Document(browser);
  page->Crash();
  ASSERT_TRUE(WaitFor([&] {
    auto now = Document(browser);
    // Waits for a live document that is not the crashed one.
    return now && now != page && now->alive();
  }));
  EXPECT_EQ(Document(browser)->url(), kBridgePage);
  // The router forgot the crashed document's queries; the new one asks anew.
  auto answer = Ask(browser, "Base64Dncrypt:YWJj");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text, "{ret:true,result:\"abc\"}");
}

TEST_F(ClientHandlerTest, RenderCallsAreForwardedAndTheMainBrowsersCloseTold) {
  CefRefPtr<RecordingRenderHandler> render = new RecordingRenderHandler();
  // The render handler is set before the browser exists, so every render call goes through it.
  handler_->SetRenderHandler(render);
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = CreateHandled(kBridgePage);
  ASSERT_TRUE(browser);
  // The created browser becomes the handler's main browser.
  EXPECT_EQ(handler_->GetBrowser()->GetIdentifier(), browser->GetIdentifier());
  CefRect rect;
  EXPECT_TRUE(handler_->GetViewRect(browser, rect));
  EXPECT_EQ(rect.width, 320);
  int sx = 0, sy = 0;
  EXPECT_TRUE(handler_->GetScreenPoint(browser, 1, 2, sx, sy));
  EXPECT_EQ(sx, 1001);
  // Only the paint width is checked: it equals the width of the view rectangle.
  Document(browser)->Paint(0xff102030);
  ASSERT_TRUE(WaitFor([&] { return render->paints > 0; }));
  EXPECT_EQ(render->last_width, 320);

  ASSERT_TRUE(Close(browser));
  // After the close, IsClosing stays true, OnBeforeClose reached the render handler exactly once,
  // and the main browser is cleared.
  EXPECT_TRUE(handler_->IsClosing());
  EXPECT_EQ(render->closes, 1);
  EXPECT_EQ(handler_->GetBrowser(), nullptr);
  // The render handler was let go with the browser.
  EXPECT_FALSE(handler_->GetViewRect(browser, rect));
}

// ---- page messages ----

TEST_F(ClientHandlerTest, MessagesGoToTheRouterThenTheDelegate) {
  CefRefPtr<RecordingDelegate> delegate = new RecordingDelegate();
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = CreateHandled(kBridgePage);
  ASSERT_TRUE(browser);
  // Without a delegate a message is dropped.
  Document(browser)->CallNative(client_app::kExtensionName, "sendMessage",
                                {PageValue::String("t.lost")});
  // The query still answers after the dropped message, and t.lost never shows up in the delegate's
  // names later on.
  auto answer = Ask(browser, "Base64Encrypt:abc");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text, "{ret:true,result:\"YWJj\"}");

  handler_->SetProcessMessageDelegate(delegate);
  for (const char* name : {"t.known", "t.unknown"})
    Document(browser)->CallNative(client_app::kExtensionName, "sendMessage",
                                  {PageValue::String(name)});
  // Both names are recorded whether or not the delegate handles them.
  ASSERT_TRUE(WaitFor([&] { return delegate->names().size() == 2; }));
  // Queries never reach the delegate; an unknown query name is not handled.
  answer = Ask(browser, "noSuchName:x");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->success);
  EXPECT_EQ(delegate->names(), (std::vector<std::string>{"t.known", "t.unknown"}));
}

// ---- the process-wide browser count ----

TEST_F(ClientHandlerTest, OnlyTheLastClosedBrowserQuitsTheLoop) {
  ASSERT_TRUE(Initialize());
  // The count is process-wide, so it must start at zero for the numbers below to hold.
  ASSERT_EQ(ClientHandler::BrowserCount(), 0);
  // A second handler stands in for the popup window's client.
  CefRefPtr<ClientHandler> dialog = new ClientHandler();
  CefRefPtr<CefBrowser> main = CreateHandled(kBridgePage);
  CefRefPtr<CefBrowser> popup = CreateHandled(kBridgePage, dialog);
  ASSERT_TRUE(main && popup);
  EXPECT_EQ(ClientHandler::BrowserCount(), 2);
  // Each window answers its own queries.
  ASSERT_TRUE(Ask(popup, "SelectPath:a|/tmp/one"));
  EXPECT_EQ(Ask(popup, "isFileExist:/")->text, "{ret:true}");

  ASSERT_TRUE(Close(popup));
  // Closing the popup brings the count to one and asks for no quit.
  EXPECT_EQ(quits(), 0);
  EXPECT_EQ(ClientHandler::BrowserCount(), 1);
  EXPECT_EQ(Ask(main, "isFileExist:/")->text, "{ret:true}");

  ASSERT_TRUE(Close(main));
  // Only the close that brings the count to zero asks the loop to quit, and it does so once.
  EXPECT_EQ(quits(), 1);
  EXPECT_EQ(ClientHandler::BrowserCount(), 0);
}

TEST_F(ClientHandlerTest, GetBrowserFromAWorkerWhileTheBrowserCloses) {
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = CreateHandled(kBridgePage);
  ASSERT_TRUE(browser);
  std::atomic<bool> stop{false};
  std::atomic<int> seen{0};
  // The reader calls GetBrowser again and again while the main thread closes the browser.
  std::thread reader([&] {
    while (!stop) {
      if (CefRefPtr<CefBrowser> b = handler_->GetBrowser()) seen += b->GetIdentifier() > 0;
    }
  });
  // The test's own reference is dropped, so the browser is reached only through the handler.
  browser = nullptr;
  ASSERT_TRUE(Close(handler_->GetBrowser()));
  stop = true;
  reader.join();
  // Once the close has finished, the handler no longer returns a browser.
  EXPECT_EQ(handler_->GetBrowser(), nullptr);
}

}  // namespace
}  // namespace browser_test
