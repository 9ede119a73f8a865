// The main window's life cycle, window messages, notices, sink operations,
// tray and menus.
#include "client/wow_main_window.h"

#include <filesystem>
#include <optional>

#include "addons/game_folders.h"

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
#include "client/program_icon.h"
#include "client/statistics_manager.h"
#include "client/wow_config_manager.h"
#include "client/wow_info_manager.h"
#include "client/wow_thread.h"
#include "client/wow_wtf_config_manager.h"
#include "client/xunyou.h"
#include "foundation/file_util.h"
#include "platform/base/json_compat.h"
#include "platform/base/paths.h"
#include "platform/base/program_files.h"
#include "platform/base/utf.h"
#include "platform/cef/cef_process_message.h"
#include "platform/cef/cef_task.h"
#include "platform/win/tray_host.h"
#include "platform/win/win_api.h"

namespace {

// The program folder followed by this build's program.
std::wstring DefaultGamePath() {
  // The fallback game path. The forwarder uses it when no window is live, and GetGamePathOrDefault
  // uses it when the settings give no path or an empty one.
  return base::WideFromPath(base::ProgramFolder() / std::string(base::ClientProgramName()));
}

}  // namespace

// ---- The forwarder ----

MainWindowSinkForwarder* MainWindowSinkForwarder::Get() {
  // Never destroyed: components may call it until the process ends.
  static MainWindowSinkForwarder* const forwarder = new MainWindowSinkForwarder();
  // The function-local static is set up once, even when the first calls race, so every caller gets
  // the same forwarder.
  return forwarder;
}

// Only one window is forwarded to at a time: attaching replaces the window attached before. The
// constructor calls this, so components reach the window from then on.
void MainWindowSinkForwarder::Attach(CWowMainWindow* window) {
  std::lock_guard<std::mutex> lock(mutex_);
  window_ = window;
}

// The slot is cleared only when it still holds this window, so a newer window attached meanwhile
// keeps getting the calls.
void MainWindowSinkForwarder::Detach(CWowMainWindow* window) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (window_ == window) window_ = nullptr;
}

// Returns a strong reference, or null when no window is attached or the attached one is dying. The
// destructor's Detach locks the same mutex, so while this holds it the window's memory stays
// valid, even if its count already reached zero.
CefRefPtr<CWowMainWindow> MainWindowSinkForwarder::Live() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A window whose last reference went is being destroyed: it gets no call.
  if (!window_ || !window_->AddRefIfAlive()) return nullptr;
  // The CefRefPtr takes a reference of its own. The extra one from AddRefIfAlive is then dropped,
  // so the count is one higher only for as long as the returned pointer lives. This Release cannot
  // reach zero.
  CefRefPtr<CWowMainWindow> window(window_);
  window_->Release();
  return window;
}

// Each forwarding call below does nothing when Live finds no window, unless it returns a fallback.
void MainWindowSinkForwarder::SendJsMessage(const CefString& json) {
  if (auto window = Live()) window->SendJsMessage(json);
}
// Without a window the update counts as cancelled, so update work stops instead of running for
// nobody.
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
  // Without a window the program folder's default path is returned.
  return window ? window->GetGamePathOrDefault() : DefaultGamePath();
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

// ---- The main window ----

