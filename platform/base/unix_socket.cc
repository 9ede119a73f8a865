/*
 * Builds abstract-namespace Unix socket addresses and checks a connected peer's user id through
 * SO_PEERCRED.
 */
#include "platform/base/unix_socket.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace base {

socklen_t AbstractSocketAddress(std::string_view name, sockaddr_un* address) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  // sun_path[0] keeps the memset's zero, which marks the abstract namespace, so the name gets at
  // most the rest of sun_path.
  const size_t length = std::min(name.size(), sizeof(address->sun_path) - 1);
  std::memcpy(address->sun_path + 1, name.data(), length);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

bool PeerRunsAs(int fd, uid_t uid) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == uid;
}

}  // namespace base
