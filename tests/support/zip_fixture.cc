/*
 * Builds ZIP archives with libzip in a scoped temporary file, reads them back as bytes, and then
 * damages the entries marked damaged by editing those bytes directly. Damage walks the local file
 * headers by their signature and flips one stored byte, so the CRC check fails when the entry is
 * extracted. WriteZipFixture only writes BuildZip's result to a path.
 */
#include "tests/support/zip_fixture.h"

#include <zip.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/support/temp_dir.h"

namespace test_support {
namespace {

// Little-endian reads of header fields; the top byte goes through uint32_t, so shifting it by 24
// cannot overflow int.
uint32_t Le32(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
         static_cast<uint8_t>(s[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}
uint16_t Le16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

// Flips the last data byte of the entry `name` (its local header found by
// signature), so that the stored CRC no longer matches.
bool Damage(std::string* zip, const std::string& name) {
  size_t at = 0;
  while ((at = zip->find(std::string("PK\x03\x04", 4), at)) != std::string::npos) {
    // A local header's fixed part is 30 bytes, with the compressed size at offset 18, the name
    // length at 26 and the extra length at 28; the name, the extra field and then the data follow
    // it.
    if (at + 30 > zip->size()) return false;
    uint32_t compressed = Le32(*zip, at + 18);
    uint16_t name_length = Le16(*zip, at + 26);
    uint16_t extra_length = Le16(*zip, at + 28);
    // An entry with zero compressed bytes has nothing to flip, so the search passes over it.
    if (zip->compare(at + 30, name_length, name) == 0 && compressed > 0) {
      size_t data = at + 30 + name_length + extra_length;
      if (data + compressed > zip->size()) return false;
      (*zip)[data + compressed - 1] ^= 0x5a;
      return true;
    }
    // Only the signature is stepped over, because those four bytes may also occur inside data.
    at += 4;
  }
  return false;
}

}  // namespace

std::optional<std::string> BuildZip(const std::vector<ZipFixtureEntry>& entries,
                                    const std::string& password) {
  ScopedTempDir dir;
  std::filesystem::path path = dir.path() / "fixture.zip";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) return std::nullopt;
  for (const auto& entry : entries) {
    zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    if (!source) {
      zip_discard(archive);
      return std::nullopt;
    }
    zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      zip_discard(archive);
      return std::nullopt;
    }
    // Stored, so that a damaged byte reaches the CRC check rather than the
    // decompressor.
    if (entry.damaged) zip_set_file_compression(archive, index, ZIP_CM_STORE, 0);
    // Traditional PKWARE encryption with the archive's password; a failure discards the whole
    // archive.
    if (entry.encrypted &&
        zip_file_set_encryption(archive, index, ZIP_EM_TRAD_PKWARE, password.c_str()) != 0) {
      zip_discard(archive);
      return std::nullopt;
    }
  }
  // zip_close writes the file; when it fails the handle stays open, so it is discarded.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Damage runs after libzip has written each CRC, so the flipped byte no longer matches; a
  // damaged entry that cannot be found makes the whole build fail.
  for (const auto& entry : entries)
    if (entry.damaged && !Damage(&bytes, entry.name)) return std::nullopt;
  return bytes;
}

bool WriteZipFixture(const std::filesystem::path& path, const std::vector<ZipFixtureEntry>& entries,
                     const std::string& password) {
  std::optional<std::string> bytes = BuildZip(entries, password);
  if (!bytes) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  // The stream's state reflects both the open and the write.
  return static_cast<bool>(out);
}

}  // namespace test_support
