// The original-art patch: patch files and folders in the game folder together
// with the patch programs "PatchWow.exe" and "PatchWow64.exe". Tells whether
// the patch is there and intact, runs the patch program before a game start,
// removes the patch on the page's request, and reports its state to the main
// page. Placing the patch files is not this class's job.
//
// Safe to call from any thread (the game start's thread, the UI thread and the
// settings thread use it): one mutex guards the game path; each operation
// copies it under the lock and works and notifies outside it. Every patch
// path is looked up ignoring ASCII letter case each time, as under Wine.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "addons/game_folders.h"
#include "addons/game_path_subject.h"
#include "addons/iwow_main_window_sink.h"
#include "platform/base/ref_counted.h"
#include "platform/cef/cef_string.h"

class COriginal : public CGamePathObserver, public base::RefCountedThreadSafe<COriginal> {
 public:
  // The one argument the patch program is started with.
  static constexpr wchar_t kPatchArgument[] = L"vguysqiwsz";
  // PushState's values.
  static constexpr int kStateInstalled = 0;
  static constexpr int kStateUninstalled = 1;

  // Takes the patch paths from the game program path, keeps the patch
  // package's URL and MD5 (no operation here uses them) and the expected MD5
  // texts of "PatchWow.exe" and "PatchWow64.exe", creates the folder of the
  // download path in the temporary data folder, and pushes the state.
  // `main_window` is not owned and may be null.
  COriginal(const std::wstring& game_executable, const CefString& patch_url,
            const CefString& patch_md5, const CefString& patch_wow_md5,
            const CefString& patch_wow64_md5, IWowMainWindowSink* main_window);
  COriginal(const COriginal&) = delete;
  COriginal& operator=(const COriginal&) = delete;

  // CGamePathObserver: the patch paths of the new game, and its state.
  void OnGamePathChanged(const std::wstring& path) override;

  // True when every patch path but "Character.zip" exists (file or folder)
  // and, when both expected MD5 texts are set, both patch programs' MD5 texts
  // equal them exactly (so an expected text in upper case never matches).
  bool IsInstalled() const;
  // When the patch is there, deletes all 13 patch paths (links as links) and
  // pushes the state found afterwards; nothing when it is not. True when none
  // of the 13 paths is left.
  bool Uninstall();
  // Starts the patch program of this machine ("PatchWow64.exe" on 64-bit,
  // else "PatchWow.exe") through the Windows program runner in its own
  // folder with kPatchArgument, without waiting. Only a program whose MD5,
  // taken right before the start, equals its non-empty expected text is
  // started. True when it started.
  bool RunPatch();
  // Sends the page notice of the state: kStateInstalled or
  // kStateUninstalled; other values send nothing.
  void PushState(int state);
  // Sets the cancel flag of a patch install (kept for the page; nothing here
  // installs).
  void CancelInstall();

  // The 13 patch paths of the current game, resolved now, in their fixed
  // order; a path whose name is ambiguous in letter case is empty.
  std::vector<std::filesystem::path> PatchPaths() const;
  // The download path of the patch package.
  const std::filesystem::path& download_path() const { return download_path_; }

  // Tests make single deletes fail: called before each patch path is deleted;
  // when it answers false the path is left alone.
  void SetDeleteHookForTesting(std::function<bool(const std::filesystem::path&)> hook);

 protected:
  friend class base::RefCountedThreadSafe<COriginal>;
  virtual ~COriginal();

 private:
  struct Location {
    addons::GameFolders folders;
    std::filesystem::path program_folder;  // F: the game program's folder
  };
  static Location LocationOf(const std::wstring& game_executable);
  static std::vector<std::filesystem::path> PathsOf(const Location& location);
  bool IsInstalledAt(const std::vector<std::filesystem::path>& paths) const;
  Location CurrentLocation() const;
  void PushCurrentState();

  IWowMainWindowSink* const main_window_;
  std::filesystem::path download_path_;  // empty when the temporary folder is unusable
  const CefString patch_url_;
  const CefString patch_md5_;
  const std::string patch_wow_md5_;
  const std::string patch_wow64_md5_;
  std::atomic<bool> cancel_install_{false};

  mutable std::mutex mutex_;
  Location location_;
  std::function<bool(const std::filesystem::path&)> delete_hook_;
};
