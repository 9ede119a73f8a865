// Windows across processes: records in "<runtime>/tamwick-windows", and an
// abstract socket per process that takes messages posted from outside.
#include "platform/win/cross_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "platform/base/file_stream.h"
#include "platform/base/log.h"
#include "platform/base/unix_socket.h"
#include "platform/base/paths.h"
#include "platform/base/utf.h"
#include "platform/process/process_list.h"
#include "platform/win/core.h"

namespace win {
namespace internal {
namespace {

namespace fs = std::filesystem;

// Handles with this bit set name windows in other processes, and the bits below it index
// CrossProcess::remotes; for example, the third remote seen gets index 2 and the handle kRemoteBit
// | 2.
constexpr std::uint64_t kRemoteBit = 1ull << 62;
// ReadRecord refuses record files larger than this.
constexpr std::size_t kMaxRecordBytes = 16 * 1024;

// What travels between processes: integers only, never pointers' targets.
struct WireMessage {
  std::uint64_t serial;
  std::uint32_t message;
  std::uint32_t reserved;
  std::uint64_t wparam;
  std::int64_t lparam;
};
// The receiver accepts a packet only when its size equals this struct, so the layout must stay the
// same in every process that exchanges messages.
static_assert(sizeof(WireMessage) == 32);

// One parsed record file: the window's class and title, and the identity of the window that owns
// it.
struct Record {
  std::wstring class_name;
  std::wstring title;
  int pid = 0;
  std::uint64_t start_time = 0;
  std::uint64_t serial = 0;
};

// pid plus start_time tells a process apart from a later one that reuses the pid; serial picks the
// window within it.
struct RemoteWindow {
  int pid = 0;
  std::uint64_t start_time = 0;
  std::uint64_t serial = 0;
};

// Kept apart from S().mu: the code here takes one lock, copies what it needs and releases it
// before taking the other, never holding both.
struct CrossProcess {
  std::mutex mu;
  std::map<std::wstring, std::set<UINT>> accepted;  // by lower-case class name
  std::vector<RemoteWindow> remotes;                 // index = handle number
  std::set<std::uint64_t> own_records;
  int listen_fd = -1;
  int stop_pipe[2] = {-1, -1};
  std::thread listener;
  std::uint64_t own_start_time = 0;
  bool exit_hook = false;
};

CrossProcess& X() {
  // Never deleted, so RemoveOwnRecordsAtExit can still lock it when the process exits.
  static auto* state = new CrossProcess;
  return *state;
}

// Works on UTF-8 bytes: control bytes, '%' and DEL become %XX, so "a\nb" is written as "a%0Ab" and
// a title can never break a record line; bytes from 0x80 up pass unchanged.
std::string Escape(const std::wstring& text) {
  std::string out;
  for (unsigned char c : base::WideToUTF8(text)) {
    if (c < 0x20 || c == '%' || c == 0x7f) {
      static const char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::wstring Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' within the last two characters has no full hex pair after it and is kept as-is.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return base::UTF8ToWide(out);
}

std::string SocketName(int pid) {
  // Abstract socket name built from the effective uid and the pid, so each user's processes get
  // separate names.
  return "tamwick-win-" + std::to_string(::geteuid()) + "-" + std::to_string(pid);
}

socklen_t SocketAddress(int pid, sockaddr_un* address) {
  return base::AbstractSocketAddress(SocketName(pid), address);
}

fs::path RecordPath(const fs::path& folder, int pid, std::uint64_t serial) {
  // Records are named "<pid>-<serial>", e.g. "1234-7".
  return folder / (std::to_string(pid) + "-" + std::to_string(serial));
}

bool ReadRecord(const fs::path& path, Record* record) {
  struct stat st {};
  // lstat, not stat, so a symlink is refused along with non-regular files, files owned by another
  // user and oversized ones.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_size > static_cast<off_t>(kMaxRecordBytes)) {
    return false;
  }
  base::InputFileStream in(path);
  if (!in) return false;
  std::string line;
  int fields = 0;
  // Lines without '=' and unknown keys are skipped; the record counts only when all five keys were
  // read and pid is positive.
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "class") {
      record->class_name = Unescape(value);
      ++fields;
    } else if (key == "title") {
      record->title = Unescape(value);
      ++fields;
    } else if (key == "pid") {
      record->pid = std::atoi(value.c_str());
      ++fields;
    } else if (key == "start") {
      record->start_time = std::strtoull(value.c_str(), nullptr, 10);
      ++fields;
    } else if (key == "serial") {
      record->serial = std::strtoull(value.c_str(), nullptr, 10);
      ++fields;
    }
  }
  return fields == 5 && record->pid > 0;
}

bool Alive(int pid, std::uint64_t start_time) {
  // A start time of 0 never counts as alive; a matching start time rules out a new process that
  // took over the same pid.
  return start_time != 0 && platform::ProcessStartTime(pid) == start_time;
}

HWND RemoteHandle(const Record& record) {
  CrossProcess& x = X();
  std::lock_guard lock(x.mu);
  // The table only grows and a record is looked up by its full identity, so the same remote window
  // always gets the same handle while this process runs.
  for (std::size_t i = 0; i < x.remotes.size(); ++i) {
    const RemoteWindow& r = x.remotes[i];
    if (r.pid == record.pid && r.start_time == record.start_time && r.serial == record.serial) {
      return reinterpret_cast<HWND>(kRemoteBit | i);
    }
  }
  x.remotes.push_back(RemoteWindow{record.pid, record.start_time, record.serial});
  return reinterpret_cast<HWND>(kRemoteBit | (x.remotes.size() - 1));
}

bool LookupRemote(HWND hwnd, RemoteWindow* out) {
  // Masks the remote bit off to get the table index; an index past the table means no such handle.
  const auto index = reinterpret_cast<std::uint64_t>(hwnd) & ~kRemoteBit;
  CrossProcess& x = X();
  std::lock_guard lock(x.mu);
  if (index >= x.remotes.size()) return false;
  *out = x.remotes[index];
  return true;
}

// The live record behind a remote handle.
bool ReadRemote(HWND hwnd, Record* record) {
  RemoteWindow remote;
  if (!LookupRemote(hwnd, &remote) || !Alive(remote.pid, remote.start_time)) return false;
  const fs::path folder = WindowRecordFolder();
  if (folder.empty()) return false;
  // Also checks the file's start time, so a record rewritten by a newer process with the same pid
  // and serial is not taken for the old window.
  return ReadRecord(RecordPath(folder, remote.pid, remote.serial), record) &&
         record->start_time == remote.start_time;
}

void RemoveOwnRecordsAtExit() {
  const fs::path folder = WindowRecordFolder();
  std::set<std::uint64_t> serials;
  {
    std::lock_guard lock(X().mu);
    // Copies the serials so the files are removed without holding the lock; removal errors are
    // ignored.
    serials = X().own_records;
  }
  std::error_code ec;
  for (std::uint64_t serial : serials) fs::remove(RecordPath(folder, ::getpid(), serial), ec);
}

void Deliver(const WireMessage& wire) {
  HWND target = nullptr;
  std::wstring class_name;
  {
    std::lock_guard lock(S().mu);
    for (auto& slot : S().slots) {
      Window* w = slot.window.get();
      // Only top-level windows not being destroyed can receive messages from outside, matching
      // WriteRecord, which writes records only for top-level windows.
      if (w && w->serial == wire.serial && !w->parent && !w->destroying) {
        target = w->hwnd;
        // The handle and class name are copied out so S().mu is released before X().mu is taken.
        class_name = w->cls->name;
        break;
      }
    }
  }
  if (!target) return;
  bool accepted;
  {
    std::lock_guard lock(X().mu);
    auto it = X().accepted.find(LowerName(class_name));
    // A message is delivered only if AcceptFromOtherProcesses listed it for this window's class;
    // with no entry for the class everything is refused.
    accepted = it != X().accepted.end() && it->second.contains(wire.message);
  }
  if (!accepted) {
    LOG(WARNING) << "message " << wire.message << " from another process refused for class "
                 << base::WideToUTF8(class_name);
    return;
  }
  PostMessageW(target, wire.message, static_cast<WPARAM>(wire.wparam),
               static_cast<LPARAM>(wire.lparam));
}

void HandleConnection(int fd) {
  // The peer must run under the same effective uid; refusals are logged at most once per ten
  // seconds, with a note of how many were held back.
  if (!base::PeerRunsAs(fd, ::geteuid())) {
    // Anyone may connect to an abstract name, as often as they like.
    static base::LogThrottle refusals(std::chrono::seconds(10));
    std::uint64_t held_back = 0;
    if (refusals.Allow(&held_back)) {
      LOG(WARNING) << "window message from another user refused"
                   << base::LogThrottle::HeldBackNote(held_back);
    }
    return;
  }
  // A one-second receive timeout keeps a silent peer from holding the listener, which serves
  // connections one at a time, for longer than that per read.
  timeval timeout{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  for (;;) {
    WireMessage wire{};
    const ssize_t n = ::recv(fd, &wire, sizeof(wire), 0);
    // With SOCK_SEQPACKET each recv returns one whole packet: 0 means the peer closed, and any
    // other size, or an error, ends the connection.
    if (n == 0) return;
    if (n != static_cast<ssize_t>(sizeof(wire))) {
      if (n > 0) LOG(WARNING) << "malformed window message record refused";
      return;
    }
    Deliver(wire);
  }
}

void ListenThread(int listen_fd, int stop_fd) {
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the stop pipe ends the thread, even with connections waiting.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    HandleConnection(fd);
    ::close(fd);
  }
}

}  // namespace

void StartCrossProcess() {
  CrossProcess& x = X();
  std::lock_guard lock(x.mu);
  // Does nothing while the listener runs; after a failure below no listener was started, so a
  // later call tries again.
  if (x.listener.joinable()) return;
  x.own_start_time = platform::ProcessStartTime(::getpid());
  if (!x.exit_hook) {
    // Registered once for the whole process, even if the listener is stopped and started again.
    std::atexit(RemoveOwnRecordsAtExit);
    x.exit_hook = true;
  }
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    LOG(ERROR) << "window socket: errno " << errno;
    return;
  }
  sockaddr_un address;
  const socklen_t length = SocketAddress(::getpid(), &address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0) {
    LOG(ERROR) << "window socket " << SocketName(::getpid()) << ": errno " << errno;
    ::close(fd);
    return;
  }
  if (::pipe2(x.stop_pipe, O_CLOEXEC) != 0) {
    ::close(fd);
    return;
  }
  x.listen_fd = fd;
  x.listener = std::thread(ListenThread, fd, x.stop_pipe[0]);
}

