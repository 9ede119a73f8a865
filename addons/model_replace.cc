#include "addons/model_replace.h"

#include <stdlib.h>

#include <json/json.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "addons/folder_move.h"
#include "foundation/archive_bridge.h"
#include "foundation/file_util.h"
#include "foundation/http_download.h"
#include "foundation/local_info.h"
#include "lumet/memorymapfile.h"
#include "platform/base/edition.h"
#include "platform/base/json_compat.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "platform/process/windows_program.h"

namespace {

namespace fs = std::filesystem;

constexpr char kProgram32[] = "ModelChg32.exe";
constexpr char kLibrary32[] = "ModelChg32.dll";
constexpr char kArchive32[] = "ModelChg32.zip";
constexpr char kProgram64[] = "ModelChg64.exe";
constexpr char kLibrary64[] = "ModelChg64.dll";
constexpr char kArchive64[] = "ModelChg64.zip";

std::string FileMd5(const fs::path& path) { return lumet::GetFileMd5(base::WideFromPath(path)); }

bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// The MD5 recorded for an installed program; "" when none is.
std::string RecordedMd5(const fs::path& program) {
  return GetLocalInfoString(CModelReplace::kLocalInfoSection,
                            base::WideFromPath(program.filename()), L"")
      .ToString();
}

// A private folder for one install below the temporary data folder.
bool MakeStagingFolder(fs::path* folder) {
  fs::path temp;
  if (!GetTempDataDir(&temp)) return false;
  std::string pattern = (temp / "ModelReplace.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    LOG(ERROR) << "cannot make a staging folder in " << temp.string();
    return false;
  }
  *folder = pattern;
  return true;
}

// The archive's top-level regular file `name` (ASCII case ignored) in the
// unpacked `folder`, or an empty path.
fs::path TakeTopLevelFile(const fs::path& folder, const std::string& name) {
  const std::optional<fs::path> found = base::ResolveCaseInsensitive(folder, name);
  if (!found || !IsRegularFile(*found)) {
    LOG(ERROR) << "the tool archive has no file " << name << " at its top level";
    return {};
  }
  return *found;
}

// Logs what an archive held beside the two expected files; it stays in the
// staging folder and goes with it.
void LogOtherEntries(const fs::path& folder, const fs::path& program, const fs::path& library) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path() != program && it->path() != library)
      names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names)
    LOG(WARNING) << "the tool archive's entry " << name << " is not installed";
}

void RemoveFile(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) LOG(WARNING) << "cannot delete " << path.string() << ": " << ec.message();
}

}  // namespace

CModelReplace::CModelReplace(IWowMainWindowSink* main_window, bool disabled,
                             const std::wstring& url32, const std::wstring& md5_32,
                             const std::wstring& url64, const std::wstring& md5_64)
    : main_window_(main_window),
      disabled_(disabled),
      base_url_(base::UTF8ToWide(base::GetSetting(base::kUpdateServer)) + L"//") {
  const fs::path folder = base::ProgramFolder();
  tool32_ = {folder / kProgram32, folder / kLibrary32, folder / kArchive32, base_url_ + url32,
             base::WideToUTF8(md5_32)};
  tool64_ = {folder / kProgram64, folder / kLibrary64, folder / kArchive64, base_url_ + url64,
             base::WideToUTF8(md5_64)};
  PushState(disabled_ ? 2 : (IsInstalled() ? 0 : 1));
  // The tools find the running client by this block; without it they still
  // run, so a failure is only logged.
  if (!mapping_.Create(base::CurrentEditionTable().file_mapping_name, kMappingSize))
    LOG(WARNING) << "the model-replacement tools will not see the client";
}

CModelReplace::~CModelReplace() = default;

bool CModelReplace::ToolMatches(const Tool& tool) const {
  if (tool.library_md5.empty() || FileMd5(tool.library) != tool.library_md5) return false;
  const std::string recorded = RecordedMd5(tool.program);
  return !recorded.empty() && FileMd5(tool.program) == recorded;
}

bool CModelReplace::IsInstalled() { return ToolMatches(tool32_) && ToolMatches(tool64_); }

bool CModelReplace::Install() {
  bool result = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (IsInstalled()) return true;
    result = InstallLocked();
  }
  PushState(result ? 0 : 1);
  return result;
}

