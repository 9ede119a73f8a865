// The start-up data load and the splash exit.
#include "client/wow_main_window.h"

#include <locale.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "addons/base_add_on_manager.h"
#include "addons/font_manager.h"
#include "addons/game_start.h"
#include "addons/model_replace.h"
#include "addons/original.h"
#include "addons/role_bind.h"
#include "addons/single_add_on_manager.h"
#include "browser/splash_window.h"
#include "client/statistics_manager.h"
#include "client/wow_config_manager.h"
#include "client/wow_info_manager.h"
#include "client/wow_thread.h"
#include "client/wow_wtf_config_manager.h"
#include "client/xunyou.h"
#include "foundation/file_util.h"
#include "foundation/local_info.h"
#include "platform/base/command_line.h"
#include "platform/base/edition.h"
#include "platform/base/json_compat.h"
#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "platform/base/system_time.h"
#include "platform/base/utf.h"
#include "platform/net/http_transfer.h"
#include "platform/win/win_api.h"

namespace {

constexpr wchar_t kLastTimeSection[] = L"tamwick";
constexpr wchar_t kLastTimeKey[] = L"last_time";

std::atomic<long long> g_news_timeout_ms{30000};

// The C locale, made once: numbers in "last_time" never follow the user's
// locale (a decimal comma would make every start a new day).
locale_t CLocale() {
  static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// strtod's rule in the C locale: the decimal number at the start of `text`;
// 0 when there is none.
double ParseSeconds(const std::string& text) {
  const locale_t locale = CLocale();
  if (locale == static_cast<locale_t>(0)) return std::strtod(text.c_str(), nullptr);
  return ::strtod_l(text.c_str(), nullptr, locale);
}

// printf "%f" in the C locale.
std::string FormatSeconds(double seconds) {
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), seconds, std::chars_format::fixed, 6);
  if (result.ec != std::errc()) return "0.000000";
  return std::string(buffer, result.ptr);
}

// The local calendar date of `seconds` since 1970; all zero (the null time,
// which never falls on today) for 0 and for anything no date can hold.
SYSTEMTIME LocalDateOf(double seconds) {
  // Beyond about 31 million years no calendar date exists; NaN and the
  // infinities strtod may give are no time at all.
  if (seconds == 0 || !std::isfinite(seconds) || std::fabs(seconds) > 1e15) return {};
  return base::LocalSystemTimeFromUnixTime(static_cast<std::time_t>(std::floor(seconds)));
}

bool SameLocalDay(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay &&
         a.wDayOfWeek == b.wDayOfWeek;
}

std::wstring InfoValue(const CefRefPtr<CWowInfoManager>& info, const std::wstring& key) {
  std::wstring value;
  if (!info || !info->GetInfoValue(key, &value)) value.clear();
  return value;
}

// Fetches the news tab's document and hands it to the main page: the body
// of a 2xx answer that has one; an empty text when the transfer failed;
// nothing for any other answer. Runs on the file thread, so a slow news
// server never holds up the window.
void FetchNewsTab(CWowMainWindow* window) {
  platform::HttpTransferRequest request;
  request.url = base::GetSetting(base::kNewsServer) +
                std::string(base::CurrentEditionTable().news_path);
  request.total_timeout = std::chrono::milliseconds(g_news_timeout_ms.load());
  // A client that is closing does not wait for the news.
  request.cancel = [window] { return window->IsClosing(); };
  platform::StringBodySink sink;
  platform::HttpTransfer transfer;
  const bool ok = transfer.Start(request, &sink) && transfer.RunToEnd();
  if (window->IsClosing()) return;
  if (!ok) {
    LOG(WARNING) << "news tab: " << request.url << " failed: " << transfer.error_text();
    // What arrived before a failure is a cut-off document, never worth showing.
    window->SendPageMessage("qz.action.InitDynamicTab", CefString(std::string()));
    return;
  }
  if (sink.status() < 200 || sink.status() > 299 || sink.body().empty()) {
    LOG(INFO) << "news tab: " << request.url << " answered " << sink.status() << " with "
              << sink.body().size() << " bytes";
    return;
  }
  window->SendPageMessage("qz.action.InitDynamicTab", CefString(base::UTF8ToUTF16(sink.body())));
}

}  // namespace

void CWowMainWindow::SetNewsTimeoutForTesting(std::chrono::milliseconds timeout) {
  g_news_timeout_ms.store(timeout.count());
}

