// The self-update end to end: the built updater in a temporary program
// folder, v1 installed and v2 published on the loopback server, and the
// stand-in client under the client programs' names: it holds the client
// window the updater waits for, is started again by the updater, and in
// driver mode runs the client's staging run and starts the updater itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/manual_reset_event.h"
#include "platform/process/spawn.h"
#include "platform/win/testing.h"
#include "platform/win/win_api.h"
#include "tests/support/child_helper.h"
#include "tests/support/client_release_generator.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ReadFile;
using test_support::WriteFile;

// One start of a stand-in client, as it recorded it.
struct ClientStart {
  std::string program;
  int pid = 0;
  std::vector<std::string> words;  // arguments and notes
};

const std::vector<test_support::ClientReleaseFile> kVersion1 = {
    {"data/a.txt", "a v1"}, {"data/b.txt", "b v1"}, {"data/c.txt", "c v1"}, {"readme.txt", "v1"}};
const std::vector<test_support::ClientReleaseFile> kVersion2 = {{"data/a.txt", "a v2"},
                                                                {"data/b.txt", "b v2"},
                                                                {"data/c.txt", "c v2"},
                                                                {"data/new/d.txt", "d v2"},
                                                                {"readme.txt", "v2"}};

class UpdaterEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.started());
    program_ = temp_.path() / "program";
    runtime_ = temp_.path() / "run";
    frames_ = temp_.path() / "frames";
    server_root_ = temp_.path() / "server";
    for (const fs::path& folder : {program_, runtime_, frames_, server_root_})
      fs::create_directories(folder);
    fs::permissions(runtime_, fs::perms::owner_all);
    fs::copy_file(TAMWICK_UPDATER_PROGRAM, program_ / "TamwickUpdater-WOW");
    for (const char* name : {"Tamwick-WOW-Classic", "Tamwick-WOW"})
      fs::copy_file(TAMWICK_STAND_IN_CLIENT, program_ / name);
    WriteFile(program_ / "tamwick.conf",
              "updater_start_delay_ms=0\nwindow_backend=null\n"
              "frame_dump_dir=" + frames_.string() + "\n"
              "product_site=" + server_.BaseUrl() + "\n"
              "update_server=" + server_.BaseUrl() + "\n");
    for (const auto& file : kVersion1) WriteFile(program_ / file.name, file.bytes);
    server_.ServeFolder("/", server_root_);
    auto release = test_support::GenerateClientRelease(server_root_, "2.0", kVersion2);
    ASSERT_TRUE(release);
    release_ = *release;

    const fs::path fifo = program_ / "client-starts.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fifo_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo_, 0);
  }

  void TearDown() override {
    CloseClients();
    if (fifo_ >= 0) ::close(fifo_);
  }

  // Closes every stand-in client window still open, as the updater asks.
  void CloseClients() {
    test_support::ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", runtime_.string());
    win::testing::ScopedWindowLayer layer;
    ASSERT_TRUE(layer.ok());
    for (int i = 0; i < 10; ++i) {
      const win::HWND client = win::FindWindowW(L"QZUIWindow", L"Tamwick-WOW");
      if (!client) return;
      win::PostMessageW(client, 0x0C01, 0, 0);
      ASSERT_TRUE(NextRecord(20s, /*closed=*/true));
    }
  }

  platform::SpawnRequest Request(const std::string& program,
                                 std::vector<std::string> arguments) const {
    platform::SpawnRequest request;
    request.program = program_ / program;
    request.arguments = std::move(arguments);
    request.environment = {{"XDG_RUNTIME_DIR", runtime_.string()}};
    request.null_standard_streams = true;
    return request;
  }

  // Starts a stand-in client whose window exists when this returns.
  std::unique_ptr<platform::ChildProcess> StartClient(const std::string& program) {
    test_support::ReadyPipe ready;
    platform::SpawnRequest request = Request(program, {});
    request.environment.emplace_back("TAMWICK_HELPER_READY_FD",
                                     std::to_string(ready.child_fd()));
    auto child = platform::StartProcess(request);
    ready.CloseChildEnd();
    EXPECT_TRUE(child && ready.Wait(20s));
    return child;
  }

  // The next recorded client start, waiting at most `bound`.
  std::optional<ClientStart> NextStart(std::chrono::milliseconds bound) {
    return NextRecord(bound, false);
  }

  // The next record of a start (`closed` false) or of a close, waiting at
  // most `bound`; records of the other kind are kept for later.
  std::optional<ClientStart> NextRecord(std::chrono::milliseconds bound, bool closed) {
    const auto give_up = std::chrono::steady_clock::now() + bound;
    for (;;) {
      for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        std::istringstream line(pending_.substr(0, end));
        pending_.erase(0, end + 1);
        ClientStart record;
        line >> record.program >> record.pid;
        for (std::string word; line >> word;) record.words.push_back(word);
        const bool is_close = !record.words.empty() && record.words.back() == "closed";
        (is_close ? closes_ : starts_).push_back(record);
      }
      std::vector<ClientStart>& wanted = closed ? closes_ : starts_;
      if (!wanted.empty()) {
        ClientStart record = wanted.front();
        wanted.erase(wanted.begin());
        return record;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          give_up - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd wait{fifo_, POLLIN, 0};
      if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::read(fifo_, buffer, sizeof(buffer));
      if (n > 0) {
        pending_.append(buffer, static_cast<size_t>(n));
      } else if (n == 0) {
        // No writer holds the FIFO now: wait for the next one.
        pollfd idle{fifo_, POLLIN, 0};
        ::poll(&idle, 1, 0);
        if (std::chrono::steady_clock::now() >= give_up) return std::nullopt;
        // Reopen so that poll blocks again until a writer comes.
        ::close(fifo_);
        fifo_ = ::open((program_ / "client-starts.fifo").c_str(),
                       O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      }
    }
  }

  // Runs the updater to its end; its exit code, or -1.
  int RunUpdater(std::vector<std::string> arguments) {
    auto child = platform::StartProcess(Request("TamwickUpdater-WOW", std::move(arguments)));
    if (!child || !child->WaitForExit(test_support::Scaled(120s))) return -1;
    const int status = child->wait_status();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Installed(const std::string& name) const {
    return fs::exists(program_ / name) ? ReadFile(program_ / name) : "<missing>";
  }
  size_t RequestsFor(const std::string& path) const {
    size_t count = 0;
    for (const auto& request : server_.Requests()) count += request.path == path;
    return count;
  }
  bool HasFramePng() const {
    for (const auto& entry : fs::directory_iterator(frames_))
      if (entry.path().extension() == ".png" && fs::file_size(entry.path()) > 0) return true;
    return false;
  }

  test_support::ScopedTempDir temp_;
  test_support::HttpTestServer server_;
  fs::path program_, runtime_, frames_, server_root_;
  test_support::GeneratedClientRelease release_;
  int fifo_ = -1;
  std::string pending_;
  std::vector<ClientStart> starts_;
  std::vector<ClientStart> closes_;
};

TEST_F(UpdaterEndToEndTest, TheUpdaterClosesTheClientInstallsTheReleaseAndStartsItAgain) {
  const struct {
    const char* client;
    const char* argument;
  } editions[] = {{"Tamwick-WOW-Classic", "_classic_"}, {"Tamwick-WOW", "_retail_"}};
  for (const auto& edition : editions) {
    SCOPED_TRACE(edition.client);
    for (const auto& file : kVersion1) WriteFile(program_ / file.name, file.bytes);
    fs::remove_all(program_ / "data" / "new");
    auto client = StartClient(edition.client);
    ASSERT_TRUE(client);
    const std::optional<ClientStart> first = NextStart(20s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->program, edition.client);

    EXPECT_EQ(RunUpdater({edition.argument}), 0);
    // The running client was asked to close and did.
    EXPECT_TRUE(client->WaitForExit(test_support::Scaled(20s)));
    for (const auto& file : kVersion2) EXPECT_EQ(Installed(file.name), file.bytes) << file.name;
    EXPECT_TRUE(fs::exists(program_ / "update_cache" /
                           ("data/a.txt." + release_.md5.at("data/a.txt") + ".7z")));
    const std::optional<ClientStart> again = NextStart(20s);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->program, edition.client);
    EXPECT_TRUE(again->words.empty());  // started without arguments
    CloseClients();
    fs::remove_all(program_ / "update_cache");
  }
  EXPECT_TRUE(HasFramePng());
}

