#include "foundation/file_util.h"

#include <unistd.h>
#include <tinyxml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "foundation/encoding_util.h"
#include "platform/base/edition.h"
#include "platform/base/file_access.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/paths.h"
#include "platform/base/string_util.h"
#include "platform/base/utf.h"
#include "platform/process/process_list.h"
#include "platform/process/spawn.h"

namespace fs = std::filesystem;

namespace {

// --- Searches -------------------------------------------------------------

// The extension with its dot, from the last dot of the name; "" without one.
std::string_view ExtensionOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

class ExtensionSet {
 public:
  explicit ExtensionSet(const std::vector<std::wstring>& extensions) {
    for (const std::wstring& ext : extensions) narrow_.push_back(base::WideToUTF8(ext));
  }
  bool empty() const { return narrow_.empty(); }
  bool Matches(std::string_view file_name) const {
    const std::string_view ext = ExtensionOf(file_name);
    if (ext.empty()) return false;
    return std::any_of(narrow_.begin(), narrow_.end(), [ext](const std::string& wanted) {
      return base::EqualsIgnoringAsciiCase(ext, wanted);
    });
  }

 private:
  std::vector<std::string> narrow_;
};

// One entry of a folder, typed without following a link, plus what a link
// points at.
struct Entry {
  fs::path path;
  bool is_link = false;
  bool is_folder = false;        // a folder, or a link to one
  bool is_regular_file = false;  // a regular file, or a link to one
};

// The entries of `folder` in UTF-8 byte order of their names. Entries whose
// type cannot be read are left out; an unreadable folder gives none.
std::vector<Entry> ListFolder(const fs::path& folder) {
  std::vector<Entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    const fs::file_status own = it->symlink_status(type_ec);
    if (type_ec) continue;
    Entry entry;
    entry.path = it->path();
    entry.is_link = fs::is_symlink(own);
    // A dangling link reads as not found, which makes it neither kind.
    const fs::file_status target = entry.is_link ? fs::status(entry.path, type_ec) : own;
    entry.is_folder = fs::is_directory(target);
    entry.is_regular_file = fs::is_regular_file(target);
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.path.filename().native() < b.path.filename().native();
  });
  return entries;
}

struct SearchResult {
  std::vector<fs::path> folders;
  std::vector<fs::path> files;
};

void Search(const fs::path& folder, const ExtensionSet& extensions, bool include_folders,
            bool top_level_only, SearchResult* result) {
  for (const Entry& entry : ListFolder(folder)) {
    if (entry.is_folder) {
      if (include_folders) result->folders.push_back(entry.path);
      // A link is never entered: it may lead outside the root or back up.
      if (!top_level_only && !entry.is_link)
        Search(entry.path, extensions, include_folders, top_level_only, result);
    } else if (entry.is_regular_file && extensions.Matches(entry.path.filename().native())) {
      result->files.push_back(entry.path);
    }
  }
}

std::vector<std::wstring> SearchAsWide(const fs::path& root,
                                       const std::vector<std::wstring>& extensions,
                                       bool include_folders, bool top_level_only) {
  SearchResult result;
  Search(root, ExtensionSet(extensions), include_folders, top_level_only, &result);
  std::vector<std::wstring> out;
  out.reserve(result.folders.size() + result.files.size());
  for (const fs::path& p : result.folders) out.push_back(base::UTF8ToWide(p.native()));
  for (const fs::path& p : result.files) out.push_back(base::UTF8ToWide(p.native()));
  return out;
}

void DeleteBelow(const fs::path& folder, const ExtensionSet& keep) {
  for (const Entry& entry : ListFolder(folder)) {
    if (entry.is_folder) {
      if (!entry.is_link) DeleteBelow(entry.path, keep);
      continue;
    }
    if (keep.Matches(entry.path.filename().native())) continue;
    // remove() unlinks a link itself and never touches what it points at.
    std::error_code ec;
    if (!fs::remove(entry.path, ec) && ec)
      LOG(WARNING) << "cannot delete " << entry.path.filename().string() << ": "
                   << ec.message();
  }
}

// --- Shell ------------------------------------------------------------------

