/*
 * Records each sink call under one mutex. Every interface method appends its arguments to a list
 * of its own kind, then calls RecordLocked, which appends the operation's name to calls_ and wakes
 * the waiters on changed_. Tests set the cancel answer and the game path through cues, read copies
 * of the lists through the const accessors, and block in WaitForCalls until another thread has
 * made enough calls. GetGamePathOrDefault is the one method that runs test code (the path source),
 * and it runs that code only after releasing the lock.
 */
#include "tests/support/recording_sink.h"

#include <algorithm>
#include <memory>

#include "platform/base/paths.h"
#include "platform/base/program_files.h"
#include "platform/base/utf.h"
#include "tests/support/wait.h"

namespace test_support {

// A new reader is built for each call. The parser's error text goes into a local string and is
// dropped, so the bool result is the only sign of failure.
bool ParseJson(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), value, &errors);
}

// The raw text is always kept. When the text is not JSON, or is JSON but not an object, parsed
// stays false and every other field stays empty. The value key is the first one found in the fixed
// order. For example, {"name":"x","state":1,"val":2} gives value_key "val" and value 2, because
// "val" is checked before "state".
RecordingSink::Notice RecordingSink::ParseNotice(const std::string& text) {
  Notice notice;
  notice.text = text;
  Json::Value root;
  if (!ParseJson(text, &root) || !root.isObject()) return notice;
  notice.parsed = true;
  // A type or name that is present but not a string is left empty, not converted.
  if (root["type"].isString()) notice.type = root["type"].asString();
  if (root["name"].isString()) notice.name = root["name"].asString();
  for (const char* key : {"val", "state", "roles", "showtype"}) {
    if (root.isMember(key)) {
      notice.value_key = key;
      notice.value = root[key];
      break;
    }
  }
  return notice;
}

// The caller must hold mutex_. notify_all wakes every WaitForCalls waiter, and each one rechecks
// its own operation and count.
void RecordingSink::RecordLocked(const char* operation) {
  calls_.emplace_back(operation);
  changed_.notify_all();
}

void RecordingSink::SendJsMessage(const CefString& json) {
  // The JSON is parsed before the lock is taken, so only the append holds up other threads. The
  // notice is stored before its call is recorded, so a waiter woken by "SendJsMessage" already
  // finds the notice.
  Notice notice = ParseNotice(json.ToString());
  std::lock_guard<std::mutex> lock(mutex_);
  notices_.push_back(std::move(notice));
  RecordLocked("SendJsMessage");
}

bool RecordingSink::IsUpdateCancelled() {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordLocked("IsUpdateCancelled");
  // While a countdown is set, it decides the answer and cancelled_ is ignored. For example, after
  // CancelAfterChecks(2) the count goes 2 to 1 to 0 and the first two questions get false; the
  // third and every later one get true. Each question is recorded whatever the answer.
  if (checks_before_cancel_) {
    if (*checks_before_cancel_ > 0) {
      --*checks_before_cancel_;
      return false;
    }
    return true;
  }
  return cancelled_;
}

void RecordingSink::SetUpdateProgress(int32_t percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  progress_.push_back(percent);
  RecordLocked("SetUpdateProgress");
}

void RecordingSink::SetUpdateNotes(const std::wstring& notes) {
  std::lock_guard<std::mutex> lock(mutex_);
  notes_.push_back(notes);
  RecordLocked("SetUpdateNotes");
}

void RecordingSink::PushProgress(const std::wstring& name, int32_t received, int32_t total,
                                 int32_t batch_index, int32_t batch_count) {
  std::lock_guard<std::mutex> lock(mutex_);
  pushed_.push_back({name, received, total, batch_index, batch_count});
  RecordLocked("PushProgress");
}

void RecordingSink::NotifyBindRoles(const std::vector<BindCharacterInfo>& roles) {
  std::lock_guard<std::mutex> lock(mutex_);
  roles_.push_back(roles);
  RecordLocked("NotifyBindRoles");
}

void RecordingSink::RescanCharacters() {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordLocked("RescanCharacters");
}

void RecordingSink::CheckNewCharacters() {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordLocked("CheckNewCharacters");
}

void RecordingSink::ApplyOriginalOnStart() {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordLocked("ApplyOriginalOnStart");
}

void RecordingSink::WriteAccountName() {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordLocked("WriteAccountName");
}

