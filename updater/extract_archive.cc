#include "updater/extract_archive.h"

#include <filesystem>

#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "platform/sevenzip/archive.h"
#include "platform/sevenzip/library.h"

namespace {

namespace fs = std::filesystem;

// The extension as the file name gives it: from the last "." of the last
// component, "" when there is none.
std::wstring ExtensionOf(const std::wstring& path) {
  const size_t name = path.find_last_of(L"\\/");
  const size_t start = name == std::wstring::npos ? 0 : name + 1;
  const size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos || dot < start) return {};
  return path.substr(dot);
}

}  // namespace

sevenzip::GUID ArchiveFormatFromExtension(std::wstring& extension) {
  extension = base::ToLowerAscii(extension);
  if (extension == L".rar") return sevenzip::CLSID_FormatRar;
  if (extension == L".zip" || extension == L".apk" || extension == L".jar")
    return sevenzip::CLSID_FormatZip;
  if (extension == L".tar") return sevenzip::CLSID_FormatTar;
  return sevenzip::GUID{};
}

bool ExtractArchive(const std::wstring& archive, const std::wstring& target) {
  return ExtractArchiveWith(sevenzip::Library::Default(), archive, target);
}

bool ExtractArchiveWith(const sevenzip::Library* library, const std::wstring& archive,
                        const std::wstring& target) {
  if (!library) {
    LOG(ERROR) << "Can not load 7-zip library";
    return false;
  }
  std::wstring extension = ExtensionOf(archive);
  extension = base::ToLowerAscii(extension);
  const sevenzip::GUID format =
      extension == L".7z" ? sevenzip::CLSID_Format7z : ArchiveFormatFromExtension(extension);

  sevenzip::ExtractOptions options;
  options.library = library;
  options.format = format;
  options.single_thread = true;
  options.abort_on_write_failure = true;
  options.create_target_one_level = true;
  // The same bound as the client's archive front end: a package that unpacks
  // to far more than any file of the client (a "zip bomb") fails instead of
  // filling the disk.
  if (const long long limit_mb = base::GetSettingInt(base::kExtractLimitMb, 4096); limit_mb > 0)
    options.max_total_bytes = static_cast<uint64_t>(limit_mb) << 20;
  const fs::path archive_path(base::WideToUTF8(archive));
  const sevenzip::ExtractResult result =
      sevenzip::ExtractArchive(archive_path, fs::path(base::WideToUTF8(target)), options);
  switch (result.status) {
    case sevenzip::ArchiveStatus::kOk:
      break;
    case sevenzip::ArchiveStatus::kLibraryUnavailable:
      LOG(ERROR) << "Can not load 7-zip library";
      return false;
    case sevenzip::ArchiveStatus::kNoHandler:
      LOG(ERROR) << "Can not get class object";
      return false;
    case sevenzip::ArchiveStatus::kCannotOpenFile:
      LOG(ERROR) << "Can not open archive file";
      return false;
    case sevenzip::ArchiveStatus::kNotArchive:
      LOG(ERROR) << "Can not open archive";
      return false;
    case sevenzip::ArchiveStatus::kCannotCreateTarget:
      LOG(ERROR) << "Can not CreateDirectory";
      return false;
    case sevenzip::ArchiveStatus::kFailed:
      LOG(ERROR) << "Extract Error";
      return false;
  }
  // A package with a failed or refused item, or a damaged one, did not give
  // what it lists.
  if (result.item_errors > 0 || result.archive_damaged) {
    LOG(ERROR) << "Extract Error: " << result.item_errors << " items failed"
               << (result.archive_damaged ? ", the archive is damaged" : "") << " in "
               << archive_path.string();
    return false;
  }
  return true;
}
