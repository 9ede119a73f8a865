// The engine's own state: its start and stop, the lookups between the
// browser's ids and the layer's, and the test hooks. The other parts live in
// chromium_browser.cc (the browser process), chromium_frame_alpha.cc (the
// form of its frames, kept between starts), chromium_views.cc (the page
// targets), chromium_events.cc (the browser's messages),
// chromium_interception.cc (requests), chromium_frames_input.cc (frames and
// input) and chromium_bridge.cc (the page bridge and calls into pages).
#include "platform/cef/chromium_engine.h"

#include "platform/base/log.h"
#include "platform/cef/devtools_relay.h"
#include "platform/process/spawn.h"

namespace cef_layer {

ChromiumEngine::ChromiumEngine() = default;

// Destruction runs the full Stop, so the browser, relay and worker threads are gone and every page
// map is empty before the members are destroyed.
ChromiumEngine::~ChromiumEngine() { Stop(); }

EngineObserver* ChromiumEngine::observer() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Once Stop has set stopping_, this returns null, so events still queued during shutdown reach
  // no observer.
  return stopping_ ? nullptr : observer_;
}

int ChromiumEngine::BrowserPidForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return child_ ? child_->pid() : 0;
}

bool ChromiumEngine::SendForTesting(int view, const std::string& method,
                                    const Json::Value& params) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = views_.find(view);
  if (it == views_.end() || !pipe_) return false;
  return pipe_->Send(method, params, it->second.session);
}

std::pair<bool, bool> ChromiumEngine::StraightAlphaForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return {screencast_straight_, screenshot_straight_};
}

size_t ChromiumEngine::FrameSessionsForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return frame_sessions_.size();
}

std::string ChromiumEngine::DebuggingSocketForTesting() {
  // This reads relay_ without the lock: relay_ is set before the first browser starts and reset
  // only after the last one ended.
  return relay_ ? relay_->socket_path().string() : std::string();
}

bool ChromiumEngine::Mapped(const std::string& engine_url) {
  // A URL counts as mapped exactly when turning it back into the layer's form changes it; any
  // other URL passes through FromEngineUrl as it is.
  return FromEngineUrl(engine_url, config_.custom_schemes) != engine_url;
}

// Ids are handed out lazily, the first time a browser frame id is seen. The counter next_id_ is
// shared with contexts, dialogs and downloads, so ids of every kind are distinct. For example,
// with next_id_ at 4 a new frame gets 5. Its URL stays about:blank until a frameNavigated stores
// the real one.
int64_t ChromiumEngine::FrameId(int view, const std::string& cdp_frame) {
  auto it = frames_.find(cdp_frame);
  if (it != frames_.end()) return it->second.id;
  Frame& f = frames_[cdp_frame];
  f.view = view;
  f.id = ++next_id_;
  f.url = "about:blank";
  return f.id;
}

std::string ChromiumEngine::CdpFrame(int view, int64_t frame) {
  // This is a linear scan that returns an empty string when no frame of that view has the id.
  for (const auto& [cdp, f] : frames_)
    if (f.view == view && f.id == frame) return cdp;
  return "";
}

ChromiumEngine::View* ChromiumEngine::ViewWithSession(const std::string& session) {
  // An empty session is the browser's own, and it must not match a view whose session is still
  // unset.
  if (session.empty()) return nullptr;
  for (auto& [id, v] : views_)
    if (v.session == session) return &v;
  return nullptr;
}

int ChromiumEngine::ViewOfSession(const std::string& session) {
  if (const View* v = ViewWithSession(session)) return v->id;
  // Sub-frame sessions of other sites map to their page's view; a session that is neither gives 0.
  auto it = frame_sessions_.find(session);
  return it == frame_sessions_.end() ? 0 : it->second;
}

int ChromiumEngine::PaintedViewOfSession(const std::string& session) {
  const View* v = ViewWithSession(session);
  return v && v->painted ? v->id : 0;
}

void ChromiumEngine::PictureWhenSettled(int view) {
  auto it = views_.find(view);
  if (it == views_.end() || !events_) return;
  // Each call bumps changes, and the delayed task acts only if no later call bumped it again. For
  // example, calls at 0 ms and 400 ms give changes 1 and 2. The task due at 1000 ms sees 2 ≠ 1 and
  // returns, and only the one due at 1400 ms takes the picture.
  const uint64_t change = ++it->second.changes;
  events_->Post(
      [this, view, change] {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          auto v = views_.find(view);
          if (v == views_.end() || v->second.changes != change) return;
          // Clearing crowded first means the extra frame this picture brings asks for another
          // picture only if it arrives crowded again.
          v->second.crowded = false;
        }
        // Invalidate runs after the lock's scope has closed.
        Invalidate(view, CefRect(), false);
      },
      kSettledMs);
}

