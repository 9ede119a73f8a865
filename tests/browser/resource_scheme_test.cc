/*
 * Checks the qzres scheme, which serves pages out of an encrypted zip pack in the program folder.
 * The fixture registers the scheme and points the program folder at a temp dir, where each test
 * writes a pack under the password from settings. Serve then drives a resource handler the way the
 * browser would, collecting MIME type, status, headers and body. Other tests call the path-to-MIME
 * lookup and GetPackStream directly, tamper with pack headers, and exercise the CefZipReader
 * wrapper over a file.
 */
#include "browser/resource_scheme.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <map>
#include <optional>

#include "platform/base/edition.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "platform/cef/cef_url.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace browser_test {
namespace {

namespace fs = std::filesystem;
using test_support::ZipFixtureEntry;

struct Served {
  std::string mime_type;
  int status = 0;
  std::string body;
  std::multimap<std::string, std::string> headers;
};

// The test reads to the end in one loop, so the callbacks handed to the handler need do nothing.
class NoopCallback : public CefCallback {
 public:
  void Continue() override {}
  void Cancel() override {}

 private:
  IMPLEMENT_REFCOUNTING(NoopCallback);
};

// What the handler for `url` serves; none when there is no handler.
std::optional<Served> Serve(const std::string& url) {
  // A null handler means the URL is not served; that is reported as no value rather than as an
  // empty response.
  CefRefPtr<CefResourceHandler> handler = tamwick_schemes::CreatePackResourceHandler(url);
  if (!handler) return std::nullopt;
  CefRefPtr<CefCallback> callback = new NoopCallback();
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  EXPECT_TRUE(handler->ProcessRequest(request, callback));
  CefRefPtr<CefResponse> response = CefResponse::Create();
  int64 length = 0;
  CefString redirect;
  handler->GetResponseHeaders(response, length, redirect);
  CefResponse::HeaderMap headers;
  response->GetHeaderMap(headers);
  Served served{response->GetMimeType().ToString(), response->GetStatus(), "", {}};
  for (const auto& [name, value] : headers) served.headers.emplace(name.ToString(), value.ToString());
  // A 7-byte buffer forces many reads: a 70000-byte body takes 10000 calls, so chunk boundaries
  // get exercised.
  char buffer[7];
  int read = 0;
  // Reading stops when ReadResponse returns false.
  while (handler->ReadResponse(buffer, sizeof(buffer), read, callback))
    served.body.append(buffer, read);
  return served;
}

std::string Pattern(size_t size) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + "\n";
  text.resize(size);
  return text;
}

