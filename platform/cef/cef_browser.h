// Browsers, their hosts and frames, shaped like CEF's. The browser side's
// objects live on the UI thread; the render side has its own CefBrowser and
// CefFrame objects for the same browser. SendProcessMessage works from any
// thread and deep-copies the message; the receiver gets it read-only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_process_message.h"
#include "platform/cef/cef_request.h"

class CefBrowserHost;
class CefClient;
class CefV8Context;

enum cef_state_t { STATE_DEFAULT = 0, STATE_ENABLED, STATE_DISABLED };

// Windowless only: the layer has no windowed browsers.
class CefWindowInfo {
 public:
  // Windowed browsers are refused by CreateBrowserSync.
  void SetAsChild(CefWindowHandle parent, const CefRect& rect) {
    parent_window = parent;
    x = rect.x; y = rect.y; width = rect.width; height = rect.height;
    window_rendering_disabled = false;
  }
  void SetAsOffScreen(CefWindowHandle parent) {
    window_rendering_disabled = true;
    parent_window = parent;
  }
  void SetTransparentPainting(bool transparent) { transparent_painting = transparent; }
  void SetAsWindowless(CefWindowHandle parent, bool transparent) {
    SetAsOffScreen(parent);
    SetTransparentPainting(transparent);
  }

  unsigned long ex_style = 0;
  CefString window_name;
  unsigned long style = 0;
  int x = 0, y = 0, width = 0, height = 0;
  CefWindowHandle parent_window = nullptr;
  bool window_rendering_disabled = false;
  bool transparent_painting = false;
  CefWindowHandle window = nullptr;
};

struct CefBrowserSettings {
  CefString standard_font_family;
  CefString fixed_font_family;
  CefString serif_font_family;
  CefString sans_serif_font_family;
  CefString cursive_font_family;
  CefString fantasy_font_family;
  int default_font_size = 0;
  int default_fixed_font_size = 0;
  int minimum_font_size = 0;
  int minimum_logical_font_size = 0;
  CefString default_encoding;
  // The 22 state members.
  cef_state_t remote_fonts = STATE_DEFAULT;
  cef_state_t javascript = STATE_DEFAULT;
  cef_state_t javascript_open_windows = STATE_DEFAULT;
  cef_state_t javascript_close_windows = STATE_DEFAULT;
  cef_state_t javascript_access_clipboard = STATE_DEFAULT;
  cef_state_t javascript_dom_paste = STATE_DEFAULT;
  cef_state_t caret_browsing = STATE_DEFAULT;
  cef_state_t java = STATE_DEFAULT;
  cef_state_t plugins = STATE_DEFAULT;
  cef_state_t universal_access_from_file_urls = STATE_DEFAULT;
  cef_state_t file_access_from_file_urls = STATE_DEFAULT;
  cef_state_t web_security = STATE_DEFAULT;
  cef_state_t image_loading = STATE_DEFAULT;
  cef_state_t image_shrink_standalone_to_fit = STATE_DEFAULT;
  cef_state_t text_area_resize = STATE_DEFAULT;
  cef_state_t tab_to_links = STATE_DEFAULT;
  cef_state_t author_and_user_styles = STATE_DEFAULT;
  cef_state_t local_storage = STATE_DEFAULT;
  cef_state_t databases = STATE_DEFAULT;
  cef_state_t application_cache = STATE_DEFAULT;
  cef_state_t webgl = STATE_DEFAULT;
  cef_state_t accelerated_compositing = STATE_DEFAULT;
  uint32 background_color = 0;
};

enum cef_key_event_type_t {
  KEYEVENT_RAWKEYDOWN = 0,
  KEYEVENT_KEYDOWN,
  KEYEVENT_KEYUP,
  KEYEVENT_CHAR,
};

enum cef_event_flags_t {
  EVENTFLAG_NONE = 0,
  EVENTFLAG_CAPS_LOCK_ON = 1 << 0,
  EVENTFLAG_SHIFT_DOWN = 1 << 1,
  EVENTFLAG_CONTROL_DOWN = 1 << 2,
  EVENTFLAG_ALT_DOWN = 1 << 3,
  EVENTFLAG_LEFT_MOUSE_BUTTON = 1 << 4,
  EVENTFLAG_MIDDLE_MOUSE_BUTTON = 1 << 5,
  EVENTFLAG_RIGHT_MOUSE_BUTTON = 1 << 6,
  EVENTFLAG_COMMAND_DOWN = 1 << 7,
  EVENTFLAG_NUM_LOCK_ON = 1 << 8,
  EVENTFLAG_IS_KEY_PAD = 1 << 9,
  EVENTFLAG_IS_LEFT = 1 << 10,
  EVENTFLAG_IS_RIGHT = 1 << 11,
};

struct CefKeyEvent {
  cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN;
  uint32 modifiers = 0;
  int windows_key_code = 0;
  int native_key_code = 0;
  int is_system_key = 0;
  char16_t character = 0;
  char16_t unmodified_character = 0;
  int focus_on_editable_field = 0;
};

struct CefMouseEvent {
  int x = 0;
  int y = 0;
  uint32 modifiers = 0;
};

