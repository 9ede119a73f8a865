/*
 * Integration tests of CBaseAddOnManager on top of BasePackTest, which supplies MakeManager, the
 * test server, the root folder, the progress sink and the merged list document. They cover what
 * construction sets up, how step progress becomes whole percentages, how LoadFileList turns the
 * merged XML into the pack map, and how the pack map and the stored install flags become the
 * page's JSON. SaveInstallFlags is checked for what it writes into the local info store under
 * kInstallSection and for reading back each choice under its own name. The last test reads the
 * JSON while another thread reloads the list.
 */
#include "addons/base_add_on_manager.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/local_info.h"
#include "platform/base/edition.h"
#include "platform/base/json_compat.h"
#include "platform/base/utf.h"
#include "tests/addons/base_pack_test_fixture.h"

namespace {

namespace fs = std::filesystem;
using test_support::ListXml;

constexpr char kMd5[] = "0123456789abcdef0123456789abcdef";

class BaseAddOnManagerTest : public test_support::BasePackTest {
 protected:
  // Replaces the document LoadFileList reads.
  void WriteMerged(const std::string& xml) { test_support::WriteFile(MergedDocument(), xml); }

  // Returns -1 when no entry exists, so a stored 0 can be told apart from a flag never written.
  static int Flag(const std::wstring& name) {
    return GetLocalInfoInt(CBaseAddOnManager::kInstallSection, name, -1);
  }

  // A parse error is recorded as a failure showing the raw text, and the partly filled value is
  // still returned so the test can go on.
  static Json::Value Parse(const CefString& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text.ToString());
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << text.ToString();
    return value;
  }
};

TEST_F(BaseAddOnManagerTest, ConstructionOpensTheStoreAndFollowsTheGamePath) {
  CBaseAddOnManager* manager = MakeManager(L"12");
  // Construction writes an empty JSON object as baseaddon.config in the data folder.
  EXPECT_EQ(test_support::ReadFile(DataFolder() / "baseaddon.config"), "{}");
  EXPECT_EQ(manager->version(), L"12");
  EXPECT_EQ(manager->base_url(), server_.BaseUrl() + test_support::kPackUrlPath);
  EXPECT_EQ(manager->list_mode(), 0);
  // The add-on folder is Interface/AddOns under the game's _classic_ folder; the obsoleted one
  // swaps Interface for Interface.obsoleted and keeps the AddOns level.
  EXPECT_EQ(manager->AddOnFolder(), root_.path() / "game" / "_classic_" / "Interface" / "AddOns");
  EXPECT_EQ(manager->ObsoletedAddOnFolder(),
            root_.path() / "game" / "_classic_" / "Interface.obsoleted" / "AddOns");
  EXPECT_EQ(manager->filelist_path(), MergedDocument());
  // Nothing of the game is touched.
  EXPECT_FALSE(fs::exists(root_.path() / "game"));

  // The game's folders are looked up ignoring letter case, as Wine names them.
  fs::create_directories(root_.path() / "other" / "_CLASSIC_" / "interface" / "addons");
  // After the change the folders follow the new executable, using the lower-case names already on
  // disk rather than the default capitalisation.
  manager->OnGamePathChanged(base::WideFromPath(root_.path() / "other" / "_CLASSIC_" / "Wow.exe"));
  EXPECT_EQ(manager->AddOnFolder(),
            root_.path() / "other" / "_CLASSIC_" / "interface" / "addons");
}

