/*
 * Checks the pack generator used by the add-on tests. A pack folder holds a versioned server list
 * naming each add-on with the MD5 of its file list, per-file archives with and without an MD5
 * suffix, the whole Interface.zip, and merged file-list archives, and every digest must match the
 * reported one. A second test compares two versions. A third turns on the hostile variants, which
 * put escaping names, absolute paths, links and HTML error pages into the published files. ReadZip
 * reads each archive into a map from entry name to entry.
 */
#include "tests/support/pack_generator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <zip.h>

#include <map>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::GeneratePack;
using test_support::Md5Hex;
using test_support::PackHostility;
using test_support::ReadFile;
using test_support::SamplePackDescription;

// One archive entry's bytes, and whether its Unix mode marks it as a symbolic link.
struct ZipEntry {
  std::string content;
  bool link = false;
};

// Returns an empty map when the archive cannot be opened, so a missing or non-zip file fails the
// later size and lookup checks.
std::map<std::string, ZipEntry> ReadZip(const fs::path& path) {
  std::map<std::string, ZipEntry> out;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, i, 0, &stat);
    // Sized from the entry's uncompressed size before the read fills it.
    std::string content(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    zip_fread(file, content.data(), content.size());
    zip_fclose(file);
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive, i, 0, &system, &attributes);
    // The upper 16 bits of the external attributes hold the Unix mode, which S_ISLNK tests. A
    // repeated name overwrites the earlier entry in the map.
    out[stat.name] = {content, S_ISLNK(attributes >> 16)};
  }
  zip_close(archive);
  return out;
}

TEST(PackGeneratorTest, WritesTheServerLayoutWithMatchingDigests) {
  test_support::ScopedTempDir temp;
  const auto pack = GeneratePack(SamplePackDescription("1.2.3"), temp.path() / "pack");
  ASSERT_TRUE(pack.has_value());
  const fs::path& root = pack->folder;

  // The server list names every add-on with the MD5 of its file list.
  TiXmlDocument server_list;
  // The server list is named after the version: s_1.2.3.xml here.
  ASSERT_TRUE(server_list.LoadFile((root / "s_1.2.3.xml").c_str()));
  int addons = 0;
  for (TiXmlElement* e = server_list.RootElement()->FirstChildElement(); e;
       e = e->NextSiblingElement(), ++addons) {
    const std::string name = e->Attribute("name");
    const std::string md5 = e->Attribute("md5");
    EXPECT_EQ(pack->list_md5.at(name), md5);
    // Each add-on's file list is published as <name>.<md5>.xml and must hash to the md5 in its
    // name.
    EXPECT_EQ(Md5Hex(ReadFile(root / (name + "." + md5 + ".xml"))), md5) << name;
  }
  // The sample description has four add-ons.
  EXPECT_EQ(addons, 4);

  // Each file: its two small archives hold it under its own name, and the
  // pack archive holds it below Interface/AddOns.
  const auto whole = ReadZip(root / "Interface.zip");
  EXPECT_EQ(Md5Hex(ReadFile(root / "Interface.zip")), pack->pack_md5);
  // The versioned copy of the pack archive must be byte-identical to the plain one.
  EXPECT_EQ(ReadFile(root / "Interface.zip.1.2.3"), ReadFile(root / "Interface.zip"));
  int tocs = 0;
  for (const auto& file : pack->files) {
    std::string slashed = file.local_path;
    // Local paths use backslashes; they become slashes for archive names and folder paths.
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const std::string name = fs::path(slashed).filename().string();
    // Both the plain .z archive and the .z.<md5> one hold just this file, under its bare name.
    for (const std::string& suffix : {std::string(".z"), ".z." + file.md5}) {
      const auto single = ReadZip(root / "Interface" / "AddOns" / (slashed + suffix));
      ASSERT_EQ(single.size(), 1u) << slashed << suffix;
      EXPECT_EQ(single.at(name).content, file.content);
    }
    EXPECT_EQ(whole.at("Interface/AddOns/" + slashed).content, file.content);
    EXPECT_EQ(Md5Hex(file.content), file.md5);
    // Every .toc file must carry the pack marker.
    if (name.ends_with(".toc")) {
      ++tocs;
      EXPECT_NE(file.content.find(test_support::kPackMarker), std::string::npos);
    }
  }
  EXPECT_EQ(tocs, 4);
  // Md5Of takes the backslashed local path, here one with non-ASCII names and spaces.
  EXPECT_FALSE(pack->Md5Of("插件 Bags\\图标\\图标 1.blp").empty());

  // The list archives hold the merged document, add-ons in key order.
  const auto lists = ReadZip(root / "filelist.xml.z.1.2.3");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists.at("filelist.xml").content, pack->filelist_xml);
  EXPECT_EQ(ReadFile(root / "filelist.xml.z"), ReadFile(root / "filelist.xml.z.1.2.3"));
  TiXmlDocument merged;
  merged.Parse(pack->filelist_xml.c_str());
  std::vector<std::string> names;
  for (TiXmlElement* e = merged.RootElement()->FirstChildElement("AddOn"); e;
       e = e->NextSiblingElement()) {
    names.push_back(e->Attribute("name"));
    std::vector<std::string> attributes;
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
      attributes.push_back(a->Name());
    }
    // Each AddOn element's attributes must come in sorted name order.
    EXPECT_TRUE(std::is_sorted(attributes.begin(), attributes.end())) << names.back();
  }
  const std::vector<std::string> expected = {"DBM-Core", "OptionalAddon", "TamwickCore",
                                             "插件 Bags"};
  // Add-ons come in byte order of their names, so the non-ASCII name sorts last.
  EXPECT_EQ(names, expected);
}

