/*
 * The render-process delegate creates the render side of the message router once WebKit is up. It
 * forwards context creation, context release and process messages to that router. It also tells
 * the browser process when focus moves between editable and non-editable nodes. One mutex guards
 * the router pointer and the last editable state. Callers copy the router through Router() and use
 * it outside the lock. Before OnWebKitInitialized the router is null, and the forwards do nothing.
 */
#include "browser/client_render_delegate.h"

namespace client_renderer {

void CreateRenderDelegates(client_app::RenderDelegateSet& delegates) {
  delegates.insert(new ClientRenderDelegate());
}

ClientRenderDelegate::ClientRenderDelegate() = default;

CefRefPtr<CefMessageRouterRendererSide> ClientRenderDelegate::Router() {
  std::lock_guard<std::mutex> lock(mutex_);
  return message_router_;
}

void ClientRenderDelegate::OnWebKitInitialized(CefRefPtr<client_app> app) {
  CefMessageRouterConfig config;
  config.js_query_function = kQueryFunction;
  config.js_cancel_function = kQueryCancelFunction;
  // The router is built before the lock is taken, so the mutex is held only for the assignment.
  CefRefPtr<CefMessageRouterRendererSide> router = CefMessageRouterRendererSide::Create(config);
  std::lock_guard<std::mutex> lock(mutex_);
  message_router_ = router;
}

void ClientRenderDelegate::OnContextCreated(CefRefPtr<client_app> app,
                                            CefRefPtr<CefBrowser> browser,
                                            CefRefPtr<CefFrame> frame,
                                            CefRefPtr<CefV8Context> context) {
  if (auto router = Router()) router->OnContextCreated(browser, frame, context);
}

void ClientRenderDelegate::OnContextReleased(CefRefPtr<client_app> app,
                                             CefRefPtr<CefBrowser> browser,
                                             CefRefPtr<CefFrame> frame,
                                             CefRefPtr<CefV8Context> context) {
  if (auto router = Router()) router->OnContextReleased(browser, frame, context);
}

void ClientRenderDelegate::OnFocusedNodeChanged(CefRefPtr<client_app> app,
                                                CefRefPtr<CefBrowser> browser,
                                                CefRefPtr<CefFrame> frame,
                                                CefRefPtr<CefDOMNode> node) {
  bool editable = node && node->IsEditable();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a change is sent: focusing a second editable field after a first one sends nothing. The
    // state starts false, so a first non-editable focus is silent too.
    if (editable == last_node_is_editable_) return;
    last_node_is_editable_ = editable;
  }
  // The state is recorded even without a browser, so the next change is judged against it.
  if (!browser) return;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kFocusedNodeChangedMessage);
  // Argument 0 carries the new editable state.
  message->GetArgumentList()->SetBool(0, editable);
  browser->SendProcessMessage(PID_BROWSER, message);
}

bool ClientRenderDelegate::OnProcessMessageReceived(CefRefPtr<client_app> app,
                                                    CefRefPtr<CefBrowser> browser,
                                                    CefProcessId source_process,
                                                    CefRefPtr<CefProcessMessage> message) {
  auto router = Router();
  // Without a router the message is reported as not handled.
  return router && router->OnProcessMessageReceived(browser, source_process, message);
}

}  // namespace client_renderer