TEST_F(BaseAddOnManagerTest, StepProgressSendsWholePercentages) {
  CBaseAddOnManager* manager = MakeManager();
  struct Case {
    int32_t count, index;
    double now, total;
    std::vector<int32_t> sent;
  };
  // Each case is a step count, the current step and progress within it; the value sent is (100 x
  // index + 100 x now / total) / count cut to a whole number, so the last case's 99.9999 goes out
  // as 99, truncated rather than rounded. A zero total or zero count sends nothing instead of
  // dividing by zero.
  const Case cases[] = {
      {1, 0, 0, 1, {0}},
      {4, 2, 50, 100, {62}},       // (100 x 2 + 50) x 100 / 400 = 62.5
      {3, 1, 1, 3, {44}},          // 44.4
      {3, 2, 3, 3, {100}},
      {5, 0, 0, 0, {}},            // no total: nothing
      {0, 0, 1, 1, {}},            // no steps: nothing
      {1000, 999, 999, 1000, {99}},
  };
  for (const Case& c : cases) {
    sink_.Clear();
    manager->BeginSteps(c.count);
    // Step 0 needs no SetStep, since BeginSteps already starts there.
    if (c.index) manager->SetStep(c.index);
    manager->ReportStepProgress(c.now, c.total);
    EXPECT_EQ(sink_.ProgressValues(), c.sent) << c.count << " " << c.index << " " << c.now;
  }
  // BeginSteps starts again at step 0.
  sink_.Clear();
  manager->BeginSteps(2);
  manager->ReportStepProgress(1, 2);
  EXPECT_EQ(sink_.ProgressValues(), std::vector<int32_t>{25});

  // The unpacking of the pack archive is one step of its own.
  sink_.Clear();
  manager->BeginSteps(4);
  manager->SetStep(3);
  // Unpacking progress is sent on its own 0 to 100 scale, ignoring step 3 of 4: 0, 100 and 300 of
  // 300 give 0, 33 and 100, while OnTotal and OnItem send nothing themselves.
  manager->OnTotal(0);
  manager->OnCompleted(10);  // no total yet: nothing
  manager->OnTotal(300);
  manager->OnItem(L"/x");
  manager->OnCompleted(0);
  manager->OnCompleted(100);
  manager->OnCompleted(300);
  EXPECT_EQ(sink_.ProgressValues(), (std::vector<int32_t>{0, 33, 100}));
}

TEST_F(BaseAddOnManagerTest, LoadFileListFillsThePackMap) {
  CBaseAddOnManager* manager = MakeManager();
  // The root element's name is not checked here ("Root"), and the later tests use "AddOns".
  WriteMerged(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Root>\n"
      "  <X name=\"Twice\" md5=\"1\" Title-zhCN=\"first\"><File path=\"a\" checksum=\"1\"/></X>\n"
      "  <AddOn name=\"Optional\" X-Tamwick-Option=\"1\"/>\n"
      "  <AddOn name=\"Kept0\" X-Tamwick-Option=\"0\"/>\n"
      "  <AddOn name=\"KeptYes\" X-Tamwick-Option=\"yes\"/>\n"
      "  <AddOn name=\"Files\">\n"
      "    <File path=\"a.lua\" checksum=\"1\"/>\n"
      "    <File path=\"b.lua\"/>\n"
      "    <File checksum=\"2\"/>\n"
      "    <Other path=\"c.lua\" checksum=\"3\"/>\n"
      "    <File path=\"a.lua\" checksum=\"4\"/>\n"
      "    <File path=\"..\\up.lua\" checksum=\"5\"/>\n"
      "  </AddOn>\n"
      "  <AddOn name=\"Twice\" md5=\"2\"/>\n"
      "  <AddOn name=\"..\"/>\n"
      "</Root>\n");
  ASSERT_TRUE(manager->LoadFileList());
  const CBaseAddOnManager::PackMap pack = manager->GetPackMap();
  std::vector<std::string> names;
  for (const auto& [name, addon] : pack) names.push_back(name.ToString());
  // Names come out sorted although the document lists Twice first; Optional is left out by its
  // option value "1", while "0" and "yes" keep an add-on, and the name ".." is dropped.
  EXPECT_EQ(names, (std::vector<std::string>{"Files", "Kept0", "KeptYes", "Twice"}));
  const CBaseAddOn& files = pack.at(CefString("Files"));
  // Of five children only two paths survive: b.lua has no checksum, one File has no path, the path
  // climbing with ".." is dropped, the Other element counts as well, and the second a.lua
  // overrides the first's checksum.
  ASSERT_EQ(files.files.size(), 2u);
  EXPECT_EQ(files.files.at(CefString("a.lua")).ToString(), "4");
  EXPECT_EQ(files.files.at(CefString("c.lua")).ToString(), "3");
  // The later add-on of a name wins whole.
  const CBaseAddOn& twice = pack.at(CefString("Twice"));
  EXPECT_EQ(twice.GetAttribute("md5").ToString(), "2");
  EXPECT_EQ(twice.GetAttribute("Title-zhCN").ToString(), "");
  EXPECT_TRUE(twice.files.empty());

  // A document that does not load, or holds only unusable add-ons, empties it.
  for (const std::string& xml : {std::string("<AddOns><AddOn name="),
                                 ListXml("AddOns", "AddOn", {{{"name", "a\\b"}}, {{"md5", "1"}}}),
                                 std::string("<html><body><p>Error</p></body></html>")}) {
    // Each bad document follows a good one, so an empty map proves the earlier entries were
    // cleared; the middle case holds a name with a backslash and an add-on with no name, neither
    // usable.
    WriteMerged(ListXml("AddOns", "AddOn", {{{"name", "A"}}}));
    ASSERT_TRUE(manager->LoadFileList());
    ASSERT_EQ(manager->GetPackMap().size(), 1u);
    WriteMerged(xml);
    EXPECT_FALSE(manager->LoadFileList()) << xml;
    EXPECT_TRUE(manager->GetPackMap().empty());
  }
  // A missing document fails too.
  fs::remove(MergedDocument());
  EXPECT_FALSE(manager->LoadFileList());
}

