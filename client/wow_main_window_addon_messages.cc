// Add-on, game, patch, tool, font and game-configuration page messages.
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "addons/base_add_on_manager.h"
#include "addons/bind_character_info.h"
#include "addons/font_manager.h"
#include "addons/game_folders.h"
#include "addons/game_start.h"
#include "addons/model_replace.h"
#include "addons/original.h"
#include "addons/role_bind.h"
#include "addons/single_add_on_manager.h"
#include "browser/bind_character_window.h"
#include "client/wow_config_manager.h"
#include "client/wow_main_window.h"
#include "client/wow_wtf_config_manager.h"
#include "client/xunyou.h"
#include "platform/base/file_replace.h"
#include "platform/base/json_compat.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/utf.h"
#include "platform/win/win_api.h"

namespace {

namespace fs = std::filesystem;

// The override line of the game's Config.wtf, off and on: 23 bytes each,
// written without a line break.
constexpr std::string_view kOverrideZeroLine = "SET overrideArchive \"0\"";
// Both lines are 23 bytes, and FlipOverrideLine replaces one line with the other using that
// length, so a flip changes only those bytes and the rest of the file keeps its offsets.
constexpr std::string_view kOverrideOneLine = "SET overrideArchive \"1\"";

// An empty list, for replies that carry only their name.
CefRefPtr<CefListValue> NoArguments() { return CefListValue::Create(); }

// Element i holds the i-th value, so {result, cancelled} becomes [0] = result and [1] = cancelled,
// the order the install and update replies use.
CefRefPtr<CefListValue> BoolArguments(std::initializer_list<bool> values) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  int index = 0;
  for (bool value : values) list->SetBool(index++, value);
  return list;
}

// One string at index 0, used for the JSON texts the managers produce.
CefRefPtr<CefListValue> TextArgument(const CefString& text) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetString(0, text);
  return list;
}

// Reads the page's character record. Every listed member must be absent or
// of its type; otherwise nothing is read (false), so a half-read character
// is never added.
bool ReadIgnoredCharacter(const Json::Value& root, BindCharacterInfo* out) {
  // A record that is not an object (an array, a string or null) is refused before any field is
  // read.
  if (!root.isObject()) return false;
  BindCharacterInfo info;
  // Level starts at 0, so a record without "Level" adds a character at level 0.
  info.Level = 0;
  struct TextMember {
    const char* key;
    std::wstring* field;
  };
  // Each entry ties a JSON key to the wide field it fills, so one loop reads all eight text
  // members.
  const TextMember texts[] = {
      {"Region", &info.Region}, {"Realm", &info.Realm},   {"Name", &info.Name},
      {"Faction", &info.Faction}, {"Class", &info.Class}, {"Race", &info.Race},
      {"Guild", &info.Guild},   {"VCode", &info.VCode},
  };
  for (const TextMember& member : texts) {
    // An absent member is skipped, and its field keeps its starting value.
    if (!root.isMember(member.key)) continue;
    const Json::Value& value = root[member.key];
    // A present member of another type, such as "Realm": 5, ends the whole read; `info` is local,
    // so `out` is left untouched.
    if (!value.isString()) return false;
    *member.field = base::UTF8ToWide(value.asString());
  }
  struct IntegerMember {
    const char* key;
    int32_t* field;
  };
  // isInt is false for 3.5 or for the string "3", so either value in "Gender" or "Level" refuses
  // the record.
  const IntegerMember integers[] = {{"Gender", &info.Gender}, {"Level", &info.Level}};
  for (const IntegerMember& member : integers) {
    if (!root.isMember(member.key)) continue;
    const Json::Value& value = root[member.key];
    if (!value.isInt()) return false;
    *member.field = value.asInt();
  }
  *out = info;
  // `out` is written only here, after every present member has passed its test.
  return true;
}

// Reports a Config.wtf that cannot be changed: on the standard output, as
// the client always has, and in the log.
void ReportFileError(const std::string& why) {
  // The text is flushed at once rather than left waiting in the stdout buffer.
  std::fputs("file error\n", stdout);
  std::fflush(stdout);
  // The log carries the reason, which the standard output line leaves out.
  LOG(ERROR) << "override line: " << why;
}

