// The check and repair of the base pack's files in the game's add-on folder.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "addons/addon_downloader.h"
#include "addons/addon_folder_rules.h"
#include "addons/base_add_on_manager.h"
#include "addons/file_repair.h"
#include "addons/folder_listing.h"
#include "addons/folder_move.h"
#include "foundation/archive_bridge.h"
#include "foundation/file_util.h"
#include "lumet/md5.h"
#include "lumet/memorymapfile.h"
#include "platform/base/file_access.h"
#include "platform/base/file_replace.h"
#include "platform/base/json_compat.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/settings.h"
#include "platform/base/string_util.h"
#include "platform/base/utf.h"

namespace fs = std::filesystem;

namespace {

constexpr wchar_t kNoteUpdating[] = L"正在更新基础插件...";
constexpr wchar_t kNoteDownloadingPack[] = L"正在下载基础插件包...";
constexpr wchar_t kNoteUnpackingPack[] = L"正在解压基础插件包...";
constexpr wchar_t kNoteCopying[] = L"正在拷贝相关文件...";
constexpr wchar_t kNoteUpdatingFile[] = L"正在更新";

constexpr char kPackArchiveName[] = "Interface.zip";
// The unpacked pack's add-ons, below the pack archive's folder.
constexpr wchar_t kUnpackedAddOns[] = L"Interface\\AddOns\\";
constexpr int kMaxCheckThreads = 64;
constexpr int kMaxAutoCheckThreads = 8;
// One read of the check: large enough that a typical pack file takes one or
// two reads.
constexpr size_t kHashBlockSize = 128 * 1024;
// Files of the pack archive made durable together before they are moved into
// the game: large enough that a batch costs about one journal commit, small
// enough that the first files are in place soon.
constexpr int32_t kMoveBatch = 256;

std::wstring Replaced(std::wstring text, wchar_t from, wchar_t to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

using base::WideFromPath;

bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

// True when `file` is a regular file with the MD5 a list gives as `md5`.
bool HasMd5(const fs::path& file, const std::string& md5) {
  return IsRegularFile(file) &&
         CBaseAddOn::ChecksumMatches(lumet::GetFileMd5(WideFromPath(file)), CefString(md5));
}

// Puts a copy of `source` in place of `target` (creating its folder): the
// copy is made beside the target and renamed over it, so the old file stays
// whole until the new one is complete, and a link at the target is replaced
// rather than written through.
bool ReplaceWithCopy(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    LOG(WARNING) << "cannot create the folder of " << target.string() << ": " << ec.message();
    return false;
  }
  return addons::CopyFileReplacing(source, target);
}

// Removes every entry of `folder` but the one named `keep`; links are
// removed, never followed.
void EmptyFolderExcept(const fs::path& folder, const fs::path& keep) {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != keep) entries.push_back(it->path());
  }
  for (const fs::path& entry : entries) {
    fs::remove_all(entry, ec);
    if (ec) LOG(WARNING) << "cannot remove " << entry.string() << ": " << ec.message();
  }
}

// A private folder in the temporary data folder for the archives of single
// files too large to keep in memory; removed with everything in it when it
// goes.
// The name of every repair's private staging folder begins with this.
constexpr char kStagingPrefix[] = "qzfile-";

class StagingFolder {
 public:
  StagingFolder() {
    fs::path temp_folder;
    if (!GetTempDataDir(&temp_folder)) return;
    const std::optional<fs::path> folder = base::CreateUniqueFolder(temp_folder, kStagingPrefix);
    if (!folder) {
      LOG(ERROR) << "cannot create a staging folder: " << std::strerror(errno);
      return;
    }
    path_ = *folder;
  }
  ~StagingFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  bool valid() const { return !path_.empty(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The device of `path`, or of its nearest existing folder above it.
std::optional<dev_t> DeviceOf(fs::path path) {
  while (!path.empty()) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st.st_dev;
    if (path == path.parent_path()) break;
    path = path.parent_path();
  }
  return std::nullopt;
}

// One component of a list path as it goes into a URL: every byte but the
// unreserved ones escaped, so that "#", "?" and "%" stay part of the name
// (cut at "#" or decoded, the file would be requested under another name).
std::string EncodeUrlComponent(std::string_view component) {
  std::string out;
  for (const char c : component) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      base::AppendHexByte(&out, byte, /*upper_case=*/true);
    }
  }
  return out;
}

}  // namespace

