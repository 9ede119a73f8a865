/*
 * Supplies the base pack test fixture and its helpers: XML list writers, and readers that turn a
 * folder tree or the manager's obsolete add-on JSON into maps. The constructor points the program
 * folder, temp base and update server setting at a temporary root and a loopback server serving
 * the published folder. The destructor releases every manager made and restores the earlier
 * folders. Tests publish files into the served folder, run managers, then read the requested names
 * with TakeRequests.
 */
#include "platform/base/utf.h"
#include "tests/addons/base_pack_test_fixture.h"

#include <json/json.h>
#include <unistd.h>

#include <memory>

#include "foundation/archive_bridge.h"
#include "foundation/file_util.h"
#include "platform/base/edition.h"
#include "platform/base/path_util.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"

namespace test_support {

namespace fs = std::filesystem;

namespace {

// Replaces &, <, > and " with entities, so a value cannot end the double-quoted attribute it is
// written into; every other character passes through unchanged.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// Writes a declaration and a root element holding one self-closing child per entry. For example,
// root Files, child File and one entry {name: a} give <Files>, <File name="a" /> and </Files>.
std::string ListXml(const std::string& root, const std::string& child,
                    const std::vector<XmlAttributes>& entries) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">\n";
  for (const XmlAttributes& attributes : entries) {
    xml += "  <" + child;
    for (const auto& [name, value] : attributes) xml += " " + name + "=\"" + Escaped(value) + "\"";
    xml += " />\n";
  }
  return xml + "</" + root + ">\n";
}

// Keys each file by its slash-separated path relative to root, so trees compare the same on every
// platform. A symlink not seen as a directory records "-> " plus its target, and a missing root
// gives an empty map.
std::map<std::string, std::string> FileTree(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory()) continue;
    out[entry.path().lexically_relative(root).generic_string()] =
        entry.is_symlink() ? "-> " + fs::read_symlink(entry.path()).string()
                           : ReadFile(entry.path());
  }
  return out;
}

// A JSON null gives an empty map. Otherwise each item's plugin_name maps to its integral
// plugin_number, and a repeated name keeps the last count.
std::map<std::string, int> ObsoleteAddOnList(CBaseAddOnManager* manager) {
  CefString text;
  manager->GetObsoleteAddOnsJson(text);
  const std::string utf8 = text.ToString();
  Json::Value list;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  EXPECT_TRUE(reader->parse(utf8.data(), utf8.data() + utf8.size(), &list, nullptr)) << utf8;
  std::map<std::string, int> out;
  if (list.isNull()) return out;
  EXPECT_TRUE(list.isArray());
  for (const Json::Value& item : list) {
    EXPECT_TRUE(item["plugin_number"].isIntegral());
    out[item["plugin_name"].asString()] = item["plugin_number"].asInt();
  }
  return out;
}

// The current program folder and temp base are captured before they are overridden, so the
// destructor can put them back.
BasePackTest::BasePackTest()
    : program_folder_(root_.path() / "program"),
      temp_base_(root_.path() / "tmp"),
      published_(root_.path() / "server"),
      game_exe_(root_.path() / "game" / "_classic_" / "Wow.exe"),
      previous_program_folder_(base::ProgramFolder()),
      previous_temp_base_(base::TempFolderBase()) {
  // The folders are created before the overrides point at them, and the update setting takes the
  // loopback server's base URL.
  base::SetCurrentEdition(base::ClientEdition::kClassic);
  fs::create_directories(program_folder_ / "config_classic");
  fs::create_directories(temp_base_);
  fs::create_directories(published_);
  base::SetProgramFolderForTesting(program_folder_);
  base::SetTempFolderBaseForTesting(temp_base_);
  base::SetSettingForTesting(base::kUpdateServer, server_.BaseUrl());
  server_.ServeFolder(kPackUrlPath, published_);
}

BasePackTest::~BasePackTest() {
  // Drops the reference MakeManager added, before the settings and folders are restored.
  for (CBaseAddOnManager* manager : managers_) manager->Release();
  base::ClearSettingOverridesForTesting();
  base::SetProgramFolderForTesting(previous_program_folder_);
  base::SetTempFolderBaseForTesting(previous_temp_base_);
}

