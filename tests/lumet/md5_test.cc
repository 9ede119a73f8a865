/*
 * Checks lumet's incremental MD5 against fixed digests. Each input is fed in pieces of 1, 7 and
 * 1000 bytes, so the result cannot depend on how the Update calls are split.
 */
#include "lumet/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Md5Text(const std::string& bytes, size_t piece) {
  lumet::Md5Hasher hasher;
  // With pieces of 7, the 80-digit input goes in as 11 pieces of 7 and one of 3. The empty input
  // skips Update and is hashed by Finish alone.
  for (size_t i = 0; i < bytes.size(); i += piece) {
    if (!hasher.Update(bytes.data() + i, std::min(piece, bytes.size() - i)))
      return "update failed";
  }
  lumet::Md5Digest digest{};
  if (!hasher.Finish(&digest)) return "finish failed";
  return lumet::Md5DigestToText(digest);
}

TEST(Md5Test, PublishedVectorsInAnyPieces) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890"
       "1234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {"kvMelonGit", "318e2eb956a7bf23e4ed7a531adf4bf9"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{1000}})
      EXPECT_EQ(Md5Text(c.bytes, piece), c.text) << c.bytes << " / " << piece;
  }
}

// Once Finish succeeds, the hasher rejects both further Update calls and a second Finish.
TEST(Md5Test, FinishedHasherRefusesMore) {
  lumet::Md5Hasher hasher;
  lumet::Md5Digest digest{};
  ASSERT_TRUE(hasher.Finish(&digest));
  EXPECT_FALSE(hasher.Update("a", 1));
  EXPECT_FALSE(hasher.Finish(&digest));
}

}  // namespace