// The file's new bytes: the first zero line turned into the one line, else
// the first one line turned into the zero line, else the zero line appended.
// `now_zero` receives whether the file then reads the zero line.
std::string FlipOverrideLine(std::string bytes, bool* now_zero) {
  // The zero line is searched first, so a file holding both lines has only its first zero line
  // turned on; now_zero is then false.
  size_t at = bytes.find(kOverrideZeroLine);
  if (at != std::string::npos) {
    // Replaces 23 bytes at `at` with the 23-byte one line; the bytes after it do not move.
    bytes.replace(at, kOverrideOneLine.size(), kOverrideOneLine);
    *now_zero = false;
    return bytes;
  }
  // Reached only when the file has no zero line.
  at = bytes.find(kOverrideOneLine);
  if (at != std::string::npos) {
    bytes.replace(at, kOverrideZeroLine.size(), kOverrideZeroLine);
  } else {
    // With neither line present, the zero line is appended directly after the last byte, so an
    // empty or missing file ends up holding just that line.
    bytes.append(kOverrideZeroLine);
  }
  *now_zero = true;
  return bytes;
}

}  // namespace

// ---- The override line ----

bool CWowMainWindow::ToggleOverrideArchive() {
  // Every failure below reports the error and returns override_archive_ unchanged, so the caller
  // gets the flag of the last successful write (false before any write).
  std::wstring game_path;
  // Without a settings manager the path stays empty and is handled as no game path.
  if (CefRefPtr<CWowConfigManager> settings = settings_manager()) settings->GetGamePath(game_path);
  if (game_path.empty()) {
    ReportFileError("no game path");
    return override_archive_;
  }
  // EditionFolder may have no answer for this root; that case is refused just below, together with
  // an edition path that is not a directory.
  const addons::GameFolders folders(base::PathFromWide(game_path));
  const std::optional<fs::path> edition = folders.EditionFolder();
  std::error_code error;
  // The error_code form of is_directory does not throw; a failed look counts as no directory.
  if (!edition || !fs::is_directory(*edition, error)) {
    ReportFileError("no edition folder below " + folders.root().string());
    return override_archive_;
  }
  // The WTF folder is made when missing, one level only.
  if (!folders.CreateBelowEdition("WTF")) {
    ReportFileError("no WTF folder in " + edition->string());
    return override_archive_;
  }
  const std::optional<fs::path> config = folders.ConfigWtf();
  if (!config) {
    ReportFileError("no Config.wtf path in " + edition->string());
    return override_archive_;
  }

  std::string bytes;
  // A newly made Config.wtf gets 0644; an existing file's own mode replaces it below.
  unsigned mode = 0644;
  // symlink_status describes a link itself, so a Config.wtf that is a symbolic link is not a
  // regular file and is refused below.
  const fs::file_status status = fs::symlink_status(*config, error);
  // A missing file is not an error: the toggle goes on with empty bytes and the file is created
  // holding the zero line.
  if (error && error != std::errc::no_such_file_or_directory) {
    ReportFileError("cannot look at " + config->string() + ": " + error.message());
    return override_archive_;
  }
  // exists(status) is false for a status whose type is not found, which is the missing-file case
  // let through above.
  if (fs::exists(status)) {
    if (!fs::is_regular_file(status)) {
      ReportFileError(config->string() + " is not a file");
      return override_archive_;
    }
    std::optional<std::string> read = base::ReadFileToString(*config);
    if (!read) {
      ReportFileError("cannot read " + config->string());
      return override_archive_;
    }
    bytes = std::move(*read);
    struct stat info {};
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the type
    // bits: st_mode 0100600 gives 0600. If stat fails, 0644 stands.
    if (::stat(config->c_str(), &info) == 0) mode = info.st_mode & 07777;
  }

  bool now_zero = false;
  // The read bytes are moved in, and now_zero receives which line the new bytes hold.
  const std::string updated = FlipOverrideLine(std::move(bytes), &now_zero);
  // The flag is updated only after the write reports success, so a failed write changes neither
  // the stored flag nor the returned value.
  if (!base::WriteFileAtomically(*config, updated, mode)) {
    ReportFileError("cannot write " + config->string());
    return override_archive_;
  }
  // True when Config.wtf now reads the zero line, false when it reads the one line.
  override_archive_ = now_zero;
  return override_archive_;
}

