// Add-on, game, patch, tool, font and game-configuration page messages.
#include "client/wow_main_window.h"

bool CWowMainWindow::ToggleOverrideArchive() { return false; }

void CWowMainWindow::HideForGameStart() {}

void CWowMainWindow::OnSingleAddonGetAllInstalledInfoMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnSingleAddonGetInstallStatusMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnSingleAddonInstallMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnSingleAddonUpdateMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnSingleAddonDeleteMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnSingleAddonSetUsingStatusMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnSingleAddonCancelMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnSingleAddonInstalledUpdateMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnSingleAddonInstalledDeleteMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnSingleAddonInstalledSetUsingStatusMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnSingleAddonReloadPluginsDataMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnBaseAddonGetBaseAddonsInfoMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnBaseAddonSetBaseAddonsStateMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnBaseAddonReloadViewDataMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnBaseAddonExitMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnWtfShowMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnWtfExitMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnGetWTFAccountFoldersMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnWTFConfigImportMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnWTFConfigExportMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnWTFConfigDownLoadMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnWTFConfigUpLoadMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnXunyouMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnIsInstallOriginalMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnInstallOriginalMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnUnInstallOriginalMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnInstallOriginalCancelMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnIsInstallModelReplaceMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnInstallModelReplaceMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnRoleBindShowBindWndMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnRoleBindAddIgnoreMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnRoleBindRemoveAllIgnoreMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnStartGameMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnFontShowMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnFontExitMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnGetFontsMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnAddAllFontsMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnDelAllFontsMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnAddMainFontMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnDelMainFontMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnAddFightFontMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnDelFightFontMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnAddChatFontMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnDelChatFontMessage(CefRefPtr<CefListValue> args) {}