std::mutex g_open_url_hook_mutex;
std::function<void(const std::vector<std::string>&)> g_open_url_hook;

// --- Config.wtf -----------------------------------------------------------

// A line "SET accountName <value>" or "SET QZClient <value>": split at every
// blank (empty pieces kept), each piece trimmed, the third piece not empty.
bool IsAccountLine(std::string_view line) {
  std::string_view pieces[3];
  size_t count = 0;
  size_t start = 0;
  while (count < 3) {
    const size_t blank = line.find(' ', start);
    pieces[count++] = base::TrimAsciiWhitespace(line.substr(start, blank - start));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  return count == 3 && pieces[0] == "SET" &&
         (pieces[1] == "accountName" || pieces[1] == "QZClient") && !pieces[2].empty();
}

bool IsSafeAccountName(std::wstring_view name) {
  return std::none_of(name.begin(), name.end(), [](wchar_t c) {
    return c == L'"' || c == L'\r' || c == L'\n' || c == L'\0';
  });
}

}  // namespace

bool IsWebAddress(std::string_view address) {
  const size_t colon = address.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = address.substr(0, colon);
  if (!base::EqualsIgnoringAsciiCase(scheme, "http") &&
      !base::EqualsIgnoringAsciiCase(scheme, "https"))
    return false;
  // A control character (NUL above all) would cut or bend the argument.
  return std::none_of(address.begin(), address.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

bool GetTempDataDir(fs::path* path) {
  const fs::path base_folder = base::TempFolderBase();
  if (base_folder.empty()) return false;
  // The user id in the name keeps users of a shared /tmp apart.
  const fs::path folder =
      base_folder / (std::string(base::CurrentEditionTable().temp_folder_name) + "-" +
                     std::to_string(::geteuid()));
  const bool ok = base::EnsurePrivateFolder(folder);
  if (ok && path) *path = folder;
  return ok;
}

bool GetTempDataDirCef(CefString* text) {
  if (!text) return false;
  text->clear();
  fs::path folder;
  if (!GetTempDataDir(&folder)) return false;
  text->FromString(folder.native());
  return true;
}

bool CreateDirectoryIfMissing(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return true;
  fs::create_directories(path, ec);
  // Another thread or process may have made it meanwhile; only the end
  // state counts.
  return fs::is_directory(path, ec);
}

bool Is64BitOS() { return base::Is64BitMachine(); }

bool LoadXmlFile(TiXmlDocument* document, std::wstring_view path) {
  if (!document) return false;
  const std::string narrow = base::WideToUTF8(path);
  // Opened without blocking: a FIFO in place of the file would otherwise
  // wait for a writer forever.
  FILE* file = narrow.find('\0') == std::string::npos ? base::OpenRegularFileStream(narrow)
                                                       : nullptr;
  if (!file) {
    document->SetError(TiXmlBase::TIXML_ERROR_OPENING_FILE, nullptr, nullptr,
                       TIXML_ENCODING_UNKNOWN);
    return false;
  }
  document->SetValue(narrow);
  const bool ok = document->LoadFile(file, TIXML_ENCODING_UTF8);
  std::fclose(file);
  if (!ok)
    LOG(WARNING) << "cannot parse " << fs::path(narrow).filename().string() << ": "
                 << document->ErrorDesc();
  return ok;
}

bool SaveXmlFile(const TiXmlDocument& document, std::wstring_view path) {
  const std::string narrow = base::WideToUTF8(path);
  if (narrow.empty() || narrow.find('\0') != std::string::npos) return false;
  // The document prints itself into memory exactly as it would into a file;
  // the file is then replaced in one step.
  char* buffer = nullptr;
  size_t size = 0;
  FILE* stream = ::open_memstream(&buffer, &size);
  if (!stream) return false;
  const bool printed = document.SaveFile(stream);
  std::fclose(stream);
  std::string content(buffer ? buffer : "", size);
  std::free(buffer);
  if (!printed) return false;
  return base::WriteFileAtomically(fs::path(narrow), content);
}

void FindFiles(const fs::path& root, const std::vector<std::wstring>& extensions,
               bool include_folders, bool top_level_only, std::vector<CefString>* out) {
  if (!out) return;
  out->clear();
  for (const std::wstring& item : SearchAsWide(root, extensions, include_folders, top_level_only))
    out->emplace_back(item);
}

void FindFilesW(const fs::path& root, const std::vector<std::wstring>& extensions,
                bool include_folders, bool top_level_only, std::vector<std::wstring>* out) {
  if (!out) return;
  *out = SearchAsWide(root, extensions, include_folders, top_level_only);
}

void DeleteFilesExcept(const fs::path& folder, const std::vector<std::wstring>& extensions) {
  const ExtensionSet keep(extensions);
  if (keep.empty()) return;
  DeleteBelow(folder, keep);
}

bool IsProcessRunning(std::wstring_view program_name) {
  return platform::IsProcessNameRunning(base::WideToUTF8(program_name));
}

void TrimTrailingSlashes(CefString* text) {
  if (!text) return;
  std::u16string trimmed = text->ToString16();
  while (!trimmed.empty() && (trimmed.back() == u'/' || trimmed.back() == u'\\'))
    trimmed.pop_back();
  *text = CefString(trimmed);
}

void SplitNonEmptyA(std::string_view text, std::vector<std::string>* out,
                    std::string_view delimiter) {
  if (!out) return;
  const size_t first = text.find_first_not_of(delimiter);
  if (first == std::string_view::npos) return;
  text.remove_prefix(first);
  if (delimiter.empty()) {
    out->emplace_back(text);
    return;
  }
  while (!text.empty()) {
    const size_t cut = text.find(delimiter);
    const std::string_view piece = text.substr(0, cut);
    if (!piece.empty()) out->emplace_back(piece);
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + delimiter.size());
  }
}

void OpenUrlInShell(std::string_view address) {
  if (!IsWebAddress(address)) {
    LOG(WARNING) << "not opening a non-web address in the browser";
    return;
  }
  const std::vector<std::string> argv = {"xdg-open", std::string(address)};
  std::function<void(const std::vector<std::string>&)> hook;
  {
    std::lock_guard<std::mutex> lock(g_open_url_hook_mutex);
    hook = g_open_url_hook;
  }
  if (hook) {
    hook(argv);
    return;
  }
  platform::SpawnRequest request;
  request.program = argv[0];
  request.arguments.assign(argv.begin() + 1, argv.end());
  request.search_path = true;
  // Not waited for: the child is reaped on its own.
  platform::StartProcess(request);
}

void SetOpenUrlHookForTesting(std::function<void(const std::vector<std::string>& argv)> hook) {
  std::lock_guard<std::mutex> lock(g_open_url_hook_mutex);
  g_open_url_hook = std::move(hook);
}

std::string GetExeDirectoryA() {
  return base::WideToUTF8(GetExeDirectoryW());
}

void WriteAccountToConfigWtf(const fs::path& config_path, std::wstring_view account_name) {
  if (!IsSafeAccountName(account_name)) {
    LOG(ERROR) << "account name refused: it holds a quote or a control character";
    return;
  }
  std::error_code ec;
  if (!fs::exists(config_path, ec)) return;
  const std::optional<std::string> content = base::ReadFileToString(config_path);
  if (!content) {
    LOG(WARNING) << "cannot read " << config_path.filename().string();
    return;
  }
  std::string text;
  text.reserve(content->size() + 64);
  // Whole lines, each with its own line end; kept lines go back unchanged.
  size_t start = 0;
  while (start < content->size()) {
    size_t end = content->find('\n', start);
    end = end == std::string::npos ? content->size() : end + 1;
    const std::string_view line(content->data() + start, end - start);
    if (!IsAccountLine(line)) text.append(line);
    start = end;
  }
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  text += "SET accountName \"" + base::WideToUTF8(account_name) + "\"\n";
  text += "SET QZClient \"1\"\n";
  std::error_code mode_error;
  const fs::perms perms = fs::status(config_path, mode_error).permissions();
  const unsigned mode = mode_error ? 0644 : static_cast<unsigned>(perms & fs::perms::mask);
  if (!base::WriteFileAtomically(config_path, text, mode))
    LOG(ERROR) << "cannot rewrite " << config_path.filename().string();
}