namespace {

// Page of the tray's popup menu, opened without an owner window.
constexpr char kTrayMenuUrl[] = "qzres:///zip/systraypopmenuwnd.html";
// Page of the main window's drop-down menu, opened with the main window as parent.
constexpr char kDropMenuUrl[] = "qzres:///zip/maindropmenu.html";
// How long after the splash exit, or after an opening, the next drop-down
// menu is made: the window on the screen paints first.
constexpr int64 kPrepareDropMenuMs = 1500;
// Name of the renderer process message that carries the five progress values of PushProgress.
constexpr char kSetProgressMessage[] = "qz.action.onSetProgress";

// Copies every element of `from` into `to` (nested values copied too).
void CopyListInto(CefRefPtr<CefListValue> from, CefRefPtr<CefListValue> to) {
  if (!from || !to) return;
  const int size = static_cast<int>(from->GetSize());
  for (int i = 0; i < size; ++i) {
    switch (from->GetType(i)) {
      case VTYPE_BOOL:
        to->SetBool(i, from->GetBool(i));
        break;
      case VTYPE_INT:
        to->SetInt(i, from->GetInt(i));
        break;
      case VTYPE_DOUBLE:
        to->SetDouble(i, from->GetDouble(i));
        break;
      case VTYPE_STRING:
        to->SetString(i, from->GetString(i));
        break;
      case VTYPE_BINARY:
        if (auto binary = from->GetBinary(i)) to->SetBinary(i, binary->Copy());
        break;
      case VTYPE_DICTIONARY:
        if (auto dictionary = from->GetDictionary(i))
          to->SetDictionary(i, dictionary->Copy(false));
        break;
      case VTYPE_LIST:
        if (auto list = from->GetList(i)) to->SetList(i, list->Copy());
        break;
      default:
        to->SetNull(i);
        break;
    }
  }
}

// Wide text as a UTF-8 JSON string value, the form the page's notices use.
Json::Value Utf8Of(const std::wstring& text) { return Json::Value(base::WideToUTF8(text)); }

}  // namespace

// Attaching comes last, after the frame, the icon and the page messages are set up, so a forwarded
// call never reaches a half-built window.
CWowMainWindow::CWowMainWindow() {
  SetFixedFrame(kWidth, kHeight, kCaptionHeight);
  client::RegisterProgramIcon();
  RegisterPageMessages();
  MainWindowSinkForwarder::Get()->Attach(this);
}

// Relaxed order is enough here: the caller already holds a reference, so the object cannot go away
// during the increment.
void CWowMainWindow::AddRef() const { own_count_.fetch_add(1, std::memory_order_relaxed); }

// Returns true only when this call dropped the last reference and deleted the window. The
// acquire-release order makes every earlier holder's writes visible to the destructor.
bool CWowMainWindow::Release() const {
  if (own_count_.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
  delete this;
  return true;
}

bool CWowMainWindow::HasOneRef() const { return own_count_.load(std::memory_order_acquire) == 1; }

// Takes a reference only while the count is above zero, so a dying window is never revived. A
// failed compare_exchange_weak, including a spurious one, reloads `count`, and the loop retries
// with the fresh value. Once the count reads 0 it returns false.
bool CWowMainWindow::AddRefIfAlive() const {
  int count = own_count_.load(std::memory_order_relaxed);
  while (count > 0) {
    if (own_count_.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel))
      return true;
  }
  return false;
}

// Clearing the drop-menu target makes a PrepareDropMenuSoon task still pending find null and do
// nothing.
CWowMainWindow::~CWowMainWindow() {
  // From here on the components' calls end at the forwarder.
  MainWindowSinkForwarder::Get()->Detach(this);
  *drop_menu_target_ = nullptr;
  // The watcher reports on its own thread: it stops before anything it
  // reaches goes.
  if (CefRefPtr<CWowThread> watcher = game_watcher()) watcher->Stop();
  // The members in the reverse of their declared order.
  Store(font_manager_, CefRefPtr<CFontManager>());
  Store(game_watcher_, CefRefPtr<CWowThread>());
  Store(bind_window_, CefRefPtr<CBindCharacterWindow>());
  Store(role_bind_, CefRefPtr<CRoleBind>());
  Store(game_start_, CefRefPtr<CGameStart>());
  Store(wtf_config_manager_, CefRefPtr<CWowWTFConfigManager>());
  Store(model_replace_, CefRefPtr<CModelReplace>());
  Store(original_, CefRefPtr<COriginal>());
  Store(xunyou_, CefRefPtr<CXunyou>());
  Store(prepared_drop_menu_, CefRefPtr<CPopupWindow>());
  Store(popup_window_, CefRefPtr<CPopupWindow>());
  Store(splash_window_, CefRefPtr<CSplashWindow>());
  Store(base_addon_manager_, CefRefPtr<CBaseAddOnManager>());
  Store(single_addon_manager_, CefRefPtr<CSingleAddOnManager>());
  Store(info_manager_, CefRefPtr<CWowInfoManager>());
  Store(settings_manager_, CefRefPtr<CWowConfigManager>());
  tray_icon_.reset();
}

