#include "lumet/wininet_helper.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using lumet::WininetHelper;
using URIComponents = WininetHelper::URIComponents<std::string>;

TEST(WininetHelperTest, PercentEncodeEscapesOnlyWhatCannotTravelAsIs) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"/dir name/f.txt", "/dir%20name/f.txt"},
      {"/\xE4\xB8\xAD", "/%E4%B8%AD"},
      {"/p?a=b&c=d", "/p?a=b&c=d"},
      {"/a%41%2f/%E4", "/a%41%2f/%E4"},  // escapes already there stay
      {"/100%", "/100%25"},
      {"/%zz%4", "/%25zz%254"},
      {"/\x01\t\x7F", "/%01%09%7F"},
      {"/a\"b<c>{d}|e\\f^g`h", "/a\"b<c>{d}|e\\f^g`h"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WininetHelper::PercentEncode(c.in), c.out) << c.in;
}

TEST(WininetHelperTest, PercentEncodeAllKeepsSlashesAndEscapes) {
  EXPECT_EQ(WininetHelper::PercentEncodeAll("/v/f.json"), "/%76/%66%2E%6A%73%6F%6E");
  EXPECT_EQ(WininetHelper::PercentEncodeAll("/a b?x=1"), "/%61%20%62%3F%78%3D%31");
  EXPECT_EQ(WininetHelper::PercentEncodeAll("/%2F%e4\xE4"), "/%2F%e4%E4");
}

TEST(WininetHelperTest, UriComponentsSplitsWithoutDecoding) {
  const URIComponents full("https://user:pw@Example.invalid:8443/a%20b/c?x=1&y=%2F#frag");
  ASSERT_TRUE(full.valid());
  EXPECT_EQ(full.scheme(), "https");
  EXPECT_EQ(full.user_name(), "user");
  EXPECT_EQ(full.password(), "pw");
  EXPECT_EQ(full.host_name(), "Example.invalid");
  EXPECT_EQ(full.port(), "8443");
  EXPECT_EQ(full.url_path(), "/a%20b/c");
  EXPECT_EQ(full.extra_info(), "?x=1&y=%2F#frag");

  const URIComponents bare("http://127.0.0.1?q");
  ASSERT_TRUE(bare.valid());
  EXPECT_EQ(bare.host_name(), "127.0.0.1");
  EXPECT_EQ(bare.port(), "");
  EXPECT_EQ(bare.url_path(), "");
  EXPECT_EQ(bare.extra_info(), "?q");

  const URIComponents ipv6("http://[::1]:81/x");
  ASSERT_TRUE(ipv6.valid());
  EXPECT_EQ(ipv6.host_name(), "[::1]");
  EXPECT_EQ(ipv6.port(), "81");
}

TEST(WininetHelperTest, UriComponentsRefusesWhatDoesNotSplit) {
  const std::string host255(255, 'h');
  const std::string path2047 = "/" + std::string(2046, 'p');
  const std::string extra2047 = "?" + std::string(2046, 'q');
  EXPECT_TRUE(URIComponents("http://" + host255 + "/").valid());
  EXPECT_TRUE(URIComponents("http://h" + path2047 + extra2047).valid());
  EXPECT_TRUE(URIComponents("HTTP://h/").valid());

  const std::string invalid[] = {
      "http://" + host255 + "h/",
      "http://h" + path2047 + "p",
      "http://h/" + extra2047 + "q",
      "http://" + std::string(128, 'u') + "@h/",
      "http://u:" + std::string(128, 'p') + "@h/",
      "ftp://h/file",
      "file:///etc/passwd",
      "h/no-scheme",
      "://h/",
      "http:///path",
      "http://h:0/",
      "http://h:65536/",
      "http://h:8x/",
      "http://[::1/",
  };
  for (const std::string& url : invalid)
    EXPECT_FALSE(URIComponents(url).valid()) << url.substr(0, 40);
}

}  // namespace