TEST_F(BaseAddOnManagerTest, BaseAddOnsInfoJson) {
  CBaseAddOnManager* manager = MakeManager();
  CefString text("unchanged");
  manager->GetBaseAddOnsInfoJson(text);
  // With no list loaded the output is overwritten with JSON null rather than left as it was.
  EXPECT_EQ(text.ToString(), "null\n");

  WriteMerged(ListXml("AddOns", "AddOn", {
      {{"name", "Zeta"}, {"Title-zhCN", "最后"}, {"Notes-zhCN", "说明"}, {"Author", "Z"}},
      {{"name", "Alpha"}},
      {{"name", "Beta"}, {"Title-zhCN", "B"}},
  }));
  ASSERT_TRUE(manager->LoadFileList());
  // Beta stored 0 reads as not installed, Zeta stored 5 reads as installed, so any non-zero
  // counts; Alpha has no entry and defaults to installed.
  ASSERT_TRUE(SetLocalInfoInt(CBaseAddOnManager::kInstallSection, L"Beta", 0));
  ASSERT_TRUE(SetLocalInfoInt(CBaseAddOnManager::kInstallSection, L"Zeta", 5));
  manager->GetBaseAddOnsInfoJson(text);
  const Json::Value list = Parse(text);
  ASSERT_TRUE(list.isArray());
  ASSERT_EQ(list.size(), 3u);
  // Each entry has exactly five members: name from Title-zhCN, empty when absent, forder the
  // add-on's name, notes from Notes-zhCN and author from Author, in name order although the
  // document lists Zeta first.
  const char* expected[][5] = {
      {"", "Alpha", "", "", "true"},
      {"B", "Beta", "", "", "false"},
      {"最后", "Zeta", "说明", "Z", "true"},
  };
  for (Json::ArrayIndex i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i]["name"], expected[i][0]);
    EXPECT_EQ(list[i]["forder"], expected[i][1]);
    EXPECT_EQ(list[i]["notes"], expected[i][2]);
    EXPECT_EQ(list[i]["author"], expected[i][3]);
    ASSERT_TRUE(list[i]["install"].isBool());
    EXPECT_EQ(list[i]["install"].asBool(), std::string(expected[i][4]) == "true");
    EXPECT_EQ(list[i].size(), 5u);
  }
  // The styled writer's layout.
  EXPECT_NE(text.ToString().find("\"forder\" : \"Alpha\""), std::string::npos);
}