namespace {

std::atomic<size_t> g_repair_memory_cap_for_testing{0};

}  // namespace

namespace addons {

void SetRepairMemoryCapForTesting(size_t bytes) { g_repair_memory_cap_for_testing = bytes; }

bool PrefersWholePack(size_t changed, size_t checked) {
  if (checked == 0) return false;
  return static_cast<double>(changed) / static_cast<double>(checked) > 0.2 && changed > 1000;
}

std::optional<fs::path> ResolveBelow(const fs::path& root, std::wstring_view local_path) {
  if (!base::IsSafeRelativePath(local_path)) {
    LOG(WARNING) << "unusable pack file path: " << base::WideToUTF8(local_path);
    return std::nullopt;
  }
  std::optional<fs::path> resolved = base::ResolveCaseInsensitive(root, local_path);
  if (!resolved || !base::IsPathBelow(root, *resolved) ||
      resolved->native().size() > base::kMaxPathBytes) {
    LOG(WARNING) << "pack file path cannot be resolved: "
                 << base::WideToUTF8(local_path.substr(0, 80));
    return std::nullopt;
  }
  return resolved;
}

int CheckThreadCount() {
  const long long configured = base::GetSettingInt(base::kCheckThreads, 0);
  if (configured >= 1) return static_cast<int>(std::min<long long>(configured, kMaxCheckThreads));
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, kMaxAutoCheckThreads);
}

namespace {

// What one check thread hashes with: one read buffer and one MD5 context,
// reused for every file.
struct HashScratch {
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kHashBlockSize);
  lumet::Md5Hasher hasher;
};

// The MD5 text of the open regular file `fd` of `size` bytes; "" when it
// reads short (the file changed meanwhile) or hashing fails.
std::string Md5OfOpenFile(int fd, uint64_t size, HashScratch* scratch) {
  if (!scratch->hasher.Reset()) return {};
  for (uint64_t left = size; left > 0;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, scratch->buffer.size()));
    const ssize_t got = ::read(fd, scratch->buffer.data(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return {};
    if (!scratch->hasher.Update(scratch->buffer.data(), static_cast<size_t>(got))) return {};
    left -= static_cast<uint64_t>(got);
  }
  lumet::Md5Digest digest{};
  if (!scratch->hasher.Finish(&digest)) return {};
  return lumet::Md5DigestToText(digest);
}

// True when the record's game file below the listing's root is a regular
// file with the list's MD5. The path as the list spells it is opened first;
// only when no such entry exists is it looked up ignoring letter case.
bool IsUnchanged(const FileCheckRecord& record, FolderListing* listing, HashScratch* scratch) {
  uint64_t size = 0;
  int fd = -1;
  if (base::IsSafeRelativePath(record.local_path)) {
    fd = base::OpenRegularFileNoFollow(
        base::JoinWindowsPath(listing->root(), std::wstring_view(record.local_path)), &size);
    // A link, folder or device at the exact path is not the file; only a
    // missing one may be spelled otherwise.
    if (fd < 0 && errno != ENOENT && errno != ENOTDIR) return false;
  }
  if (fd < 0) {
    const std::optional<fs::path> file = listing->Resolve(record.local_path);
    if (!file) return false;
    fd = base::OpenRegularFileNoFollow(*file, &size);
    if (fd < 0) return false;
  }
  const std::string md5 = Md5OfOpenFile(fd, size, scratch);
  ::close(fd);
  return !md5.empty() && CBaseAddOn::ChecksumMatches(md5, CefString(record.md5));
}

// The file `local_path` below the listing's root when it is a regular file
// with `md5`, with its write-back to the disk started when `write_back`;
// std::nullopt otherwise.
std::optional<fs::path> VerifiedFile(FolderListing* listing, const std::wstring& local_path,
                                     const std::string& md5, bool write_back,
                                     HashScratch* scratch) {
  const std::optional<fs::path> file = listing->Resolve(local_path);
  if (!file) return std::nullopt;
  uint64_t size = 0;
  const int fd = base::OpenRegularFileNoFollow(*file, &size);
  if (fd < 0) return std::nullopt;
  const bool ok = CBaseAddOn::ChecksumMatches(Md5OfOpenFile(fd, size, scratch), CefString(md5));
  if (ok && write_back) base::StartWriteBack(fd);
  ::close(fd);
  if (!ok) return std::nullopt;
  return file;
}

}  // namespace

