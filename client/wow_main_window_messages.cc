// The main window's message table and the common steps of its handlers; the
// handlers of windows, views, settings, login and profile.
#include <string>
#include <utility>

#include "browser/popup_window.h"
#include "browser/splash_window.h"
#include "client/statistics_manager.h"
#include "client/tray_icon.h"
#include "client/wow_config_manager.h"
#include "client/wow_main_window.h"
#include "foundation/file_util.h"
#include "foundation/local_info.h"
#include "lumet/memorymapfile.h"
#include "platform/base/json_compat.h"
#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "platform/base/program_files.h"
#include "platform/base/program_version.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "platform/cef/cef_process_message.h"
#include "platform/cef/cef_task.h"
#include "platform/process/spawn.h"
#include "platform/win/win_api.h"

namespace {

// The page's own keys in LocalInfo.ini live in this section.
constexpr wchar_t kProfileSection[] = L"Tamwick";

// The passport server's sign-in request, below the "passport_server"
// setting: a form POST of "user" and "password", answered like the other
// passport requests ("success", a separator, the user id, the separator,
// the token).
constexpr char kPassportLoginPath[] = "/passport_login.php";

}  // namespace

// Builds the table on the first call only, because a function-local static is initialised once.
// The vector is allocated and never deleted, so the reference returned stays valid even during
// static destruction at exit. Each entry pairs the full message name the page sends with the
// member that handles it. Two names, "qz.action.exit" and "qz.action.exitClient", share
// OnExitMessage.
const std::vector<CWowMainWindow::PageMessageEntry>& CWowMainWindow::PageMessageTable() {
  static const std::vector<PageMessageEntry>* const table = new std::vector<PageMessageEntry>{
      {"qz.action.initBaseData", &CWowMainWindow::OnInitBaseDataMessage},
      {"qz.action.switch_showhide", &CWowMainWindow::OnSwitchShowhideMessage},
      {"qz.action.min", &CWowMainWindow::OnMinMessage},
      {"qz.action.min_to_tray", &CWowMainWindow::OnMinToTrayMessage},
      {"qz.action.ShowMainWindow", &CWowMainWindow::OnShowMainWindowMessage},
      {"qz.action.exit", &CWowMainWindow::OnExitMessage},
      {"qz.action.exitalert_show", &CWowMainWindow::OnExitalertShowMessage},
      {"qz.action.exitalert_exit", &CWowMainWindow::OnExitalertExitMessage},
      {"qz.action.showDropMenu", &CWowMainWindow::OnShowDropMenuMessage},
      {"qz.action.GetSelfInfo", &CWowMainWindow::OnGetSelfInfoMessage},
      {"qz.action.GetConfig", &CWowMainWindow::OnGetConfigMessage},
      {"qz.action.SetConfig", &CWowMainWindow::OnSetConfigMessage},
      {"qz.action.get_login_info", &CWowMainWindow::OnGetLoginInfoMessage},
      {"qz.action.set_login_info", &CWowMainWindow::OnSetLoginInfoMessage},
      {"qz.action.GetProfileString", &CWowMainWindow::OnGetProfileStringMessage},
      {"qz.action.SetProfileString", &CWowMainWindow::OnSetProfileStringMessage},
      {"qz.action.GetProfileInt", &CWowMainWindow::OnGetProfileIntMessage},
      {"qz.action.SetProfileInt", &CWowMainWindow::OnSetProfileIntMessage},
      {"qz.action.config_show", &CWowMainWindow::OnConfigShowMessage},
      {"qz.action.config_exit", &CWowMainWindow::OnConfigExitMessage},
      {"qz.action.switch_config_original", &CWowMainWindow::OnSwitchConfigOriginalMessage},
      {"qz.action.login_show", &CWowMainWindow::OnLoginShowMessage},
      {"qz.action.login_exit", &CWowMainWindow::OnLoginExitMessage},
      {"qz.action.login_success", &CWowMainWindow::OnLoginSuccessMessage},
      {"qz.action.login_state_change", &CWowMainWindow::OnLoginStateChangeMessage},
      {"qz.action.MainToSplashMsg", &CWowMainWindow::OnMainToSplashMsgMessage},
      {"qz.action.exitSplash", &CWowMainWindow::OnExitSplashMessage},
      {"qz.action.MainToPopupMsg", &CWowMainWindow::OnMainToPopupMsgMessage},
      {"qz.action.exitPopup", &CWowMainWindow::OnExitPopupMessage},
      {"qz.action.SingleAddon_GetAllInstalledInfo", &CWowMainWindow::OnSingleAddonGetAllInstalledInfoMessage},
      {"qz.action.SingleAddon_GetInstallStatus", &CWowMainWindow::OnSingleAddonGetInstallStatusMessage},
      {"qz.action.SingleAddon_Install", &CWowMainWindow::OnSingleAddonInstallMessage},
      {"qz.action.SingleAddon_Update", &CWowMainWindow::OnSingleAddonUpdateMessage},
      {"qz.action.SingleAddon_Delete", &CWowMainWindow::OnSingleAddonDeleteMessage},
      {"qz.action.SingleAddon_SetUsingStatus", &CWowMainWindow::OnSingleAddonSetUsingStatusMessage},
      {"qz.action.SingleAddon_Cancel", &CWowMainWindow::OnSingleAddonCancelMessage},
      {"qz.action.SingleAddon_Installed_Update", &CWowMainWindow::OnSingleAddonInstalledUpdateMessage},
      {"qz.action.SingleAddon_Installed_Delete", &CWowMainWindow::OnSingleAddonInstalledDeleteMessage},
      {"qz.action.SingleAddon_Installed_SetUsingStatus", &CWowMainWindow::OnSingleAddonInstalledSetUsingStatusMessage},
      {"qz.action.SingleAddon_ReloadPluginsData", &CWowMainWindow::OnSingleAddonReloadPluginsDataMessage},
      {"qz.action.BaseAddon_GetBaseAddonsInfo", &CWowMainWindow::OnBaseAddonGetBaseAddonsInfoMessage},
      {"qz.action.BaseAddon_SetBaseAddonsState", &CWowMainWindow::OnBaseAddonSetBaseAddonsStateMessage},
      {"qz.action.BaseAddon_ReloadViewData", &CWowMainWindow::OnBaseAddonReloadViewDataMessage},
      {"qz.action.BaseAddon_exit", &CWowMainWindow::OnBaseAddonExitMessage},
      {"qz.action.wtf_show", &CWowMainWindow::OnWtfShowMessage},
      {"qz.action.wtf_exit", &CWowMainWindow::OnWtfExitMessage},
      {"qz.action.GetWTFAccountFolders", &CWowMainWindow::OnGetWTFAccountFoldersMessage},
      {"qz.action.WTFConfig_Import", &CWowMainWindow::OnWTFConfigImportMessage},
      {"qz.action.WTFConfig_Export", &CWowMainWindow::OnWTFConfigExportMessage},
      {"qz.action.WTFConfig_DownLoad", &CWowMainWindow::OnWTFConfigDownLoadMessage},
      {"qz.action.WTFConfig_UpLoad", &CWowMainWindow::OnWTFConfigUpLoadMessage},
      {"qz.action.CheckUpdate", &CWowMainWindow::OnCheckUpdateMessage},
      {"qz.action.MenuCheckUpdate", &CWowMainWindow::OnMenuCheckUpdateMessage},
      {"qz.action.Update_Start", &CWowMainWindow::OnUpdateStartMessage},
      {"qz.action.Update_Cancel", &CWowMainWindow::OnUpdateCancelMessage},
      {"qz.action.Obsolete_Set", &CWowMainWindow::OnObsoleteSetMessage},
      {"qz.action.Xunyou", &CWowMainWindow::OnXunyouMessage},
      {"qz.action.IsInstallOriginal", &CWowMainWindow::OnIsInstallOriginalMessage},
      {"qz.action.InstallOriginal", &CWowMainWindow::OnInstallOriginalMessage},
      {"qz.action.UnInstallOriginal", &CWowMainWindow::OnUnInstallOriginalMessage},
      {"qz.action.InstallOriginal_Cancel", &CWowMainWindow::OnInstallOriginalCancelMessage},
      {"qz.action.IsInstallModelReplace", &CWowMainWindow::OnIsInstallModelReplaceMessage},
      {"qz.action.InstallModelReplace", &CWowMainWindow::OnInstallModelReplaceMessage},
      {"qz.action.RoleBind_ShowBindWnd", &CWowMainWindow::OnRoleBindShowBindWndMessage},
      {"qz.action.RoleBind_AddIgnore", &CWowMainWindow::OnRoleBindAddIgnoreMessage},
      {"qz.action.RoleBind_RemoveAllIgnore", &CWowMainWindow::OnRoleBindRemoveAllIgnoreMessage},
      {"qz.action.startActivityLoading", &CWowMainWindow::OnStartActivityLoadingMessage},
      {"qz.action.endActivityLoading", &CWowMainWindow::OnEndActivityLoadingMessage},
      {"qz.action.startLoading", &CWowMainWindow::OnStartLoadingMessage},
      {"qz.action.endLoading", &CWowMainWindow::OnEndLoadingMessage},
      {"qz.action.start_game", &CWowMainWindow::OnStartGameMessage},
      {"qz.action.changelog_show", &CWowMainWindow::OnChangelogShowMessage},
      {"qz.action.changelog_exit", &CWowMainWindow::OnChangelogExitMessage},
      {"qz.action.FuncStatistics", &CWowMainWindow::OnFuncStatisticsMessage},
      {"qz.action.font_show", &CWowMainWindow::OnFontShowMessage},
      {"qz.action.font_exit", &CWowMainWindow::OnFontExitMessage},
      {"qz.action.GetFonts", &CWowMainWindow::OnGetFontsMessage},
      {"qz.action.AddAllFonts", &CWowMainWindow::OnAddAllFontsMessage},
      {"qz.action.DelAllFonts", &CWowMainWindow::OnDelAllFontsMessage},
      {"qz.action.AddMainFont", &CWowMainWindow::OnAddMainFontMessage},
      {"qz.action.DelMainFont", &CWowMainWindow::OnDelMainFontMessage},
      {"qz.action.AddFightFont", &CWowMainWindow::OnAddFightFontMessage},
      {"qz.action.DelFightFont", &CWowMainWindow::OnDelFightFontMessage},
      {"qz.action.AddChatFont", &CWowMainWindow::OnAddChatFontMessage},
      {"qz.action.DelChatFont", &CWowMainWindow::OnDelChatFontMessage},
      {"qz.action.FeedBack_Show", &CWowMainWindow::OnFeedBackShowMessage},
      {"qz.action.close_feedback_wnd", &CWowMainWindow::OnCloseFeedbackWndMessage},
      {"qz.action.submit_feedback", &CWowMainWindow::OnSubmitFeedbackMessage},
      {"qz.action.enter_feedback_bbs", &CWowMainWindow::OnEnterFeedbackBbsMessage},
      {"qz.action.click_jump_url", &CWowMainWindow::OnClickJumpUrlMessage},
      {"qz.action.exitClient", &CWowMainWindow::OnExitMessage},
      {"qz.action.to_classic", &CWowMainWindow::OnToClassicMessage},
      {"qz.action.to_retail", &CWowMainWindow::OnToRetailMessage},
  };
  return *table;
}

