/*
 * Loads the game's info package and parses it. DownloadInfoLocked fetches the release-notes page
 * and reads a version suffix from log.html in the temporary data folder. It then downloads the zip
 * package, trying the URL with that suffix before the plain URL, and unpacks it into the same
 * folder. ParseInfoFileLocked reads the UTF-16 little-endian info file once, building a key-value
 * map, a JSON array of dated change-log entries, and the version named in the ChangeLog section.
 * load_mutex_ keeps each download-and-parse whole, and mutex_ guards the three results, which are
 * swapped in together so readers see all of one parse or all of the previous one.
 */
#include "client/wow_info_manager.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <system_error>
#include <vector>

#include "foundation/archive_bridge.h"
#include "foundation/file_util.h"
#include "foundation/http_download.h"
#include "platform/base/edition.h"
#include "platform/base/json_compat.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "platform/net/http_transfer.h"

namespace fs = std::filesystem;

namespace {

// Names inside the temporary data folder: TakeVersionSuffix reads kLogPageName, while FetchLogPage
// writes kScratchName and removes it; kLogPagePath is appended to the product-site setting.
constexpr char kLogPageName[] = "log.html";
constexpr char kScratchName[] = "chengelog.txt";
constexpr char kLogPagePath[] = "/wow/log.html";
constexpr wchar_t kChangeLogSectionW[] = L"ChangeLog";

// The heading of the release-notes page that names the package version.
constexpr char kVersionStart[] = "<span class=\"tit\">V";
// Closing marker of that heading; the suffix is whatever lies between kVersionStart and this.
constexpr char kVersionEnd[] = "\xE7\x89\x88\xE6\x9C\xAC\xE8\xAF\xB4\xE6\x98\x8E</span>";  // 版本说明

// A read of the info file takes at most this many UTF-16 units; a longer
// line arrives as several.
constexpr size_t kMaxUnitsPerRead = 1023;
// The package version lies within this many UTF-16 units of the change
// log's text.
constexpr size_t kVersionWindow = 30;

constexpr long kDefaultLogPageTimeoutSeconds = 30;
// Shared by every instance and read at each fetch; the testing setter keeps it at one second or
// more.
std::atomic<long> g_log_page_timeout_seconds{kDefaultLogPageTimeoutSeconds};

// ---------------------------------------------------------------------------
// Text helpers.

std::wstring Trim(std::wstring_view text, std::wstring_view blanks) {
  // Example: "  a b \r" with kLineBlanks gives "a b"; text made only of blanks gives "".
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::wstring_view::npos) return {};
  const size_t last = text.find_last_not_of(blanks);
  return std::wstring(text.substr(first, last - first + 1));
}

// kLineBlanks leaves a trailing LF in place; the kValueBlanks trims of keys and values drop it.
constexpr std::wstring_view kLineBlanks = L" \t\r";
constexpr std::wstring_view kValueBlanks = L" \t\r\n";