// ---- Game start ----

void CWowMainWindow::HideForGameStart() {
  // The "normal" default also covers a missing settings manager: the window then stays as it is.
  std::wstring show_type = L"normal";
  if (CefRefPtr<CWowConfigManager> settings = settings_manager())
    settings->GetShowTypeStartGame(show_type);
  // Any other configured value hides the window.
  if (show_type == L"normal") return;
  // Hidden from the file thread; the hiding does its window work on the UI
  // thread itself. The game start does not wait for it.
  PostToFile([this] { MinimizeToTray(); });
}

// Without a game-start component the message does nothing and answers nothing. The hiding is only
// posted, so Start may run before the window is minimized.
void CWowMainWindow::OnStartGameMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CGameStart> game = game_start();
  if (!game) return;
  HideForGameStart();
  game->Start();
}

void CWowMainWindow::OnXunyouMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CXunyou> partner = xunyou();
  // IsBusy is a class-level test, so a message that arrives while it answers true is dropped
  // without a reply.
  if (!partner || CXunyou::IsBusy()) return;
  partner->StartThread();
}

// ---- Single add-ons ----

void CWowMainWindow::OnSingleAddonGetAllInstalledInfoMessage(CefRefPtr<CefListValue> args) {
  // Unlike most handlers here, this one answers with an empty list when there is no manager, so
  // the page still gets its reply.
  const std::string name = FullName("SingleAddon_GetAllInstalledInfo");
  CefRefPtr<CSingleAddOnManager> manager = single_addon_manager();
  if (!manager) {
    Reply(name, NoArguments());
    return;
  }
  CefString json;
  manager->GetInstalledListJson(&json);
  Reply(name, TextArgument(json));
}

void CWowMainWindow::OnSingleAddonGetInstallStatusMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CSingleAddOnManager> manager = single_addon_manager();
  // No manager answers false without a call, and a missing argument reads as "".
  const bool installed = manager && manager->IsInstalled(ArgString(args, 0));
  Reply(FullName("SingleAddon_GetInstallStatus"), BoolArguments({installed}));
}

void CWowMainWindow::OnSingleAddonInstallMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CSingleAddOnManager> manager = single_addon_manager();
  // The argument list must be exactly one string; otherwise nothing runs and nothing is replied.
  if (!manager || !ArgsMatch(args, {VTYPE_STRING})) return;
  const CefString addon = ArgString(args, 0);
  // The install runs on the file thread. `manager` is captured as a counted reference, so it stays
  // alive for the task even if the slot is replaced; PostToFile holds a counted reference to the
  // window for `this`.
  PostToFile([this, manager, addon] {
    BeginSingleAddOnBatch(manager, 1);
    addons::FailureReason why = addons::FailureReason::kNone;
    const bool result = manager->Install(addon, &why);
    // The reason goes out before the reply, so the page already has it when it learns of the
    // failure.
    if (!result) SendFailureReason("single_addon", why);
    // The reply is [result, cancelled], so the page can tell a cancelled install from a failed
    // one.
    Reply(FullName("SingleAddon_Install"), BoolArguments({result, manager->IsCancelled()}));
  });
}

void CWowMainWindow::OnSingleAddonUpdateMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CSingleAddOnManager> manager = single_addon_manager();
  if (!manager || !ArgsMatch(args, {VTYPE_STRING})) return;
  const CefString addon = ArgString(args, 0);
  PostToFile([this, manager, addon] {
    BeginSingleAddOnBatch(manager, 1);
    addons::FailureReason why = addons::FailureReason::kNone;
    // Same steps as the install, with Update in place of Install.
    const bool result = manager->Update(addon, &why);
    if (!result) SendFailureReason("single_addon", why);
    Reply(FullName("SingleAddon_Update"), BoolArguments({result, manager->IsCancelled()}));
  });
}

