// The client of a browser and its handler interfaces, shaped like CEF's.
// Handlers are called on the UI thread except GetResourceHandler (TID_IO).
// A getter returning null means the layer's default behaviour.
#pragma once

#include <string>
#include <vector>

#include "platform/cef/cef_browser.h"

// ---- parameter and callback objects ----

enum cef_context_menu_type_flags_t {
  // Each flag is its own bit, so GetTypeFlags can report several at once; a link inside a
  // selection would read as LINK|SELECTION = 4|16 = 20.
  CM_TYPEFLAG_NONE = 0,
  CM_TYPEFLAG_PAGE = 1 << 0,
  CM_TYPEFLAG_FRAME = 1 << 1,
  CM_TYPEFLAG_LINK = 1 << 2,
  CM_TYPEFLAG_MEDIA = 1 << 3,
  CM_TYPEFLAG_SELECTION = 1 << 4,
  CM_TYPEFLAG_EDITABLE = 1 << 5,
};

// Only the coordinates, type flags and page URL come from the constructor; GetLinkUrl always
// returns an empty string and IsEditable always false, whatever the flags say.
class CefContextMenuParams : public CefBase {
 public:
  int GetXCoord() { return x_; }
  int GetYCoord() { return y_; }
  int GetTypeFlags() { return type_flags_; }
  CefString GetLinkUrl() { return CefString(); }
  CefString GetPageUrl() { return page_url_; }
  bool IsEditable() { return false; }

  CefContextMenuParams(int x, int y, int type_flags, const CefString& page_url)
      : x_(x), y_(y), type_flags_(type_flags), page_url_(page_url) {}

 private:
  int x_, y_, type_flags_;
  CefString page_url_;
  IMPLEMENT_REFCOUNTING(CefContextMenuParams);
};

// The items of a context menu. The layer shows no native menu: what the
// handler leaves here is only recorded.
class CefMenuModel : public CefBase {
 public:
  // Returns true even when the list was already empty.
  bool Clear() { items_.clear(); return true; }
  int GetCount() { return static_cast<int>(items_.size()); }
  // A separator is stored as command id -1 with an empty label, so GetCommandIdAt gives -1 for it,
  // the same value it gives for an out-of-range index.
  bool AddSeparator() { items_.push_back({-1, CefString()}); return true; }
  bool AddItem(int command_id, const CefString& label) { items_.push_back({command_id, label}); return true; }
  // Removes only the first item with this id, so duplicates after it stay; Remove(-1) removes the
  // first separator.
  bool Remove(int command_id) {
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].first == command_id) return RemoveAt(static_cast<int>(i));
    return false;
  }
  bool RemoveAt(int index) {
    // An out-of-range index returns false and leaves the list unchanged.
    if (index < 0 || index >= GetCount()) return false;
    items_.erase(items_.begin() + index);
    return true;
  }
  int GetCommandIdAt(int index) { return index >= 0 && index < GetCount() ? items_[index].first : -1; }
  CefString GetLabelAt(int index) { return index >= 0 && index < GetCount() ? items_[index].second : CefString(); }

  CefMenuModel() = default;

 private:
  // Items in the order they were added, as (command id, label); separators use id -1.
  std::vector<std::pair<int, CefString>> items_;
  IMPLEMENT_REFCOUNTING(CefMenuModel);
};

enum cef_menu_id_t {
  MENU_ID_BACK = 100,
  MENU_ID_FORWARD = 101,
  MENU_ID_RELOAD = 102,
  MENU_ID_STOPLOAD = 104,
  MENU_ID_UNDO = 110,
  MENU_ID_REDO = 111,
  MENU_ID_CUT = 112,
  MENU_ID_COPY = 113,
  MENU_ID_PASTE = 114,
  MENU_ID_DELETE = 115,
  MENU_ID_SELECT_ALL = 116,
  MENU_ID_PRINT = 131,
  MENU_ID_VIEW_SOURCE = 132,
};
typedef uint32 EventFlags;

