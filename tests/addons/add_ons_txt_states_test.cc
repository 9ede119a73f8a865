/*
 * Checks how GetDepth counts folder levels below the account folder set by SetRoot, on paths that
 * need not exist.
 */
#include "addons/add_ons_txt_states.h"

#include <gtest/gtest.h>

namespace {

TEST(AddOnsTxtStatesTest, DepthBelowTheAccountFolder) {
  CAddOnsTxtStates states;
  // Nothing exists there: only the folder arithmetic is looked at.
  states.SetRoot("/no/such/WTF/Account//");
  struct Case {
    const char* path;
    int depth;
  };
  // Trailing slashes change nothing; the root, its parent, a longer sibling name and another tree
  // all give 0, and each level below adds one.
  const Case cases[] = {
      {"/no/such/WTF/Account", 0},
      {"/no/such/WTF/Account/", 0},
      {"/no/such/WTF", 0},
      {"/no/such/WTF/Accounts", 0},
      {"/elsewhere/WTF/Account/A", 0},
      {"/no/such/WTF/Account/ACCT", 1},
      {"/no/such/WTF/Account/ACCT/Realm/", 2},
      {"/no/such/WTF/Account/ACCT/Realm/Hero", 3},
      {"/no/such/WTF/Account/ACCT/Realm/Hero/sub", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(states.GetDepth(c.path), c.depth) << c.path;
}

}  // namespace
