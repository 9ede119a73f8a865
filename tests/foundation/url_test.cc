#include "foundation/url.h"

#include <gtest/gtest.h>

#include "platform/base/utf.h"

namespace {

TEST(CUrlTest, ParseTable) {
  struct Case {
    const wchar_t* text;
    std::wstring scheme;
    std::wstring host;
    uint16_t port;
    std::wstring path;
    bool valid;
    int service;
    std::wstring text_form;
  };
  const Case cases[] = {
      {L"http://Files.Example.invalid/a/b.zip", L"HTTP", L"Files.Example.invalid", 80,
       L"/a/b.zip", true, INTERNET_SERVICE_HTTP, L"HTTP://Files.Example.invalid:80/a/b.zip"},
      {L"HtTpS://h.invalid/x", L"HTTPS", L"h.invalid", 443, L"/x", true,
       INTERNET_SERVICE_HTTP, L"HTTPS://h.invalid:443/x"},
      {L"ftp://h.invalid/f.bin", L"FTP", L"h.invalid", 21, L"/f.bin", true,
       INTERNET_SERVICE_FTP, L"FTP://h.invalid:21/f.bin"},
      // An unknown scheme has no default port, and its text form none either.
      {L"gopher://h.invalid/x", L"GOPHER", L"h.invalid", 0, L"/x", true, 0,
       L"GOPHER://h.invalid/x"},
      {L"http://h.invalid:8080/a", L"HTTP", L"h.invalid", 8080, L"/a", true,
       INTERNET_SERVICE_HTTP, L"HTTP://h.invalid:8080/a"},
      // No path: "/", whether or not a port is written.
      {L"http://h.invalid", L"HTTP", L"h.invalid", 80, L"/", true, INTERNET_SERVICE_HTTP,
       L"HTTP://h.invalid:80/"},
      {L"http://127.0.0.1:8080", L"HTTP", L"127.0.0.1", 8080, L"/", true,
       INTERNET_SERVICE_HTTP, L"HTTP://127.0.0.1:8080/"},
      // The query and a colon in the path stay in the path.
      {L"http://h_1.invalid/p:q/r?a=b&c=d:e", L"HTTP", L"h_1.invalid", 80,
       L"/p:q/r?a=b&c=d:e", true, INTERNET_SERVICE_HTTP,
       L"HTTP://h_1.invalid:80/p:q/r?a=b&c=d:e"},
      // Without "://" there is no scheme, so nothing is fetched.
      {L"h.invalid/a/b.zip", L"", L"h.invalid", 0, L"/a/b.zip", false, 0, L""},
      {L"http:///x", L"HTTP", L"", 80, L"/x", false, INTERNET_SERVICE_HTTP, L""},
      {L"", L"", L"", 0, L"/", false, 0, L""},
      // A user name before the host would make a client connect to the part
      // after "@" while the text shows the part before it.
      {L"http://files.example.invalid@127.0.0.1/x", L"HTTP",
       L"files.example.invalid@127.0.0.1", 80, L"/x", false, INTERNET_SERVICE_HTTP, L""},
      // With a password the colon splits the user part off as the "port".
      {L"http://u:p@127.0.0.1/x", L"HTTP", L"u", 0, L"/x", false, INTERNET_SERVICE_HTTP,
       L""},
      {L"http://h.invalid:99999/x", L"HTTP", L"h.invalid", 0, L"/x", false,
       INTERNET_SERVICE_HTTP, L""},
      {L"http://h.invalid:0/x", L"HTTP", L"h.invalid", 0, L"/x", false,
       INTERNET_SERVICE_HTTP, L""},
      {L"http://h.invalid:/x", L"HTTP", L"h.invalid", 0, L"/x", false,
       INTERNET_SERVICE_HTTP, L""},
      {L"http://[::1]:8080/x", L"HTTP", L"[::1]", 8080, L"/x", false, INTERNET_SERVICE_HTTP,
       L""},
      {L"http://h.invalid\r\nX: y/x", L"HTTP", L"h.invalid\r\nX", 0, L"/x", false,
       INTERNET_SERVICE_HTTP, L""},
      {L"http://\u4E2D\u6587.invalid/x", L"HTTP", L"\u4E2D\u6587.invalid", 80, L"/x", false,
       INTERNET_SERVICE_HTTP, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::WideToUTF8(c.text));
    const CUrl url(c.text);
    EXPECT_EQ(url.scheme(), c.scheme);
    EXPECT_EQ(url.host(), c.host);
    EXPECT_EQ(url.port(), c.port);
    EXPECT_EQ(url.path(), c.path);
    EXPECT_EQ(url.IsValid(), c.valid);
    EXPECT_EQ(url.GetServiceType(), c.service);
    EXPECT_EQ(url.ToString(), c.text_form);
  }
}

TEST(CUrlTest, NullTextAndReparseLeaveNothingBehind) {
  CUrl url(static_cast<const wchar_t*>(nullptr));
  EXPECT_FALSE(url.IsValid());
  EXPECT_EQ(url.path(), L"");

  url.Parse(L"http://a.invalid:99999/x");
  url.Parse(L"https://b.invalid/y");
  EXPECT_TRUE(url.IsValid());
  EXPECT_EQ(url.port(), 443);
  url.Parse(nullptr);
  EXPECT_EQ(url.ToString(), L"");
  EXPECT_EQ(url.host(), L"");
}

}  // namespace