// Only the id, URL, names, path and the three state flags come from the constructor; IsValid is
// always true, GetReceivedBytes always 0 and GetTotalBytes always -1. The three flags are
// independent, so nothing here stops in_progress and complete from both being true.
class CefDownloadItem : public CefBase {
 public:
  bool IsValid() { return true; }
  bool IsInProgress() { return in_progress_; }
  bool IsComplete() { return complete_; }
  bool IsCanceled() { return canceled_; }
  int64 GetReceivedBytes() { return 0; }
  int64 GetTotalBytes() { return -1; }
  uint32 GetId() { return id_; }
  CefString GetURL() { return url_; }
  CefString GetSuggestedFileName() { return suggested_name_; }
  CefString GetFullPath() { return full_path_; }

  CefDownloadItem(uint32 id, const CefString& url, const CefString& suggested_name,
                  bool in_progress, bool complete, bool canceled, const CefString& full_path)
      : id_(id), url_(url), suggested_name_(suggested_name), full_path_(full_path),
        in_progress_(in_progress), complete_(complete), canceled_(canceled) {}

 private:
  uint32 id_;
  CefString url_, suggested_name_, full_path_;
  bool in_progress_, complete_, canceled_;
  IMPLEMENT_REFCOUNTING(CefDownloadItem);
};

// Passed to OnBeforeDownload; Continue takes the target path and whether to show a dialog.
class CefBeforeDownloadCallback : public virtual CefBase {
 public:
  virtual void Continue(const CefString& download_path, bool show_dialog) = 0;
};

class CefDownloadItemCallback : public virtual CefBase {
 public:
  virtual void Cancel() = 0;
};

enum cef_drag_operations_mask_t {
  DRAG_OPERATION_NONE = 0,
  DRAG_OPERATION_COPY = 1,
  DRAG_OPERATION_LINK = 2,
  DRAG_OPERATION_GENERIC = 4,
  DRAG_OPERATION_PRIVATE = 8,
  DRAG_OPERATION_MOVE = 16,
  DRAG_OPERATION_DELETE = 32,
  // All 32 bits are set, so ANDing this with any single operation bit is nonzero; it fits
  // DragOperationsMask, which is uint32.
  DRAG_OPERATION_EVERY = 0xffffffff,
};
typedef uint32 DragOperationsMask;

// IsFragment is the negation of is_link_, so exactly one of IsLink and IsFragment is true; IsFile
// is always false.
class CefDragData : public CefBase {
 public:
  bool IsLink() { return is_link_; }
  bool IsFragment() { return !is_link_; }
  bool IsFile() { return false; }
  CefString GetLinkURL() { return link_url_; }
  CefString GetFragmentText() { return text_; }

  CefDragData(bool is_link, const CefString& link_url, const CefString& text)
      : is_link_(is_link), link_url_(link_url), text_(text) {}

 private:
  bool is_link_;
  CefString link_url_, text_;
  IMPLEMENT_REFCOUNTING(CefDragData);
};

// The values run 0, 1, 2 in declaration order.
enum cef_jsdialog_type_t { JSDIALOGTYPE_ALERT = 0, JSDIALOGTYPE_CONFIRM, JSDIALOGTYPE_PROMPT };
typedef cef_jsdialog_type_t JSDialogType;

// Answers a page's dialog once, from any thread; later answers are ignored.
class CefJSDialogCallback : public virtual CefBase {
 public:
  virtual void Continue(bool success, const CefString& user_input) = 0;
};

class CefGeolocationCallback : public virtual CefBase {
 public:
  virtual void Continue(bool allow) = 0;
};

typedef void* CefEventHandle;

enum cef_termination_status_t {
  TS_ABNORMAL_TERMINATION = 0,
  TS_PROCESS_WAS_KILLED,
  TS_PROCESS_CRASHED,
};
typedef cef_termination_status_t TerminationStatus;

enum cef_errorcode_t {
  ERR_NONE = 0,
  ERR_FAILED = -2,
  ERR_ABORTED = -3,
  ERR_INVALID_ARGUMENT = -4,
  ERR_FILE_NOT_FOUND = -6,
  ERR_TIMED_OUT = -7,
  ERR_FILE_TOO_BIG = -8,
  ERR_UNEXPECTED = -9,
  ERR_ACCESS_DENIED = -10,
  ERR_NAME_NOT_RESOLVED = -105,
  ERR_UNKNOWN_URL_SCHEME = -302,
};
typedef cef_errorcode_t ErrorCode;