void RecordingSink::OnGameProcessStarted(int32_t flag) {
  std::lock_guard<std::mutex> lock(mutex_);
  game_process_flags_.push_back(flag);
  RecordLocked("OnGameProcessStarted");
}

void RecordingSink::ShowBalloon(const std::wstring& tip, const std::wstring& text,
                                const std::wstring& title) {
  std::lock_guard<std::mutex> lock(mutex_);
  balloons_.push_back({tip, text, title});
  RecordLocked("ShowBalloon");
}

std::wstring RecordingSink::GetGamePathOrDefault() {
  GamePathSource source;
  std::wstring path;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    RecordLocked("GetGamePathOrDefault");
    source = game_path_source_;
    path = game_path_;
  }
  // The source calls back into the settings manager: never under our lock.
  if (source) {
    // The path is cleared so a source that returns true without writing gives the fallback below.
    // The stored game_path_ is never used while a source is set.
    path.clear();
    // A source that fails may have written part of a path; that is discarded too.
    if (!source(path)) path.clear();
  }
  if (!path.empty()) return path;
  // The fallback is rebuilt on each call from the program folder and the client program's name.
  return base::UTF8ToWide(
      (base::ProgramFolder() / std::string(base::ClientProgramName())).string());
}

void RecordingSink::MinimizeToTray() {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordLocked("MinimizeToTray");
}

void RecordingSink::ShowTrayMenu() {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordLocked("ShowTrayMenu");
}

void RecordingSink::SendPageMessage(const std::string& name, const CefString& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  page_messages_.push_back({name, text.ToString()});
  RecordLocked("SendPageMessage");
}

void RecordingSink::SetCancelled(bool cancelled) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Dropping the countdown makes the plain flag the answer again.
  checks_before_cancel_.reset();
  cancelled_ = cancelled;
}

void RecordingSink::CancelAfterChecks(int checks) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A negative count is clamped to zero, so CancelAfterChecks(-3) makes the next question answer
  // true.
  checks_before_cancel_ = std::max(checks, 0);
}

void RecordingSink::SetGamePath(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  game_path_ = path;
}

void RecordingSink::SetGamePathSource(GamePathSource source) {
  std::lock_guard<std::mutex> lock(mutex_);
  game_path_source_ = std::move(source);
}

// The accessors return copies, so a test can read them while other threads go on recording.
std::vector<std::string> RecordingSink::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

size_t RecordingSink::CallCount(std::string_view operation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), operation));
}

std::vector<RecordingSink::Notice> RecordingSink::Notices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notices_;
}

// The match is exact. Notices that were not JSON have an empty name, so they match only an empty
// name.
std::vector<RecordingSink::Notice> RecordingSink::NoticesNamed(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Notice> out;
  for (const Notice& notice : notices_) {
    if (notice.name == name) out.push_back(notice);
  }
  return out;
}

std::vector<int32_t> RecordingSink::ProgressValues() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return progress_;
}

std::vector<std::wstring> RecordingSink::Notes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notes_;
}

std::vector<RecordingSink::Progress> RecordingSink::PushedProgress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pushed_;
}

std::vector<std::vector<BindCharacterInfo>> RecordingSink::BoundRoles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return roles_;
}

std::vector<int32_t> RecordingSink::GameProcessFlags() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return game_process_flags_;
}

std::vector<RecordingSink::Balloon> RecordingSink::Balloons() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return balloons_;
}

std::vector<RecordingSink::PageMessage> RecordingSink::PageMessages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return page_messages_;
}

// Only the recordings are cleared. The cues (the cancel flag, the countdown, the game path and the
// source) stay as they are.
void RecordingSink::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
  notices_.clear();
  progress_.clear();
  notes_.clear();
  pushed_.clear();
  roles_.clear();
  game_process_flags_.clear();
  balloons_.clear();
  page_messages_.clear();
}

bool RecordingSink::WaitForCalls(std::string_view operation, size_t count,
                                 std::chrono::milliseconds timeout) const {
  // Calls made before this wait, back to the last Clear, count too. The predicate is checked
  // before any wait, so the call returns true at once when enough calls are already recorded, and
  // spurious wakeups only recheck it. The timeout is passed through Scaled.
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, Scaled(timeout), [&] {
    return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), operation)) >= count;
  });
}

}  // namespace test_support
