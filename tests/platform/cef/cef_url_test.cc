/*
 * Tests that CefParseURL splits URLs into scheme, host, port, path and query and builds a
 * canonical spec, and that the custom-scheme registry decides which schemes are parsed as
 * standard. The fixture clears the global registry, then registers "qzres" as standard and "plain"
 * as non-standard, and clears it again afterwards so every test starts from the same state. Table
 * cases trace how input becomes parts; the other tests cover non-standard schemes, refused inputs
 * and registration rules.
 */
#include <gtest/gtest.h>

#include "platform/cef/cef_url.h"

namespace {

class CefParseUrlTest : public testing::Test {
 protected:
  void SetUp() override {
    cef_layer::ClearCustomSchemes();
    cef_layer::CreateSchemeRegistrar()->AddCustomScheme("qzres", true, false, false);
    cef_layer::CreateSchemeRegistrar()->AddCustomScheme("plain", false, false, false);
  }
  void TearDown() override { cef_layer::ClearCustomSchemes(); }
};

TEST_F(CefParseUrlTest, StandardSchemesAsTheEngineReadsThem) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    const char* port;
    const char* path;
    const char* query;
    const char* canonical;
  } cases[] = {
      {"qzres:///zip/a.html", "qzres", "zip", "", "/a.html", "", "qzres://zip/a.html"},
      {"qzres://zip/a.html", "qzres", "zip", "", "/a.html", "", "qzres://zip/a.html"},
      {"QZRES://ZIP/A.html", "qzres", "zip", "", "/A.html", "", "qzres://zip/A.html"},
      {"qzres://zip/js/main.js?v=2#top", "qzres", "zip", "", "/js/main.js", "v=2",
       "qzres://zip/js/main.js?v=2"},
      {"qzres://zip/a/./b/../c.html", "qzres", "zip", "", "/a/c.html", "", "qzres://zip/a/c.html"},
      {"qzres://zip/../../etc/passwd", "qzres", "zip", "", "/etc/passwd", "", "qzres://zip/etc/passwd"},
      {"qzres:\\\\zip\\img\\x.png", "qzres", "zip", "", "/img/x.png", "", "qzres://zip/img/x.png"},
      {"qzres://zip/a%20b.html", "qzres", "zip", "", "/a%20b.html", "", "qzres://zip/a%20b.html"},
      {"qzres://zip", "qzres", "zip", "", "/", "", "qzres://zip/"},
      {"http://Example.com:80/x", "http", "example.com", "", "/x", "", "http://example.com/x"},
      {"https://u:p@h.invalid:8443/", "https", "h.invalid", "8443", "/", "",
       "https://u:p@h.invalid:8443/"},
      {"file:///srv/a.html", "file", "", "", "/srv/a.html", "", "file:///srv/a.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    CefURLParts parts;
    ASSERT_TRUE(CefParseURL(c.url, parts));
    EXPECT_EQ(parts.scheme.ToString(), c.scheme);
    EXPECT_EQ(parts.host.ToString(), c.host);
    EXPECT_EQ(parts.port.ToString(), c.port);
    EXPECT_EQ(parts.path.ToString(), c.path);
    EXPECT_EQ(parts.query.ToString(), c.query);
    EXPECT_EQ(parts.spec.ToString(), c.canonical);
  }
}

TEST_F(CefParseUrlTest, OtherSchemesAndRefusals) {
  CefURLParts parts;
  // A non-standard scheme keeps everything after the colon as the path, with no host and no
  // leading slash added.
  ASSERT_TRUE(CefParseURL("plain:some/thing?q", parts));
  EXPECT_EQ(parts.host.ToString(), "");
  EXPECT_EQ(parts.path.ToString(), "some/thing");
  EXPECT_EQ(parts.query.ToString(), "q");
  ASSERT_TRUE(CefParseURL("about:blank", parts));
  EXPECT_EQ(parts.path.ToString(), "blank");

  // Refused in order: empty input, no scheme, a bare path, an http URL with an empty host, a port
  // above 65535, a non-numeric port, and a scheme that starts with a digit.
  for (const char* bad : {"", "no scheme", "/zip/a.html", "http://", "http://h:99999/",
                          "http://h:12ab/", "1http://h/"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(CefParseURL(bad, parts));
  }
}

TEST_F(CefParseUrlTest, RegistrationOnceAndStandardOnlyWhenAsked) {
  auto registrar = cef_layer::CreateSchemeRegistrar();
  // The fixture has already registered "qzres", so a second registration fails, and so do empty
  // names and names containing a space.
  EXPECT_FALSE(registrar->AddCustomScheme("qzres", true, false, false));
  EXPECT_FALSE(registrar->AddCustomScheme("", true, false, false));
  EXPECT_FALSE(registrar->AddCustomScheme("bad scheme", true, false, false));
  // Lookup ignores case: "QZRES" finds the lower-case registration.
  EXPECT_TRUE(cef_layer::IsCustomScheme("QZRES"));
  EXPECT_TRUE(cef_layer::IsStandardScheme("qzres"));
  EXPECT_FALSE(cef_layer::IsStandardScheme("plain"));
  EXPECT_FALSE(cef_layer::IsCustomScheme("http"));
}

}  // namespace