// Each value has a companion ...Set field; every field starts at 0, so a default-constructed
// struct sets none of them.
struct CefPopupFeatures {
  int x = 0, xSet = 0, y = 0, ySet = 0, width = 0, widthSet = 0, height = 0, heightSet = 0;
};

enum cef_focus_source_t { FOCUS_SOURCE_NAVIGATION = 0, FOCUS_SOURCE_SYSTEM };

// ---- handlers ----

class CefContextMenuHandler : public virtual CefBase {
 public:
  // The default leaves the model as it is.
  virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefContextMenuParams> params,
                                   CefRefPtr<CefMenuModel> model) {}
  // The default ignores the command and returns false.
  virtual bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefContextMenuParams> params, int command_id,
                                    EventFlags event_flags) { return false; }
  virtual void OnContextMenuDismissed(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {}
};

class CefFileDialogCallback : public virtual CefBase {
 public:
  virtual void Continue(const std::vector<CefString>& file_paths) = 0;
  virtual void Cancel() = 0;
};

class CefDialogHandler : public virtual CefBase {
 public:
  // The default returns false and never calls the callback.
  virtual bool OnFileDialog(CefRefPtr<CefBrowser> browser, FileDialogMode mode,
                            const CefString& title, const CefString& default_file_name,
                            const std::vector<CefString>& accept_types,
                            CefRefPtr<CefFileDialogCallback> callback) { return false; }
};

class CefDisplayHandler : public virtual CefBase {
 public:
  virtual void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                               const CefString& url) {}
  virtual void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) {}
  // Takes the text by non-const reference, so a handler can rewrite the tooltip in place.
  virtual bool OnTooltip(CefRefPtr<CefBrowser> browser, CefString& text) { return false; }
  virtual void OnStatusMessage(CefRefPtr<CefBrowser> browser, const CefString& value) {}
  virtual bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, const CefString& message,
                                const CefString& source, int line) { return false; }
};

// OnBeforeDownload is pure virtual, so every download handler must implement it; OnDownloadUpdated
// may be left as the empty default.
class CefDownloadHandler : public virtual CefBase {
 public:
  // Without Continue the download does not start.
  virtual void OnBeforeDownload(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefDownloadItem> download_item,
                                const CefString& suggested_name,
                                CefRefPtr<CefBeforeDownloadCallback> callback) = 0;
  virtual void OnDownloadUpdated(CefRefPtr<CefBrowser> browser,
                                 CefRefPtr<CefDownloadItem> download_item,
                                 CefRefPtr<CefDownloadItemCallback> callback) {}
};

class CefDragHandler : public virtual CefBase {
 public:
  // True refuses the drag.
  virtual bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                           DragOperationsMask mask) { return false; }
};

class CefFocusHandler : public virtual CefBase {
 public:
  virtual void OnTakeFocus(CefRefPtr<CefBrowser> browser, bool next) {}
  // The default returns false.
  virtual bool OnSetFocus(CefRefPtr<CefBrowser> browser, cef_focus_source_t source) { return false; }
  virtual void OnGotFocus(CefRefPtr<CefBrowser> browser) {}
};

class CefGeolocationHandler : public virtual CefBase {
 public:
  // The default never calls the callback.
  virtual void OnRequestGeolocationPermission(CefRefPtr<CefBrowser> browser,
                                              const CefString& requesting_url, int request_id,
                                              CefRefPtr<CefGeolocationCallback> callback) {}
  virtual void OnCancelGeolocationPermission(CefRefPtr<CefBrowser> browser,
                                             const CefString& requesting_url, int request_id) {}
};

class CefJSDialogHandler : public virtual CefBase {
 public:
  // True when the handler answers `callback` (now or later). False lets the
  // layer answer: an alert OK, a confirm or prompt cancelled.
  virtual bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString& origin_url,
                          const CefString& accept_lang, JSDialogType dialog_type,
                          const CefString& message_text, const CefString& default_prompt_text,
                          CefRefPtr<CefJSDialogCallback> callback, bool& suppress_message) {
    // The default leaves suppress_message as the caller set it and never calls the callback.
    return false;
  }
  // Also returns false by default without touching the callback.
  virtual bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser, const CefString& message_text,
                                    bool is_reload, CefRefPtr<CefJSDialogCallback> callback) {
    return false;
  }
  virtual void OnResetDialogState(CefRefPtr<CefBrowser> browser) {}
  virtual void OnDialogClosed(CefRefPtr<CefBrowser> browser) {}
};

