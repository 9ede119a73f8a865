// An engine without a browser, for fast tests of the layer and of what is
// built on it: a page is a C++ script registered by URL, run on the engine's
// page thread when a document of that URL is created (no script: a blank
// document). Documents load through the layer's navigation and resource
// path like real pages; a ScriptedDocument acts as the page.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/cef/engine.h"
#include "platform/cef/threads.h"

namespace cef_layer {

class ScriptedEngine;

// What a document received from the layer.
struct InputRecord {
  enum class Kind { kMouse, kKey, kFocus, kCaptureLost };
  Kind kind = Kind::kMouse;
  MouseInput mouse;
  KeyInput key;
  bool focus = false;
};

using PageFunction = std::function<PageValue(const std::vector<PageValue>&)>;

class ScriptedDocument {
 public:
  ScriptedDocument(ScriptedEngine* engine, int view, int64_t context, int64_t frame, bool main,
                   std::string url);

  int view() const { return view_; }
  int64_t context() const { return context_; }
  int64_t frame() const { return frame_; }
  bool main() const { return main_; }
  const std::string& url() const { return url_; }
  bool alive() const;
  // The body the document was loaded with.
  std::string body() const;

  // A call of an extension's native function; returns undefined at once, as
  // the page sees it.
  PageValue CallNative(const std::string& extension, const std::string& function,
                       std::vector<PageValue> args);
  // A page function answering ExecuteFunction.
  PageValue MakeFunction(PageFunction function);
  // The message router's page functions (<function>({...}) and its cancel).
  int Query(const std::string& function, const std::string& request, bool persistent,
            std::function<void(const std::u16string&)> on_success,
            std::function<void(int, const std::u16string&)> on_failure);
  void CancelQuery(const std::string& cancel_function, int id);
  // A sub-frame loading `url`; its id.
  int64_t AddFrame(const std::string& name, const std::string& url);
  // Navigates this document's frame.
  void Navigate(const std::string& url);
  void OpenPopup(const std::string& url);
  void SetTitle(const std::string& title);
  void Console(const std::string& message, const std::string& source, int line);
  void ThrowUncaught(const std::string& message, int line);
  // JSDIALOGTYPE_ values. Blocks the calling thread until answered or
  // `bound` passed (none).
  std::optional<std::pair<bool, std::u16string>> Dialog(
      int type, const std::string& message, const std::string& default_prompt,
      std::chrono::milliseconds bound = std::chrono::seconds(5));
  void FocusNode(bool editable, const std::string& tag);
  void BlurNode();
  // The whole view in one premultiplied BGRA pixel value (0xAARRGGBB).
  void Paint(uint32_t argb);
  void PaintPopup(CefRect rect, uint32_t argb);
  void HidePopup();
  void SetCursor(const std::string& cursor);
  void Download(const std::string& url, const std::string& suggested_name);
  // The view's renderer ends abnormally.
  void Crash();
  std::vector<InputRecord> ReceivedInput() const;
  void SetEvaluator(std::function<PageValue(const std::string&)> evaluator);

 private:
  friend class ScriptedEngine;
  ScriptedEngine* engine_;
  int view_;
  int64_t context_;
  int64_t frame_;
  bool main_;
  std::string url_;
  mutable std::mutex mutex_;
  bool alive_ = true;
  std::string body_;
  int64_t next_function_ = 0;
  int next_query_ = 0;
  std::map<int64_t, PageFunction> functions_;
  std::vector<InputRecord> input_;
  std::function<PageValue(const std::string&)> evaluator_;
};

using PageScript = std::function<void(ScriptedDocument&)>;

class ScriptedEngine : public Engine {
 public:
  // Pages of every scripted engine of the process, by URL (compared in the
  // layer's canonical form).
  static void RegisterPage(const std::string& url, PageScript script);
  static void ClearPages();
  // The running scripted engine; null when the layer runs another or none.
  static ScriptedEngine* Current();

  ScriptedEngine();
  ~ScriptedEngine() override;