// Writes `value` little-endian, lowest byte first, as zip headers store their integers.
void SetLe32(std::string* s, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// Claims `size` as the uncompressed size of every entry, in the local and
// the central headers, as a damaged or hostile pack would.
void ClaimSize(std::string* zip, uint32_t size) {
  // The uncompressed size sits 22 bytes into a local file header and 24 bytes into a central
  // directory header.
  for (size_t at = 0; (at = zip->find(std::string("PK\x03\x04", 4), at)) != std::string::npos;
       at += 4)
    SetLe32(zip, at + 22, size);
  for (size_t at = 0; (at = zip->find(std::string("PK\x01\x02", 4), at)) != std::string::npos;
       at += 4)
    SetLe32(zip, at + 24, size);
}

class ResourceSchemeTest : public testing::Test {
 protected:
  // The scheme must be registered before any handler is made, and exactly one scheme, "qzres", is
  // expected.
  void SetUp() override {
    std::vector<CefString> schemes;
    tamwick_schemes::RegisterCustomSchemes(cef_layer::CreateSchemeRegistrar(), schemes);
    ASSERT_EQ(schemes.size(), 1u);
    EXPECT_EQ(schemes[0].ToString(), "qzres");
    base::SetProgramFolderForTesting(dir_.path());
  }
  // Undoes each global change SetUp or a test makes: the registered schemes, the program folder
  // override and the running edition.
  void TearDown() override {
    cef_layer::ClearCustomSchemes();
    base::SetProgramFolderForTesting(previous_);
    base::SetCurrentEdition(base::ClientEdition::kClassic);
  }
  // This is the classic edition's pack; the retail edition reads "resources.pak", as the edition
  // test shows.
  fs::path PackPath() const { return dir_.path() / "resources-classic.pak"; }
  std::string Password() const { return base::GetSetting(base::kResourcePackPassword); }
  void WritePack(const std::vector<ZipFixtureEntry>& entries, const std::string& password) {
    ASSERT_TRUE(test_support::WriteZipFixture(PackPath(), entries, password));
  }

  // Declared before dir_, so the earlier override is captured at construction, before SetUp
  // replaces it.
  fs::path previous_ = base::ProgramFolderOverrideForTesting();
  test_support::ScopedTempDir dir_;
};

TEST_F(ResourceSchemeTest, TheSchemeIsStandardNotLocalNotIsolated) {
  std::vector<cef_layer::CustomScheme> schemes = cef_layer::CustomSchemes();
  ASSERT_EQ(schemes.size(), 1u);
  EXPECT_EQ(schemes[0].name, "qzres");
  EXPECT_TRUE(schemes[0].is_standard);
  EXPECT_FALSE(schemes[0].is_local);
  EXPECT_FALSE(schemes[0].is_display_isolated);
  CefRefPtr<tamwick_schemes::ClientSchemeHandlerFactory> factory =
      new tamwick_schemes::ClientSchemeHandlerFactory();
  // A request with no URL gets no handler from the factory.
  EXPECT_EQ(factory->Create(nullptr, nullptr, "qzres", CefRequest::Create()), nullptr);
}

TEST_F(ResourceSchemeTest, MimeTypesByExactExtension) {
  const struct {
    const char* path;
    bool served;
    const char* mime_type;
  } kRows[] = {
      {"a.html", true, "text/html"},
      {"js/a.js", true, "text/javascript"},
      {"a.css", true, "text/css"},
      {"a.png", true, "image/png"},
      {"a.jpg", true, "image/jpg"},
      {"a.gif", true, "image/gif"},
      {"a.b.html", true, "text/html"},
      {"noext", true, ""},
      {"a.htm", false, ""},
      {"a.jpeg", false, ""},
      {"a.svg", false, ""},
      {"a.json", false, ""},
      {"a.ico", false, ""},
      {"a.woff", false, ""},
      {"a.HTML", false, ""},
      {"a.Js", false, ""},
      {"a.", false, ""},
      {"a.html/b", false, ""},
  };
  // mime_type starts as "stale", so the check shows it is overwritten both when a type is found
  // and, with an empty string, when it is not.
  for (const auto& row : kRows) {
    std::string mime_type = "stale";
    EXPECT_EQ(tamwick_schemes::GetMimeTypeForPath(row.path, mime_type), row.served) << row.path;
    EXPECT_EQ(mime_type, row.mime_type) << row.path;
  }
}

TEST_F(ResourceSchemeTest, UrlsServeTheirPackEntries) {
  const std::string index = "<html>首页</html>";
  const std::string script = Pattern(70000);  // spans several reads
  // Bytes that include a zero check that the body is copied by length, not as a C string.
  const std::string image = std::string("\xff\xd8\xff\x00jpg", 7);
  WritePack({{"index.html", index, true},
             {"js/main.js", script, true},
             {"img/a.jpg", image, true},
             {"a b.html", "space", true},
             {"a.json", "{}", true},
             {"noext", "x", true},
             {"empty.html", "", true}},
            Password());

  // The host must be "zip" after lower-casing, and the path finds entries regardless of case. The
  // extension check is case-sensitive, so INDEX.html is served and index.HTML is not. Queries,
  // fragments and dot segments are dropped before lookup. An entry that is empty, missing or has
  // no MIME type gets no handler.
  const struct {
    const char* url;
    const char* mime_type;  // null: not served
    const std::string* body;
  } kRows[] = {
      {"qzres:///zip/index.html", "text/html", &index},
      {"qzres://zip/index.html", "text/html", &index},
      {"qzres://zip/INDEX.html", "text/html", &index},
      {"qzres://ZIP/index.html", "text/html", &index},  // hosts are lower-cased
      {"qzres://zip/js/main.js?x=1#f", "text/javascript", &script},
      {"qzres://zip/js/../index.html", "text/html", &index},
      {"qzres://zip/img/a.jpg", "image/jpg", &image},
      {"qzres://zip/index.HTML", nullptr, nullptr},
      {"qzres://zip/noext", nullptr, nullptr},
      {"qzres://zip/a.json", nullptr, nullptr},
      {"qzres://zip/a%20b.html", nullptr, nullptr},  // escapes are not decoded
      {"qzres://zap/index.html", nullptr, nullptr},
      {"qzres://zip.other/index.html", nullptr, nullptr},
      {"http://zip/index.html", nullptr, nullptr},
      {"QZRES://zip/index.html", nullptr, nullptr},
      {"qzres://zip/", nullptr, nullptr},
      {"qzres://zip", nullptr, nullptr},
      {"qzres://zip/empty.html", nullptr, nullptr},
      {"qzres://zip/missing.html", nullptr, nullptr},
  };
  for (const auto& row : kRows) {
    std::optional<Served> served = Serve(row.url);
    if (!row.mime_type) {
      EXPECT_FALSE(served) << row.url;
      continue;
    }
    ASSERT_TRUE(served) << row.url;
    EXPECT_EQ(served->mime_type, row.mime_type) << row.url;
    EXPECT_EQ(served->status, 200) << row.url;
    EXPECT_EQ(served->body, *row.body) << row.url;
    // Documents run the pack's own script files only.
    std::multimap<std::string, std::string> headers;
    if (row.mime_type == std::string("text/html"))
      headers.emplace("Content-Security-Policy", "script-src 'self'");
    EXPECT_EQ(served->headers, headers) << row.url;
  }
}

TEST_F(ResourceSchemeTest, ThePackOfTheRunningEditionIsReadAnewPerRequest) {
  // Before any pack exists the URL gets no handler.
  EXPECT_FALSE(Serve("qzres://zip/index.html"));  // no pack
  // The retail pack is written too, so both editions' packs exist side by side.
  ASSERT_TRUE(test_support::WriteZipFixture(dir_.path() / "resources.pak",
                                            {{"index.html", "retail", true}}, Password()));
  WritePack({{"index.html", "classic", true}}, Password());
  EXPECT_EQ(Serve("qzres://zip/index.html")->body, "classic");
  base::SetCurrentEdition(base::ClientEdition::kRetail);
  EXPECT_EQ(Serve("qzres://zip/index.html")->body, "retail");
  base::SetCurrentEdition(base::ClientEdition::kClassic);
  // Replaced while running: the next request reads the new pack.
  WritePack({{"index.html", "replaced", true}}, Password());
  EXPECT_EQ(Serve("qzres://zip/index.html")->body, "replaced");
  // A folder or a file that is no archive in its place serves nothing.
  test_support::WriteFile(PackPath(), "not a zip archive");
  EXPECT_FALSE(Serve("qzres://zip/index.html"));
  fs::remove(PackPath());
  fs::create_directory(PackPath());
  // A directory in the pack's place yields no stream.
  EXPECT_FALSE(tamwick_schemes::GetPackStream("index.html"));
}

TEST_F(ResourceSchemeTest, OnlyEntriesThatReadWholeUnderThePackPasswordAreServed) {
  // The fourth field corrupts bad.html, so it is refused while its sound neighbour is served.
  WritePack({{"index.html", Pattern(5000), true}, {"bad.html", Pattern(5000), true, true}},
            Password());
  EXPECT_TRUE(Serve("qzres://zip/index.html"));
  EXPECT_FALSE(Serve("qzres://zip/bad.html"));  // one flipped byte

  // An entry written under a password other than the one in settings is refused.
  WritePack({{"index.html", Pattern(5000), true}}, "{00000000-0000-0000-0000-000000000000}");
  EXPECT_FALSE(Serve("qzres://zip/index.html"));
  // A wrong password that passes the cipher's one-byte header check still
  // serves nothing: the content ends in a CRC error.
  std::string found;
  {
    int error = 0;
    zip_t* archive = zip_open(PackPath().c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    // With the cipher checking a single header byte, about one wrong password in 256 is accepted
    // at open, so 4096 candidates make a miss very unlikely.
    for (int i = 0; i < 4096 && found.empty(); ++i) {
      std::string candidate = "wrong-" + std::to_string(i);
      zip_file_t* file = zip_fopen_encrypted(archive, "index.html", 0, candidate.c_str());
      if (file) {
        found = candidate;
        zip_fclose(file);
      }
    }
    // The archive was opened only to search, so it is discarded unchanged.
    zip_discard(archive);
  }
  ASSERT_FALSE(found.empty());
  // Each override lasts for its scope; the second nests inside the first and wins.
  base::ScopedSettingOverride wrong(base::kResourcePackPassword, found);
  EXPECT_FALSE(tamwick_schemes::GetPackStream("index.html"));
  base::ScopedSettingOverride right(base::kResourcePackPassword,
                                    "{00000000-0000-0000-0000-000000000000}");
  EXPECT_TRUE(tamwick_schemes::GetPackStream("index.html"));
}

TEST_F(ResourceSchemeTest, AnEntryClaimingMoreThanTheCapIsRefused) {
  std::optional<std::string> zip =
      test_support::BuildZip({{"index.html", "small", true}}, Password());
  ASSERT_TRUE(zip);
  // A claimed size far beyond the cap is refused.
  ClaimSize(&*zip, 0x7fffff00u);
  test_support::WriteFile(PackPath(), *zip);
  EXPECT_FALSE(tamwick_schemes::GetPackStream("index.html"));
  // Just over the cap is refused too; a claimed size the entry does not
  // fill fails the whole-read check.
  ClaimSize(&*zip, static_cast<uint32_t>(tamwick_schemes::kMaxPackEntrySize + 1));
  test_support::WriteFile(PackPath(), *zip);
  EXPECT_FALSE(tamwick_schemes::GetPackStream("index.html"));
  // "small" is 5 bytes: claiming 6 leaves the read one byte short and fails, while claiming
  // exactly 5 passes.
  ClaimSize(&*zip, 6);
  test_support::WriteFile(PackPath(), *zip);
  EXPECT_FALSE(tamwick_schemes::GetPackStream("index.html"));
  ClaimSize(&*zip, 5);
  test_support::WriteFile(PackPath(), *zip);
  EXPECT_TRUE(tamwick_schemes::GetPackStream("index.html"));
}

TEST_F(ResourceSchemeTest, TheZipReaderOverAFileWalksFindsAndReadsEntries) {
  // Only a.html is encrypted, under "pw"; Dir/B.css is stored plain under a mixed-case name.
  WritePack({{"a.html", "first", true}, {"Dir/B.css", "second", false}}, "pw");
  CefRefPtr<CefZipReader> zip =
      CefZipReader::Create(CefStreamReader::CreateForFile(PackPath().string()));
  ASSERT_TRUE(zip);
  ASSERT_TRUE(zip->MoveToFirstFile());
  EXPECT_EQ(zip->GetFileName().ToString(), "a.html");
  EXPECT_EQ(zip->GetFileSize(), 5);
  ASSERT_TRUE(zip->MoveToNextFile());
  EXPECT_EQ(zip->GetFileName().ToString(), "Dir/B.css");
  EXPECT_FALSE(zip->MoveToNextFile());
  // The second argument is case sensitivity: a case-sensitive match fails on the lower-cased name,
  // and a case-insensitive one finds it.
  EXPECT_FALSE(zip->MoveToFile("dir/b.css", true));
  ASSERT_TRUE(zip->MoveToFile("dir/b.css", false));
  ASSERT_TRUE(zip->OpenFile(""));  // a plain entry needs no password
  char buffer[16];
  EXPECT_EQ(zip->ReadFile(buffer, sizeof(buffer)), 6);
  EXPECT_EQ(std::string(buffer, 6), "second");
  // After the whole entry is read, ReadFile returns 0 and Eof turns true.
  EXPECT_EQ(zip->ReadFile(buffer, sizeof(buffer)), 0);
  EXPECT_TRUE(zip->Eof());
  ASSERT_TRUE(zip->MoveToFile("a.html", true));
  EXPECT_FALSE(zip->OpenFile(""));  // encrypted
  ASSERT_TRUE(zip->OpenFile("pw"));
  EXPECT_EQ(zip->ReadFile(buffer, 3), 3);
  EXPECT_EQ(zip->Tell(), 3);
  EXPECT_TRUE(zip->Close());
  // After Close the reader can no longer walk entries.
  EXPECT_FALSE(zip->MoveToFirstFile());

  // A null stream, or data that is no archive, yields no reader.
  EXPECT_FALSE(CefZipReader::Create(nullptr));
  std::string not_zip = "plain text, no archive";
  EXPECT_FALSE(CefZipReader::Create(
      CefStreamReader::CreateForData(not_zip.data(), not_zip.size())));
}

}  // namespace
}  // namespace browser_test
