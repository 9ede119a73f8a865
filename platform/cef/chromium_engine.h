// The engine of the setting browser_engine = chromium: the browser program,
// headless, started through the layer's sub-process program and driven over
// its DevTools pipe. Each view is a page target of its own; pages of the
// app's custom schemes are served from https://<host>.<scheme>.invalid/
// through request interception, so the layer only ever sees its own form.
#pragma once

#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/cef/devtools_pipe.h"
#include "platform/cef/engine.h"
#include "platform/cef/threads.h"

namespace platform {
class ChildProcess;
}

namespace cef_layer {

class DevToolsRelay;

// qzres://zip/P <-> https://zip.qzres.invalid/P for the given schemes; other
// URLs stay as they are.
std::string ToEngineUrl(const std::string& url, const std::vector<std::string>& schemes);
std::string FromEngineUrl(const std::string& url, const std::vector<std::string>& schemes);
// The net error code of a Chromium error name ("net::ERR_ABORTED" -> -3);
// -2 (ERR_FAILED) for names not in the table.
int NetErrorCode(const std::string& name);
// The name of a net error code without "net::" ("ERR_FAILED" for unknown).
std::string NetErrorName(int code);

// Where the form of a browser's frames is kept between starts (the file
// "chromium-frames" in the per-user runtime folder); an empty path restores
// that.
void SetFrameAlphaCacheForTesting(const std::filesystem::path& file);

// The length past which the browser's messages are dropped, for browsers
// started from now on (0 restores the pipe's own limit): tests send a little
// more than a small limit instead of more than the real one.
void SetPipeMessageLimitForTesting(size_t bytes);

// Decodes a PNG into top-down BGRA; `premultiply` multiplies colour by
// alpha. False for anything that is not a PNG.
bool DecodePng(const std::string& png, bool premultiply, std::vector<uint8_t>* pixels, int* width,
               int* height);

class ChromiumEngine : public Engine {
 public:
  ChromiumEngine();
  ~ChromiumEngine() override;

  // For tests: the browser program's pid (0 when none), a raw command to a
  // view's page (sent, not awaited), and whether the alpha probe found each
  // source straight.
  int BrowserPidForTesting();
  bool SendForTesting(int view, const std::string& method, const Json::Value& params);
  std::pair<bool, bool> StraightAlphaForTesting();
  // The sessions of sub-frames of other sites open now, and the remote
  // debugging socket (empty when it is off).
  size_t FrameSessionsForTesting();
  std::string DebuggingSocketForTesting();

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
  struct View {
    int id = 0;
    std::string target;
    std::string session;
    int width = 0, height = 0;
    bool transparent = false;
    std::string url;       // the last main-frame URL asked for or shown (engine form)
    std::string pack_url;  // the last main-frame URL of a mapped origin (engine form)
    std::string title;
    int held_button = -1;
    int x = 0, y = 0;
    // The view's document has painted for the first time. Until then the
    // target shows its initial empty page, and after the document committed
    // its first frames may still be an empty page painted white before the
    // transparent background took effect: such frames are never the page's.
    bool painted = false;
    // The loader of the last main-frame document committed before that.
    std::string loader;
    // Counts the answers to the view's screencast acknowledgements and its
    // page's calls; a picture is taken once they stood still a moment.
    uint64_t changes = 0;
    // The screencast's frames received whose acknowledgement is not answered
    // yet, and a hash of the last frame's data.
    int frames_on_their_way = 0;
    size_t last_frame = 0;
    // Since the last settled picture was asked for, a frame came with as many
    // on their way as the browser sends unacknowledged: it may have left out
    // a frame after it.
    bool crowded = false;
    // LoadString: the html to answer the next document request of a URL.
    std::map<std::string, std::string> strings;
  };
  struct Frame {
    int view = 0;
    int64_t id = 0;
    std::string url;  // engine form
  };
  struct Context {
    int view = 0;
    std::string session;
    int cdp_id = 0;
    std::string unique_id;
    int64_t frame = 0;
    bool mapped = false;
  };
  struct Paused {
    int view = 0;
    std::string session;
    std::string request_id;
    std::string network_id;
    std::string url;  // engine form
    int64_t frame = 0;
    bool main = false;
    bool document = false;
    int resource_type = 0;
  };

