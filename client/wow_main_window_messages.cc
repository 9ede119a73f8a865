// The main window's message table and the common steps of its handlers; the
// handlers of windows, views, settings, login and profile.
#include <utility>

#include "client/wow_main_window.h"
#include "platform/cef/cef_process_message.h"
#include "platform/cef/cef_task.h"

void CWowMainWindow::RegisterPageMessages() {
  using Handler = void (CWowMainWindow::*)(CefRefPtr<CefListValue>);
  static const struct {
    const char* name;
    Handler handler;
  } kTable[] = {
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
  for (const auto& entry : kTable) {
    const Handler handler = entry.handler;
    // The table belongs to this window, so the handlers never outlive it.
    RegisterHandler(entry.name, [this, handler](CefRefPtr<CefBrowser>, CefProcessId,
                                                CefRefPtr<CefProcessMessage> message) {
      CefRefPtr<CefListValue> args = message ? message->GetArgumentList() : nullptr;
      if (!args) args = CefListValue::Create();
      (this->*handler)(args);
    });
  }
}

void CWowMainWindow::Reply(const std::string& name, CefRefPtr<CefListValue> arguments) {
  SendPageMessageArgs(name, std::move(arguments));
}

void CWowMainWindow::PostToUi(std::function<void()> task) {
  CefRefPtr<CWowMainWindow> self(this);
  CefPostTask(TID_UI, CefCreateClosureTask([self, task = std::move(task)] { task(); }));
}

void CWowMainWindow::PostToFile(std::function<void()> task) {
  CefRefPtr<CWowMainWindow> self(this);
  CefPostTask(TID_FILE, CefCreateClosureTask([self, task = std::move(task)] { task(); }));
}

void CWowMainWindow::OnSwitchShowhideMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnMinMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnMinToTrayMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnShowMainWindowMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnExitMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnExitalertShowMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnExitalertExitMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnShowDropMenuMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnGetSelfInfoMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnGetConfigMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnSetConfigMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnGetLoginInfoMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnSetLoginInfoMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnGetProfileStringMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnSetProfileStringMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnGetProfileIntMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnSetProfileIntMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnConfigShowMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnConfigExitMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnSwitchConfigOriginalMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnLoginShowMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnLoginExitMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnLoginSuccessMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnLoginStateChangeMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnMainToSplashMsgMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnMainToPopupMsgMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnExitPopupMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnStartActivityLoadingMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnEndActivityLoadingMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnStartLoadingMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnEndLoadingMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnChangelogShowMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnChangelogExitMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnFuncStatisticsMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnFeedBackShowMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnCloseFeedbackWndMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnSubmitFeedbackMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnEnterFeedbackBbsMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnClickJumpUrlMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnToClassicMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnToRetailMessage(CefRefPtr<CefListValue> args) {}