// The message has no reply: the page learns whether the add-on went (after
// the reason when it did not) from a notice of its own.
void CWowMainWindow::OnSingleAddonDeleteMessage(CefRefPtr<CefListValue> args) {
  // Unlike install and update, the deletion runs on the calling thread and starts no batch.
  CefRefPtr<CSingleAddOnManager> manager = single_addon_manager();
  if (!manager || !ArgsMatch(args, {VTYPE_STRING})) return;
  addons::FailureReason why = addons::FailureReason::kNone;
  const bool ok = manager->Delete(ArgString(args, 0), &why);
  SendResult("single_addon", "single_addon_delete_result", ok, why);
}

void CWowMainWindow::OnSingleAddonSetUsingStatusMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CSingleAddOnManager> manager = single_addon_manager();
  // Exactly a string and then a bool are required.
  if (!manager || !ArgsMatch(args, {VTYPE_STRING, VTYPE_BOOL})) return;
  // 0 switches the add-on on, 1 off.
  manager->SetUsingStatus(ArgString(args, 0), ArgBool(args, 1) ? 0 : 1);
}

void CWowMainWindow::BeginSingleAddOnBatch(const CefRefPtr<CSingleAddOnManager>& manager,
                                           int32_t count) {
  // BeginBatch comes first: a Close before it is caught by the IsClosing test below, and a Close
  // after it cancels the batch by itself, because Close cancels after setting the flag.
  manager->BeginBatch(count);
  // Close sets the flag before it cancels: a batch begun after it (which
  // cleared the cancel) is cancelled here.
  if (IsClosing()) manager->Cancel();
}

void CWowMainWindow::OnSingleAddonCancelMessage(CefRefPtr<CefListValue> args) {
  // The cancel reaches the manager only if one exists, and nothing is replied.
  if (CefRefPtr<CSingleAddOnManager> manager = single_addon_manager()) manager->Cancel();
}

void CWowMainWindow::OnSingleAddonInstalledUpdateMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CSingleAddOnManager> manager = single_addon_manager();
  if (!manager) return;
  // The whole list is updated on the file thread, one name after another.
  PostToFile([this, manager] {
    std::vector<CefString> names;
    // The names are listed once, and the batch size is their count: 3 names give BeginBatch(3) and
    // indices 0, 1 and 2.
    manager->GetUpdatableNames(&names);
    BeginSingleAddOnBatch(manager, static_cast<int32_t>(names.size()));
    // True only when there was something to update and every update
    // succeeded; a cancel makes it false. A failure sends the reason of the
    // first add-on that failed; nothing to update sends none.
    bool result = !names.empty();
    addons::FailureReason first_failure = addons::FailureReason::kNone;
    bool failed = false;
    for (size_t i = 0; i < names.size(); ++i) {
      // Each name's position in the batch is set before its update.
      manager->SetBatchIndex(static_cast<int32_t>(i));
      addons::FailureReason why = addons::FailureReason::kNone;
      if (!manager->Update(names[i], &why)) {
        // Only the first failure's reason is kept: if the second and third updates fail, the
        // second one's reason is sent.
        if (!failed) first_failure = why;
        failed = true;
        result = false;
      }
      // Checked after every update, so a cancel stops the loop before the next name.
      if (manager->IsCancelled()) {
        result = false;
        break;
      }
    }
    // A cancel suppresses the reason even when an update failed before it.
    if (failed && !manager->IsCancelled()) SendFailureReason("single_addon", first_failure);
    Reply(FullName("SingleAddon_Installed_Update"),
          BoolArguments({result, manager->IsCancelled()}));
  });
}

// Runs on the calling thread, and every installed name is tried even after a failure.
void CWowMainWindow::OnSingleAddonInstalledDeleteMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CSingleAddOnManager> manager = single_addon_manager();
  if (!manager) return;
  std::vector<CefString> names;
  manager->GetInstalledNames(&names);
  // ok starts true, so no installed add-ons send a success result with no failure reason.
  bool ok = true;
  addons::FailureReason first_failure = addons::FailureReason::kNone;
  for (const CefString& name : names) {
    addons::FailureReason why = addons::FailureReason::kNone;
    if (manager->Delete(name, &why)) continue;
    // Only the first failing name's reason is kept for the result notice.
    if (ok) first_failure = why;
    ok = false;
  }
  // One result notice covers all the deletions.
  SendResult("single_addon", "single_addon_delete_result", ok, first_failure);
}

