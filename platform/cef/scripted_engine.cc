/*
 * Runs pages without a renderer: C++ page scripts registered by URL run against a ScriptedDocument
 * when a navigation to that URL commits, and every event goes to an EngineObserver. Loading posts
 * StartNavigation to the page thread. The observer approves it with ResolveNavigation, which
 * raises a resource request, and ResolveResource then either reports a load error or calls Commit.
 * Commit swaps the frame's document, reports released and created contexts, publishes the document
 * and runs its script. Documents report page actions (native calls, dialogs, paints, downloads)
 * back through the observer. The engine mutex guards views, pending maps and the single id counter
 * that numbers frames, contexts, navigations, requests, dialogs and downloads.
 */
#include "platform/cef/scripted_engine.h"

#include "platform/base/log.h"
#include "platform/base/utf.h"
#include "platform/cef/cef_url.h"

namespace cef_layer {
namespace {

// The router's page code extension name (see message_router.cc).
constexpr char kRouterExtension[] = "cef_layer/router";

// Guards the process-wide page registry below; the map is allocated once and never freed, so it
// stays valid during static destruction.
std::mutex g_pages_mutex;
std::map<std::string, PageScript>& Pages() {
  static auto* pages = new std::map<std::string, PageScript>();
  return *pages;
}

std::string Canonical(const std::string& url) {
  CefURLParts parts;
  if (CefParseURL(url, parts)) return parts.spec.ToString();
  return url;
}

// The query is canonicalized once, and each key is canonicalized during the scan. The first match
// in key order wins, and null is returned when nothing matches.
PageScript FindPage(const std::string& url) {
  std::string canonical = Canonical(url);
  std::lock_guard<std::mutex> lock(g_pages_mutex);
  for (const auto& [key, script] : Pages())
    if (Canonical(key) == canonical) return script;
  return nullptr;
}

}  // namespace

// ---- ScriptedDocument ----

ScriptedDocument::ScriptedDocument(ScriptedEngine* engine, int view, int64_t context,
                                   int64_t frame, bool main, std::string url)
    : engine_(engine), view_(view), context_(context), frame_(frame), main_(main),
      url_(std::move(url)) {}

// Turns false once ReleaseFrame drops the document or its publication fails; every page action
// checks it first, so a released document reports nothing.
bool ScriptedDocument::alive() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return alive_;
}

std::string ScriptedDocument::body() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return body_;
}

// Arguments are depth-capped before they reach the observer. The result is always Undefined: the
// native side answers only by calling functions passed among the arguments, through CallFunction.
PageValue ScriptedDocument::CallNative(const std::string& extension, const std::string& function,
                                       std::vector<PageValue> args) {
  if (!alive()) return PageValue::Undefined();
  for (auto& arg : args) arg = CapDepth(arg);
  if (auto* observer = engine_->observer())
    observer->OnNativeCall(view_, context_, extension, function, std::move(args));
  return PageValue::Undefined();
}

// Handles count up from 1 per document and stay callable until ReleaseFrame clears the table.
PageValue ScriptedDocument::MakeFunction(PageFunction function) {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t handle = ++next_function_;
  functions_[handle] = std::move(function);
  return PageValue::Function(handle);
}

// The query id has its own counter, apart from function handles. The router is called with [id,
// request, persistent, success, failure]. A failure call with one argument gives that code and an
// empty message; with none it gives code 0.
int ScriptedDocument::Query(const std::string& function, const std::string& request,
                            bool persistent,
                            std::function<void(const std::u16string&)> on_success,
                            std::function<void(int, const std::u16string&)> on_failure) {
  int id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = ++next_query_;
  }
  PageValue success = MakeFunction([on_success](const std::vector<PageValue>& args) {
    if (on_success) on_success(args.empty() ? std::u16string() : args[0].s);
    return PageValue::Undefined();
  });
  PageValue failure = MakeFunction([on_failure](const std::vector<PageValue>& args) {
    if (on_failure)
      on_failure(args.empty() ? 0 : args[0].i, args.size() < 2 ? std::u16string() : args[1].s);
    return PageValue::Undefined();
  });
  CallNative(kRouterExtension, function,
             {PageValue::Int(id), PageValue::String(request), PageValue::Bool(persistent),
              success, failure});
  return id;
}

