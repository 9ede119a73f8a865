/*
 * Drives the page-to-browser query binding through a live handled browser and checks the text each
 * request is answered with. A request is a name, a colon, then parts split on '|'. The fixture
 * replaces the native file dialog and folder chooser with recording hooks that return whatever the
 * test last chose, so both the dialog arguments and the answers can be checked. The last two tests
 * remove those hooks and run the real choosers through a fake yad script placed first in PATH,
 * with HOME and DISPLAY set by ScopedEnv for the test's length.
 */
#include "browser/qz_query_binding.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/cef/file_dialog.h"
#include "tests/browser/client_handler_fixture.h"
#include "tests/support/child_helper.h"
#include "tests/support/temp_dir.h"

namespace browser_test {
namespace {

// What the file dialog hook saw.
struct DialogCall {
  int mode = -1;
  std::string title;
  std::string default_name;
  std::vector<std::string> accept;
};

class QueryTableTest : public ClientHandlerTest {
 protected:
  // The hooks are installed before Initialize and before the browser exists, so no request can
  // reach a real dialog. They may be called off the test thread, so every touch of the recorded
  // and chosen state is under mutex_.
  void SetUp() override {
    ClientHandlerTest::SetUp();
    cef_layer::SetFileDialogRunnerForTesting(
        [this](int mode, const std::string& title, const std::string& name,
               const std::vector<std::string>& accept) {
          std::lock_guard<std::mutex> lock(mutex_);
          // Record the arguments first, then answer with the paths last passed to Choose; an empty
          // vector is how a test simulates cancelling.
          dialogs_.push_back({mode, title, name, accept});
          return chosen_;
        });
    qz_query_binding::SetFolderChooserForTesting(
        [this](const std::string& title, const std::string& folder) {
          std::lock_guard<std::mutex> lock(mutex_);
          // Stored as "title@folder", e.g. "t@/tmp/x", so a whole sequence of chooser calls
          // compares as one vector.
          folders_.push_back(title + "@" + folder);
          return chosen_folder_;
        });
    ASSERT_TRUE(Initialize());
    browser_ = CreateHandled(kBridgePage);
    ASSERT_TRUE(browser_);
  }

  // Fails the test when the page gets no answer and returns the sentinel {false, -999, "no
  // answer"}. Later checks on the answer then fail loudly instead of reading an empty optional.
  Answer Query(const std::string& request) {
    std::optional<Answer> answer = Ask(browser_, request);
    EXPECT_TRUE(answer) << request;
    return answer.value_or(Answer{false, -999, "no answer"});
  }
  // Copies are returned under the lock, so the test never reads a vector a hook may be appending
  // to.
  std::vector<DialogCall> dialogs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dialogs_;
  }
  std::vector<std::string> folders() {
    std::lock_guard<std::mutex> lock(mutex_);
    return folders_;
  }
  void Choose(std::vector<std::string> paths) {
    std::lock_guard<std::mutex> lock(mutex_);
    chosen_ = std::move(paths);
  }
  void ChooseFolder(std::string folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    chosen_folder_ = std::move(folder);
  }

  CefRefPtr<CefBrowser> browser_;

