/*
 * Integration tests for CWowConfigManager over a real settings file, registry store, local info
 * file and autostart folder, all provided by SettingsFixture. Each test builds a manager through
 * Make or MakeWired, calls its setters and getters, and then checks the file bytes, the registry
 * values, the messages pushed to a RecordingSink and the game-path notices seen by
 * RecordingObserver. ManagerPtr takes one reference with AddRef and gives it back with Release, so
 * the manager's last save happens when the pointer leaves scope. MakeWired answers the sink's
 * game-path query from the manager itself and clears the messages sent during construction.
 */
#include "client/wow_config_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/auto_run.h"
#include "foundation/local_info.h"
#include "platform/base/json_compat.h"
#include "platform/base/utf.h"
#include "platform/registry/registry.h"
#include "tests/client/settings_fixture.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using client_test::kEditions;
using client_test::SettingsFixture;
using platform::RegistryRoot;
using test_support::ReadFile;
using test_support::RecordingSink;

// The expected default settings text, byte for byte, with its compact spacing. Tests compare file
// contents against it, so any change in spacing fails them. The retail default differs only in
// app_name.
constexpr char kClassicDefault[] =
    "{ \"app_name\": \"Tamwick-WOW-Classic\",\"autoupdate\": true,\"autoupdate_once\": false,"
    "\"launch_with_windows\": true,\"min_to_tray_with_windows\": true,\"close_alert\": true,"
    "\"closetype\": \"min_to_tray\",\"showtype_start_game\": \"min_to_tray\",\"show_changelog\": "
    "true,\"game_path\": \"\",\"isolation\": \"notify_isolation\",\"account_save\": false,"
    "\"account_name\": \"\",\"original\": false,\"modelreplace\": false}";

// Releases the manager's reference when it goes.
struct Release {
  // Calls Release instead of delete, so the manager's own reference count decides when it is
  // destroyed.
  void operator()(CWowConfigManager* manager) const { manager->Release(); }
};
using ManagerPtr = std::unique_ptr<CWowConfigManager, Release>;

// Keeps every path it is told under its own mutex. When it is given a shared order vector, it also
// appends its tag there, so a test can see the order across several observers.
class RecordingObserver : public CGamePathObserver {
 public:
  explicit RecordingObserver(std::string tag = "", std::vector<std::string>* order = nullptr)
      : tag_(std::move(tag)), order_(order) {}
  void OnGamePathChanged(const std::wstring& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    paths_.push_back(path);
    if (order_) order_->push_back(tag_);
  }
  std::vector<std::wstring> paths() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::wstring> paths_;
  std::string tag_;
  // Not owned and may be null; when it is null, only paths_ is recorded.
  std::vector<std::string>* order_;
};

// The default document with another "game_path", as a settings file holds it.
std::string DocumentWithGamePath(const std::string& path) {
  // Starts from the parsed default and re-serialises it with StyledJsonText, so the result is
  // styled JSON text, not the compact bytes of kClassicDefault.
  Json::Value document;
  EXPECT_TRUE(test_support::ParseJson(kClassicDefault, &document));
  document["game_path"] = path;
  return base::StyledJsonText(document);
}

// Same as DocumentWithGamePath but for any member, e.g. DocumentWith("launch_with_windows", false)
// gives the default document with autostart turned off.
std::string DocumentWith(const std::string& member, const Json::Value& value) {
  Json::Value document;
  EXPECT_TRUE(test_support::ParseJson(kClassicDefault, &document));
  document[member] = value;
  return base::StyledJsonText(document);
}

