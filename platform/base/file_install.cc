#include "platform/base/file_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string_view>

#include "platform/base/file_access.h"
#include "platform/base/file_replace.h"
#include "platform/base/file_replace_internal.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"

namespace base {
namespace {

namespace fs = std::filesystem;
using namespace file_replace_internal;

// The journal is lines of tab-separated fields:
//   tamwick-install-journal 1
//   state <TAB> staging|ready
//   version <TAB> <text>
//   file <TAB> <device> <TAB> <inode> <TAB> <target> <TAB> <copy> <TAB> <backup>
// with the target relative to the root and the copy and backup as names in
// the target's folder. The copy's device and inode are 0 before "ready"; the
// backup is empty when the target had no old file.
constexpr std::string_view kHeader = "tamwick-install-journal 1";
constexpr std::string_view kStaging = "staging";
constexpr std::string_view kReady = "ready";

struct Entry {
  fs::path target;
  fs::path copy;
  fs::path backup;
  // The copy's identity, which its target has once it was renamed there.
  dev_t device = 0;
  ino_t inode = 0;
};

struct Journal {
  bool ready = false;
  std::string version;
  std::vector<Entry> entries;
};

bool Exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// True when the entry at `path` is the copy `entry` recorded: it was renamed
// there.
bool HoldsCopy(const fs::path& path, const Entry& entry) {
  struct stat st {};
  return entry.inode != 0 && ::lstat(path.c_str(), &st) == 0 && st.st_dev == entry.device &&
         st.st_ino == entry.inode;
}

bool RemoveIfThere(const fs::path& path) {
  if (path.empty() || ::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  LOG(ERROR) << "cannot remove " << path.string() << ": errno " << errno;
  return false;
}

void SyncFolders(const std::vector<Entry>& entries) {
  std::set<fs::path> folders;
  for (const Entry& entry : entries) folders.insert(FolderOf(entry.target));
  for (const fs::path& folder : folders) {
    if (!SyncFolder(folder)) LOG(WARNING) << "cannot flush " << folder.string();
  }
}

bool HasLineBreakOrTab(std::string_view text) {
  return text.find_first_of(std::string_view("\t\n\r\0", 4)) != std::string_view::npos;
}

// `target` relative to `root`, when it lies below it and the journal can
// hold its name.
std::optional<std::string> RelativeTarget(const fs::path& root, const fs::path& target) {
  const fs::path relative = target.lexically_normal().lexically_relative(root.lexically_normal());
  const std::string text = relative.string();
  if (text.empty() || !IsSafeRelativePath(text) || HasLineBreakOrTab(text)) return std::nullopt;
  return text;
}

std::string JournalText(bool ready, const std::string& version, const fs::path& root,
                        const std::vector<Entry>& entries) {
  std::string text(kHeader);
  text += "\nstate\t";
  text += ready ? kReady : kStaging;
  text += "\nversion\t";
  for (char c : version) text.push_back(c == '\t' || c == '\n' || c == '\r' || c == '\0' ? ' ' : c);
  text += "\n";
  for (const Entry& entry : entries) {
    text += "file\t" + std::to_string(entry.device) + "\t" + std::to_string(entry.inode) + "\t" +
            *RelativeTarget(root, entry.target) + "\t" + entry.copy.filename().string() + "\t" +
            entry.backup.filename().string() + "\n";
  }
  return text;
}

bool WriteJournal(const InstallJournal& journal, bool ready, const std::vector<Entry>& entries) {
  if (WriteFileAtomically(journal.path, JournalText(ready, journal.version, journal.root, entries),
                          0600)) {
    return true;
  }
  LOG(ERROR) << "cannot write the install journal " << journal.path.string();
  return false;
}

std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::optional<unsigned long long> Number(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// A copy or backup name must be a sibling temporary name: nothing else in
// the target's folder is ever renamed or removed on the journal's word.
std::optional<fs::path> SiblingOf(const fs::path& target, std::string_view name, bool optional) {
  if (name.empty() && optional) return fs::path();
  if (name.find('/') != std::string_view::npos || !IsSiblingTempName(name)) return std::nullopt;
  return target.parent_path() / std::string(name);
}

std::optional<Journal> ReadJournal(const fs::path& path, const fs::path& root) {
  const std::optional<std::string> text = ReadFileToString(path);
  if (!text) return std::nullopt;
  std::vector<std::string_view> lines = SplitAt(*text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() < 3 || lines[0] != kHeader) return std::nullopt;
  Journal journal;
  const std::vector<std::string_view> state = SplitAt(lines[1], '\t');
  if (state.size() != 2 || state[0] != "state" || (state[1] != kReady && state[1] != kStaging))
    return std::nullopt;
  journal.ready = state[1] == kReady;
  const std::vector<std::string_view> version = SplitAt(lines[2], '\t');
  if (version.size() != 2 || version[0] != "version") return std::nullopt;
  journal.version = std::string(version[1]);
  for (size_t i = 3; i < lines.size(); ++i) {
    const std::vector<std::string_view> fields = SplitAt(lines[i], '\t');
    if (fields.size() != 6 || fields[0] != "file") return std::nullopt;
    const auto device = Number(fields[1]);
    const auto inode = Number(fields[2]);
    const std::optional<fs::path> target = SafeJoin(root, fields[3]);
    if (!device || !inode || !target) return std::nullopt;
    Entry entry;
    entry.target = *target;
    entry.device = static_cast<dev_t>(*device);
    entry.inode = static_cast<ino_t>(*inode);
    const std::optional<fs::path> copy = SiblingOf(entry.target, fields[4], false);
    const std::optional<fs::path> backup = SiblingOf(entry.target, fields[5], true);
    if (!copy || !backup) return std::nullopt;
    entry.copy = *copy;
    entry.backup = *backup;
    journal.entries.push_back(std::move(entry));
  }
  return journal;
}

bool RemoveJournal(const fs::path& path) {
  if (!RemoveIfThere(path)) return false;
  SyncFolder(FolderOf(path));
  return true;
}

// Removes what a process killed while it wrote the journal left of it.
void RemoveJournalLeftovers(const fs::path& journal) {
  const std::string prefix = "." + journal.filename().string() + ".tmp-";
  std::error_code ec;
  for (fs::directory_iterator it(FolderOf(journal), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix) && IsAbandonedSiblingTempName(name)) RemoveIfThere(it->path());
  }
}

// Puts every old file back over a target its copy replaced, removes targets
// that were new, and removes every copy and backup.
bool RollBack(const std::vector<Entry>& entries) {
  bool ok = true;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (HoldsCopy(it->target, *it)) {
      if (it->backup.empty()) {
        ok = RemoveIfThere(it->target) && ok;
      } else if (::rename(it->backup.c_str(), it->target.c_str()) != 0) {
        LOG(ERROR) << "cannot put back " << it->target.string() << ": errno " << errno;
        ok = false;
        continue;
      }
    }
    ok = RemoveIfThere(it->copy) && ok;
    ok = RemoveIfThere(it->backup) && ok;
  }
  SyncFolders(entries);
  return ok;
}

// Renames every copy still waiting over its target and flushes their
// folders. A file is never renamed over a folder (EISDIR), so a folder in
// the way fails the rename itself.
bool PutCopiesInPlace(const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    if (!Exists(entry.copy)) continue;  // renamed before
    if (::rename(entry.copy.c_str(), entry.target.c_str()) != 0) {
      LOG(ERROR) << "cannot put " << entry.target.string() << " in place: errno " << errno;
      return false;
    }
    Reached(ReplaceStep::kRenamed);
  }
  SyncFolders(entries);
  Reached(ReplaceStep::kFolderSynced);
  return true;
}

// Puts every copy still waiting in place, then removes the backups, which
// nothing needs once every new file is in place.
bool RollForward(const std::vector<Entry>& entries) {
  if (!PutCopiesInPlace(entries)) return false;
  bool ok = true;
  for (const Entry& entry : entries) ok = RemoveIfThere(entry.backup) && ok;
  return ok;
}

// Writes the new file beside its target and keeps the old one as a backup.
bool Stage(const FileInstall& file, const FileInstallCheck& verify, Entry* entry) {
  std::error_code ec;
  fs::create_directories(FolderOf(file.target), ec);
  if (IsFolder(file.target)) {
    LOG(ERROR) << "a folder stands where a file goes: " << file.target.string();
    return false;
  }
  const int in = OpenRegularFileForReading(file.source);
  struct stat st {};
  if (in < 0 || ::fstat(in, &st) != 0) {
    LOG(ERROR) << "cannot install " << file.source.string() << ": not a readable file";
    if (in >= 0) ::close(in);
    return false;
  }
  const mode_t mode = st.st_mode & 0777;
  const int out =
      ::open(entry->copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (out < 0) {
    NoteStorageError(errno);
    LOG(ERROR) << "cannot create the copy for " << file.target.string() << ": errno " << errno;
    ::close(in);
    return false;
  }
  // The mode is set explicitly: the umask must not change it.
  bool ok = ::fchmod(out, mode) == 0;
  Reached(ReplaceStep::kTempCreated);
  char buffer[64 * 1024];
  bool written = false;
  while (ok) {
    const ssize_t n = ::read(in, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      LOG(ERROR) << "cannot read " << file.source.string() << ": errno " << errno;
      ok = false;
    }
    if (n <= 0) break;
    ok = WriteAll(out, buffer, static_cast<size_t>(n));
    if (ok && !written) Reached(ReplaceStep::kTempWritten);
    written = true;
  }
  ::close(in);
  struct stat copied {};
  ok = ok && ::fsync(out) == 0 && ::fstat(out, &copied) == 0;
  if (::close(out) != 0) ok = false;
  if (!ok) {
    LOG(ERROR) << "cannot write the copy for " << file.target.string() << ": errno " << errno;
    return false;
  }
  Reached(ReplaceStep::kTempSynced);
  entry->device = copied.st_dev;
  entry->inode = copied.st_ino;
  if (verify && !verify(entry->copy, file)) {
    LOG(ERROR) << "the copy for " << file.target.string() << " failed its check";
    return false;
  }

  struct stat old {};
  if (::lstat(file.target.c_str(), &old) != 0) {
    entry->backup.clear();
    return true;
  }
  if (::link(file.target.c_str(), entry->backup.c_str()) == 0) return true;
  // A file system without hard links: a full copy, flushed.
  if (S_ISREG(old.st_mode) && CopyFileReplacing(file.target, entry->backup)) return true;
  LOG(ERROR) << "cannot keep a backup of " << file.target.string() << ": errno " << errno;
  return false;
}

}  // namespace

bool InstallFiles(const std::vector<FileInstall>& files, const FileInstallCheck& verify,
                  const InstallJournal& journal) {
  if (journal.path.empty() || journal.root.empty()) {
    LOG(ERROR) << "an install needs its journal";
    return false;
  }
  if (Exists(journal.path)) {
    LOG(ERROR) << "the journal of an earlier install is still there: " << journal.path.string();
    return false;
  }
  std::vector<Entry> entries;
  entries.reserve(files.size());
  for (const FileInstall& file : files) {
    if (!RelativeTarget(journal.root, file.target)) {
      LOG(ERROR) << "cannot install " << file.target.string() << " below "
                 << journal.root.string();
      return false;
    }
    entries.push_back({file.target, SiblingTempPath(file.target), SiblingTempPath(file.target)});
  }
  // Recorded before the first file is written, so that a crash at any point
  // leaves nothing the next start does not know about.
  if (!WriteJournal(journal, /*ready=*/false, entries)) return false;

  bool staged = true;
  for (size_t i = 0; i < files.size() && staged; ++i) staged = Stage(files[i], verify, &entries[i]);
  if (staged) SyncFolders(entries);
  if (!staged || !WriteJournal(journal, /*ready=*/true, entries)) {
    // Nothing installed has changed yet: only the copies and backups go.
    if (RollBack(entries)) RemoveJournal(journal.path);
    return false;
  }

  if (!PutCopiesInPlace(entries)) {
    // Whatever cannot be undone now stays in the journal for the next start.
    if (RollBack(entries)) RemoveJournal(journal.path);
    return false;
  }
  for (const Entry& entry : entries) RemoveIfThere(entry.backup);
  RemoveJournal(journal.path);
  LOG(INFO) << "installed " << files.size() << " files of " << journal.version;
  return true;
}

JournalCompletion CompleteInstallJournal(const fs::path& journal_path, const fs::path& root) {
  RemoveJournalLeftovers(journal_path);
  if (!Exists(journal_path)) return JournalCompletion::kNone;
  const std::optional<Journal> journal = ReadJournal(journal_path, root);
  if (!journal) {
    // Nothing can be done on its word; kept, it would stop every later install.
    LOG(ERROR) << "the install journal " << journal_path.string() << " is unreadable; removed";
    RemoveJournal(journal_path);
    return JournalCompletion::kFailed;
  }
  bool whole = journal->ready;
  for (const Entry& entry : journal->entries) {
    if (!Exists(entry.copy) && !HoldsCopy(entry.target, entry)) whole = false;
  }
  if (whole) {
    if (!RollForward(journal->entries) || !RemoveJournal(journal_path)) {
      return JournalCompletion::kFailed;
    }
    LOG(WARNING) << "finished the install of " << journal->version << " that was cut short";
    return JournalCompletion::kFinished;
  }
  if (!RollBack(journal->entries) || !RemoveJournal(journal_path)) {
    return JournalCompletion::kFailed;
  }
  LOG(WARNING) << "undid the install of " << journal->version << " that was cut short";
  return JournalCompletion::kRolledBack;
}

}  // namespace base
