/*
 * Keeps the client's JSON settings document and what hangs off it. Every accepted change is pushed
 * to the pages as the whole document through the sink, and a change of launch_with_windows turns
 * the auto-run entry on or off. Game-path reads and writes take doc_mutex_ and count the change
 * notices they cause. Those notices are sent only after the lock is released, because sending one
 * reads the path again. Login fields are enciphered, Base64-encoded and kept in the local-info
 * "Guest" section under login_mutex_. The first-run flag and the legacy settings come from the
 * edition's key in the local-machine registry.
 */
#include "client/wow_config_manager.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "client/auto_run.h"
#include "foundation/base64.h"
#include "foundation/local_info.h"
#include "platform/base/json_compat.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/paths.h"
#include "platform/base/program_files.h"
#include "platform/base/utf.h"
#include "platform/registry/registry.h"

namespace {

namespace fs = std::filesystem;

using platform::RegistryRoot;

constexpr char kSetConfigMessage[] = "qz.action.onSetConfig";
constexpr char kSetDefaultConfigMessage[] = "qz.action.onSetDefaultConfig";
// The arguments every auto-run registration in this file is given.
constexpr wchar_t kAutoRunArguments[] = L"-silent -autorun";
constexpr wchar_t kLauncherName[] = L"World of Warcraft Launcher.exe";

constexpr wchar_t kGuestSection[] = L"Guest";

// The legacy add-on list is read only up to this size (its UTF-16 form with
// the terminating zero, as the registry held it).
constexpr size_t kMaxAddonValueBytes = 20480;

std::wstring Widen(std::string_view text) { return base::UTF8ToWide(text); }

// Any text the older Json::Reader parses to an object passes; both parse errors and exceptions
// give false.
bool IsJsonObject(const CefString& text) {
  try {
    TAMWICK_ALLOW_DEPRECATED_BEGIN
    Json::Reader reader;
    Json::Value root;
    const bool parsed = reader.parse(text.ToString(), root, /*collectComments=*/false);
    TAMWICK_ALLOW_DEPRECATED_END
    return parsed && root.isObject();
  } catch (const std::exception&) {
    return false;
  }
}

// Strict standard Base64: groups of four alphabet characters, "=" only as
// the last one or two characters.
bool IsStrictBase64(std::string_view text) {
  // "QQ==" passes; "QQ=" fails here on its length.
  if (text.size() % 4 != 0) return false;
  size_t padding = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=') {
      ++padding;
      // A "=" passes only among the last two characters: "Q=Q=" fails at index 1, since 1 + 2 < 4.
      if (i + 2 < text.size() || padding > 2) return false;
    } else if (!alphabet || padding > 0) {
      return false;
    }
  }
  return true;
}

// Text made only of white space gives an empty string.
std::wstring TrimWhiteSpace(std::wstring_view text) {
  constexpr std::wstring_view kWhiteSpace = L" \t\r\n\v\f";
  const size_t begin = text.find_first_not_of(kWhiteSpace);
  if (begin == std::wstring_view::npos) return {};
  const size_t end = text.find_last_not_of(kWhiteSpace);
  return std::wstring(text.substr(begin, end - begin + 1));
}

// There is always at least one part: L"" gives one empty part, and L"a,,b" gives "a", "" and "b".
std::vector<std::wstring> Split(std::wstring_view text, wchar_t separator) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  while (true) {
    const size_t stop = text.find(separator, start);
    // A length of npos takes the rest of the text as the last part.
    parts.emplace_back(text.substr(start, stop == std::wstring_view::npos ? stop : stop - start));
    if (stop == std::wstring_view::npos) break;
    start = stop + 1;
  }
  return parts;
}