TEST_F(BaseAddOnManagerTest, SaveInstallFlagsTakesWhatItCanReadSafely) {
  CBaseAddOnManager* manager = MakeManager();
  ASSERT_TRUE(SetLocalInfoInt(CBaseAddOnManager::kInstallSection, L"Untouched", 0));
  manager->SaveInstallFlags(CefString(R"([
      {"name": "A", "install": false},
      {"name": "B", "install": true},
      {"name": "C", "install": 1},
      {"name": "D", "install": 0},
      {"name": "E", "install": 0.5},
      {"name": "F", "install": null},
      {"name": "G"},
      {"name": "H", "install": "yes"},
      {"name": "I", "install": [true]},
      {"name": "J", "install": {}},
      {"name": "", "install": true},
      {"name": 7, "install": true},
      {"install": true},
      "K", 3, null,
      {"name": "L=1", "install": true},
      {"name": "[M", "install": true},
      {"name": "N\nO", "install": true},
      {"name": " P", "install": true},
      {"name": "插件 Bags", "install": false}
  ])"));
  // Only a boolean or number is taken: true and any non-zero number, 0.5 included, store 1, false
  // and 0 store 0, and null or a missing install store 0. A string, array or object stores
  // nothing, nor do entries with an empty or non-string name, no name, or items that are not
  // objects. Names the profile format would misread are not written under their plain text nor cut
  // short, so L, N and P stay unset; Untouched keeps its 0.
  const std::pair<std::wstring, int> expected[] = {
      {L"A", 0}, {L"B", 1}, {L"C", 1}, {L"D", 0}, {L"E", 1}, {L"F", 0}, {L"G", 0},
      {L"H", -1}, {L"I", -1}, {L"J", -1}, {L"K", -1}, {L"L=1", -1}, {L"L", -1},
      {L"[M", -1}, {L"N", -1}, {L"P", -1}, {L"插件 Bags", 0}, {L"Untouched", 0},
  };
  for (const auto& [name, flag] : expected) {
    EXPECT_EQ(Flag(name), flag) << base::WideToUTF8(name);
  }
  // IsInstallWanted is false only for a stored 0; a name never stored is wanted.
  EXPECT_FALSE(CBaseAddOnManager::IsInstallWanted(CefString("A")));
  EXPECT_TRUE(CBaseAddOnManager::IsInstallWanted(CefString("B")));
  EXPECT_TRUE(CBaseAddOnManager::IsInstallWanted(CefString("Missing")));

  // Text that is no JSON array stores nothing.
  const std::string before = test_support::ReadFile(GetLocalInfoPath());
  for (const char* text : {"", "[", "{\"name\": \"A\", \"install\": true}", "\"A\"", "null",
                           "[{\"name\": \"A\", \"install\": true}"}) {
    manager->SaveInstallFlags(CefString(text));
    // Comparing the whole file shows these inputs stored nothing at all, not merely nothing for A.
    EXPECT_EQ(test_support::ReadFile(GetLocalInfoPath()), before) << text;
  }
}