// Loads the main page and centres the window on the screen, but keeps it hidden; it becomes
// visible later. False when creation fails, and the window is then neither centred nor hidden.
bool CWowMainWindow::CreateHidden() {
  // WS_POPUP | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, and WS_EX_LAYERED.
  constexpr win::DWORD kStyle = 0x80030000;
  constexpr win::DWORD kExStyle = 0x80000;
  if (!Create(win::RECT{0, 0, kWidth, kHeight}, "qzres:///zip/index.html", nullptr, kStyle,
              kExStyle)) {
    return false;
  }
  CenterWindow(nullptr);
  ShowWindow(win::SW_HIDE);
  return true;
}

// A window with no handle gets neither the marker nor the splash. The splash is made only once,
// even if this runs again. The statistics manager is captured by reference pointer, so it lives
// until the posted boot report has run.
void CWowMainWindow::OnCreated() {
  const win::HWND hwnd = GetHWND();
  if (!hwnd) return;
  // The second-instance marker: the window's own handle.
  win::SetPropW(hwnd, kInstanceMarker, reinterpret_cast<win::HANDLE>(hwnd));
  if (!splash_window()) {
    CefRefPtr<CSplashWindow> splash = new CSplashWindow(this);
    Store(splash_window_, splash);
    splash->Create(hwnd);
    splash->CenterWindow(win::GetDesktopWindow());
    splash->ShowWindow(win::SW_SHOW);
  }
  CefRefPtr<CStatisticsManager> statistics(new CStatisticsManager());
  PostToFile([statistics] { statistics->ReportBootOpen(); });
}

// The atomic exchange lets only the first call go on; later or concurrent calls return at once.
void CWowMainWindow::Close() {
  if (close_started_.exchange(true)) return;
  CefRefPtr<CStatisticsManager> statistics(new CStatisticsManager());
  PostToFile([statistics] { statistics->ReportBootClose(); });
  if (client::CTrayIcon* tray = tray_icon()) tray->Delete();
  // `closing_` is set before the cancel and the wake-up, so work woken here sees the window
  // closing. From now on OnCopyData refuses to bring the window up.
  closing_.store(true);
  // Work begun for the window stops with it: a single add-on download and
  // the start-up load (which asks IsClosing).
  if (CefRefPtr<CSingleAddOnManager> manager = single_addon_manager()) manager->Cancel();
  WakeUpdateWaits();
  // The tray menu has no owner window: it would outlive the main window.
  if (CefRefPtr<CPopupWindow> popup = popup_window()) {
    const win::HWND popup_hwnd = popup->GetHWND();
    if (popup_hwnd && win::IsWindow(popup_hwnd))
      win::PostMessageW(popup_hwnd, win::WM_CLOSE, 0, 0);
  }
  const win::HWND hwnd = GetHWND();
  if (hwnd && win::IsWindow(hwnd)) win::DestroyWindow(hwnd);
}

// Stops the watcher and wakes the update waits again, for a window destroyed without Close. The
// settings and info managers are let go here, ahead of the destructor.
void CWowMainWindow::OnDestroyed() {
  if (const win::HWND hwnd = GetHWND()) win::RemovePropW(hwnd, kInstanceMarker);
  if (CefRefPtr<CWowThread> watcher = game_watcher()) watcher->Stop();
  WakeUpdateWaits();
  Store(settings_manager_, CefRefPtr<CWowConfigManager>());
  Store(info_manager_, CefRefPtr<CWowInfoManager>());
  // The splash, popup and binding windows hold this window as their owner:
  // letting them go breaks that cycle, so that the destructor can run.
  Store(splash_window_, CefRefPtr<CSplashWindow>());
  Store(popup_window_, CefRefPtr<CPopupWindow>());
  Store(prepared_drop_menu_, CefRefPtr<CPopupWindow>());
  Store(bind_window_, CefRefPtr<CBindCharacterWindow>());
  *drop_menu_target_ = nullptr;
}