// The add-on choices of the legacy "addon" value ("Foo=1,Bar=0"): every piece
// of exactly two non-empty trimmed parts.
Json::Value ParseLegacyAddons(std::wstring_view value) {
  Json::Value list(Json::arrayValue);
  for (const std::wstring& piece : Split(value, L',')) {
    std::vector<std::wstring> parts = Split(piece, L'=');
    // Pieces such as "Foo=1=2" or "Baz" are skipped because they do not have exactly two parts.
    if (parts.size() != 2) continue;
    const std::wstring name = TrimWhiteSpace(parts[0]);
    const std::wstring install = TrimWhiteSpace(parts[1]);
    if (name.empty() || install.empty()) continue;
    Json::Value entry(Json::objectValue);
    entry["name"] = base::WideToUTF8(name);
    // Only the exact text "1" installs: " Bar = 0 " gives Bar false, and "yes" also gives false.
    entry["install"] = install == L"1";
    list.append(entry);
  }
  return list;
}

// The launcher path for a game path inside `other_folder` ("_retail_" in the
// Classic build): that folder's parent + the launcher. Both "\" and "/"
// separate; the join keeps the separator the path uses there.
std::optional<std::wstring> MoveOutOfOtherEdition(const std::wstring& path,
                                                  std::wstring_view other_folder) {
  // With other folder "_retail_", the path "D:\Games\WoW\_retail_\Wow.exe" gives folder_path
  // "D:\Games\WoW\_retail_" and folder_name "_retail_". The result is "D:\Games\WoW\" followed by
  // the launcher name.
  const size_t file_sep = path.find_last_of(L"\\/");
  // A bare file name has no folder to test.
  if (file_sep == std::wstring::npos) return std::nullopt;
  const std::wstring_view folder_path = std::wstring_view(path).substr(0, file_sep);
  const size_t folder_sep = folder_path.find_last_of(L"\\/");
  const std::wstring_view folder_name = folder_sep == std::wstring_view::npos
                                            ? folder_path
                                            : folder_path.substr(folder_sep + 1);
  if (!base::EqualsIgnoringAsciiCase(folder_name, other_folder)) return std::nullopt;
  // "_retail_\Wow.exe" has no parent to keep, so the launcher name alone is returned.
  if (folder_sep == std::wstring_view::npos) return std::wstring(kLauncherName);
  // Taking up to folder_sep + 1 keeps the separator that stood before the folder.
  return std::wstring(folder_path.substr(0, folder_sep + 1)) + kLauncherName;
}

}  // namespace

// Only the app name depends on the edition. The same text is handed to the base class with the
// path and sent to the pages by PushDefaultConfig.
std::string CWowConfigManager::DefaultConfigText(base::ClientEdition edition) {
  const std::string app_name(base::GetEditionTable(edition).program_name);
  return "{ \"app_name\": \"" + app_name +
         "\",\"autoupdate\": true,\"autoupdate_once\": false,\"launch_with_windows\": true,"
         "\"min_to_tray_with_windows\": true,\"close_alert\": true,\"closetype\": "
         "\"min_to_tray\",\"showtype_start_game\": \"min_to_tray\",\"show_changelog\": true,"
         "\"game_path\": \"\",\"isolation\": \"notify_isolation\",\"account_save\": false,"
         "\"account_name\": \"\",\"original\": false,\"modelreplace\": false}";
}

CWowConfigManager::CWowConfigManager(const CefString& path, IWowMainWindowSink* sink)
    : CJsonConfigurationFileBase(path, CefString(DefaultConfigText(base::CurrentEdition()))),
      edition_(base::CurrentEdition()),
      sink_(sink) {
  // The cipher is readied before any login field can be encoded or decoded. After that, the pages
  // get the current document and then the defaults.
  cipher_.Init();
  PushConfigToPages();
  PushDefaultConfig();
}

CWowConfigManager::~CWowConfigManager() { cipher_.Close(); }

CefString CWowConfigManager::GetConfigText() const { return GetContent(); }

