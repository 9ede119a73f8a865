/*
 * Relays DevTools commands from local clients over a Unix socket. Start creates a private folder
 * holding the socket with mode 0600, and Accept admits only peers with the same effective uid. One
 * thread polls a wake pipe, the listener and each client. It splits input at NUL bytes and hands
 * each command to send_ with a reply closure. Replies and Forward's events are appended to the
 * clients' out buffers under mutex_, then Wake makes the loop poll for writing.
 */
#include "platform/cef/devtools_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/base/file_access.h"
#include "platform/base/log.h"
#include "platform/base/unix_socket.h"
#include "platform/cef/chromium_protocol.h"

namespace cef_layer {
namespace {

// A client that sends more than this without a message end, or reads too
// slowly to keep up with this much, is dropped.
constexpr size_t kMaxClientBytes = DevToolsPipe::kMaxMessage;

}  // namespace

DevToolsRelay::DevToolsRelay(Sender send) : send_(std::move(send)) {}

DevToolsRelay::~DevToolsRelay() { Stop(); }

bool DevToolsRelay::Start(const std::filesystem::path& parent) {
  // An empty parent means no relay.
  if (parent.empty()) return false;
  const std::optional<std::filesystem::path> folder =
      base::CreateUniqueFolder(parent, "tamwick-devtools-");
  if (!folder) {
    LOG(ERROR) << "no private folder for remote debugging under " << parent.string() << ": errno "
               << errno;
    return false;
  }
  folder_ = *folder;
  socket_path_ = folder_ / "devtools.sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_path_.string();
  // sun_path must hold the path and its terminating NUL.
  if (path.size() >= sizeof(address.sun_path)) {
    LOG(ERROR) << "the remote debugging socket's path is too long: " << path;
    // Stop removes the folder that was just created.
    Stop();
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // chmod right after bind limits connections to the owner. The listener is non-blocking, so
  // accept4 returns when a pending client has already gone.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(listener_, 8) != 0 ||
      ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    LOG(ERROR) << "the remote debugging socket " << path << " did not open: errno " << errno;
    Stop();
    return false;
  }
  try {
    thread_ = std::thread([this] { Loop(); });
  } catch (const std::system_error& e) {
    LOG(ERROR) << "no thread for remote debugging: " << e.what();
    Stop();
    return false;
  }
  return true;
}

void DevToolsRelay::Stop() {
  // Set before waking, so Loop returns right after its poll.
  stopping_ = true;
  Wake();
  // Joined before the descriptors are closed, so the loop never polls a closed descriptor.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [key, client] : clients_) ::close(client.fd);
  clients_.clear();
  for (int* fd : {&listener_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  // Failures are ignored through error_code; the socket file goes first, so the folder is empty
  // when it is removed.
  if (!folder_.empty()) {
    std::error_code error;
    std::filesystem::remove(socket_path_, error);
    std::filesystem::remove(folder_, error);
    folder_.clear();
  }
}

void DevToolsRelay::Wake() {
  if (wake_[1] < 0) return;
  char byte = 0;
  (void)!::write(wake_[1], &byte, 1);
}

// Callers hold mutex_.
void DevToolsRelay::Queue(int64_t key, const std::string& text) {
  auto it = clients_.find(key);
  if (it == clients_.end()) return;
  // Example: a client with 60 MiB unsent that is queued a 5 MiB message exceeds the 64 MiB bound
  // and is closed and removed.
  if (it->second.out.size() + text.size() > kMaxClientBytes) {
    LOG(WARNING) << "a remote debugging client that does not keep up was dropped";
    ::close(it->second.fd);
    clients_.erase(it);
    return;
  }
  it->second.out += text;
}

void DevToolsRelay::Forward(const std::string& method, const Json::Value& params,
                            const std::string& session) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With no clients the event is not even serialized.
  if (clients_.empty()) return;
  Json::Value event;
  event["method"] = method;
  event["params"] = params;
  if (!session.empty()) event["sessionId"] = session;
  std::string text = JsonText(event);
  text.push_back('\0');
  // Keys are copied first because Queue may erase a client while the loop runs.
  std::vector<int64_t> keys;
  for (const auto& [key, client] : clients_) keys.push_back(key);
  for (int64_t key : keys) Queue(key, text);
  // The loop then adds POLLOUT for the now non-empty buffers.
  Wake();
}

void DevToolsRelay::Command(int64_t key, const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value command;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &command, nullptr);
  } catch (const std::exception&) {
    parsed = false;
  }
  // Without an integer id no answer can be matched, so the command is dropped without a reply.
  if (!parsed || !command.isObject() || !command["id"].isIntegral()) return;
  const Json::Value id = command["id"];
  const std::string session =
      command["sessionId"].isString() ? command["sessionId"].asString() : std::string();
  // Captures the key, not the client: if the client has gone, Queue finds nothing. The closure may
  // run on the pipe's reader thread or at once on this one.
  auto reply = [this, key, id, session](DevToolsPipe::Answer answer) {
    Json::Value message;
    message["id"] = id;
    if (answer.ok) {
      message["result"] = answer.result;
    } else {
      message["error"]["code"] = -32000;
      message["error"]["message"] = answer.error;
    }
    // The session id is echoed so the client can route answers it gets for a session.
    if (!session.empty()) message["sessionId"] = session;
    std::string reply_text = JsonText(message);
    reply_text.push_back('\0');
    std::lock_guard<std::mutex> lock(mutex_);
    Queue(key, reply_text);
    Wake();
  };
  if (!command["method"].isString()) {
    reply(DevToolsPipe::Answer{false, Json::Value(), "a command needs a method"});
    return;
  }
  const Json::Value& params = command["params"];
  // Params that are not an object become null, which DevToolsPipe::Send writes as {}.
  if (!send_(command["method"].asString(), params.isObject() ? params : Json::Value(), session,
             reply))
    reply(DevToolsPipe::Answer{false, Json::Value(), "the browser is not running"});
}

