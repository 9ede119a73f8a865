// Generates a sample base add-on pack as the update server publishes it, for
// tests and the local update server: the server add-on list, one file list
// per add-on, the list archives, the pack archive and one small archive per
// file, all below one folder laid out like the server's pack URL. Every add-on
// carries exactly one .toc with the pack marker; some names hold blanks and
// Chinese characters. Hostile variants add what a broken or malicious server
// could send.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace test_support {

// The line a .toc of the pack carries.
inline constexpr char kPackMarker[] = "## X-Revision: Tamwick";

struct PackFile {
  std::string path;     // below the add-on's folder, "\"-separated as the lists write it
  std::string content;
};

struct PackAddOn {
  std::string name;  // the add-on's folder name (UTF-8)
  // Attributes of its element in the server add-on list besides "name" and
  // "md5" ("Title-zhCN", "Notes-zhCN", "Author", "X-Tamwick-Option", ...).
  std::map<std::string, std::string> attributes;
  std::vector<PackFile> files;
};

enum class PackHostility {
  // File list entries "..\..\escape.lua" and an add-on named "..\Escape".
  kParentPaths,
  // File list entries "C:\evil.lua", "\evil.lua" and "/evil.lua", and an
  // add-on named "C:\Evil".
  kAbsolutePaths,
  // The pack archive and the first file's archives also hold entries that
  // climb out of the target ("../"), an absolute entry and a link entry.
  kZipSlip,
  // The pack archives, the list archives and the first file's archives hold
  // an HTML error page (a server that answers errors with status 200).
  kErrorPages,
};

struct PackDescription {
  std::string version;
  std::vector<PackAddOn> addons;
  std::set<PackHostility> hostilities;
};

// Four add-ons: "TamwickCore" (one file's content names the version),
// "插件 Bags" (Chinese and blanks in folder and file names), "DBM-Core"
// (binary content) and "OptionalAddon" ("X-Tamwick-Option" "1").
PackDescription SamplePackDescription(const std::string& version);

struct ExpectedFile {
  std::string addon;
  std::string path;       // as the list writes it ("Locale\zhCN.lua")
  std::string local_path; // addon + "\" + path
  std::string md5;
  std::string content;
};

struct GeneratedPack {
  std::filesystem::path folder;  // what the server serves below its pack URL
  std::string version;
  std::string server_list_name;  // "s_" + version + ".xml"
  std::string pack_md5;          // of "Interface.zip" (and "Interface.zip." + version)
  std::string filelist_xml;      // the merged document the list archives hold
  std::map<std::string, std::string> list_md5;  // add-on name -> its file list's MD5
  std::vector<ExpectedFile> files;              // every regular file of the pack

  // The expected MD5 of a local path ("TamwickCore\Locale\zhCN.lua"), "" if none.
  std::string Md5Of(const std::string& local_path) const;
};

// Writes the pack of `description` below `folder` (created when missing):
//   "s_" + v + ".xml", name + "." + md5 + ".xml" per add-on,
//   "filelist.xml.z" and "filelist.xml.z." + v,
//   "Interface.zip" and "Interface.zip." + v,
//   "Interface/AddOns/" + name + "/" + path + ".z" and + ".z." + md5 per file.
// std::nullopt when something cannot be written.
std::optional<GeneratedPack> GeneratePack(const PackDescription& description,
                                          const std::filesystem::path& folder);

// MD5 of `bytes` as 32 lower-case hexadecimal digits.
std::string Md5Hex(const std::string& bytes);

// Writes a ZIP archive of the given entries (name -> content, names UTF-8,
// in this order) to `path`. Entries named in `links` become symbolic link
// entries whose target is the content. False when libzip fails.
bool WriteZip(const std::filesystem::path& path,
              const std::vector<std::pair<std::string, std::string>>& entries,
              const std::set<std::string>& links = {});

}  // namespace test_support