bool CWowConfigManager::SetAll(const CefString& text) {
  if (!IsJsonObject(text)) {
    // Storing it would turn every setting into its fallback until the page
    // sends a good document again.
    LOG(ERROR) << "settings from the page are no JSON object; the stored ones are kept";
    PushConfigToPages();
    return false;
  }
  const base::EditionTable& table = base::GetEditionTable(edition_);
  int notices = 0;
  {
    std::lock_guard<std::mutex> lock(doc_mutex_);
    // The values before the change are read under the same lock as SetContent, so another thread's
    // change cannot slip in between.
    bool launch_before = false;
    GetBool("launch_with_windows", launch_before);
    std::wstring path_before;
    // Reading the old path may itself move it and add a notice; that rewrite is then replaced by
    // SetContent.
    ReadGamePathLocked(path_before, notices);

    SetContent(text);

    bool launch_after = false;
    GetBool("launch_with_windows", launch_after);
    // The auto-run entry is touched only when the flag changed, so saving other settings leaves it
    // as it is.
    if (launch_after != launch_before) {
      SetAutoRunEnabled(Widen(table.program_name), launch_after, kAutoRunArguments);
    }
    std::wstring path_after;
    ReadGamePathLocked(path_after, notices);
    // Notices add up. A new document whose path lies in the other edition's folder gives one
    // notice for the move and another because the moved path differs from the old one.
    if (path_after != path_before) ++notices;
  }
  // The pages get the stored document, including any path rewritten above.
  PushConfigToPages();
  // Sent after the lock is released; each notice reports the path that GamePathOrDefault gives
  // then.
  for (int i = 0; i < notices; ++i) NotifyGamePath();
  return true;
}

bool CWowConfigManager::GetAutoUpdate(bool& value) const {
  // Each getter seeds its fallback before the read, so a failed read leaves that value: false
  // here, true for min_to_tray_with_windows.
  value = false;
  return GetBool("autoupdate", value);
}

bool CWowConfigManager::GetAutoUpdateOnce(bool& value) const {
  value = false;
  return GetBool("autoupdate_once", value);
}

bool CWowConfigManager::GetMinToTrayWithWindows(bool& value) const {
  value = true;
  return GetBool("min_to_tray_with_windows", value);
}

bool CWowConfigManager::GetShowTypeStartGame(std::wstring& value) const {
  CefString text;
  if (!GetString("showtype_start_game", text)) {
    value = L"normal";
    return false;
  }
  value = text.ToWString();
  return true;
}

// Callers must hold doc_mutex_. A stored path inside the other edition's folder is rewritten in
// the document to the launcher beside that folder. The rewrite is counted as one notice for the
// caller to send after unlocking.
bool CWowConfigManager::ReadGamePathLocked(std::wstring& path, int& notices) {
  CefString stored;
  if (!GetString("game_path", stored)) {
    path.clear();
    return false;
  }
  path = stored.ToWString();
  const std::optional<std::wstring> moved =
      MoveOutOfOtherEdition(path, Widen(base::GetEditionTable(edition_).other_edition_folder));
  if (moved) {
    SetString("game_path", CefString(*moved));
    path = *moved;
    ++notices;
  }
  return true;
}

bool CWowConfigManager::GetGamePath(std::wstring& path) {
  int notices = 0;
  bool found;
  {
    std::lock_guard<std::mutex> lock(doc_mutex_);
    found = ReadGamePathLocked(path, notices);
  }
  // Sent outside the lock, because NotifyGamePath can read the path again through GetGamePath,
  // which takes doc_mutex_.
  for (int i = 0; i < notices; ++i) NotifyGamePath();
  return found;
}

bool CWowConfigManager::SetGamePath(const std::wstring& path) {
  bool stored;
  {
    std::lock_guard<std::mutex> lock(doc_mutex_);
    stored = SetString("game_path", CefString(path));
  }
  // Notifies even when the write failed, with whatever path is current then.
  NotifyGamePath();
  return stored;
}

