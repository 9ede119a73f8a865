// The scripted engine on its own, with an observer standing in for the
// layer.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/base/manual_reset_event.h"
#include "platform/cef/scripted_engine.h"
#include "tests/support/wait.h"

namespace cef_test {
namespace {

using cef_layer::PageValue;
using cef_layer::ScriptedEngine;

// Allows every navigation, serves every resource with a small body and
// records the context and native-call events in order. When a load starts it
// tries to act as the view's document at once, as a test thread waiting for
// the page does.
class RecordingObserver : public cef_layer::EngineObserver {
 public:
  explicit RecordingObserver(ScriptedEngine& engine) : engine_(engine) {}

  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  base::ManualResetEvent loaded;

  void OnViewClosed(int) override {}
  void OnFrame(int, bool, std::vector<CefRect>, std::shared_ptr<const std::vector<uint8_t>>, int,
               int) override {}
  void OnPopupShow(int, bool) override {}
  void OnPopupSize(int, CefRect) override {}
  void OnCursor(int, std::string) override {}
  void OnContextCreated(int, int64_t context, int64_t, bool, std::string) override {
    Add("created:" + std::to_string(context));
  }
  void OnContextReleased(int, int64_t context) override {
    Add("released:" + std::to_string(context));
  }
  void OnNativeCall(int, int64_t context, std::string, std::string function,
                    std::vector<PageValue>) override {
    Add("native:" + function + ":" + std::to_string(context));
  }
  void OnUncaughtException(int, int64_t, std::string, std::string, int) override {}
  void OnFocusedNode(int, int64_t, bool, bool, std::string) override {}
  void OnConsole(int, std::string, std::string, int) override {}
  void OnTitle(int, std::string) override {}
  void OnDialog(int, int64_t, int, std::string, std::string, std::string) override {}
  void OnPopupRequested(int, int64_t, std::string) override {}
  void OnNavigationRequested(int view, int64_t navigation, int64_t, bool, std::string, int,
                             bool) override {
    engine_.ResolveNavigation(view, navigation, true);
  }
  void OnResourceRequested(int view, int64_t request, int64_t, bool, std::string, int) override {
    cef_layer::ResourceAnswer answer;
    answer.mime_type = "text/html";
    answer.body = "<p>page</p>";
    engine_.ResolveResource(view, request, answer);
  }
  void OnLoadStart(int view, int64_t, bool, std::string, int64_t, std::string) override {
    if (auto document = engine_.Document(view)) document->CallNative("v8/test", "early", {});
  }
  void OnLoadEnd(int, int64_t, bool, int) override { loaded.Set(); }
  void OnLoadError(int, int64_t, bool, int, std::string, std::string) override {}
  void OnDownloadRequested(int, int64_t, std::string, std::string) override {}
  void OnRendererTerminated(int, int) override {}
  void OnEngineLost(std::string) override {}

 private:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  ScriptedEngine& engine_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// Whoever acts as a page can do so only once the layer heard of its
// context: a native call that overtook the context's creation would be
// dropped, as the layer knows no such context yet.
TEST(ScriptedEngineTest, ADocumentCanBeFoundOnlyAfterItsContextWasAnnounced) {
  ScriptedEngine engine;
  RecordingObserver observer(engine);
  ASSERT_TRUE(engine.Start(cef_layer::EngineConfig{}, &observer));
  ASSERT_TRUE(engine.CreateView(1, "qztest://pages/a.html", 100, 100, false));
  ASSERT_TRUE(observer.loaded.WaitFor(test_support::Scaled(std::chrono::seconds(5))));
  auto first = engine.Document(1);
  ASSERT_TRUE(first);
  first->CallNative("v8/test", "late", {});

  // And so for the next document of the same frame, after the old one went.
  observer.loaded.Reset();
  ASSERT_TRUE(engine.LoadUrl(1, 0, "qztest://pages/b.html"));
  ASSERT_TRUE(observer.loaded.WaitFor(test_support::Scaled(std::chrono::seconds(5))));
  auto second = engine.Document(1);
  ASSERT_TRUE(second);
  ASSERT_NE(second, first);
  EXPECT_FALSE(first->alive());
  second->CallNative("v8/test", "late", {});
  engine.Stop();

  const std::string a = std::to_string(first->context());
  const std::string b = std::to_string(second->context());
  EXPECT_EQ(observer.events(),
            (std::vector<std::string>{"created:" + a, "native:late:" + a, "released:" + a,
                                      "created:" + b, "native:late:" + b}));
}

}  // namespace
}  // namespace cef_test
