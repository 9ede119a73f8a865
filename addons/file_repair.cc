#include "addons/file_repair.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "addons/addon_downloader.h"
#include "addons/base_add_on.h"
#include "addons/folder_listing.h"
#include "lumet/md5.h"
#include "lumet/memorymapfile.h"
#include "platform/base/file_replace.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "platform/sevenzip/archive.h"
#include "platform/sevenzip/file_streams.h"

namespace fs = std::filesystem;

namespace addons {
namespace {

constexpr int kMaxConnections = 16;
// Written files that may wait for one flush of their file system.
constexpr size_t kFlushedTogetherAhead = 128;
// How often the calling thread looks at the cancel flag while it waits.
constexpr std::chrono::milliseconds kCancelPoll{20};

bool HasMd5(const fs::path& file, const std::string& md5) {
  std::error_code ec;
  return fs::symlink_status(file, ec).type() == fs::file_type::regular &&
         CBaseAddOn::ChecksumMatches(lumet::GetFileMd5(base::WideFromPath(file)), CefString(md5));
}

// How much of an archive item's stored path names: its components without
// empty and "." ones.
std::vector<std::wstring> ItemComponents(std::wstring_view path) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != L'/' && path[i] != L'\\') continue;
    const std::wstring_view part = path.substr(start, i - start);
    start = i + 1;
    if (!part.empty() && part != L".") parts.emplace_back(part);
  }
  return parts;
}

// Writes the item into the replacement file while taking its MD5.
class HashingWriter final : public sevenzip::ItemWriter {
 public:
  HashingWriter(base::ReplacementFile* file, uint64_t max_bytes)
      : file_(file), left_(max_bytes) {}

  bool Write(const void* data, size_t size) override {
    if (size > left_) {
      LOG(WARNING) << "pack file unpacks to more than it may";
      return false;
    }
    left_ -= size;
    return file_->Write(data, size) && hasher_.Update(data, size);
  }

  std::string Md5() {
    lumet::Md5Digest digest{};
    return hasher_.Finish(&digest) ? lumet::Md5DigestToText(digest) : std::string();
  }

 private:
  base::ReplacementFile* const file_;
  uint64_t left_;
  lumet::Md5Hasher hasher_;
};

// One record's way through the repair.
struct Job {
  enum class State {
    kPending,     // no worker has it yet
    kDeciding,    // a worker resolves it and looks at the game file
    kSkipped,     // already right, or a file the repair never writes
    kUnresolved,  // its path cannot be resolved
    kWorking,     // being fetched and unpacked
    kWritten,     // the new file lies beside its target, not yet flushed
    kReady,       // the new file lies beside its target, flushed
    kFailed,
  };
  State state = State::kPending;  // guarded by the run's mutex
  std::optional<fs::path> target;
  std::unique_ptr<base::ReplacementFile> replacement;
  // The file system's flush could not speak for it: it gets its own
  // (guarded by the run's mutex).
  bool flush_alone = false;
  // Folders made for the target, outermost first; removed again when empty
  // and the file was not put in place.
  std::vector<fs::path> created_folders;
  std::atomic<int64_t> downloaded{0};
  std::atomic<int64_t> total{0};
};

// What a worker thread keeps from one record to the next: its connection,
// and the archive handlers, which the 7-Zip library sets up at some cost.
struct WorkerTools {
  AddonDownloader downloader;
  sevenzip::HandlerCache handlers;
};