std::vector<FileCheckRecord> FindChangedFiles(const std::vector<FileCheckRecord>& records,
                                              const fs::path& addon_folder, int threads) {
  FolderListing listing(addon_folder);
  return FindChangedFiles(records, &listing, threads);
}

void RunOnThreads(size_t count, int threads,
                  const std::function<void(size_t index, HashScratch* scratch)>& work) {
  std::atomic<size_t> next{0};
  auto run = [&] {
    HashScratch scratch;
    for (size_t i = next++; i < count; i = next++) work(i, &scratch);
  };
  const size_t workers = std::min<size_t>(std::clamp(threads, 1, kMaxCheckThreads),
                                          std::max<size_t>(count, 1));
  std::vector<std::thread> pool;
  for (size_t i = 1; i < workers; ++i) {
    try {
      pool.emplace_back(run);
    } catch (const std::system_error& e) {
      // Fewer threads only make the work slower.
      LOG(WARNING) << "check thread not started: " << e.what();
      break;
    }
  }
  run();
  for (std::thread& thread : pool) thread.join();
}

std::vector<FileCheckRecord> FindChangedFiles(const std::vector<FileCheckRecord>& records,
                                              FolderListing* listing, int threads) {
  // One flag per record, so the threads need no lock and the result keeps
  // the list's order.
  std::vector<char> changed(records.size(), 0);
  RunOnThreads(records.size(), threads, [&](size_t i, HashScratch* scratch) {
    changed[i] = !IsUnchanged(records[i], listing, scratch);
  });
  std::vector<FileCheckRecord> result;
  for (size_t i = 0; i < records.size(); ++i) {
    if (changed[i]) result.push_back(records[i]);
  }
  return result;
}

}  // namespace addons

bool CBaseAddOnManager::CheckForUpdates() {
  BuildCheckList();
  return ComputeChangedFiles();
}

bool CBaseAddOnManager::BuildCheckList() {
  const std::shared_ptr<const PackMap> pack_map = PackMapSnapshot();
  // Room for every file at once: grown step by step, the list would for a
  // moment need twice its size.
  std::vector<FileCheckRecord> records;
  size_t files = 0;
  for (const auto& entry : *pack_map) files += entry.second.files.size();
  records.reserve(files);
  const std::optional<fs::path> addon_folder = AddOnFolder();
  if (!addon_folder) {
    LOG(WARNING) << "no add-on folder: no pack file is checked";
  }
  for (const auto& [folder_name, addon] : *pack_map) {
    if (!addon_folder) break;
    const std::wstring name = folder_name.ToWString();
    // What the folder scan leaves alone (a single add-on that took the name
    // over, a folder the user keeps, the game's own, a link to the user's
    // own tree) the repair never writes into either.
    const std::optional<fs::path> folder = addons::ResolveBelow(*addon_folder, name);
    if (!folder || addons::IsLeftAloneFolder(*folder)) {
      LOG(INFO) << "pack add-on " << base::WideToUTF8(name) << " left alone";
      continue;
    }
    if (!IsInstallWanted(folder_name)) continue;
    for (const auto& [path, checksum] : addon.files) {
      const std::wstring list_path = path.ToWString();
      if (!CBaseAddOn::IsCheckableChecksum(checksum) ||
          !base::SafeJoin(*addon_folder, name + L"\\" + list_path)) {
        LOG(WARNING) << "pack file not checked: " << base::WideToUTF8(name) << " "
                     << base::WideToUTF8(list_path);
        continue;
      }
      records.push_back({Replaced(name + L"/" + list_path, L'\\', L'/'),
                         Replaced(name + L"\\" + list_path, L'/', L'\\'), checksum.ToString()});
    }
  }
  auto shared = std::make_shared<const std::vector<FileCheckRecord>>(std::move(records));
  std::lock_guard<std::mutex> lock(mutex_);
  check_records_ = std::move(shared);
  checked_addon_folder_ = addon_folder;
  return true;
}

