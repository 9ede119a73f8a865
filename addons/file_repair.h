// The repair of the base pack's changed files one by one: each file's small
// archive is fetched (into memory up to a cap, else into a file), its one
// entry is unpacked straight into a temporary sibling of the game file while
// its MD5 is taken, and the sibling is renamed over the game file by the
// durable replace. Several connections fetch and unpack at once, each on a
// worker thread of its own; the files are put in place, and everything the
// caller sees is reported, in the records' order on the calling thread, so a
// failure leaves the earlier files repaired and nothing later touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "addons/base_add_on_manager_update.h"
#include "addons/failure_reason.h"

namespace addons {

class FolderListing;

// What the repair asks of its caller. IsCancelled, OnFileStarted and
// OnFileProgress are called on the thread that runs RepairFilesOneByOne;
// FileUrl and MayWrite on worker threads too, so they must be thread-safe.
struct FileRepairHooks {
  std::function<bool()> is_cancelled;
  // The URL of a record's archive.
  std::function<std::string(const FileCheckRecord&)> file_url;
  // False: the repair never writes `target` (a folder the pack leaves
  // alone); the record is passed over.
  std::function<bool(const std::filesystem::path& target)> may_write;
  // The record at `index` is the one now being repaired.
  std::function<void(size_t index, const FileCheckRecord&)> on_file_started;
  // The current file's download: bytes so far and the total (0: unknown).
  std::function<void(int64_t downloaded, int64_t total)> on_file_progress;
};

struct FileRepairOptions {
  // Connections, and workers, at once; at least 1.
  int connections = 4;
  // An archive up to this size is kept in memory; a larger one goes to a
  // file in `staging`.
  size_t memory_cap = 4u << 20;
  std::filesystem::path staging;
  // The most one file may unpack to.
  uint64_t max_file_bytes = 4096ull << 20;
  // When set, receives why the repair failed, as far as known.
  FailureNote* failure = nullptr;
};

// Threads that flush new files at once. A flush mostly waits for the disk,
// and a disk serves many flushes at once far better than one after another
// (on a busy machine a thousand small files took 2.5 s to flush one by one
// and 50 ms on eight threads).
inline constexpr int kFlushThreads = 12;

// The connections the setting "repair_connections" asks for (default 4,
// at most 16).
int RepairConnectionCount();

// Repairs `records` in order below the listing's root: a record whose game
// file already has its MD5, or that `may_write` refuses, is passed over;
// for every other one `on_file_started` comes first, then its progress,
// then its file is put in place. Stops at the first record that cannot be
// resolved, fetched, unpacked, verified or put in place, or at a cancel,
// and returns false: the records before it stay repaired, its game file and
// every later one are untouched, and no temporary file stays behind. True
// when every record was repaired or passed over.
bool RepairFilesOneByOne(const std::vector<FileCheckRecord>& records, FolderListing* listing,
                         const FileRepairOptions& options, const FileRepairHooks& hooks);

}  // namespace addons