void CWowMainWindow::OnSingleAddonInstalledSetUsingStatusMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CSingleAddOnManager> manager = single_addon_manager();
  // At least one bool is needed; any further elements are ignored.
  if (!manager || !ArgsMatch(args, {VTYPE_BOOL}, /*exact_count=*/false)) return;
  // Same mapping as the single switch: true gives 0 (on), false gives 1 (off).
  const int value = ArgBool(args, 0) ? 0 : 1;
  std::vector<CefString> names;
  manager->GetInstalledNames(&names);
  for (const CefString& name : names) manager->SetUsingStatus(name, value);
}

// Does no work; it only sends the reply named "onReloadPluginsData" with no arguments.
void CWowMainWindow::OnSingleAddonReloadPluginsDataMessage(CefRefPtr<CefListValue> args) {
  Reply(FullName("onReloadPluginsData"), NoArguments());
}

// ---- Base pack ----

void CWowMainWindow::OnBaseAddonGetBaseAddonsInfoMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CBaseAddOnManager> manager = base_addon_manager();
  // Without a manager there is no reply.
  if (!manager) return;
  CefString json;
  manager->GetBaseAddOnsInfoJson(json);
  Reply(FullName("BaseAddon_GetBaseAddonsInfo"), TextArgument(json));
}

void CWowMainWindow::OnBaseAddonSetBaseAddonsStateMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CBaseAddOnManager> manager = base_addon_manager();
  if (!manager || !ArgsMatch(args, {VTYPE_STRING})) return;
  // The string goes to SaveInstallFlags as it came, and nothing is replied.
  manager->SaveInstallFlags(ArgString(args, 0));
}

void CWowMainWindow::OnBaseAddonReloadViewDataMessage(CefRefPtr<CefListValue> args) {
  // Does no work; it only sends the reply named "onReloadBaseAddonsData".
  Reply(FullName("onReloadBaseAddonsData"), NoArguments());
}

void CWowMainWindow::OnBaseAddonExitMessage(CefRefPtr<CefListValue> args) {
  // Exactly one bool is required before the notice is sent.
  if (!ArgsMatch(args, {VTYPE_BOOL})) return;
  NotifyBaseAddonExit(ArgBool(args, 0));
}

// ---- Game configuration ----

void CWowMainWindow::OnWtfShowMessage(CefRefPtr<CefListValue> args) {
  // Element 0 is read without a type test: a missing or non-string element sends "showtype": "".
  const Json::Value show_type(ArgString(args, 0).ToString());
  SendNotice("wtf", "wtf_window_show", "showtype", &show_type);
}

void CWowMainWindow::OnWtfExitMessage(CefRefPtr<CefListValue> args) {
  // A null key and value send a notice holding only "name" and "type".
  SendNotice("wtf", "wtf_window_exit", nullptr, nullptr);
}

void CWowMainWindow::OnGetWTFAccountFoldersMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CWowWTFConfigManager> manager = wtf_config_manager();
  if (!manager) return;
  std::vector<CefString> accounts;
  // Account i goes to index i of the reply; with no accounts the reply is an empty list.
  manager->ListAccounts(&accounts);
  CefRefPtr<CefListValue> reply = CefListValue::Create();
  for (size_t i = 0; i < accounts.size(); ++i) reply->SetString(static_cast<int>(i), accounts[i]);
  Reply(FullName("GetWTFAccountFolders"), reply);
}

// The manager refuses an account that is not one plain name and an archive
// path that is not absolute.
// The messages have no reply: the page learns the result (after the reason
// of a failure) from a notice of its own.
void CWowMainWindow::OnWTFConfigImportMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CWowWTFConfigManager> manager = wtf_config_manager();
  if (!manager) return;
  addons::FailureReason why = addons::FailureReason::kNone;
  // Both elements are read without a type test, so a missing one reads as "" and the manager
  // decides.
  const bool ok = manager->Import(ArgString(args, 0), ArgString(args, 1), &why);
  SendResult("wtf", "wtf_import_result", ok, why);
}

