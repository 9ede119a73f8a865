/*
 * Runs the archive bridge (CArchiveBridge and the free functions UnzipFile, ZipFiles and
 * RunArchiveCommand) against real files in a per-test temporary folder. Archives are built with
 * the bridge's own Compress through MakeZip, or with the external 7z program when a 7z format or
 * many decoder threads are needed. They are then extracted, and the results are compared as trees
 * of per-file MD5 digests. Notifier classes record the progress callbacks to check totals,
 * ordering, the calling thread and whether two concurrent calls interleave. ZipFiles builds in a
 * shared work file at GetTempZipPath, and the tests check that this file never stays behind. The
 * last tests bound the output size through a setting and bound peak memory, measured in a forked
 * child.
 */
#include "foundation/archive_bridge.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lumet/memorymapfile.h"
#include "platform/base/manual_reset_event.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "platform/process/spawn.h"
#include "platform/sevenzip/archive.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::WriteFile;

// Turns a path into a wide string by decoding its native form as UTF-8, the form the bridge
// functions take.
std::wstring W(const fs::path& path) { return base::UTF8ToWide(path.native()); }

// Bytes that deflate cannot shrink, so damage lands in stored data.
std::string NoisyBytes(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  for (char& c : out) {
    // One linear congruential step per byte, with the top eight bits of the state used as the
    // byte, so the same size and seed always give the same bytes.
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

// Relative path -> MD5 of every file below `root` ("/" after folder names).
std::map<std::string, std::string> TreeDigest(const fs::path& root) {
  // Folders map to an empty digest, so an empty folder still counts, and a folder missing on
  // either side makes the maps differ.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).string();
    out[entry.is_directory() ? relative + "/" : relative] =
        entry.is_directory() ? "" : lumet::GetFileMd5(W(entry.path()));
  }
  return out;
}

std::vector<std::wstring> ArchiveNames(const fs::path& archive) {
  std::vector<std::wstring> names;
  // Sorted so comparisons do not depend on the order in which items are stored.
  for (const auto& item : sevenzip::ListArchive(archive, {}).items) names.push_back(item.path);
  std::sort(names.begin(), names.end());
  return names;
}

// Records every notification in order, flattened to text.
class RecordingNotifier : public IExtractNotifer {
 public:
  // Kinds are 'T' for the total, 'C' for bytes completed and 'I' for an item path; value is zero
  // for items, and path is empty for the other two.
  void OnTotal(uint64_t total) override { events.push_back({'T', total, {}}); }
  void OnCompleted(uint64_t done) override { events.push_back({'C', done, {}}); }
  void OnItem(const wchar_t* path) override { events.push_back({'I', 0, path}); }

  struct Event {
    char kind;
    uint64_t value;
    std::wstring path;
  };
  std::vector<Event> events;
};

class ArchiveBridgeTest : public testing::Test {
 protected:
  // Every test folder lives inside the per-test temporary folder, which is removed with the
  // fixture.
  fs::path Dir(const char* name) { return temp_.path() / name; }

  // A ZIP archive at `archive` of everything below `folder`'s children.
  void MakeZip(const fs::path& folder, const fs::path& archive) {
    // Each child of the folder is passed by full path and sorted, so archive order does not depend
    // on the directory listing.
    std::vector<std::wstring> inputs;
    for (const auto& entry : fs::directory_iterator(folder)) inputs.push_back(W(entry.path()));
    std::sort(inputs.begin(), inputs.end());
    ASSERT_EQ(CArchiveBridge().Compress(inputs, W(archive), nullptr), kArchiveExitSuccess);
  }

  test_support::ScopedTempDir temp_;
};

TEST_F(ArchiveBridgeTest, ExtractReplacesExistingItemsWithoutAsking) {
  WriteFile(Dir("src") / "a.txt", "new a");
  WriteFile(Dir("src") / "sub" / "b.txt", "new b");
  MakeZip(Dir("src"), Dir("pack.zip"));
  WriteFile(Dir("out") / "a.txt", "old a, longer than the new one");
  WriteFile(Dir("out") / "sub" / "b.txt", "old b");
  WriteFile(Dir("out") / "keep.txt", "untouched");

  // keep.txt is not in the archive and must survive. The old a.txt is longer than the new one, so
  // reading exactly "new a" shows the file was replaced, not partly overwritten.
  ASSERT_TRUE(CArchiveBridge().Extract(W(Dir("pack.zip")), W(Dir("out")), nullptr));
  EXPECT_EQ(ReadFile(Dir("out") / "a.txt"), "new a");
  EXPECT_EQ(ReadFile(Dir("out") / "sub" / "b.txt"), "new b");
  EXPECT_EQ(ReadFile(Dir("out") / "keep.txt"), "untouched");
}

TEST_F(ArchiveBridgeTest, ExtractFailsForMissingNonArchiveAndDamagedArchives) {
  WriteFile(Dir("src") / "noise.bin", NoisyBytes(256 * 1024, 7));
  MakeZip(Dir("src"), Dir("damaged.zip"));
  std::string bytes = ReadFile(Dir("damaged.zip"));
  // An XOR with a nonzero mask always changes the middle byte, which falls inside stored noise.
  bytes[bytes.size() / 2] ^= 0x5A;
  WriteFile(Dir("damaged.zip"), bytes);
  WriteFile(Dir("plain.txt"), "this is not an archive at all\n");
  // Cut short where the second item's header begins: every item that is
  // left reads well, but the archive is not whole.
  WriteFile(Dir("two") / "a.bin", NoisyBytes(8 * 1024, 3));
  WriteFile(Dir("two") / "b.bin", NoisyBytes(8 * 1024, 4));
  MakeZip(Dir("two"), Dir("whole.zip"));
  const std::string whole = ReadFile(Dir("whole.zip"));
  // Searching from offset 1 skips the first item's local header at offset 0, so this finds the
  // second item's header.
  const size_t second = whole.find(std::string("PK\x03\x04", 4), 1);
  ASSERT_NE(second, std::string::npos);
  WriteFile(Dir("cut.zip"), whole.substr(0, second));

  for (const char* name : {"missing.zip", "plain.txt", "damaged.zip", "cut.zip"}) {
    SCOPED_TRACE(name);
    const fs::path out = Dir("out") / name;
    EXPECT_FALSE(CArchiveBridge().Extract(W(Dir(name)), W(out), nullptr));
    // Both the bridge method and UnzipFile must report failure for each input.
    EXPECT_FALSE(UnzipFile(W(Dir(name)), W(out), nullptr));
  }
  // Nothing to open means nothing made on the disk.
  EXPECT_FALSE(fs::exists(Dir("out") / "missing.zip"));
  // For the plain file, no item named after it may be written into its output folder.
  EXPECT_FALSE(fs::exists(Dir("out") / "plain.txt" / "plain.txt"));
}

TEST_F(ArchiveBridgeTest, UnzipFileOfMissingArchiveCreatesNoFolder) {
  const fs::path out = Dir("deep") / "out";
  EXPECT_FALSE(UnzipFile(W(Dir("nothing.zip")), W(out), nullptr));
  EXPECT_FALSE(fs::exists(Dir("deep")));
  // The shared work file path must not be left behind either.
  EXPECT_FALSE(fs::exists(base::PathFromWide(GetTempZipPath())));
}

TEST_F(ArchiveBridgeTest, NotifierSeesTotalProgressAndEveryItemInOrder) {
  WriteFile(Dir("src") / "one.bin", NoisyBytes(100 * 1024, 1));
  WriteFile(Dir("src") / "dir" / "two.bin", NoisyBytes(300 * 1024, 2));
  WriteFile(Dir("src") / "dir" / "three.txt", std::string(5000, 'x'));
  MakeZip(Dir("src"), Dir("pack.zip"));

  RecordingNotifier notifier;
  // Extracting the same archive with and without a notifier must give the same tree, so reporting
  // never changes what is written.
  ASSERT_TRUE(UnzipFile(W(Dir("pack.zip")), W(Dir("with")), &notifier));
  ASSERT_TRUE(UnzipFile(W(Dir("pack.zip")), W(Dir("without")), nullptr));
  EXPECT_EQ(TreeDigest(Dir("with")), TreeDigest(Dir("without")));
  EXPECT_EQ(TreeDigest(Dir("with")), TreeDigest(Dir("src")));

  ASSERT_FALSE(notifier.events.empty());
  ASSERT_EQ(notifier.events.front().kind, 'T');
  const uint64_t total = notifier.events.front().value;
  // The total is the sum of the uncompressed sizes: 100×1024 + 300×1024 + 5000 = 102400 + 307200 +
  // 5000 = 414600.
  EXPECT_EQ(total, 414600u);
  uint64_t done = 0;
  std::vector<std::wstring> items;
  // After the leading total, completed values must never fall and must end at the total; item
  // paths are collected for the check below.
  for (size_t i = 1; i < notifier.events.size(); ++i) {
    const auto& event = notifier.events[i];
    if (event.kind == 'C') {
      EXPECT_GE(event.value, done);
      done = event.value;
    } else if (event.kind == 'I') {
      items.push_back(event.path);
    }
  }
  EXPECT_EQ(done, total);
  std::sort(items.begin(), items.end());
  // Items are reported as full output paths, and the folder counts as an item too.
  const std::vector<std::wstring> expected = {W(Dir("with") / "dir"),
                                              W(Dir("with") / "dir" / "three.txt"),
                                              W(Dir("with") / "dir" / "two.bin"),
                                              W(Dir("with") / "one.bin")};
  EXPECT_EQ(items, expected);
}

TEST_F(ArchiveBridgeTest, NotifierIsCalledOnTheExtractingThreadOnly) {
  // LZMA2 in small blocks, which the library decodes on several threads.
  for (int i = 0; i < 4; ++i)
    WriteFile(Dir("mt") / ("part" + std::to_string(i) + ".bin"), NoisyBytes(300 * 1024, i));
  // The external 7z program adds the folder's files with output and progress silenced, as a solid
  // LZMA2 archive with a 64 KiB dictionary built on four threads.
  platform::SpawnRequest request;
  request.program = "7z";
  request.search_path = true;
  request.working_folder = Dir("mt");
  request.arguments = {"a",  "-bso0",  "-bsp0",        "-m0=lzma2", "-mmt=4",
                       "-md=64k", "-ms=on", "../mt.7z", "."};
  auto child = platform::StartProcess(request);
  ASSERT_TRUE(child && child->WaitForExit(test_support::Scaled(std::chrono::seconds(60))));
  // The archiver must exit normally with status 0 within the scaled timeout.
  ASSERT_TRUE(WIFEXITED(child->wait_status()) && WEXITSTATUS(child->wait_status()) == 0);

  class ThreadNotifier : public IExtractNotifer {
   public:
    void OnTotal(uint64_t) override { Note(); }
    void OnCompleted(uint64_t) override { Note(); }
    void OnItem(const wchar_t*) override { Note(); }
    // Each callback records its calling thread under a lock, since decoding threads could call in
    // at the same time.
    void Note() {
      std::lock_guard<std::mutex> lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    std::mutex mutex;
    std::set<std::thread::id> threads;
  } notifier;
  ASSERT_TRUE(CArchiveBridge().Extract(W(Dir("mt.7z")), W(Dir("out")), &notifier));
  // Exactly one thread, the test's own, may appear in the set.
  EXPECT_EQ(notifier.threads, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(TreeDigest(Dir("out")), TreeDigest(Dir("mt")));
}

TEST_F(ArchiveBridgeTest, ZipFilesRoundTripsAFolderTree) {
  const fs::path tree = Dir("AddOns");
  // The tree mixes nested folders, 1 MiB of noise, names with non-ASCII bytes, an empty file and
  // an empty folder.
  WriteFile(tree / "Core" / "Core.toc", "## Title: Core\r\n");
  WriteFile(tree / "Core" / "libs" / "big.bin", NoisyBytes(1 << 20, 3));
  WriteFile(tree / "\xe4\xb8\xad\xe6\x96\x87" / "\xe6\x8f\x92\xe4\xbb\xb6.lua", "print(1)\n");
  WriteFile(tree / "empty.txt", "");
  fs::create_directories(tree / "EmptyFolder");
  WriteFile(Dir("single.txt"), "one file on its own");

  const fs::path target = Dir("backup") / "AddOns.zip";
  fs::create_directories(target.parent_path());
  // The old content at the target must be replaced by the new archive.
  WriteFile(target, "an older backup");
  ASSERT_EQ(ZipFiles({W(tree), W(Dir("single.txt"))}, W(target)), kArchiveExitSuccess);
  EXPECT_FALSE(fs::exists(base::PathFromWide(GetTempZipPath())));

  ASSERT_TRUE(UnzipFile(W(target), W(Dir("restored")), nullptr));
  // Each input keeps its own name at the archive's top level, so the folder comes back as
  // restored/AddOns with the single file beside it.
  EXPECT_EQ(TreeDigest(Dir("restored") / "AddOns"), TreeDigest(tree));
  EXPECT_EQ(ReadFile(Dir("restored") / "single.txt"), "one file on its own");
  EXPECT_FALSE(fs::exists(base::PathFromWide(GetTempZipPath())));
}

TEST_F(ArchiveBridgeTest, ZipFilesIgnoresAStaleWorkFile) {
  WriteFile(Dir("stale") / "stale.txt", "left from a crashed run");
  // Leaves a valid ZIP at the work path, as a crashed run could.
  MakeZip(Dir("stale"), base::PathFromWide(GetTempZipPath()));
  WriteFile(Dir("fresh.txt"), "fresh");

  ASSERT_EQ(ZipFiles({W(Dir("fresh.txt"))}, W(Dir("out.zip"))), kArchiveExitSuccess);
  // Only the new file is listed, so the stale archive was not added to.
  EXPECT_EQ(ArchiveNames(Dir("out.zip")), std::vector<std::wstring>{L"fresh.txt"});
}

TEST_F(ArchiveBridgeTest, ZipFilesReplacesTargetOnlyWhenCompressionSucceeds) {
  WriteFile(Dir("a.txt"), "a");
  const fs::path work = base::PathFromWide(GetTempZipPath());
  // Each case gives the inputs, whether to block the work file, the expected exit code, and
  // whether the target ends up as the new archive.
  struct Case {
    const char* name;
    std::vector<std::wstring> files;
    bool block_work_file;
    int code;
    bool replaced;
  } cases[] = {
      {"empty list", {}, false, kArchiveExitCommandLineError, false},
      {"work file unusable", {W(Dir("a.txt"))}, true, kArchiveExitFatalError, false},
      {"one file missing", {W(Dir("a.txt")), W(Dir("gone.txt"))}, false, kArchiveExitWarning,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = Dir("target.zip");
    WriteFile(target, "previous archive");
    // A folder with content where the work file goes cannot be removed.
    if (c.block_work_file) WriteFile(work / "inside", "x");
    // A missing input among present ones is only a warning, and the archive built from the rest
    // still replaces the target; the empty list and the blocked work file leave the target as it
    // was.
    EXPECT_EQ(ZipFiles(c.files, W(target)), c.code);
    // Clears the work path so a blocking folder does not carry over into the next case.
    fs::remove_all(work);
    if (c.replaced) {
      EXPECT_EQ(ArchiveNames(target), std::vector<std::wstring>{L"a.txt"});
    } else {
      EXPECT_EQ(ReadFile(target), "previous archive");
    }
  }
}

TEST_F(ArchiveBridgeTest, ZipFilesReplacesAFolderAtTheTarget) {
  WriteFile(Dir("a.txt"), "a");
  // A folder with content stands where the archive is to go.
  WriteFile(Dir("target.zip") / "old" / "file", "old");
  ASSERT_EQ(ZipFiles({W(Dir("a.txt"))}, W(Dir("target.zip"))), kArchiveExitSuccess);
  EXPECT_EQ(ArchiveNames(Dir("target.zip")), std::vector<std::wstring>{L"a.txt"});
}

TEST_F(ArchiveBridgeTest, CompressRefusesToOverwriteAnExistingArchive) {
  WriteFile(Dir("a.txt"), "a");
  WriteFile(Dir("b.txt"), "b");
  ASSERT_EQ(CArchiveBridge().Compress({W(Dir("a.txt"))}, W(Dir("x.zip")), nullptr),
            kArchiveExitSuccess);
  // Compress does not replace an existing archive: the second call fails fatally and the first
  // archive's contents stay.
  EXPECT_EQ(CArchiveBridge().Compress({W(Dir("b.txt"))}, W(Dir("x.zip")), nullptr),
            kArchiveExitFatalError);
  EXPECT_EQ(ArchiveNames(Dir("x.zip")), std::vector<std::wstring>{L"a.txt"});
}

TEST_F(ArchiveBridgeTest, CommandAndSwitchLettersIgnoreCase) {
  WriteFile(Dir("a.txt"), "a");
  // The commands use 7-Zip's command-line form with the command letter, the switches and the
  // extension in upper case.
  ASSERT_EQ(RunArchiveCommand({L"exec", L"U", W(Dir("a.ZIP")), W(Dir("a.txt")), L"-Y"}, nullptr),
            kArchiveExitSuccess);
  ASSERT_EQ(RunArchiveCommand({L"exec", L"X", W(Dir("a.ZIP")), L"-O" + W(Dir("out")), L"-Y"},
                              nullptr),
            kArchiveExitSuccess);
  EXPECT_EQ(ReadFile(Dir("out") / "a.txt"), "a");
}

// Records which of two concurrent calls is extracting; a call that sees the
// other one's mark between its own notifications overlapped with it.
class OverlapNotifier : public IExtractNotifer {
 public:
  OverlapNotifier(int id, std::atomic<int>* owner, std::atomic<bool>* overlapped)
      : id_(id), owner_(owner), overlapped_(overlapped) {}
  // OnTotal marks this call as owner. Each later notification of this call finds another id only
  // if the other call reported its own total in between.
  void OnTotal(uint64_t) override { owner_->store(id_); }
  void OnCompleted(uint64_t) override { Check(); }
  void OnItem(const wchar_t*) override { Check(); }

 private:
  void Check() {
    if (owner_->load() != id_) overlapped_->store(true);
  }
  const int id_;
  std::atomic<int>* const owner_;
  std::atomic<bool>* const overlapped_;
};

TEST_F(ArchiveBridgeTest, ConcurrentUnzipFileCallsRunOneAfterTheOther) {
  for (int i = 0; i < 2; ++i) {
    const fs::path src = Dir(i == 0 ? "src0" : "src1");
    for (int f = 0; f < 20; ++f)
      WriteFile(src / ("file" + std::to_string(f) + ".bin"), NoisyBytes(64 * 1024, i * 100 + f));
    MakeZip(src, temp_.path() / ("pack" + std::to_string(i) + ".zip"));
  }
  std::atomic<int> owner{-1};
  std::atomic<bool> overlapped{false};
  bool results[2] = {false, false};
  base::ManualResetEvent start;
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    // Both threads wait on start so the two UnzipFile calls begin as close together as possible;
    // each thread writes only its own results slot, and the slots are read after join.
    threads.emplace_back([&, i] {
      OverlapNotifier notifier(i, &owner, &overlapped);
      ASSERT_TRUE(start.WaitFor(test_support::Scaled(std::chrono::seconds(30))));
      const std::string n = std::to_string(i);
      results[i] = UnzipFile(W(temp_.path() / ("pack" + n + ".zip")),
                             W(temp_.path() / ("out" + n)), &notifier);
    });
  }
  start.Set();
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(results[0]);
  EXPECT_TRUE(results[1]);
  // No call saw the other's mark between its notifications, so the two did not interleave.
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(TreeDigest(Dir("out0")), TreeDigest(Dir("src0")));
  EXPECT_EQ(TreeDigest(Dir("out1")), TreeDigest(Dir("src1")));
}

}  // namespace

namespace {

// An archive that unpacks to far more than it holds stops at the bound
// instead of filling the disk; one within the bound unpacks whole.
TEST_F(ArchiveBridgeTest, ExtractionStopsPastItsBound) {
  // The limit setting is 4 for this test: the 24 << 20 = 25165824 bytes of zeros are over 4 << 20
  // = 4194304 bytes, and the 3 << 20 = 3145728 bytes below are under it.
  base::ScopedSettingOverride limit(base::kExtractLimitMb, "4");
  WriteFile(Dir("bomb") / "zeros.bin", std::string(24 << 20, '\0'));
  MakeZip(Dir("bomb"), Dir("bomb.zip"));
  // Zeros compress so well that the archive stays under 1 MiB.
  EXPECT_LT(fs::file_size(Dir("bomb.zip")), 1u << 20);
  EXPECT_FALSE(CArchiveBridge().Extract(W(Dir("bomb.zip")), W(Dir("out")), nullptr));
  std::error_code ec;
  // Whatever was written before extraction stopped must not go past the bound.
  EXPECT_LE(fs::file_size(Dir("out") / "zeros.bin", ec), 4u << 20);

  WriteFile(Dir("small") / "zeros.bin", std::string(3 << 20, '\0'));
  MakeZip(Dir("small"), Dir("small.zip"));
  EXPECT_TRUE(CArchiveBridge().Extract(W(Dir("small.zip")), W(Dir("out2")), nullptr));
  EXPECT_EQ(fs::file_size(Dir("out2") / "zeros.bin"), 3u << 20);
}

}  // namespace

namespace {

long long ResidentKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The VmRSS value is in kB; stoll skips the spaces after the colon and stops at the unit. The
    // function returns -1 when the line is missing.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

// A 7z archive of `size` zero bytes, made by p7zip's `7z a` from a sparse
// file: the kind of package that unpacks to thousands of times its size.
bool MakeZeroBomb(const fs::path& folder, uint64_t size, const fs::path& archive) {
  fs::create_directories(folder);
  const fs::path zeros = folder / "readme.txt";
  { std::ofstream create(zeros); }
  // Extending the empty file gives a sparse file of zeros without writing them.
  fs::resize_file(zeros, size);
  platform::SpawnRequest request;
  request.program = "7z";
  request.search_path = true;
  // -bd turns off 7z's progress indicator.
  request.arguments = {"a", "-bd", archive.string(), zeros.string()};
  request.null_standard_streams = true;
  auto child = platform::StartProcess(request);
  // made is false if the process did not start, did not exit within two minutes, or exited with a
  // non-zero status.
  const bool made = child && child->WaitForExit(std::chrono::minutes(2)) &&
                    WIFEXITED(child->wait_status()) && WEXITSTATUS(child->wait_status()) == 0;
  // The sparse input is removed whether or not archiving worked.
  fs::remove(zeros);
  return made;
}

// The decoder's memory does not grow with what a package unpacks to: a
// 256 MiB bomb unpacks within a small fraction of that (the library's
// threads would each hold a whole block of output).
TEST_F(ArchiveBridgeTest, ABombUnpacksInBoundedMemory) {
  // 256u << 20 is 268435456 bytes of zeros.
  ASSERT_TRUE(MakeZeroBomb(Dir("bomb"), 256u << 20, Dir("bomb.7z")));
  EXPECT_LT(fs::file_size(Dir("bomb.7z")), 1u << 20);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // The extraction runs in a forked child, which measures its own peak memory, sends it back over
  // the pipe and leaves with _exit so no test-framework exit handling runs there.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    const long long before = ResidentKib();
    const bool extracted = CArchiveBridge().Extract(W(Dir("bomb.7z")), W(Dir("out")), nullptr);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in kilobytes, the same unit as VmRSS, so grown is the peak growth in
    // KiB; -1 marks a failed extraction or an unreadable status file.
    const long long grown = extracted && before >= 0 ? usage.ru_maxrss - before : -1;
    const ssize_t ignored = ::write(pipe_fds[1], &grown, sizeof grown);
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  long long grown_kib = -1;
  // The read must return the whole value; if the child writes nothing, grown_kib stays -1.
  EXPECT_EQ(::read(pipe_fds[0], &grown_kib, sizeof grown_kib),
            static_cast<ssize_t>(sizeof grown_kib));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_GE(grown_kib, 0) << "the extraction failed";
  // 96 × 1024 KiB is 96 MiB, which is 37.5% of the 256 MiB output.
  EXPECT_LT(grown_kib, 96 * 1024) << "KiB more at the peak";
  // The bounded-memory extraction must still produce the whole output.
  EXPECT_EQ(fs::file_size(Dir("out") / "readme.txt"), 256u << 20);
}

}  // namespace