  // The browser process (chromium_browser.cc).
  void StartDebugging();
  bool StartBrowser();
  void StopBrowser();
  bool ProbeAlpha();
  // A start of the browser may take the start's bound, and past it goes on
  // for as long as the browser's processes keep working, up to three times
  // the bound: true while so.
  std::function<bool()> StillStarting(const std::string& what);
  // A command of a start, bounded so.
  DevToolsPipe::Answer CallStarting(DevToolsPipe* pipe, const std::string& method,
                                    const Json::Value& params, const std::string& session);
  // How the running browser's frames carry alpha: known from an earlier
  // start of the same browser, else probed and kept for the next
  // (chromium_frame_alpha.cc).
  bool LearnAlpha();
  // The running browser's program file and version as one line of text;
  // empty when they cannot be told.
  std::string BrowserKey();
  void OnPipeClosed(const std::string& reason);
  void HandleLost(const std::string& reason);
  // Page targets (chromium_views.cc).
  bool OpenTarget(View* view, const std::string& url);
  // A fresh page for a view whose page or browser was lost, on the URL it
  // showed.
  void OpenAgain(const View& old);
  // The browser's messages (chromium_events.cc).
  void OnMessage(const std::string& method, const Json::Value& params,
                 const std::string& session);
  void HandleEvent(const std::string& method, const Json::Value& params,
                   const std::string& session);
  // A target the browser attached on its own to `session` ("" for the
  // browser), paused: a popup is closed, a sub-frame of another site gets
  // interception of its own, anything else is let go.
  void OnAttached(int view, const std::string& session, const Json::Value& params);
  // Drops the contexts of `session` and tells the layer they were released.
  void ReleaseContexts(int view, const std::string& session);
  // Frames (chromium_frames_input.cc).
  void OnFrameData(int view, const std::string& data, bool screenshot);
  // Request interception (chromium_interception.cc).
  void OnRequestPaused(int view, const std::string& session, const Json::Value& params);
  void ContinueResource(int64_t id);
  // The page bridge and calls into pages (chromium_bridge.cc).
  void OnBinding(int view, const Json::Value& params);
  void DialogOpened(const std::string& session);  // reader thread
  std::optional<PageValue> EvaluateIn(int64_t context, const std::string& expression,
                                      int timeout_ms);
  std::string DocumentScript();
  // Shared state and lookups (chromium_engine.cc).
  void Send(int view, const std::string& method, const Json::Value& params);
  bool Mapped(const std::string& engine_url);
  int64_t FrameId(int view, const std::string& cdp_frame);  // mutex held
  std::string CdpFrame(int view, int64_t frame);            // mutex held
  // The view whose own session this is; null for none (and for "").
  View* ViewWithSession(const std::string& session);        // mutex held
  int ViewOfSession(const std::string& session);            // mutex held
  // The view whose own session this is, once its document has painted; 0
  // before, and for sub-frame sessions.
  int PaintedViewOfSession(const std::string& session);     // mutex held
  void ForgetView(int view);                                 // mutex held
  // Ends the calls waiting on `sessions`: their page showed a dialog
  // (`dialog`) or went.
  void EndEvaluationsOf(const std::set<std::string>& sessions, bool dialog);  // mutex held
  // The screencast may leave out the last picture of a change: it drops a
  // frame while kFramesUnacknowledged are on their way (sent, their
  // acknowledgements not yet in), and sends nothing more until the page
  // changes again. So a picture of the whole view is asked for once no
  // answer to an acknowledgement (each follows its frame) and no call of
  // its page came for kSettledMs: a frame dropped before an acknowledgement was in is
  // then surely in the picture.
  void PictureWhenSettled(int view);                         // mutex held
  static constexpr int kSettledMs = 1000;
  static constexpr int kFramesUnacknowledged = 3;
  // A screencast frame of `session` came (reader thread; `hash` of its
  // data): false when its picture is the frame's before. Then the answer to
  // its acknowledgement came. Taking the settled picture makes the browser
  // paint, which brings one more frame of the same picture: that one asks
  // for no further picture unless frames may have been left out, so the
  // frames of a page that stands still stop.
  bool FrameCame(const std::string& session, size_t hash);       // mutex held
  void FrameAnswered(const std::string& session, bool changed);  // mutex held
  void ForgetPages();  // every view's; mutex held
  EngineObserver* observer();

  mutable std::mutex mutex_;
  EngineConfig config_;
  EngineObserver* observer_ = nullptr;
  std::unique_ptr<DevToolsPipe> pipe_;
  // Remote debugging, when its setting is on; set before the first browser
  // starts and reset after the last one ended, so the pipe's reader uses it
  // without the lock.
  std::unique_ptr<DevToolsRelay> relay_;
  std::unique_ptr<platform::ChildProcess> child_;
  // The browser's own folder, made afresh for each start: its profile and
  // its temporary folder. Under the lock: a lost browser is stopped from the
  // events' thread.
  std::string browser_folder_;
  // The browser program of the last start.
  std::string browser_program_;
  std::unique_ptr<SerialWorker> events_;
  std::unique_ptr<SerialWorker> decoder_;
  bool stopping_ = false;
  // The first start is done. A browser lost before then fails that start
  // and is not started again beside it.
  bool started_ = false;
  bool lost_while_starting_ = false;
  bool screencast_straight_ = false;
  bool screenshot_straight_ = true;
  std::deque<std::chrono::steady_clock::time_point> restarts_;
  std::map<int, View> views_;
  // The sessions of a view's sub-frames of other sites (each in a renderer
  // of its own) -> the view.
  std::map<std::string, int> frame_sessions_;
  std::map<std::string, Frame> frames_;             // by the engine's frame id
  std::map<int64_t, Context> contexts_;
  std::map<std::pair<std::string, int>, int64_t> context_ids_;  // (session, id)
  std::map<int64_t, Paused> paused_;                // navigations and requests
  std::map<std::string, int> layer_errors_;         // network id -> the layer's code
  std::map<std::string, std::pair<int, std::string>> documents_;  // network id -> frame
  std::map<std::string, std::string> document_urls_;              // network id -> URL
  std::map<int64_t, std::pair<int, std::string>> dialogs_;        // -> view, session
  // Calls into pages waiting for their answers, by session, and the
  // sessions whose page shows a dialog now: a dialog ends the calls of its
  // page at once, so that it holds up only that page.
  struct Evaluation;
  std::multimap<std::string, std::shared_ptr<Evaluation>> evaluations_;
  std::set<std::string> dialog_sessions_;
  // Newest undelivered frame of each view (a newer one replaces it).
  std::map<int, std::pair<std::string, bool>> frame_slots_;
  int64_t next_id_ = 0;
  // The alpha probe's page and its newest screencast frame.
  std::string probe_session_;
  std::string probe_frame_;
  std::condition_variable probe_cv_;
};

}  // namespace cef_layer