class WowConfigManagerTest : public SettingsFixture {
 protected:
  // A manager over the settings file, with the sink wired to answer the game
  // path as the main window does.
  ManagerPtr Make(IWowMainWindowSink* sink) {
    // The first test shows that construction writes the default document when the file is missing
    // and pushes it to the sink, if there is one.
    ManagerPtr manager(new CWowConfigManager(CefString(SettingsPath().string()), sink));
    manager->AddRef();
    return manager;
  }
  ManagerPtr MakeWired() {
    ManagerPtr manager = Make(&sink_);
    CWowConfigManager* raw = manager.get();
    // The raw pointer lets the sink ask this manager for the game path. Clear then drops the
    // messages pushed during construction, so a test counts only the messages its own calls cause.
    sink_.SetGamePathSource([raw](std::wstring& path) { return raw->GetGamePath(path); });
    sink_.Clear();
    return manager;
  }
  void WriteSettings(const std::string& text) { test_support::WriteFile(SettingsPath(), text); }
  std::wstring RunName() const {
    // The name comes from the current edition's table, so it changes after SetCurrentEdition;
    // tests use it as the Run value name.
    return base::UTF8ToWide(base::CurrentEditionTable().program_name);
  }
  std::wstring RegistryKey() const {
    return base::UTF8ToWide(base::CurrentEditionTable().registry_key);
  }

  RecordingSink sink_;
};

TEST_F(WowConfigManagerTest, MissingFileBecomesTheDefaultAndBothArePushed) {
  for (base::ClientEdition edition : kEditions) {
    base::SetCurrentEdition(edition);
    SCOPED_TRACE(std::string(base::CurrentEditionTable().program_name));
    std::string expected = kClassicDefault;
    if (edition == base::ClientEdition::kRetail) {
      // 19 is the length of the classic app name, so only the name changes; the retail default is
      // otherwise identical.
      expected.replace(expected.find("Tamwick-WOW-Classic"), 19, "Tamwick-WOW");
    }
    EXPECT_EQ(CWowConfigManager::DefaultConfigText(edition), expected);

    RecordingSink sink;
    {
      ManagerPtr manager = Make(&sink);
      EXPECT_EQ(ReadFile(SettingsPath()), expected);
      EXPECT_EQ(manager->GetConfigText().ToString(), expected);
    }
    EXPECT_EQ(ReadFile(SettingsPath()), expected) << "the last save keeps the bytes";
    // Construction pushes exactly two messages, first the current config and then the default
    // config, both carrying the same text here because the file was just created.
    const auto messages = sink.PageMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].name, "qz.action.onSetConfig");
    EXPECT_EQ(messages[0].text, expected);
    EXPECT_EQ(messages[1].name, "qz.action.onSetDefaultConfig");
    EXPECT_EQ(messages[1].text, expected);
  }
}

// Without a main window nothing is pushed, and the observers get the path
// the main window would give, which is never stored.
TEST_F(WowConfigManagerTest, WithoutSinkNothingIsPushedAndObserversGetTheFallback) {
  ManagerPtr manager = Make(nullptr);
  RecordingObserver observer;
  manager->Attach(&observer);
  EXPECT_TRUE(manager->SetAll(CefString(DocumentWithGamePath(""))));
  EXPECT_FALSE(manager->SetAll(CefString("not json")));
  EXPECT_TRUE(manager->SetGamePath(L""));
  // The fallback is the program folder joined with the classic program name. Across the two SetAll
  // calls and SetGamePath(""), only one notice arrives, and GetGamePath still reads the stored
  // empty string.
  const std::wstring fallback = base::UTF8ToWide((program_ / "Tamwick-WOW-Classic").string());
  EXPECT_EQ(observer.paths(), std::vector<std::wstring>{fallback});
  std::wstring path = L"unset";
  EXPECT_TRUE(manager->GetGamePath(path));
  EXPECT_EQ(path, L"");

  EXPECT_TRUE(manager->SetGamePath(L"/games/wow/_classic_/WowClassic.exe"));
  EXPECT_EQ(observer.paths().back(), L"/games/wow/_classic_/WowClassic.exe");
}