TEST(PackGeneratorTest, AnotherVersionChangesOnlyWhatNamesTheVersion) {
  test_support::ScopedTempDir temp;
  const auto one = GeneratePack(SamplePackDescription("1"), temp.path() / "1");
  const auto two = GeneratePack(SamplePackDescription("2"), temp.path() / "2");
  ASSERT_TRUE(one && two);
  // Only content that names the version differs: DBM-Core's file keeps its digest, while
  // TamwickCore's core file and its file list change.
  EXPECT_EQ(one->Md5Of("DBM-Core\\DBM-Core.lua"), two->Md5Of("DBM-Core\\DBM-Core.lua"));
  EXPECT_NE(one->Md5Of("TamwickCore\\core.lua"), two->Md5Of("TamwickCore\\core.lua"));
  EXPECT_NE(one->list_md5.at("TamwickCore"), two->list_md5.at("TamwickCore"));
}

TEST(PackGeneratorTest, HostileVariants) {
  test_support::ScopedTempDir temp;
  auto description = SamplePackDescription("9");
  // Three variants at once: names with parent folders, absolute names, and archive entries whose
  // names leave their folder.
  description.hostilities = {PackHostility::kParentPaths, PackHostility::kAbsolutePaths,
                      PackHostility::kZipSlip};
  const auto pack = GeneratePack(description, temp.path() / "pack");
  ASSERT_TRUE(pack.has_value());
  const std::string list = ReadFile(pack->folder / "s_9.xml");
  EXPECT_NE(list.find("name=\"..\\Escape\""), std::string::npos);
  EXPECT_NE(list.find("name=\"C:\\Evil\""), std::string::npos);
  EXPECT_NE(pack->filelist_xml.find("path=\"..\\..\\escape.lua\""), std::string::npos);
  EXPECT_NE(pack->filelist_xml.find("path=\"/evil.lua\""), std::string::npos);
  // Nothing was written outside the pack's folder.
  EXPECT_FALSE(fs::exists(temp.path() / "escape.lua"));

  const auto whole = ReadZip(pack->folder / "Interface.zip");
  // Entry names are stored as written, unnormalised, so archive readers meet them raw.
  EXPECT_TRUE(whole.contains("Interface/AddOns/../../../zipslip.txt"));
  EXPECT_TRUE(whole.contains("/abs-zipslip.txt"));
  EXPECT_TRUE(whole.at("Interface/AddOns/zipslip-link").link);
  const auto& first = pack->files.front();
  const auto single =
      ReadZip(pack->folder / "Interface" / "AddOns" / (first.addon + "/" + first.path + ".z"));
  EXPECT_TRUE(single.contains("../zipslip.lua"));
  EXPECT_TRUE(single.at("zipslip-link").link);

  // Error pages replace archive bodies with HTML, the MD5-suffixed per-file archive included.
  description.hostilities = {PackHostility::kErrorPages};
  const auto errors = GeneratePack(description, temp.path() / "errors");
  ASSERT_TRUE(errors.has_value());
  for (const char* name : {"Interface.zip", "filelist.xml.z"}) {
    EXPECT_TRUE(ReadFile(errors->folder / name).starts_with("<html>")) << name;
  }
  const auto& error_file = errors->files.front();
  EXPECT_TRUE(ReadFile(errors->folder / "Interface" / "AddOns" /
                       (error_file.addon + "/" + error_file.path + ".z." + error_file.md5))
                  .starts_with("<html>"));
}

}  // namespace