// A version suffix goes into the package URL: it must not change the path's
// structure or smuggle an escape. Blanks and other bytes are escaped by the
// request class.
bool IsUsableSuffix(std::string_view suffix) {
  // The empty suffix passes here; the first download URL then ends in a bare ".".
  if (suffix == "." || suffix == "..") return false;
  for (const unsigned char c : suffix) {
    if (c < 0x20 || c == 0x7F) return false;
    if (c == '/' || c == '\\' || c == '?' || c == '#' || c == '%') return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The info file reader: UTF-16 little-endian units from a file descriptor,
// handed out a line (up to and including LF) at a time, at most
// kMaxUnitsPerRead units per read.
class Utf16LineReader {
 public:
  // Only reads fd; the caller opens and closes it.
  explicit Utf16LineReader(int fd) : fd_(fd) {}

  // Skips `count` bytes unread; false at the end of the file.
  bool SkipBytes(size_t count) {
    // Used to pass over the file's first two bytes, whatever they hold.
    for (size_t i = 0; i < count; ++i) {
      if (NextByte() < 0) return false;
    }
    return true;
  }

  // The next piece of the file; false at its end (or after a read error)
  // when nothing was read. A lone last byte is dropped.
  bool ReadLine(std::u16string* line) {
    line->clear();
    // A 3000-unit line with no LF arrives as pieces of 1023, 1023 and 954 units, each handled as
    // its own line.
    while (line->size() < kMaxUnitsPerRead) {
      const int low = NextByte();
      if (low < 0) break;
      const int high = NextByte();
      if (high < 0) break;
      // Low byte first: bytes 0x41 0x00 give u'A'.
      const char16_t unit = static_cast<char16_t>(low | (high << 8));
      line->push_back(unit);
      if (unit == u'\n') break;
    }
    return !line->empty();
  }

  bool failed() const { return failed_; }

 private:
  int NextByte() {
    // Refills the buffer only once it is used up; at_end_ is sticky, so no read follows the end or
    // an error.
    if (pos_ == length_) {
      if (at_end_) return -1;
      ssize_t count;
      do {
        count = ::read(fd_, buffer_.data(), buffer_.size());
      } while (count < 0 && errno == EINTR);
      // A read of zero bytes is the end of the file; a negative one, after EINTR retries, also
      // sets failed_.
      if (count <= 0) {
        at_end_ = true;
        failed_ = count < 0;
        return -1;
      }
      pos_ = 0;
      length_ = static_cast<size_t>(count);
    }
    return buffer_[pos_++];
  }

  int fd_;
  std::array<unsigned char, 8192> buffer_{};
  size_t pos_ = 0;
  size_t length_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
};

// What one pass over the info file builds.
struct ParsedInfo {
  CWowInfoManager::ValueMap values;
  // Starts as an empty array, so the change log reads "[]" when no ChangeLog section closes.
  Json::Value change_log{Json::arrayValue};
  std::wstring version;

  // One name serves the open section and the last stored key, so a key-value
  // line inside a section renames it.
  std::wstring name;
  bool in_section = false;
  std::wstring section_text;
};

// The text between the first "(" and the next ")" of the section text's
// first kVersionWindow UTF-16 units, or "".
std::wstring VersionFromChangeLog(const std::wstring& section_text) {
  // Counted in UTF-16 units to match kVersionWindow. Example: "Update (4.0.1) notes" gives
  // "4.0.1"; a ")" past unit 30 gives "".
  const std::u16string units = base::WideToUTF16(section_text);
  const std::u16string_view window =
      std::u16string_view(units).substr(0, std::min(units.size(), kVersionWindow));
  const size_t open = window.find(u'(');
  if (open == std::u16string_view::npos) return {};
  const size_t close = window.find(u')', open + 1);
  if (close == std::u16string_view::npos) return {};
  return base::UTF16ToWide(window.substr(open + 1, close - open - 1));
}

void HandleChangeLogLine(const std::wstring& line, ParsedInfo* info) {
  const std::string utf8 = base::WideToUTF8(line);
  // A line opens a new entry when it is longer than 10 bytes and its bytes 2 to 9 pass
  // IsChangeLogDate; the whole line becomes "time" and later lines fill "contents".
  if (utf8.size() > 10 && IsChangeLogDate(std::string_view(utf8).substr(2, 8))) {
    Json::Value entry(Json::objectValue);
    entry["time"] = utf8;
    entry["contents"] = Json::Value(Json::arrayValue);
    info->change_log.append(entry);
    return;
  }
  const Json::ArrayIndex count = info->change_log.size();
  if (count == 0) return;  // nothing dated yet
  // Undated lines join the latest entry's contents.
  info->change_log[count - 1]["contents"].append(utf8);
}

void HandleLine(std::wstring line, ParsedInfo* info) {
  // ReadLine keeps the LF, so a CRLF ending is cut here; a lone LF survives the Trim below.
  if (const size_t crlf = line.find(L"\r\n"); crlf != std::wstring::npos) line.resize(crlf);
  line = Trim(line, kLineBlanks);
  if (line.empty() || line[0] == L'#') return;

  if (info->in_section) {
    // A line holding "}" closes the section, and nothing from that line joins the section text.
    if (line.find(L'}') != std::wstring::npos) {
      info->in_section = false;
      if (info->name == kChangeLogSectionW) info->version = VersionFromChangeLog(info->section_text);
      // Stored under `name`, which a key-value line inside the section may have replaced, so the
      // text can land under that key instead.
      info->values[info->name] = info->section_text;
    } else {
      info->section_text += line;
      if (info->name == kChangeLogSectionW) HandleChangeLogLine(line, info);
    }
  }

  // Runs for section lines too, so "a=b" inside a section is also stored as key "a".
  const size_t equals = line.find(L'=');
  if (equals == std::wstring::npos) return;
  // "ChangeLog = {" opens a section named "ChangeLog" and clears the collected text.
  if (line.find(L'{') != std::wstring::npos) {
    info->name = Trim(std::wstring_view(line).substr(0, equals), kValueBlanks);
    info->in_section = true;
    info->section_text.clear();
    return;
  }
  // "key=" with nothing after the "=" is skipped, as is any key or value that trims to empty.
  if (equals + 1 == line.size()) return;
  std::wstring key = Trim(std::wstring_view(line).substr(0, equals), kValueBlanks);
  std::wstring value = Trim(std::wstring_view(line).substr(equals + 1), kValueBlanks);
  if (key.empty() || value.empty()) return;
  info->values[key] = std::move(value);
  info->name = std::move(key);
}

// ---------------------------------------------------------------------------
// The date test.

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int ToNumber(std::string_view digits) {
  int value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

// Two-digit years: below 70 are this century, the rest the last.
int ExpandYear(int year, size_t digits) {
  // A two-digit 69 gives 2069 and 70 gives 1970; three or more digits are kept as written.
  if (digits > 2) return year;
  return year < 70 ? 2000 + year : 1900 + year;
}

// -1 marks a part not yet found.
struct DateParts {
  int year = -1;
  int month = -1;
  int day = -1;
};

// kIllegal: the first two numbers both exceed 12, so neither can be the month.
enum class NumericDate { kNone, kDate, kIllegal };

// Three numbers joined by "/" or "-" starting at `start`: year first, day
// first or month first, decided by their sizes. `*next` is set past the
// third number for kDate and kIllegal.
NumericDate ParseNumericDate(std::string_view text, size_t start, DateParts* parts,
                             size_t* next) {
  auto digit_run = [&](size_t from) {
    size_t end = from;
    while (end < text.size() && IsDigit(text[end])) ++end;
    return end;
  };
  auto is_separator = [&](size_t at) {
    return at < text.size() && (text[at] == '/' || text[at] == '-');
  };

  const size_t end1 = digit_run(start);
  const size_t len1 = end1 - start;
  // Allowed digit counts: the first 1, 2 or 4, the second 1 or 2, the third 1, 2, 4 or 5.
  if (len1 != 1 && len1 != 2 && len1 != 4) return NumericDate::kNone;
  if (!is_separator(end1)) return NumericDate::kNone;
  const size_t start2 = end1 + 1;
  const size_t end2 = digit_run(start2);
  const size_t len2 = end2 - start2;
  if (len2 < 1 || len2 > 2 || !is_separator(end2)) return NumericDate::kNone;
  const size_t start3 = end2 + 1;
  const size_t end3 = digit_run(start3);
  const size_t len3 = end3 - start3;
  if (len3 != 1 && len3 != 2 && len3 != 4 && len3 != 5) return NumericDate::kNone;
  // A letter right after the third number, as in "5th", rejects the form.
  if (end3 < text.size() && IsAlpha(text[end3])) return NumericDate::kNone;

  const int n1 = ToNumber(text.substr(start, len1));
  const int n2 = ToNumber(text.substr(start2, len2));
  const int n3 = ToNumber(text.substr(start3, len3));
  *next = end3;
  // A first number of 0 or above 31 can only be a year, giving year-month-day; month or day out of
  // range then gives kNone.
  if (n1 == 0 || n1 > 31) {
    if (n2 > 12 || n3 > 31) return NumericDate::kNone;
    parts->year = ExpandYear(n1, len1);
    parts->month = n2;
    parts->day = n3;
    return NumericDate::kDate;
  }
  if (n1 > 12 && n2 > 12) return NumericDate::kIllegal;
  // Otherwise the third number is the year, and a first number above 12 makes it day-month, else
  // month-day.
  parts->year = ExpandYear(n3, len3);
  if (n1 > 12) {
    parts->day = n1;
    parts->month = n2;
  } else {
    parts->month = n1;
    parts->day = n2;
  }
  return NumericDate::kDate;
}

int MonthFromName(std::string_view word) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  // Case-insensitive on the first three letters: "March" and "MAR" give 3, "Ma" gives -1.
  if (word.size() < 3) return -1;
  const std::string prefix = {LowerAscii(word[0]), LowerAscii(word[1]), LowerAscii(word[2])};
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (prefix == kMonths[i]) return static_cast<int>(i) + 1;
  }
  return -1;
}

}  // namespace