// The base window gets each message first; only messages it left unhandled reach the switch.
// WM_TIMER stays unhandled and returns the base result.
win::LRESULT CWowMainWindow::OnWindowMessage(win::UINT message, win::WPARAM wParam,
                                             win::LPARAM lParam, bool& handled) {
  const win::LRESULT result = CTamwickUIWindow::OnWindowMessage(message, wParam, lParam, handled);
  if (handled) return result;
  switch (message) {
    case client::CTrayIcon::kCallbackMessage:
      handled = true;
      OnTrayMouse(wParam, lParam);
      return 0;
    case win::WM_TIMER:
      OnTimer(static_cast<win::UINT_PTR>(wParam));
      break;
    case win::WM_COPYDATA:
      // The answer tells a second start whether the window came up.
      handled = true;
      return OnCopyData(wParam, lParam) ? 1 : 0;
    default:
      // The tray-lost message is registered at run time, so it cannot be a case label and is
      // checked here.
      if (message == win::TrayIconLostMessage()) {
        handled = true;
        if (client::CTrayIcon* tray = tray_icon()) tray->OnTrayLost();
        return 0;
      }
      break;
  }
  return result;
}

// The tray callback carries the mouse message in lParam; wParam is unused. A left release shows
// the main window, a right release opens the tray menu, and other messages are ignored.
void CWowMainWindow::OnTrayMouse(win::WPARAM, win::LPARAM lParam) {
  client::CTrayIcon* tray = tray_icon();
  if (!tray) return;
  switch (static_cast<win::UINT>(lParam)) {
    case win::WM_LBUTTONDOWN:
      tray->OnLButtonDown();
      break;
    case win::WM_LBUTTONUP:
      tray->ShowMain();
      break;
    case win::WM_LBUTTONDBLCLK:
      tray->OnDoubleClick();
      break;
    case win::WM_RBUTTONUP:
      tray->ShowMenu();
      break;
    default:
      break;
  }
}

// The animation timer steps the tray icon on. The click timer is used once: its first firing kills
// it. Other timer ids are ignored.
void CWowMainWindow::OnTimer(win::UINT_PTR timer_id) {
  if (timer_id == client::CTrayIcon::kAnimationTimer) {
    if (client::CTrayIcon* tray = tray_icon()) tray->NextIcon();
  } else if (timer_id == client::CTrayIcon::kClickTimer) {
    if (const win::HWND hwnd = GetHWND()) win::KillTimer(hwnd, client::CTrayIcon::kClickTimer);
  }
}

// Only the bring-up code is accepted, and only while the window is not closing. The answer is true
// even when there is no tray icon to show the window.
bool CWowMainWindow::OnCopyData(win::WPARAM, win::LPARAM lParam) {
  const auto* data = reinterpret_cast<const win::COPYDATASTRUCT*>(lParam);
  if (!data || data->dwData != kBringUpCode || closing_.load()) return false;
  if (client::CTrayIcon* tray = tray_icon()) tray->ShowMain();
  return true;
}

// Worked numbers: done 50 and total 200 give 25.0, sent as 25. Done -1 reads as 4294967295, so
// with a total of 10 it is clamped to 100. A total of 0 gives 0.
void CWowMainWindow::OnUpdateProgress(int32_t done, int32_t total) {
  // Both counts as unsigned 32-bit numbers; no total gives 0, and the
  // result stays a percentage.
  const double done_count = static_cast<double>(static_cast<uint32_t>(done));
  const double total_count = static_cast<double>(static_cast<uint32_t>(total));
  int32_t percent = 0;
  if (total_count > 0) {
    const double value = done_count * 100.0 / total_count;
    percent = value >= 100.0 ? 100 : static_cast<int32_t>(value);
  }
  SetUpdateProgress(percent);
}