std::wstring CWowConfigManager::GamePathOrDefault() {
  // With a sink, the answer comes wholly from the sink; the stored path is used only when there is
  // none.
  if (sink_) return sink_->GetGamePathOrDefault();
  std::wstring path;
  if (GetGamePath(path) && !path.empty()) return path;
  // With no stored path, the client program in the program folder is the fallback.
  return base::UTF8ToWide(
      (base::ProgramFolder() / std::string(base::ClientProgramName(edition_))).string());
}

void CWowConfigManager::NotifyGamePath() {
  // The mutex is recursive because notices can nest: GamePathOrDefault may call GetGamePath, which
  // may move the path and call NotifyGamePath again on the same thread.
  std::lock_guard<std::recursive_mutex> lock(notify_mutex_);
  Notify(GamePathOrDefault());
}

bool CWowConfigManager::EncodeLoginField(const std::wstring& field, std::wstring& stored) {
  stored.clear();
  // An empty field is stored as empty text and never reaches the cipher.
  if (field.empty()) return true;
  const std::string bytes = base::WideToUTF8(field);
  // A NUL would cut the field on decoding, which reads only up to the first zero. The size must
  // also stay below the cipher's buffer.
  if (bytes.find('\0') != std::string::npos || bytes.size() >= RC4Cipher::kEncryptBufferSize) {
    return false;
  }
  std::string enciphered;
  // The cipher reports success as 1.
  if (cipher_.Encrypt(bytes.data(), bytes.size(), &enciphered) != 1) return false;
  // Base64 turns the enciphered bytes into text that the local-info store can keep.
  stored = Widen(Base64Encode(enciphered.data(), enciphered.size()));
  return true;
}

std::wstring CWowConfigManager::DecodeLoginField(const std::wstring& stored) {
  const std::string text = base::WideToUTF8(stored);
  // Stray characters and misplaced padding are refused before anything is deciphered; every
  // failure on this path gives an empty field.
  if (text.empty() || !IsStrictBase64(text)) return {};
  size_t count = 0;
  const std::string enciphered = Base64Decode(text.data(), text.size(), count);
  if (enciphered.empty()) return {};
  std::string deciphered;
  if (cipher_.Decrypt(enciphered.data(), enciphered.size(), &deciphered) != 1) return {};
  // The field is cut at the first zero byte.
  const std::string field(deciphered.c_str());
  // A wrong key gives bytes that are no text.
  if (!base::IsValidUTF8(field)) return {};
  return Widen(field);
}

void CWowConfigManager::GetLoginInfo(std::wstring& user_name, std::wstring& user_token,
                                     bool& autologin) {
  std::lock_guard<std::mutex> lock(login_mutex_);
  user_name = DecodeLoginField(GetLocalInfoString(kGuestSection, L"user_name", L"").ToWString());
  user_token =
      DecodeLoginField(GetLocalInfoString(kGuestSection, L"user_token", L"").ToWString());
  autologin = GetLocalInfoInt(kGuestSection, L"autologin", 0) != 0;
}

bool CWowConfigManager::SetLoginInfo(const std::wstring& user_name,
                                     const std::wstring& user_token, bool autologin) {
  std::wstring stored_name;
  std::wstring stored_token;
  // Both fields are encoded before anything is written, so a failure writes neither of them.
  if (!EncodeLoginField(user_name, stored_name) || !EncodeLoginField(user_token, stored_token)) {
    // Never half a login: the old fields stay as they are.
    LOG(ERROR) << "login fields too long or holding NUL; nothing stored";
    return false;
  }
  std::lock_guard<std::mutex> lock(login_mutex_);
  // Every write is attempted even when an earlier one failed, because the write comes before the
  // && written.
  bool written = SetLocalInfoString(kGuestSection, L"user_name", stored_name);
  written = SetLocalInfoString(kGuestSection, L"user_token", stored_token) && written;
  written = SetLocalInfoInt(kGuestSection, L"autologin", autologin ? 1 : 0) && written;
  if (!written) LOG(ERROR) << "the login fields could not be written";
  return written;
}