void CWowMainWindow::OnWTFConfigExportMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CWowWTFConfigManager> manager = wtf_config_manager();
  if (!manager) return;
  addons::FailureReason why = addons::FailureReason::kNone;
  const bool ok = manager->Export(ArgString(args, 0), ArgString(args, 1), &why);
  SendResult("wtf", "wtf_export_result", ok, why);
}

void CWowMainWindow::OnWTFConfigDownLoadMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CWowWTFConfigManager> manager = wtf_config_manager();
  if (!manager) return;
  // Only the id is copied into the task, not the argument list.
  const CefString user_id = ArgString(args, 0);
  PostToFile([this, manager, user_id] {
    addons::FailureReason why = addons::FailureReason::kNone;
    const bool ok = manager->Download(user_id, &why);
    // As with the other file-thread tasks, the reason goes out before the reply.
    if (!ok) SendFailureReason("wtf", why);
    Reply(FullName("WTFConfig_DownLoad"), BoolArguments({ok}));
  });
}

void CWowMainWindow::OnWTFConfigUpLoadMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CWowWTFConfigManager> manager = wtf_config_manager();
  if (!manager) return;
  const CefString user_id = ArgString(args, 0);
  PostToFile([this, manager, user_id] {
    addons::FailureReason why = addons::FailureReason::kNone;
    const bool ok = manager->Upload(user_id, &why);
    if (!ok) SendFailureReason("wtf", why);
    Reply(FullName("WTFConfig_UpLoad"), BoolArguments({ok}));
  });
}

// ---- Original-art patch and model-replacement tools ----

void CWowMainWindow::OnIsInstallOriginalMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<COriginal> patch = original();
  if (!patch) return;
  Reply(FullName("IsInstallOriginal"), BoolArguments({patch->IsInstalled()}));
}

void CWowMainWindow::OnInstallOriginalMessage(CefRefPtr<CefListValue> args) {
  // This does not use the patch component: it flips the override line of Config.wtf on the file
  // thread and replies with the resulting flag (the previous flag when the flip failed).
  PostToFile([this] {
    const bool flag = ToggleOverrideArchive();
    Reply(FullName("InstallOriginal"), BoolArguments({flag}));
  });
}

void CWowMainWindow::OnUnInstallOriginalMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<COriginal> patch = original();
  if (!patch) return;
  // The removal runs on the calling thread, and its result is the reply.
  Reply(FullName("UnInstallOriginal"), BoolArguments({patch->Uninstall()}));
}

void CWowMainWindow::OnInstallOriginalCancelMessage(CefRefPtr<CefListValue> args) {
  // The cancel reaches the patch only if one exists, and nothing is replied.
  if (CefRefPtr<COriginal> patch = original()) patch->CancelInstall();
}

void CWowMainWindow::OnIsInstallModelReplaceMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CModelReplace> tools = model_replace();
  if (!tools) return;
  Reply(FullName("IsInstallModelReplace"), BoolArguments({tools->IsInstalled()}));
}

void CWowMainWindow::OnInstallModelReplaceMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CModelReplace> tools = model_replace();
  if (!tools) return;
  Reply(FullName("InstallModelReplace"), BoolArguments({tools->Install()}));
}

// ---- Character binding ----

void CWowMainWindow::OnRoleBindShowBindWndMessage(CefRefPtr<CefListValue> args) {
  // The arguments are read without a type test, so missing ones read as "", "" and 0.
  const CefString first = ArgString(args, 0);
  const CefString second = ArgString(args, 1);
  const int32_t number = ArgInt(args, 2);
  CefRefPtr<CBindCharacterWindow> window = bind_window();
  if (!window) {
    window = new CBindCharacterWindow(this);
    // Stored before Create, so a later message finds this same object even if the window cannot be
    // made.
    Store(bind_window_, window);
    window->Create(GetHWND());
  } else {
    const win::HWND hwnd = window->GetHWND();
    // The user closed it: the same object makes its window again.
    if (!hwnd || !win::IsWindow(hwnd)) window->Create(GetHWND());
  }
  // The window is checked again after either branch, since Create may leave no window.
  const win::HWND bind_hwnd = window->GetHWND();
  if (!bind_hwnd || !win::IsWindow(bind_hwnd)) {
    // Centring on no window would move the main window to the screen's middle.
    LOG(ERROR) << "RoleBind_ShowBindWnd: the binding window cannot be created";
    return;
  }
  // The binding data is set only once a live window exists.
  window->SetBindData(first, second, false, number);
  CenterWindow(bind_hwnd);
}

