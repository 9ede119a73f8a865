// Serves a folder on 127.0.0.1 for local runs:
//   local_server --root <folder> [--port <n>] [--tls]
// With --tls it uses a freshly generated test authority and prints the path
// of its certificate, for the client's "ca_bundle" setting. Runs until
// interrupted (Ctrl-C or SIGTERM).
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/http_test_server.h"
#include "tests/support/test_certificates.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: local_server --root <folder> [--port <n>] [--tls]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path root;
  test_support::HttpTestServer::Options options;
  options.port = 8080;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      const std::string_view text = argv[++i];
      const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), options.port);
      if (ec != std::errc() || ptr != text.data() + text.size()) return Usage();
    } else if (arg == "--tls") {
      options.tls = test_support::HttpTestServer::Tls::kTrusted;
    } else {
      return Usage();
    }
  }
  std::error_code ec;
  if (root.empty() || !std::filesystem::is_directory(root, ec)) return Usage();

  // The server's threads inherit this mask, so only sigwait() below sees the
  // signals and the server is stopped by its destructor.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  test_support::HttpTestServer server(options);
  if (!server.started()) {
    std::fprintf(stderr, "local_server: cannot listen on 127.0.0.1:%u\n", options.port);
    return 1;
  }
  server.ServeFolder("/", std::filesystem::absolute(root));
  std::printf("serving %s at %s/\n", root.c_str(), server.BaseUrl().c_str());
  if (options.tls != test_support::HttpTestServer::Tls::kNone) {
    std::printf("test authority: %s\n",
                test_support::GetTestCertificates().ca_file.c_str());
  }
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
