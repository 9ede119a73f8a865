// RunFileDialog: the desktop's GTK file chooser through `yad`, started with
// an argument vector on a thread of its own; the answer comes on the UI
// thread.
#include "platform/cef/file_dialog.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/base/log.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/threads.h"
#include "platform/shell/yad.h"
#include "platform/win/foreign_dialog.h"

namespace cef_layer {
namespace {

namespace fs = std::filesystem;

// The chooser's size on the screen: room for the folder list and the places.
constexpr win::SIZE kChooserSize{760, 520};

std::mutex g_mutex;
FileDialogRunner& TestRunner() {
  static auto* runner = new FileDialogRunner();
  return *runner;
}
fs::path& LastFolder() {
  static auto* folder = new fs::path();
  return *folder;
}

bool IsFolder(const fs::path& path) {
  std::error_code error;
  return !path.empty() && fs::is_directory(path, error);
}

fs::path Home() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  const passwd* user = getpwuid(getuid());
  return user && user->pw_dir ? fs::path(user->pw_dir) : fs::path("/");
}

// yad's --filename for a folder: it opens there only with the slash.
std::string FolderArgument(const fs::path& folder) {
  std::string text = folder.string();
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

// The name a save dialog offers for `wanted`: its last part, unless that is
// empty, a folder here, or a path of another system ("C:\\x.zip").
std::string SaveName(const fs::path& wanted) {
  const std::string name = wanted.filename().string();
  if (name.empty() || IsFolder(wanted) || name.find_first_of("\\:") != std::string::npos) {
    return "";
  }
  return name;
}

// The chosen paths, one a line; empty when cancelled or when yad cannot run.
std::vector<std::string> RunYadFileChooser(CefWindowHandle owner, int mode,
                                           const std::string& title,
                                           const std::string& default_file_name,
                                           const std::vector<std::string>& accept_types) {
  std::vector<std::string> args = {"--file", "--separator=\n"};
  if (!title.empty()) args.push_back("--title=" + title);
  // A file that is there is offered as it is; anything else opens a folder
  // (with the wanted name in it when saving).
  const fs::path wanted(default_file_name);
  std::error_code error;
  const std::string save_name = mode == FILE_DIALOG_SAVE ? SaveName(wanted) : "";
  if (!default_file_name.empty() && fs::is_regular_file(wanted, error)) {
    args.push_back("--filename=" + default_file_name);
  } else if (!save_name.empty()) {
    args.push_back("--filename=" + (ChooserFolder(default_file_name) / save_name).string());
  } else {
    args.push_back("--filename=" + FolderArgument(ChooserFolder(default_file_name)));
  }
  if (mode == FILE_DIALOG_OPEN_MULTIPLE) args.push_back("--multiple");
  if (mode == FILE_DIALOG_SAVE) {
    args.push_back("--save");
    args.push_back("--confirm-overwrite");
  }
  std::string patterns;
  for (const auto& type : accept_types) {
    if (type.empty()) continue;
    // ".log" is an extension; "text/*" and other MIME types are offered as
    // every file.
    std::string pattern = type[0] == '.' ? "*" + type : "*";
    if (patterns.find(pattern) == std::string::npos) patterns += (patterns.empty() ? "" : " ") + pattern;
  }
  if (!patterns.empty()) args.push_back("--file-filter=" + patterns);
  std::optional<std::string> text = RunChooser(owner, args);
  if (!text) {
    LOG(INFO) << "file dialog answered with no paths";
    return {};
  }
  std::vector<std::string> chosen = platform::SplitYadLines(*text);
  if (!chosen.empty()) RememberChooserFolder(chosen.front());
  return chosen;
}

}  // namespace

std::optional<std::string> RunChooser(CefWindowHandle owner, std::vector<std::string> arguments) {
  const win::RECT at = win::DialogRectOver(owner, kChooserSize);
  arguments.push_back("--geometry=" + std::to_string(at.right - at.left) + "x" +
                      std::to_string(at.bottom - at.top) + "+" + std::to_string(at.left) + "+" +
                      std::to_string(at.top));
  return platform::RunYad(arguments, [owner](pid_t pid) { win::AdoptForeignDialog(pid, owner); });
}

fs::path ChooserFolder(const std::string& wanted) {
  const fs::path path(wanted);
  if (IsFolder(path)) return path;
  if (path.has_parent_path() && IsFolder(path.parent_path())) return path.parent_path();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (IsFolder(LastFolder())) return LastFolder();
  }
  return Home();
}

void RememberChooserFolder(const std::string& chosen) {
  const fs::path path(chosen);
  const fs::path folder = IsFolder(path) ? path : path.parent_path();
  if (!chosen.empty() && !IsFolder(folder)) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  LastFolder() = chosen.empty() ? fs::path() : folder;
}

void SetFileDialogRunnerForTesting(FileDialogRunner runner) {
  std::lock_guard<std::mutex> lock(g_mutex);
  TestRunner() = std::move(runner);
}

void RunFileDialogOffUiThread(CefRefPtr<CefBrowserHost> host, int mode, std::string title,
                              std::string default_file_name, std::vector<std::string> accept,
                              CefRefPtr<CefRunFileDialogCallback> callback) {
  if (!callback) return;
  FileDialogRunner runner;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    runner = TestRunner();
  }
  if (!runner) {
    // The page window the dialog belongs to, read here on the UI thread.
    const CefWindowHandle owner = host ? host->GetWindowHandle() : nullptr;
    runner = [owner](int mode, const std::string& title, const std::string& default_file_name,
                     const std::vector<std::string>& accept) {
      return RunYadFileChooser(owner, mode, title, default_file_name, accept);
    };
  }
  std::thread([=] {
    std::vector<std::string> chosen = runner(mode, title, default_file_name, accept);
    std::vector<CefString> paths(chosen.begin(), chosen.end());
    if (!PostTask(TID_UI, [host, callback, paths] { callback->OnFileDialogDismissed(host, paths); }))
      LOG(INFO) << "file dialog answer after shutdown dropped";
  }).detach();
}

}  // namespace cef_layer