void CWowMainWindow::OnRoleBindAddIgnoreMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CRoleBind> binding = role_bind();
  if (!binding) return;
  BindCharacterInfo character;
  // Any std::exception raised while parsing or reading is logged, and nothing is added.
  try {
    Json::Value root;
    if (!base::ParseJsonText(ArgString(args, 0).ToString(), &root)) {
      LOG(WARNING) << "RoleBind_AddIgnore: the text is no JSON";
      return;
    }
    // The read is all or nothing, so a record that fails it adds no character.
    if (!ReadIgnoredCharacter(root, &character)) {
      LOG(WARNING) << "RoleBind_AddIgnore: not a character record";
      return;
    }
  } catch (const std::exception& e) {
    LOG(WARNING) << "RoleBind_AddIgnore: " << e.what();
    return;
  }
  // Outside the try, so it runs only after a complete read.
  binding->AddIgnored(character);
}

void CWowMainWindow::OnRoleBindRemoveAllIgnoreMessage(CefRefPtr<CefListValue> args) {
  // The ignored characters are all removed only if a binding component exists, and nothing is
  // replied.
  if (CefRefPtr<CRoleBind> binding = role_bind()) binding->RemoveAllIgnored();
}

// ---- Fonts ----

void CWowMainWindow::OnFontShowMessage(CefRefPtr<CefListValue> args) { NotifyFontWindow(true); }

void CWowMainWindow::OnFontExitMessage(CefRefPtr<CefListValue> args) { NotifyFontWindow(false); }

// Without a font manager there is no reply.
void CWowMainWindow::OnGetFontsMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CFontManager> fonts = font_manager();
  if (!fonts) return;
  CefString json;
  fonts->GetFontsJson(&json);
  Reply(FullName("GetFonts"), TextArgument(json));
}

void CWowMainWindow::OnAddAllFontsMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CFontManager> fonts = font_manager();
  if (!fonts) return;
  // Element 0 is passed without a type test, so a missing one reads as "".
  Reply(FullName("AddAllFonts"), BoolArguments({fonts->AddAllFonts(ArgString(args, 0))}));
}

void CWowMainWindow::OnDelAllFontsMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CFontManager> fonts = font_manager();
  if (!fonts) return;
  // The deletion takes no argument; the reply carries its result.
  Reply(FullName("DelAllFonts"), BoolArguments({fonts->DelAllFonts()}));
}

void CWowMainWindow::OnAddMainFontMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CFontManager> fonts = font_manager();
  if (!fonts) return;
  // As with AddAllFonts, element 0 is passed as it reads, "" when missing.
  Reply(FullName("AddMainFont"), BoolArguments({fonts->AddMainFont(ArgString(args, 0))}));
}

void CWowMainWindow::OnDelMainFontMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CFontManager> fonts = font_manager();
  if (!fonts) return;
  Reply(FullName("DelMainFont"), BoolArguments({fonts->DelMainFont()}));
}

void CWowMainWindow::OnAddFightFontMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CFontManager> fonts = font_manager();
  if (!fonts) return;
  Reply(FullName("AddFightFont"), BoolArguments({fonts->AddFightFont(ArgString(args, 0))}));
}

void CWowMainWindow::OnDelFightFontMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CFontManager> fonts = font_manager();
  if (!fonts) return;
  Reply(FullName("DelFightFont"), BoolArguments({fonts->DelFightFont()}));
}

void CWowMainWindow::OnAddChatFontMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CFontManager> fonts = font_manager();
  if (!fonts) return;
  Reply(FullName("AddChatFont"), BoolArguments({fonts->AddChatFont(ArgString(args, 0))}));
}

void CWowMainWindow::OnDelChatFontMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CFontManager> fonts = font_manager();
  if (!fonts) return;
  Reply(FullName("DelChatFont"), BoolArguments({fonts->DelChatFont()}));
}