void ScriptedDocument::CancelQuery(const std::string& cancel_function, int id) {
  CallNative(kRouterExtension, cancel_function, {PageValue::Int(id)});
}

// The frame record is added before the navigation is posted, so StartNavigation finds it. Its
// parent is this document's frame, and it has no document until a commit. Returns 0 when this
// document is released or the view is gone.
int64_t ScriptedDocument::AddFrame(const std::string& name, const std::string& url) {
  if (!alive()) return 0;
  int64_t frame;
  {
    std::lock_guard<std::mutex> lock(engine_->mutex_);
    auto it = engine_->views_.find(view_);
    if (it == engine_->views_.end()) return 0;
    frame = ++engine_->next_id_;
    ScriptedEngine::Frame record;
    record.id = frame;
    record.parent = frame_;
    record.name = name;
    it->second.frames[frame] = record;
  }
  // Type 0 marks a link navigation, which still needs the observer's approval.
  engine_->PostPage([engine = engine_, view = view_, frame, url] {
    engine->StartNavigation(view, frame, url, 0 /* link */);
  });
  return frame;
}

// Goes through the same approval as any load; once it commits, this document is released.
void ScriptedDocument::Navigate(const std::string& url) {
  if (!alive()) return;
  engine_->PostPage([engine = engine_, view = view_, frame = frame_, url] {
    engine->StartNavigation(view, frame, url, 0 /* link */);
  });
}

void ScriptedDocument::OpenPopup(const std::string& url) {
  if (!alive()) return;
  if (auto* observer = engine_->observer()) observer->OnPopupRequested(view_, frame_, url);
}

// Only the main frame's document may set the view's title.
void ScriptedDocument::SetTitle(const std::string& title) {
  if (alive() && main_)
    if (auto* observer = engine_->observer()) observer->OnTitle(view_, title);
}

void ScriptedDocument::Console(const std::string& message, const std::string& source, int line) {
  if (alive())
    if (auto* observer = engine_->observer()) observer->OnConsole(view_, message, source, line);
}

// The document's URL is reported as the source of the exception.
void ScriptedDocument::ThrowUncaught(const std::string& message, int line) {
  if (alive())
    if (auto* observer = engine_->observer())
      observer->OnUncaughtException(view_, context_, message, url_, line);
}

// Blocks the calling thread until ResolveDialog answers, Stop wakes it or the bound expires; only
// a timeout or a released document give nullopt.
std::optional<std::pair<bool, std::u16string>> ScriptedDocument::Dialog(
    int type, const std::string& message, const std::string& default_prompt,
    std::chrono::milliseconds bound) {
  if (!alive()) return std::nullopt;
  auto wait = std::make_shared<ScriptedEngine::DialogWait>();
  int64_t id;
  {
    std::lock_guard<std::mutex> lock(engine_->mutex_);
    id = ++engine_->next_id_;
    // Registered before the observer is told, so an answer given inside OnDialog already finds the
    // wait.
    engine_->dialogs_[id] = wait;
  }
  if (auto* observer = engine_->observer())
    observer->OnDialog(view_, id, type, message, default_prompt, url_);
  std::unique_lock<std::mutex> lock(wait->mutex);
  // The predicate checks done, so an answer given before the wait begins is not lost.
  bool done = wait->cv.wait_for(lock, bound, [&] { return wait->done; });
  lock.unlock();
  {
    std::lock_guard<std::mutex> engine_lock(engine_->mutex_);
    // Erased whichever way the wait ended, so a late ResolveDialog finds no entry.
    engine_->dialogs_.erase(id);
  }
  if (!done) return std::nullopt;
  return std::make_pair(wait->success, wait->input);
}

void ScriptedDocument::FocusNode(bool editable, const std::string& tag) {
  if (alive())
    if (auto* observer = engine_->observer())
      observer->OnFocusedNode(view_, context_, true, editable, tag);
}