// Each case stores a document and states the value and found flag expected from each getter.
// Members that are missing or of the wrong type (a string, a number, null) count as not found, and
// the getter still writes its fallback.
TEST_F(WowConfigManagerTest, GettersFallBackWhenMembersAreMissingOrOfAnotherType) {
  ManagerPtr manager = Make(&sink_);
  struct Expected {
    bool auto_update, auto_update_found;
    bool once, once_found;
    bool tray, tray_found;
    std::wstring show_type;
    bool show_type_found;
  };
  const struct {
    const char* document;
    Expected expected;
  } kCases[] = {
      {kClassicDefault, {true, true, false, true, true, true, L"min_to_tray", true}},
      {"{}", {false, false, false, false, true, false, L"normal", false}},
      {"{\"autoupdate\": \"yes\", \"autoupdate_once\": 1, \"min_to_tray_with_windows\": null,"
       " \"showtype_start_game\": 5}",
       {false, false, false, false, true, false, L"normal", false}},
      {"{\"autoupdate\": false, \"autoupdate_once\": true, \"min_to_tray_with_windows\": false,"
       " \"showtype_start_game\": \"normal\"}",
       {false, true, true, true, false, true, L"normal", true}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.document);
    ASSERT_TRUE(manager->SetAll(CefString(c.document)));
    EXPECT_EQ(manager->GetConfigText().ToString(), c.document) << "stored as it is";
    // The flag starts as the opposite of the expected value, so the check proves the getter wrote
    // it even when it reports not found. For example, on "{}", GetMinToTrayWithWindows returns
    // false but sets true.
    bool flag = !c.expected.auto_update;
    EXPECT_EQ(manager->GetAutoUpdate(flag), c.expected.auto_update_found);
    EXPECT_EQ(flag, c.expected.auto_update);
    flag = !c.expected.once;
    EXPECT_EQ(manager->GetAutoUpdateOnce(flag), c.expected.once_found);
    EXPECT_EQ(flag, c.expected.once);
    flag = !c.expected.tray;
    EXPECT_EQ(manager->GetMinToTrayWithWindows(flag), c.expected.tray_found);
    EXPECT_EQ(flag, c.expected.tray);
    std::wstring show_type = L"unset";
    EXPECT_EQ(manager->GetShowTypeStartGame(show_type), c.expected.show_type_found);
    EXPECT_EQ(show_type, c.expected.show_type);
  }
}

// A stored path inside the other edition's game folder becomes the launcher file in the parent
// folder. This works in any letter case and with either separator. A folder that only starts with
// that name, a path in the edition's own folder, and an empty path all stay as they are.
TEST_F(WowConfigManagerTest, GamePathInTheOtherEditionsFolderMovesToTheLauncher) {
  const struct {
    base::ClientEdition edition;
    const char* stored;
    const char* expected;
    bool found;
    bool moved;
  } kCases[] = {
      {base::ClientEdition::kClassic, "/g/World of Warcraft/_retail_/Wow.exe",
       "/g/World of Warcraft/World of Warcraft Launcher.exe", true, true},
      {base::ClientEdition::kClassic, "/g/World of Warcraft/_RETAIL_/Wow.exe",
       "/g/World of Warcraft/World of Warcraft Launcher.exe", true, true},
      {base::ClientEdition::kClassic, "D:\\Games\\World of Warcraft\\_retail_\\Wow.exe",
       "D:\\Games\\World of Warcraft\\World of Warcraft Launcher.exe", true, true},
      {base::ClientEdition::kClassic, "/g/World of Warcraft/_classic_/WowClassic.exe",
       "/g/World of Warcraft/_classic_/WowClassic.exe", true, false},
      {base::ClientEdition::kClassic, "/g/_retail_x/Wow.exe", "/g/_retail_x/Wow.exe", true,
       false},
      {base::ClientEdition::kRetail, "/g/World of Warcraft/_classic_/WowClassic.exe",
       "/g/World of Warcraft/World of Warcraft Launcher.exe", true, true},
      {base::ClientEdition::kRetail, "/g/World of Warcraft/_retail_/Wow.exe",
       "/g/World of Warcraft/_retail_/Wow.exe", true, false},
      {base::ClientEdition::kClassic, "", "", true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stored);
    base::SetCurrentEdition(c.edition);
    WriteSettings(DocumentWithGamePath(c.stored));
    ManagerPtr manager = MakeWired();
    RecordingObserver observer;
    manager->Attach(&observer);
    std::wstring path = L"unset";
    EXPECT_EQ(manager->GetGamePath(path), c.found);
    EXPECT_EQ(path, base::UTF8ToWide(c.expected));
    Json::Value stored;
    ASSERT_TRUE(test_support::ParseJson(ReadFile(SettingsPath()), &stored));
    EXPECT_EQ(stored["game_path"].asString(), c.expected);
    // A move is written back to the file and announced once; a path that is kept sends no notice.
    if (c.moved) {
      EXPECT_EQ(observer.paths(), std::vector<std::wstring>{base::UTF8ToWide(c.expected)});
    } else {
      EXPECT_TRUE(observer.paths().empty());
    }
  }

  base::SetCurrentEdition(base::ClientEdition::kClassic);
  // A game_path that is a number makes GetGamePath report false and clear its output.
  WriteSettings(DocumentWith("game_path", 5));
  ManagerPtr manager = MakeWired();
  std::wstring path = L"unset";
  EXPECT_FALSE(manager->GetGamePath(path));
  EXPECT_EQ(path, L"");
}

