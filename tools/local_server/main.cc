// Serves a folder on 127.0.0.1 for local runs, and with --pack works as a
// local update server for the base add-on pack:
//   local_server [--root <folder>] [--port <n>] [--tls] [--pack <version>]
// With --tls it uses a freshly generated test authority and prints the path
// of its certificate, for the client's "ca_bundle" setting. With --pack it
// generates the sample pack of that version into a temporary folder and
// serves it at both editions' pack paths, printing the pack archive's MD5
// (the info package's "IntegerAddonsZip_Md5"). Runs until interrupted
// (Ctrl-C or SIGTERM).
// With --release <version> <folder> it publishes every file of a program
// folder (but its settings, log, staging folders and the update's own lock
// and journal) as the client release of that version, for the client's
// self-update and the updater: the update log, the client file list and one
// 7z package per file.
// With --sample <version> it is the one server of every host of a local
// client run: the sample world (base pack, info packages, release notes, the
// client release <version> as the current one, single add-ons, news,
// statistics and passport paths, the sample account's sign-in, the feedback
// address). With --install <folder> --programs <bin>
// it also lays out a portable install there whose settings point at this
// server (--game-runner <program> and --setting key=value add to them).
#include <signal.h>
#include <stdlib.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <string>
#include <string_view>

#include "foundation/client_install.h"
#include "platform/base/edition.h"
#include "platform/base/path_util.h"
#include "platform/base/utf.h"
#include "tests/support/client_release_generator.h"
#include "tests/support/http_test_server.h"
#include "tests/support/pack_generator.h"
#include "tests/support/sample_world.h"
#include "tests/support/test_certificates.h"

namespace {

// A fresh folder below the temporary folder, removed with its content when
// the object goes.
class PackFolder {
 public:
  PackFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tamwick-pack-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~PackFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

int Usage() {
  std::fprintf(stderr,
               "usage: local_server [--root <folder>] [--port <n>] [--tls] "
               "[--pack <version>] [--release <version> <folder>]\n"
               "       [--sample <version> [--install <folder> --programs <folder> "
               "[--game-runner <program>] [--setting key=value]...]]\n");
  return 2;
}

// Every file below `folder` that belongs to a release, by its "/"-separated
// relative name.
std::vector<test_support::ClientReleaseFile> ReleaseFiles(const std::filesystem::path& folder) {
  std::vector<test_support::ClientReleaseFile> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().lexically_relative(folder).generic_string();
    if (it->is_directory() && (name == "update_cache" || name == "update_backup")) {
      it.disable_recursion_pending();
      continue;
    }
    // The update's own files (its lock, a journal left behind) are no part
    // of a release.
    if (!it->is_regular_file() || name == "tamwick.conf" || name == "debug.log" ||
        IsReservedClientFileName(base::UTF8ToWide(name)) ||
        base::IsSiblingTempName(it->path().filename().string())) {
      continue;
    }
    std::ifstream in(it->path(), std::ios::binary);
    files.push_back({name, std::string(std::istreambuf_iterator<char>(in), {})});
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path root;
  std::string pack_version;
  std::string release_version;
  std::filesystem::path release_folder;
  std::string sample_version;
  test_support::SampleInstallOptions install;
  std::filesystem::path install_folder;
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
    } else if (arg == "--pack" && i + 1 < argc) {
      pack_version = argv[++i];
      if (pack_version.empty()) return Usage();
    } else if (arg == "--release" && i + 2 < argc) {
      release_version = argv[++i];
      release_folder = argv[++i];
      if (release_version.empty()) return Usage();
    } else if (arg == "--sample" && i + 1 < argc) {
      sample_version = argv[++i];
      if (sample_version.empty()) return Usage();
    } else if (arg == "--install" && i + 1 < argc) {
      install_folder = std::filesystem::absolute(argv[++i]);
    } else if (arg == "--programs" && i + 1 < argc) {
      install.programs = std::filesystem::absolute(argv[++i]);
    } else if (arg == "--game-runner" && i + 1 < argc) {
      install.game_runner = std::filesystem::absolute(argv[++i]);
    } else if (arg == "--setting" && i + 1 < argc) {
      const std::string_view setting = argv[++i];
      const size_t equals = setting.find('=');
      if (equals == std::string_view::npos || equals == 0) return Usage();
      install.settings.emplace_back(std::string(setting.substr(0, equals)),
                                    std::string(setting.substr(equals + 1)));
    } else if (arg == "--tls") {
      options.tls = test_support::HttpTestServer::Tls::kTrusted;
    } else {
      return Usage();
    }
  }
  std::error_code ec;
  if (root.empty() && pack_version.empty() && release_version.empty() && sample_version.empty())
    return Usage();
  if (!install_folder.empty() && (sample_version.empty() || install.programs.empty()))
    return Usage();
  if (!release_version.empty() && !std::filesystem::is_directory(release_folder, ec))
    return Usage();
  if (!root.empty() && !std::filesystem::is_directory(root, ec)) return Usage();

