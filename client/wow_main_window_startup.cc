// The start-up data load and the splash exit.
#include "client/wow_main_window.h"

void CWowMainWindow::InitBaseData() {}
void CWowMainWindow::ExitSplash() {}
void CWowMainWindow::CreateSingleAddOnManager() {}
void CWowMainWindow::CreateBaseAddOnManager() {}
void CWowMainWindow::CreateOriginal() {}
void CWowMainWindow::CreateModelReplace() {}
void CWowMainWindow::CreateWTFConfigManager() {}
void CWowMainWindow::CreateXunyou() {}
void CWowMainWindow::CreateGameStart() {}
void CWowMainWindow::CreateRoleBind() {}
void CWowMainWindow::CreateFontManager() {}

void CWowMainWindow::OnInitBaseDataMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnExitSplashMessage(CefRefPtr<CefListValue> args) {}
