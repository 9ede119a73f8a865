// Stands between the engine and the browser on the DevTools pipe (the
// engine's descriptors 3 and 4) and empties the picture of the first
// screencast frame, as if it showed nothing yet; everything else goes through
// as it comes. Run as: blank_first_frame_browser BROWSER [ARGS...].
// The browser itself took that frame as sent: a page that stands still from
// then on gets no frame more.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The message with its "data" string emptied.
std::string Blanked(std::string message) {
  const std::string key = "\"data\":\"";
  const size_t from = message.find(key);
  if (from == std::string::npos) return message;
  const size_t start = from + key.size();
  const size_t end = message.find('"', start);
  if (end != std::string::npos) message.erase(start, end - start);
  return message;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int to_browser[2], from_browser[2];
  if (::pipe(to_browser) != 0 || ::pipe(from_browser) != 0) return 3;
  const pid_t browser = ::fork();
  if (browser < 0) return 3;
  if (browser == 0) {
    ::dup2(to_browser[0], 3);
    ::dup2(from_browser[1], 4);
    for (int fd : {to_browser[0], to_browser[1], from_browser[0], from_browser[1]})
      if (fd > 4) ::close(fd);
    ::execv(argv[1], argv + 1);
    ::_exit(127);
  }
  ::close(to_browser[0]);
  ::close(from_browser[1]);

  std::string messages;  // from the browser, up to the next NUL
  bool blanked = false;
  char chunk[65536];
  pollfd fds[2] = {{3, POLLIN, 0}, {from_browser[0], POLLIN, 0}};
  for (bool open = true; open;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) {
      const ssize_t n = ::read(3, chunk, sizeof chunk);
      open = n > 0 && WriteAll(to_browser[1], std::string(chunk, static_cast<size_t>(n)));
    }
    if (open && fds[1].revents) {
      const ssize_t n = ::read(from_browser[0], chunk, sizeof chunk);
      open = n > 0;
      if (open) messages.append(chunk, static_cast<size_t>(n));
      for (size_t end; open && (end = messages.find('\0')) != std::string::npos;) {
        std::string message = messages.substr(0, end + 1);
        messages.erase(0, end + 1);
        if (!blanked && message.find("\"Page.screencastFrame\"") != std::string::npos) {
          blanked = true;
          message = Blanked(std::move(message));
        }
        open = WriteAll(4, message);
      }
    }
  }
  ::close(to_browser[1]);
  ::close(from_browser[0]);
  int status = 0;
  ::waitpid(browser, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