bool CBaseAddOnManager::ComputeChangedFiles() {
  const Records records = CheckRecords();
  const std::optional<fs::path> addon_folder = CheckedAddOnFolder();
  // Without the folder nothing can be confirmed, so everything counts as
  // changed.
  auto changed = std::make_shared<const std::vector<FileCheckRecord>>(
      addon_folder ? addons::FindChangedFiles(*records, *addon_folder, addons::CheckThreadCount())
                   : *records);
  LOG(INFO) << "base pack check: " << changed->size() << " of " << records->size()
            << " files changed";
  const bool any = !changed->empty();
  std::lock_guard<std::mutex> lock(mutex_);
  changed_records_ = std::move(changed);
  return any;
}

bool CBaseAddOnManager::RunUpdate() {
  repair_failure_.Clear();
  const size_t changed = ChangedRecords()->size();
  if (changed == 0) return true;
  if (IsUpdateCancelled()) {
    repair_failure_.Note(addons::FailureReason::kCancelled);
    return false;
  }
  // The game path changed after the check: its records describe a game the
  // user has left, and reporting that game's repair would pass for this
  // one's. Nothing is touched; the next check looks at the new game.
  if (CheckedAddOnFolder() != AddOnFolder()) {
    LOG(WARNING) << "the game path changed after the base pack check; nothing repaired";
    return false;
  }
  RemoveLeftovers();
  SetUpdateBtnState(false);
  SetUpdateNotes(kNoteUpdating);
  const size_t all = CheckRecords()->size();
  if (addons::PrefersWholePack(changed, all)) {
    if (DownloadAndExtractPack() && CopyChangedFilesFromPack() && IsRepairComplete()) {
      SetUpdateBtnState(true);
      return true;
    }
    LOG(WARNING) << "repair from the pack archive failed; fetching the files one by one";
    // What stopped the archive is told only when the files fail too.
    repair_failure_.Clear();
  }
  bool result = DownloadChangedFiles();
  if (result && !IsRepairComplete()) result = false;
  if (!result && IsUpdateCancelled()) repair_failure_.Note(addons::FailureReason::kCancelled);
  SetUpdateBtnState(true);
  return result;
}

void CBaseAddOnManager::RemoveLeftovers() {
  // A crashed repair leaves its staging folders and the archive work file;
  // they are removed before this run makes its own.
  RemoveWorkFileLeftover();
  fs::path temp_folder;
  if (!GetTempDataDir(&temp_folder)) return;
  std::error_code ec;
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(temp_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(kStagingPrefix) && fs::is_directory(it->symlink_status(ec)))
      leftovers.push_back(it->path());
  }
  for (const fs::path& leftover : leftovers) {
    fs::remove_all(leftover, ec);
    if (ec) LOG(WARNING) << "cannot remove the leftover " << leftover.string();
  }
}

bool CBaseAddOnManager::IsRepairComplete() const {
  const std::optional<fs::path> addon_folder = CheckedAddOnFolder();
  if (!addon_folder) return false;
  // Files skipped on purpose do not count; anything else still differing
  // (two names of one file that differ only in letter case overwrite each
  // other, say) means the repair did not bring the game to the list.
  std::vector<FileCheckRecord> still_changed;
  addons::RepairWriteRules rules(*addon_folder);
  for (const FileCheckRecord& record :
       addons::FindChangedFiles(*ChangedRecords(), *addon_folder, addons::CheckThreadCount())) {
    const std::optional<fs::path> target = addons::ResolveBelow(*addon_folder, record.local_path);
    if (!target || rules.MayWrite(*target)) still_changed.push_back(record);
  }
  if (!still_changed.empty()) {
    LOG(ERROR) << "after the repair " << still_changed.size() << " pack files still differ";
    return false;
  }
  return true;
}

