// A fixture for the base pack tests: its own program folder, temporary data
// folder and LocalInfo.ini, a loopback server standing in for the update
// server, a recording main window and a manager made for a game below the
// test's folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "addons/base_add_on_manager.h"
#include "tests/support/http_test_server.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"

namespace test_support {

// The URL path below which the update server publishes the Classic pack.
inline constexpr char kPackUrlPath[] = "/Tamwick/Interface/classic/";

// One element of a list document: its attributes in the order written.
using XmlAttributes = std::vector<std::pair<std::string, std::string>>;

// A list document: a root named `root` with one `child` element per entry.
std::string ListXml(const std::string& root, const std::string& child,
                    const std::vector<XmlAttributes>& entries);

// Every file below `root` (links as "-> " + their target, never followed),
// relative path in generic form -> content; empty when `root` is missing.
std::map<std::string, std::string> FileTree(const std::filesystem::path& root);

// The foreign add-ons of the manager's last scan, as the page receives them:
// "plugin_name" -> "plugin_number"; empty when the text is the JSON null.
std::map<std::string, int> ObsoleteAddOnList(CBaseAddOnManager* manager);

class BasePackTest : public testing::Test {
 protected:
  BasePackTest();
  ~BasePackTest() override;

  // A manager for version `version` (released by the fixture).
  CBaseAddOnManager* MakeManager(const std::wstring& version = L"7");

  // Publishes `content` as the file `name` below the pack URL.
  void Publish(const std::string& name, const std::string& content);
  // Publishes the server add-on list of `version`.
  void PublishServerList(const std::string& version, const std::vector<XmlAttributes>& addons);
  // Publishes one add-on's file list under name + "." + md5 + ".xml".
  void PublishFileList(const std::string& name, const std::string& md5,
                       const std::vector<XmlAttributes>& files);
  // Publishes a list archive `name` holding "filelist.xml" with `merged`.
  void PublishListArchive(const std::string& name, const std::string& merged);
  // Answers a file below the pack URL with 404 from now on.
  void Withdraw(const std::string& name);

  // The file names requested below the pack URL since the last call, in
  // order (percent-decoded).
  std::vector<std::string> TakeRequests();

  std::filesystem::path DataFolder() const;
  std::filesystem::path CacheFolder() const;
  std::filesystem::path TempDataFolder() const;
  std::filesystem::path MergedDocument() const { return TempDataFolder() / "filelist.xml"; }
  // The game's add-on folder and the folder that receives retired add-ons.
  std::filesystem::path AddOns() const;
  std::filesystem::path Obsoleted() const;
  // Every regular file below the test's folder that lies outside the data
  // folder, the temporary data folder and the settings folder.
  std::vector<std::filesystem::path> FilesOutsideClientFolders() const;

  ScopedTempDir root_;
  std::filesystem::path program_folder_;
  std::filesystem::path temp_base_;
  std::filesystem::path published_;
  std::filesystem::path game_exe_;
  HttpTestServer server_;
  RecordingSink sink_;

 private:
  std::filesystem::path previous_program_folder_;
  std::filesystem::path previous_temp_base_;
  size_t requests_taken_ = 0;
  std::vector<CBaseAddOnManager*> managers_;
};

}  // namespace test_support
