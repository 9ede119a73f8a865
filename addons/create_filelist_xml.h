// Fetches the base pack's file lists from the update server, keeps them in a
// cache so that an add-on's list is fetched only when the server announces a
// new one, and merges them into "filelist.xml" in the temporary data folder;
// when that fails, it fetches the merged document ready-made as a list
// archive. Made, run and destroyed on one thread by the manager.
#pragma once

#include <filesystem>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/base/utf.h"

class CBaseAddOnManager;

class CCreateFilelistXml {
 public:
  // Attribute name -> value, ordered by UTF-16 code units.
  using AttributeMap = std::map<std::wstring, std::wstring, base::UTF16Less>;

  // Keeps both and works out every path and URL; creates the list cache
  // folder. `manager` (not owned) receives the step progress; may be null.
  CCreateFilelistXml(const std::wstring& version, CBaseAddOnManager* manager);
  virtual ~CCreateFilelistXml();

  CCreateFilelistXml(const CCreateFilelistXml&) = delete;
  CCreateFilelistXml& operator=(const CCreateFilelistXml&) = delete;

  // Up to three attempts of the incremental way, each followed by the list
  // archive when it fails. 1: merged here; 2: from a list archive; 0: failed.
  int Run();
  bool UpdateIncrementally();
  bool DownloadFullList();

  // which 0: the server add-on list into the server map; 1: the accepted
  // add-on list into the accepted map.
  bool LoadList(int which);
  bool CollectChangedLists();
  bool RemoveStaleLists();
  bool DownloadChangedLists();
  bool LoadAddOnLists();
  bool WriteFilelistXml();
  bool DownloadAndUnzip(const std::wstring& file_name);

  const std::filesystem::path& data_folder() const { return data_folder_; }
  const std::filesystem::path& cache_folder() const { return cache_folder_; }
  const std::vector<std::wstring>& changed_keys() const { return changed_keys_; }

 private:
  struct AddOnEntry {
    std::wstring name;
    AttributeMap attributes;
  };
  // List key ("name.md5") -> entry.
  using AddOnMap = std::map<std::wstring, AddOnEntry, base::UTF16Less>;
  // List key -> the file list's children in document order.
  using AddOnFilesMap = std::map<std::wstring, std::vector<AttributeMap>, base::UTF16Less>;

  void InitPaths();
  // The cached file list of a key.
  std::filesystem::path CachedListPath(const std::wstring& key) const;
  // Downloads base URL + `remote_name` to `local_path`.
  bool Download(const std::wstring& remote_name, const std::filesystem::path& local_path) const;
  // Removes the merged document, so that a failed attempt never leaves an
  // older one to be read as current.
  void RemoveMergedDocument() const;
  void ResetAttempt();
  void BeginSteps(int32_t count);
  void SetStep(int32_t index);
  void ReportStepProgress(double now, double total);

  CBaseAddOnManager* const manager_;
  const std::wstring version_;
  std::wstring base_url_;
  std::filesystem::path data_folder_;
  std::filesystem::path cache_folder_;
  std::filesystem::path temp_folder_;
  std::wstring server_list_name_;
  std::wstring accepted_list_name_;
  std::filesystem::path server_list_path_;
  std::filesystem::path accepted_list_path_;
  AddOnMap server_map_;
  AddOnMap accepted_map_;
  std::vector<std::wstring> changed_keys_;
  AddOnFilesMap addon_files_;
};
