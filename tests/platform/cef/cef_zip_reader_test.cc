/*
 * Tests CefZipReader over memory and file streams, using archives built by test_support with
 * per-entry name, content, encrypted flag and optional damaged flag. A read follows MoveToFile or
 * iteration to pick an entry, OpenFile with the password (or "" for unencrypted entries), ReadFile
 * until it returns 0, and CloseFile. The tests check case-insensitive lookup, wrong passwords,
 * damaged entries producing read errors, and Create returning null when the stream is not an
 * archive.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/cef/cef_stream.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace {

using test_support::ZipFixtureEntry;

constexpr char kPassword[] = "{6D2F1C0A-95E3-4B7E-A1D8-3F60C2E91B57}";

CefRefPtr<CefZipReader> ReaderOver(const std::string& bytes) {
  std::string copy = bytes;
  return CefZipReader::Create(CefStreamReader::CreateForData(copy.data(), copy.size()));
}

// Reads the open entry to its end; -1 when a read failed.
long ReadAll(CefRefPtr<CefZipReader> reader, std::string* out) {
  char buffer[7];  // small, so that entries take several reads
  for (;;) {
    // A negative count means a read error and 0 means the end of the entry; anything else is
    // appended.
    int n = reader->ReadFile(buffer, sizeof(buffer));
    if (n < 0) return -1;
    if (n == 0) return static_cast<long>(out->size());
    out->append(buffer, n);
  }
}

TEST(CefZipReaderTest, ZipCryptoEntriesFoundInAnyCaseAndRead) {
  std::string page = "<html><body>页面</body></html>";
  auto zip = test_support::BuildZip({{"index.html", page, true},
                                     {"js/main.js", "var a = 1;", true},
                                     {"plain.txt", "open", false}},
                                    kPassword);
  ASSERT_TRUE(zip);
  auto reader = ReaderOver(*zip);
  ASSERT_TRUE(reader);

  // The second argument asks for a case-sensitive match: "INDEX.html" fails with true and finds
  // "index.html" with false.
  EXPECT_FALSE(reader->MoveToFile("INDEX.html", true));
  ASSERT_TRUE(reader->MoveToFile("INDEX.html", false));
  EXPECT_EQ(reader->GetFileName().ToString(), "index.html");
  // The size is the uncompressed byte count; the page contains multi-byte UTF-8 characters, so it
  // is measured in bytes, not characters.
  EXPECT_EQ(reader->GetFileSize(), static_cast<int64>(page.size()));
  ASSERT_TRUE(reader->OpenFile(kPassword));
  std::string content;
  EXPECT_EQ(ReadAll(reader, &content), static_cast<long>(page.size()));
  EXPECT_EQ(content, page);
  EXPECT_TRUE(reader->Eof());
  EXPECT_EQ(reader->ReadFile(&content[0], 1), 0);  // still 0 at the end
  EXPECT_TRUE(reader->CloseFile());

  ASSERT_TRUE(reader->MoveToFile("JS/Main.JS", false));
  ASSERT_TRUE(reader->OpenFile(kPassword));
  content.clear();
  ReadAll(reader, &content);
  EXPECT_EQ(content, "var a = 1;");

  // Without a password an encrypted entry does not open; a plain one does.
  ASSERT_TRUE(reader->MoveToFile("index.html", true));
  EXPECT_FALSE(reader->OpenFile(""));
  ASSERT_TRUE(reader->MoveToFile("plain.txt", true));
  ASSERT_TRUE(reader->OpenFile(""));
  content.clear();
  ReadAll(reader, &content);
  EXPECT_EQ(content, "open");

  int count = 0;
  // MoveToFirstFile and MoveToNextFile visit each entry once and return false after the last, so
  // all three are counted.
  for (bool more = reader->MoveToFirstFile(); more; more = reader->MoveToNextFile()) ++count;
  EXPECT_EQ(count, 3);
  EXPECT_FALSE(reader->MoveToFile("missing.html", false));
}

TEST(CefZipReaderTest, AWrongPasswordNeverYieldsTheContent) {
  std::string secret(2000, 'x');
  auto zip = test_support::BuildZip({{"index.html", secret, true}}, kPassword);
  ASSERT_TRUE(zip);
  // Each wrong password gets a fresh reader so that no earlier failed open affects it.
  for (const char* wrong : {"{00000000-0000-0000-0000-000000000000}", "wrong", "x"}) {
    SCOPED_TRACE(wrong);
    auto reader = ReaderOver(*zip);
    ASSERT_TRUE(reader->MoveToFile("index.html", true));
    // The one check byte lets about 1 in 256 wrong passwords open the entry;
    // then the CRC fails the read.
    if (reader->OpenFile(wrong)) {
      std::string content;
      // If a wrong password passes the check byte, the whole read must fail instead of returning
      // any decrypted bytes.
      EXPECT_EQ(ReadAll(reader, &content), -1);
    }
  }
}

TEST(CefZipReaderTest, ADamagedEntryEndsInAReadError) {
  std::string content(5000, 'a');
  // Both the stored and the encrypted case are covered; 5000 bytes spans many 7-byte reads before
  // the damage is detected.
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    auto zip = test_support::BuildZip(
        {{"good.txt", "fine", encrypted}, {"bad.txt", content, encrypted, /*damaged=*/true}},
        kPassword);
    ASSERT_TRUE(zip);
    auto reader = ReaderOver(*zip);
    ASSERT_TRUE(reader->MoveToFile("bad.txt", true));
    ASSERT_TRUE(reader->OpenFile(encrypted ? kPassword : ""));
    std::string read;
    EXPECT_EQ(ReadAll(reader, &read), -1);
    // The other entry is unaffected.
    ASSERT_TRUE(reader->MoveToFile("good.txt", true));
    ASSERT_TRUE(reader->OpenFile(encrypted ? kPassword : ""));
    read.clear();
    // good.txt still reads all 4 bytes after the failure, so one bad entry does not spoil the
    // reader.
    EXPECT_EQ(ReadAll(reader, &read), 4);
  }
}