TEST_F(UpdaterEndToEndTest, TheUpdaterFinishesWhatTheClientsStagingRunLeft) {
  // The third package fails once: the client's run stages the first two and
  // ends, the updater copies those and fetches the rest.
  const std::string failing = release_.PackagePath("data/c.txt");
  const std::string package = ReadFile(server_root_ / failing.substr(1));
  std::atomic<int> asked{0};
  server_.SetHandler(failing, [&](const test_support::RecordedRequest&) {
    return ++asked == 1 ? test_support::HttpResponse::Text(503, "busy")
                        : test_support::HttpResponse::Text(200, package);
  });
  platform::SpawnRequest request = Request("Tamwick-WOW-Classic", {});
  request.environment.emplace_back("TAMWICK_STAND_IN_DRIVER", "1");
  auto driver = platform::StartProcess(request);
  ASSERT_TRUE(driver);
  const std::optional<ClientStart> staged = NextStart(60s);
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->words, std::vector<std::string>{"staged=" + std::to_string(0x8005)});
  EXPECT_TRUE(driver->WaitForExit(test_support::Scaled(20s)));

  const std::optional<ClientStart> again = NextStart(60s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->program, "Tamwick-WOW-Classic");
  for (const auto& file : kVersion2) EXPECT_EQ(Installed(file.name), file.bytes) << file.name;
  // What the client staged was copied, not fetched again.
  EXPECT_EQ(RequestsFor(release_.PackagePath("data/a.txt")), 1u);
  EXPECT_EQ(RequestsFor(release_.PackagePath("data/b.txt")), 1u);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(RequestsFor(release_.PackagePath("data/new/d.txt")), 1u);
}