// Wakes whatever waits for the update to finish; the result argument is ignored.
void CWowMainWindow::OnUpdateFinished(int32_t) { update_finished_event_.Set(); }

// Without a client handler or a browser the message is dropped silently. The arguments are copied
// into the process message's own argument list before it goes to the renderer.
void CWowMainWindow::SendPageMessageArgs(const std::string& name,
                                         CefRefPtr<CefListValue> arguments) {
  CefRefPtr<ClientHandler> handler = client_handler();
  CefRefPtr<CefBrowser> browser = handler ? handler->GetBrowser() : nullptr;
  if (!browser) return;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  CopyListInto(arguments, message->GetArgumentList());
  browser->SendProcessMessage(PID_RENDERER, message);
}

void CWowMainWindow::SendJsMessage(const CefString& text) { CTamwickUIWindow::SendJsMessage(text); }

// Sends {"type": type, "name": name} to the page, plus `value_key`: value when both are given.
// Example: SetUpdateProgress(40) sends type "update", name "update_SetUpdateProgress" and "val"
// 40.
void CWowMainWindow::SendNotice(const std::string& type, const std::string& name,
                                const char* value_key, const Json::Value* value) {
  Json::Value notice(Json::objectValue);
  notice["type"] = type;
  notice["name"] = name;
  if (value_key && value) notice[value_key] = *value;
  SendJsMessage(CefString(base::UTF8ToUTF16(base::StyledJsonText(notice))));
}

// The reason goes out as its code under the name type + "_fail_reason"; for example, type "config"
// gives "config_fail_reason".
void CWowMainWindow::SendFailureReason(const std::string& type, addons::FailureReason reason) {
  const Json::Value code(addons::FailureReasonCode(reason));
  SendNotice(type, type + "_fail_reason", "val", &code);
}

// On failure the reason notice goes first, so the page already has the reason when it reads
// `false` under `name`.
void CWowMainWindow::SendResult(const std::string& type, const std::string& name, bool ok,
                                addons::FailureReason reason) {
  if (!ok) SendFailureReason(type, reason);
  const Json::Value value(ok);
  SendNotice(type, name, "val", &value);
}

void CWowMainWindow::NotifyExitAlertWindow(bool show) {
  const Json::Value value(show);
  SendNotice("exitalert", "exitalert_window", "val", &value);
}
void CWowMainWindow::NotifyConfigWindow(bool show) {
  const Json::Value value(show);
  SendNotice("config", "config_window", "val", &value);
}
void CWowMainWindow::NotifyLoginWindow(bool show) {
  const Json::Value value(show);
  SendNotice("login", "login_window", "val", &value);
}
void CWowMainWindow::NotifyBaseAddonExit(bool value_flag) {
  const Json::Value value(value_flag);
  SendNotice("base_addon", "base_addon_exit", "val", &value);
}
void CWowMainWindow::SetUpdateProgress(int32_t percent) {
  const Json::Value value(percent);
  SendNotice("update", "update_SetUpdateProgress", "val", &value);
}
void CWowMainWindow::SetUpdateNotes(const std::wstring& notes) {
  const Json::Value value = Utf8Of(notes);
  SendNotice("update", "update_SetUpdateNotes", "val", &value);
}
void CWowMainWindow::NotifyChangelogWindow(bool show) {
  const Json::Value value(show);
  SendNotice("changelog", "changelog_window", "val", &value);
}
void CWowMainWindow::NotifyFontWindow(bool show) {
  const Json::Value value(show);
  SendNotice("font", "font_window", "val", &value);
}
void CWowMainWindow::NotifyFeedbackWindow(bool show) {
  const Json::Value value(show);
  SendNotice("feedback", "feedback_window", "val", &value);
}
// Each role becomes one object: its text fields as UTF-8, Gender and Level as numbers. The list
// goes under the key "roles", not "val"; an empty vector sends an empty array.
void CWowMainWindow::NotifyBindRoles(const std::vector<BindCharacterInfo>& roles) {
  Json::Value list(Json::arrayValue);
  for (const BindCharacterInfo& role : roles) {
    Json::Value item(Json::objectValue);
    item["Region"] = Utf8Of(role.Region);
    item["Realm"] = Utf8Of(role.Realm);
    item["Name"] = Utf8Of(role.Name);
    item["Gender"] = role.Gender;
    item["Faction"] = Utf8Of(role.Faction);
    item["Class"] = Utf8Of(role.Class);
    item["Race"] = Utf8Of(role.Race);
    item["Guild"] = Utf8Of(role.Guild);
    item["Level"] = role.Level;
    item["VCode"] = Utf8Of(role.VCode);
    list.append(item);
  }
  SendNotice("RoleBind", "RoleBind_NotifyBindRoles", "roles", &list);
}

