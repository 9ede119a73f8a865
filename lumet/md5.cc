/*
 * Each hasher owns one OpenSSL EVP context: the constructor and Reset start an MD5 computation,
 * Update feeds bytes, and Finish writes the 16-byte digest. ok_ carries any failure forward, so
 * every later Update or Finish returns false until Reset succeeds.
 */
#include "lumet/md5.h"

#include <openssl/evp.h>

#include "platform/base/log.h"
#include "platform/base/string_util.h"

namespace lumet {

Md5Hasher::Md5Hasher() : context_(EVP_MD_CTX_new()) {
  ok_ = context_ && EVP_DigestInit_ex(context_, EVP_md5(), nullptr) == 1;
  if (!ok_) LOG(ERROR) << "MD5 cannot be started";
}

Md5Hasher::~Md5Hasher() { EVP_MD_CTX_free(context_); }

bool Md5Hasher::Update(const void* data, size_t size) {
  if (!ok_) return false;
  if (size == 0) return true;
  ok_ = EVP_DigestUpdate(context_, data, size) == 1;
  return ok_;
}

bool Md5Hasher::Finish(Md5Digest* digest) {
  if (!ok_) return false;
  unsigned int length = 0;
  // A digest length other than 16 from OpenSSL also counts as failure.
  ok_ = EVP_DigestFinal_ex(context_, digest->data(), &length) == 1 &&
        length == digest->size();
  const bool result = ok_;
  // Cleared after finalizing so Update cannot touch a finished context.
  ok_ = false;
  return result;
}

bool Md5Hasher::Reset() {
  ok_ = context_ && EVP_DigestInit_ex(context_, EVP_md5(), nullptr) == 1;
  return ok_;
}

std::string Md5DigestToText(const Md5Digest& digest) {
  return base::HexEncode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
      /*upper_case=*/false);
}

}  // namespace lumet
