// The shared main of every test binary: libcurl is initialised once, and no
// proxy variable may send a loopback test through a proxy.
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy",
                           "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"}) {
    ::unsetenv(name);
  }
  bool death_test_child = false;
  for (int i = 1; i < argc; ++i) {
    death_test_child = death_test_child ||
        std::string_view(argv[i]).rfind("--gtest_internal_run_death_test", 0) == 0;
  }
  testing::InitGoogleMock(&argc, argv);
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) return 3;
  testing::AddGlobalTestEnvironment(new test_support::IsolatedProgramEnvironment(death_test_child));
  const int result = RUN_ALL_TESTS();
  curl_global_cleanup();
  return result;
}
