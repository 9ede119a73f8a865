/*
 * Checks the RC4 key-stream routine against one fixed vector, and checks the RC4Cipher wrapper's
 * stored outputs, length limits and failure states. RC4Cipher is used as Init, then any number of
 * Encrypt or Decrypt calls, then Close. After Close, AcquireKey brings the key back. Encrypt and
 * Decrypt return 1 on success and -1 on failure, with the reason left in last_error. Expected
 * ciphertexts are compared as Base64 text and hold only for the default password setting.
 */
#include "foundation/rc4_cipher.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/base64.h"
#include "platform/base/settings.h"
#include "platform/base/win_error.h"

namespace {

TEST(Rc4TransformTest, MatchesTheFirstPublishedVector) {
  // 40-bit key 0102030405, key stream bytes 0 to 31.
  const uint8_t key[] = {1, 2, 3, 4, 5};
  // Enciphering zeros yields the bare key stream, because each output byte is the stream byte
  // XORed with zero.
  std::string stream(32, '\0');
  Rc4Transform(key, sizeof(key), reinterpret_cast<uint8_t*>(stream.data()),
               stream.size());
  EXPECT_EQ(stream,
            "\xb2\x39\x63\x05\xf0\x3d\xc0\x27\xcc\xc3\x52\x4a\x0a\x11\x18\xa8"
            "\x69\x82\x94\x4f\x18\xfc\x82\xd5\x89\xc4\x03\xa4\x7a\x0d\x09\x19");
}

std::string EncryptToBase64(RC4Cipher& cipher, const std::string& text) {
  std::string out;
  // Any result other than 1 becomes "failed", a string no expected value here equals, so a failed
  // call shows as a mismatch rather than as an empty compare.
  if (cipher.Encrypt(text.data(), text.size(), &out) != 1) return "failed";
  return Base64Encode(out.data(), out.size());
}

TEST(RC4CipherTest, DefaultPasswordGivesTheStoredForms) {
  // The expected forms below hold only for this password, so the default is checked first to tell
  // a changed setting apart from a broken cipher.
  EXPECT_EQ(base::GetSetting(base::kCipherPassword), "kvMelonGit");
  RC4Cipher cipher;
  cipher.Init();
  // Every call starts the key stream afresh, so repeating a call repeats
  // its result.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(EncryptToBase64(cipher, "abc"), "Dxs8UA==");
    EXPECT_EQ(EncryptToBase64(cipher, "token-123"), "GhY0NfgRrXMbPA==");
  }
  // last_error stays 0 after the successful calls.
  EXPECT_EQ(cipher.last_error(), 0u);
  cipher.Close();
}

TEST(RC4CipherTest, PasswordSettingChangesTheKey) {
  base::ScopedSettingOverride password(base::kCipherPassword, "another");
  RC4Cipher cipher;
  cipher.Init();
  const std::string other = EncryptToBase64(cipher, "abc");
  EXPECT_NE(other, "Dxs8UA==");
  // A failed call would also differ from the default form, so this check makes sure the difference
  // comes from a different key.
  EXPECT_NE(other, "failed");
}

TEST(RC4CipherTest, LengthRulesAndRoundTrip) {
  RC4Cipher cipher;
  cipher.Init();
  const std::string text = "twenty-byte-text-ab!";
  ASSERT_EQ(text.size(), 20u);
  std::string enciphered;
  ASSERT_EQ(cipher.Encrypt(text.data(), text.size(), &enciphered), 1);
  // Encrypt enciphers the text plus a terminating zero byte: 20 bytes in, 21 out.
  EXPECT_EQ(enciphered.size(), 21u);
  std::string deciphered;
  ASSERT_EQ(cipher.Decrypt(enciphered.data(), enciphered.size(), &deciphered), 1);
  // Decrypt appends one more zero after the 21 deciphered bytes, 22 in all, so the result reads as
  // a C string and the enciphered zero comes back as the first terminator.
  ASSERT_EQ(deciphered.size(), 22u);
  EXPECT_EQ(deciphered.substr(0, 21), text + '\0');
  EXPECT_EQ(std::string(deciphered.c_str()), text);

  // The empty text enciphers its zero byte only.
  ASSERT_EQ(cipher.Encrypt(nullptr, 0, &enciphered), 1);
  EXPECT_EQ(enciphered.size(), 1u);

  // 254 text bytes plus the zero make 255, the largest input Encrypt accepts.
  const std::string longest(254, 'x');
  ASSERT_EQ(cipher.Encrypt(longest.data(), longest.size(), &enciphered), 1);
  EXPECT_EQ(enciphered.size(), 255u);
  ASSERT_EQ(cipher.Decrypt(enciphered.data(), enciphered.size(), &deciphered), 1);
  EXPECT_EQ(std::string(deciphered.c_str()), longest);

  const std::string too_long(255, 'x');
  // One more byte, 256 with the zero, fails with kErrorMoreData and leaves the output empty.
  EXPECT_EQ(cipher.Encrypt(too_long.data(), too_long.size(), &enciphered), -1);
  EXPECT_EQ(cipher.last_error(), base::kErrorMoreData);
  EXPECT_TRUE(enciphered.empty());

  // Decryption has no length limit.
  const std::string large(4000, 'y');
  ASSERT_EQ(cipher.Decrypt(large.data(), large.size(), &deciphered), 1);
  // Any number of bytes deciphers: 4000 come back as 4001 with the appended zero.
  EXPECT_EQ(deciphered.size(), 4001u);
}

TEST(RC4CipherTest, FailsWithoutKeyOrArguments) {
  std::string out = "stale";
  RC4Cipher cipher;  // never initialised
  // Without Init there is no key, so the call returns -1 with kErrorInvalidHandle and clears the
  // stale output.
  EXPECT_EQ(cipher.Encrypt("abc", 3, &out), -1);
  EXPECT_EQ(cipher.last_error(), base::kErrorInvalidHandle);
  EXPECT_TRUE(out.empty());

  cipher.Init();
  // Init sets last_error back to 0.
  EXPECT_EQ(cipher.last_error(), 0u);
  // A null text with a nonzero length, or a null output, is an invalid parameter.
  EXPECT_EQ(cipher.Encrypt(nullptr, 3, &out), -1);
  EXPECT_EQ(cipher.last_error(), base::kErrorInvalidParameter);
  EXPECT_EQ(cipher.Decrypt("abc", 3, nullptr), -1);

  cipher.Close();
  EXPECT_EQ(cipher.Decrypt("abc", 3, &out), -1);
  EXPECT_EQ(cipher.last_error(), base::kErrorInvalidHandle);
  // Close drops the key. AcquireKey gets it back without another Init, and Decrypt works again.
  EXPECT_TRUE(cipher.AcquireKey());
  EXPECT_EQ(cipher.Decrypt("abc", 3, &out), 1);
}

}  // namespace
