// Remote debugging for this user alone: the browser's DevTools protocol,
// relayed from a Unix socket in a private folder (made with mkdtemp, 0700)
// to the engine's own pipe. The socket speaks the pipe's framing: JSON
// messages, each ended by a NUL byte. A client's commands reach the browser
// under ids of the layer's own and their answers come back under the
// client's ids; every event of the browser goes to every client. A peer of
// another user is refused even where the folder would let it in (root).
#pragma once

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/cef/devtools_pipe.h"

namespace cef_layer {

class DevToolsRelay {
 public:
  // Sends a command to the browser; false when there is no browser now.
  using Sender = std::function<bool(const std::string& method, const Json::Value& params,
                                    const std::string& session, DevToolsPipe::Callback)>;

  explicit DevToolsRelay(Sender send);
  ~DevToolsRelay();

  // Makes `parent`/tamwick-devtools-XXXXXX/devtools.sock and serves it.
  bool Start(const std::filesystem::path& parent);
  // Ends every client, removes the socket and its folder.
  void Stop();
  std::filesystem::path socket_path() const { return socket_path_; }

  // An event of the browser, for every client (any thread, never blocks on
  // a client).
  void Forward(const std::string& method, const Json::Value& params, const std::string& session);

 private:
  struct Client {
    int fd = -1;
    std::string in;   // bytes read, up to the next NUL
    std::string out;  // bytes still to write
  };

  void Loop();
  void Accept();
  // False when the client is to be dropped.
  bool ReadFrom(Client* client);
  bool WriteTo(Client* client);
  void Command(int64_t key, const std::string& text);
  void Queue(int64_t key, const std::string& text);  // mutex held
  void Wake();

  Sender send_;
  std::filesystem::path folder_;
  std::filesystem::path socket_path_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::map<int64_t, Client> clients_;
  int64_t next_key_ = 0;
};

}  // namespace cef_layer
