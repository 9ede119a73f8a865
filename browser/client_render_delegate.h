// The render delegate of the client: hosts the render side of the message
// router (page functions "qzQuery" and "qzQueryCancel") and tells the browser
// side when the focused node turns editable or stops being so.
#pragma once

#include "browser/client_app.h"
#include "platform/cef/cef_message_router.h"

namespace client_renderer {

inline constexpr char kFocusedNodeChangedMessage[] = "ClientRenderer.FocusedNodeChanged";
inline constexpr char kQueryFunction[] = "qzQuery";
inline constexpr char kQueryCancelFunction[] = "qzQueryCancel";

// Adds one ClientRenderDelegate to `delegates`.
void CreateRenderDelegates(client_app::RenderDelegateSet& delegates);

class ClientRenderDelegate : public client_app::RenderDelegate {
 public:
  ClientRenderDelegate();

  void OnWebKitInitialized(CefRefPtr<client_app> app) override;
  void OnContextCreated(CefRefPtr<client_app> app, CefRefPtr<CefBrowser> browser,
                        CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) override;
  void OnContextReleased(CefRefPtr<client_app> app, CefRefPtr<CefBrowser> browser,
                         CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) override;
  void OnFocusedNodeChanged(CefRefPtr<client_app> app, CefRefPtr<CefBrowser> browser,
                            CefRefPtr<CefFrame> frame, CefRefPtr<CefDOMNode> node) override;
  bool OnProcessMessageReceived(CefRefPtr<client_app> app, CefRefPtr<CefBrowser> browser,
                                CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;

 private:
  CefRefPtr<CefMessageRouterRendererSide> Router();

  std::mutex mutex_;
  bool last_node_is_editable_ = false;
  CefRefPtr<CefMessageRouterRendererSide> message_router_;
  IMPLEMENT_REFCOUNTING(ClientRenderDelegate);
};

}  // namespace client_renderer
