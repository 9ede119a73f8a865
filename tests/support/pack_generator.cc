/*
 * Builds a sample add-on pack on disk as a test's update server would serve it. Each add-on's file
 * list is rendered as XML with TinyXML and hashed with MD5, and that hash names the list file and
 * keys the add-on in both the server list and the merged document. GeneratePack copies the
 * description and adds the requested hostile entries. It then writes two small archives per safe
 * file while collecting the entries of the whole-pack archive, and finally writes the server list,
 * the merged list archive and the pack archive, each with a versioned copy. The returned
 * GeneratedPack holds the expected per-file MD5s and the pack archive's MD5; any failed write
 * gives std::nullopt and leaves the files already written in place.
 */
#include "tests/support/pack_generator.h"

#include <sys/stat.h>
#include <tinyxml.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>

#include "lumet/md5.h"
#include "lumet/memorymapfile.h"
#include "platform/base/path_util.h"
#include "platform/base/utf.h"

namespace test_support {
namespace {

namespace fs = std::filesystem;

// Written in place of an archive under kErrorPages, so a reader gets HTML bytes where ZIP data is
// expected.
constexpr char kErrorPage[] =
    "<html><head><title>404 Not Found</title></head><body>Not Found</body></html>\n";

// Lines end in CRLF, and the marker is the last header line, followed by a blank line;
// Toc("DBM-Core", "2") gives the Interface, Title and Version lines, then the marker.
std::string Toc(const std::string& title, const std::string& version) {
  return "## Interface: 11403\r\n## Title: " + title + "\r\n## Version: " + version +
         "\r\n" + kPackMarker + "\r\n\r\n";
}

std::string PrintXml(const TiXmlDocument& document) {
  TiXmlPrinter printer;
  document.Accept(&printer);
  return printer.Str();
}

// Every generated document starts with a 1.0 / UTF-8 declaration; the linked node becomes owned by
// the document.
TiXmlDocument NewDocument() {
  TiXmlDocument document;
  document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
  return document;
}

// Creates missing parent folders first and returns false when the folders, the open, a short write
// or the close fail; checking fclose also catches data that failed to flush.
bool WriteBytes(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return false;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

// One "File" child of `parent` per file, in list order, each with its
// checksum and path.
void AppendFileElements(TiXmlElement* parent, const std::vector<PackFile>& files) {
  // The checksum is the MD5 of the content, and the path stays as given, backslashes included,
  // e.g. "Locale\zhCN.lua".
  for (const PackFile& file : files) {
    auto* element = new TiXmlElement("File");
    element->SetAttribute("checksum", Md5Hex(file.content).c_str());
    element->SetAttribute("path", file.path.c_str());
    parent->LinkEndChild(element);
  }
}

// The file list of one add-on.
std::string FileListXml(const std::vector<PackFile>& files) {
  TiXmlDocument document = NewDocument();
  auto* root = new TiXmlElement("Files");
  AppendFileElements(root, files);
  document.LinkEndChild(root);
  return PrintXml(document);
}

// `files` points into the description copy held by GeneratePack, so an entry must not outlive that
// copy.
struct ListedAddOn {
  std::string key;  // name + "." + md5
  std::map<std::string, std::string> attributes;  // name and md5 included
  const std::vector<PackFile>* files;
};

// Sets name and md5 first so they lead each element; the other attributes follow in map order, and
// the loop skips those two keys so they are not set twice. at() throws if either key is missing,
// but GeneratePack always sets both.
std::string ServerListXml(const std::vector<ListedAddOn>& addons) {
  TiXmlDocument document = NewDocument();
  auto* root = new TiXmlElement("AddOns");
  for (const ListedAddOn& addon : addons) {
    auto* element = new TiXmlElement("AddOn");
    element->SetAttribute("name", addon.attributes.at("name").c_str());
    element->SetAttribute("md5", addon.attributes.at("md5").c_str());
    for (const auto& [name, value] : addon.attributes) {
      if (name != "name" && name != "md5") element->SetAttribute(name.c_str(), value.c_str());
    }
    root->LinkEndChild(element);
  }
  document.LinkEndChild(root);
  return PrintXml(document);
}

// The merged document: add-ons by list key in UTF-16 order, attributes by
// name.
std::string MergedXml(std::vector<ListedAddOn> addons) {
  // Sorts a by-value copy, so the caller's vector stays in list order for ServerListXml;
  // stable_sort keeps list order among equal keys.
  std::stable_sort(addons.begin(), addons.end(), [](const ListedAddOn& a, const ListedAddOn& b) {
    return base::CompareUTF16(base::UTF8ToWide(a.key), base::UTF8ToWide(b.key)) < 0;
  });
  TiXmlDocument document = NewDocument();
  auto* root = new TiXmlElement("AddOns");
  for (const ListedAddOn& addon : addons) {
    auto* element = new TiXmlElement("AddOn");
    // Unlike the server list, all attributes come in map order, so name and md5 sit alphabetically
    // among the others, and the File children follow them.
    for (const auto& [name, value] : addon.attributes) {
      element->SetAttribute(name.c_str(), value.c_str());
    }
    AppendFileElements(element, *addon.files);
    root->LinkEndChild(element);
  }
  document.LinkEndChild(root);
  return PrintXml(document);
}

// Turns list-style separators into archive and URL separators: "图标\图标 1.blp" becomes "图标/图标
// 1.blp".
std::string SlashPath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// "Media\bar texture.tga" gives "bar texture.tga"; a path without any separator is returned whole.
std::string FileName(const std::string& list_path) {
  const std::string slashed = SlashPath(list_path);
  const size_t slash = slashed.rfind('/');
  return slash == std::string::npos ? slashed : slashed.substr(slash + 1);
}

bool IsHostilePath(const std::string& path) { return !base::IsSafeRelativePath(path); }

}  // namespace

// Gives an empty string when hashing fails.
std::string Md5Hex(const std::string& bytes) {
  lumet::Md5Hasher hasher;
  lumet::Md5Digest digest{};
  if (!hasher.Update(bytes.data(), bytes.size()) || !hasher.Finish(&digest)) return {};
  return lumet::Md5DigestToText(digest);
}

bool WriteZip(const fs::path& path,
              const std::vector<std::pair<std::string, std::string>>& entries,
              const std::set<std::string>& links) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  int error = 0;
  // ZIP_TRUNCATE replaces an existing archive, so generating again into the same folder rewrites
  // it instead of appending entries.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) return false;
  for (const auto& [name, content] : entries) {
    // The buffer is read at zip_close; `entries` outlives it.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (!source) {
      zip_discard(archive);
      return false;
    }
    const zip_int64_t index =
        zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    // A source that was not added is still the caller's, so it is freed here; discarding then
    // writes nothing to `path`.
    if (index < 0) {
      zip_source_free(source);
      zip_discard(archive);
      return false;
    }
    // The Unix mode goes in the high 16 bits of the external attributes; with S_IFLNK the entry is
    // a symbolic link whose target is its content, e.g. "zipslip-link" pointing to "/etc".
    const zip_uint32_t mode = links.contains(name) ? (S_IFLNK | 0777) : (S_IFREG | 0644);
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                     ZIP_OPSYS_UNIX, mode << 16);
  }
  return zip_close(archive) == 0;
}