// Every choice the page makes is stored under its own name and reads back:
// names the profile file would trim, cut at "=", or take for a section or
// a comment, and control characters, never land on another add-on's choice
// nor get lost.
TEST_F(BaseAddOnManagerTest, InstallChoicesLandUnderTheirOwnNamesAndReadBack) {
  CBaseAddOnManager* manager = MakeManager();
  // Neighbouring names start at 1, so a choice stored under a trimmed, cut or unescaped form of a
  // case's name would switch one of them off.
  for (const wchar_t* name : {L"Q", L"R", L"S", L"T", L"trail", L"L", L"M", L"%41"})
    ASSERT_TRUE(SetLocalInfoInt(CBaseAddOnManager::kInstallSection, name, 1));
  struct Case {
    std::string json_name;  // as the page's JSON writes it
    std::wstring name;
  };
  // Each case pairs the escape the page's JSON uses with the wide string it decodes to, covering
  // control characters, blanks at either end, "=", "[", ";", "]" and a non-ASCII name with a
  // trailing blank.
  const Case cases[] = {
      {"\\u000bQ", L"\vQ"},     {"Q\\f", L"Q\f"},       {"\\tR", L"\tR"},
      {"R\\r", L"R\r"},         {"S \\u0001", L"S \x01"}, {"T\\u007f", L"T\x7F"},
      {" T", L" T"},             {"T ", L"T "},             {"trail ", L"trail "},
      {"L=1", L"L=1"},           {"[M", L"[M"},             {";M", L";M"},
      {"A", L"A"},               {"Q R", L"Q R"},           {"Bags]", L"Bags]"},
      {"\\u4e2d ", L"\u4e2d "},
  };
  std::string text = "[";
  for (const Case& c : cases) text += "{\"name\": \"" + c.json_name + "\", \"install\": 0},";
  // Every entry ends with a comma, so the last comma becomes the closing bracket.
  text.back() = ']';
  manager->SaveInstallFlags(CefString(text));
  for (const Case& c : cases)
    EXPECT_FALSE(CBaseAddOnManager::IsInstallWanted(CefString(c.name)))
        << testing::PrintToString(c.name);
  // No other add-on's choice changed; the file holds no control character.
  for (const wchar_t* name : {L"Q", L"R", L"S", L"T", L"trail", L"L", L"M", L"%41"})
    EXPECT_TRUE(CBaseAddOnManager::IsInstallWanted(CefString(name))) << base::WideToUTF8(name);
  const std::string file = test_support::ReadFile(GetLocalInfoPath());
  EXPECT_EQ(file.find_first_of("\v\f\t\x01\x7F"), std::string::npos) << file;

  // The page's round trip over a pack of such names: every choice it turns
  // off reads back off, and on again reads on.
  std::vector<test_support::XmlAttributes> addons;
  for (const char* name : {"trail ", " lead", "[x]", ";x", "a=b", "%41", "plain"})
    addons.push_back({{"name", name}});
  WriteMerged(ListXml("AddOns", "AddOn", addons));
  ASSERT_TRUE(manager->LoadFileList());
  ASSERT_EQ(manager->GetPackMap().size(), addons.size());
  // Off, on and off again, so each pass must overwrite the stored flags of the one before, not
  // only add new ones.
  for (const bool install : {false, true, false}) {
    CefString info;
    manager->GetBaseAddOnsInfoJson(info);
    // The page sends each add-on's folder as its name.
    Json::Value flags(Json::arrayValue);
    for (const Json::Value& item : Parse(info)) {
      Json::Value flag(Json::objectValue);
      flag["name"] = item["forder"];
      flag["install"] = install;
      flags.append(flag);
    }
    // The page's answer is formed the way the styled writer formats it.
    manager->SaveInstallFlags(CefString(base::StyledJsonText(flags)));
    manager->GetBaseAddOnsInfoJson(info);
    for (const Json::Value& item : Parse(info))
      EXPECT_EQ(item["install"].asBool(), install) << item["forder"].asString();
  }
}

TEST_F(BaseAddOnManagerTest, ThePageReadsWhileTheListIsReloaded) {
  CBaseAddOnManager* manager = MakeManager();
  std::vector<test_support::XmlAttributes> addons;
  for (int i = 0; i < 50; ++i) addons.push_back({{"name", "A" + std::to_string(i)}});
  WriteMerged(ListXml("AddOns", "AddOn", addons));
  manager->AddRef();  // the loading thread's reference
  // The loader reloads twenty times while this thread reads the JSON, so each read must see either
  // null, before the first load, or all fifty add-ons, never a partly filled map.
  std::thread loader([manager] {
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(manager->LoadFileList());
    manager->Release();
  });
  for (int i = 0; i < 20; ++i) {
    CefString text;
    manager->GetBaseAddOnsInfoJson(text);
    const Json::Value list = Parse(text);
    EXPECT_TRUE(list.isNull() || list.size() == 50u);
    // Setting the same game path again runs the path update alongside the reloads.
    manager->OnGamePathChanged(base::WideFromPath(game_exe_));
  }
  loader.join();
}

}  // namespace
