// Installs and starts the model-replacement tools: a 32-bit and a 64-bit
// tool program with its library each, published on the update server as two
// ZIP archives, kept in the program folder and started beside a running
// game. Reports its state to the main page and holds the named shared
// memory block the tools look for while the client runs.
// Safe to call from any thread: Install and Launch share one mutex, and the
// main window is called with no lock held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "addons/iwow_main_window_sink.h"
#include "platform/base/ref_counted.h"
#include "platform/shm/shared_memory.h"

class CModelReplace : public base::RefCountedThreadSafe<CModelReplace> {
 public:
  // The LocalInfo.ini section that records each installed program's MD5.
  static constexpr wchar_t kLocalInfoSection[] = L"model_replace";
  // The size of the shared memory block.
  static constexpr size_t kMappingSize = 4096;

  // Keeps the main window (not owned; it outlives this object), builds every
  // path and URL from the info values (each archive's path on the update
  // server and its library's expected MD5), pushes the state and creates the
  // shared memory block. A block that cannot be made is logged; the tools
  // still install and start. The reference count starts at 0.
  CModelReplace(IWowMainWindowSink* main_window, bool disabled, const std::wstring& url32,
                const std::wstring& md5_32, const std::wstring& url64,
                const std::wstring& md5_64);
  CModelReplace(const CModelReplace&) = delete;
  CModelReplace& operator=(const CModelReplace&) = delete;

  // Both libraries match their expected MD5 and both programs the MD5
  // recorded when they were installed; an empty expected value matches
  // nothing.
  bool IsInstalled();
  // Fetches both archives, takes each one's program and library out of a
  // private staging folder, checks the libraries and places the four files.
  // True at once, with no notice, when the tools are installed already.
  // Blocks; the page runs it on the UI thread.
  bool Install();
  // Starts the 32-bit tool (`is_32bit`) or the 64-bit one in the game's Wine
  // prefix and does not wait for it. False when a file is missing or does
  // not match, when an install is running, or when the start failed.
  bool Launch(bool is_32bit);
  // 0 "ModelReplace_install", 1 "ModelReplace_uninstall",
  // 2 "ModelReplace_disabled".
  void PushState(int32_t state);

 private:
  friend class base::RefCountedThreadSafe<CModelReplace>;
  ~CModelReplace();

  struct Tool {
    std::filesystem::path program;
    std::filesystem::path library;
    std::filesystem::path archive;
    std::wstring url;
    std::string library_md5;
  };

  bool InstallLocked();
  bool ToolMatches(const Tool& tool) const;

  IWowMainWindowSink* const main_window_;
  const bool disabled_;
  const std::wstring base_url_;
  Tool tool32_;
  Tool tool64_;
  platform::SharedMemory mapping_;
  std::mutex mutex_;
};
