// Checks the code signature of a downloaded program before the client may
// start it.
#pragma once

#include <filesystem>

namespace client {

class CodeSignatureVerifier {
 public:
  virtual ~CodeSignatureVerifier() = default;
  // True when `file` carries a signature the client trusts.
  virtual bool Verify(const std::filesystem::path& file) = 0;
  // False when no file could ever pass: nothing need be downloaded to learn
  // that it would be refused.
  virtual bool CanTrustAny() const { return true; }
};

// There is no code-signature scheme for the full installer on this
// platform, so no installer is ever trusted.
class RefusingCodeSignatureVerifier final : public CodeSignatureVerifier {
 public:
  bool Verify(const std::filesystem::path&) override { return false; }
  bool CanTrustAny() const override { return false; }
};

}  // namespace client
