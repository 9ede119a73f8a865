// RunFileDialog: the desktop's GTK file chooser through `yad`, started with
// an argument vector on a thread of its own; the answer comes on the UI
// thread.
#include <mutex>
#include <thread>

#include "platform/base/log.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/threads.h"
#include "platform/shell/yad.h"

namespace cef_layer {
namespace {

std::mutex g_mutex;
FileDialogRunner& TestRunner() {
  static auto* runner = new FileDialogRunner();
  return *runner;
}

// The chosen paths, one a line; empty when cancelled or when yad cannot run.
std::vector<std::string> RunYadFileChooser(int mode, const std::string& title,
                                           const std::string& default_file_name,
                                           const std::vector<std::string>& accept_types) {
  std::vector<std::string> args = {"--file", "--separator=\n"};
  if (!title.empty()) args.push_back("--title=" + title);
  if (!default_file_name.empty()) args.push_back("--filename=" + default_file_name);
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
  std::optional<std::string> text = platform::RunYad(args);
  if (!text) {
    LOG(INFO) << "file dialog answered with no paths";
    return {};
  }
  return platform::SplitYadLines(*text);
}

}  // namespace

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
  if (!runner) runner = RunYadFileChooser;
  std::thread([=] {
    std::vector<std::string> chosen = runner(mode, title, default_file_name, accept);
    std::vector<CefString> paths(chosen.begin(), chosen.end());
    if (!PostTask(TID_UI, [host, callback, paths] { callback->OnFileDialogDismissed(host, paths); }))
      LOG(INFO) << "file dialog answer after shutdown dropped";
  }).detach();
}

}  // namespace cef_layer
