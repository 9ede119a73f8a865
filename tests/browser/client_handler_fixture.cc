/*
 * Sets up each client-handler test: SetUp installs a UI loop whose Quit only counts and an
 * open-URL hook that records launches, and TearDown removes them along with the file-dialog and
 * folder-chooser overrides. CreateHandled, Close and Ask each start an action and then poll
 * through WaitFor until the first document, the browser count or the query answer shows it is
 * done. The quit counter, the record list and its mutex are held by shared_ptr, so each installed
 * callback holds its own reference. opened() reads the list under the same mutex the hook writes
 * under.
 */
#include "tests/browser/client_handler_fixture.h"

#include "browser/client_render_delegate.h"
#include "foundation/file_util.h"
#include "platform/win/ui_loop.h"

namespace browser_test {
namespace {

// The window layer's loop, but a quit is only counted: the tests run the
// loop themselves.
class QuitCountingLoop : public cef_layer::UiLoop {
 public:
  explicit QuitCountingLoop(std::shared_ptr<std::atomic<int>> quits) : quits_(std::move(quits)) {}
  bool Post(std::function<void()> task, int64 delay_ms) override {
    // A zero or negative delay posts the task at once; any other delay becomes a std::chrono
    // duration for the delayed post.
    if (delay_ms <= 0) return win::PostTask(std::move(task));
    return win::PostDelayedTask(std::move(task), std::chrono::milliseconds(delay_ms));
  }
  bool IsCurrent() override { return win::IsUIThread(); }
  bool Run() override { return win::RunMessageLoop(); }
  // Counting instead of stopping keeps the loop usable for the next WaitFor, and lets tests check
  // through quits() how many times a quit was asked for.
  void Quit() override { ++*quits_; }

 private:
  std::shared_ptr<std::atomic<int>> quits_;
};

}  // namespace

void ClientHandlerTest::SetUp() {
  BridgeTest::SetUp();
  // The loop override is put in place only after the base SetUp has run.
  cef_layer::SetUiLoopForTesting(std::make_shared<QuitCountingLoop>(quits_));
  // Copies of the shared pointers are captured rather than this, so the hook touches only the
  // shared list and mutex.
  auto mutex = opened_mutex_;
  auto opened = opened_;
  SetOpenUrlHookForTesting([mutex, opened](const std::vector<std::string>& argv) {
    std::lock_guard<std::mutex> lock(*mutex);
    // Only the last argument is kept as the URL; an empty argument list records an empty string.
    opened->push_back(argv.empty() ? std::string() : argv.back());
  });
}

void ClientHandlerTest::TearDown() {
  BridgeTest::TearDown();
  // The overrides are cleared only after the base TearDown, so they are still in place while it
  // runs.
  SetOpenUrlHookForTesting(nullptr);
  cef_layer::SetUiLoopForTesting(nullptr);
  cef_layer::SetFileDialogRunnerForTesting(nullptr);
  qz_query_binding::SetFolderChooserForTesting(nullptr);
}

CefRefPtr<CefBrowser> ClientHandlerTest::CreateHandled(const std::string& url,
                                                       CefRefPtr<ClientHandler> handler,
                                                       win::HWND parent) {
  CefWindowInfo info;
  info.SetAsWindowless(parent, true);
  CefRefPtr<CefBrowser> browser = CefBrowserHost::CreateBrowserSync(
      info, handler ? handler : handler_, url, CefBrowserSettings());
  if (!browser) return nullptr;
  // The first document of the page.
  if (!WaitFor([&] {
        auto page = Document(browser);
        // The URL must match exactly and the document must be alive, so a page that ends up on
        // another address fails creation.
        return page && page->alive() && page->url() == url;
      }))
    return nullptr;
  return browser;
}

bool ClientHandlerTest::Close(CefRefPtr<CefBrowser> browser) {
  // The count is read before closing; success means exactly one browser fewer.
  const int before = ClientHandler::BrowserCount();
  browser->GetHost()->CloseBrowser(false);
  return WaitFor([&] { return ClientHandler::BrowserCount() == before - 1; });
}

std::optional<Answer> ClientHandlerTest::Ask(CefRefPtr<CefBrowser> browser,
                                             const std::string& request) {
  // The answer and its mutex are shared with the callbacks, so a callback that runs after a
  // timed-out return still writes to a live object.
  auto answer = std::make_shared<std::optional<Answer>>();
  auto mutex = std::make_shared<std::mutex>();
  auto page = Document(browser);
  if (!page) return std::nullopt;
  page->Query(
      client_renderer::kQueryFunction, request, false,
      [answer, mutex](const std::u16string& text) {
        std::lock_guard<std::mutex> lock(*mutex);
        *answer = Answer{true, 0, CefString(text).ToString()};
      },
      [answer, mutex](int code, const std::u16string& text) {
        std::lock_guard<std::mutex> lock(*mutex);
        *answer = Answer{false, code, CefString(text).ToString()};
      });
  if (!WaitFor([&] {
        std::lock_guard<std::mutex> lock(*mutex);
        return answer->has_value();
      }))
    return std::nullopt;
  // The lock is taken again so the copy cannot race a late callback.
  std::lock_guard<std::mutex> lock(*mutex);
  return *answer;
}

std::vector<std::string> ClientHandlerTest::opened() {
  std::lock_guard<std::mutex> lock(*opened_mutex_);
  // Returns a copy, so callers can use it while the hook keeps appending.
  return *opened_;
}

}  // namespace browser_test
