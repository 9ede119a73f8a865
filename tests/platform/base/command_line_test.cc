/*
 * Tests base::CommandLine's switch parsing against a table of argument lists. It also checks that
 * the process-wide line, set by Init or SetForCurrentProcess, is handed out as a copy that later
 * changes do not touch.
 */
#include "platform/base/command_line.h"

#include <gtest/gtest.h>

namespace {

// Each row gives argv (program first), whether "autorun" counts as a switch and its value; the
// rows accept one or two leading dashes and an optional "=value", and reject everything else.
TEST(CommandLineTest, SwitchesTable) {
  struct Case {
    std::vector<std::string> argv;
    bool autorun;
    std::string value;  // of "autorun"
  };
  const Case cases[] = {
      {{"client", "-silent", "-autorun"}, true, ""},
      {{"client", "--autorun"}, true, ""},
      {{"client", "--autorun=yes"}, true, "yes"},
      {{"client", "-autorun="}, true, ""},
      {{"client"}, false, ""},
      {{}, false, ""},
      {{"-autorun"}, false, ""},                  // the program itself is never a switch
      {{"client", "autorun"}, false, ""},         // a plain argument
      {{"client", "---autorun"}, false, ""},
      {{"client", "-autorunx"}, false, ""},
      {{"client", "-AUTORUN"}, false, ""},        // names match exactly
      {{"client", "--", "-autorun"}, false, ""},  // after "--" nothing is a switch
      {{"client", "-=autorun"}, false, ""},
  };
  for (const Case& c : cases) {
    const base::CommandLine line(c.argv);
    std::string joined;
    // The joined arguments only label a failing row in the message.
    for (const auto& a : c.argv) joined += a + " ";
    EXPECT_EQ(line.HasSwitch("autorun"), c.autorun) << joined;
    EXPECT_EQ(line.GetSwitchValue("autorun"), c.value) << joined;
  }
}

TEST(CommandLineTest, ProcessLineIsSetByTheEntryAndCopied) {
  const char* argv[] = {"/opt/client", "-silent", "--autorun", "file.txt"};
  base::CommandLine::Init(4, argv);
  // Held by value, so the assertions below can show that it is independent of the process line.
  const base::CommandLine line = base::CommandLine::ForCurrentProcess();
  EXPECT_EQ(line.GetProgram(), "/opt/client");
  EXPECT_TRUE(line.HasSwitch("silent"));
  EXPECT_TRUE(line.HasSwitch("autorun"));
  EXPECT_EQ(line.GetArguments(), (std::vector<std::string>{"-silent", "--autorun", "file.txt"}));

  // Later ForCurrentProcess calls see the new line.
  base::CommandLine::SetForCurrentProcess({"client"});
  EXPECT_FALSE(base::CommandLine::ForCurrentProcess().HasSwitch("autorun"));
  EXPECT_FALSE(line.HasSwitch("missing"));  // an earlier copy keeps its own arguments
  EXPECT_TRUE(line.HasSwitch("autorun"));
  // Resetting to an empty line keeps these arguments from reaching later tests in the same
  // process.
  base::CommandLine::SetForCurrentProcess({});
}

}  // namespace