// A blur reports the node as not editable and with an empty tag.
void ScriptedDocument::BlurNode() {
  if (alive())
    if (auto* observer = engine_->observer())
      observer->OnFocusedNode(view_, context_, false, false, "");
}

namespace {
// Allocates width*height*4 bytes, and each pixel is written low byte first, so 0xFF102030 becomes
// 30 20 10 FF. A zero width or height gives an empty buffer.
std::shared_ptr<std::vector<uint8_t>> Fill(int width, int height, uint32_t argb) {
  auto pixels = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i + 3 < pixels->size(); i += 4) {
    (*pixels)[i] = argb & 0xff;
    (*pixels)[i + 1] = (argb >> 8) & 0xff;
    (*pixels)[i + 2] = (argb >> 16) & 0xff;
    (*pixels)[i + 3] = (argb >> 24) & 0xff;
  }
  return pixels;
}
}  // namespace

// Only the main document paints the view, at the view's current size. The buffer is kept as
// last_frame so Invalidate can send it again, and the dirty rect covers the whole view.
void ScriptedDocument::Paint(uint32_t argb) {
  if (!alive() || !main_) return;
  int width, height;
  std::shared_ptr<std::vector<uint8_t>> pixels;
  {
    std::lock_guard<std::mutex> lock(engine_->mutex_);
    auto it = engine_->views_.find(view_);
    if (it == engine_->views_.end()) return;
    width = it->second.width;
    height = it->second.height;
    pixels = Fill(width, height, argb);
    it->second.last_frame = pixels;
    it->second.last_width = width;
    it->second.last_height = height;
  }
  if (auto* observer = engine_->observer())
    observer->OnFrame(view_, false, {CefRect(0, 0, width, height)}, pixels, width, height);
}

// The popup buffer is filled outside the lock. The observer then gets show, size and frame in that
// order, and the stored rect sizes later repaints.
void ScriptedDocument::PaintPopup(CefRect rect, uint32_t argb) {
  if (!alive()) return;
  auto pixels = Fill(rect.width, rect.height, argb);
  {
    std::lock_guard<std::mutex> lock(engine_->mutex_);
    auto it = engine_->views_.find(view_);
    if (it == engine_->views_.end()) return;
    it->second.last_popup = pixels;
    it->second.popup_rect = rect;
  }
  auto* observer = engine_->observer();
  if (!observer) return;
  observer->OnPopupShow(view_, true);
  observer->OnPopupSize(view_, rect);
  observer->OnFrame(view_, true, {CefRect(0, 0, rect.width, rect.height)}, pixels, rect.width,
                    rect.height);
}

// With the buffer dropped, a later popup Invalidate sends nothing and still returns true.
void ScriptedDocument::HidePopup() {
  if (!alive()) return;
  {
    std::lock_guard<std::mutex> lock(engine_->mutex_);
    auto it = engine_->views_.find(view_);
    if (it == engine_->views_.end()) return;
    it->second.last_popup.reset();
  }
  if (auto* observer = engine_->observer()) observer->OnPopupShow(view_, false);
}

void ScriptedDocument::SetCursor(const std::string& cursor) {
  if (alive())
    if (auto* observer = engine_->observer()) observer->OnCursor(view_, cursor);
}

// The id maps to the URL until ResolveDownload records a decision for it.
void ScriptedDocument::Download(const std::string& url, const std::string& suggested_name) {
  if (!alive()) return;
  int64_t id;
  {
    std::lock_guard<std::mutex> lock(engine_->mutex_);
    id = ++engine_->next_id_;
    engine_->downloads_[id] = url;
  }
  if (auto* observer = engine_->observer())
    observer->OnDownloadRequested(view_, id, url, suggested_name);
}