// Scans left to right, filling each part at most once from numeric forms, lone numbers and month
// names; true when a year, a month from 1 to 12 and a day (0 allowed) were all found.
bool IsChangeLogDate(std::string_view text) {
  DateParts parts;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (IsDigit(c)) {
      size_t end = i;
      while (end < text.size() && IsDigit(text[end])) ++end;
      const char after = end < text.size() ? text[end] : '\0';
      // Only a separator followed by a digit tries the three-number form; if that fails, just the
      // first digit run is passed over.
      if ((after == '/' || after == '-') && end + 1 < text.size() && IsDigit(text[end + 1])) {
        // A month name already seen rules out the numeric form.
        if (parts.month < 0) {
          size_t next = end;
          const NumericDate form = ParseNumericDate(text, i, &parts, &next);
          if (form != NumericDate::kNone) {
            i = next;
            continue;
          }
        }
        i = end;
        continue;
      }
      // Clock times such as 12:30:05 are skipped whole.
      if (after == ':') {  // a time of day, not part of the date
        while (end < text.size() && (IsDigit(text[end]) || text[end] == ':')) ++end;
        i = end;
        continue;
      }
      if (IsAlpha(after)) {  // "1st": not a number of the date
        i = end;
        continue;
      }
      const size_t length = end - i;
      const int value = ToNumber(text.substr(i, length));
      // Lone numbers: 4 or 5 digits are a year, up to 2 digits a day below 32, or else a two-digit
      // year; 3 digits are ignored.
      if (length == 4 || length == 5) {
        if (parts.year < 0) parts.year = value;
      } else if (length <= 2) {
        if (parts.day < 0 && value < 32) {
          parts.day = value;
        } else if (parts.year < 0 && length == 2) {
          parts.year = ExpandYear(value, length);
        }
      }
      i = end;
      continue;
    }
    if (IsAlpha(c)) {
      size_t end = i;
      while (end < text.size() && IsAlpha(text[end])) ++end;
      // A word that is no month name returns -1, so a later month name can still set it.
      if (parts.month < 0) parts.month = MonthFromName(text.substr(i, end - i));
      i = end;
      continue;
    }
    ++i;
  }
  return parts.year >= 0 && parts.month >= 1 && parts.month <= 12 && parts.day >= 0;
}