void CWowMainWindow::InitBaseData() {
  // A load queued behind the close makes nothing the closed window would keep.
  if (IsClosing()) return;
  std::filesystem::path temp_dir;
  if (!GetTempDataDir(&temp_dir)) LOG(WARNING) << "start-up: no temporary data folder";

  first_start_of_day_.store(false);

  if (!settings_manager()) {
    const std::filesystem::path settings_path =
        base::ProgramFolder() / std::string(base::CurrentEditionTable().config_folder) /
        "VexSetting.ini";
    CefRefPtr<CWowConfigManager> settings = new CWowConfigManager(
        CefString(base::WideFromPath(settings_path)), MainWindowSinkForwarder::Get());
    Store(settings_manager_, settings);

    bool first_run = false;
    if (settings->IsFirstRun(first_run) && first_run) {
      // Cleared at once; the first-run work itself waits for a load that succeeds.
      first_run_pending_.store(true);
      if (!settings->SetFirstRun(false)) LOG(WARNING) << "start-up: firstrun not cleared";
    }

    const std::string last_text =
        GetLocalInfoString(kLastTimeSection, kLastTimeKey, L"").ToString();
    const SYSTEMTIME last_day = LocalDateOf(ParseSeconds(last_text));
    const double now = base::UnixTimeNow();
    if (!SetLocalInfoString(kLastTimeSection, kLastTimeKey, base::UTF8ToWide(FormatSeconds(now)))) {
      LOG(WARNING) << "start-up: last_time not written";
    }
    const SYSTEMTIME today = LocalDateOf(now);
    first_start_of_day_.store(!SameLocalDay(last_day, today));
  }

  if (!info_manager()) Store(info_manager_, CefRefPtr<CWowInfoManager>(new CWowInfoManager()));
  CefRefPtr<CWowInfoManager> info = info_manager();
  // A close stops the load: the transfers end, and nothing is made for a
  // window that is gone.
  if (!info || !info->LoadInfo([this] { return IsClosing(); })) {
    if (IsClosing()) return;
    SendNotice("initBaseData", "initBaseData_Error", nullptr, nullptr);
    return;
  }
  if (IsClosing()) return;

  SendPageMessage("qz.action.onInitChangeLogs", info->GetChangeLogJson());

  // A reloaded main page loads again; the components it made stay, attached
  // once each.
  if (!components_made_.load()) {
    CreateSingleAddOnManager();
    CreateBaseAddOnManager();
    CreateOriginal();
    CreateModelReplace();
    CreateWTFConfigManager();
    CreateXunyou();
    CreateGameStart();
    CreateRoleBind();
    CreateFontManager();
    components_made_.store(true);
  }

  if (first_run_pending_.exchange(false)) {
    CefString addon_list;
    CefRefPtr<CWowConfigManager> settings = settings_manager();
    if (settings) settings->ImportLegacySettings(addon_list);
    if (CefRefPtr<CBaseAddOnManager> base_pack = base_addon_manager()) {
      base_pack->SaveInstallFlags(addon_list);
    }
    CefRefPtr<CStatisticsManager> statistics = new CStatisticsManager();
    PostToFile([statistics] { statistics->ReportInstall(); });
    Json::Value notice(Json::objectValue);
    notice["type"] = "firstrun";
    SendJsMessage(CefString(base::StyledJsonText(notice)));
  }

  // One watcher: a reloaded page keeps the one that runs; a closed window
  // starts none.
  if (IsClosing()) return;
  if (!game_watcher())
    Store(game_watcher_, CefRefPtr<CWowThread>(new CWowThread(MainWindowSinkForwarder::Get())));

  SendNotice("initBaseData", "initBaseData_OK", nullptr, nullptr);
}

void CWowMainWindow::CreateSingleAddOnManager() {
  CefRefPtr<CWowInfoManager> info = info_manager();
  const std::wstring version_key = base::UTF8ToWide(base::CurrentEditionTable().game_version_key);
  const std::string list_url = base::GetSetting(base::kAddonSite) + "/data/wow/xml/addonlist_" +
                               base::WideToUTF8(InfoValue(info, version_key)) + ".xml";
  CefRefPtr<CSingleAddOnManager> manager = new CSingleAddOnManager(
      GetGamePathOrDefault(), CefString(list_url), MainWindowSinkForwarder::Get());
  Store(single_addon_manager_, manager);
  if (CefRefPtr<CWowConfigManager> settings = settings_manager()) settings->Attach(manager.get());
}

void CWowMainWindow::CreateBaseAddOnManager() {
  CefRefPtr<CWowInfoManager> info = info_manager();
  CefRefPtr<CBaseAddOnManager> manager =
      new CBaseAddOnManager(info ? info->GetVersion() : std::wstring(),
                            InfoValue(info, L"IntegerAddonsZip_Md5"), GetGamePathOrDefault(),
                            MainWindowSinkForwarder::Get());
  Store(base_addon_manager_, manager);
  if (CefRefPtr<CWowConfigManager> settings = settings_manager()) settings->Attach(manager.get());
}