// Runs on the page thread. Every document of the view is released, but the view and its main frame
// record stay, so the view can load again.
void ScriptedDocument::Crash() {
  if (!alive()) return;
  engine_->PostPage([engine = engine_, view = view_] {
    std::vector<int64_t> released;
    {
      std::lock_guard<std::mutex> lock(engine->mutex_);
      auto it = engine->views_.find(view);
      if (it == engine->views_.end()) return;
      // keep_frame true keeps the main frame record, now without a document.
      engine->ReleaseFrame(it->second, it->second.main_frame, &released, true);
    }
    // A crashed renderer reports no released contexts, only its end.
    if (auto* observer = engine->observer()) observer->OnRendererTerminated(view, 2);
  });
}

// Returns a copy of the input recorded so far.
std::vector<InputRecord> ScriptedDocument::ReceivedInput() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return input_;
}

// Used by Evaluate and Execute; without one, both fail.
void ScriptedDocument::SetEvaluator(std::function<PageValue(const std::string&)> evaluator) {
  std::lock_guard<std::mutex> lock(mutex_);
  evaluator_ = std::move(evaluator);
}

// ---- ScriptedEngine ----

void ScriptedEngine::RegisterPage(const std::string& url, PageScript script) {
  // Keyed by the URL as given, and registering the same key again replaces its script. The
  // registry is shared by every engine in the process.
  std::lock_guard<std::mutex> lock(g_pages_mutex);
  Pages()[url] = std::move(script);
}

void ScriptedEngine::ClearPages() {
  std::lock_guard<std::mutex> lock(g_pages_mutex);
  Pages().clear();
}

// Null when the current engine is not a ScriptedEngine.
ScriptedEngine* ScriptedEngine::Current() { return dynamic_cast<ScriptedEngine*>(CurrentEngine()); }

ScriptedEngine::ScriptedEngine() = default;
ScriptedEngine::~ScriptedEngine() { Stop(); }

// Stop sets this to null, so callbacks read after a Stop are skipped.
EngineObserver* ScriptedEngine::observer() {
  std::lock_guard<std::mutex> lock(mutex_);
  return observer_;
}

// A second Start while a page thread exists returns false; otherwise the result is the worker's
// own start.
bool ScriptedEngine::Start(const EngineConfig& config, EngineObserver* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (page_thread_) return false;
  config_ = config;
  observer_ = observer;
  page_thread_ = std::make_unique<SerialWorker>("page");
  return page_thread_->Start();
}

// Clearing the observer first silences callbacks, and taking the thread makes later PostPage calls
// fail. Documents are released without any report.
void ScriptedEngine::Stop() {
  std::unique_ptr<SerialWorker> thread;
  std::map<int64_t, std::shared_ptr<DialogWait>> dialogs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = nullptr;
    thread = std::move(page_thread_);
    for (auto& [id, view] : views_) {
      std::vector<int64_t> released;
      ReleaseFrame(view, view.main_frame, &released, false);
    }
    views_.clear();
    dialogs.swap(dialogs_);
  }
  // Dialog waiters are woken after the engine lock is dropped, because Dialog takes that lock
  // again to erase its entry.
  for (auto& [id, wait] : dialogs) {
    std::lock_guard<std::mutex> lock(wait->mutex);
    wait->done = true;
    wait->cv.notify_all();
  }
  // Stopped outside the lock, so queued tasks that need the engine mutex can finish within the
  // 2000 ms bound. A second Stop finds nothing to do.
  if (thread) thread->Stop(std::chrono::milliseconds(2000));
}

// False before Start, after Stop, or when the worker refuses the task.
bool ScriptedEngine::PostPage(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  return page_thread_ && page_thread_->Post(std::move(task));
}

// Fails before Start or for an id already in use. The main frame record is made at once, and an
// empty URL leaves the view without a document.
bool ScriptedEngine::CreateView(int view, const std::string& url, int width, int height,
                                bool transparent) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!page_thread_ || views_.count(view)) return false;
    View record;
    record.id = view;
    record.width = width;
    record.height = height;
    record.transparent = transparent;
    record.main_frame = ++next_id_;
    record.frames[record.main_frame].id = record.main_frame;
    views_[view] = std::move(record);
  }
  if (!url.empty())
    PostPage([this, view, url] { StartNavigation(view, 0, url, 5 /* other */); });
  return true;
}