std::string FindVersionSuffix(std::string_view page) {
  const size_t start = page.find(kVersionStart);
  if (start == std::string_view::npos) return {};
  // sizeof counts the terminating NUL, hence the -1. Example: the heading start, then "2.5", then
  // the end marker gives "2.5".
  const size_t from = start + sizeof(kVersionStart) - 1;
  const size_t end = page.find(kVersionEnd, from);
  if (end == std::string_view::npos) return {};
  return std::string(page.substr(from, end - from));
}

// ---------------------------------------------------------------------------

CWowInfoManager::CWowInfoManager() {
  const base::EditionTable& edition = base::CurrentEditionTable();
  fs::path temp_dir;
  if (GetTempDataDir(&temp_dir)) {
    temp_dir_ = temp_dir;
    info_path_ = temp_dir / std::string(edition.info_name);
    package_path_ = temp_dir / (std::string(edition.info_name) + ".zip");
    log_page_path_ = temp_dir / kLogPageName;
    scratch_path_ = temp_dir / kScratchName;
  } else {
    LOG(ERROR) << "no temporary data folder: the info package cannot be loaded";
  }
  // Update-server setting followed by the edition's path; DownloadInfoLocked may append "." and
  // the suffix.
  package_url_ = base::GetSetting(base::kUpdateServer) + std::string(edition.info_server_path);
  std::srand(static_cast<unsigned>(std::time(nullptr)));
}