void StopCrossProcess() {
  CrossProcess& x = X();
  std::thread listener;
  {
    // The thread is moved out and joined after the lock is released, since Deliver on the listener
    // thread takes X().mu.
    std::lock_guard lock(x.mu);
    if (!x.listener.joinable()) return;
    const char byte = 1;
    if (::write(x.stop_pipe[1], &byte, 1) != 1) LOG(WARNING) << "cannot stop the window socket";
    listener = std::move(x.listener);
  }
  listener.join();
  std::lock_guard lock(x.mu);
  ::close(x.listen_fd);
  ::close(x.stop_pipe[0]);
  ::close(x.stop_pipe[1]);
  x.listen_fd = x.stop_pipe[0] = x.stop_pipe[1] = -1;
  // Accepted message lists are dropped, so they must be set again after a restart.
  x.accepted.clear();
}

void WriteRecord(HWND hwnd) {
  Record record;
  {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    // Child windows get no record; has_record is set before the file is written, so it stays set
    // even when writing fails.
    if (!w || w->parent) return;
    w->has_record = true;
    record.class_name = w->cls->name;
    record.title = w->text;
    record.serial = w->serial;
  }
  record.pid = ::getpid();
  {
    std::lock_guard lock(X().mu);
    record.start_time = X().own_start_time;
    // Registered before the folder check, so the exit hook knows this serial whatever happens
    // below.
    X().own_records.insert(record.serial);
  }
  const fs::path folder = WindowRecordFolder();
  if (folder.empty()) return;
  std::ostringstream text;
  text << "class=" << Escape(record.class_name) << "\ntitle=" << Escape(record.title)
       << "\npid=" << record.pid << "\nstart=" << record.start_time
       << "\nserial=" << record.serial << "\n";
  const fs::path path = RecordPath(folder, record.pid, record.serial);
  fs::path temp = path;
  // Written to a .tmp file and renamed into place, so readers, which skip .tmp names, never see a
  // half-written record.
  temp += ".tmp";
  {
    base::OutputFileStream out(temp);
    out << text.str();
    if (!out.Close()) {
      LOG(WARNING) << "cannot write the window record " << temp;
      return;
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) LOG(WARNING) << "cannot place the window record " << path << ": " << ec.message();
}

void RemoveRecord(std::uint64_t serial) {
  {
    std::lock_guard lock(X().mu);
    X().own_records.erase(serial);
  }
  const fs::path folder = WindowRecordFolder();
  if (folder.empty()) return;
  std::error_code ec;
  fs::remove(RecordPath(folder, ::getpid(), serial), ec);
}

HWND FindRemoteWindow(const wchar_t* class_name, const wchar_t* title, HWND after) {
  const fs::path folder = WindowRecordFolder();
  if (folder.empty()) return nullptr;
  std::vector<fs::path> entries;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) entries.push_back(entry.path());
  // Sorted by path for a stable order; it is textual, so "1234-10" comes before "1234-9".
  std::sort(entries.begin(), entries.end());
  // With `after` set, records are skipped up to and including that handle, and the search goes on
  // from the next one.
  bool passed = after == nullptr;
  for (const auto& path : entries) {
    if (path.filename().string().ends_with(".tmp")) continue;
    Record record;
    if (!ReadRecord(path, &record) || record.pid == ::getpid()) continue;
    if (!Alive(record.pid, record.start_time)) {
      // Left behind by a process that is gone; nobody else can own it.
      if (platform::ProcessStartTime(record.pid) != record.start_time) fs::remove(path, ec);
      continue;
    }
    HWND handle = RemoteHandle(record);
    if (!passed) {
      passed = handle == after;
      continue;
    }
    // Either filter may be null to match anything; both compare case-insensitively.
    if (class_name && LowerName(class_name) != LowerName(record.class_name)) continue;
    if (title && LowerName(title) != LowerName(record.title)) continue;
    return handle;
  }
  return nullptr;
}