PackDescription SamplePackDescription(const std::string& version) {
  PackDescription description;
  description.version = version;

  PackAddOn core;
  core.name = "TamwickCore";
  core.attributes = {{"Title-zhCN", "核心"}, {"Notes-zhCN", "基础插件"}, {"Author", "Tamwick"}};
  core.files = {
      {"TamwickCore.toc", Toc("TamwickCore", version)},
      {"core.lua", "-- pack version " + version + "\nTamwickCore = {}\n"},
      {"Locale\\zhCN.lua", "local L = {}\nL[\"hello\"] = \"你好\"\n"},
      {"Media\\bar texture.tga", std::string("TGA\0\x01\x02", 6)},
  };

  PackAddOn bags;
  bags.name = "插件 Bags";
  bags.attributes = {{"Title-zhCN", "背包"}, {"Author", "某人 & Co"}};
  bags.files = {
      {"插件 Bags.toc", Toc("插件 Bags", version)},
      {"bags.lua", "Bags = {}\n"},
      {"图标\\图标 1.blp", std::string("BLP2\0\0\xff\xfe", 8)},
  };

  PackAddOn dbm;
  dbm.name = "DBM-Core";
  dbm.attributes = {{"Title-zhCN", "首领模块"}, {"Notes-zhCN", "<首领> \"警报\""}};
  // Binary content that is not text, so byte-exact downloads of non-text files are exercised.
  std::string sound(4096, '\0');
  for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  dbm.files = {
      {"DBM-Core.toc", Toc("DBM-Core", version)},
      {"DBM-Core.lua", "DBM = {}\n"},
      {"Sounds\\alert.ogg", sound},
  };

  PackAddOn optional;
  optional.name = "OptionalAddon";
  optional.attributes = {{"Title-zhCN", "可选"}, {"X-Tamwick-Option", "1"}};
  optional.files = {
      {"OptionalAddon.toc", Toc("OptionalAddon", version)},
      {"opt.lua", "Opt = {}\n"},
  };

  description.addons = {core, bags, dbm, optional};
  return description;
}