TEST_F(WowConfigManagerTest, SetAllFollowsRunValueAndGamePath) {
  ManagerPtr manager = MakeWired();
  RecordingObserver observer;
  manager->Attach(&observer);
  // The Run value is registered first, so the registry snapshot below includes it and the
  // autostart entry exists.
  ASSERT_TRUE(SetAutoRun(RunName(), L"-silent -autorun"));
  const fs::path entry = AutostartEntry("Tamwick-WOW-Classic");
  const std::string store = ReadFile(RegistryFile());

  // The same document: one push, nothing else.
  const std::string current = manager->GetConfigText().ToString();
  // An identical document still pushes onSetConfig once, but it neither rewrites the registry nor
  // notifies observers.
  EXPECT_TRUE(manager->SetAll(CefString(current)));
  EXPECT_EQ(sink_.PageMessages().size(), 1u);
  EXPECT_EQ(ReadFile(RegistryFile()), store);
  EXPECT_TRUE(observer.paths().empty());

  // "launch_with_windows" off: value and entry gone; on again: back.
  sink_.Clear();
  // Turning launch_with_windows off removes both the Run value and the autostart entry; turning it
  // on restores both.
  EXPECT_TRUE(manager->SetAll(CefString(DocumentWith("launch_with_windows", false))));
  EXPECT_FALSE(IsAutoRun(RunName()));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(manager->SetAll(CefString(DocumentWith("launch_with_windows", true))));
  EXPECT_TRUE(IsAutoRun(RunName()));
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_TRUE(observer.paths().empty());

  // A new game path: one notice with it.
  const std::string document = DocumentWithGamePath("/g/wow/_classic_/WowClassic.exe");
  EXPECT_TRUE(manager->SetAll(CefString(document)));
  EXPECT_EQ(observer.paths(), std::vector<std::wstring>{L"/g/wow/_classic_/WowClassic.exe"});
  // The file holds exactly the bytes the page sent, not a re-serialised form.
  EXPECT_EQ(ReadFile(SettingsPath()), document);
  const auto messages = sink_.PageMessages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().name, "qz.action.onSetConfig");
  EXPECT_EQ(messages.back().text, document);
}