  // The server's threads inherit this mask, so only sigwait() below sees the
  // signals and the server is stopped by its destructor.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Declared before the server, so it goes after the server stopped.
  PackFolder pack_folder;
  PackFolder release_root;
  PackFolder sample_root;
  test_support::HttpTestServer server(options);
  if (!server.started()) {
    std::fprintf(stderr, "local_server: cannot listen on 127.0.0.1:%u\n", options.port);
    return 1;
  }
  if (!root.empty()) {
    server.ServeFolder("/", std::filesystem::absolute(root));
    std::printf("serving %s at %s/\n", root.c_str(), server.BaseUrl().c_str());
  }
  if (!pack_version.empty()) {
    const auto pack = test_support::GeneratePack(test_support::SamplePackDescription(pack_version),
                                                 pack_folder.path());
    if (!pack) {
      std::fprintf(stderr, "local_server: cannot generate the sample pack\n");
      return 1;
    }
    for (base::ClientEdition edition :
         {base::ClientEdition::kClassic, base::ClientEdition::kRetail}) {
      const std::string path(base::GetEditionTable(edition).base_pack_server_path);
      server.ServeFolder(path, pack->folder);
      std::printf("pack %s at %s%s\n", pack_version.c_str(), server.BaseUrl().c_str(),
                  path.c_str());
    }
    std::printf("pack archive MD5: %s\n", pack->pack_md5.c_str());
  }
  if (!release_version.empty()) {
    const auto release = test_support::GenerateClientRelease(
        release_root.path(), release_version, ReleaseFiles(release_folder));
    if (!release) {
      std::fprintf(stderr, "local_server: cannot make the release's packages\n");
      return 1;
    }
    for (const char* prefix : {"wow", "Tamwick-WOW"}) {
      server.ServeFolder(std::string("/") + prefix + "/", release_root.path() / prefix);
    }
    std::printf("release %s of %zu files at %s/Tamwick-WOW/%s/ (product site and update "
                "server: %s)\n",
                release_version.c_str(), release->md5.size(), server.BaseUrl().c_str(),
                release_version.c_str(), server.BaseUrl().c_str());
  }
  if (!sample_version.empty()) {
    const auto world =
        test_support::ServeSampleWorld(server, sample_root.path(), sample_version);
    if (!world) {
      std::fprintf(stderr, "local_server: cannot generate the sample world\n");
      return 1;
    }
    if (!install_folder.empty()) {
      install.server_url = server.BaseUrl();
      if (!test_support::MakeSampleInstall(install_folder, install)) {
        std::fprintf(stderr, "local_server: cannot lay out the install in %s\n",
                     install_folder.c_str());
        return 1;
      }
      std::printf("install in %s\n", install_folder.c_str());
    }
    std::printf("sample world %s (game %s, pack MD5 %s) at %s\n", sample_version.c_str(),
                world->game_version.c_str(), world->pack_md5.c_str(), server.BaseUrl().c_str());
  }
  if (options.tls != test_support::HttpTestServer::Tls::kNone) {
    std::printf("test authority: %s\n",
                test_support::GetTestCertificates().ca_file.c_str());
  }
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
