// The client's one settings manager: the settings document "VexSetting.ini"
// (a JSON object the pages edit), the login fields and the self-update status
// in LocalInfo.ini, and the first-run flag in the client's registry key. It
// owns the game path: it stores it, moves a path inside the other edition's
// folder to the game's launcher, and tells every game-folder component when
// the path changes. Whenever the document is replaced it is pushed to the
// main page.
//
// Safe for concurrent use by multiple threads. One lock keeps the document's
// compound steps whole; the main window, the pages and the observers are
// called outside it. Game-path notices go out one at a time, each with the
// path as it is when the notice is sent.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "addons/game_path_subject.h"
#include "addons/iwow_main_window_sink.h"
#include "foundation/json_configuration_file_base.h"
#include "foundation/rc4_cipher.h"
#include "platform/base/edition.h"
#include "platform/base/ref_counted.h"
#include "platform/cef/cef_string.h"

class CWowConfigManager : public CJsonConfigurationFileBase,
                          public CGamePathSubject,
                          public base::RefCountedThreadSafe<CWowConfigManager> {
 public:
  // Loads `path` (writing the default document when it is missing) and pushes
  // the document and the defaults to the main page. `sink` may be null: then
  // nothing is pushed.
  CWowConfigManager(const CefString& path, IWowMainWindowSink* sink);

  // The default document of an edition, one line, as the pages get it.
  static std::string DefaultConfigText(base::ClientEdition edition);

  // The current document text (the reply to the page's request).
  CefString GetConfigText() const;
  // Replaces the whole document with the page's text, pushes it back, and
  // follows changes of "launch_with_windows" (the Run value) and of the game
  // path (the observers). Text that is no JSON object is refused: nothing
  // changes and the stored document is pushed back. False then.
  bool SetAll(const CefString& text);

  // true with the member's value, or false with the fallback (false, false,
  // true, "normal") when it is missing or of another type.
  bool GetAutoUpdate(bool& value) const;
  bool GetAutoUpdateOnce(bool& value) const;
  bool GetMinToTrayWithWindows(bool& value) const;
  bool GetShowTypeStartGame(std::wstring& value) const;

  // The stored game path; false and "" when "game_path" is missing or no
  // string. A path inside the other edition's folder becomes that folder's
  // parent + "World of Warcraft Launcher.exe", stored and told to observers.
  bool GetGamePath(std::wstring& path);
  // Stores the path and tells the observers the main window's game path,
  // also when nothing changed. The result is the store's.
  bool SetGamePath(const std::wstring& path);

  // The login fields, deciphered; a stored field that does not decode reads
  // empty.
  void GetLoginInfo(std::wstring& user_name, std::wstring& user_token, bool& autologin);
  // Enciphers and stores both fields and the auto-login flag. A field of 255
  // UTF-8 bytes or more, or holding NUL, is refused before anything is
  // written: false.
  bool SetLoginInfo(const std::wstring& user_name, const std::wstring& user_token,
                    bool autologin);

  // "update"/"update_status" of LocalInfo.ini, or `default_value` when absent.
  int32_t GetUpdateStatus(int32_t default_value) const;
  bool SetUpdateStatus(int32_t value);

  // Whether this is the first run: "firstrun" in the client's registry key
  // absent or not 0. False when the store cannot be read.
  bool IsFirstRun(bool& first_run);
  bool SetFirstRun(bool first_run);

  // Takes over an earlier installation's settings on the first run: its game
  // path, its start at log-in, and its add-on choices, given back as a JSON
  // array of {"name", "install"} objects.
  bool ImportLegacySettings(CefString& addon_list);

  // "qz.action.onSetConfig" with the current document; "qz.action.
  // onSetDefaultConfig" with the default document. Nothing without a sink.
  void PushConfigToPages();
  void PushDefaultConfig();

 private:
  friend class base::RefCountedThreadSafe<CWowConfigManager>;
  ~CWowConfigManager() override;

  // Reads the stored path and moves it out of the other edition's folder;
  // counts in `notices` the notice the move owes. Runs with doc_mutex_ held.
  bool ReadGamePathLocked(std::wstring& path, int& notices);
  // Tells the observers the main window's game path, read now.
  void NotifyGamePath();
  // The game path the main window gives: the stored one, else the client
  // program beside the program folder.
  std::wstring GamePathOrDefault();

  bool EncodeLoginField(const std::wstring& field, std::wstring& stored);
  std::wstring DecodeLoginField(const std::wstring& stored);

  const base::ClientEdition edition_;
  RC4Cipher cipher_;
  IWowMainWindowSink* const sink_;
  // Keeps compound document steps whole; never held while calling out.
  std::mutex doc_mutex_;
  // Keeps one login's writes together.
  std::mutex login_mutex_;
  // Game-path notices one at a time; a notice may cause another on the same
  // thread (a path moved while the main window reads it).
  std::recursive_mutex notify_mutex_;
};