  // The current document of a view's frame (0: the main frame); null when
  // none.
  std::shared_ptr<ScriptedDocument> Document(int view, int64_t frame = 0);
  std::shared_ptr<ScriptedDocument> DocumentByUrl(int view, const std::string& url);
  std::vector<std::shared_ptr<ScriptedDocument>> Documents(int view);
  // What the layer decided for downloads: (url, proceed, path).
  struct DownloadDecision {
    std::string url;
    bool proceed = false;
    std::string path;
  };
  std::vector<DownloadDecision> Downloads();
  std::vector<Extension> Extensions();
  CefSize ViewSize(int view);
  bool HasView(int view);

  bool Start(const EngineConfig& config, EngineObserver* observer) override;
  void Stop() override;
  bool CreateView(int view, const std::string& url, int width, int height,
                  bool transparent) override;
  bool LoadUrl(int view, int64_t frame, const std::string& url) override;
  bool LoadString(int view, int64_t frame, const std::string& html,
                  const std::string& url) override;
  bool Reload(int view) override;
  bool CloseView(int view) override;
  bool Resize(int view, int width, int height) override;
  bool Invalidate(int view, CefRect rect, bool popup) override;
  bool SendMouse(int view, const MouseInput& input) override;
  bool SendKey(int view, const KeyInput& input) override;
  bool SetFocus(int view, bool focus) override;
  bool CaptureLost(int view) override;
  std::optional<PageValue> CallFunction(int64_t context, int64_t function,
                                        std::vector<PageValue> args, int timeout_ms) override;
  std::optional<PageValue> Evaluate(int64_t context, const std::string& code,
                                    int timeout_ms) override;
  bool Execute(int64_t context, const std::string& code) override;
  void ResolveDialog(int view, int64_t dialog, bool success, std::u16string input) override;
  void ResolveNavigation(int view, int64_t navigation, bool allow) override;
  void ResolveResource(int view, int64_t request, ResourceAnswer answer) override;
  void ResolveDownload(int view, int64_t download, bool proceed, std::string path) override;
  void AddExtension(const Extension& extension) override;

 private:
  friend class ScriptedDocument;
  struct Frame {
    int64_t id = 0;
    int64_t parent = 0;
    std::string name;
    std::string url;
    std::shared_ptr<ScriptedDocument> document;
  };
  struct View {
    int id = 0;
    int width = 0, height = 0;
    bool transparent = false;
    int64_t main_frame = 0;
    std::map<int64_t, Frame> frames;
    std::shared_ptr<const std::vector<uint8_t>> last_frame;
    int last_width = 0, last_height = 0;
    std::shared_ptr<const std::vector<uint8_t>> last_popup;
    CefRect popup_rect;
  };
  struct Pending {
    int view = 0;
    int64_t frame = 0;
    std::string url;
    int type = 0;
  };
  struct DialogWait {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool success = false;
    std::u16string input;
  };

  bool PostPage(std::function<void()> task);
  void StartNavigation(int view, int64_t frame, const std::string& url, int type);
  void Commit(int view, int64_t frame, const std::string& url, const std::string& body);
  // Page thread, mutex held: releases the documents of `frame` and below.
  void ReleaseFrame(View& view, int64_t frame, std::vector<int64_t>* released,
                    bool keep_frame);
  std::shared_ptr<ScriptedDocument> FindContext(int64_t context);
  EngineObserver* observer();

  mutable std::mutex mutex_;
  EngineObserver* observer_ = nullptr;
  EngineConfig config_;
  std::unique_ptr<SerialWorker> page_thread_;
  std::map<int, View> views_;
  std::map<int64_t, Pending> navigations_;
  std::map<int64_t, Pending> requests_;
  std::map<int64_t, std::shared_ptr<DialogWait>> dialogs_;
  std::map<int64_t, std::string> downloads_;
  std::vector<DownloadDecision> download_decisions_;
  int64_t next_id_ = 0;
};

}  // namespace cef_layer