class CefKeyboardHandler : public virtual CefBase {
 public:
  // is_keyboard_shortcut is an out-pointer; the default leaves it unchanged.
  virtual bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event,
                             CefEventHandle os_event, bool* is_keyboard_shortcut) { return false; }
  virtual bool OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event,
                          CefEventHandle os_event) { return false; }
};

// Forward declaration, needed because OnBeforePopup below takes a CefRefPtr<CefClient>& before
// CefClient is defined.
class CefClient;

class CefLifeSpanHandler : public virtual CefBase {
 public:
  // A page's request for a new window. The layer never creates popup
  // browsers, whatever this returns.
  virtual bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             const CefString& target_url, const CefString& target_frame_name,
                             const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                             CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                             bool* no_javascript_access) { return false; }
  virtual void OnAfterCreated(CefRefPtr<CefBrowser> browser) {}
  virtual bool RunModal(CefRefPtr<CefBrowser> browser) { return false; }
  // The default returns false.
  virtual bool DoClose(CefRefPtr<CefBrowser> browser) { return false; }
  virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) {}
};

class CefLoadHandler : public virtual CefBase {
 public:
  virtual void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading,
                                    bool canGoBack, bool canGoForward) {}
  virtual void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {}
  virtual void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         int httpStatusCode) {}
  virtual void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           ErrorCode errorCode, const CefString& errorText,
                           const CefString& failedUrl) {}
};

// GetViewRect and OnPaint are pure virtual, so every render handler must supply them; the other
// getters default to returning false and leave their out-parameters unwritten.
class CefRenderHandler : public virtual CefBase {
 public:
  virtual bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) { return false; }
  virtual bool GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) = 0;
  virtual bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY, int& screenX,
                              int& screenY) { return false; }
  virtual bool GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screen_info) {
    return false;
  }
  virtual void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) {}
  virtual void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) {}
  // The list of dirty rectangles handed to OnPaint.
  typedef std::vector<CefRect> RectList;
  // `buffer`: width x height pixels, top-down rows, premultiplied BGRA.
  virtual void OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type,
                       const RectList& dirtyRects, const void* buffer, int width, int height) = 0;
  virtual void OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor) {}
  virtual void OnScrollOffsetChanged(CefRefPtr<CefBrowser> browser) {}
};

class CefRequestHandler : public virtual CefBase {
 public:
  // True cancels the navigation.
  virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefRequest> request, bool is_redirect) { return false; }
  virtual bool OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefRequest> request) { return false; }
  // TID_IO.
  virtual CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                           CefRefPtr<CefFrame> frame,
                                                           CefRefPtr<CefRequest> request) {
    return nullptr;
  }
  // allow_os_execution is passed by reference; the default leaves it as the caller set it.
  virtual void OnProtocolExecution(CefRefPtr<CefBrowser> browser, const CefString& url,
                                   bool& allow_os_execution) {}
  virtual void OnPluginCrashed(CefRefPtr<CefBrowser> browser, const CefString& plugin_path) {}
  virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                         TerminationStatus status) {}
};

// All 13 handler getters return null by default, so a subclass overrides only the ones it needs.
class CefClient : public virtual CefBase {
 public:
  virtual CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() { return nullptr; }
  virtual CefRefPtr<CefDialogHandler> GetDialogHandler() { return nullptr; }
  virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
  virtual CefRefPtr<CefDownloadHandler> GetDownloadHandler() { return nullptr; }
  virtual CefRefPtr<CefDragHandler> GetDragHandler() { return nullptr; }
  virtual CefRefPtr<CefFocusHandler> GetFocusHandler() { return nullptr; }
  virtual CefRefPtr<CefGeolocationHandler> GetGeolocationHandler() { return nullptr; }
  virtual CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() { return nullptr; }
  virtual CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() { return nullptr; }
  virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderHandler> GetRenderHandler() { return nullptr; }
  virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
  // A message from the render side; true when handled.
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                        CefProcessId source_process,
                                        CefRefPtr<CefProcessMessage> message) {
    return false;
  }
};
