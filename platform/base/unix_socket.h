// Unix-domain sockets between this user's processes: names in the abstract
// namespace (no file, gone with the last holder) and the peer's user check.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <string_view>

namespace base {

// Fills `address` with `name` in the abstract namespace (a leading NUL, no
// terminator; cut to what the address holds) and gives the address length.
socklen_t AbstractSocketAddress(std::string_view name, sockaddr_un* address);

// True when the process at the other end of the connected socket `fd` runs
// as `uid`; false when it runs as another user or cannot be asked.
bool PeerRunsAs(int fd, uid_t uid);

}  // namespace base