bool ChromiumEngine::FrameCame(const std::string& session, size_t hash) {
  View* v = ViewWithSession(session);
  // Frames of unknown sessions count as changed.
  if (!v) return true;
  const bool changed = hash != v->last_frame;
  v->last_frame = hash;
  // With kFramesUnacknowledged at 3, the third unanswered frame marks the view crowded.
  if (++v->frames_on_their_way >= kFramesUnacknowledged) v->crowded = true;
  return changed;
}

void ChromiumEngine::FrameAnswered(const std::string& session, bool changed) {
  View* v = ViewWithSession(session);
  if (!v) return;
  if (v->frames_on_their_way > 0) --v->frames_on_their_way;
  if (v->painted && (changed || v->crowded)) PictureWhenSettled(v->id);
}

void ChromiumEngine::ForgetView(int view) {
  auto it = views_.find(view);
  if (it == views_.end()) return;
  // The view's own session and all its sub-frame sessions are collected before the view is erased,
  // because context_ids_ and the waiting calls are keyed by session, not by view.
  std::set<std::string> sessions = {it->second.session};
  for (const auto& [session, owner] : frame_sessions_)
    if (owner == view) sessions.insert(session);
  views_.erase(it);
  EndEvaluationsOf(sessions, /*dialog=*/false);
  std::erase_if(frame_sessions_, [view](const auto& e) { return e.second == view; });
  std::erase_if(frames_, [view](const auto& e) { return e.second.view == view; });
  std::erase_if(contexts_, [view](const auto& e) { return e.second.view == view; });
  std::erase_if(context_ids_, [&](const auto& e) { return sessions.count(e.first.first) != 0; });
  std::erase_if(paused_, [view](const auto& e) { return e.second.view == view; });
  frame_slots_.erase(view);
}

bool ChromiumEngine::Start(const EngineConfig& config, EngineObserver* observer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // These fields are reset under the lock because the reader and events threads read them.
    config_ = config;
    observer_ = observer;
    stopping_ = false;
    started_ = false;
    lost_while_starting_ = false;
  }
  events_ = std::make_unique<SerialWorker>("engine events");
  decoder_ = std::make_unique<SerialWorker>("frame decoder");
  if (!events_->Start() || !decoder_->Start()) {
    LOG(ERROR) << "the chromium engine's threads did not start";
    Stop();
    return false;
  }
  StartDebugging();
  // Stop also tears down whatever part did start.
  if (!StartBrowser() || !LearnAlpha()) {
    Stop();
    return false;
  }
  bool started;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // lost_while_starting_ may have been set while the browser started; started_ records the
    // outcome either way.
    started = started_ = !lost_while_starting_;
  }
  if (!started) {
    Stop();
    return false;
  }
  return true;
}

void ChromiumEngine::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // stopping_ is set first so observer() yields null while the teardown below proceeds.
    stopping_ = true;
  }
  StopBrowser();
  relay_.reset();
  if (events_) events_->Stop(std::chrono::milliseconds(3000));
  if (decoder_) decoder_->Stop(std::chrono::milliseconds(3000));
  std::lock_guard<std::mutex> lock(mutex_);
  // ForgetPages expects the mutex held; it leaves evaluations_ alone, so the next line clears
  // them.
  ForgetPages();
  evaluations_.clear();
}

void ChromiumEngine::ForgetPages() {
  views_.clear();
  frame_sessions_.clear();
  frames_.clear();
  contexts_.clear();
  context_ids_.clear();
  paused_.clear();
  dialogs_.clear();
  dialog_sessions_.clear();
  documents_.clear();
  document_urls_.clear();
  layer_errors_.clear();
  frame_slots_.clear();
}

void ChromiumEngine::Send(int view, const std::string& method, const Json::Value& params) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = views_.find(view);
  // With an unknown view or no pipe, the command is dropped silently; otherwise it is sent without
  // awaiting an answer.
  if (it == views_.end() || !pipe_) return;
  pipe_->Send(method, params, it->second.session);
}

}  // namespace cef_layer