bool CBaseAddOnManager::DownloadAndExtractPack() {
  const fs::path pack_archive = pack_archive_path();
  if (pack_archive.empty()) return false;
  std::string url = base_url_ + kPackArchiveName;
  if (list_mode() == 1) url.append(".").append(base::WideToUTF8(version_));

  std::error_code ec;
  if (!HasMd5(pack_archive, base::WideToUTF8(pack_md5_))) {
    fs::remove(pack_archive, ec);
    fs::create_directories(pack_archive.parent_path(), ec);
    SetUpdateNotes(kNoteDownloadingPack);
    BeginSteps(1);
    // Fetched under another name, so that a broken or cancelled transfer
    // never leaves a partial archive that looks like the pack. Renamed
    // without a flush: the archive is a cache, kept only while its MD5 is
    // the expected one, and every file taken from it is checked again.
    const fs::path partial = base::SiblingTempPath(pack_archive);
    bool downloaded = DownloadFile(url, partial);
    if (downloaded) {
      fs::rename(partial, pack_archive, ec);
      if (ec) {
        LOG(WARNING) << "cannot name the pack archive: " << ec.message();
        repair_failure_.Note(addons::ProbeWriteFailure(pack_archive.parent_path()));
      }
      downloaded = !ec;
    }
    if (!downloaded) {
      LOG(WARNING) << "pack archive not downloaded";
      fs::remove(partial, ec);
      return false;
    }
  }
  if (IsUpdateCancelled()) return false;

  SetUpdateNotes(kNoteUnpackingPack);
  ClearUnpackedPack();
  // Made before the files are unpacked, so that it hears of every failed
  // write of theirs.
  unpacked_flush_ = std::make_unique<base::FileSystemFlush>(pack_archive.parent_path());
  const bool unpacked =
      UnzipFile(WideFromPath(pack_archive), WideFromPath(pack_archive.parent_path()), this);
  if (!unpacked) {
    LOG(WARNING) << "pack archive not unpacked";
    ClearUnpackedPack();
    unpacked_flush_.reset();
    repair_failure_.Note(addons::ProbeWriteFailure(pack_archive.parent_path()));
    repair_failure_.Note(addons::FailureReason::kDamagedPackage);
  }
  return unpacked;
}

