/*
 * Checks that only 32 hexadecimal digits count as a checkable checksum, and that matching against
 * an MD5 ignores letter case. A 31- or 33-digit string, a non-hex digit or empty text is not
 * checkable.
 */
#include "addons/base_add_on.h"

#include <gtest/gtest.h>

namespace {

TEST(BaseAddOnTest, ChecksumsAreCheckedIgnoringLetterCase) {
  const char kMd5[] = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* checksum;
    bool checkable;
    bool matches;
  };
  const Case cases[] = {
      {"0123456789abcdef0123456789abcdef", true, true},
      {"0123456789ABCDEF0123456789ABCDEF", true, true},
      {"0123456789AbCdEf0123456789aBcDeF", true, true},
      {"0123456789abcdef0123456789abcdee", true, false},
      {"0123456789abcdef0123456789abcde", false, false},   // 31 digits
      {"0123456789abcdef0123456789abcdef0", false, false}, // 33 digits
      {"0123456789abcdef0123456789abcdeg", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    // In every case that is not checkable, no match is expected either.
    EXPECT_EQ(CBaseAddOn::IsCheckableChecksum(CefString(c.checksum)), c.checkable) << c.checksum;
    EXPECT_EQ(CBaseAddOn::ChecksumMatches(kMd5, CefString(c.checksum)), c.matches) << c.checksum;
  }
  // An unreadable file has no MD5 text and matches nothing.
  EXPECT_FALSE(CBaseAddOn::ChecksumMatches("", CefString("")));
}

}  // namespace
