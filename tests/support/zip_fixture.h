// Builds small ZIP archives for tests: plain entries, entries encrypted with
// the traditional PKWARE cipher ("ZipCrypto"), and damaged entries whose
// stored bytes no longer match their CRC.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct ZipFixtureEntry {
  std::string name;
  std::string content;
  bool encrypted = false;  // with the archive's password
  bool damaged = false;    // one data byte flipped after writing
};

// The archive's bytes; std::nullopt when libzip fails.
std::optional<std::string> BuildZip(const std::vector<ZipFixtureEntry>& entries,
                                    const std::string& password = "");

bool WriteZipFixture(const std::filesystem::path& path, const std::vector<ZipFixtureEntry>& entries,
                     const std::string& password = "");

}  // namespace test_support