bool CBaseAddOnManager::CopyChangedFilesFromPack() {
  if (IsUpdateCancelled()) return false;
  SetUpdateNotes(kNoteCopying);
  const Records shared_records = ChangedRecords();
  const std::vector<FileCheckRecord>& records = *shared_records;
  const int32_t count = static_cast<int32_t>(records.size());
  BeginSteps(count);
  const std::optional<fs::path> addon_folder = CheckedAddOnFolder();
  const fs::path unpacked_root = pack_archive_path().parent_path();

  std::set<fs::path> touched_folders;
  // Speaks only for the files of the unpack it was made for.
  const std::unique_ptr<base::FileSystemFlush> unpacked_flush = std::move(unpacked_flush_);
  auto copy_all = [&]() -> bool {
    if (!addon_folder || unpacked_root.empty()) return false;
    // An unpacked file on the game's file system is moved into place, not
    // copied.
    const std::optional<dev_t> unpacked_device = DeviceOf(unpacked_root);
    const bool move = unpacked_device && unpacked_device == DeviceOf(*addon_folder);
    // Every unpacked file is hashed ahead on a few threads; the files then go
    // in place in order. A file to be moved into the game has its write-back
    // started as it is hashed, and is flushed (its data) with the others of
    // its batch right before the batch's renames: after a power loss each
    // game file is then its old version (its rename did not last) or its new
    // one, whose data was on the disk before the rename was made. The
    // folders are flushed once at the end, before the result is reported and
    // before the unpacked tree goes. Flushed one by one, as each file was
    // hashed, the files would cost a journal commit each; a batch is flushed
    // with one flush of the file system where that can speak for its files,
    // which spares the disk a cache flush per file.
    // A pack made on Windows may spell its folders in another case.
    addons::FolderListing sources(unpacked_root);
    std::vector<std::optional<fs::path>> verified(records.size());
    addons::RunOnThreads(records.size(), addons::CheckThreadCount(),
                         [&](size_t i, addons::HashScratch* scratch) {
                           verified[i] = addons::VerifiedFile(
                               &sources, kUnpackedAddOns + records[i].local_path,
                               records[i].md5, move, scratch);
                         });
    addons::FolderListing targets(*addon_folder);
    // The repair writes only where the folder scan would look, checked
    // right before each write: folders may have changed since the check.
    addons::RepairWriteRules rules(*addon_folder);
    // Makes the batch from `first` durable; a file that cannot be flushed
    // is not moved, and the copy fails there.
    auto flush_batch = [&](size_t first) {
      const size_t batch = std::min<size_t>(kMoveBatch, records.size() - first);
      const bool flushed_all = unpacked_flush && unpacked_flush->FlushAll();
      const int threads = flushed_all ? 1 : addons::kFlushThreads;
      addons::RunOnThreads(batch, threads, [&, first](size_t j, addons::HashScratch*) {
        std::optional<fs::path>& source = verified[first + j];
        if (source && !(flushed_all && unpacked_flush->Covers(*source)) &&
            !base::FlushFileData(*source)) {
          LOG(WARNING) << "cannot flush " << source->string();
          repair_failure_.Note(addons::ProbeWriteFailure(source->parent_path()));
          source.reset();
        }
      });
    };
    // The next batch is flushed while this one's files are moved.
    struct Joining {
      std::thread thread;
      ~Joining() {
        if (thread.joinable()) thread.join();
      }
    } next_batch;
    std::unordered_set<std::string> ready_folders;
    bool all_copied = true;
    for (int32_t i = 0; i < count; ++i) {
      if (IsUpdateCancelled()) return false;
      if (move && i % kMoveBatch == 0) {
        if (next_batch.thread.joinable()) {
          next_batch.thread.join();
        } else {
          flush_batch(i);
        }
        if (i + kMoveBatch < count) {
          try {
            next_batch.thread = std::thread(flush_batch, i + kMoveBatch);
          } catch (const std::system_error&) {
            // Flushed when its turn comes.
          }
        }
      }
      SetStep(i);
      if (sink_) sink_->SetUpdateProgress(static_cast<int32_t>(int64_t{i} * 100 / count));
      const FileCheckRecord& record = records[i];
      const std::optional<fs::path>& source = verified[i];
      if (!source) {
        LOG(WARNING) << "pack archive lacks the right "
                     << base::WideToUTF8(record.local_path);
        repair_failure_.Note(addons::FailureReason::kDamagedPackage);
        return false;
      }
      const std::optional<fs::path> target = targets.Resolve(record.local_path);
      if (!target) {
        all_copied = false;
        continue;
      }
      if (!rules.MayWrite(*target)) continue;
      const fs::path folder = target->parent_path();
      // A folder made or found once this run is not made again for each of
      // its files; one removed meanwhile fails the move, and the copy.
      if (!ready_folders.contains(folder.native())) {
        std::error_code ec;
        if (fs::create_directories(folder, ec)) {
          for (fs::path created = folder; created != *addon_folder && !created.empty() &&
                                          created != created.parent_path();
               created = created.parent_path()) {
            touched_folders.insert(created.parent_path());
          }
        }
        if (ec) {
          LOG(WARNING) << "cannot create the folder of " << target->string() << ": "
                       << ec.message();
          repair_failure_.NoteErrno(ec.value());
          all_copied = false;
          continue;
        }
        targets.NoteCreated(folder);
        ready_folders.insert(folder.native());
      }
      bool placed;
      if (move) {
        placed = base::MoveFlushedFileIntoPlace(*source, *target);
        if (placed) touched_folders.insert(folder);
      } else {
        placed = ReplaceWithCopy(*source, *target);
      }
      if (placed) {
        targets.NoteCreated(*target);
      } else {
        repair_failure_.Note(addons::ProbeWriteFailure(folder));
        all_copied = false;
      }
    }
    return all_copied;
  };
  const bool result = copy_all();
  for (const fs::path& folder : touched_folders) {
    if (!base::SyncFolder(folder)) LOG(WARNING) << "cannot flush " << folder.string();
  }
  ClearUnpackedPack();
  return result;
}

