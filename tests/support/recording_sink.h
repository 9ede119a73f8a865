// A main-window sink for tests: records every call in order, parses the page
// notices, answers the cancel question as the test says, and lets a test wait
// (bounded) for calls made on other threads. Safe for concurrent use by
// multiple threads.
#pragma once

#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addons/iwow_main_window_sink.h"

namespace test_support {

// Parses one JSON text (a page notice, a page list); false when it is not JSON.
bool ParseJson(const std::string& text, Json::Value* value);

class RecordingSink : public IWowMainWindowSink {
 public:
  // One page notice as sent, and its parsed members.
  struct Notice {
    std::string text;       // UTF-8
    bool parsed = false;    // the text is a JSON object
    std::string type;
    std::string name;
    std::string value_key;  // "val", "state", "roles", "showtype" or ""
    Json::Value value;
  };
  struct Progress {
    std::wstring name;
    int32_t received = 0;
    int32_t total = 0;
    int32_t batch_index = 0;
    int32_t batch_count = 0;
  };
  struct Balloon {
    std::wstring tip;
    std::wstring text;
    std::wstring title;
  };

  // One process message to the main page, as sent.
  struct PageMessage {
    std::string name;
    std::string text;  // UTF-8
  };
  // Answers GetGamePathOrDefault as the settings manager's GetGamePath does.
  using GamePathSource = std::function<bool(std::wstring& path)>;

  RecordingSink() = default;
  virtual ~RecordingSink() = default;

  // IWowMainWindowSink
  void SendJsMessage(const CefString& json) override;
  bool IsUpdateCancelled() override;
  void SetUpdateProgress(int32_t percent) override;
  void SetUpdateNotes(const std::wstring& notes) override;
  void PushProgress(const std::wstring& name, int32_t received, int32_t total,
                    int32_t batch_index, int32_t batch_count) override;
  void NotifyBindRoles(const std::vector<BindCharacterInfo>& roles) override;
  void RescanCharacters() override;
  void CheckNewCharacters() override;
  void ApplyOriginalOnStart() override;
  void WriteAccountName() override;
  void OnGameProcessStarted(int32_t flag) override;
  void ShowBalloon(const std::wstring& tip, const std::wstring& text,
                   const std::wstring& title) override;
  std::wstring GetGamePathOrDefault() override;
  void MinimizeToTray() override;
  void ShowTrayMenu() override;
  void SendPageMessage(const std::string& name, const CefString& text) override;

  // Cues. The cancel answer is `cancelled`; CancelAfterChecks(n) answers
  // false to the next n questions and true from then on.
  void SetCancelled(bool cancelled);
  void CancelAfterChecks(int checks);
  // GetGamePathOrDefault answers from the source when one is set, else with
  // the path set here, and when that is empty or the source fails, as the
  // main window does: the program folder + the edition's client program.
  void SetGamePath(const std::wstring& path);
  void SetGamePathSource(GamePathSource source);

  // What was recorded. Calls() names every operation in call order.
  std::vector<std::string> Calls() const;
  size_t CallCount(std::string_view operation) const;
  std::vector<Notice> Notices() const;
  // The notices of one event ("update_SetUpdateProgress").
  std::vector<Notice> NoticesNamed(std::string_view name) const;
  std::vector<int32_t> ProgressValues() const;
  std::vector<std::wstring> Notes() const;
  std::vector<Progress> PushedProgress() const;
  std::vector<std::vector<BindCharacterInfo>> BoundRoles() const;
  std::vector<int32_t> GameProcessFlags() const;
  std::vector<Balloon> Balloons() const;
  std::vector<PageMessage> PageMessages() const;
  void Clear();

  // Blocks until `operation` has been called at least `count` times, or at
  // most `timeout` (scaled, tests/support/wait.h); true when it was.
  bool WaitForCalls(std::string_view operation, size_t count,
                    std::chrono::milliseconds timeout) const;

  // Parses one notice text (exposed for tests that read notices elsewhere).
  static Notice ParseNotice(const std::string& text);

 private:
  void RecordLocked(const char* operation);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::vector<Notice> notices_;
  std::vector<int32_t> progress_;
  std::vector<std::wstring> notes_;
  std::vector<Progress> pushed_;
  std::vector<std::vector<BindCharacterInfo>> roles_;
  std::vector<int32_t> game_process_flags_;
  std::vector<Balloon> balloons_;
  bool cancelled_ = false;
  std::optional<int> checks_before_cancel_;
  std::wstring game_path_;
  GamePathSource game_path_source_;
  std::vector<PageMessage> page_messages_;
};

}  // namespace test_support