TEST_F(UpdaterEndToEndTest, APackageWithTheWrongFileChangesNothingAndStartsNoClient) {
  const std::string package = release_.PackagePath("readme.txt");
  ASSERT_TRUE(test_support::Make7zPackage(server_root_ / package.substr(1), "readme.txt",
                                          "not version 2"));
  EXPECT_EQ(RunUpdater({"_classic_"}), 0);
  for (const auto& file : kVersion1) EXPECT_EQ(Installed(file.name), file.bytes) << file.name;
  EXPECT_FALSE(fs::exists(program_ / "data" / "new"));
  // Nothing was started: no start is recorded within a generous bound.
  EXPECT_FALSE(NextStart(2s));
}

// Holds the first package's answer until Release(), so that a test can act
// while the updater is in the middle of its run. The server's handler keeps
// what it answers with: it may still be answering when the holder goes.
class HeldPackage {
 public:
  HeldPackage(test_support::HttpTestServer& server, const fs::path& server_root,
              const std::string& path)
      : state_(std::make_shared<State>()) {
    state_->body = ReadFile(server_root / path.substr(1));
    server.SetHandler(path, [state = state_](const test_support::RecordedRequest&) {
      state->asked.Set();
      state->released.WaitFor(test_support::Scaled(60s));
      return test_support::HttpResponse::Text(200, state->body);
    });
  }
  ~HeldPackage() { Release(); }
  bool WaitUntilAsked() { return state_->asked.WaitFor(test_support::Scaled(60s)); }
  void Release() { state_->released.Set(); }

 private:
  struct State {
    std::string body;
    base::ManualResetEvent asked;
    base::ManualResetEvent released;
  };
  std::shared_ptr<State> state_;
};

// One updater per program folder, whatever the environment each runs in: a
// second start while one works ends at once, without a request.
TEST_F(UpdaterEndToEndTest, ASecondUpdaterOfTheFolderEndsAtOnceWhateverItsEnvironment) {
  for (const auto& file : kVersion1) WriteFile(program_ / file.name, file.bytes);
  HeldPackage held(server_, server_root_, release_.PackagePath("data/a.txt"));
  auto first = platform::StartProcess(Request("TamwickUpdater-WOW", {"_classic_"}));
  ASSERT_TRUE(first);
  ASSERT_TRUE(held.WaitUntilAsked());
  const size_t requests = server_.RequestCount();

  const fs::path other_runtime = temp_.path() / "other-run";
  const fs::path other_tmp = temp_.path() / "other-tmp";
  for (const fs::path& folder : {other_runtime, other_tmp}) fs::create_directories(folder);
  fs::permissions(other_runtime, fs::perms::owner_all);
  platform::SpawnRequest second = Request("TamwickUpdater-WOW", {"_classic_"});
  second.environment = {{"XDG_RUNTIME_DIR", other_runtime.string()},
                        {"TMPDIR", other_tmp.string()}};
  auto child = platform::StartProcess(second);
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->WaitForExit(test_support::Scaled(60s)));
  EXPECT_TRUE(WIFEXITED(child->wait_status()) && WEXITSTATUS(child->wait_status()) == 0);
  EXPECT_EQ(server_.RequestCount(), requests) << "the second updater went to work";

  held.Release();
  ASSERT_TRUE(first->WaitForExit(test_support::Scaled(120s)));
  EXPECT_TRUE(WIFEXITED(first->wait_status()) && WEXITSTATUS(first->wait_status()) == 0);
  for (const auto& file : kVersion2) EXPECT_EQ(Installed(file.name), file.bytes) << file.name;
  // The first updater starts the client it updated: the test's end
  // closes it (it would otherwise outlive the test and its folder).
  const std::optional<ClientStart> started = NextStart(test_support::Scaled(20s));
  ASSERT_TRUE(started);
  EXPECT_EQ(started->program, "Tamwick-WOW-Classic");
}

