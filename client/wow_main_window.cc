// The main window's life cycle, window messages, notices, sink operations,
// tray and menus.
#include "client/wow_main_window.h"

#include "addons/base_add_on_manager.h"
#include "addons/font_manager.h"
#include "addons/game_start.h"
#include "addons/model_replace.h"
#include "addons/original.h"
#include "addons/role_bind.h"
#include "addons/single_add_on_manager.h"
#include "browser/bind_character_window.h"
#include "browser/popup_window.h"
#include "browser/splash_window.h"
#include "client/wow_config_manager.h"
#include "client/wow_info_manager.h"
#include "client/wow_thread.h"
#include "client/wow_wtf_config_manager.h"
#include "client/xunyou.h"

// ---- The forwarder ----

MainWindowSinkForwarder* MainWindowSinkForwarder::Get() {
  // Never destroyed: components may call it until the process ends.
  static MainWindowSinkForwarder* const forwarder = new MainWindowSinkForwarder();
  return forwarder;
}

void MainWindowSinkForwarder::Attach(CWowMainWindow* window) {
  std::lock_guard<std::mutex> lock(mutex_);
  window_ = window;
}

void MainWindowSinkForwarder::Detach(CWowMainWindow* window) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (window_ == window) window_ = nullptr;
}

CefRefPtr<CWowMainWindow> MainWindowSinkForwarder::Live() {
  std::lock_guard<std::mutex> lock(mutex_);
  return CefRefPtr<CWowMainWindow>(window_);
}

void MainWindowSinkForwarder::SendJsMessage(const CefString& json) {
  if (auto window = Live()) window->SendJsMessage(json);
}
bool MainWindowSinkForwarder::IsUpdateCancelled() {
  auto window = Live();
  return window ? window->IsUpdateCancelled() : true;
}
void MainWindowSinkForwarder::SetUpdateProgress(int32_t percent) {
  if (auto window = Live()) window->SetUpdateProgress(percent);
}
void MainWindowSinkForwarder::SetUpdateNotes(const std::wstring& notes) {
  if (auto window = Live()) window->SetUpdateNotes(notes);
}
void MainWindowSinkForwarder::PushProgress(const std::wstring& name, int32_t received,
                                           int32_t total, int32_t batch_index,
                                           int32_t batch_count) {
  if (auto window = Live()) window->PushProgress(name, received, total, batch_index, batch_count);
}
void MainWindowSinkForwarder::NotifyBindRoles(const std::vector<BindCharacterInfo>& roles) {
  if (auto window = Live()) window->NotifyBindRoles(roles);
}
void MainWindowSinkForwarder::RescanCharacters() {
  if (auto window = Live()) window->RescanCharacters();
}
void MainWindowSinkForwarder::CheckNewCharacters() {
  if (auto window = Live()) window->CheckNewCharacters();
}
void MainWindowSinkForwarder::ApplyOriginalOnStart() {
  if (auto window = Live()) window->ApplyOriginalOnStart();
}
void MainWindowSinkForwarder::WriteAccountName() {
  if (auto window = Live()) window->WriteAccountName();
}
void MainWindowSinkForwarder::OnGameProcessStarted(int32_t flag) {
  if (auto window = Live()) window->OnGameProcessStarted(flag);
}
void MainWindowSinkForwarder::ShowBalloon(const std::wstring& tip, const std::wstring& text,
                                          const std::wstring& title) {
  if (auto window = Live()) window->ShowBalloon(tip, text, title);
}
std::wstring MainWindowSinkForwarder::GetGamePathOrDefault() {
  auto window = Live();
  return window ? window->GetGamePathOrDefault() : std::wstring();
}
void MainWindowSinkForwarder::MinimizeToTray() {
  if (auto window = Live()) window->MinimizeToTray();
}
void MainWindowSinkForwarder::ShowTrayMenu() {
  if (auto window = Live()) window->ShowTrayMenu();
}
void MainWindowSinkForwarder::SendPageMessage(const std::string& name, const CefString& text) {
  if (auto window = Live()) window->SendPageMessage(name, text);
}

// ---- The main window (skeleton; the life cycle is filled in next) ----

CWowMainWindow::CWowMainWindow() {
  min_track_width_ = max_track_width_ = kWidth;
  min_track_height_ = max_track_height_ = kHeight;
  caption_height_ = kCaptionHeight;
  caption_drag_ = true;
  RegisterPageMessages();
  MainWindowSinkForwarder::Get()->Attach(this);
}

CWowMainWindow::~CWowMainWindow() { MainWindowSinkForwarder::Get()->Detach(this); }