// Only reads the flag, which may be set from another thread.
bool CWowMainWindow::IsUpdateCancelled() { return update_cancelled_.load(); }

// The five values go at fixed positions 0 to 4: name, received, total, batch index, batch count.
void CWowMainWindow::PushProgress(const std::wstring& name, int32_t received, int32_t total,
                                  int32_t batch_index, int32_t batch_count) {
  CefRefPtr<CefListValue> args = CefListValue::Create();
  args->SetString(0, name);
  args->SetInt(1, received);
  args->SetInt(2, total);
  args->SetInt(3, batch_index);
  args->SetInt(4, batch_count);
  SendPageMessageArgs(kSetProgressMessage, args);
}

void CWowMainWindow::RescanCharacters() {
  if (CefRefPtr<CRoleBind> binding = role_bind()) binding->Rescan();
}

void CWowMainWindow::CheckNewCharacters() {
  if (CefRefPtr<CRoleBind> binding = role_bind()) binding->CheckNewCharacters();
}

// The patch runs only when the "original" setting reads true and the patch is installed. A setting
// that is missing or cannot be read counts as off.
void CWowMainWindow::ApplyOriginalOnStart() {
  CefRefPtr<CWowConfigManager> settings = settings_manager();
  CefRefPtr<COriginal> patch = original();
  if (!settings || !patch) return;
  bool wanted = false;
  if (!settings->GetBool("original", wanted) || !wanted) return;
  if (patch->IsInstalled()) patch->RunPatch();
}

// Writes the account name only when "account_save" reads true and "account_name" is present and
// not empty. If no Config.wtf path is found, nothing is written.
void CWowMainWindow::WriteAccountName() {
  CefRefPtr<CWowConfigManager> settings = settings_manager();
  if (!settings) return;
  bool save = false;
  CefString name;
  if (!settings->GetBool("account_save", save) || !save) return;
  if (!settings->GetString("account_name", name) || name.empty()) return;
  // The game root, whatever the letter case of the edition folder.
  const addons::GameFolders folders(base::PathFromWide(GetGamePathOrDefault()));
  const std::optional<std::filesystem::path> config = folders.ConfigWtf();
  if (!config) return;
  WriteAccountToConfigWtf(*config, name.ToWString());
}

// The tool is launched only when the "modelreplace" setting is on, the info value
// "DisableModelReplace" is exactly "0" (a missing value counts as disabled), and the tool is
// installed. A flag of 1 is passed as true, any other value as false.
void CWowMainWindow::OnGameProcessStarted(int32_t flag) {
  CefRefPtr<CWowConfigManager> settings = settings_manager();
  CefRefPtr<CWowInfoManager> info = info_manager();
  CefRefPtr<CModelReplace> tools = model_replace();
  if (!settings || !info || !tools) return;
  bool wanted = false;
  if (!settings->GetBool("modelreplace", wanted) || !wanted) return;
  std::wstring disabled;
  if (!info->GetInfoValue(L"DisableModelReplace", &disabled) || disabled != L"0") return;
  if (!tools->IsInstalled()) return;
  tools->Launch(flag == 1);
}