 private:
  std::mutex mutex_;
  std::vector<DialogCall> dialogs_;
  std::vector<std::string> chosen_;
  std::vector<std::string> folders_;
  std::string chosen_folder_;
};

const std::string kThreeParts = qz_query_binding::kThreePartParameterText;
const std::string kTwoParts = qz_query_binding::kTwoPartParameterText;
const std::string kCancelled = qz_query_binding::kCancelledText;

// Each request lacks a part or has an empty one ("标题||.txt" has an empty second part). The refusal
// comes before any dialog runs, as the empty record below shows.
TEST_F(QueryTableTest, FileDialogsNeedThreeNonEmptyParts) {
  for (const char* request : {"OpenFile", "OpenFile:", "OpenFile:标题|/tmp", "OpenFile:标题||.txt",
                              "SaveFile:标题|/tmp|", "SaveFile:||||"}) {
    Answer answer = Query(request);
    EXPECT_FALSE(answer.success) << request;
    EXPECT_EQ(answer.code, 0) << request;
    EXPECT_EQ(answer.text, kThreeParts) << request;
  }
  EXPECT_TRUE(dialogs().empty());
}

TEST_F(QueryTableTest, FileDialogsRunInTheirModesAndAnswerThePaths) {
  Choose({"/home/u/补丁.patch"});
  Answer open = Query("OpenFile:打开|/home/u/默认.txt|.patch|text/*");
  EXPECT_TRUE(open.success);
  EXPECT_EQ(open.text, "/home/u/补丁.patch");
  Choose({"/home/u/out.log"});
  EXPECT_EQ(Query("SaveFile:保存|/home/u/out.log|.log").text, "/home/u/out.log");
  Choose({"/a/1.log", "/a/2.patch"});
  // The multiple-file request ignores its parts and uses its own title, no default name and a
  // fixed filter list; the chosen paths are joined with '|'.
  Answer many = Query("OpenMultipleFile:ignored|x|y");
  EXPECT_TRUE(many.success);
  EXPECT_EQ(many.text, "/a/1.log|/a/2.patch");

  auto calls = dialogs();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].mode, FILE_DIALOG_OPEN);
  EXPECT_EQ(calls[0].title, "打开");
  EXPECT_EQ(calls[0].default_name, "/home/u/默认.txt");
  EXPECT_EQ(calls[0].accept, (std::vector<std::string>{".patch", "text/*"}));
  EXPECT_EQ(calls[1].mode, FILE_DIALOG_SAVE);
  EXPECT_EQ(calls[2].mode, FILE_DIALOG_OPEN_MULTIPLE);
  EXPECT_EQ(calls[2].title, "My Open Multiple Dialog");
  EXPECT_EQ(calls[2].default_name, "");
  EXPECT_EQ(calls[2].accept, (std::vector<std::string>{"text/*", ".log", ".patch"}));

  // An empty choice is a cancel. A bare "OpenMultipleFile" with no parts is accepted and reaches
  // the dialog, unlike a bare "OpenFile".
  Choose({});
  for (const char* request : {"OpenFile:t|/d|.txt", "OpenMultipleFile"}) {
    Answer cancelled = Query(request);
    EXPECT_FALSE(cancelled.success) << request;
    EXPECT_EQ(cancelled.code, 0);
    EXPECT_EQ(cancelled.text, kCancelled);
  }
}

// Whatever the user's files are named and whatever the session's language,
// the choosers' answers reach the page as the names (one that is not UTF-8,
// as a file system may hold it, with U+FFFD in place of its bad byte); a
// remembered folder of such a name is taken as well, and a file of the name
// the page holds is found.
TEST_F(QueryTableTest, ChoosersAnswerNamesOfEveryKind) {
  const struct {
    const char* what;
    std::string name;
    std::string shown;
  } names[] = {
      {"Chinese", "我的文档/好的配置.zip", "我的文档/好的配置.zip"},
      {"a blank", "my files/a b.zip", "my files/a b.zip"},
      {"an emoji", "\xF0\x9F\x8E\xAE.zip", "\xF0\x9F\x8E\xAE.zip"},
      {"not UTF-8", "bad\xFF.zip", "bad\xEF\xBF\xBD.zip"},
  };
  test_support::ScopedTempDir home;
  for (const char* lang : {"C", "zh_CN.UTF-8"}) {
    test_support::ScopedLanguage language(lang);
    // Each language gets its own subfolder, so files written in the first pass do not make the
    // second pass's existence checks true early.
    const std::string root = (home.path() / lang).string() + "/";
    for (const auto& n : names) {
      SCOPED_TRACE(std::string(lang) + ", " + n.what);
      const std::string name = root + n.name;
      const std::string shown = root + n.shown;
      Choose({name});
      EXPECT_EQ(Query("OpenFile:打开|" + name + "|.zip").text, shown);
      EXPECT_EQ(Query("SaveFile:保存|" + name + "|.zip").text, shown);
      ChooseFolder(name);
      EXPECT_EQ(Query("SelectPath:选择目录|" + name).text, shown);
      // The name is absent until WriteFile creates it and present after, so the answer follows the
      // file and not the form of the name.
      EXPECT_EQ(Query("isFileExist:" + shown).text, "{ret:fasle}");
      test_support::WriteFile(shown, "x");
      EXPECT_EQ(Query("isFileExist:" + shown).text, "{ret:true}");
    }
  }
}

