#include "addons/add_ons_txt_states.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/utf.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSwitchFileName[] = "AddOns.txt";
constexpr int kCharacterDepth = 3;  // account, realm, character
constexpr char kEnabled[] = "enabled";
constexpr char kDisabled[] = "disabled";

// The game's own matcher takes blanks in the ASCII sense only.
bool IsLineSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsNameByte(char c) { return c != ':' && !IsLineSpace(c); }

size_t SkipSpace(std::string_view line, size_t i) {
  while (i < line.size() && IsLineSpace(line[i])) ++i;
  return i;
}

size_t SkipName(std::string_view line, size_t i) {
  while (i < line.size() && IsNameByte(line[i])) ++i;
  return i;
}

// A whole line is an entry when it reads: blanks, a name, blanks, ":",
// blanks, a state, and nothing after it. Names and states hold neither
// blanks nor colons, so each is the longest run at its place.
bool MatchEntry(std::string_view line, std::string_view& name, std::string_view& state) {
  size_t i = SkipSpace(line, 0);
  size_t start = i;
  i = SkipName(line, i);
  if (i == start) return false;
  name = line.substr(start, i - start);
  i = SkipSpace(line, i);
  if (i == line.size() || line[i] != ':') return false;
  i = SkipSpace(line, i + 1);
  start = i;
  i = SkipName(line, i);
  if (i == start || i != line.size()) return false;
  state = line.substr(start, i - start);
  return true;
}

std::map<std::string, std::string> ParseSwitchFile(std::string_view content) {
  std::map<std::string, std::string> states;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find('\n', pos);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(pos, end - pos);
    pos = end + 1;
    // Files the game wrote end their lines with CR LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view name, state;
    if (MatchEntry(line, name, state)) states[std::string(name)] = std::string(state);
  }
  return states;
}

std::string FormatSwitchFile(const std::map<std::string, std::string>& states) {
  std::string out;
  for (const auto& [name, state] : states) {
    out += name;
    out += ": ";
    out += state;
    out += "\r\n";
  }
  return out;
}

// A name one line can hold and the matcher gives back unchanged.
bool IsWritableName(std::string_view name) {
  if (name.empty()) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F || c == ':';
  });
}

std::string TrimTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

int DepthBelow(std::string_view base, const fs::path& path) {
  const std::string full = TrimTrailingSeparators(path.native());
  if (full.size() <= base.size() || !std::string_view(full).starts_with(base)) return 0;
  std::string_view rest = std::string_view(full).substr(base.size());
  if (!base.ends_with('/')) {
    if (rest.front() != '/') return 0;
    rest.remove_prefix(1);
  }
  if (rest.empty()) return 0;
  return static_cast<int>(std::count(rest.begin(), rest.end(), '/')) + 1;
}

// Character folders are the folders exactly three levels down; nothing
// deeper is looked at. `depth` is how far `folder` lies below the account
// folder.
void CollectCharacterFolders(const fs::path& folder, int depth, std::vector<fs::path>& out) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    if (depth + 1 == kCharacterDepth) {
      out.push_back(it->path());
    } else {
      CollectCharacterFolders(it->path(), depth + 1, out);
    }
  }
}

}  // namespace

bool CAddOnsTxtStates::SetRoot(const fs::path& account_folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  account_folder_ = TrimTrailingSeparators(account_folder.native());
  files_.clear();
  // Changes not saved belong to the account folder that is left.
  pending_.clear();
  LoadLocked(account_folder_);
  return true;
}

void CAddOnsTxtStates::Load(const fs::path& account_folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  LoadLocked(account_folder);
}

CAddOnsTxtStates::SwitchFile CAddOnsTxtStates::ReadSwitchFile(const fs::path& file) {
  SwitchFile entry;
  // Only a file known to be absent counts as new; one that could not even
  // be looked at is left alone like an unreadable one.
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() != fs::file_type::not_found) {
    if (std::optional<std::string> content = base::ReadFileToString(file)) {
      entry.states = ParseSwitchFile(*content);
    } else {
      LOG(WARNING) << "cannot read " << file.string() << "; it will not be rewritten";
      entry.unreadable = true;
    }
  }
  return entry;
}