CBaseAddOnManager* BasePackTest::MakeManager(const std::wstring& version) {
  auto* manager = new CBaseAddOnManager(version, L"", base::WideFromPath(game_exe_), &sink_);
  // This reference keeps the manager alive until the fixture's destructor releases it.
  manager->AddRef();
  managers_.push_back(manager);
  return manager;
}

void BasePackTest::Publish(const std::string& name, const std::string& content) {
  WriteFile(published_ / name, content);
}

void BasePackTest::PublishServerList(const std::string& version,
                                     const std::vector<XmlAttributes>& addons) {
  // For example, version "7" publishes s_7.xml.
  Publish("s_" + version + ".xml", ListXml("AddOns", "AddOn", addons));
}

void BasePackTest::PublishFileList(const std::string& name, const std::string& md5,
                                   const std::vector<XmlAttributes>& files) {
  // For example, name "list" with md5 "abc" publishes list.abc.xml.
  Publish(name + "." + md5 + ".xml", ListXml("Files", "File", files));
}

// The text is staged as filelist.xml and zipped under name, with a zero result asserted. The
// staging folder is then removed so it is not listed by FilesOutsideClientFolders.
void BasePackTest::PublishListArchive(const std::string& name, const std::string& merged) {
  const fs::path staging = root_.path() / "staging" / "filelist.xml";
  WriteFile(staging, merged);
  ASSERT_EQ(ZipFiles({base::WideFromPath(staging)}, base::WideFromPath(published_ / name)), 0);
  fs::remove_all(staging.parent_path());
}

void BasePackTest::Withdraw(const std::string& name) {
  std::error_code ec;
  // The error-code form keeps withdrawing an unpublished file from throwing.
  fs::remove(published_ / name, ec);
}

// Returns only requests recorded since the last call. A path starting with the pack URL prefix
// loses that prefix; any other path is kept whole.
std::vector<std::string> BasePackTest::TakeRequests() {
  const std::vector<RecordedRequest> requests = server_.Requests();
  std::vector<std::string> names;
  const std::string prefix = kPackUrlPath;
  for (size_t i = requests_taken_; i < requests.size(); ++i) {
    const std::string& path = requests[i].path;
    names.push_back(path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : path);
  }
  requests_taken_ = requests.size();
  return names;
}

fs::path BasePackTest::AddOns() const {
  return game_exe_.parent_path() / "Interface" / "AddOns";
}

fs::path BasePackTest::Obsoleted() const {
  // Mirrors AddOns, but under Interface.obsoleted beside Interface.
  return game_exe_.parent_path() / "Interface.obsoleted" / "AddOns";
}

fs::path BasePackTest::DataFolder() const { return program_folder_ / "Data_Classic"; }
fs::path BasePackTest::CacheFolder() const { return DataFolder() / "UpdateCheckFiles"; }

fs::path BasePackTest::TempDataFolder() const {
  // The effective user id suffix gives each user their own temp data folder.
  return temp_base_ / ("TamwickClassic-" + std::to_string(::geteuid()));
}

// Lists regular files under the root, except those the client may write: the data folder, the temp
// data folder, the published folder, config_classic and debug.log. Tests compare these lists to
// show that nothing else changed.
std::vector<fs::path> BasePackTest::FilesOutsideClientFolders() const {
  std::vector<fs::path> outside;
  for (const auto& entry : fs::recursive_directory_iterator(root_.path())) {
    if (!entry.is_regular_file()) continue;
    const fs::path& path = entry.path();
    if (base::IsPathBelow(DataFolder(), path) || base::IsPathBelow(TempDataFolder(), path) ||
        base::IsPathBelow(published_, path) ||
        base::IsPathBelow(program_folder_ / "config_classic", path) ||
        path == program_folder_ / "debug.log") {
      continue;
    }
    outside.push_back(path);
  }
  return outside;
}

}  // namespace test_support