// Sets, or with a null value unsets, an environment variable for its scope. On destruction it puts
// back the earlier value, or unsets the variable if there was none. Nested instances for one name
// restore in reverse order.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Reads the whole file as bytes; used to inspect the argument lines the fake yad wrote.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(QueryTableTest, SelectPathOpensAtTheRememberedFolder) {
  test_support::ScopedTempDir other, home;
  // HOME is redirected and the remembered folder cleared, so the fallbacks below land in known
  // places.
  ScopedEnv home_env("HOME", home.path().c_str());
  cef_layer::RememberChooserFolder("");
  // With nothing remembered and no second part, the chooser opens at the program folder with a
  // trailing slash, as the first recorded call shows.
  const std::string program = pack_.folder().string() + "/";
  ChooseFolder("/chosen/一");
  Answer first = Query("SelectPath:选择目录");
  EXPECT_TRUE(first.success);
  EXPECT_EQ(first.text, "/chosen/一");
  // A second part becomes the remembered folder; the choice does not.
  Query("SelectPath:t|" + other.path().string());
  Query("SelectPath:again");
  // A remembered path that is no folder here opens at home.
  Query("SelectPath:t|/no/such/folder");
  // After the unusable folder was given, the fifth recorded call opens at home as well.
  ChooseFolder("");
  Answer cancelled = Query("SelectPath:t");
  // Unlike the file dialogs, a cancelled folder choice is a success with empty text.
  EXPECT_TRUE(cancelled.success);
  EXPECT_EQ(cancelled.text, "");
  EXPECT_EQ(folders(), (std::vector<std::string>{"选择目录@" + program,
                                                 "t@" + other.path().string(),
                                                 "again@" + other.path().string(),
                                                 "t@" + home.path().string(),
                                                 "t@" + home.path().string()}));

  // No payload, an empty one, empty parts or three parts are all refused before the chooser runs,
  // so its call count stays at five.
  for (const char* request : {"SelectPath", "SelectPath:", "SelectPath:||", "SelectPath:a|b|c"}) {
    Answer bad = Query(request);
    EXPECT_FALSE(bad.success) << request;
    EXPECT_EQ(bad.code, 0);
    EXPECT_EQ(bad.text, kTwoParts) << request;
  }
  EXPECT_EQ(folders().size(), 5u);
}

TEST_F(QueryTableTest, IsFileExistFindsFilesFoldersAndLinks) {
  test_support::ScopedTempDir dir;
  test_support::WriteFile(dir.path() / "文件.txt", "x");
  // A link whose target is missing still counts as existing, so the check looks at the path itself
  // and not at what it points to.
  ASSERT_EQ(symlink("/no/such/target", (dir.path() / "dangling").c_str()), 0);
  struct Case {
    std::string payload;
    bool exists;
  } cases[] = {
      {(dir.path() / "文件.txt").string(), true}, {dir.path().string(), true},
      {(dir.path() / "dangling").string(), true}, {(dir.path() / "missing").string(), false},
      {"", false},
  };
  for (const auto& c : cases) {
    Answer answer = Query("isFileExist:" + c.payload);
    EXPECT_TRUE(answer.success);
    EXPECT_EQ(answer.text, c.exists ? "{ret:true}" : "{ret:fasle}") << c.payload;
  }
  // A request with no colon at all is answered as a missing path, not refused.
  EXPECT_EQ(Query("isFileExist").text, "{ret:fasle}");
}

