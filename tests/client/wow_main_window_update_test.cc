// The update sequences' pure rules: the names of the self-update's status
// codes and when the base pack repair goes on without the page's answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "client/update_manager.h"
#include "client/wow_main_window.h"

namespace {

TEST(UpdateStatusNameTest, NamesEveryCodeAndTheUnknownOnes) {
  const struct {
    int32_t code;
    const char* name;
  } kCases[] = {
      {0, "UPDATE_STATUS_OKAY"},
      {0x8000, "UPDATE_STATUS_ERR_NEED_UPDATE"},
      {0x8001, "UPDATE_STATUS_ERR_REMOTE_UPDATE_LOGS"},
      {0x8002, "UPDATE_STATUS_ERR_REMOTE_UPDATE_FILES"},
      {0x8003, "UPDATE_STATUS_ERR_LOCAL_NEED_UPDATE_FILES"},
      {0x8004, "UPDATE_STATUS_ERR_NO_NEED_UPDATE"},
      {0x8005, "UPDATE_STATUS_ERR_DOWNLOAD_FILE"},
      {0x8006, "UPDATE_STATUS_ERR_UNCOMPRESSION_FILE"},
      {0x8007, "UPDATE_STATUS_ERR_UPDATE_FILE"},
      {0x8008, "UPDATE_STATUS_ERR_PARSE_REMOTE_UPDATE_LOGS"},
      // The unknown name, spelled as the page expects it.
      {-1, "UPDATE_STATUS_ERR_UNKOWN"},
      {1, "UPDATE_STATUS_ERR_UNKOWN"},
      {0x7fff, "UPDATE_STATUS_ERR_UNKOWN"},
      {0x8009, "UPDATE_STATUS_ERR_UNKOWN"},
      {INT32_MIN, "UPDATE_STATUS_ERR_UNKOWN"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(std::string(CWowMainWindow::UpdateStatusName(c.code)), c.name) << c.code;
  }
}

// Every combination of "autoupdate", "autoupdate_once", the first start of
// the day and the process's first sequence.
TEST(RepairAnswerRuleTest, SkipsTheAnswerOnlyWhenUpdatingByItself) {
  const struct {
    bool autoupdate, once, first_of_day, first_check, skipped;
  } kRows[] = {
      {false, false, false, false, false}, {false, false, false, true, false},
      {false, false, true, false, false},  {false, false, true, true, false},
      {false, true, false, false, false},  {false, true, false, true, false},
      {false, true, true, false, false},   {false, true, true, true, false},
      {true, false, false, false, true},   {true, false, false, true, true},
      {true, false, true, false, true},    {true, false, true, true, true},
      {true, true, false, false, false},   {true, true, false, true, false},
      {true, true, true, false, false},    {true, true, true, true, true},
  };
  for (const auto& row : kRows) {
    EXPECT_EQ(CWowMainWindow::IsRepairAnswerSkipped(row.autoupdate, row.once, row.first_of_day,
                                                    row.first_check),
              row.skipped)
        << "autoupdate " << row.autoupdate << " once " << row.once << " first of day "
        << row.first_of_day << " first check " << row.first_check;
  }
}

}  // namespace