void CWowMainWindow::ShowBalloon(const std::wstring& tip, const std::wstring& text,
                                 const std::wstring& title) {
  // Many desktops have no tray, or one that shows no balloons: what the
  // balloon says (the accelerator's outcome) is told on the page as well.
  if (!text.empty()) {
    const Json::Value told(base::WideToUTF8(text));
    SendNotice("tray", "tray_balloon", "val", &told);
  }
  // The tray changes on the UI thread only.
  PostToUi([this, tip, text, title] {
    client::CTrayIcon* tray = tray_icon();
    if (!tray) return;
    tray->SetIcons(&tray_icon_handle_, 1, false, false, tip.c_str(), text.c_str(),
                   title.c_str());
  });
}

// The settings' path is used only when it reads successfully and is not empty.
std::wstring CWowMainWindow::GetGamePathOrDefault() {
  std::wstring path;
  if (CefRefPtr<CWowConfigManager> settings = settings_manager()) {
    if (settings->GetGamePath(path) && !path.empty()) return path;
  }
  return DefaultGamePath();
}

// The handle is read when the posted task runs, not now, so a window destroyed meanwhile is
// skipped.
void CWowMainWindow::MinimizeToTray() {
  PostToUi([this] {
    if (const win::HWND hwnd = GetHWND()) client::HideToTray(hwnd);
  });
}

// Creation is tried a second time when the first try leaves no live window. Null when neither try
// gives one.
CefRefPtr<CPopupWindow> CWowMainWindow::OpenPopup(const char* url, win::HWND parent) {
  // Each opening replaces the popup opened before.
  Store(popup_window_, CefRefPtr<CPopupWindow>());
  CefRefPtr<CPopupWindow> popup = new CPopupWindow(this, url);
  Store(popup_window_, popup);
  popup->Create(parent);
  if (!popup->GetHWND() || !win::IsWindow(popup->GetHWND())) popup->Create(parent);
  const win::HWND hwnd = popup->GetHWND();
  return hwnd && win::IsWindow(hwnd) ? popup : nullptr;
}

