/*
 * Runs RC4 over values with a 16-byte key derived once from the password setting and kept until
 * Close. Init or AcquireKey must come first. Each Encrypt or Decrypt copies the data and one
 * trailing zero into a new buffer and restarts the key schedule over it. One mutex guards the key,
 * its flag and the last error, and the Locked helpers expect it held.
 */
#include "foundation/rc4_cipher.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

#include "lumet/md5.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/win_error.h"

namespace {

// The Windows build derived its key with the Base provider, which keeps
// 40 bits of the MD5 digest and pads them with zero salt to 128 bits.
constexpr size_t kEffectiveKeyBytes = 5;

}  // namespace

void Rc4Transform(const uint8_t* key, size_t key_length, uint8_t* data,
                  size_t length) {
  uint8_t state[256];
  for (int i = 0; i < 256; ++i) state[i] = static_cast<uint8_t>(i);
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    // key_length must be nonzero. The modulo repeats a shorter key, so a 16-byte key is cycled 16
    // times over the 256 steps.
    j = static_cast<uint8_t>(j + state[i] + key[i % key_length]);
    std::swap(state[i], state[j]);
  }
  uint8_t x = 0;
  uint8_t y = 0;
  for (size_t n = 0; n < length; ++n) {
    x = static_cast<uint8_t>(x + 1);
    y = static_cast<uint8_t>(y + state[x]);
    std::swap(state[x], state[y]);
    data[n] ^= state[static_cast<uint8_t>(state[x] + state[y])];
  }
  // Without this, the permutation would leave key-derived bytes on the stack.
  OPENSSL_cleanse(state, sizeof(state));
}

RC4Cipher::~RC4Cipher() { Close(); }

void RC4Cipher::Init() {
  std::lock_guard<std::mutex> lock(mutex_);
  last_error_ = 0;
  have_key_ = false;
  OPENSSL_cleanse(key_, sizeof(key_));
  // The result is dropped here, so a failure shows only through last_error() and through later
  // calls failing for want of a key.
  AcquireKeyLocked();
}

bool RC4Cipher::AcquireKey() {
  std::lock_guard<std::mutex> lock(mutex_);
  return AcquireKeyLocked();
}

bool RC4Cipher::AcquireKeyLocked() {
  if (have_key_) return true;
  const std::string password = base::GetSetting(base::kCipherPassword);
  lumet::Md5Hasher hasher;
  lumet::Md5Digest digest{};
  if (!hasher.Update(password.data(), password.size()) || !hasher.Finish(&digest)) {
    last_error_ = base::kErrorGenFailure;
    LOG(ERROR) << "the cipher key cannot be derived";
    return false;
  }
  // Bytes 5 to 15 stay zero, so the 16-byte key is the first 5 digest bytes followed by 11 zeros.
  std::memset(key_, 0, sizeof(key_));
  std::memcpy(key_, digest.data(), kEffectiveKeyBytes);
  OPENSSL_cleanse(digest.data(), digest.size());
  have_key_ = true;
  return true;
}

int RC4Cipher::Encrypt(const void* data, size_t length, std::string* out) {
  return Transform(data, length, kEncryptBufferSize, out);
}

int RC4Cipher::Decrypt(const void* data, size_t length, std::string* out) {
  // SIZE_MAX as the limit only keeps length + 1 from wrapping to 0.
  return Transform(data, length, SIZE_MAX, out);
}

int RC4Cipher::Transform(const void* data, size_t length, size_t limit,
                         std::string* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Clearing first means every failure below leaves out empty.
  if (out) out->clear();
  if (!out || (!data && length > 0)) {
    last_error_ = base::kErrorInvalidParameter;
    return -1;
  }
  if (!have_key_) {
    last_error_ = base::kErrorInvalidHandle;
    return -1;
  }
  // The data always travels with one zero byte after it; the buffer must
  // hold both.
  if (length >= limit) {
    last_error_ = base::kErrorMoreData;
    return -1;
  }
  // For Encrypt, 254 bytes give a 255-byte buffer and pass, while 255 bytes fail with
  // kErrorMoreData.
  std::string buffer(length + 1, '\0');
  if (length > 0) std::memcpy(buffer.data(), data, length);
  Rc4Transform(key_, sizeof(key_), reinterpret_cast<uint8_t*>(buffer.data()),
               buffer.size());
  *out = std::move(buffer);
  return 1;
}

void RC4Cipher::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  have_key_ = false;
  OPENSSL_cleanse(key_, sizeof(key_));
}

uint32_t RC4Cipher::last_error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_error_;
}
