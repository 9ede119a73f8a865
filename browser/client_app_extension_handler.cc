/*
 * Runs the three natives of the page extension. Each call first finds the browser of the current
 * V8 context. It then either sends a process message to the browser process, or stores or drops a
 * page callback in client_app's table keyed by (message name, browser id). Execute returns true in
 * every case, so a name it does not know also throws the invalid-arguments text.
 */
#include "browser/client_app_extension_handler.h"

#include "browser/v8_list_conversion.h"

namespace {
constexpr char kInvalidArguments[] = "Invalid method arguments";
}  // namespace

ClientAppExtensionHandler::ClientAppExtensionHandler(CefRefPtr<client_app> app)
    : client_app_(app) {}

bool ClientAppExtensionHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                                        const CefV8ValueList& arguments,
                                        CefRefPtr<CefV8Value>& retval, CefString& exception) {
  auto is_string = [&](size_t i) { return arguments[i] && arguments[i]->IsString(); };
  bool handled = false;
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  // With no current context or no browser, sendMessage and setMessageCallback still count as
  // handled but do nothing, and removeMessageCallback answers false.
  CefRefPtr<CefBrowser> browser = context ? context->GetBrowser() : nullptr;

  if (name == CefString("sendMessage")) {
    // sendMessage(name[, arguments])
    if ((arguments.size() == 1 || arguments.size() == 2) && is_string(0)) {
      CefString message_name = arguments[0]->GetStringValue();
      // An empty message name is not sent, and the call throws.
      if (!message_name.empty()) {
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(message_name);
        // A second argument that is not an array is ignored rather than rejected, and the message
        // then goes out with no arguments.
        if (arguments.size() == 2 && arguments[1] && arguments[1]->IsArray())
          CopyV8ArrayToList(arguments[1], message->GetArgumentList());
        if (browser) browser->SendProcessMessage(PID_BROWSER, message);
        handled = true;
      }
    }
  } else if (name == CefString("setMessageCallback")) {
    // setMessageCallback(name, function)
    if (arguments.size() == 2 && is_string(0) && arguments[1] && arguments[1]->IsFunction()) {
      if (browser)
        client_app_->SetMessageCallback(arguments[0]->GetStringValue().ToString(),
                                        browser->GetIdentifier(), context, arguments[1]);
      handled = true;
    }
  } else if (name == CefString("removeMessageCallback")) {
    // removeMessageCallback(name)
    if (arguments.size() == 1 && is_string(0)) {
      bool removed =
          browser && client_app_->RemoveMessageCallback(arguments[0]->GetStringValue().ToString(),
                                                        browser->GetIdentifier());
      retval = CefV8Value::CreateBool(removed);
      handled = true;
    }
  }

  if (!handled) exception = kInvalidArguments;
  return true;
}