// Copies the names in table order. The result has one name per entry, so the two names that share
// the exit handler both appear.
std::vector<std::string> CWowMainWindow::PageMessageNames() {
  std::vector<std::string> names;
  for (const PageMessageEntry& entry : PageMessageTable()) names.emplace_back(entry.name);
  return names;
}

// Registers one closure per table entry under the entry's name. Each closure captures the raw
// window pointer, and the comment below explains why that holds.
void CWowMainWindow::RegisterPageMessages() {
  for (const PageMessageEntry& entry : PageMessageTable()) {
    // Copied into a local so the closure can capture the member pointer by value.
    const PageMessageHandler handler = entry.handler;
    // The table belongs to this window, so the handlers never outlive it.
    RegisterHandler(entry.name, [this, handler](CefRefPtr<CefBrowser>, CefProcessId,
                                                CefRefPtr<CefProcessMessage> message) {
      // A missing message or argument list is replaced by an empty list, so every handler receives
      // a non-null list. The Arg helpers then decide what absent positions read as.
      CefRefPtr<CefListValue> args = message ? message->GetArgumentList() : nullptr;
      if (!args) args = CefListValue::Create();
      (this->*handler)(args);
    });
  }
}

// Builds reply names from the same prefix the requests use; for example "GetConfig" becomes
// "qz.action.GetConfig", the name the page sent. Each handler therefore answers under its own
// request's name, except the link handler, which replies as "open_url_with_browser".
std::string CWowMainWindow::FullName(const char* name) {
  return std::string("qz.action.") + name;
}

