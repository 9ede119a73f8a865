// Generates the info package as the update server publishes it, for tests
// and the local sample server: the UTF-16LE info file (byte-order mark, CRLF
// line ends) of key-value lines and sections, and the ZIP package that holds
// it and, optionally, a "log.html" whose heading names the next version.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/edition.h"

namespace test_support {

struct InfoSection {
  std::string name;                // "ChangeLog"
  std::vector<std::string> lines;  // UTF-8, between "name={" and "}"
};

struct InfoFileDescription {
  // "key=value" lines, in this order, before the sections.
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<InfoSection> sections;
};

// `text` (UTF-8) as UTF-16 little-endian bytes, without byte-order mark.
std::string Utf16Le(const std::string& text);

// The info file of `description`: byte-order mark, then every line as
// UTF-16LE ending in CR LF.
std::string BuildInfoFile(const InfoFileDescription& description);

// A release-notes page whose heading names `version` as the client reads
// it: "<span class="tit">V" + version + "版本说明</span>".
std::string BuildLogPage(const std::string& version);

// Writes the package: the info file under `info_name` and, when
// `log_page_version` is given, a "log.html" naming it. False when the
// archive cannot be written.
bool WriteInfoPackage(const std::filesystem::path& path, const std::string& info_name,
                      const std::string& info_file,
                      const std::optional<std::string>& log_page_version = std::nullopt);

// The sample of `edition`: its game version key, "IntegerAddonsZip_Md5",
// "DisableModelReplace" "1", a "ChangeLog" section whose first line holds
// "(" + version + ")" followed by two dated entries of two lines each, and a
// "QZCheckSumList" section.
InfoFileDescription SampleInfoDescription(base::ClientEdition edition,
                                          const std::string& version);

// What the sample's values read as once loaded.
inline constexpr char kSampleGameVersion[] = "1.13.2.32600";
inline constexpr char kSampleAddonsMd5[] = "0123456789abcdef0123456789abcdef";

}  // namespace test_support