// One bad page message must not lose every setting.
TEST_F(WowConfigManagerTest, SetAllRefusesTextThatIsNoJsonObject) {
  ManagerPtr manager = MakeWired();
  RecordingObserver observer;
  manager->Attach(&observer);
  ASSERT_TRUE(manager->SetAll(CefString(DocumentWithGamePath("/g/wow/_classic_/WowClassic.exe"))));
  const std::string file = ReadFile(SettingsPath());
  const std::string store = ReadFile(RegistryFile());
  const size_t notices = observer.paths().size();
  // The five texts are an array, plain text, an empty string, a JSON string and a truncated
  // object. Each returns false and changes neither the file, the in-memory text, the registry nor
  // the notices. Each still pushes one onSetConfig with the stored text, so the page is reset to
  // it.
  for (const char* text : {"[1]", "not json", "", "\"text\"", "{\"a\":"}) {
    SCOPED_TRACE(text);
    sink_.Clear();
    EXPECT_FALSE(manager->SetAll(CefString(text)));
    EXPECT_EQ(ReadFile(SettingsPath()), file);
    EXPECT_EQ(manager->GetConfigText().ToString(), file);
    EXPECT_EQ(ReadFile(RegistryFile()), store);
    EXPECT_EQ(observer.paths().size(), notices);
    const auto messages = sink_.PageMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].name, "qz.action.onSetConfig");
    EXPECT_EQ(messages[0].text, file);
  }
  EXPECT_NE(LogText().find("no JSON object"), std::string::npos);
}

TEST_F(WowConfigManagerTest, ObserversInAttachOrderAndToldOnEverySet) {
  ManagerPtr manager = MakeWired();
  std::vector<std::string> order;
  RecordingObserver first("first", &order);
  RecordingObserver second("second", &order);
  manager->Attach(&first);
  manager->Attach(&second);
  // Attaching the same observer again adds a second entry, so "first" hears each change twice, in
  // attach order.
  manager->Attach(&first);
  EXPECT_TRUE(manager->SetGamePath(L"/g/wow/_classic_/WowClassic.exe"));
  // The same path set twice still notifies each time; there is no check that the path changed.
  EXPECT_TRUE(manager->SetGamePath(L"/g/wow/_classic_/WowClassic.exe"));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "first", "first", "second",
                                             "first"}));
  EXPECT_EQ(second.paths(), (std::vector<std::wstring>(2, L"/g/wow/_classic_/WowClassic.exe")));
  // After DetachAll no one is told, so the order vector stays at six entries.
  manager->DetachAll();
  EXPECT_TRUE(manager->SetGamePath(L"/g/other/Wow.exe"));
  EXPECT_EQ(order.size(), 6u);
}

