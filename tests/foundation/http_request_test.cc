/*
 * Checks that the default user agent keeps a fixed ending, is one object returned by reference,
 * and on x86-64 reports WOW64.
 */
#include "foundation/http_request.h"

#include <gtest/gtest.h>

namespace {

TEST(DefaultUserAgentTest, NamesTheSystemAndStaysTheSame) {
#if defined(__x86_64__)
  EXPECT_TRUE(IsWow64System());
  EXPECT_EQ(GetDefaultUserAgent(), L"Mozilla/5.0 (Windows NT 6.1; WOW64) VelkoHttpRequest/1.0");
#endif
  EXPECT_TRUE(GetDefaultUserAgent().ends_with(L") VelkoHttpRequest/1.0"));
  EXPECT_EQ(&GetDefaultUserAgent(), &GetDefaultUserAgent());
}

}  // namespace