enum cef_mouse_button_type_t { MBT_LEFT = 0, MBT_MIDDLE, MBT_RIGHT };
typedef cef_mouse_button_type_t MouseButtonType;
enum cef_paint_element_type_t { PET_VIEW = 0, PET_POPUP };
typedef cef_paint_element_type_t PaintElementType;
enum cef_file_dialog_mode_t {
  FILE_DIALOG_OPEN = 0,
  FILE_DIALOG_OPEN_MULTIPLE,
  FILE_DIALOG_SAVE,
};
typedef cef_file_dialog_mode_t FileDialogMode;

class CefRunFileDialogCallback : public virtual CefBase {
 public:
  // Empty `file_paths` when the dialog was cancelled.
  virtual void OnFileDialogDismissed(CefRefPtr<CefBrowserHost> browser_host,
                                     const std::vector<CefString>& file_paths) = 0;
};

class CefFrame : public virtual CefBase {
 public:
  virtual bool IsValid() = 0;
  virtual void LoadRequest(CefRefPtr<CefRequest> request) = 0;
  virtual void LoadURL(const CefString& url) = 0;
  // Shows `string_val` as the document of `url`.
  virtual void LoadString(const CefString& string_val, const CefString& url) = 0;
  virtual void ExecuteJavaScript(const CefString& code, const CefString& script_url,
                                 int start_line) = 0;
  virtual bool IsMain() = 0;
  virtual bool IsFocused() = 0;
  virtual CefString GetName() = 0;
  virtual int64 GetIdentifier() = 0;
  virtual CefRefPtr<CefFrame> GetParent() = 0;
  virtual CefString GetURL() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  // Render side only: the frame's current document context.
  virtual CefRefPtr<CefV8Context> GetV8Context() = 0;
};

class CefBrowser : public virtual CefBase {
 public:
  // Browser side only (null on the render side).
  virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
  virtual bool CanGoBack() = 0;
  virtual void GoBack() = 0;
  virtual bool CanGoForward() = 0;
  virtual void GoForward() = 0;
  virtual bool IsLoading() = 0;
  virtual void Reload() = 0;
  virtual void ReloadIgnoreCache() = 0;
  virtual void StopLoad() = 0;
  virtual int GetIdentifier() = 0;
  virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
  virtual bool IsPopup() = 0;
  virtual bool HasDocument() = 0;
  virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
  virtual CefRefPtr<CefFrame> GetFocusedFrame() = 0;
  virtual CefRefPtr<CefFrame> GetFrame(int64 identifier) = 0;
  virtual CefRefPtr<CefFrame> GetFrame(const CefString& name) = 0;
  virtual size_t GetFrameCount() = 0;
  virtual void GetFrameIdentifiers(std::vector<int64>& identifiers) = 0;
  virtual void GetFrameNames(std::vector<CefString>& names) = 0;
  // Any thread. False when the browser closed or the layer shut down.
  virtual bool SendProcessMessage(CefProcessId target_process,
                                  CefRefPtr<CefProcessMessage> message) = 0;
};

class CefBrowserHost : public virtual CefBase {
 public:
  // UI thread. Returns after the client's OnAfterCreated; null when the
  // window info is not windowless, the layer does not run, or the engine
  // does not create the view within the bounded wait.
  static CefRefPtr<CefBrowser> CreateBrowserSync(const CefWindowInfo& windowInfo,
                                                 CefRefPtr<CefClient> client,
                                                 const CefString& url,
                                                 const CefBrowserSettings& settings,
                                                 std::nullptr_t request_context = nullptr);

  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual void ParentWindowWillClose() = 0;
  // Asks the client's DoClose (unless forced), then closes the view; the
  // client's OnBeforeClose follows once the engine closed it.
  virtual void CloseBrowser(bool force_close) = 0;
  virtual void SetFocus(bool enable) = 0;
  // The parent given in the window info.
  virtual CefWindowHandle GetWindowHandle() = 0;
  virtual CefWindowHandle GetOpenerWindowHandle() = 0;
  virtual CefRefPtr<CefClient> GetClient() = 0;
  // Runs the desktop's file chooser off the UI thread; the callback comes on
  // the UI thread (no paths when cancelled or when no chooser could run).
  virtual void RunFileDialog(FileDialogMode mode, const CefString& title,
                             const CefString& default_file_name,
                             const std::vector<CefString>& accept_types,
                             CefRefPtr<CefRunFileDialogCallback> callback) = 0;
  virtual bool IsWindowRenderingDisabled() = 0;
  // Asks the render handler's GetViewRect and resizes the view.
  virtual void WasResized() = 0;
  virtual void WasHidden(bool hidden) = 0;
  virtual void Invalidate(const CefRect& dirtyRect, PaintElementType type) = 0;
  virtual void SendKeyEvent(const CefKeyEvent& event) = 0;
  virtual void SendMouseClickEvent(const CefMouseEvent& event, MouseButtonType type,
                                   bool mouseUp, int clickCount) = 0;
  virtual void SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) = 0;
  virtual void SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) = 0;
  virtual void SendFocusEvent(bool setFocus) = 0;
  virtual void SendCaptureLostEvent() = 0;
};

namespace cef_layer {
// Tests replace the desktop's file chooser: the mode, title, default name
// and accept types in, the chosen paths out (empty: cancelled). Runs off the
// UI thread. Null restores the real chooser.
using FileDialogRunner = std::function<std::vector<std::string>(
    int mode, const std::string& title, const std::string& default_file_name,
    const std::vector<std::string>& accept_types)>;
void SetFileDialogRunnerForTesting(FileDialogRunner runner);
}  // namespace cef_layer