// The menu's size comes from its client rectangle. The taskbar edge is used only when the query
// succeeds and the edge lies between ABE_LEFT and ABE_BOTTOM. Otherwise PlaceTrayMenu gets no edge
// and works from the cursor, the work area and the tray icon's rectangle, when the host knows it.
void CWowMainWindow::ShowTrayMenu() {
  win::POINT cursor{};
  win::GetCursorPos(&cursor);
  CefRefPtr<CPopupWindow> popup = OpenPopup(kTrayMenuUrl, nullptr);
  if (!popup) return;
  const win::HWND hwnd = popup->GetHWND();
  win::RECT client{};
  win::GetClientRect(hwnd, &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  win::APPBARDATA taskbar;
  std::optional<win::UINT> edge;
  if (win::SHAppBarMessage(win::ABM_GETTASKBARPOS, &taskbar) && taskbar.uEdge <= win::ABE_BOTTOM)
    edge = taskbar.uEdge;
  win::RECT work{};
  win::SystemParametersInfoW(win::SPI_GETWORKAREA, 0, &work, 0);
  auto host = win::GetTrayHost();
  const win::POINT at = client::PlaceTrayMenu(cursor, win::SIZE{width, height}, edge, work,
                                              host ? host->IconRect() : std::nullopt);
  // SWP_NOSIZE keeps the menu's size while placing and showing it. The foreground call gives the
  // menu the focus.
  win::SetWindowPos(hwnd, nullptr, at.x, at.y, 0, 0, win::SWP_NOSIZE | win::SWP_SHOWWINDOW);
  win::SetForegroundWindow(hwnd);
}

// The text goes as the single argument, at position 0.
void CWowMainWindow::SendPageMessage(const std::string& name, const CefString& text) {
  CefRefPtr<CefListValue> args = CefListValue::Create();
  args->SetString(0, text);
  SendPageMessageArgs(name, args);
}

// The tray's timers belong to the main window, so their WM_TIMER messages reach OnTimer.
win::HWND CWowMainWindow::GetTrayTimerWindow() { return GetHWND(); }

// Does nothing when an icon exists. The icon is stored under the mutex before it is added, so
// tray_icon() already finds it when the first tray callback arrives.
void CWowMainWindow::CreateTrayIcon() {
  if (tray_icon()) return;
  auto made = std::make_unique<client::CTrayIcon>(this);
  client::CTrayIcon* const icon = made.get();
  {
    std::lock_guard<std::mutex> lock(members_mutex_);
    tray_icon_ = std::move(made);
  }
  icon->Add(GetHWND());
  tray_icon_handle_ = client::LoadProgramIcon();
  icon->SetIcons(&tray_icon_handle_, 1, false, false, client::kTrayTitle, L"",
                 client::kTrayTitle);
}

// x and y are client coordinates of the main window, and the width is unused. The menu opens below
// the anchor: x 10, y 20 and height 30 give the client point (10, 50), which is then turned into
// screen coordinates.
void CWowMainWindow::ShowDropMenu(int x, int y, int, int height) {
  const win::HWND main = GetHWND();
  if (!main) return;
  win::POINT at{x, y + height};
  win::ClientToScreen(main, &at);
  // A live prepared menu is shown at once; otherwise a fresh one is made now. Either way the next
  // menu is prepared after a delay.
  CefRefPtr<CPopupWindow> popup = TakePreparedDropMenu();
  if (popup) {
    // Each opening replaces the popup opened before.
    Store(popup_window_, CefRefPtr<CPopupWindow>());
    Store(popup_window_, popup);
  } else {
    popup = OpenPopup(kDropMenuUrl, main);
  }
  if (!popup) return;
  win::SetWindowPos(popup->GetHWND(), nullptr, at.x, at.y, 0, 0,
                    win::SWP_NOSIZE | win::SWP_SHOWWINDOW);
  PrepareDropMenuSoon();
}

// The task holds a shared pointer to the target slot, not to the window. The destructor nulls the
// slot, so a task that runs after the window has gone does nothing.
void CWowMainWindow::PrepareDropMenuSoon() {
  std::shared_ptr<CWowMainWindow*> target = drop_menu_target_;
  CefPostDelayedTask(TID_UI, CefCreateClosureTask([target] {
                       if (*target) (*target)->PrepareDropMenu();
                     }),
                     kPrepareDropMenuMs);
}

// Skips while closing, without a live main window, or while a live prepared menu is waiting. If
// creation fails, the slot keeps what it held.
void CWowMainWindow::PrepareDropMenu() {
  const win::HWND main = GetHWND();
  if (closing_.load() || !main || !win::IsWindow(main)) return;
  if (CefRefPtr<CPopupWindow> ready = Load(prepared_drop_menu_)) {
    if (ready->GetHWND() && win::IsWindow(ready->GetHWND())) return;
  }
  CefRefPtr<CPopupWindow> menu = new CPopupWindow(this, kDropMenuUrl);
  if (!menu->Create(main) || !menu->GetHWND() || !win::IsWindow(menu->GetHWND())) return;
  Store(prepared_drop_menu_, menu);
}

// The slot is emptied under the lock, so each prepared menu is handed out at most once. A menu
// whose window has died is dropped, and null is returned.
CefRefPtr<CPopupWindow> CWowMainWindow::TakePreparedDropMenu() {
  CefRefPtr<CPopupWindow> menu;
  {
    std::lock_guard<std::mutex> lock(members_mutex_);
    menu = prepared_drop_menu_;
    prepared_drop_menu_ = nullptr;
  }
  if (menu && menu->GetHWND() && win::IsWindow(menu->GetHWND())) return menu;
  return nullptr;
}

// Each getter returns its own reference through Load. The caller keeps the component alive while
// using it, even if the member is replaced meanwhile.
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
CefRefPtr<CPopupWindow> CWowMainWindow::prepared_drop_menu() const {
  return Load(prepared_drop_menu_);
}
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
// The pointer is read under the lock, but the icon stays owned by `tray_icon_`. It is valid only
// until that member is reset.
client::CTrayIcon* CWowMainWindow::tray_icon() const {
  std::lock_guard<std::mutex> lock(members_mutex_);
  return tray_icon_.get();
}
