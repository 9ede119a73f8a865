// The single add-ons the add-on site offers for the game version: the remote
// list, which of them are installed in the game, and the page's requests
// (install, update, delete, switch on or off for every character, cancel).
// Download progress and the update notice go to the main window.
//
// Safe to call from any thread. The add-on map is guarded by a mutex; its
// add-ons are shared, so an install keeps its add-on alive when a new list
// or a scan replaces the map's entry. A scan never changes an add-on in
// place: it scans fresh copies and swaps them in, and after an install,
// update or delete the manager rescans that add-on into whatever entry the
// map then holds. Install, update and delete of one add-on run one at a
// time; scans, list parses, deletes and switch reloads run one at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "addons/add_ons_txt_states.h"
#include "addons/game_folders.h"
#include "addons/game_path_subject.h"
#include "addons/iwow_main_window_sink.h"
#include "addons/single_add_on.h"
#include "addons/single_add_on_host.h"
#include "platform/base/ref_counted.h"
#include "platform/cef/cef_string.h"

class CSingleAddOnManager : public CGamePathObserver,
                            public ISingleAddOnHost,
                            public base::RefCountedThreadSafe<CSingleAddOnManager> {
 public:
  // The local copy of the remote list, in the temporary data folder.
  static constexpr char kListFileName[] = "SingleAddOn.xml";

  // Computes the game's folders from `game_executable` and the temporary
  // data folder; keeps the list URL and the main window (not owned; may be
  // null). Loads nothing.
  CSingleAddOnManager(const std::wstring& game_executable, const CefString& list_url,
                      IWowMainWindowSink* main_window);
  CSingleAddOnManager(const CSingleAddOnManager&) = delete;
  CSingleAddOnManager& operator=(const CSingleAddOnManager&) = delete;

  // Downloads and parses the list (the parse only after a good download),
  // then in every case scans the game and reloads the per-character
  // switches. True when the download and the parse succeeded.
  bool LoadAll();
  // Fetches the list into the local copy; a failed download leaves the old
  // copy.
  bool DownloadList();
  // Reads the local copy into the map: one add-on per child element of the
  // root, keyed by its "name"; a later element of the same name replaces an
  // earlier one, and an add-on of the list replaces the map's entry whole
  // (state 0 until the next scan). Add-ons the list no longer holds stay.
  // Entries without a name are dropped. False, with the map unchanged, when
  // the file does not load, has no root element, or has entries but none
  // with a name (an error page).
  bool ParseList();
  // Finishes what an install or update cut short by a crash left, then finds
  // the installed copies in the add-on folder and the interface folder (from
  // scratch: every add-on's folders and state are forgotten first) and sends
  // the update notice once when any add-on is outdated.
  void Refresh();

  // Install or update of one add-on (on the file thread); false for an
  // unknown name or when the add-on's own operation fails. On failure `why`
  // (when given) receives what stopped it, as far as known; the same for
  // Delete.
  bool Install(const CefString& name, addons::FailureReason* why = nullptr);
  bool Update(const CefString& name, addons::FailureReason* why = nullptr);
  // Uninstalls the add-on, then forgets the per-character switches of the
  // folders that went, and scans the game for it again, so that its state
  // is what the game folder holds. False for an unknown name, when the
  // add-on was not installed, when a folder of it could not be deleted, and
  // at once while it is being installed or updated.
  bool Delete(const CefString& name, addons::FailureReason* why = nullptr);
  // The add-on is known and in state 2 or 3.
  bool IsInstalled(const CefString& name) const;

  // The combined switch of the add-on's AddOns folders: 0 every folder on for
  // every character (also for an unknown name or no folder), 1 every folder
  // off for every character, else 2.
  int GetUsingStatus(const CefString& name) const;
  // Value 0 switches the add-on on for every character, 1 off. Sets the
  // folders whose combined switch differs, stopping at the first that fails,
  // and saves the switch files (also for an unknown name). The result of the
  // last folder set; false when none needed setting.
  bool SetUsingStatus(const CefString& name, int value);

  // The page texts (jsoncpp's styled writer; an empty array is null): every
  // add-on's name, in map order; and one object per installed add-on with
  // "id", "name", "state" and "update".
  void GetNameListJson(CefString* text) const;
  void GetInstalledListJson(CefString* text) const;
  // What the list says of each add-on for the page, in map order: an array
  // of {"name", "title", "notes", "version"} (the list's "Title-zhCN", else
  // "Title"; "Notes-zhCN", else "Notes"; "version"; each empty when missing).
  Json::Value GetListInfo() const;
  // Names in map order: outdated add-ons (state 3); installed ones (2 or 3).
  void GetUpdatableNames(std::vector<CefString>* names) const;
  void GetInstalledNames(std::vector<CefString>* names) const;

  // A request over `count` add-ons: clears the cancel flag, index 0.
  void BeginBatch(int32_t count);
  void SetBatchIndex(int32_t index);
  // Stops the running download at its next write, and the batch before its
  // next add-on; stays set until the next BeginBatch.
  void Cancel();

  // ISingleAddOnHost: progress goes to the main window with the batch
  // figures.
  void OnDownloadProgress(const CefString& name, int32_t downloaded, int32_t total) override;
  bool IsCancelled() override;

  // CGamePathObserver: new game folders, a scan there, and its switches.
  void OnGamePathChanged(const std::wstring& path) override;

 protected:
  friend class base::RefCountedThreadSafe<CSingleAddOnManager>;
  virtual ~CSingleAddOnManager();

 private:
  using AddOnMap = std::map<CefString, std::shared_ptr<CSingleAddOn>>;

  // The map's entry for `name`, or null.
  std::shared_ptr<CSingleAddOn> Find(const CefString& name) const;
  // A copy of the map, for reading the add-ons without holding the lock.
  AddOnMap Snapshot() const;
  addons::GameFolders Folders() const;
  // GetUsingStatus of a known add-on.
  int UsingStatus(const CSingleAddOn& addon) const;

  // The add-on's installed copies, read into `addons` from every folder
  // directly inside `folder` that holds an info file naming one of them.
  // When `only_name` is set, other names are passed over.
  static void ScanInstalled(const std::filesystem::path& folder, bool into_addons_folders,
                            const AddOnMap& addons, const CefString* only_name);
  // Scans the game for `name` again into a fresh copy of the map's current
  // entry and swaps it in.
  void Rescan(const CefString& name);
  // Runs Install or Update of the add-on, then rescans it and the other
  // add-ons that held one of its folders.
  bool RunInstall(const CefString& name, bool update, addons::FailureReason* why);
  void RescanOthersSharingFolders(const CefString& name);
  // Finishes or undoes, in the current game, the placements of add-ons that
  // a run of an earlier process cut short.
  void RecoverPlacements();
  // The lock that serialises install, update and delete of `name` (the map
  // may hold a different object for the name at each step).
  // Entries are never removed, so the reference stays valid.
  // The temporary data folder, checked at each use.
  static std::optional<std::filesystem::path> TemporaryFolder();
  std::mutex& OperationLock(const CefString& name);

  // Points the switch store at the account folder of the current game
  // folders.
  void ReloadSwitches();

  void SendUpdateNotice();

  IWowMainWindowSink* const main_window_;
  const CefString list_url_;

  // Locks are taken in this order: an add-on's operation lock, the scan
  // lock, the map lock.
  //
  // Scans, list parses, deletes and switch reloads, one at a time, so that
  // a scan never swaps in what an install's rescan or a delete already
  // replaced.
  std::mutex scan_mutex_;
  // Guards the game folders, the map and the operation locks.
  mutable std::mutex mutex_;
  addons::GameFolders game_folders_;
  AddOnMap addons_;
  std::map<CefString, std::mutex> operation_locks_;

  CAddOnsTxtStates switches_;

  std::atomic<bool> cancelled_{false};
  std::atomic<int32_t> batch_index_{0};
  std::atomic<int32_t> batch_count_{0};

};