bool CBaseAddOnManager::DownloadChangedFiles() {
  const Records shared_records = ChangedRecords();
  const std::vector<FileCheckRecord>& records = *shared_records;
  BeginSteps(static_cast<int32_t>(records.size()));
  if (records.empty()) return true;
  const std::optional<fs::path> addon_folder = CheckedAddOnFolder();
  StagingFolder staging;
  if (!addon_folder || !staging.valid()) return false;
  addons::FolderListing listing(*addon_folder);
  addons::FileRepairOptions options;
  options.connections = addons::RepairConnectionCount();
  options.staging = staging.path();
  options.max_file_bytes = static_cast<uint64_t>(std::max<long long>(
                               base::GetSettingInt(base::kExtractLimitMb, 4096), 1))
                           << 20;
  if (const size_t cap = g_repair_memory_cap_for_testing.load(); cap != 0)
    options.memory_cap = cap;
  options.failure = &repair_failure_;
  addons::FileRepairHooks hooks;
  hooks.is_cancelled = [this] { return IsUpdateCancelled(); };
  hooks.file_url = [this](const FileCheckRecord& record) { return FileUrl(record); };
  addons::RepairWriteRules rules(*addon_folder);
  hooks.may_write = [&rules](const fs::path& target) { return rules.MayWrite(target); };
  hooks.on_file_started = [this](size_t index, const FileCheckRecord& record) {
    SetUpdateNotes(kNoteUpdatingFile + record.local_path);
    SetStep(static_cast<int32_t>(index));
  };
  hooks.on_file_progress = [this](int64_t downloaded, int64_t total) {
    ReportStepProgress(static_cast<double>(downloaded), static_cast<double>(total));
  };
  return addons::RepairFilesOneByOne(records, &listing, options, hooks);
}

bool CBaseAddOnManager::DownloadFile(const std::string& url, const fs::path& local_path) {
  std::shared_ptr<addons::AddonDownloader> downloader;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!downloader_) downloader_ = std::make_shared<addons::AddonDownloader>();
    downloader = downloader_;
  }
  if (downloader->DownloadFile(
          url, local_path, [this] { return IsUpdateCancelled(); },
          [this](int64_t downloaded, int64_t total) {
            ReportStepProgress(static_cast<double>(downloaded), static_cast<double>(total));
          }))
    return true;
  const long status = downloader->last_status();
  if (IsUpdateCancelled()) {
    repair_failure_.Note(addons::FailureReason::kCancelled);
  } else if (status == 200 || status == 206) {
    repair_failure_.Note(addons::ProbeWriteFailure(local_path.parent_path()));
  } else {
    repair_failure_.Note(addons::DownloadFailureReason(status));
  }
  return false;
}

void CBaseAddOnManager::SetUpdateBtnState(bool state) {
  Json::Value notice(Json::objectValue);
  notice["type"] = "update";
  notice["name"] = "SetUpdateBtnState";
  notice["val"] = state;
  if (sink_) sink_->SendJsMessage(CefString(base::StyledJsonText(notice)));
}

std::vector<FileCheckRecord> CBaseAddOnManager::check_records() const { return *CheckRecords(); }

CBaseAddOnManager::Records CBaseAddOnManager::CheckRecords() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return check_records_;
}

std::optional<fs::path> CBaseAddOnManager::CheckedAddOnFolder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return checked_addon_folder_;
}

std::vector<FileCheckRecord> CBaseAddOnManager::changed_records() const {
  return *ChangedRecords();
}

CBaseAddOnManager::Records CBaseAddOnManager::ChangedRecords() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return changed_records_;
}

bool CBaseAddOnManager::IsUpdateCancelled() const { return sink_ && sink_->IsUpdateCancelled(); }

void CBaseAddOnManager::SetUpdateNotes(const std::wstring& notes) const {
  if (sink_) sink_->SetUpdateNotes(notes);
}

std::string CBaseAddOnManager::FileUrl(const FileCheckRecord& record) const {
  std::string url = base_url_ + "Interface/AddOns/";
  const std::string path = base::WideToUTF8(record.url_path);
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    url += EncodeUrlComponent(std::string_view(path).substr(start, slash - start));
    if (slash == std::string::npos) break;
    url += '/';
    start = slash + 1;
  }
  url += ".z";
  if (list_mode() == 1) url.append(".").append(record.md5);
  return url;
}

void CBaseAddOnManager::ClearUnpackedPack() const {
  const fs::path pack_archive = pack_archive_path();
  // The pack archive's top level is the unpacked tree; only the archive
  // itself is kept for the next run.
  if (!pack_archive.empty()) {
    EmptyFolderExcept(pack_archive.parent_path(), pack_archive.filename());
  }
}