CWowInfoManager::~CWowInfoManager() = default;

void CWowInfoManager::SetLogPageTimeoutForTesting(std::chrono::seconds timeout) {
  // Clamped to at least one second; zero or negative values become one.
  g_log_page_timeout_seconds.store(std::max<long>(1, static_cast<long>(timeout.count())));
}

bool CWowInfoManager::LoadInfo(const std::function<bool()>& cancel) {
  std::lock_guard<std::mutex> load(load_mutex_);
  // Read the info file only after a download: it may be an earlier start's.
  if (!DownloadInfoLocked(cancel)) return false;
  return ParseInfoFileLocked();
}

bool CWowInfoManager::DownloadInfo() {
  std::lock_guard<std::mutex> load(load_mutex_);
  return DownloadInfoLocked();
}

bool CWowInfoManager::ParseInfoFile() {
  std::lock_guard<std::mutex> load(load_mutex_);
  return ParseInfoFileLocked();
}

bool CWowInfoManager::DownloadInfoLocked(const std::function<bool()>& cancel) {
  // Fails only when the scratch file cannot be created; a failed page transfer does not stop the
  // package download.
  if (!FetchLogPage(cancel)) return false;

  const std::string suffix = TakeVersionSuffix();
  const CefString package(package_path_.string());
  const auto fetch = [&](const std::string& url) {
    // The cancel check runs before each of the two tries.
    if (cancel && cancel()) return false;
    return HttpDownloadFile(CefString(url), package, kArchiveDownloadLimits, cancel);
  };
  if (!fetch(package_url_ + "." + suffix) && !fetch(package_url_)) {
    LOG(ERROR) << "the info package could not be downloaded";
    return false;
  }
  // Its outcome is only logged, so a download that does not unpack still counts as success.
  UnpackPackage();
  return true;
}

bool CWowInfoManager::FetchLogPage(const std::function<bool()>& cancel) {
  if (scratch_path_.empty()) return false;
  // "e" opens the file close-on-exec, which keeps it from child processes.
  FILE* scratch = std::fopen(scratch_path_.c_str(), "wbe");
  if (!scratch) {
    LOG(ERROR) << "cannot create " << kScratchName << ": errno " << errno;
    return false;
  }
  // Whatever the answer, its body goes to the scratch file.
  struct ScratchSink : platform::HttpTransferSink {
    explicit ScratchSink(FILE* file) : file(file) {}
    bool OnResponseBody(const char* data, size_t size) override {
      return std::fwrite(data, 1, size, file) == size;
    }
    FILE* file;
  } sink(scratch);
  platform::HttpTransferRequest request;
  request.url = base::GetSetting(base::kProductSite) + kLogPagePath;
  request.follow_redirects = false;
  const auto timeout = std::chrono::seconds(g_log_page_timeout_seconds.load());
  request.connect_timeout = timeout;
  // A transfer that moves no byte for the time-out is given up.
  request.stall_timeout = timeout;
  request.cancel = cancel;
  platform::HttpTransfer transfer;
  // A failed or cancelled transfer is logged only.
  if (transfer.Start(std::move(request), &sink) && !transfer.RunToEnd())
    LOG(INFO) << "release-notes page not fetched: " << transfer.error_text();
  std::fclose(scratch);
  std::error_code error;
  // The scratch file is removed on every path after it was opened.
  fs::remove(scratch_path_, error);
  return true;
}

std::string CWowInfoManager::TakeVersionSuffix() {
  std::string suffix;
  if (const std::optional<std::string> page = base::ReadFileToString(log_page_path_)) {
    suffix = FindVersionSuffix(*page);
  }
  std::error_code error;
  // Removed whether or not a suffix was found, so a later run cannot read a stale page.
  fs::remove(log_page_path_, error);
  if (!IsUsableSuffix(suffix)) {
    LOG(WARNING) << "release-notes page names an unusable version; downloading without it";
    suffix.clear();
  }
  return suffix;
}

