#include "tests/support/recording_sink.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using test_support::RecordingSink;

TEST(RecordingSinkTest, ParsesNoticesAndTheirValueMember) {
  RecordingSink sink;
  sink.SendJsMessage(CefString(
      "{\n   \"name\" : \"update_SetUpdateProgress\",\n   \"type\" : \"update\",\n"
      "   \"val\" : 37\n}\n"));
  sink.SendJsMessage(CefString("{\"type\":\"RoleBind\",\"name\":\"RoleBind_NotifyBindRoles\","
                               "\"roles\":[]}"));
  sink.SendJsMessage(CefString("not json"));
  const auto notices = sink.Notices();
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0].type, "update");
  EXPECT_EQ(notices[0].value_key, "val");
  EXPECT_TRUE(notices[0].value.isInt());
  EXPECT_EQ(notices[0].value.asInt(), 37);
  EXPECT_EQ(notices[1].value_key, "roles");
  EXPECT_TRUE(notices[1].value.isArray());
  EXPECT_FALSE(notices[2].parsed);
  EXPECT_EQ(notices[2].text, "not json");
  EXPECT_EQ(sink.NoticesNamed("RoleBind_NotifyBindRoles").size(), 1u);
}

TEST(RecordingSinkTest, CancelsOnCue) {
  RecordingSink sink;
  EXPECT_FALSE(sink.IsUpdateCancelled());
  sink.CancelAfterChecks(2);
  EXPECT_FALSE(sink.IsUpdateCancelled());
  EXPECT_FALSE(sink.IsUpdateCancelled());
  EXPECT_TRUE(sink.IsUpdateCancelled());
  EXPECT_TRUE(sink.IsUpdateCancelled());
  sink.SetCancelled(false);
  EXPECT_FALSE(sink.IsUpdateCancelled());
  EXPECT_EQ(sink.CallCount("IsUpdateCancelled"), 6u);
}

TEST(RecordingSinkTest, WaitsForCallsFromOtherThreads) {
  RecordingSink sink;
  EXPECT_FALSE(sink.WaitForCalls("CheckNewCharacters", 1, std::chrono::milliseconds(1)));
  std::thread worker([&] {
    sink.RescanCharacters();
    sink.CheckNewCharacters();
  });
  EXPECT_TRUE(sink.WaitForCalls("CheckNewCharacters", 1, std::chrono::seconds(10)));
  worker.join();
  EXPECT_EQ(sink.Calls(), (std::vector<std::string>{"RescanCharacters", "CheckNewCharacters"}));
}

}  // namespace