// Frame 0 means the main frame, and an unknown view or frame is dropped silently. The pending
// entry is stored before the observer is asked, because its answer comes through
// ResolveNavigation.
void ScriptedEngine::StartNavigation(int view, int64_t frame, const std::string& url, int type) {
  int64_t id;
  bool main;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = views_.find(view);
    if (it == views_.end()) return;
    if (frame == 0) frame = it->second.main_frame;
    if (!it->second.frames.count(frame)) return;
    main = frame == it->second.main_frame;
    id = ++next_id_;
    navigations_[id] = {view, frame, url, type};
  }
  if (auto* o = observer()) o->OnNavigationRequested(view, id, frame, main, url, type, false);
}

// Posted so it runs after the StartNavigation it answers and in order with commits. The pending
// entry is removed whether the navigation is allowed or not, and a denial reports nothing.
void ScriptedEngine::ResolveNavigation(int view, int64_t navigation, bool allow) {
  PostPage([this, view, navigation, allow] {
    Pending pending;
    int64_t request;
    bool main;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = navigations_.find(navigation);
      if (it == navigations_.end() || it->second.view != view) return;
      pending = it->second;
      navigations_.erase(it);
      auto v = views_.find(view);
      if (!allow || v == views_.end() || !v->second.frames.count(pending.frame)) return;
      main = pending.frame == v->second.main_frame;
      request = ++next_id_;
      requests_[request] = pending;
    }
    if (auto* o = observer())
      o->OnResourceRequested(view, request, pending.frame, main, pending.url, main ? 0 : 1);
  });
}

// An entry of another view is ignored. A frame removed since the request drops the answer.
void ScriptedEngine::ResolveResource(int view, int64_t request, ResourceAnswer answer) {
  PostPage([this, view, request, answer = std::move(answer)] {
    Pending pending;
    bool main;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = requests_.find(request);
      if (it == requests_.end() || it->second.view != view) return;
      pending = it->second;
      requests_.erase(it);
      auto v = views_.find(view);
      if (v == views_.end() || !v->second.frames.count(pending.frame)) return;
      main = pending.frame == v->second.main_frame;
    }
    // -302 is reported as an unknown scheme and any other nonzero error as a generic failure, so
    // -3 gives "net::ERR_FAILED".
    if (answer.error != 0) {
      if (auto* o = observer())
        o->OnLoadError(view, pending.frame, main, answer.error,
                       answer.error == -302 ? "net::ERR_UNKNOWN_URL_SCHEME" : "net::ERR_FAILED",
                       pending.url);
      return;
    }
    Commit(view, pending.frame, pending.url, answer.body);
  });
}

// Callers hold the engine mutex, so a document's mutex is taken inside it. Children are found
// through their parent field and are released first and always erased. Each released document is
// marked dead, its functions are cleared so CallFunction fails, and its context id is appended.
void ScriptedEngine::ReleaseFrame(View& view, int64_t frame, std::vector<int64_t>* released,
                                  bool keep_frame) {
  std::vector<int64_t> children;
  for (const auto& [id, f] : view.frames)
    if (f.parent == frame && id != frame) children.push_back(id);
  for (int64_t child : children) ReleaseFrame(view, child, released, false);
  auto it = view.frames.find(frame);
  if (it == view.frames.end()) return;
  if (it->second.document) {
    std::lock_guard<std::mutex> lock(it->second.document->mutex_);
    it->second.document->alive_ = false;
    it->second.document->functions_.clear();
    released->push_back(it->second.document->context_);
  }
  it->second.document.reset();
  if (!keep_frame) view.frames.erase(it);
}