TEST_F(QueryTableTest, Base64RepliesAreUnescaped) {
  struct Case {
    std::string request, result;
  } cases[] = {
      {"Base64Encrypt:abc", "YWJj"},
      {"Base64Dncrypt:YWJj", "abc"},
      {"Base64Encrypt:", ""},
      {"Base64Encrypt:中文\"\\", "5Lit5paHIlw="},
      {"Base64Dncrypt:5Lit5paHIlw=", "中文\"\\"},
      // The colon belongs to the payload from the first one on.
      {"Base64Encrypt:a:b", "YTpi"},
  };
  for (const auto& c : cases) {
    Answer answer = Query(c.request);
    EXPECT_TRUE(answer.success);
    // The result is placed between quotes as is: the decoded quote and backslash in the fifth row
    // appear raw in the reply.
    EXPECT_EQ(answer.text, "{ret:true,result:\"" + c.result + "\"}") << c.request;
  }
}

TEST_F(QueryTableTest, TheCipherRoundTripsItsOwnOutput) {
  // The same input gives the same output each time: "abc" always seals to "Dxs8UA==".
  EXPECT_EQ(Query("EncryptData:abc").text, "{ret:true,result:\"Dxs8UA==\"}");
  EXPECT_EQ(Query("DecryptData:Dxs8UA==").text, "{ret:true,result:\"abc\"}");

  // Non-ASCII text, the longest accepted length of 254 bytes and the empty string each survive a
  // round trip.
  for (const std::string& text : {std::string("魔兽世界 账号=1"), std::string(254, 'z'),
                                 std::string("")}) {
    Answer sealed = Query("EncryptData:" + text);
    const std::string prefix = "{ret:true,result:\"";
    ASSERT_EQ(sealed.text.rfind(prefix, 0), 0u) << sealed.text;
    // Strips the 18-character prefix and the closing quote and brace to get the bare Base64.
    const std::string base64 = sealed.text.substr(prefix.size(), sealed.text.size() - prefix.size() - 2);
    EXPECT_EQ(Query("DecryptData:" + base64).text, prefix + text + "\"}");
  }

  // Too long to encipher, or not Base64: refused with an empty result.
  EXPECT_EQ(Query("EncryptData:" + std::string(255, 'z')).text, "{ret:false,result:\"\"}");
  // Rejected in turn for a missing padding character, a character outside the alphabet, and
  // padding before the end.
  for (const char* bad : {"DecryptData:Dxs8UA=", "DecryptData:Dx*8UA==", "DecryptData:D=s8UA=="})
    EXPECT_EQ(Query(bad).text, "{ret:false,result:\"\"}") << bad;
}

TEST_F(QueryTableTest, UnknownNamesAreNotTaken) {
  // Names match exactly: a near-miss spelling, a lower-case unknown name, an empty name and an
  // empty request all fail.
  for (const char* request : {"geturl:x", "Base64Decrypt:YWJj", ":abc", ""}) {
    Answer answer = Query(request);
    EXPECT_FALSE(answer.success) << request;
  }
}

// ---- the real folder chooser, with a fake yad first in PATH ----

TEST_F(QueryTableTest, TheFolderChooserStartsYadWithAnArgumentVector) {
  // With the test hook removed, SelectPath runs the real chooser, which is found through PATH.
  qz_query_binding::SetFolderChooserForTesting(nullptr);
  test_support::ScopedTempDir bin, start;
  const auto record = bin.path() / "argv.txt";
  // The fake yad writes each argument on its own line and exits 1 when a "cancel" file exists.
  // Otherwise it prints a path whose "$(space)" would be expanded if the output passed through a
  // shell.
  test_support::WriteFile(bin.path() / "yad",
                          "#!/bin/sh\n"
                          "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.string() + "'; done\n"
                          "if [ -e '" + (bin.path() / "cancel").string() + "' ]; then exit 1; fi\n"
                          "printf '%s\\n' '/chosen/folder with $(space)'\n");
  std::filesystem::permissions(bin.path() / "yad", std::filesystem::perms::owner_all);
  // Prepending keeps other tools on PATH reachable while making the fake the first yad found.
  const std::string path = bin.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  ScopedEnv path_env("PATH", path.c_str());
  ScopedEnv display("DISPLAY", ":77");
  // Unset so that DISPLAY alone decides whether a chooser can be shown.
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);

  // The quotes and semicolon in the title reach yad unchanged as one argument, and the start
  // folder gets a trailing slash.
  Answer answer = Query("SelectPath:选择 \"目录\";|" + start.path().string());
  EXPECT_TRUE(answer.success);
  EXPECT_EQ(answer.text, "/chosen/folder with $(space)");
  // Centred on the work area (no window of its own to go over).
  EXPECT_EQ(ReadAll(record), "--file\n--directory\n--title=选择 \"目录\";\n--filename=" +
                                 start.path().string() + "/\n--geometry=760x520+580+260\n");

  // With the marker present the script exits 1, and that is answered as a success with empty text.
  test_support::WriteFile(bin.path() / "cancel", "");
  answer = Query("SelectPath:t");
  EXPECT_TRUE(answer.success);
  EXPECT_EQ(answer.text, "");

  // No display: yad is not started.
  std::filesystem::remove(record);
  ScopedEnv no_display("DISPLAY", nullptr);
  answer = Query("SelectPath:t");
  EXPECT_TRUE(answer.success);
  EXPECT_EQ(answer.text, "");
  EXPECT_FALSE(std::filesystem::exists(record));
}

