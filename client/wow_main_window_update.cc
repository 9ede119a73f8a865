// The two update sequences and their page messages.
#include "client/wow_main_window.h"

int CWowMainWindow::AddOnUpdateThreadProc(CWowMainWindow* window) { return 0; }
int CWowMainWindow::FullUpdateThreadProc(CWowMainWindow* window) { return 0; }
void CWowMainWindow::AddOnUpdateFlow() {}
void CWowMainWindow::FullUpdateFlow() {}
void CWowMainWindow::SendUpdateStep(int step, const std::wstring& text) {}
const char* CWowMainWindow::UpdateStatusName(int32_t code) { return ""; }

void CWowMainWindow::OnCheckUpdateMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnMenuCheckUpdateMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnUpdateStartMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnUpdateCancelMessage(CefRefPtr<CefListValue> args) {}
void CWowMainWindow::OnObsoleteSetMessage(CefRefPtr<CefListValue> args) {}
