#include "browser/process_message_delegate.h"

#include <exception>

#include "platform/base/log.h"

namespace {

// What a page gets when the handler of its message failed: a reply of the
// message's own name without arguments, which a page waiting for the reply
// reads as the failure (as it reads a reply from a component that is
// missing).
void ReplyFailure(CefRefPtr<CefBrowser> browser, const std::string& name) {
  if (browser) browser->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create(name));
}

}  // namespace

void CProcessMessageDelegate::AddHandler(const std::string& name, ProcessMessageHandler handler) {
  handlers_.emplace(name, std::move(handler));
}

bool CProcessMessageDelegate::OnProcessMessageReceived(CefRefPtr<ClientHandler>,
                                                       CefRefPtr<CefBrowser> browser,
                                                       CefProcessId source_process,
                                                       CefRefPtr<CefProcessMessage> message) {
  if (!message) return false;
  const std::string name = message->GetName().ToString();
  auto it = handlers_.find(name);
  if (it == handlers_.end() || !it->second) return false;
  // Whatever a page sends, it never ends the client: a handler's failure is
  // that message's alone.
  try {
    it->second(browser, source_process, message);
  } catch (const std::exception& error) {
    LOG(ERROR) << "the handler of " << name << " failed: " << error.what();
    ReplyFailure(browser, name);
  } catch (...) {
    LOG(ERROR) << "the handler of " << name << " failed";
    ReplyFailure(browser, name);
  }
  return true;
}