TEST_F(WowConfigManagerTest, LoginFieldsAreStoredEnciphered) {
  ManagerPtr manager = Make(&sink_);
  std::wstring name = L"x", token = L"x";
  bool autologin = true;
  // Before any login is stored, the name and token read empty and autologin reads false.
  manager->GetLoginInfo(name, token, autologin);
  EXPECT_EQ(name, L"");
  EXPECT_EQ(token, L"");
  EXPECT_FALSE(autologin);

  // The stored form of "abc" under the built-in password.
  ASSERT_TRUE(manager->SetLoginInfo(L"abc", L"", true));
  EXPECT_EQ(GetLocalInfoString(L"Guest", L"user_name", L"-").ToString(), "Dxs8UA==");
  // An empty token is stored as an empty string, and autologin is stored as the integer 1.
  EXPECT_EQ(GetLocalInfoString(L"Guest", L"user_token", L"-").ToString(), "");
  EXPECT_EQ(GetLocalInfoInt(L"Guest", L"autologin", -1), 1);
  manager->GetLoginInfo(name, token, autologin);
  EXPECT_EQ(name, L"abc");
  EXPECT_EQ(token, L"");
  EXPECT_TRUE(autologin);

  const std::wstring chinese = L"\x73a9\x5bb6\x4e00\x53f7";
  // 254 characters is accepted; the 255-character token below is refused.
  const std::wstring longest(254, L't');
  ASSERT_TRUE(manager->SetLoginInfo(chinese, longest, false));
  manager->GetLoginInfo(name, token, autologin);
  EXPECT_EQ(name, chinese);
  EXPECT_EQ(token, longest);
  EXPECT_FALSE(autologin);

  // Refused fields write nothing: the earlier login stays whole.
  const std::string before = ReadFile(GetLocalInfoPath());
  // A token that is too long, a name with an embedded NUL, and 128 CJK characters are each refused
  // before anything is written.
  EXPECT_FALSE(manager->SetLoginInfo(L"someone", std::wstring(255, L't'), true));
  EXPECT_FALSE(manager->SetLoginInfo(std::wstring(L"a\0b", 3), L"token", true));
  EXPECT_FALSE(manager->SetLoginInfo(std::wstring(128, L'\x4e2d'), L"token", true));
  EXPECT_EQ(ReadFile(GetLocalInfoPath()), before);
  manager->GetLoginInfo(name, token, autologin);
  EXPECT_EQ(name, chinese);
  EXPECT_EQ(token, longest);

  // Stored text that does not decode reads empty.
  for (const wchar_t* garbage : {L"%%%not base64", L"Dxs8UA=", L"Dx=s8UA=", L"\x4e2d\x6587"}) {
    ASSERT_TRUE(SetLocalInfoString(L"Guest", L"user_name", garbage));
    manager->GetLoginInfo(name, token, autologin);
    EXPECT_EQ(name, L"") << base::WideToUTF8(garbage);
  }
  const std::string log = LogText();
  // Neither the refused name nor a stored name may appear in the log.
  EXPECT_EQ(log.find("someone"), std::string::npos);
  EXPECT_EQ(log.find(base::WideToUTF8(chinese)), std::string::npos);
}

TEST_F(WowConfigManagerTest, UpdateStatusAndFirstRun) {
  ManagerPtr manager = Make(&sink_);
  // With no stored status, the given default -1 comes back.
  EXPECT_EQ(manager->GetUpdateStatus(-1), -1);
  EXPECT_TRUE(manager->SetUpdateStatus(2));
  EXPECT_EQ(manager->GetUpdateStatus(-1), 2);

  bool first_run = false;
  EXPECT_TRUE(manager->IsFirstRun(first_run));
  EXPECT_TRUE(first_run) << "absent";
  // The first-run check also leaves the edition's registry key in place.
  EXPECT_TRUE(platform::RegistryKeyExists(RegistryRoot::kLocalMachine, RegistryKey()));
  ASSERT_TRUE(platform::RegistryWriteDword(RegistryRoot::kLocalMachine, RegistryKey(),
                                           L"firstrun", 1));
  EXPECT_TRUE(manager->IsFirstRun(first_run));
  EXPECT_TRUE(first_run);
  EXPECT_TRUE(manager->SetFirstRun(false));
  EXPECT_EQ(platform::RegistryReadDword(RegistryRoot::kLocalMachine, RegistryKey(), L"firstrun"),
            0u);
  EXPECT_TRUE(manager->IsFirstRun(first_run));
  EXPECT_FALSE(first_run);

  // A store that cannot be read is no first run, and is not written.
  test_support::WriteFile(RegistryFile(), ReadFile(RegistryFile()) + "garbage\n");
  first_run = true;
  EXPECT_FALSE(manager->IsFirstRun(first_run));
  EXPECT_FALSE(first_run);
  EXPECT_FALSE(manager->SetFirstRun(true));

  // A write that fails is reported.
  fs::remove(GetLocalInfoPath());
  // A directory in place of the local info file makes the write fail.
  fs::create_directories(GetLocalInfoPath());
  EXPECT_FALSE(manager->SetUpdateStatus(1));
}