void DevToolsRelay::Accept() {
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  // Peer credentials are compared with this process's effective uid.
  if (!base::PeerRunsAs(fd, ::geteuid())) {
    LOG(WARNING) << "remote debugging refused a peer of another user";
    ::close(fd);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Keys start at 1 and are never reused, so a late reply for a closed client never reaches a
  // newer one.
  clients_[++next_key_].fd = fd;
  LOG(INFO) << "a remote debugging client connected";
}

bool DevToolsRelay::ReadFrom(Client* client) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(client->fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // The socket is non-blocking: reading goes on until nothing is left.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) return false;
    client->in.append(chunk, static_cast<size_t>(n));
    // More than the bound with no NUL at all means the message can never end within it, so the
    // client is dropped.
    if (client->in.size() > kMaxClientBytes && client->in.find('\0') == std::string::npos)
      return false;
  }
  return true;
}

bool DevToolsRelay::WriteTo(Client* client) {
  while (!client->out.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
    const ssize_t n = ::send(client->fd, client->out.data(), client->out.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // Whatever is left waits for the next POLLOUT.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    client->out.erase(0, static_cast<size_t>(n));
  }
  return true;
}

void DevToolsRelay::Loop() {
  while (!stopping_) {
    // Index 0 is the wake pipe and 1 the listener; clients follow from index 2 in the order of
    // keys.
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    std::vector<int64_t> keys;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& [key, client] : clients_) {
        // POLLOUT only when there is output; asked for on an empty buffer, poll would return at
        // once again and again.
        fds.push_back({client.fd, static_cast<short>(POLLIN | (client.out.empty() ? 0 : POLLOUT)), 0});
        keys.push_back(key);
      }
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      LOG(ERROR) << "remote debugging stopped: errno " << errno;
      return;
    }
    // Drained completely so the next poll blocks.
    if (fds[0].revents) {
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (stopping_) return;
    if (fds[1].revents & POLLIN) Accept();
    std::vector<std::pair<int64_t, std::string>> commands;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t i = 0; i < keys.size(); ++i) {
        // The client may have been removed by Queue since the snapshot.
        auto it = clients_.find(keys[i]);
        if (it == clients_.end()) continue;
        Client& client = it->second;
        const short events = fds[i + 2].revents;
        bool keep = true;
        // Hang-ups and errors are read too, so read reports the end and the client is closed.
        if (events & (POLLIN | POLLHUP | POLLERR)) keep = ReadFrom(&client);
        // Each NUL-ended piece becomes one command, in arrival order.
        for (size_t end; keep && (end = client.in.find('\0')) != std::string::npos;) {
          commands.emplace_back(keys[i], client.in.substr(0, end));
          client.in.erase(0, end + 1);
        }
        if (keep && (events & POLLOUT)) keep = WriteTo(&client);
        if (!keep) {
          ::close(client.fd);
          clients_.erase(it);
        }
      }
    }
    // Outside the lock: an answer may come back on this thread at once.
    for (const auto& [key, text] : commands) Command(key, text);
  }
}

}  // namespace cef_layer