// Runs on the page thread. Observer events come in this order: released contexts, load start,
// context created, the page script, then load end with status 200.
void ScriptedEngine::Commit(int view, int64_t frame, const std::string& url,
                            const std::string& body) {
  std::vector<int64_t> released;
  std::shared_ptr<ScriptedDocument> document;
  bool main;
  int64_t parent;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto v = views_.find(view);
    if (v == views_.end()) return;
    if (frame == 0) frame = v->second.main_frame;
    auto f = v->second.frames.find(frame);
    if (f == v->second.frames.end()) return;
    // Sub-frames of the old document go with it.
    std::vector<int64_t> children;
    for (const auto& [id, child] : v->second.frames)
      if (child.parent == frame && id != frame) children.push_back(id);
    for (int64_t child : children) ReleaseFrame(v->second, child, &released, false);
    // keep_frame keeps the frame record, since the new document goes into it.
    ReleaseFrame(v->second, frame, &released, true);
    main = frame == v->second.main_frame;
    parent = f->second.parent;
    name = f->second.name;
    // The context id comes from the shared counter, so it never equals a frame or request id.
    document = std::make_shared<ScriptedDocument>(this, view, ++next_id_, frame, main, url);
    document->body_ = body;
    f->second.url = url;
  }
  EngineObserver* o = observer();
  if (o) {
    for (int64_t context : released) o->OnContextReleased(view, context);
    o->OnLoadStart(view, frame, main, url, parent, name);
    o->OnContextCreated(view, document->context(), frame, main, url);
  }
  // Only now can anyone find the document and act as it: a call it makes
  // must reach the layer after its context, as in a browser, where no script
  // runs before the context exists. Releases and commits run on this thread
  // alone, so the frame still has no document.
  bool published = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto v = views_.find(view); v != views_.end()) {
      if (auto f = v->second.frames.find(frame); f != v->second.frames.end()) {
        f->second.document = document;
        published = true;
      }
    }
  }
  if (!published) {
    // The engine stopped meanwhile.
    std::lock_guard<std::mutex> lock(document->mutex_);
    document->alive_ = false;
    return;
  }
  if (!o) return;
  // The script runs on the page thread only while an observer exists. The observer is read again
  // afterwards, because a Stop during the script clears it.
  if (PageScript script = FindPage(url)) script(*document);
  if (auto* o2 = observer()) o2->OnLoadEnd(view, frame, main, 200);
}

bool ScriptedEngine::LoadUrl(int view, int64_t frame, const std::string& url) {
  if (!HasView(view)) return false;
  // Type 5 marks a navigation made by the host; frame 0 means the main frame.
  return PostPage([this, view, frame, url] { StartNavigation(view, frame, url, 5); });
}

// Skips approval and the resource request, committing the HTML under the given URL, and runs any
// script registered for that URL.
bool ScriptedEngine::LoadString(int view, int64_t frame, const std::string& html,
                                const std::string& url) {
  if (!HasView(view)) return false;
  return PostPage([this, view, frame, html, url] { Commit(view, frame, url, html); });
}

bool ScriptedEngine::Reload(int view) {
  std::string url;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto v = views_.find(view);
    if (v == views_.end()) return false;
    // The URL of the main frame's last commit; it stays empty until a commit, and then Reload
    // returns false.
    url = v->second.frames[v->second.main_frame].url;
  }
  if (url.empty()) return false;
  return PostPage([this, view, url] { StartNavigation(view, 0, url, 3 /* reload */); });
}

// Returns only whether the task was posted. Pending navigations and requests of the view are
// dropped, so late answers for them find nothing.
bool ScriptedEngine::CloseView(int view) {
  if (!HasView(view)) return false;
  return PostPage([this, view] {
    std::vector<int64_t> released;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto v = views_.find(view);
      if (v == views_.end()) return;
      ReleaseFrame(v->second, v->second.main_frame, &released, false);
      views_.erase(v);
      std::erase_if(navigations_, [view](const auto& e) { return e.second.view == view; });
      std::erase_if(requests_, [view](const auto& e) { return e.second.view == view; });
    }
    if (auto* o = observer()) {
      for (int64_t context : released) o->OnContextReleased(view, context);
      o->OnViewClosed(view);
    }
  });
}

// Stores the size only. The next Paint uses it, and nothing is repainted now.
bool ScriptedEngine::Resize(int view, int width, int height) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto v = views_.find(view);
  if (v == views_.end()) return false;
  v->second.width = width;
  v->second.height = height;
  return true;
}

