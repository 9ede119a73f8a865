// One add-on of the remote add-on list: what the list says about it, what its
// installed copy says about itself ("tamwick.info"), the game folders it
// occupies, and its state. It downloads, unpacks, places, updates and removes
// its own copy. Safe to call from any thread: its data is guarded by a mutex
// of its own, and install, update and uninstall of one object run one at a
// time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "addons/failure_reason.h"
#include "addons/single_add_on_host.h"
#include "addons/single_add_on_placement.h"
#include "platform/cef/cef_string.h"

class TiXmlDocument;

// Attribute name to value, ordered by UTF-16 code units.
using SingleAddOnAttributes = std::map<CefString, CefString>;

class CSingleAddOn {
 public:
  // The info file written into every folder an install places.
  static constexpr char kInfoFileName[] = "tamwick.info";
  // The folder of the add-on folder that keeps the preview images.
  static constexpr char kThumbnailFolderName[] = "Thumbnail";

  // States.
  static constexpr int32_t kNotInstalled = 0;
  static constexpr int32_t kInstalledWithoutVersion = 1;  // or deleted by the user
  static constexpr int32_t kUpToDate = 2;  // or installed while the list gives no "version"
  static constexpr int32_t kOutdated = 3;

  // Empty texts and maps, state 0. `manager` is not owned and must outlive
  // the object's downloads; it may be null (no progress, never cancelled).
  explicit CSingleAddOn(ISingleAddOnHost* manager);
  virtual ~CSingleAddOn();
  // Copies are member by member (the copy gets locks of its own).
  CSingleAddOn(const CSingleAddOn& other);
  CSingleAddOn& operator=(const CSingleAddOn& other);

  // What the remote list says.
  void SetName(const CefString& name);
  void SetUrl(const CefString& base_url);
  void SetPurl(const CefString& purl);
  void SetRemoteAttributes(const SingleAddOnAttributes& attributes);
  void SetRemoteAttribute(const CefString& name, const CefString& value);
  void SetLocalAttribute(const CefString& name, const CefString& value);
  CefString GetName() const;
  CefString GetUrl() const;
  CefString GetPurl() const;

  int32_t GetState() const;
  // Recomputes the state from the "version" attributes; a state of 3 stays
  // 3 (an add-on found outdated in one folder stays outdated while its other
  // folders are looked at).
  void UpdateState();

  // Forgets the installed copy: both folder lists, the local attributes, and
  // the state (0). A scan of a game folder starts from here.
  void ResetInstalled();

  // Records the folder holding `info_file` as an AddOns folder
  // (`in_addons_folder`) or Interface folder, and reads the local attributes
  // from the info file. False, with no local attributes, when the file does
  // not load or has no element below its root.
  bool LoadInfoFile(const std::filesystem::path& info_file, bool in_addons_folder);
  // The same for an info file already read: records `folder_name` and takes
  // `attributes` as the local attributes.
  void AddInstalledFolder(const std::wstring& folder_name, SingleAddOnAttributes attributes,
                          bool in_addons_folder);

  bool GetRemoteAttribute(const CefString& name, CefString* value) const;
  bool GetLocalAttribute(const CefString& name, CefString* value) const;
  // The folders this add-on placed into the add-on folder / interface
  // folder (names, not paths).
  void GetAddOnsFolders(std::vector<std::wstring>* folders) const;
  void GetInterfaceFolders(std::vector<std::wstring>* folders) const;

  // Downloads, unpacks and places the add-on below `addon_folder` (the
  // game's add-on folder; its parent is the interface folder), staging
  // everything in a folder of its own below `temporary_folder`. False in
  // state 2 or 3, and on any failure; nothing in the game changes before the
  // package is downloaded, unpacked and found to hold a folder. All folders
  // are placed as one (see Update).
  bool Install(const std::filesystem::path& temporary_folder,
               const std::filesystem::path& addon_folder);
  // Only in state 3: prepares the new copy completely, then replaces the old
  // one and removes the old copy's folders the new one did not replace, as
  // one placement: a crash leaves every folder wholly old or new once the
  // next start has recovered it. A failed download or unpack leaves the old
  // copy as it was (state 3, false). A folder in the way that this add-on
  // did not place is moved to "Interface.obsoleted", never deleted.
  bool Update(const std::filesystem::path& temporary_folder,
              const std::filesystem::path& addon_folder);
  // Only in state 2 or 3: deletes the add-on's folders (each only while its
  // "tamwick.info" still names this add-on) and its preview image; state 1.
  // A folder that cannot be deleted stays on record with the add-on's state,
  // and the result is false.
  bool Uninstall(const std::filesystem::path& addon_folder);

