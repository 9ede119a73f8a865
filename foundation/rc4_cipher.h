// The RC4 cipher of stored values (the login token, the pages' cipher
// requests). The key is the MD5 of the password setting's bytes: its first
// 5 bytes followed by 11 zero bytes form the 16-byte RC4 key, so values
// written by earlier runs stay readable. Every call restarts the key stream.
// Safe for concurrent use by multiple threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

// XORs the RC4 key stream of `key` over `data` in place (encrypts and
// decrypts alike); a key of 1 to 256 bytes.
void Rc4Transform(const uint8_t* key, size_t key_length, uint8_t* data,
                  size_t length);

class RC4Cipher {
 public:
  // Encryption takes the data and its terminating zero in a buffer of this
  // size, so data of this many bytes or more cannot be encrypted.
  static constexpr size_t kEncryptBufferSize = 255;

  RC4Cipher() = default;
  ~RC4Cipher();
  RC4Cipher(const RC4Cipher&) = delete;
  RC4Cipher& operator=(const RC4Cipher&) = delete;

  // Clears the state and derives the key; the owner calls it once before use.
  void Init();
  // True at once when the key is held; otherwise derives it from the
  // password setting and tells whether that worked.
  bool AcquireKey();

  // Enciphers `length` bytes followed by one zero byte into `out` (length + 1
  // bytes): 1 on success; -1 with last_error() set when no key is held, the
  // data is 255 bytes or longer, or an argument is null. `out` is cleared on
  // failure.
  int Encrypt(const void* data, size_t length, std::string* out);
  // Deciphers `length` bytes followed by one zero byte into `out` (length + 1
  // bytes; no length limit). For the n + 1 bytes of an enciphered text this
  // gives the text, its zero and one meaningless byte: read the text up to
  // its first zero (out->c_str()), never beyond the output.
  int Decrypt(const void* data, size_t length, std::string* out);

  // Forgets the key; the owner calls it once at the end (the destructor does
  // it too).
  void Close();

  // The Windows error code of the last failed call, 0 when none failed.
  uint32_t last_error() const;

 private:
  static constexpr size_t kKeySize = 16;

  int Transform(const void* data, size_t length, size_t limit, std::string* out);
  bool AcquireKeyLocked();

  mutable std::mutex mutex_;
  uint32_t last_error_ = 0;
  bool have_key_ = false;
  uint8_t key_[kKeySize] = {};
};
