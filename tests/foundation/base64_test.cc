#include "foundation/base64.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::string Decode(const std::string& text, size_t* counter = nullptr) {
  size_t local = 0;
  size_t& c = counter ? *counter : local;
  return Base64Decode(text.data(), text.size(), c);
}

TEST(Base64Test, EncodesAndDecodesStandardVectors) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"abc", "YWJj"},
      {"ab", "YWI="},
      {"a", "YQ=="},
      {std::string("\x00\xFF\xFE\x3E\x3F", 5), "AP/+Pj8="},
      {std::string("\xFB\xEF\xBE", 3), "++++"},
      {std::string("\xFF\xFF\xFF", 3), "////"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes.data(), c.bytes.size()), c.text) << c.text;
    size_t counter = 0;
    EXPECT_EQ(Decode(c.text, &counter), c.bytes) << c.text;
    EXPECT_EQ(counter, c.bytes.size()) << c.text;
  }
}

TEST(Base64Test, EveryByteValueRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  for (size_t length = 0; length <= bytes.size(); length += 37) {
    const std::string text = Base64Encode(bytes.data(), length);
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(Decode(text), bytes.substr(0, length));
  }
}

TEST(Base64Test, CounterIsAddedTo) {
  size_t counter = 5;
  EXPECT_EQ(Decode("YQ==", &counter), "a");
  EXPECT_EQ(counter, 6u);
}

TEST(Base64Test, DecodeToleratesLineBreaksShortGroupsAndGarbage) {
  struct Case {
    std::string text;
    std::string bytes;
  };
  const Case cases[] = {
      // Line breaks between groups are skipped, also several and at the ends.
      {"Zm9v\r\nYmFy", "foobar"},
      {"Zm9v\nYmFy\r\n", "foobar"},
      {"\r\n\r\nZm9v\n\n\rYmE=", "fooba"},
      // A shorter last group gives its bytes; a lone character is ignored.
      {"Zm9vYmE", "fooba"},
      {"Zm9vYg", "foob"},
      {"Zm9vY", "foo"},
      {"Y", ""},
      {"\r\n", ""},
      // Outside the alphabet counts as 0.
      {"!!!!", std::string(3, '\0')},
      {"YW*j", "a`#"},
      // Padding ends a group; decoding goes on with the next one.
      {"YQ==YWI=", "aab"},
      {"YQ=xYQ==", "aa"},
  };
  for (const auto& c : cases) {
    size_t counter = 0;
    EXPECT_EQ(Decode(c.text, &counter), c.bytes) << c.text;
    EXPECT_EQ(counter, c.bytes.size()) << c.text;
  }
}

TEST(Base64Test, DecodeReadsNothingBeyondTheCount) {
  // Heap blocks of exactly the given size, so the sanitizer build catches a
  // read past the end.
  for (const std::string text : {"Y", "YW", "YWJ", "YWJj", "YWJjY", "\r", "YWJj\n"}) {
    auto block = std::make_unique<char[]>(text.size());
    std::copy(text.begin(), text.end(), block.get());
    size_t counter = 0;
    const std::string bytes = Base64Decode(block.get(), text.size(), counter);
    EXPECT_EQ(bytes.size(), counter) << text;
  }
  size_t counter = 0;
  EXPECT_EQ(Base64Decode("YWJjYWJj", 4, counter), "abc");
  EXPECT_EQ(counter, 3u);
}

}  // namespace