// The file chooser opens at home, then where the user chose from last; a
// path of another system ("C:\\") is no place to open at, a file that is here
// is offered as it is.
TEST_F(QueryTableTest, TheFileChooserOpensAtHomeThenWhereTheUserChoseLast) {
  // Runs the real file chooser; clearing the remembered folder makes the first request open at
  // home.
  cef_layer::SetFileDialogRunnerForTesting(nullptr);
  cef_layer::RememberChooserFolder("");
  test_support::ScopedTempDir bin, home, picked;
  const auto file = picked.path() / "字体.ttf";
  test_support::WriteFile(file, "font");
  const auto record = bin.path() / "argv.txt";
  test_support::WriteFile(bin.path() / "yad",
                          "#!/bin/sh\n"
                          "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.string() + "'; done\n"
                          "printf '%s\\n' '" + file.string() + "'\n");
  std::filesystem::permissions(bin.path() / "yad", std::filesystem::perms::owner_all);
  const std::string path = bin.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  ScopedEnv path_env("PATH", path.c_str());
  ScopedEnv display("DISPLAY", ":77");
  ScopedEnv home_env("HOME", home.path().c_str());
  // The --filename yad was given for one request.
  auto opened_at = [&](const std::string& request) {
    std::filesystem::remove(record);
    Answer answer = Query(request);
    EXPECT_TRUE(answer.success) << request;
    EXPECT_EQ(answer.text, file.string()) << request;
    std::istringstream lines(ReadAll(record));
    std::string line, at;
    while (std::getline(lines, line))
      if (line.rfind("--filename=", 0) == 0) at = line.substr(11);
    return at;
  };
  const std::string folder = picked.path().string() + "/";
  // With nothing remembered and a Windows path, the chooser opens at home. Choosing the file then
  // remembers its folder, so the next two requests with Windows paths open there.
  EXPECT_EQ(opened_at("OpenFile:选择字体文件|C:\\|.ttf"), home.path().string() + "/");
  EXPECT_EQ(opened_at("OpenFile:选择字体文件|C:\\|.ttf"), folder);
  EXPECT_EQ(opened_at("SaveFile:导出|C:\\Backup\\wtf.zip|.zip"), folder);
  // A bare file name is joined to the remembered folder.
  EXPECT_EQ(opened_at("SaveFile:导出|wtf.zip|.zip"), picked.path().string() + "/wtf.zip");
  // An existing file or folder sent by the page wins over the remembered folder, and a folder gets
  // a trailing slash.
  EXPECT_EQ(opened_at("OpenFile:t|" + file.string() + "|.ttf"), file.string());
  EXPECT_EQ(opened_at("OpenFile:t|" + home.path().string() + "|.ttf"), home.path().string() + "/");
  // Cleared again so later tests start with nothing remembered.
  cef_layer::RememberChooserFolder("");
}

}  // namespace
}  // namespace browser_test