// Sends the stored buffer again at the size it was painted with, using the caller's rect as the
// dirty area. A view that never painted gets no frame but still returns true.
bool ScriptedEngine::Invalidate(int view, CefRect rect, bool popup) {
  std::shared_ptr<const std::vector<uint8_t>> pixels;
  int width, height;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto v = views_.find(view);
    if (v == views_.end()) return false;
    // The last frame of the element painted again, as an engine repaints.
    pixels = popup ? v->second.last_popup : v->second.last_frame;
    if (!pixels) return true;
    width = popup ? v->second.popup_rect.width : v->second.last_width;
    height = popup ? v->second.popup_rect.height : v->second.last_height;
  }
  if (auto* o = observer()) o->OnFrame(view, popup, {rect}, pixels, width, height);
  return true;
}

namespace {
// Appends under the document's own mutex, which ReceivedInput also takes.
void Record(const std::shared_ptr<ScriptedDocument>& document, InputRecord record,
            std::mutex& mutex, std::vector<InputRecord>& input) {
  std::lock_guard<std::mutex> lock(mutex);
  input.push_back(std::move(record));
}
}  // namespace

// Input goes to the main frame's document. Without a published document nothing is recorded, and
// the result says whether the view exists.
bool ScriptedEngine::SendMouse(int view, const MouseInput& input) {
  auto document = Document(view);
  if (!document) return HasView(view);
  InputRecord record;
  record.kind = InputRecord::Kind::kMouse;
  record.mouse = input;
  Record(document, record, document->mutex_, document->input_);
  return true;
}

// Recorded like mouse input, on the main frame's document.
bool ScriptedEngine::SendKey(int view, const KeyInput& input) {
  auto document = Document(view);
  if (!document) return HasView(view);
  InputRecord record;
  record.kind = InputRecord::Kind::kKey;
  record.key = input;
  Record(document, record, document->mutex_, document->input_);
  return true;
}

// A focus change is recorded on the main frame's document, not applied.
bool ScriptedEngine::SetFocus(int view, bool focus) {
  auto document = Document(view);
  if (!document) return HasView(view);
  InputRecord record;
  record.kind = InputRecord::Kind::kFocus;
  record.focus = focus;
  Record(document, record, document->mutex_, document->input_);
  return true;
}

// Recorded with no data beyond its kind.
bool ScriptedEngine::CaptureLost(int view) {
  auto document = Document(view);
  if (!document) return HasView(view);
  InputRecord record;
  record.kind = InputRecord::Kind::kCaptureLost;
  Record(document, record, document->mutex_, document->input_);
  return true;
}

// Scans every view and frame; only published documents can be found.
std::shared_ptr<ScriptedDocument> ScriptedEngine::FindContext(int64_t context) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [id, view] : views_)
    for (auto& [fid, frame] : view.frames)
      if (frame.document && frame.document->context_ == context) return frame.document;
  return nullptr;
}

// The function is copied out under the document lock, run on the page thread, and waited for up to
// timeout_ms. A document released before the task runs gives Undefined.
std::optional<PageValue> ScriptedEngine::CallFunction(int64_t context, int64_t function,
                                                      std::vector<PageValue> args,
                                                      int timeout_ms) {
  auto document = FindContext(context);
  if (!document) return std::nullopt;
  PageFunction fn;
  {
    std::lock_guard<std::mutex> lock(document->mutex_);
    auto it = document->functions_.find(function);
    if (!document->alive_ || it == document->functions_.end()) return std::nullopt;
    fn = it->second;
  }
  struct Result {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    PageValue value;
  };
  // Shared with the task, so a task finishing after a timeout still writes into live memory.
  auto result = std::make_shared<Result>();
  bool posted = PostPage([fn, args = std::move(args), result, document] {
    PageValue value = document->alive() ? CapDepth(fn(args)) : PageValue::Undefined();
    std::lock_guard<std::mutex> lock(result->mutex);
    result->value = value;
    result->done = true;
    result->cv.notify_all();
  });
  if (!posted) return std::nullopt;
  std::unique_lock<std::mutex> lock(result->mutex);
  if (!result->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return result->done; })) {
    LOG(WARNING) << "a page function did not answer within " << timeout_ms << " ms";
    return std::nullopt;
  }
  return result->value;
}

