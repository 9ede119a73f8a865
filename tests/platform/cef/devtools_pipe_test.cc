// The DevTools pipe against a fake browser on a pair of pipes.
#include "platform/cef/devtools_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using cef_layer::DevToolsPipe;

class FakeBrowser {
 public:
  FakeBrowser() {
    EXPECT_EQ(pipe2(to_layer_, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(from_layer_, O_CLOEXEC), 0);
  }
  ~FakeBrowser() {
    for (int fd : {to_layer_[1], from_layer_[0]})
      if (fd >= 0) close(fd);
  }
  // The ends the pipe takes over.
  int read_fd() const { return to_layer_[0]; }
  int write_fd() const { return from_layer_[1]; }
  // The browser ends: nobody reads what the layer writes any more.
  void StopReading() {
    close(from_layer_[0]);
    from_layer_[0] = -1;
  }
  // Writes `text` and its NUL (a big one as the reader takes it).
  void Write(std::string text) {
    text.push_back('\0');
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = write(to_layer_[1], text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

 private:
  int to_layer_[2] = {-1, -1};
  int from_layer_[2] = {-1, -1};
};

struct Seen {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> methods;
  std::vector<std::string> closed;
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return methods.size() >= count; });
  }
};

// A message over the limit, whole or cut across reads, is dropped; the
// messages around it arrive and the pipe stays open.
TEST(DevToolsPipeTest, AnOversizedMessageIsDroppedAndThePipeGoesOn) {
  FakeBrowser browser;
  Seen seen;
  DevToolsPipe pipe(
      [&](const std::string& method, const Json::Value&, const std::string&) {
        std::lock_guard<std::mutex> lock(seen.mutex);
        seen.methods.push_back(method);
        seen.cv.notify_all();
      },
      [&](const std::string& reason) {
        std::lock_guard<std::mutex> lock(seen.mutex);
        seen.closed.push_back(reason);
      },
      /*max_message=*/4096);
  ASSERT_TRUE(pipe.Start(browser.read_fd(), browser.write_fd()));

  browser.Write(R"({"method":"A.first","params":{}})");
  // Over the limit within one read, then across many reads.
  browser.Write(R"({"method":"A.big","params":{"x":")" + std::string(5000, 'x') + "\"}}");
  browser.Write(R"({"method":"A.huge","params":{"x":")" + std::string(1 << 20, 'y') + "\"}}");
  browser.Write(R"({"method":"A.last","params":{}})");
  ASSERT_TRUE(seen.WaitFor(2));
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(seen.methods, (std::vector<std::string>{"A.first", "A.last"}));
    EXPECT_TRUE(seen.closed.empty());
  }
  EXPECT_FALSE(pipe.closed());
  pipe.Close();
}

// A command written after the browser went away fails; the process is not
// ended by the broken pipe (the reader has not seen the end yet).
TEST(DevToolsPipeTest, ACommandToABrowserThatWentAwayFailsAndTheProcessGoesOn) {
  FakeBrowser browser;
  DevToolsPipe pipe([](const std::string&, const Json::Value&, const std::string&) {},
                    [](const std::string&) {});
  ASSERT_TRUE(pipe.Start(browser.read_fd(), browser.write_fd()));
  browser.StopReading();
  EXPECT_FALSE(pipe.Send("Page.navigate", Json::Value(), ""));
  pipe.Close();
}

}  // namespace