TEST_F(WowConfigManagerTest, LegacyImportTakesOverPathAutoRunAndAddOns) {
  ManagerPtr manager = MakeWired();
  RecordingObserver observer;
  manager->Attach(&observer);
  const fs::path game = temp_.path() / "World of Warcraft";
  ASSERT_TRUE(platform::RegistryWriteString(RegistryRoot::kLocalMachine, RegistryKey(),
                                            L"GamePath", base::UTF8ToWide(game.string())));
  // From "Foo=1, Bar=0,Baz,=1,Qux=", only Foo and Bar come through. Entries with no "=", an empty
  // name or an empty value are dropped, and the space after a comma is trimmed.
  ASSERT_TRUE(platform::RegistryWriteString(RegistryRoot::kLocalMachine, RegistryKey(), L"addon",
                                            L"Foo=1, Bar=0,Baz,=1,Qux="));
  // Another program's Run value: E is false.
  ASSERT_TRUE(platform::RegistryWriteString(RegistryRoot::kLocalMachine, kAutoRunKey, RunName(),
                                            L"\"/opt/old/Tamwick-WOW-Classic\" -silent"));

  CefString list;
  ASSERT_TRUE(manager->ImportLegacySettings(list));
  Json::Value expected(Json::arrayValue);
  expected[0]["name"] = "Foo";
  expected[0]["install"] = true;
  expected[1]["name"] = "Bar";
  expected[1]["install"] = false;
  EXPECT_EQ(list.ToString16(), base::UTF8ToUTF16(base::StyledJsonText(expected)));
  std::wstring path;
  manager->GetGamePath(path);
  // Without a launcher in the imported folder, no path is stored and no notice is sent.
  EXPECT_EQ(path, L"") << "no launcher in the folder";
  EXPECT_TRUE(observer.paths().empty());
  // A Run value naming another program is removed, and both launch_with_windows and
  // min_to_tray_with_windows become false.
  EXPECT_FALSE(platform::RegistryReadString(RegistryRoot::kLocalMachine, kAutoRunKey, RunName()));
  bool flag = true;
  EXPECT_TRUE(manager->GetMinToTrayWithWindows(flag));
  EXPECT_FALSE(flag);
  Json::Value document;
  ASSERT_TRUE(test_support::ParseJson(ReadFile(SettingsPath()), &document));
  EXPECT_FALSE(document["launch_with_windows"].asBool());
  ASSERT_FALSE(sink_.PageMessages().empty());
  EXPECT_EQ(sink_.PageMessages().back().name, "qz.action.onSetConfig");
  EXPECT_EQ(sink_.PageMessages().back().text, manager->GetConfigText().ToString());

  // With the launcher there, and the Run value naming this program.
  test_support::WriteFile(game / "World of Warcraft Launcher.exe", "MZ");
  ASSERT_TRUE(platform::RegistryWriteString(
      RegistryRoot::kLocalMachine, kAutoRunKey, RunName(),
      L"\"" + base::UTF8ToWide(base::ProgramPath().string()) + L"\""));
  ASSERT_TRUE(platform::RegistryDeleteValue(RegistryRoot::kLocalMachine, RegistryKey(), L"addon"));
  // Once the launcher exists, the path is the launcher file itself and one notice is sent. The Run
  // value naming this program is rewritten with "-silent -autorun", the autostart entry is
  // created, and both flags turn true. A deleted addon value gives an empty array.
  ASSERT_TRUE(manager->ImportLegacySettings(list));
  EXPECT_EQ(list.ToString(), base::StyledJsonText(Json::Value(Json::arrayValue)));
  const std::wstring launcher =
      base::UTF8ToWide((game / "World of Warcraft Launcher.exe").string());
  manager->GetGamePath(path);
  EXPECT_EQ(path, launcher);
  EXPECT_EQ(observer.paths(), std::vector<std::wstring>{launcher});
  EXPECT_EQ(platform::RegistryReadString(RegistryRoot::kLocalMachine, kAutoRunKey, RunName()),
            L"\"" + base::UTF8ToWide(base::ProgramPath().string()) + L"\" -silent -autorun");
  EXPECT_TRUE(fs::exists(AutostartEntry("Tamwick-WOW-Classic")));
  ASSERT_TRUE(test_support::ParseJson(ReadFile(SettingsPath()), &document));
  EXPECT_TRUE(document["launch_with_windows"].asBool());
  EXPECT_TRUE(document["min_to_tray_with_windows"].asBool());
}

