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
};

// There is no code-signature scheme for the full installer on this
// platform, so no downloaded installer is ever trusted.
class RefusingCodeSignatureVerifier final : public CodeSignatureVerifier {
 public:
  bool Verify(const std::filesystem::path&) override { return false; }
};

}  // namespace client
