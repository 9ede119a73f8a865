// Generates a client release as the servers publish it, for the self-update
// tests and the local update server: the update log, the client file list
// and one 7z package per file (made with p7zip's `7z a`), laid out below one
// folder as the server paths are:
//   wow/update_log.html
//   Tamwick-WOW/<version>/filelist(<version>).json
//   Tamwick-WOW/<version>/<name>.<md5>.7z   (holding the file under its base name)
// Hostile variants add what a broken or malicious server could send.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace test_support {

struct ClientReleaseFile {
  std::string name;   // relative to the program folder, "/"-separated (UTF-8)
  std::string bytes;
};

enum class ClientReleaseHostility {
  kParentName,        // a list entry "../x"
  kAbsoluteName,      // a list entry "/abs"
  kDriveName,         // a list entry "C:x"
  kEmptyName,         // a list entry ""
  kBadMd5,            // the first file listed with md5 "abc"
  kPackageEscapes,    // the first file's package holds "../x" instead
  kPackageHoldsOther, // the first file's package holds another file instead
  kPackageNotArchive, // the first file's package is an HTML error page
};

struct GeneratedClientRelease {
  std::string version;
  std::map<std::string, std::string> md5;  // name -> listed MD5 text

  // Server paths ("/Tamwick-WOW/1.0/filelist(1.0).json").
  static constexpr char kUpdateLogPath[] = "/wow/update_log.html";
  std::string FileListPath() const;
  std::string PackagePath(const std::string& name) const;
};

// The MD5 text of `bytes`.
std::string Md5Text(const std::string& bytes);

// The update log of `version`.
std::string ClientUpdateLogText(const std::string& version);

// A file list of the given (name, md5) entries, in the given order.
std::string ClientFileListText(const std::vector<std::pair<std::string, std::string>>& entries);

// Makes a 7z archive at `archive` holding one file `member` (a relative name,
// "../x" allowed) with `bytes`, through `7z a`. False when 7z failed.
bool Make7zPackage(const std::filesystem::path& archive, const std::string& member,
                   const std::string& bytes);

// Writes the release below `root`; std::nullopt when a package could not be
// made.
std::optional<GeneratedClientRelease> GenerateClientRelease(
    const std::filesystem::path& root, const std::string& version,
    const std::vector<ClientReleaseFile>& files,
    const std::set<ClientReleaseHostility>& hostilities = {});

}  // namespace test_support