// A thin forward; every handler's answer goes out through this one call.
void CWowMainWindow::Reply(const std::string& name, CefRefPtr<CefListValue> arguments) {
  SendPageMessageArgs(name, std::move(arguments));
}

// Runs the task later on CEF's UI thread, even when the caller is already on it. The closure holds
// a counted reference to the window, so the window stays alive until the task has run. Tasks that
// capture the raw window pointer, such as the drop-menu task, rely on this.
void CWowMainWindow::PostToUi(std::function<void()> task) {
  CefRefPtr<CWowMainWindow> self(this);
  CefPostTask(TID_UI, CefCreateClosureTask([self, task = std::move(task)] { task(); }));
}

// The same as PostToUi, but the task runs on CEF's file thread, where blocking work keeps off the
// UI thread. The counted reference again keeps the window alive until the task finishes.
void CWowMainWindow::PostToFile(std::function<void()> task) {
  CefRefPtr<CWowMainWindow> self(this);
  CefPostTask(TID_FILE, CefCreateClosureTask([self, task = std::move(task)] { task(); }));
}


// A null list reads as an empty string. An index the list doesn't hold is left to CefListValue.
CefString CWowMainWindow::ArgString(CefRefPtr<CefListValue> args, int index) {
  return args ? args->GetString(index) : CefString();
}

