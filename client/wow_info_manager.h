// The info package: fetched from the update server at every start, unpacked
// into the temporary data folder, and read into the values that configure the
// add-on and game components, the release notes of the main page and the
// package version that names the base pack's file lists.
//
//   CWowInfoManager* info = new CWowInfoManager;  // the owner adds a reference
//   info->AddRef();
//   if (info->LoadInfo()) { std::wstring md5; info->GetInfoValue(L"IntegerAddonsZip_Md5", &md5); }
//
// Safe to call from any thread: the values, the change log and the version
// are guarded by the manager's mutex and handed out as copies; loads run one
// at a time.
#pragma once

#include <json/value.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/base/ref_counted.h"
#include "platform/base/utf.h"
#include "platform/cef/cef_string.h"

class CWowInfoManager : public base::RefCountedThreadSafe<CWowInfoManager> {
 public:
  using ValueMap = std::map<std::wstring, std::wstring, base::UTF16Less>;

  // Fills the paths for the running edition (see CurrentEditionTable) below
  // the temporary data folder; when that folder is unusable every path is
  // empty and loading fails.
  CWowInfoManager();
  CWowInfoManager(const CWowInfoManager&) = delete;
  CWowInfoManager& operator=(const CWowInfoManager&) = delete;

  // Downloads and unpacks the package, then reads the info file; true when
  // both succeeded. A failed download leaves the earlier values as they were.
  // `cancel`, when given, is asked while the transfers run; true ends them
  // (a failed load).
  bool LoadInfo(const std::function<bool()>& cancel = {});

  // Fetches the release-notes page (result unused), downloads the package
  // (with the version suffix the last unpacked "log.html" names, else
  // without one) and unpacks it into the temporary data folder. False when
  // the scratch file cannot be created or neither package URL downloads;
  // a package that does not unpack still gives true (the info file of an
  // earlier start is read instead).
  bool DownloadInfo();

  // Reads the info file into fresh values, change log and version and swaps
  // them in. False when the file cannot be opened (also a folder in its
  // place) or a read fails part-way; what was read before the failure is
  // kept.
  bool ParseInfoFile();

  // The value stored under `key` (exact match); false, with `value`
  // untouched, when there is none.
  bool GetInfoValue(const std::wstring& key, std::wstring* value) const;
  // The package version, "" until a "ChangeLog" section named one.
  std::wstring GetVersion() const;
  // The change log as the styled JSON writer writes it ("[]\n" with no
  // entry): an array of {"time": line, "contents": [lines]}.
  CefString GetChangeLogJson() const;

  // Every value, for tests that check nothing else was stored.
  ValueMap GetInfoValuesForTesting() const;

  const std::filesystem::path& info_path() const { return info_path_; }
  const std::filesystem::path& package_path() const { return package_path_; }

  // Limits of the release-notes page fetch: connecting, and a transfer that
  // moves no byte for this long (whole seconds, at least 1).
  static void SetLogPageTimeoutForTesting(std::chrono::seconds timeout);

 private:
  friend class base::RefCountedThreadSafe<CWowInfoManager>;
  virtual ~CWowInfoManager();

  bool DownloadInfoLocked(const std::function<bool()>& cancel = {});
  bool ParseInfoFileLocked();
  // Step 1 of the download: the release-notes page into the scratch file.
  bool FetchLogPage(const std::function<bool()>& cancel);
  // The version suffix named by the unpacked "log.html" ("" when none or
  // unusable in a URL); the file is deleted.
  std::string TakeVersionSuffix();
  // Unpacks the package into a folder of its own, then moves each top-level
  // entry over its namesake in the temporary data folder.
  void UnpackPackage();

  std::filesystem::path temp_dir_;
  std::filesystem::path info_path_;
  std::filesystem::path package_path_;
  std::string package_url_;
  std::filesystem::path log_page_path_;
  std::filesystem::path scratch_path_;

  // Serialises LoadInfo, DownloadInfo and ParseInfoFile: they share the
  // files in the temporary data folder.
  std::mutex load_mutex_;

  mutable std::mutex mutex_;  // guards the three members below
  ValueMap values_;
  Json::Value change_log_{Json::arrayValue};
  std::wstring version_;
};

// True when `text` (8 bytes of a change-log line) names a calendar date the
// way the change log's author writes them: a year, a month and a day must
// all be found. Accepted: "2019-1-5", "19/10/12", "1-5-2019", "5 Oct 19";
// refused: "2019.10.", "20191012", "13/13/19", "Oct 2019".
bool IsChangeLogDate(std::string_view text);

// The version suffix between "<span class=\"tit\">V" and the next
// "版本说明</span>" of a release-notes page (UTF-8 bytes), "" when absent.
std::string FindVersionSuffix(std::string_view page);