void CWowMainWindow::CreateOriginal() {
  CefRefPtr<CWowInfoManager> info = info_manager();
  CefRefPtr<COriginal> original = new COriginal(
      GetGamePathOrDefault(), CefString(InfoValue(info, L"OriginalPatch_Url")),
      CefString(InfoValue(info, L"OriginalPatch_Md5")), CefString(InfoValue(info, L"PatchWow_Md5")),
      CefString(InfoValue(info, L"PatchWow64_Md5")), MainWindowSinkForwarder::Get());
  Store(original_, original);
  if (CefRefPtr<CWowConfigManager> settings = settings_manager()) settings->Attach(original.get());
}

void CWowMainWindow::CreateModelReplace() {
  CefRefPtr<CWowInfoManager> info = info_manager();
  std::wstring disable;
  const bool has_disable = info && info->GetInfoValue(L"DisableModelReplace", &disable);
  const bool disabled = !(has_disable && disable == L"0");
  CefRefPtr<CModelReplace> model_replace = new CModelReplace(
      MainWindowSinkForwarder::Get(), disabled, InfoValue(info, L"ModelReplace32_Url"),
      InfoValue(info, L"ModelReplace32_Md5"), InfoValue(info, L"ModelReplace_Url"),
      InfoValue(info, L"ModelReplace_Md5"));
  Store(model_replace_, model_replace);
}

void CWowMainWindow::CreateWTFConfigManager() {
  CefRefPtr<CWowWTFConfigManager> manager = new CWowWTFConfigManager(GetGamePathOrDefault());
  Store(wtf_config_manager_, manager);
  if (CefRefPtr<CWowConfigManager> settings = settings_manager()) settings->Attach(manager.get());
}

void CWowMainWindow::CreateXunyou() {
  CefRefPtr<CXunyou> xunyou = new CXunyou(GetGamePathOrDefault(), MainWindowSinkForwarder::Get());
  Store(xunyou_, xunyou);
  if (CefRefPtr<CWowConfigManager> settings = settings_manager()) settings->Attach(xunyou.get());
}

void CWowMainWindow::CreateGameStart() {
  CefRefPtr<CGameStart> game_start =
      new CGameStart(GetGamePathOrDefault(), MainWindowSinkForwarder::Get());
  Store(game_start_, game_start);
  if (CefRefPtr<CWowConfigManager> settings = settings_manager())
    settings->Attach(game_start.get());
}

void CWowMainWindow::CreateRoleBind() {
  CefRefPtr<CRoleBind> role_bind =
      new CRoleBind(GetGamePathOrDefault(), MainWindowSinkForwarder::Get());
  Store(role_bind_, role_bind);
  if (CefRefPtr<CWowConfigManager> settings = settings_manager()) settings->Attach(role_bind.get());
}

void CWowMainWindow::CreateFontManager() {
  CefRefPtr<CFontManager> fonts = new CFontManager(GetGamePathOrDefault());
  Store(font_manager_, fonts);
  if (CefRefPtr<CWowConfigManager> settings = settings_manager()) settings->Attach(fonts.get());
}

void CWowMainWindow::ExitSplash() {
  const win::HWND top = GetHWND();
  // One icon, no animation, made once.
  CreateTrayIcon();

  if (CefRefPtr<CSplashWindow> splash = splash_window()) {
    if (const win::HWND splash_top = splash->GetHWND()) {
      win::PostMessageW(splash_top, win::WM_CLOSE, 0, 0);
      LOG(INFO) << "the splash closes";
    }
  }

  bool minimise = false;
  if (CefRefPtr<CWowConfigManager> settings = settings_manager()) {
    settings->GetMinToTrayWithWindows(minimise);
  }
  const bool autorun = base::CommandLine::ForCurrentProcess().HasSwitch("autorun");
  if (minimise && autorun) {
    client::HideToTray(top);
  } else {
    ShowWindow(win::SW_SHOW);
    win::SetActiveWindow(top);
    win::SetForegroundWindow(top);
  }

  PostToFile([this] { FetchNewsTab(this); });
  PrepareDropMenuSoon();
}

void CWowMainWindow::OnInitBaseDataMessage(CefRefPtr<CefListValue> args) {
  PostToFile([this] { InitBaseData(); });
}

void CWowMainWindow::OnExitSplashMessage(CefRefPtr<CefListValue> args) { ExitSplash(); }