// A null list reads as 0. Handlers use 0 as the default for a missing number.
int CWowMainWindow::ArgInt(CefRefPtr<CefListValue> args, int index) {
  return args ? args->GetInt(index) : 0;
}

// A null list reads as false. An absent flag therefore becomes false.
bool CWowMainWindow::ArgBool(CefRefPtr<CefListValue> args, int index) {
  return args ? args->GetBool(index) : false;
}

// Checks the leading positions against the expected types in order. With exact_count the size must
// equal the number of types; without it, extra trailing arguments are allowed. Example: for
// {VTYPE_LIST} and the arguments [list, 5], the size 2 passes when exact_count is false and fails
// when it is true. A null list never matches.
bool CWowMainWindow::ArgsMatch(CefRefPtr<CefListValue> args,
                               std::initializer_list<CefValueType> types, bool exact_count) {
  if (!args) return false;
  const size_t size = args->GetSize();
  if (exact_count ? size != types.size() : size < types.size()) return false;
  int index = 0;
  for (const CefValueType type : types) {
    if (args->GetType(index++) != type) return false;
  }
  return true;
}

// ---- Windows and the hand-over ----

void CWowMainWindow::OnSwitchShowhideMessage(CefRefPtr<CefListValue>) {
  // Without a native window there is nothing to show or hide, so the message is ignored.
  const win::HWND window = GetHWND();
  if (!window) return;
  // A window minimised because no tray was there counts as put away.
  if (win::IsWindowVisible(window) && !win::IsIconic(window)) {
    // Reached only when the window is visible and not minimised.
    client::HideToTray(window);
  } else {
    // Covers hidden windows and minimised ones alike. For example, a visible but minimised window
    // is restored, not hidden.
    client::RestoreFromTray(window);
  }
}

