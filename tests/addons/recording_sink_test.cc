/*
 * Tests the RecordingSink double. It parses JSON notices and picks out their value member, cancels
 * updates after a set number of checks, and lets a test wait for calls made on other threads. It
 * also keeps page messages in order as UTF-8, and answers the game path from a source, a set path
 * or a default folder.
 */
#include "tests/support/recording_sink.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/base/edition.h"
#include "platform/base/paths.h"
#include "platform/base/utf.h"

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
  // Unparsable text is still recorded, with parsed false and the raw text kept.
  const auto notices = sink.Notices();
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0].type, "update");
  // The value member is found by its key: val in one notice, roles in another.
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
  // The next two checks still answer false; after that every check answers true until SetCancelled
  // resets it.
  sink.CancelAfterChecks(2);
  EXPECT_FALSE(sink.IsUpdateCancelled());
  EXPECT_FALSE(sink.IsUpdateCancelled());
  EXPECT_TRUE(sink.IsUpdateCancelled());
  EXPECT_TRUE(sink.IsUpdateCancelled());
  sink.SetCancelled(false);
  EXPECT_FALSE(sink.IsUpdateCancelled());
  // Every call is counted, including those made before the cue was set.
  EXPECT_EQ(sink.CallCount("IsUpdateCancelled"), 6u);
}

TEST(RecordingSinkTest, WaitsForCallsFromOtherThreads) {
  RecordingSink sink;
  // With no calls yet, a 1 ms wait times out and answers false.
  EXPECT_FALSE(sink.WaitForCalls("CheckNewCharacters", 1, std::chrono::milliseconds(1)));
  std::thread worker([&] {
    sink.RescanCharacters();
    sink.CheckNewCharacters();
  });
  EXPECT_TRUE(sink.WaitForCalls("CheckNewCharacters", 1, std::chrono::seconds(10)));
  worker.join();
  // Calls keep the order they were made in on the worker thread.
  EXPECT_EQ(sink.Calls(), (std::vector<std::string>{"RescanCharacters", "CheckNewCharacters"}));
}

TEST(RecordingSinkTest, RecordsPageMessagesInOrder) {
  RecordingSink sink;
  sink.SendPageMessage("qz.action.onSetConfig", CefString(L"{ \"a\": \"\u4e2d\" }"));
  sink.SendPageMessage("qz.action.onSetDefaultConfig", CefString(""));
  const auto messages = sink.PageMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].name, "qz.action.onSetConfig");
  // Wide text is stored as UTF-8, where the one CJK character takes three bytes.
  EXPECT_EQ(messages[0].text, "{ \"a\": \"\xe4\xb8\xad\" }");
  EXPECT_EQ(messages[1].name, "qz.action.onSetDefaultConfig");
  EXPECT_EQ(messages[1].text, "");
  EXPECT_EQ(sink.CallCount("SendPageMessage"), 2u);
}

// The game path comes from the source, else the path set, else the client
// program beside the program folder, as the main window answers.
TEST(RecordingSinkTest, GamePathFromSourceThenPathThenProgram) {
  RecordingSink sink;
  const std::wstring fallback = base::UTF8ToWide(
      (base::ProgramFolder() / (base::CurrentEdition() == base::ClientEdition::kRetail
                                    ? "Tamwick-WOW"
                                    : "Tamwick-WOW-Classic"))
          .string());
  // With neither a source nor a set path, the answer is the edition's folder beside the program
  // folder.
  EXPECT_EQ(sink.GetGamePathOrDefault(), fallback);
  sink.SetGamePath(L"/games/wow/Wow.exe");
  EXPECT_EQ(sink.GetGamePathOrDefault(), L"/games/wow/Wow.exe");
  bool answer = true;
  std::wstring source_path = L"/elsewhere/Wow.exe";
  sink.SetGamePathSource([&](std::wstring& path) {
    path = source_path;
    return answer;
  });
  EXPECT_EQ(sink.GetGamePathOrDefault(), L"/elsewhere/Wow.exe");
  answer = false;
  // A source that answers false, or answers true with an empty path, falls back to the default
  // folder, not to the set path.
  EXPECT_EQ(sink.GetGamePathOrDefault(), fallback);
  answer = true;
  source_path.clear();
  EXPECT_EQ(sink.GetGamePathOrDefault(), fallback);
}

}  // namespace