TEST_F(WowConfigManagerTest, OversizedLegacyAddOnListReadsAsAbsent) {
  ManagerPtr manager = Make(&sink_);
  std::wstring value = L"Foo=1,";
  value.append(10240, L' ');  // 20494 bytes as UTF-16 with the terminator
  ASSERT_TRUE(platform::RegistryWriteString(RegistryRoot::kLocalMachine, RegistryKey(), L"addon",
                                            value));
  CefString list;
  ASSERT_TRUE(manager->ImportLegacySettings(list));
  // The limit lies between the two sizes tried here: 20494 bytes reads as absent and logs a line,
  // while 20478 bytes is parsed.
  EXPECT_EQ(list.ToString(), "[]\n");
  EXPECT_NE(LogText().find("legacy add-on list"), std::string::npos);

  value.resize(10238);  // 20478 bytes: taken
  ASSERT_TRUE(platform::RegistryWriteString(RegistryRoot::kLocalMachine, RegistryKey(), L"addon",
                                            value));
  ASSERT_TRUE(manager->ImportLegacySettings(list));
  EXPECT_NE(list.ToString().find("Foo"), std::string::npos);
}

// Page, update thread and file thread change and read the path at once;
// after all of them the last notice carries the stored path.
TEST_F(WowConfigManagerTest, ConcurrentChangesEndWithTheStoredPath) {
  ManagerPtr manager = MakeWired();
  RecordingObserver observer;
  manager->Attach(&observer);
  constexpr int kRounds = 40;
  // Every path that the page and setter threads write lies under the other edition's folder.
  // Whichever write lands last is therefore moved to the launcher, so the final path must name it.
  std::thread page([&] {
    for (int i = 0; i < kRounds; ++i) {
      manager->SetAll(CefString(DocumentWithGamePath("/g/page" + std::to_string(i) +
                                                     "/_retail_/Wow.exe")));
    }
  });
  std::thread reader([&] {
    for (int i = 0; i < kRounds; ++i) {
      std::wstring path;
      manager->GetGamePath(path);
    }
  });
  std::thread setter([&] {
    for (int i = 0; i < kRounds; ++i) {
      manager->SetGamePath(L"/g/set" + std::to_wstring(i) + L"/_retail_/Wow.exe");
    }
  });
  page.join();
  reader.join();
  setter.join();
  std::wstring stored;
  ASSERT_TRUE(manager->GetGamePath(stored));
  EXPECT_NE(stored.find(L"World of Warcraft Launcher.exe"), std::wstring::npos);
  const auto paths = observer.paths();
  ASSERT_FALSE(paths.empty());
  // The last notice must match the stored value, so a notice from an earlier write cannot arrive
  // after the final one.
  EXPECT_EQ(paths.back(), stored);
}

// Leaves a default settings file and an autostart entry behind for a look.
TEST_F(WowConfigManagerTest, LeavesDefaultSettingsAndAutostartEntry) {
  const fs::path sample =
      fs::temp_directory_path() / ("tamwick-settings-sample-" + std::to_string(::getuid()));
  fs::remove_all(sample);
  UseProgramFolder(sample);
  {
    ManagerPtr manager = Make(&sink_);
    // The manager goes out of scope before the check, so its last save has already written the
    // file.
    ASSERT_TRUE(SetAutoRunEnabled(RunName(), true, L"-silent -autorun"));
  }
  EXPECT_EQ(ReadFile(SettingsPath()), kClassicDefault);
  const fs::path entry = AutostartEntry("Tamwick-WOW-Classic");
  ASSERT_TRUE(fs::exists(entry));
  std::printf("settings file: %s\nautostart entry: %s\n", SettingsPath().c_str(), entry.c_str());
}

}  // namespace