void CWowMainWindow::OnMinMessage(CefRefPtr<CefListValue>) {
  if (const win::HWND window = GetHWND()) client::MinimizeWindow(window);
}

void CWowMainWindow::OnMinToTrayMessage(CefRefPtr<CefListValue>) {
  if (const win::HWND window = GetHWND()) client::HideToTray(window);
}

void CWowMainWindow::OnShowMainWindowMessage(CefRefPtr<CefListValue>) {
  const win::HWND window = GetHWND();
  if (!window) return;
  // Restoring from the tray happens first. SW_SHOWNORMAL then brings the window back at its normal
  // size, whether it was minimised or maximised.
  client::RestoreFromTray(window);
  ShowWindow(win::SW_SHOWNORMAL);
}

// Both exit names in the table end here.
void CWowMainWindow::OnExitMessage(CefRefPtr<CefListValue>) { Close(); }

void CWowMainWindow::OnShowDropMenuMessage(CefRefPtr<CefListValue> args) {
  // Requires the first argument to be a list; extra arguments after it are ignored. The inner
  // list's missing entries read as 0 through ArgInt.
  if (!ArgsMatch(args, {VTYPE_LIST}, /*exact_count=*/false)) return;
  CefRefPtr<CefListValue> rect = args->GetList(0);
  const int x = ArgInt(rect, 0);
  const int y = ArgInt(rect, 1);
  const int width = ArgInt(rect, 2);
  const int height = ArgInt(rect, 3);
  // The menu is wider than the button: its left edge sits 110 pixels further left.
  PostToUi([this, x, y, width, height] { ShowDropMenu(x - 110, y, width, height); });
}

void CWowMainWindow::OnExitPopupMessage(CefRefPtr<CefListValue>) {
  // Without a popup the message does nothing.
  CefRefPtr<CPopupWindow> popup = popup_window();
  if (!popup) return;
  // WM_CLOSE is posted, not sent, so the popup closes later on its own message loop and this
  // handler does not wait for it.
  if (const win::HWND window = popup->GetHWND()) win::PostMessageW(window, win::WM_CLOSE, 0, 0);
}

void CWowMainWindow::OnMainToSplashMsgMessage(CefRefPtr<CefListValue> args) {
  // Forwards the first argument as text to the splash page. A missing argument is passed on as an
  // empty string, and without a splash window nothing is sent.
  if (CefRefPtr<CSplashWindow> splash = splash_window()) splash->SendJsMessage(ArgString(args, 0));
}

void CWowMainWindow::OnMainToPopupMsgMessage(CefRefPtr<CefListValue> args) {
  // The same forwarding as for the splash window, aimed at the popup.
  if (CefRefPtr<CPopupWindow> popup = popup_window()) popup->SendJsMessage(ArgString(args, 0));
}

void CWowMainWindow::OnToClassicMessage(CefRefPtr<CefListValue>) {
  SwitchToOtherBuild("Tamwick-WOW-Classic.exe");
}

void CWowMainWindow::OnToRetailMessage(CefRefPtr<CefListValue>) {
  SwitchToOtherBuild("Tamwick-WOW.exe");
}

