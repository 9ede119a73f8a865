// The application object on the chromium engine: the real bridge page in
// headless Chromium, started through the sub-process program. Skips without
// the browser program.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/browser/bridge_fixture.h"
#include "tests/support/wait.h"

namespace browser_test {
namespace {

// Renders a received list as text so a whole argument list can be compared in one string: ints get
// an "i" prefix, doubles a "d" prefix with std::to_string's six decimals (2.5 gives "d2.500000"),
// strings go in single quotes, nested lists recurse, and any other type shows as "?". A null list
// gives "[]".
std::string Describe(CefRefPtr<CefListValue> list) {
  std::string s = "[";
  for (size_t i = 0; list && i < list->GetSize(); ++i) {
    if (i) s += ",";
    switch (list->GetType(i)) {
      case VTYPE_NULL: s += "null"; break;
      case VTYPE_BOOL: s += list->GetBool(i) ? "true" : "false"; break;
      case VTYPE_INT: s += "i" + std::to_string(list->GetInt(i)); break;
      case VTYPE_DOUBLE: s += "d" + std::to_string(list->GetDouble(i)); break;
      case VTYPE_STRING: s += "'" + list->GetString(i).ToString() + "'"; break;
      case VTYPE_LIST: s += Describe(list->GetList(i)); break;
      default: s += "?"; break;
    }
  }
  return s + "]";
}

class ChromiumClientAppTest : public BridgeTest {
 protected:
  void SetUp() override {
    // Checked before the base SetUp, so nothing of the fixture starts when the browser program is
    // absent.
    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "/usr/bin/chromium is missing";
    BridgeTest::SetUp();
  }
  bool StartChromium() {
    const char* argv[] = {"/opt/tamwick/Tamwick-WOW-Classic"};
    CefSettings settings;
    settings.browser_subprocess_path = TAMWICK_SUBPROCESS_PROGRAM;
    // The result goes into the fixture's initialized_ flag as well as being returned.
    initialized_ = CefInitialize(CefMainArgs(1, const_cast<char**>(argv)), settings, app_.get());
    return initialized_;
  }
  bool WaitLong(const std::function<bool()>& done) {
    return win::testing::RunUntil(done, test_support::kWaitBound);
  }
  // The first received message named `name` whose description starts with the quoted `first`; an
  // empty `first` takes the first message of that name. For example, "query" matches
  // "['query','ok','x']". Returns "" when none matches.
  std::string Message(const std::string& name, const std::string& first = "") {
    for (const auto& m : client_->messages())
      if (m.name == name) {
        std::string d = Describe(m.args);
        if (first.empty() || d.rfind("['" + first + "'", 0) == 0) return d;
      }
    return "";
  }

  // Constructed after BridgeTest's own overrides, so this sets the engine setting to chromium on
  // top of the base fixture's scripted value.
  base::ScopedSettingOverride chromium_{base::kBrowserEngine, "chromium"};
  base::ScopedSettingOverride timeout_{base::kEngineTimeoutMs,
      test_support::ScaledSettingMs(test_support::kWaitBound)};
};

TEST_F(ChromiumClientAppTest, PageMessagesAndQueriesArrive) {
  ASSERT_TRUE(StartChromium());
  CefRefPtr<CefBrowser> browser = Create(kBridgePage);
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitLong([&] { return client_->HasLoad("end:" + std::string(kBridgePage) + ":200"); }));
  // The page's typed message can come after its load end, so it is waited for separately.
  ASSERT_TRUE(WaitLong([&] { return !Message("test.types").empty(); }));
  // Integers, doubles, strings, booleans and nested arrays keep their types;
  // null and objects arrive as null.
  EXPECT_EQ(Message("test.types"), "[i1,d2.500000,'s',true,null,[i3,['x']],null]");
  ASSERT_TRUE(WaitLong([&] { return !Message("test.report", "query").empty(); }));
  EXPECT_EQ(Message("test.report", "query"), "['query','ok','x']");
  // Forced close, without waiting for the page's unload handlers.
  browser->GetHost()->CloseBrowser(true);
}

}  // namespace
}  // namespace browser_test
