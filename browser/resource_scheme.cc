/*
 * Serves the qzres scheme from the resource pack. RegisterCustomSchemes declares the scheme at
 * start-up, and the factory that RegisterSchemeHandlers installs makes no handler. Requests are
 * served by CreatePackResourceHandler, which filters the URL and picks a MIME type with
 * GetMimeTypeForPath. It then reads the entry whole with GetPackStream, which reopens the pack
 * file on every call.
 */
#include "browser/resource_scheme.h"

#include <filesystem>

#include "platform/base/edition.h"
#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"

namespace tamwick_schemes {

void RegisterCustomSchemes(CefRefPtr<CefSchemeRegistrar> registrar,
                           std::vector<CefString>& cookieable_schemes) {
  cookieable_schemes.push_back(kResourceScheme);
  if (registrar) registrar->AddCustomScheme(kResourceScheme, true, false, false);
}

CefRefPtr<CefResourceHandler> ClientSchemeHandlerFactory::Create(CefRefPtr<CefBrowser>,
                                                                 CefRefPtr<CefFrame>,
                                                                 const CefString&,
                                                                 CefRefPtr<CefRequest>) {
  return nullptr;
}

void RegisterSchemeHandlers() {
  CefRegisterSchemeHandlerFactory(kResourceScheme, kPackHost, new ClientSchemeHandlerFactory());
}

bool GetMimeTypeForPath(std::string path, std::string& mime_type) {
  static const struct {
    const char* extension;
    const char* mime_type;
  } kTable[] = {
      {"html", "text/html"}, {"js", "text/javascript"}, {"css", "text/css"},
      {"png", "image/png"},  {"jpg", "image/jpg"},      {"gif", "image/gif"},
  };
  // Cleared first, so a false result or a path without a '.' leaves the type empty.
  mime_type.clear();
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return true;
  // Only the text after the last dot counts: "lib/app.min.js" gives "js", "index.HTML" matches no
  // row and yields false, and "a.b/c" gives "b/c".
  std::string extension = path.substr(dot + 1);
  for (const auto& row : kTable) {
    if (extension == row.extension) {
      mime_type = row.mime_type;
      return true;
    }
  }
  return false;
}

CefRefPtr<CefStreamReader> GetPackStream(const std::string& entry_name) {
  std::filesystem::path pack =
      base::ProgramFolder() / std::string(base::CurrentEditionTable().resource_pack);
  CefRefPtr<CefStreamReader> file = CefStreamReader::CreateForFile(CefString(pack.string()));
  if (!file) return nullptr;
  CefRefPtr<CefZipReader> zip = CefZipReader::Create(file);
  if (!zip) return nullptr;
  // False makes the name lookup ignore case; every early return from here on closes the archive.
  if (!zip->MoveToFile(CefString(entry_name), false)) {
    zip->Close();
    return nullptr;
  }
  if (!zip->OpenFile(CefString(base::GetSetting(base::kResourcePackPassword)))) {
    zip->Close();
    return nullptr;
  }
  // Shared exit for the paths after OpenFile: the entry is closed before the archive.
  auto close = [&] {
    zip->CloseFile();
    zip->Close();
  };
  int64 size = zip->GetFileSize();
  if (size <= 0) {
    close();
    return nullptr;
  }
  if (size > kMaxPackEntrySize) {
    LOG(WARNING) << "pack entry " << entry_name << " is larger than the served limit: " << size;
    close();
    return nullptr;
  }
  // One spare zero byte lies past the content; only `size` bytes go into the stream.
  std::vector<char> buffer(static_cast<size_t>(size) + 1, 0);
  int64 filled = 0;
  // ReadFile may return less than asked: a 10-byte entry can fill with reads of 6 and 4, and a
  // read of 0 or less stops the loop with `filled` short.
  while (filled < size) {
    int read = zip->ReadFile(buffer.data() + filled, static_cast<size_t>(size - filled));
    if (read <= 0) break;
    filled += read;
  }
  // Whole only when exactly `size` bytes came and the entry then ends; the
  // end is where the reader checks the CRC (a wrong password fails there).
  char extra = 0;
  bool whole = filled == size && zip->ReadFile(&extra, 1) == 0;
  close();
  // A short read, trailing data or a failed end check all give null, with the archive already
  // closed.
  if (!whole) return nullptr;
  return CefStreamReader::CreateForData(buffer.data(), static_cast<size_t>(size));
}

CefRefPtr<CefResourceHandler> CreatePackResourceHandler(const std::string& url) {
  if (url.rfind(kResourceUrlPrefix, 0) != 0) return nullptr;
  CefURLParts parts;
  if (!CefParseURL(CefString(url), parts)) return nullptr;
  std::string path = parts.path.ToString();
  if (path.size() < 2) return nullptr;
  std::string entry = path.substr(1);
  // Because a dot is required, GetMimeTypeForPath's empty-type case never reaches a response.
  if (entry.find('.') == std::string::npos) return nullptr;
  std::string mime_type;
  if (!GetMimeTypeForPath(entry, mime_type)) return nullptr;
  if (parts.host.ToString() != kPackHost) return nullptr;
  CefRefPtr<CefStreamReader> stream = GetPackStream(entry);
  if (!stream) return nullptr;
  // The pack's documents run only the pack's own script files: no inline
  // script, no javascript: URL, nothing from elsewhere.
  CefResponse::HeaderMap headers;
  if (mime_type == "text/html") headers.emplace("Content-Security-Policy", kPackScriptPolicy);
  return new CefStreamResourceHandler(200, "OK", CefString(mime_type), headers, stream);
}

}  // namespace tamwick_schemes
