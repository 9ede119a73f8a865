// MD5 (RFC 1321) through OpenSSL EVP, and the MD5 text every file check
// compares: 32 lower-case hex digits, the digest's first byte first.
// One Md5Hasher serves one computation on one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct evp_md_ctx_st;

namespace lumet {

using Md5Digest = std::array<uint8_t, 16>;

class Md5Hasher {
 public:
  Md5Hasher();
  ~Md5Hasher();
  Md5Hasher(const Md5Hasher&) = delete;
  Md5Hasher& operator=(const Md5Hasher&) = delete;

  // Adds `size` bytes; false once any step of the computation has failed.
  bool Update(const void* data, size_t size);
  // Completes the digest into `digest`; false when the computation failed.
  // The hasher cannot be used afterwards, until Reset.
  bool Finish(Md5Digest* digest);
  // Starts a new computation on the same context (cheaper than a new
  // hasher for many small files); false when it cannot be started.
  bool Reset();

 private:
  evp_md_ctx_st* context_ = nullptr;
  bool ok_ = false;
};

// The MD5 text of `digest`.
std::string Md5DigestToText(const Md5Digest& digest);

}  // namespace lumet
