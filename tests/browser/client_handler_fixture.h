// The browser client on the scripted engine: page windows' browsers made
// with ClientHandler objects over the test pack, a recording hook in place
// of the system's web browser, a UI loop that counts its quits, and page
// queries asked from a document and waited for.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "browser/client_handler.h"
#include "platform/cef/threads.h"
#include "tests/browser/bridge_fixture.h"

namespace browser_test {

// A page query's answer.
struct Answer {
  bool success = false;
  int code = 0;
  std::string text;
};

class ClientHandlerTest : public BridgeTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A browser of `handler` (the fixture's own when null) on `url`, hosted by
  // `parent`, once its first document exists; null when it does not come.
  CefRefPtr<CefBrowser> CreateHandled(const std::string& url,
                                      CefRefPtr<ClientHandler> handler = nullptr,
                                      win::HWND parent = nullptr);
  // Closes `browser` and waits until its client counted it closed.
  bool Close(CefRefPtr<CefBrowser> browser);
  // Asks the main document of `browser` the query `request`; none when no
  // answer came within the bounded wait.
  std::optional<Answer> Ask(CefRefPtr<CefBrowser> browser, const std::string& request);
  // The URLs the system's web browser was asked to open.
  std::vector<std::string> opened();
  int quits() const { return quits_->load(); }

  CefRefPtr<ClientHandler> handler_ = new ClientHandler();

 private:
  std::shared_ptr<std::atomic<int>> quits_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::mutex> opened_mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> opened_ = std::make_shared<std::vector<std::string>>();
};

}  // namespace browser_test