  // Why the last Install, Update or Uninstall failed, as far as known.
  addons::FailureReason last_failure() const { return failure_.Get(); }

  // Tests make deletes fail: called before a folder of the add-on is
  // deleted; when it answers false the folder stays, as on a read-only game
  // folder. Null removes the hook.
  static void SetRemoveHookForTesting(std::function<bool(const std::filesystem::path&)> hook);

  // Writes the info file of this add-on to `path` (replaced through a
  // temporary file).
  bool WriteInfoFile(const std::filesystem::path& path) const;

  // Finishes or undoes what a run cut short (a crash, a kill) left of the
  // placement of the add-on `name` below `addon_folder`, and keeps the
  // preview that run downloaded when its placement was finished. The caller
  // makes sure no install or update of the add-on runs meanwhile.
  static void RecoverPlacement(const std::filesystem::path& temporary_folder,
                               const std::filesystem::path& addon_folder,
                               const std::string& name);

  // Reads every attribute of the first element below the root of an info
  // file (whatever the names). False when the file does not load or has no
  // such element; `attributes` is emptied first.
  static bool ReadInfoFile(const std::filesystem::path& info_file,
                           SingleAddOnAttributes* attributes);

 protected:
  // Steps of an install, open to tests.
  //
  // Downloads the remote attribute `attribute_name` (a path relative to the
  // base URL) into `folder`: "img" as name + ".jpg" through the plain file
  // download, anything else under the URL's file name (query and fragment
  // dropped; it needs a stem and an extension) with progress and cancel.
  // Refuses names that are not a single safe path component.
  bool DownloadAttribute(const CefString& attribute_name,
                         const std::filesystem::path& folder,
                         std::filesystem::path* path);
  // One transfer of `url` (UTF-8) into `local_path`, reporting progress to
  // the manager and stopping when it says the batch is cancelled.
  bool DownloadFile(const std::string& url, const std::filesystem::path& local_path);
  // The download's callbacks: progress goes to the manager; a write is
  // refused (false) once the manager reports a cancel.
  void OnCurlProgress(int64_t download_total, int64_t downloaded);
  bool OnCurlWrite();

 private:
  struct PreparedCopy;

  // Downloads and unpacks the package and the image into the add-on's
  // staging folder and works out where each of the package's folders goes.
  // Nothing in the game changes. False when the copy cannot be made or
  // holds no folder to place.
  bool PrepareCopy(const std::filesystem::path& temporary_folder, PreparedCopy* copy);
  // Marks every folder of a prepared copy with the info file and places them
  // all as one (see SingleAddOnPlacement); the old copy's folders
  // (`old_addons`, `old_interface`) that the new one lacks go. Then the
  // preview; the staging files go. An earlier run's unfinished placement of
  // the add-on is seen to first.
  addons::SingleAddOnPlacement::Result PlaceCopy(
      const std::filesystem::path& addon_folder, const PreparedCopy& copy,
      const std::vector<std::wstring>& old_addons,
      const std::vector<std::wstring>& old_interface);
  // Deletes the folder `name` of `parent` with its content while it holds
  // this add-on. False (the reason noted) when such a folder stays.
  bool RemoveOwnFolder(const std::filesystem::path& parent, const std::wstring& name);

  // Guards the data below; never held across a download or a file move.
  mutable std::mutex mutex_;
  // Install, update and uninstall of this object, one at a time.
  std::mutex operation_mutex_;

  CefString name_;
  CefString url_;
  CefString purl_;
  SingleAddOnAttributes remote_attributes_;
  SingleAddOnAttributes local_attributes_;
  std::vector<std::wstring> addons_folders_;
  std::vector<std::wstring> interface_folders_;
  int32_t state_ = kNotInstalled;
  ISingleAddOnHost* manager_ = nullptr;
  // What stopped the operation under way (or the last one).
  addons::FailureNote failure_;
};