void CAddOnsTxtStates::LoadLocked(const fs::path& account_folder) {
  std::vector<fs::path> characters;
  CollectCharacterFolders(TrimTrailingSeparators(account_folder.native()), 0, characters);
  for (const fs::path& character : characters) {
    const fs::path file = character / kSwitchFileName;
    files_[file] = ReadSwitchFile(file);
  }
}

int CAddOnsTxtStates::GetState(std::wstring_view folder_name) const {
  const std::string name = base::WideToUTF8(folder_name);
  std::lock_guard<std::mutex> lock(mutex_);
  return GetStateLocked(name);
}

int CAddOnsTxtStates::GetStateLocked(const std::string& name) const {
  size_t disabled = 0;
  for (const auto& [path, file] : files_) {
    const auto it = file.states.find(name);
    if (it != file.states.end() && base::EqualsIgnoringAsciiCase(it->second, kDisabled))
      ++disabled;
  }
  if (disabled == 0) return 0;
  return disabled == files_.size() ? 1 : 2;
}

bool CAddOnsTxtStates::SetState(std::wstring_view folder_name, int value) {
  const std::string name = base::WideToUTF8(folder_name);
  std::lock_guard<std::mutex> lock(mutex_);
  return SetStateLocked(name, value);
}

bool CAddOnsTxtStates::SetStateLocked(const std::string& name, int value) {
  if (value != 0 && value != 1) return false;
  if (!IsWritableName(name)) {
    // The name itself is not logged: it may hold a line break.
    LOG(WARNING) << "refused an add-on folder name that one line of AddOns.txt cannot hold";
    return false;
  }
  if (files_.empty()) return false;
  const char* state = value == 1 ? kDisabled : kEnabled;
  for (auto& [path, file] : files_) file.states[name] = state;
  pending_[name] = state;
  return true;
}

void CAddOnsTxtStates::RemoveFolder(std::wstring_view folder_name) {
  const std::string name = base::WideToUTF8(folder_name);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [path, file] : files_) file.states.erase(name);
  pending_[name] = std::nullopt;
}

bool CAddOnsTxtStates::Save() {
  std::lock_guard<std::mutex> lock(mutex_);
  return SaveLocked();
}

bool CAddOnsTxtStates::SaveLocked() {
  bool ok = true;
  // A file that is not written keeps what it holds, and so does the store:
  // what it tells of the switches is what the game will read, never a change
  // that did not reach the file.
  for (auto& [path, file] : files_) {
    SwitchFile current = ReadSwitchFile(path);
    if (current.unreadable) {
      LOG(WARNING) << "not rewriting unreadable " << path.string();
      file = std::move(current);
      ok = false;
      continue;
    }
    SwitchFile changed = current;
    for (const auto& [name, state] : pending_) {
      if (state) {
        changed.states[name] = *state;
      } else {
        changed.states.erase(name);
      }
    }
    if (base::WriteFileAtomically(path, FormatSwitchFile(changed.states))) {
      file = std::move(changed);
    } else {
      file = std::move(current);
      ok = false;
    }
  }
  pending_.clear();
  return ok;
}

bool CAddOnsTxtStates::SwitchAndSave(const std::vector<std::wstring>& folder_names, int value) {
  std::lock_guard<std::mutex> lock(mutex_);
  LoadLocked(account_folder_);
  bool result = false;
  for (const std::wstring& folder : folder_names) {
    const std::string name = base::WideToUTF8(folder);
    if (GetStateLocked(name) == value) continue;
    result = SetStateLocked(name, value);
    if (!result) break;
  }
  const bool saved = SaveLocked();
  return result && saved;
}

bool CAddOnsTxtStates::RemoveAndSave(const std::vector<std::wstring>& folder_names) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::wstring& folder : folder_names) {
    const std::string name = base::WideToUTF8(folder);
    for (auto& [path, file] : files_) file.states.erase(name);
    pending_[name] = std::nullopt;
  }
  return SaveLocked();
}

int CAddOnsTxtStates::GetDepth(const fs::path& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return DepthBelow(account_folder_, path);
}