int32_t CWowConfigManager::GetUpdateStatus(int32_t default_value) const {
  return GetSelfUpdateStatus(default_value);
}

bool CWowConfigManager::SetUpdateStatus(int32_t value) {
  return SetSelfUpdateStatus(value);
}

bool CWowConfigManager::IsFirstRun(bool& first_run) {
  const std::wstring key = Widen(base::GetEditionTable(edition_).registry_key);
  // The edition's key under the local machine is created when it is missing. If that fails, the
  // call returns false with first_run false.
  if (!platform::RegistryCreateKey(RegistryRoot::kLocalMachine, key)) {
    first_run = false;
    return false;
  }
  const std::optional<uint32_t> flag =
      platform::RegistryReadDword(RegistryRoot::kLocalMachine, key, L"firstrun");
  // A missing "firstrun" value counts as a first run; only a stored 0 means the client has run
  // before.
  first_run = !flag || *flag != 0;
  return true;
}

bool CWowConfigManager::SetFirstRun(bool first_run) {
  return platform::RegistryWriteDword(RegistryRoot::kLocalMachine,
                                      Widen(base::GetEditionTable(edition_).registry_key),
                                      L"firstrun", first_run ? 1 : 0);
}

bool CWowConfigManager::ImportLegacySettings(CefString& addon_list) {
  const base::EditionTable& table = base::GetEditionTable(edition_);
  const std::wstring key = Widen(table.registry_key);

  // The old install folder plus the launcher name becomes the game path only when that launcher
  // exists; SetGamePath then sends a notice.
  if (const std::optional<std::wstring> folder =
          platform::RegistryReadString(RegistryRoot::kLocalMachine, key, L"GamePath");
      folder && !folder->empty()) {
    const fs::path launcher =
        fs::path(base::WideToUTF8(*folder)) / base::WideToUTF8(kLauncherName);
    std::error_code ec;
    if (fs::exists(launcher, ec)) SetGamePath(base::UTF8ToWide(launcher.string()));
  }

  const std::wstring run_name = Widen(table.program_name);
  // The current auto-run state is registered again with this client's arguments and copied into
  // both start-up settings.
  const bool auto_run = IsAutoRun(run_name);
  SetAutoRunEnabled(run_name, auto_run, kAutoRunArguments);
  {
    std::lock_guard<std::mutex> lock(doc_mutex_);
    SetBool("launch_with_windows", auto_run);
    SetBool("min_to_tray_with_windows", auto_run);
  }

  Json::Value list(Json::arrayValue);
  if (const std::optional<std::wstring> addons =
          platform::RegistryReadString(RegistryRoot::kLocalMachine, key, L"addon")) {
    // This is the size as the registry held it: UTF-16 units plus the terminating zero, two bytes
    // each. 10239 units (20480 bytes) pass; 10240 do not.
    const size_t bytes = (base::WideToUTF16(*addons).size() + 1) * sizeof(char16_t);
    if (bytes > kMaxAddonValueBytes) {
      LOG(WARNING) << "the legacy add-on list is " << bytes << " bytes; it is not taken over";
    } else {
      list = ParseLegacyAddons(*addons);
    }
  }
  // The caller always gets the text of a JSON array, which is empty when the value is missing or
  // too big.
  addon_list = CefString(base::UTF8ToUTF16(base::StyledJsonText(list)));

  // Pushed once at the end, so the pages see the imported start-up settings.
  PushConfigToPages();
  return true;
}

void CWowConfigManager::PushConfigToPages() {
  // Without a sink, nothing is sent.
  if (sink_) sink_->SendPageMessage(kSetConfigMessage, GetContent());
}

void CWowConfigManager::PushDefaultConfig() {
  if (sink_) {
    sink_->SendPageMessage(kSetDefaultConfigMessage, CefString(DefaultConfigText(edition_)));
  }
}