TEST(CefZipReaderTest, FileStreamsAndNonArchives) {
  test_support::ScopedTempDir dir;
  auto path = dir.path() / "pack.pak";
  ASSERT_TRUE(test_support::WriteZipFixture(path, {{"a.css", "body{}", true}}, kPassword));
  auto reader = CefZipReader::Create(CefStreamReader::CreateForFile(path.string()));
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->MoveToFile("a.css", false));
  ASSERT_TRUE(reader->OpenFile(kPassword));
  std::string content;
  ReadAll(reader, &content);
  EXPECT_EQ(content, "body{}");

  // CreateForFile returns null for a path that does not exist.
  EXPECT_EQ(CefStreamReader::CreateForFile((dir.path() / "missing").string()), nullptr);
  // Create returns null for data that is not an archive, including empty data.
  EXPECT_EQ(ReaderOver("not a zip archive at all"), nullptr);
  EXPECT_EQ(ReaderOver(""), nullptr);
  // A folder where the pack should be.
  EXPECT_EQ(CefZipReader::Create(CefStreamReader::CreateForFile(dir.path().string())), nullptr);
}

TEST(CefStreamReaderTest, DataStreamReadsSeeksAndEnds) {
  char data[] = "0123456789";
  auto stream = CefStreamReader::CreateForData(data, 10);
  data[0] = 'X';  // the stream holds its own copy
  char buffer[4] = {};
  EXPECT_EQ(stream->Read(buffer, 1, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  // Seek returns 0 on success; -2 from SEEK_END on 10 bytes moves to position 8.
  EXPECT_EQ(stream->Seek(-2, SEEK_END), 0);
  EXPECT_EQ(stream->Tell(), 8);
  // Only 2 bytes remain after position 8, so a 4-byte read returns 2 and the stream is then at its
  // end.
  EXPECT_EQ(stream->Read(buffer, 1, 4), 2u);
  EXPECT_TRUE(stream->Eof());
  EXPECT_NE(stream->Seek(-1, SEEK_SET), 0);
  // A negative position and a position past the 10-byte end are both refused with a non-zero
  // result.
  EXPECT_NE(stream->Seek(11, SEEK_SET), 0);
}

}  // namespace