bool CModelReplace::InstallLocked() {
  for (const Tool* tool : {&tool32_, &tool64_}) {
    if (!HttpDownloadFile(CefString(tool->url), CefString(base::WideFromPath(tool->archive)))) {
      // An archive fetched already stays, as the next install fetches it anew.
      LOG(ERROR) << "cannot download " << base::WideToUTF8(tool->url);
      return false;
    }
  }

  // Nothing is unpacked into the program folder, where an archive could
  // replace the client itself: each goes into a staging folder of its own,
  // and only the two expected files are taken from it.
  bool ok = false;
  fs::path staging;
  if (MakeStagingFolder(&staging)) {
    struct Staged {
      const Tool* tool;
      fs::path program;
      fs::path library;
    };
    std::vector<Staged> staged;
    ok = true;
    for (const Tool* tool : {&tool32_, &tool64_}) {
      const fs::path folder = staging / tool->archive.stem();
      if (!UnzipFile(base::WideFromPath(tool->archive), base::WideFromPath(folder), nullptr)) {
        LOG(ERROR) << "cannot unpack " << tool->archive.string();
        ok = false;
        break;
      }
      Staged files{tool, TakeTopLevelFile(folder, tool->program.filename().string()),
                   TakeTopLevelFile(folder, tool->library.filename().string())};
      LogOtherEntries(folder, files.program, files.library);
      if (files.program.empty() || files.library.empty()) {
        ok = false;
        break;
      }
      if (tool->library_md5.empty() || FileMd5(files.library) != tool->library_md5) {
        LOG(ERROR) << "the library of " << tool->archive.string()
                   << " does not match its expected MD5";
        ok = false;
        break;
      }
      staged.push_back(std::move(files));
    }
    // Placed only when both archives passed.
    for (size_t i = 0; ok && i < staged.size(); ++i) {
      const Staged& files = staged[i];
      ok = addons::CopyFileReplacing(files.library, files.tool->library) &&
           addons::CopyFileReplacing(files.program, files.tool->program);
      const std::string program_md5 = ok ? FileMd5(files.tool->program) : std::string();
      ok = ok && !program_md5.empty() &&
           SetLocalInfoString(kLocalInfoSection, base::WideFromPath(files.tool->program.filename()),
                              base::UTF8ToWide(program_md5));
      if (!ok) LOG(ERROR) << "cannot install " << files.tool->program.string();
    }
    std::error_code ec;
    fs::remove_all(staging, ec);
    if (ec) LOG(WARNING) << "cannot remove " << staging.string() << ": " << ec.message();
  }
  RemoveFile(tool32_.archive);
  RemoveFile(tool64_.archive);
  return ok && IsInstalled();
}

bool CModelReplace::Launch(bool is_32bit) {
  // Asked before the lock: the main window is never called with it held.
  const std::wstring game_path = main_window_ ? main_window_->GetGamePathOrDefault() : L"";
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    // The watcher's thread must not wait for a whole install.
    LOG(WARNING) << "the model-replacement tools are being installed; none is started";
    return false;
  }
  for (const fs::path& path :
       {tool32_.program, tool32_.library, tool64_.program, tool64_.library}) {
    if (!IsRegularFile(path)) {
      LOG(WARNING) << path.string() << " is missing; no tool is started";
      return false;
    }
  }
  const Tool& tool = is_32bit ? tool32_ : tool64_;
  // Checked right before the start: only what was installed is run.
  if (!ToolMatches(tool)) {
    LOG(ERROR) << tool.program.string() << " or its library does not match; it is not started";
    return false;
  }
  platform::WindowsProgramOptions options;
  // The tools lie in the program folder, outside any prefix: they run in the
  // game's.
  options.wine_prefix = platform::WinePrefixOf(base::PathFromWide(game_path));
  options.null_standard_streams = true;
  return platform::StartWindowsProgram(tool.program, L"", fs::path(), options) != nullptr;
}

void CModelReplace::PushState(int32_t state) {
  static constexpr const char* kStates[] = {"ModelReplace_install", "ModelReplace_uninstall",
                                            "ModelReplace_disabled"};
  if (state < 0 || state > 2 || !main_window_) return;
  Json::Value notice(Json::objectValue);
  notice["type"] = "ModelReplace";
  notice["name"] = "ModelReplace_State";
  notice["state"] = kStates[state];
  main_window_->SendJsMessage(CefString(base::StyledJsonText(notice)));
}