void CWowMainWindow::OnCreated() {}
void CWowMainWindow::OnDestroyed() {}
win::LRESULT CWowMainWindow::OnWindowMessage(win::UINT message, win::WPARAM wParam,
                                             win::LPARAM lParam, bool& handled) {
  return CTamwickUIWindow::OnWindowMessage(message, wParam, lParam, handled);
}
void CWowMainWindow::Close() {}
void CWowMainWindow::OnTrayMouse(win::WPARAM, win::LPARAM) {}
void CWowMainWindow::OnTimer(win::UINT_PTR) {}
bool CWowMainWindow::OnCopyData(win::WPARAM, win::LPARAM) { return false; }
void CWowMainWindow::OnUpdateProgress(int32_t, int32_t) {}
void CWowMainWindow::OnUpdateFinished(int32_t) {}
void CWowMainWindow::SendPageMessageArgs(const std::string&, CefRefPtr<CefListValue>) {}
void CWowMainWindow::SendJsMessage(const CefString& text) { CTamwickUIWindow::SendJsMessage(text); }
void CWowMainWindow::NotifyExitAlertWindow(bool) {}
void CWowMainWindow::NotifyConfigWindow(bool) {}
void CWowMainWindow::NotifyLoginWindow(bool) {}
void CWowMainWindow::NotifyBaseAddonExit(bool) {}
void CWowMainWindow::SetUpdateProgress(int32_t) {}
void CWowMainWindow::SetUpdateNotes(const std::wstring&) {}
void CWowMainWindow::NotifyChangelogWindow(bool) {}
void CWowMainWindow::NotifyFontWindow(bool) {}
void CWowMainWindow::NotifyFeedbackWindow(bool) {}
void CWowMainWindow::NotifyBindRoles(const std::vector<BindCharacterInfo>&) {}
void CWowMainWindow::SendNotice(const std::string&, const std::string&, const char*,
                                const Json::Value*) {}
bool CWowMainWindow::IsUpdateCancelled() { return update_cancelled_.load(); }
void CWowMainWindow::PushProgress(const std::wstring&, int32_t, int32_t, int32_t, int32_t) {}
void CWowMainWindow::RescanCharacters() {}
void CWowMainWindow::CheckNewCharacters() {}
void CWowMainWindow::ApplyOriginalOnStart() {}
void CWowMainWindow::WriteAccountName() {}
void CWowMainWindow::OnGameProcessStarted(int32_t) {}
void CWowMainWindow::ShowBalloon(const std::wstring&, const std::wstring&, const std::wstring&) {}
std::wstring CWowMainWindow::GetGamePathOrDefault() { return std::wstring(); }
void CWowMainWindow::MinimizeToTray() {}
void CWowMainWindow::ShowTrayMenu() {}
void CWowMainWindow::SendPageMessage(const std::string&, const CefString&) {}
win::HWND CWowMainWindow::GetTrayTimerWindow() { return GetHWND(); }
void CWowMainWindow::ShowDropMenu(int, int, int, int) {}

CefRefPtr<CWowConfigManager> CWowMainWindow::settings_manager() const { return Load(settings_manager_); }
CefRefPtr<CWowInfoManager> CWowMainWindow::info_manager() const { return Load(info_manager_); }
CefRefPtr<CSingleAddOnManager> CWowMainWindow::single_addon_manager() const {
  return Load(single_addon_manager_);
}
CefRefPtr<CBaseAddOnManager> CWowMainWindow::base_addon_manager() const {
  return Load(base_addon_manager_);
}
CefRefPtr<CSplashWindow> CWowMainWindow::splash_window() const { return Load(splash_window_); }
CefRefPtr<CPopupWindow> CWowMainWindow::popup_window() const { return Load(popup_window_); }
CefRefPtr<CXunyou> CWowMainWindow::xunyou() const { return Load(xunyou_); }
CefRefPtr<COriginal> CWowMainWindow::original() const { return Load(original_); }
CefRefPtr<CModelReplace> CWowMainWindow::model_replace() const { return Load(model_replace_); }
CefRefPtr<CWowWTFConfigManager> CWowMainWindow::wtf_config_manager() const {
  return Load(wtf_config_manager_);
}
CefRefPtr<CGameStart> CWowMainWindow::game_start() const { return Load(game_start_); }
CefRefPtr<CRoleBind> CWowMainWindow::role_bind() const { return Load(role_bind_); }
CefRefPtr<CBindCharacterWindow> CWowMainWindow::bind_window() const { return Load(bind_window_); }
CefRefPtr<CWowThread> CWowMainWindow::game_watcher() const { return Load(game_watcher_); }
CefRefPtr<CFontManager> CWowMainWindow::font_manager() const { return Load(font_manager_); }
client::CTrayIcon* CWowMainWindow::tray_icon() const { return tray_icon_.get(); }