// The threads of a run and how they hand work on: workers fetch and unpack
// records ahead, flushers make the written files durable, and the calling
// thread puts them in place in order. Where one flush of their file system
// can speak for the written files, one flusher at a time takes every file
// written so far and flushes the file system once, while the next files are
// written; those go with the next such flush. Each file's own flush would
// cost the disk a cache flush per file, whose time swings widely. Where it
// cannot (another file system, much else waiting to be written, a failed
// write), each file is flushed on its own, by many flushers at once, as a
// disk serves many flushes together far better than one after another.
// Every change wakes only the thread that can act on it: a worker when the
// calling thread moves on (a record more may be fetched ahead), one flusher
// when a file is written (none while one flushes the file system: that one
// takes the file next), and the calling thread only for the record it waits
// for. Woken all at once on every change, a dozen threads would wake for
// nothing a few times per file.
class Run {
 public:
  Run(const std::vector<FileCheckRecord>& records, FolderListing* listing,
      const FileRepairOptions& options, const FileRepairHooks& hooks)
      : records_(records),
        listing_(listing),
        options_(options),
        hooks_(hooks),
        file_system_flush_(listing->root()) {
    jobs_.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) jobs_.push_back(std::make_unique<Job>());
    const size_t connections =
        std::min<size_t>(std::clamp(options.connections, 1, kMaxConnections), records.size());
    // One worker fetches only the file the caller waits for, exactly as a
    // plain loop would; more run a little ahead.
    // Flushing a new file to the disk takes longer than fetching it: more
    // threads flush the written files, so that the disk sees many flushes at
    // once and serves them together.
    const size_t flushers = connections == 1 ? 1 : kFlushThreads;
    // Flushed together, files written ahead wait for the file system's
    // flush: enough of them may be ahead that the flush's time, not the
    // number of files, sets the pace.
    const size_t waiting_for_flush =
        file_system_flush_.usable() ? kFlushedTogetherAhead : flushers;
    lookahead_ = connections == 1 ? 1 : 2 * connections + waiting_for_flush;
    for (size_t i = 0; i < connections; ++i) {
      try {
        workers_.emplace_back([this] { WorkerLoop(); });
      } catch (const std::system_error& e) {
        LOG(WARNING) << "repair worker not started: " << e.what();
        break;
      }
    }
    for (size_t i = 0; !workers_.empty() && i < flushers; ++i) {
      try {
        flushers_.emplace_back([this] { FlusherLoop(); });
      } catch (const std::system_error& e) {
        LOG(WARNING) << "repair flusher not started: " << e.what();
        break;
      }
    }
    if (workers_.empty() || flushers_.empty()) stop_ = true;
  }

  ~Run() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    may_take_.notify_all();
    to_flush_or_end_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    for (std::thread& flusher : flushers_) flusher.join();
    // Every file not put in place goes, then the folders made only for them.
    for (auto& job : jobs_) job->replacement.reset();
    for (auto job = jobs_.rbegin(); job != jobs_.rend(); ++job) RemoveCreatedFolders(**job);
    // Each new file's data reached the disk before its rename was made, so
    // after a power loss a game file is its old or its new version, whatever
    // part of the renames lasted. The renames last once their folders are
    // flushed: once per folder, not once per file, before the caller hears
    // the result.
    for (const fs::path& folder : touched_folders_) {
      if (!base::SyncFolder(folder)) LOG(WARNING) << "cannot flush " << folder.string();
    }
  }

  bool Execute() {
    if (workers_.empty() || flushers_.empty()) return false;
    for (size_t i = 0; i < records_.size(); ++i) {
      if (!RepairInOrder(i)) {
        if (hooks_.is_cancelled()) Note(FailureReason::kCancelled);
        return false;
      }
    }
    return true;
  }

 private:
  // Waits for record `index`, reports it and puts its file in place.
  bool RepairInOrder(size_t index) {
    Job& job = *jobs_[index];
    if (hooks_.is_cancelled()) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      current_ = index;
    }
    // Moving on frees one place ahead for a worker.
    may_take_.notify_one();
    if (!WaitWhile(job, {Job::State::kPending, Job::State::kDeciding})) return false;
    Job::State state = StateOf(job);
    if (state == Job::State::kSkipped) return true;
    if (state == Job::State::kUnresolved) return false;
    hooks_.on_file_started(index, records_[index]);
    int64_t reported_downloaded = -1, reported_total = -1;
    auto relay_progress = [&] {
      const int64_t downloaded = job.downloaded, total = job.total;
      if (downloaded == reported_downloaded && total == reported_total) return;
      reported_downloaded = downloaded;
      reported_total = total;
      hooks_.on_file_progress(downloaded, total);
    };
    if (!WaitWhile(job, {Job::State::kWorking, Job::State::kWritten}, relay_progress))
      return false;
    relay_progress();
    state = StateOf(job);
    if (state == Job::State::kReady && hooks_.is_cancelled()) return false;

    // The folders may have changed since the worker resolved the path (a
    // file of another spelling put in place meanwhile): the file goes where
    // a plain loop would have put it, fetched again when that is elsewhere.
    if (state == Job::State::kReady) {
      const std::optional<fs::path> now = listing_->Resolve(records_[index].local_path);
      if (now != job.target) {
        job.replacement.reset();
        RemoveCreatedFolders(job);
        if (!own_tools_) own_tools_ = std::make_unique<WorkerTools>();
        state = Work(index, *own_tools_);
        if (state == Job::State::kSkipped) return true;
        if (state == Job::State::kWritten)
          state = job.replacement->Flush() ? Job::State::kReady : Job::State::kFailed;
      }
    }
    if (state != Job::State::kReady) {
      LOG(WARNING) << "pack file not repaired: " << base::WideToUTF8(records_[index].local_path);
      return false;
    }
    // The worker looked at the folder before it fetched, perhaps long ago:
    // a folder that has become the user's since gets nothing.
    if (!hooks_.may_write(*job.target)) {
      job.replacement.reset();
      RemoveCreatedFolders(job);
      return true;
    }
    if (!job.replacement->CommitLeavingFolderUnsynced()) {
      std::error_code ec;
      // A folder standing where the file goes keeps it out as surely as a
      // read-only folder does.
      Note(fs::is_directory(fs::symlink_status(*job.target, ec))
               ? FailureReason::kPermission
               : ProbeWriteFailure(job.target->parent_path()));
      return false;
    }
    touched_folders_.insert(job.target->parent_path());
    for (const fs::path& folder : job.created_folders) touched_folders_.insert(folder.parent_path());
    job.replacement.reset();
    job.created_folders.clear();
    listing_->NoteCreated(*job.target);
    return true;
  }

  Job::State StateOf(const Job& job) {
    std::lock_guard<std::mutex> lock(mutex_);
    return job.state;
  }

  // Waits while the job is in one of `states`, looking at the cancel flag
  // (and calling `tick`) every kCancelPoll; false on a cancel.
  bool WaitWhile(Job& job, std::initializer_list<Job::State> states,
                 const std::function<void()>& tick = {}) {
    auto waiting = [&] {
      return std::find(states.begin(), states.end(), job.state) != states.end();
    };
    while (true) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (current_changed_.wait_for(lock, kCancelPoll, [&] { return !waiting(); }))
          return true;
      }
      if (tick) tick();
      if (hooks_.is_cancelled()) return false;
    }
  }

  void WorkerLoop() {
    WorkerTools tools;
    while (true) {
      size_t index;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        may_take_.wait(lock, [&] {
          return stop_ || next_ >= jobs_.size() || next_ < current_ + lookahead_;
        });
        if (stop_ || next_ >= jobs_.size()) return;
        index = next_++;
        ++in_work_;
        jobs_[index]->state = Job::State::kDeciding;
      }
      const Job::State state = Work(index, tools);
      bool waited_for, all_taken, wake_flusher = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_[index]->state = state;
        --in_work_;
        if (state == Job::State::kWritten) {
          to_flush_.push_back(index);
          // A flusher flushing the file system takes the file with the
          // next flush, once it is done.
          wake_flusher = TakesAlone(index) || !group_flushing_;
        }
        waited_for = index == current_;
        all_taken = AllTaken();
      }
      if (wake_flusher) to_flush_or_end_.notify_one();
      // The flushers wait for files to come until the last is written.
      if (all_taken) to_flush_or_end_.notify_all();
      if (waited_for) current_changed_.notify_one();
    }
  }

  void FlusherLoop() {
    std::vector<size_t> batch;
    while (true) {
      batch.clear();
      bool alone;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // A file to flush alone, or the files waiting for the file system's
        // flush while no other flusher makes one.
        to_flush_or_end_.wait(lock, [&] {
          return stop_ || (to_flush_.empty() && AllTaken()) ||
                 (!to_flush_.empty() && (TakesAlone(to_flush_.front()) || !group_flushing_));
        });
        if (stop_ || to_flush_.empty()) return;
        alone = TakesAlone(to_flush_.front());
        do {
          batch.push_back(to_flush_.front());
          to_flush_.pop_front();
        } while (!alone && !to_flush_.empty() && !TakesAlone(to_flush_.front()));
        if (!alone) group_flushing_ = true;
      }
      if (alone) {
        const size_t index = batch.front();
        const bool flushed = jobs_[index]->replacement->Flush();
        if (!flushed) Note(ProbeWriteFailure(jobs_[index]->target->parent_path()));
        SetState(index, flushed ? Job::State::kReady : Job::State::kFailed);
        continue;
      }
      // Every file of the batch was written before this flush begins.
      const bool flushed_all = file_system_flush_.FlushAll();
      std::vector<size_t> not_flushed;
      for (const size_t index : batch) {
        if (flushed_all && jobs_[index]->replacement->NoteFlushedBy(file_system_flush_)) {
          SetState(index, Job::State::kReady);
        } else {
          not_flushed.push_back(index);
        }
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        group_flushing_ = false;
        // Back in order at the front: the calling thread waits for the
        // first of them.
        for (auto it = not_flushed.rbegin(); it != not_flushed.rend(); ++it) {
          jobs_[*it]->flush_alone = true;
          to_flush_.push_front(*it);
        }
      }
      // This flusher takes the next batch itself; idle ones the files to
      // flush alone.
      if (!not_flushed.empty()) to_flush_or_end_.notify_all();
    }
  }

  // Whether the written file at `index` is flushed on its own (mutex_ held).
  bool TakesAlone(size_t index) const {
    return jobs_[index]->flush_alone || !file_system_flush_.usable();
  }

  // Every record has been taken and no worker holds one (mutex_ held): no
  // more files to flush will come.
  bool AllTaken() const { return next_ >= jobs_.size() && in_work_ == 0; }

  // Resolves, fetches and unpacks one record; the job's final state.
  Job::State Work(size_t index, WorkerTools& tools) {
    const FileCheckRecord& record = records_[index];
    Job& job = *jobs_[index];
    std::optional<fs::path> target = listing_->Resolve(record.local_path);
    if (!target) return Job::State::kUnresolved;
    // Already put right, by an earlier pass over the pack archive.
    if (HasMd5(*target, record.md5) || !hooks_.may_write(*target)) return Job::State::kSkipped;
    job.target = target;
    SetState(index, Job::State::kWorking);

    AddonDownloader::Body body;
    body.memory_cap = options_.memory_cap;
    body.file = options_.staging / ("body-" + std::to_string(index));
    job.downloaded = 0;
    job.total = 0;
    const bool fetched = tools.downloader.Download(
        hooks_.file_url(record), &body, [this] { return stop_.load(); },
        [&job](int64_t downloaded, int64_t total) {
          job.downloaded = downloaded;
          job.total = total;
        });
    if (!fetched) {
      // A transfer stopped on purpose is no failure of its own.
      if (stop_.load()) return Job::State::kFailed;
      const long status = tools.downloader.last_status();
      Note(status == 200 || status == 206 ? ProbeWriteFailure(options_.staging)
                                          : DownloadFailureReason(status));
      return Job::State::kFailed;
    }
    const Job::State state = Unpack(record, job, body, tools.handlers);
    std::error_code ec;
    if (body.in_file) fs::remove(body.file, ec);
    return state;
  }

  Job::State Unpack(const FileCheckRecord& record, Job& job, const AddonDownloader::Body& body,
                    sevenzip::HandlerCache& handlers) {
    {
      // Resolving and making folders one worker at a time, each told to the
      // listing, so two spellings of one folder never both get made.
      std::lock_guard<std::mutex> lock(folder_mutex_);
      const std::optional<fs::path> decided = job.target;
      job.target = listing_->Resolve(record.local_path);
      // Looked at when the record was taken; again only for another place.
      if (!job.target || (job.target != decided && !hooks_.may_write(*job.target)))
        return Job::State::kFailed;
      if (!MakeFolders(job)) return Job::State::kFailed;
    }
    auto replacement = std::make_unique<base::ReplacementFile>(*job.target);
    if (!replacement->ok()) {
      Note(ProbeWriteFailure(job.target->parent_path()));
      return Job::State::kFailed;
    }

    sevenzip::ComPtr<sevenzip::IInStream> stream;
    if (body.in_file) {
      sevenzip::ComPtr<sevenzip::InFileStream> file = sevenzip::InFileStream::Open(body.file);
      if (!file) return Job::State::kFailed;
      stream = sevenzip::ComPtr<sevenzip::IInStream>(file.get());
    } else {
      stream = sevenzip::ComPtr<sevenzip::IInStream>(new sevenzip::InMemoryStream(body.memory));
    }
    sevenzip::OpenOptions open;
    open.format = sevenzip::CLSID_FormatZip;
    open.single_thread = true;
    open.handlers = &handlers;
    // Only the entry named like the game file counts, the exact spelling
    // before another letter case.
    const std::wstring name = base::UTF8ToWide(job.target->filename().string());
    const auto choose = [&name](const sevenzip::ArchiveItem& item) {
      const std::vector<std::wstring> parts = ItemComponents(item.path);
      if (parts.size() != 1 || !base::IsSafeFileName(parts[0])) return 0;
      if (parts[0] == name) return 2;
      return base::EqualsIgnoringAsciiCase(parts[0], name) ? 1 : 0;
    };
    HashingWriter writer(replacement.get(), options_.max_file_bytes);
    sevenzip::OneItemResult result =
        sevenzip::ExtractOneItem(stream.get(), body.file, open, choose, &writer);
    if (result.status == sevenzip::ArchiveStatus::kNotArchive) {
      // Nearly every file archive is a ZIP, opened above without probing;
      // any other format the archive bridge knows is as good.
      open.format.reset();
      result = sevenzip::ExtractOneItem(stream.get(), body.file, open, choose, &writer);
    }
    if (result.refused_items > 0) {
      // An archive that tries to write elsewhere is not trusted at all.
      LOG(WARNING) << "the archive of " << base::WideToUTF8(record.local_path)
                   << " holds entries that are refused";
      Note(FailureReason::kDamagedPackage);
      return Job::State::kFailed;
    }
    if (!result.found) {
      LOG(WARNING) << "the archive of " << base::WideToUTF8(record.local_path)
                   << " holds no entry of its name";
      Note(FailureReason::kDamagedPackage);
      return Job::State::kFailed;
    }
    if (!result.written || !replacement->ok()) {
      // Writing the game file failed, or the archive did not unpack.
      const FailureReason write = ProbeWriteFailure(job.target->parent_path());
      Note(write != FailureReason::kNone ? write : FailureReason::kDamagedPackage);
      return Job::State::kFailed;
    }
    if (!CBaseAddOn::ChecksumMatches(writer.Md5(), CefString(record.md5))) {
      LOG(WARNING) << "the archive of " << base::WideToUTF8(record.local_path)
                   << " holds other content than the list says";
      Note(FailureReason::kDamagedPackage);
      return Job::State::kFailed;
    }
    // The disk starts on the file now; its flush then mostly waits for
    // what is already under way.
    replacement->StartWriteBack();
    job.replacement = std::move(replacement);
    return Job::State::kWritten;
  }

  // Makes the missing folders of the job's target (folder_mutex_ held).
  bool MakeFolders(Job& job) {
    std::vector<fs::path> missing;
    std::error_code ec;
    // The add-on folder itself may be missing in a game never repaired.
    for (fs::path folder = job.target->parent_path();
         !folder.empty() && folder != folder.parent_path() &&
         !fs::exists(fs::symlink_status(folder, ec));
         folder = folder.parent_path()) {
      missing.push_back(folder);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (!fs::create_directory(*it, ec) && ec) {
        LOG(WARNING) << "cannot create the folder " << it->string() << ": " << ec.message();
        Note(FailureReasonFromErrno(ec.value()));
        return false;
      }
      job.created_folders.push_back(*it);
      listing_->NoteCreated(*it);
    }
    if (fs::is_directory(job.target->parent_path(), ec)) return true;
    // Something other than a folder stands where the file's folder goes.
    LOG(WARNING) << "not a folder: " << job.target->parent_path().string();
    Note(FailureReason::kPermission);
    return false;
  }

  void Note(FailureReason reason) {
    if (options_.failure) options_.failure->Note(reason);
  }

  void RemoveCreatedFolders(Job& job) {
    std::error_code ec;
    for (auto it = job.created_folders.rbegin(); it != job.created_folders.rend(); ++it)
      fs::remove(*it, ec);  // only when empty
    job.created_folders.clear();
  }

  // Sets the state of the record at `index`, waking the calling thread only
  // when it waits for that record.
  void SetState(size_t index, Job::State state) {
    bool waited_for;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_[index]->state = state;
      waited_for = index == current_;
    }
    if (waited_for) current_changed_.notify_one();
  }

  const std::vector<FileCheckRecord>& records_;
  FolderListing* const listing_;
  const FileRepairOptions options_;
  const FileRepairHooks& hooks_;

  std::mutex mutex_;
  // The record the calling thread waits for changed.
  std::condition_variable current_changed_;
  // Workers: a record may be taken, or the run ends.
  std::condition_variable may_take_;
  // Flushers: a file to flush, or no more will come.
  std::condition_variable to_flush_or_end_;
  std::vector<std::unique_ptr<Job>> jobs_;
  size_t next_ = 0;     // the next record a worker takes
  size_t current_ = 0;  // the record the calling thread waits for
  size_t lookahead_ = 1;
  size_t in_work_ = 0;           // records a worker holds
  std::deque<size_t> to_flush_;  // written jobs waiting for a flusher
  bool group_flushing_ = false;  // a flusher flushes the file system
  // Made with the run, before any file is written, so that it hears of
  // every failed write of theirs.
  base::FileSystemFlush file_system_flush_;
  std::vector<std::thread> flushers_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
  std::mutex folder_mutex_;
  std::set<fs::path> touched_folders_;
  // For the rare record fetched again on the calling thread.
  std::unique_ptr<WorkerTools> own_tools_;
};

}  // namespace

int RepairConnectionCount() {
  const long long configured = base::GetSettingInt(base::kRepairConnections, 4);
  return static_cast<int>(std::clamp<long long>(configured, 1, kMaxConnections));
}

bool RepairFilesOneByOne(const std::vector<FileCheckRecord>& records, FolderListing* listing,
                         const FileRepairOptions& options, const FileRepairHooks& hooks) {
  if (records.empty()) return true;
  // A cancel seen before the start fetches nothing (the workers start
  // fetching ahead at once).
  if (hooks.is_cancelled()) return false;
  Run run(records, listing, options, hooks);
  return run.Execute();
}

}  // namespace addons