// An updater whose own file is replaced while it runs (as installing a new
// updater does) still knows its folder: it starts the client beside it, not
// one in its working folder.
TEST_F(UpdaterEndToEndTest, AnUpdaterReplacedWhileItRunsStartsTheClientOfItsFolder) {
  for (const auto& file : kVersion1) WriteFile(program_ / file.name, file.bytes);
  const fs::path elsewhere = temp_.path() / "working";
  fs::create_directories(elsewhere);
  HeldPackage held(server_, server_root_, release_.PackagePath("data/a.txt"));
  platform::SpawnRequest request = Request("TamwickUpdater-WOW", {"_classic_"});
  request.working_folder = elsewhere;
  auto updater = platform::StartProcess(request);
  ASSERT_TRUE(updater);
  ASSERT_TRUE(held.WaitUntilAsked());
  fs::copy_file(TAMWICK_UPDATER_PROGRAM, program_ / ".TamwickUpdater-WOW.new");
  fs::rename(program_ / ".TamwickUpdater-WOW.new", program_ / "TamwickUpdater-WOW");
  held.Release();

  ASSERT_TRUE(updater->WaitForExit(test_support::Scaled(120s)));
  for (const auto& file : kVersion2) EXPECT_EQ(Installed(file.name), file.bytes) << file.name;
  const std::optional<ClientStart> started = NextStart(20s);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->program, "Tamwick-WOW-Classic");
  EXPECT_FALSE(fs::exists(elsewhere / "debug.log"));
  EXPECT_FALSE(fs::exists(elsewhere / "update_cache"));
}

// A run whose disk fills up gives back what it wrote: no package, staged
// file or part of one stays, and neither does anything installed change;
// what was staged before the run stays. The same holds for the updater and
// for the client's staging run.
TEST_F(UpdaterEndToEndTest, ARunThatRunsOutOfRoomGivesBackWhatItWrote) {
  std::mt19937 random(53);
  std::vector<test_support::ClientReleaseFile> big;
  for (const char* name : {"data/a.txt", "data/b.txt", "data/new/d.txt"}) {
    std::string bytes(200000, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    big.push_back({name, bytes});
  }
  const auto release = test_support::GenerateClientRelease(server_root_, "3.0", big);
  ASSERT_TRUE(release);
  const fs::path cache = program_ / "update_cache";
  for (const bool updater : {true, false}) {
    SCOPED_TRACE(updater ? "the updater" : "the client's staging run");
    for (const auto& file : kVersion1) WriteFile(program_ / file.name, file.bytes);
    fs::remove_all(cache);
    WriteFile(cache / "staged-before.txt", "kept");
    const size_t a_requests = RequestsFor(release->PackagePath("data/a.txt"));
    const size_t b_requests = RequestsFor(release->PackagePath("data/b.txt"));

    // The client in driver mode stages and would start the updater; here
    // there is none to start.
    if (!updater) fs::remove(program_ / "TamwickUpdater-WOW");
    platform::SpawnRequest request =
        updater ? Request("TamwickUpdater-WOW", {"_classic_"}) : Request("Tamwick-WOW-Classic", {});
    if (!updater) request.environment.emplace_back("TAMWICK_STAND_IN_DRIVER", "1");
    // Room for the first package and its file, not for the second package.
    request.environment.emplace_back("LD_PRELOAD", TAMWICK_FULL_DISK_SHIM);
    request.environment.emplace_back("ASAN_OPTIONS", "verify_asan_link_order=0");
    request.environment.emplace_back("TAMWICK_FULL_FOLDER", cache.string() + "/");
    request.environment.emplace_back("TAMWICK_FULL_BUDGET", "500000");
    auto child = platform::StartProcess(request);
    ASSERT_TRUE(child);
    if (!updater) {
      const std::optional<ClientStart> staged = NextStart(60s);
      ASSERT_TRUE(staged);
      EXPECT_EQ(staged->words, std::vector<std::string>{"staged=" + std::to_string(0x8005)});
    }
    ASSERT_TRUE(child->WaitForExit(test_support::Scaled(120s)));
    // The room ran out in the second package.
    EXPECT_EQ(RequestsFor(release->PackagePath("data/a.txt")), a_requests + 1);
    EXPECT_GT(RequestsFor(release->PackagePath("data/b.txt")), b_requests);
    for (const auto& file : kVersion1) EXPECT_EQ(Installed(file.name), file.bytes) << file.name;
    std::set<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(cache))
      left.insert(entry.path().lexically_relative(cache).string());
    EXPECT_EQ(left, std::set<std::string>{"staged-before.txt"});
  }
  EXPECT_FALSE(NextStart(2s));
}

}  // namespace
