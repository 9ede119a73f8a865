/*
 * Writes a release tree on disk below a root folder: an update log, one 7z package per file named
 * by its listed MD5, and a file list naming every entry with that MD5. Hostility flags change only
 * the first file's listed MD5 or package, or append list entries with hostile names and no
 * package. Packages are made by running the 7z program found on the search path as a child
 * process, one call per file. GenerateClientRelease returns the listed MD5s so a test can rebuild
 * the server paths through FileListPath and PackagePath.
 */
#include "tests/support/client_release_generator.h"

#include <sys/wait.h>

#include <json/json.h>

#include <chrono>
#include <fstream>
#include <memory>

#include "lumet/md5.h"
#include "platform/process/spawn.h"
#include "tests/support/wait.h"

namespace test_support {
namespace {

namespace fs = std::filesystem;

// Parent folders are created first and their errors ignored; an existing file is truncated. The
// result is true only while the stream stays good after the write, so a failed open or write gives
// false.
bool Write(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

// Keeps what follows the last "/" or "\\", so "bin/a.dll" gives "a.dll"; a name with no separator
// comes back whole.
std::string BaseName(const std::string& name) {
  const size_t separator = name.find_last_of("/\\");
  return separator == std::string::npos ? name : name.substr(separator + 1);
}

}  // namespace

std::string GeneratedClientRelease::FileListPath() const {
  return "/Tamwick-WOW/" + version + "/filelist(" + version + ").json";
}

// A name absent from md5 yields an empty MD5 segment, e.g. "x" gives a path ending in "x..7z",
// which no generated package has.
std::string GeneratedClientRelease::PackagePath(const std::string& name) const {
  const auto it = md5.find(name);
  return "/Tamwick-WOW/" + version + "/" + name + "." + (it == md5.end() ? "" : it->second) +
         ".7z";
}

std::string Md5Text(const std::string& bytes) {
  lumet::Md5Hasher hasher;
  lumet::Md5Digest digest{};
  hasher.Update(bytes.data(), bytes.size());
  hasher.Finish(&digest);
  return lumet::Md5DigestToText(digest);
}

std::string ClientUpdateLogText(const std::string& version) {
  Json::Value log(Json::objectValue);
  log["version"] = version;
  log["upd_time"] = "2026-12-01";
  log["upd_content"] = "\xe4\xbf\xae\xe5\xa4\x8d\xe9\x97\xae\xe9\xa2\x98";
  return Compact(log);
}

std::string ClientFileListText(const std::vector<std::pair<std::string, std::string>>& entries) {
  Json::Value list(Json::objectValue);
  list["files"] = Json::Value(Json::arrayValue);
  for (const auto& [name, md5] : entries) {
    Json::Value entry(Json::objectValue);
    entry["filename"] = name;
    entry["md5"] = md5;
    list["files"].append(entry);
  }
  return Compact(list);
}

bool Make7zPackage(const fs::path& archive, const std::string& member, const std::string& bytes) {
  // The member is written below a scratch folder and added by its relative
  // name from a working folder one level down, so "../x" stays "../x".
  const fs::path scratch = archive.parent_path() / (archive.filename().string() + ".src");
  const fs::path work = scratch / "work";
  std::error_code ec;
  fs::remove_all(scratch, ec);
  fs::create_directories(work, ec);
  // With archive "p.7z" and member "../x", scratch is "p.7z.src" and the bytes land at
  // "p.7z.src/x"; 7z then runs in "p.7z.src/work" and finds "../x" by that relative name.
  const bool climbs = member.rfind("../", 0) == 0;
  if (!Write((climbs ? scratch : work) / (climbs ? member.substr(3) : member), bytes)) {
    return false;
  }
  // `7z a` adds to an archive that already exists, so any earlier archive is removed to leave
  // exactly one member.
  fs::remove(archive, ec);
  platform::SpawnRequest request;
  request.program = "7z";
  request.search_path = true;
  request.working_folder = work;
  // -bso0 and -bsp0 silence 7z's normal output and progress; -spf is added only for a climbing
  // member so its "../" path is kept as given.
  request.arguments = {"a", "-t7z", "-bso0", "-bsp0"};
  if (climbs) request.arguments.push_back("-spf");
  request.arguments.push_back(fs::absolute(archive).string());
  request.arguments.push_back(member);
  std::unique_ptr<platform::ChildProcess> child = platform::StartProcess(request);
  // Success needs the child to start, to exit within the scaled 60-second bound, and to exit
  // normally with status 0.
  const bool ok = child && child->WaitForExit(test_support::Scaled(std::chrono::seconds(60))) &&
                  WIFEXITED(child->wait_status()) && WEXITSTATUS(child->wait_status()) == 0;
  // The scratch folder is removed whatever the outcome, and the archive must still exist
  // afterwards.
  fs::remove_all(scratch, ec);
  return ok && fs::exists(archive);
}

std::optional<GeneratedClientRelease> GenerateClientRelease(
    const fs::path& root, const std::string& version, const std::vector<ClientReleaseFile>& files,
    const std::set<ClientReleaseHostility>& hostilities) {
  using H = ClientReleaseHostility;
  GeneratedClientRelease release;
  release.version = version;
  // The update log goes first; if it cannot be written nothing else is generated.
  if (!Write(root / "wow" / "update_log.html", ClientUpdateLogText(version))) return std::nullopt;

  std::vector<std::pair<std::string, std::string>> entries;
  const fs::path release_folder = root / "Tamwick-WOW" / version;
  for (size_t i = 0; i < files.size(); ++i) {
    const ClientReleaseFile& file = files[i];
    const bool first = i == 0;
    // With kBadMd5 the package file is also named with "abc", so the list and the package path
    // agree while the content's real MD5 differs.
    const std::string md5 = first && hostilities.contains(H::kBadMd5) ? "abc" : Md5Text(file.bytes);
    release.md5[file.name] = md5;
    entries.emplace_back(file.name, md5);
    const fs::path package = release_folder / (file.name + "." + md5 + ".7z");
    std::error_code ec;
    fs::create_directories(package.parent_path(), ec);
    bool made;
    // When several package hostilities are set, kPackageNotArchive wins over kPackageEscapes,
    // which wins over kPackageHoldsOther.
    if (first && hostilities.contains(H::kPackageNotArchive)) {
      made = Write(package, "<html><body>502 Bad Gateway</body></html>\n");
    } else if (first && hostilities.contains(H::kPackageEscapes)) {
      made = Make7zPackage(package, "../x", file.bytes);
    } else if (first && hostilities.contains(H::kPackageHoldsOther)) {
      made = Make7zPackage(package, "other.bin", file.bytes);
    } else {
      // A normal package holds only the base name: "bin/a.dll" is stored as "a.dll" inside
      // "bin/a.dll.<md5>.7z".
      made = Make7zPackage(package, BaseName(file.name), file.bytes);
    }
    if (!made) return std::nullopt;
  }
  // Hostile entries share one fixed MD5, have no package and stay out of release.md5.
  const std::string some_md5 = Md5Text("hostile");
  if (hostilities.contains(H::kParentName)) entries.emplace_back("../x", some_md5);
  if (hostilities.contains(H::kAbsoluteName)) entries.emplace_back("/abs", some_md5);
  if (hostilities.contains(H::kDriveName)) entries.emplace_back("C:x", some_md5);
  if (hostilities.contains(H::kEmptyName)) entries.emplace_back("", some_md5);
  // The list is written last: real entries in input order, then hostile ones in the order parent,
  // absolute, drive, empty.
  if (!Write(root / "Tamwick-WOW" / version / ("filelist(" + version + ").json"),
             ClientFileListText(entries))) {
    return std::nullopt;
  }
  return release;
}

}  // namespace test_support