// The evaluator runs at once in the caller's thread; nullopt when the context or evaluator is
// missing.
std::optional<PageValue> ScriptedEngine::Evaluate(int64_t context, const std::string& code,
                                                  int timeout_ms) {
  auto document = FindContext(context);
  if (!document) return std::nullopt;
  std::function<PageValue(const std::string&)> evaluator;
  {
    std::lock_guard<std::mutex> lock(document->mutex_);
    evaluator = document->evaluator_;
  }
  if (!evaluator) return std::nullopt;
  return evaluator(code);
}

// The scripted documents run code at once, in the caller's thread.
bool ScriptedEngine::Execute(int64_t context, const std::string& code) {
  // True whenever the context and an evaluator exist; the value itself is dropped.
  return Evaluate(context, code, 0).has_value();
}

// Unknown or finished dialogs are ignored, so only the first answer counts; the view is not
// compared with the dialog's.
void ScriptedEngine::ResolveDialog(int view, int64_t dialog, bool success, std::u16string input) {
  std::shared_ptr<DialogWait> wait;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = dialogs_.find(dialog);
    if (it == dialogs_.end()) return;
    wait = it->second;
  }
  std::lock_guard<std::mutex> lock(wait->mutex);
  if (wait->done) return;
  wait->done = true;
  wait->success = success;
  wait->input = std::move(input);
  wait->cv.notify_all();
}

// Keeps the URL, choice and path in order, then drops the id, so a second answer for it is
// ignored.
void ScriptedEngine::ResolveDownload(int view, int64_t download, bool proceed, std::string path) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = downloads_.find(download);
  if (it == downloads_.end()) return;
  download_decisions_.push_back({it->second, proceed, path});
  downloads_.erase(it);
}

// Appended to the config's list, which Extensions() returns.
void ScriptedEngine::AddExtension(const Extension& extension) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_.extensions.push_back(extension);
}

// Frame 0 means the main frame; null until a document is published there.
std::shared_ptr<ScriptedDocument> ScriptedEngine::Document(int view, int64_t frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto v = views_.find(view);
  if (v == views_.end()) return nullptr;
  auto f = v->second.frames.find(frame == 0 ? v->second.main_frame : frame);
  return f == v->second.frames.end() ? nullptr : f->second.document;
}

// Returns the first match in frame-id order, compared by canonical URL.
std::shared_ptr<ScriptedDocument> ScriptedEngine::DocumentByUrl(int view, const std::string& url) {
  for (auto& document : Documents(view))
    if (Canonical(document->url()) == Canonical(url)) return document;
  return nullptr;
}

// Ordered by frame id; frames without a published document are left out.
std::vector<std::shared_ptr<ScriptedDocument>> ScriptedEngine::Documents(int view) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::shared_ptr<ScriptedDocument>> out;
  auto v = views_.find(view);
  if (v == views_.end()) return out;
  for (auto& [id, frame] : v->second.frames)
    if (frame.document) out.push_back(frame.document);
  return out;
}

std::vector<ScriptedEngine::DownloadDecision> ScriptedEngine::Downloads() {
  std::lock_guard<std::mutex> lock(mutex_);
  return download_decisions_;
}

std::vector<Extension> ScriptedEngine::Extensions() {
  std::lock_guard<std::mutex> lock(mutex_);
  return config_.extensions;
}

// A default CefSize for an unknown view.
CefSize ScriptedEngine::ViewSize(int view) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto v = views_.find(view);
  if (v == views_.end()) return {};
  return {v->second.width, v->second.height};
}

bool ScriptedEngine::HasView(int view) {
  std::lock_guard<std::mutex> lock(mutex_);
  return views_.count(view) > 0;
}

}  // namespace cef_layer