// Starts the other build's program from this program's folder and, only if the start succeeds,
// closes this client. Any failure leaves this client running and logs why.
void CWowMainWindow::SwitchToOtherBuild(std::string_view windows_name) {
  const std::filesystem::path folder = base::ProgramFolder();
  const std::string_view file_name = base::ProgramFileName(windows_name);
  // An empty folder or file name means the path cannot be built, so nothing is started and the
  // closing flag is left untouched.
  if (folder.empty() || file_name.empty()) {
    LOG(ERROR) << "the other client build cannot be located; this client stays";
    return;
  }
  const std::filesystem::path program = folder / std::string(file_name);
  // Set before the start: the new program's bring-up request is then answered
  // "no window", and it waits for this client to go instead of handing its
  // start to us. A close already under way keeps its flag.
  const bool was_closing = IsClosing();
  SetClosingFlag(true);
  platform::SpawnRequest request;
  request.program = program;
  std::unique_ptr<platform::ChildProcess> child = platform::StartProcess(request);
  if (!child) {
    // Clears the flag only when this call set it, so a close that was already under way still goes
    // ahead.
    if (!was_closing) SetClosingFlag(false);
    LOG(ERROR) << "the other client build " << program.string()
               << " could not be started; this client stays";
    return;
  }
  LOG(INFO) << "started " << program.string() << " (pid " << child->pid()
            << "); this client closes";
  // Close is posted, not called here, so it runs after this message handler has returned.
  PostToUi([this] { Close(); });
}

// ---- The page's views ----

void CWowMainWindow::OnExitalertShowMessage(CefRefPtr<CefListValue>) {
  NotifyExitAlertWindow(true);
}
void CWowMainWindow::OnExitalertExitMessage(CefRefPtr<CefListValue>) {
  NotifyExitAlertWindow(false);
}
void CWowMainWindow::OnConfigShowMessage(CefRefPtr<CefListValue>) { NotifyConfigWindow(true); }
void CWowMainWindow::OnConfigExitMessage(CefRefPtr<CefListValue>) { NotifyConfigWindow(false); }
void CWowMainWindow::OnSwitchConfigOriginalMessage(CefRefPtr<CefListValue>) {
  // A bare notice with no key and no value.
  SendNotice("config", "switch_config_original", nullptr, nullptr);
}
// The sign-in dialog posts to the passport server itself: it is told where
// before it opens.
void CWowMainWindow::OnLoginShowMessage(CefRefPtr<CefListValue>) {
  const Json::Value url(base::GetSetting(base::kPassportServer) + kPassportLoginPath);
  // Sent before the window is shown, so the dialog has its address when it opens.
  SendNotice("login", "login_url", "val", &url);
  NotifyLoginWindow(true);
}
void CWowMainWindow::OnLoginExitMessage(CefRefPtr<CefListValue>) { NotifyLoginWindow(false); }

void CWowMainWindow::OnLoginSuccessMessage(CefRefPtr<CefListValue> args) {
  // The page's result text is passed on unchanged. The login view receives it before it is closed.
  const Json::Value result(ArgString(args, 0).ToString());
  SendNotice("login", "login_result", "val", &result);
  NotifyLoginWindow(false);
}

void CWowMainWindow::OnLoginStateChangeMessage(CefRefPtr<CefListValue>) {
  SendNotice("login", "login_state_change", nullptr, nullptr);
}
void CWowMainWindow::OnChangelogShowMessage(CefRefPtr<CefListValue>) {
  NotifyChangelogWindow(true);
}
void CWowMainWindow::OnChangelogExitMessage(CefRefPtr<CefListValue>) {
  NotifyChangelogWindow(false);
}
// The feedback dialog posts the text itself, to the address it is told
// before it opens; "submit_feedback" then carries the server's verdict.
void CWowMainWindow::OnFeedBackShowMessage(CefRefPtr<CefListValue>) {
  const Json::Value url(base::GetSetting(base::kFeedbackUrl));
  // As with sign-in, the address goes out before the dialog is shown.
  SendNotice("feedback", "feedback_url", "val", &url);
  NotifyFeedbackWindow(true);
}
void CWowMainWindow::OnCloseFeedbackWndMessage(CefRefPtr<CefListValue>) {
  NotifyFeedbackWindow(false);
}

