/*
 * Builds the update server's info file as bytes and wraps it in a ZIP package. Utf16Le turns UTF-8
 * text into little-endian UTF-16 bytes, and BuildInfoFile lays out the key lines and then the
 * sections, each line ending in CR LF, behind a byte-order mark. WriteInfoPackage hands the named
 * entries to WriteZip. SampleInfoDescription supplies a filled-in description for callers to pass
 * to BuildInfoFile.
 */
#include "tests/support/info_package_generator.h"

#include "platform/base/utf.h"
#include "tests/support/pack_generator.h"

namespace test_support {

std::string Utf16Le(const std::string& text) {
  std::string bytes;
  for (const char16_t unit : base::UTF8ToUTF16(text)) {
    // Each UTF-16 unit goes out as its low byte and then its high byte, so 'A' (0x0041) gives 0x41
    // 0x00.
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

std::string BuildInfoFile(const InfoFileDescription& description) {
  std::string text;
  // Every key line comes before every section, whatever order the sections have.
  for (const auto& [key, value] : description.values) text += key + "=" + value + "\r\n";
  for (const InfoSection& section : description.sections) {
    text += section.name + "={\r\n";
    for (const std::string& line : section.lines) text += line + "\r\n";
    text += "}\r\n";
  }
  // The two raw bytes FF FE are the UTF-16LE byte-order mark; they are prepended as they are, not
  // passed through Utf16Le.
  return std::string("\xFF\xFE", 2) + Utf16Le(text);
}

std::string BuildLogPage(const std::string& version) {
  return "<html><body><div class=\"log\"><span class=\"tit\">V" + version +
         "版本说明</span><p>更新内容</p></div></body></html>\n";
}

bool WriteInfoPackage(const std::filesystem::path& path, const std::string& info_name,
                      const std::string& info_file,
                      const std::optional<std::string>& log_page_version) {
  std::vector<std::pair<std::string, std::string>> entries = {{info_name, info_file}};
  // log.html is added only when a version is given, and always after the info file entry.
  if (log_page_version) entries.emplace_back("log.html", BuildLogPage(*log_page_version));
  return WriteZip(path, entries);
}

InfoFileDescription SampleInfoDescription(base::ClientEdition edition,
                                          const std::string& version) {
  InfoFileDescription description;
  // Only the first key depends on the edition, through its table; the game version and MD5 values
  // are the header's sample constants.
  description.values = {
      {std::string(base::GetEditionTable(edition).game_version_key), kSampleGameVersion},
      {"IntegerAddonsZip_Md5", kSampleAddonsMd5},
      {"DisableModelReplace", "1"},
      {"OriginalPatch_Url", "http://update.tamwick.invalid/patch/original.zip"},
  };
  description.sections = {
      {"ChangeLog",
       {"更新日志 (" + version + ")",
        "* 2019-1-5 版本更新",
        "修复了插件列表的显示问题",
        "新增字体管理",
        "* 2019-2-8 版本更新",
        "优化启动速度",
        "修复若干问题"}},
      {"QZCheckSumList",
       {"Interface\\AddOns\\TamwickCore\\core.lua,9e107d9d372bb6826bd81d3542a419d6",
        "Interface\\AddOns\\TamwickCore\\TamwickCore.toc,e4d909c290d0fb1ca068ffaddf22cbd0"}},
  };
  return description;
}

}  // namespace test_support