// A linear search that returns empty when no file has that local path, which includes files
// skipped as hostile.
std::string GeneratedPack::Md5Of(const std::string& local_path) const {
  for (const ExpectedFile& file : files) {
    if (file.local_path == local_path) return file.md5;
  }
  return {};
}

std::optional<GeneratedPack> GeneratePack(const PackDescription& original,
                                          const fs::path& folder) {
  // Works on a copy so the hostile extras never touch the caller's description.
  PackDescription description = original;
  const auto has = [&](PackHostility h) { return description.hostilities.contains(h); };
  // The extras go into the first add-on's list plus one appended add-on; when there are no
  // add-ons, no hostile paths are added.
  if (has(PackHostility::kParentPaths) && !description.addons.empty()) {
    description.addons.front().files.push_back({"..\\..\\escape.lua", "escaped\n"});
    description.addons.push_back({"..\\Escape", {}, {{"x.lua", "x\n"}}});
  }
  if (has(PackHostility::kAbsolutePaths) && !description.addons.empty()) {
    auto& files = description.addons.front().files;
    files.push_back({"C:\\evil.lua", "evil\n"});
    files.push_back({"\\evil.lua", "evil\n"});
    files.push_back({"/evil.lua", "evil\n"});
    description.addons.push_back({"C:\\Evil", {}, {{"x.lua", "x\n"}}});
  }

  GeneratedPack pack;
  pack.folder = folder;
  pack.version = description.version;
  // With version "7" this is "s_7.xml".
  pack.server_list_name = "s_" + description.version + ".xml";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::nullopt;

  std::vector<ListedAddOn> listed;
  std::vector<std::pair<std::string, std::string>> pack_entries;
  for (const PackAddOn& addon : description.addons) {
    const std::string list = FileListXml(addon.files);
    const std::string list_md5 = Md5Hex(list);
    pack.list_md5[addon.name] = list_md5;
    // The key is name, a dot and the list's MD5, e.g. "DBM-Core." followed by 32 hex digits; the
    // entry is listed before the hostile-name check, so hostile add-ons still appear in the server
    // list and the merged document.
    ListedAddOn entry{addon.name + "." + list_md5, addon.attributes, &addon.files};
    entry.attributes["name"] = addon.name;
    entry.attributes["md5"] = list_md5;
    listed.push_back(entry);
    // A hostile name cannot be a file of the server's folder; its list is
    // only announced.
    if (IsHostilePath(addon.name)) continue;
    if (!WriteBytes(folder / (addon.name + "." + list_md5 + ".xml"), list)) return std::nullopt;

    for (const PackFile& file : addon.files) {
      // Hostile file paths stay in the lists but get no archive and no ExpectedFile, so `files`
      // holds only what a correct client should write.
      if (IsHostilePath(file.path)) continue;
      const std::string md5 = Md5Hex(file.content);
      pack.files.push_back(
          {addon.name, file.path, addon.name + "\\" + file.path, md5, file.content});
      const std::string url_path = addon.name + "/" + SlashPath(file.path);
      pack_entries.emplace_back("Interface/AddOns/" + url_path, file.content);
      // True only for the first safe file of the whole pack, since pack.files grows across
      // add-ons; the zip-slip and error-page variants touch only that file's archives.
      const bool first = pack.files.size() == 1;
      std::vector<std::pair<std::string, std::string>> entries = {
          {FileName(file.path), file.content}};
      std::set<std::string> links;
      if (first && has(PackHostility::kZipSlip)) {
        entries.push_back({"../zipslip.lua", "slipped\n"});
        entries.push_back({"/abs-zipslip.lua", "slipped\n"});
        entries.push_back({"zipslip-link", "/etc"});
        links.insert("zipslip-link");
      }
      // Both archives share this base: "core.lua.z" and "core.lua.z." plus the content MD5, each
      // holding one entry named by the file's last path component.
      const fs::path base = base::JoinWindowsPath(folder / "Interface" / "AddOns", url_path);
      for (const std::string& suffix : {std::string(".z"), ".z." + md5}) {
        const fs::path archive = base.string() + suffix;
        const bool ok = (first && has(PackHostility::kErrorPages))
                            ? WriteBytes(archive, kErrorPage)
                            : WriteZip(archive, entries, links);
        if (!ok) return std::nullopt;
      }
    }
  }

  if (!WriteBytes(folder / pack.server_list_name, ServerListXml(listed))) return std::nullopt;

  // Kept in the result so a test can compare it with what the list archive holds.
  pack.filelist_xml = MergedXml(listed);
  const fs::path list_archive = folder / "filelist.xml.z";
  const bool lists_ok = has(PackHostility::kErrorPages)
                            ? WriteBytes(list_archive, kErrorPage)
                            : WriteZip(list_archive, {{"filelist.xml", pack.filelist_xml}});
  if (!lists_ok) return std::nullopt;
  // The versioned copy has the same bytes; a failed copy reports through `ec`.
  fs::copy_file(list_archive, folder / ("filelist.xml.z." + description.version),
                fs::copy_options::overwrite_existing, ec);
  if (ec) return std::nullopt;

  std::set<std::string> pack_links;
  if (has(PackHostility::kZipSlip)) {
    // These escape entries come after every real entry of the pack archive.
    pack_entries.push_back({"Interface/AddOns/../../../zipslip.txt", "slipped\n"});
    pack_entries.push_back({"/abs-zipslip.txt", "slipped\n"});
    pack_entries.push_back({"Interface/AddOns/zipslip-link", "/etc"});
    pack_links.insert("Interface/AddOns/zipslip-link");
  }
  const fs::path pack_archive = folder / "Interface.zip";
  const bool pack_ok = has(PackHostility::kErrorPages)
                           ? WriteBytes(pack_archive, kErrorPage)
                           : WriteZip(pack_archive, pack_entries, pack_links);
  if (!pack_ok) return std::nullopt;
  fs::copy_file(pack_archive, folder / ("Interface.zip." + description.version),
                fs::copy_options::overwrite_existing, ec);
  if (ec) return std::nullopt;
  // Hashed from the written file, so under kErrorPages it is the error page's MD5; an empty result
  // counts as failure.
  pack.pack_md5 = lumet::GetFileMd5(base::UTF8ToWide(pack_archive.string()));
  if (pack.pack_md5.empty()) return std::nullopt;
  return pack;
}

}  // namespace test_support