void CWowMainWindow::OnSubmitFeedbackMessage(CefRefPtr<CefListValue> args) {
  // A missing verdict reads as false and is passed on as a failure.
  const Json::Value result(ArgBool(args, 0));
  SendNotice("feedback", "feedback_result", "val", &result);
}

// ---- Page services ----

void CWowMainWindow::OnEnterFeedbackBbsMessage(CefRefPtr<CefListValue>) {
  OpenUrlInShell(base::GetSetting(base::kFeedbackPage));
}

void CWowMainWindow::OnClickJumpUrlMessage(CefRefPtr<CefListValue> args) {
  // The address comes from the news server: anything but a web address
  // (javascript: above all) goes back empty, and the page opens nothing.
  const std::string url = ArgString(args, 0).ToString();
  CefRefPtr<CefListValue> arguments = CefListValue::Create();
  // A reply is always sent, even for a rejected address, so the page always gets an answer.
  arguments->SetString(0, IsWebAddress(url) ? url : std::string());
  Reply(FullName("open_url_with_browser"), arguments);
}

namespace {

// A fresh one-element list [true] is built for each reply, so no list is shared between messages.
CefRefPtr<CefListValue> TrueArguments() {
  CefRefPtr<CefListValue> arguments = CefListValue::Create();
  arguments->SetBool(0, true);
  return arguments;
}

}  // namespace

// The four loading messages change nothing here. Each echoes its own name back with true, and the
// page drives any loading display itself.
void CWowMainWindow::OnStartActivityLoadingMessage(CefRefPtr<CefListValue>) {
  Reply(FullName("startActivityLoading"), TrueArguments());
}
void CWowMainWindow::OnEndActivityLoadingMessage(CefRefPtr<CefListValue>) {
  Reply(FullName("endActivityLoading"), TrueArguments());
}
void CWowMainWindow::OnStartLoadingMessage(CefRefPtr<CefListValue>) {
  Reply(FullName("startLoading"), TrueArguments());
}
void CWowMainWindow::OnEndLoadingMessage(CefRefPtr<CefListValue>) {
  Reply(FullName("endLoading"), TrueArguments());
}

// ---- Settings, login, the page's keys and statistics ----

void CWowMainWindow::OnGetSelfInfoMessage(CefRefPtr<CefListValue>) {
  // The fallback text keeps the reply's "Version" field non-empty when the version can't be read.
  std::string version = base::ProgramProductVersion();
  if (version.empty()) version = "unknow version";
  // The file of this build's fixed name, whatever the running program is called.
  const std::filesystem::path folder = base::ProgramFolder();
  std::string md5;
  // Without a program folder no checksum is computed, and "Md5" goes out as an empty string.
  if (!folder.empty()) {
    const std::filesystem::path program = folder / std::string(base::ClientProgramName());
    md5 = lumet::GetFileMd5(base::WideFromPath(program));
  }
  Json::Value info(Json::objectValue);
  info["Md5"] = md5;
  info["Version"] = version;
  CefRefPtr<CefListValue> arguments = CefListValue::Create();
  // Both fields travel as one JSON text in a single string argument, e.g. {"Md5": "...",
  // "Version": "..."}.
  arguments->SetString(0, base::StyledJsonText(info));
  Reply(FullName("GetSelfInfo"), arguments);
}

void CWowMainWindow::OnGetConfigMessage(CefRefPtr<CefListValue>) {
  CefRefPtr<CWowConfigManager> settings = settings_manager();
  // Without a settings manager no reply is sent, and the page gets no answer.
  if (!settings) return;
  CefRefPtr<CefListValue> arguments = CefListValue::Create();
  arguments->SetString(0, settings->GetConfigText());
  Reply(FullName("GetConfig"), arguments);
}

