// A loopback TCP port that refuses every connection for the life of the
// object: the socket is bound but never listens, so nobody else can take the
// port and a connection gets a reset at once. For tests of what a failed
// connection shows, which must not depend on this machine's network (a name
// that does not resolve fails with another error when there is no network).
#pragma once

#include <string>

namespace test_support {

class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>/".
  std::string Url() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace test_support