bool RemoteIsWindow(HWND hwnd) {
  Record record;
  return ReadRemote(hwnd, &record);
}

int RemoteGetText(HWND hwnd, std::wstring* text) {
  Record record;
  // -1 for a handle whose process or record is gone; otherwise the title's length in characters.
  if (!ReadRemote(hwnd, &record)) return -1;
  *text = record.title;
  return static_cast<int>(text->size());
}

BOOL RemotePostMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  RemoteWindow remote;
  // The record is read again first, so a message is never sent to a window whose process is gone.
  if (!LookupRemote(hwnd, &remote) || !RemoteIsWindow(hwnd)) return FALSE;
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return FALSE;
  sockaddr_un address;
  const socklen_t length = SocketAddress(remote.pid, &address);
  // Only the numbers are sent; any pointer in wparam or lparam means nothing in the receiving
  // process.
  WireMessage wire{remote.serial, message, 0, static_cast<std::uint64_t>(wparam),
                   static_cast<std::int64_t>(lparam)};
  // One connection per message; MSG_NOSIGNAL makes a closed peer an error return instead of
  // SIGPIPE.
  const bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                    ::send(fd, &wire, sizeof(wire), MSG_NOSIGNAL) ==
                        static_cast<ssize_t>(sizeof(wire));
  if (!sent) LOG(WARNING) << "PostMessageW to process " << remote.pid << ": errno " << errno;
  ::close(fd);
  return sent ? TRUE : FALSE;
}

}  // namespace internal

using namespace internal;

void AcceptFromOtherProcesses(const std::wstring& class_name, std::vector<UINT> messages) {
  std::lock_guard lock(X().mu);
  // Replaces the class's whole list; an empty vector makes the class refuse every message.
  X().accepted[LowerName(class_name)] = std::set<UINT>(messages.begin(), messages.end());
}

std::filesystem::path WindowRecordFolder() {
  const fs::path runtime = base::RuntimeFolder();
  // An empty path means no record folder: record writing, removal and searching then do nothing.
  if (runtime.empty()) return {};
  const fs::path folder = runtime / "tamwick-windows";
  if (!base::EnsurePrivateFolder(folder)) return {};
  return folder;
}

}  // namespace win