void CWowMainWindow::OnSetConfigMessage(CefRefPtr<CefListValue> args) {
  // The whole settings text goes to SetAll in one call. A missing argument is passed as an empty
  // string.
  if (CefRefPtr<CWowConfigManager> settings = settings_manager())
    settings->SetAll(ArgString(args, 0));
}

// The login fields are secrets: neither handler logs them.
void CWowMainWindow::OnGetLoginInfoMessage(CefRefPtr<CefListValue>) {
  CefRefPtr<CWowConfigManager> settings = settings_manager();
  if (!settings) return;
  std::wstring user_name;
  std::wstring user_token;
  bool autologin = false;
  // The three values start empty or false, so whatever GetLoginInfo leaves unset goes out as those
  // defaults.
  settings->GetLoginInfo(user_name, user_token, autologin);
  CefRefPtr<CefListValue> arguments = CefListValue::Create();
  // The reply keeps a fixed order: user name at 0, token at 1, the auto-login flag at 2.
  arguments->SetString(0, user_name);
  arguments->SetString(1, user_token);
  arguments->SetBool(2, autologin);
  Reply(FullName("get_login_info"), arguments);
}

void CWowMainWindow::OnSetLoginInfoMessage(CefRefPtr<CefListValue> args) {
  CefRefPtr<CWowConfigManager> settings = settings_manager();
  if (!settings) return;
  // Missing arguments are stored as empty strings and false. Nothing here checks them before they
  // are saved.
  settings->SetLoginInfo(ArgString(args, 0).ToWString(), ArgString(args, 1).ToWString(),
                         ArgBool(args, 2));
}

void CWowMainWindow::OnGetProfileStringMessage(CefRefPtr<CefListValue> args) {
  const std::wstring key = ArgString(args, 0).ToWString();
  CefRefPtr<CefListValue> arguments = CefListValue::Create();
  // A key the store refuses (empty, "=", a line break, ...) reads as the default.
  arguments->SetString(0, GetLocalInfoString(kProfileSection, key, L""));
  // The reply is sent even when the key was refused, with the default empty string.
  Reply(FullName("GetProfileString"), arguments);
}

void CWowMainWindow::OnSetProfileStringMessage(CefRefPtr<CefListValue> args) {
  const std::wstring key = ArgString(args, 0).ToWString();
  const std::wstring value = ArgString(args, 1).ToWString();
  // The key and the value may hold anything the page sent: the log names neither.
  if (!SetLocalInfoString(kProfileSection, key, value))
    LOG(ERROR) << "SetProfileString: the key or its value was refused; nothing stored";
}

void CWowMainWindow::OnGetProfileIntMessage(CefRefPtr<CefListValue> args) {
  const std::wstring key = ArgString(args, 0).ToWString();
  CefRefPtr<CefListValue> arguments = CefListValue::Create();
  // Missing or refused keys read as 0, which the page cannot tell from a stored 0.
  arguments->SetInt(0, GetLocalInfoInt(kProfileSection, key, 0));
  Reply(FullName("GetProfileInt"), arguments);
}

void CWowMainWindow::OnSetProfileIntMessage(CefRefPtr<CefListValue> args) {
  const std::wstring key = ArgString(args, 0).ToWString();
  // A missing value is stored as 0.
  if (!SetLocalInfoInt(kProfileSection, key, ArgInt(args, 1)))
    LOG(ERROR) << "SetProfileInt: the key was refused or could not be written; nothing stored";
}

void CWowMainWindow::OnFuncStatisticsMessage(CefRefPtr<CefListValue> args) {
  // A missing tag reads as 0 and is still reported.
  const int tag = ArgInt(args, 0);
  // The task holds the report's only reference: the manager goes with it.
  CefRefPtr<CStatisticsManager> statistics(new CStatisticsManager);
  // The report runs on the file thread, so this handler returns without waiting for it.
  PostToFile([statistics, tag] { statistics->ReportFunctionUse(tag); });
}