void CWowInfoManager::UnpackPackage() {
  // Extract into a folder of our own first: a damaged package must not
  // leave half a file over the info file of an earlier start.
  std::string pattern = (temp_dir_ / (package_path_.filename().string() + ".unpack-XXXXXX")).string();
  // mkdtemp replaces the XXXXXX in place and creates the folder, whose name no other run can
  // share.
  if (::mkdtemp(pattern.data()) == nullptr) {
    LOG(ERROR) << "cannot create a folder to unpack the info package: errno " << errno;
    return;
  }
  const fs::path unpack_dir(pattern);
  CArchiveBridge bridge;
  const bool extracted = bridge.Extract(base::UTF8ToWide(package_path_.string()),
                                        base::UTF8ToWide(unpack_dir.string()), nullptr);
  std::error_code error;
  if (extracted) {
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(unpack_dir, error), end; !error && it != end;
         it.increment(error)) {
      entries.push_back(it->path());
    }
    // Sorted so entries move in the same order on every run.
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
      const fs::path target = temp_dir_ / entry.filename();
      std::error_code move_error;
      // rename cannot replace a non-empty directory, so a real directory target is removed first;
      // symlink_status stops either side from being followed through a link.
      if (fs::is_directory(fs::symlink_status(entry)) &&
          fs::is_directory(fs::symlink_status(target))) {
        fs::remove_all(target, move_error);
      }
      // Inside temp_dir_, so the move replaces any earlier file in one step.
      fs::rename(entry, target, move_error);
      if (move_error) {
        LOG(WARNING) << "cannot move " << entry.filename().string()
                     << " of the info package into place: " << move_error.message();
      }
    }
    // The package is deleted only after it was extracted, and the unpack folder is removed either
    // way.
    fs::remove(package_path_, error);
  } else {
    LOG(WARNING) << "the info package could not be unpacked; it stays on disk";
  }
  fs::remove_all(unpack_dir, error);
}

bool CWowInfoManager::ParseInfoFileLocked() {
  if (info_path_.empty()) return false;
  const int fd = ::open(info_path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LOG(ERROR) << "cannot open the info file: errno " << errno;
    return false;
  }
  struct stat status {};
  // Anything but a regular file, such as a FIFO or a directory, is refused before reading.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    LOG(ERROR) << "the info file is not a regular file";
    return false;
  }

  ParsedInfo info;
  Utf16LineReader reader(fd);
  bool ok = true;
  try {
    std::u16string units;
    // The first two bytes are skipped unread; a file shorter than that yields no lines.
    if (reader.SkipBytes(2)) {
      while (reader.ReadLine(&units)) HandleLine(base::UTF16ToWide(units), &info);
    }
    ok = !reader.failed();
  } catch (const std::exception& error) {
    LOG(ERROR) << "reading the info file failed: " << error.what();
    ok = false;
  }
  ::close(fd);
  if (!ok) LOG(ERROR) << "the info file could not be read to its end";

  // Swapped in even when ok is false, so a partial read replaces the earlier results.
  std::lock_guard<std::mutex> lock(mutex_);
  values_.swap(info.values);
  change_log_.swap(info.change_log);
  version_.swap(info.version);
  return ok;
}

bool CWowInfoManager::GetInfoValue(const std::wstring& key, std::wstring* value) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = values_.find(key);
  if (it == values_.end()) return false;
  // A null `value` just tests whether the key exists.
  if (value) *value = it->second;
  return true;
}

CWowInfoManager::ValueMap CWowInfoManager::GetInfoValuesForTesting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_;
}

std::wstring CWowInfoManager::GetVersion() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return version_;
}

CefString CWowInfoManager::GetChangeLogJson() const {
  Json::Value change_log;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied under the lock and formatted after it, so readers hold mutex_ only for the copy.
    change_log = change_log_;
  }
  return CefString(base::StyledJsonText(change_log));
}
