#include "client/tray_icon.h"

#include <algorithm>
#include <cstdlib>

#include "platform/base/log.h"
#include "platform/win/tray_host.h"

namespace client {
namespace {

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Whether a tray shows the icon, so that a window hidden into it can be
// found again.
bool TrayShowsIcon() {
  auto host = win::GetTrayHost();
  return host && host->ShowsIcon();
}

}  // namespace

CTrayIcon::CTrayIcon(ITrayIconOwner* main_window) : main_window_(main_window) {
  data_.uID = kIconId;
  data_.uFlags = kFlags;
  data_.uCallbackMessage = kCallbackMessage;
}

CTrayIcon::~CTrayIcon() {
  // The owner may be on its way out: its window's timers are its own to stop.
  std::lock_guard lock(mutex_);
  ClearLocked(nullptr);
}

void CTrayIcon::CopyCut(const wchar_t* text, std::size_t units, wchar_t* out) {
  std::size_t used = 0;  // UTF-16 units taken so far
  std::size_t n = 0;     // characters copied
  if (text) {
    while (text[n]) {
      const wchar_t c = text[n];
      std::size_t take = 1;  // characters this step copies
      std::size_t cost = 1;  // UTF-16 units they need
      if (static_cast<std::uint32_t>(c) > 0xFFFF) {
        cost = 2;  // one character, a pair in UTF-16
      } else if (IsHighSurrogate(c) && IsLowSurrogate(text[n + 1])) {
        take = cost = 2;  // a pair given as two units: both or neither
      }
      if (used + cost > units) break;
      used += cost;
      n += take;
    }
    std::copy(text, text + n, out);
  }
  out[n] = L'\0';
}

win::HWND CTrayIcon::TimerWindow() const {
  return main_window_ ? main_window_->GetTrayTimerWindow() : nullptr;
}

void CTrayIcon::Add(win::HWND window) {
  win::NOTIFYICONDATAW previous, now;
  bool remove = false;
  {
    std::lock_guard lock(mutex_);
    remove = data_.hWnd != nullptr;
    previous = data_;
    data_.hWnd = window;
    now = data_;
  }
  if (remove) win::Shell_NotifyIconW(win::NIM_DELETE, &previous);
  win::Shell_NotifyIconW(win::NIM_ADD, &now);
}

void CTrayIcon::Delete() {
  win::NOTIFYICONDATAW now = icon_data();
  win::Shell_NotifyIconW(win::NIM_DELETE, &now);
}

void CTrayIcon::SetIcons(win::HICON* icons, int count, bool owns_array, bool owns_icons,
                         const wchar_t* tip, const wchar_t* balloon_text,
                         const wchar_t* balloon_title) {
  const win::HWND timer_window = TimerWindow();
  win::NOTIFYICONDATAW to_show;
  bool show = false;
  {
    std::lock_guard lock(mutex_);
    ClearLocked(timer_window);
    icons_ = icons;
    icon_count_ = icons ? std::max(0, count) : 0;
    owns_array_ = owns_array;
    owns_icons_ = owns_icons;
    CopyCut(tip, kTipUnits, data_.szTip);
    CopyCut(balloon_text, kInfoUnits, data_.szInfo);
    CopyCut(balloon_title, kInfoTitleUnits, data_.szInfoTitle);
    if (icon_count_ > 1 && timer_window) {
      animation_timer_ = win::SetTimer(timer_window, kAnimationTimer, kAnimationMs, nullptr);
    }
    AdvanceLocked(&to_show, &show);
  }
  if (show) win::Shell_NotifyIconW(win::NIM_MODIFY, &to_show);
}

void CTrayIcon::AdvanceLocked(win::NOTIFYICONDATAW* to_show, bool* show) {
  // Without icons there is nothing to show (a timer queued before Clear may
  // still come).
  if (icon_count_ <= 0 || !icons_) {
    *show = false;
    return;
  }
  current_icon_ = (current_icon_ + 1) % icon_count_;
  data_.hIcon = icons_[current_icon_];
  *to_show = data_;
  *show = true;
}

void CTrayIcon::NextIcon() {
  win::NOTIFYICONDATAW to_show;
  bool show = false;
  {
    std::lock_guard lock(mutex_);
    AdvanceLocked(&to_show, &show);
  }
  if (show) win::Shell_NotifyIconW(win::NIM_MODIFY, &to_show);
}

void CTrayIcon::Clear() {
  const win::HWND timer_window = TimerWindow();
  std::lock_guard lock(mutex_);
  ClearLocked(timer_window);
}

void CTrayIcon::ClearLocked(win::HWND timer_window) {
  if (icon_count_ > 1 && timer_window) win::KillTimer(timer_window, animation_timer_);
  animation_timer_ = 0;
  if (owns_icons_ && icons_) {
    for (int i = 0; i < icon_count_; ++i) {
      if (icons_[i]) win::DestroyIcon(icons_[i]);
    }
  }
  if (owns_array_) std::free(icons_);
  icons_ = nullptr;
  icon_count_ = 0;
  owns_array_ = false;
  owns_icons_ = false;
  current_icon_ = -1;
}

void CTrayIcon::OnLButtonDown() {
  const win::HWND timer_window = TimerWindow();
  {
    std::lock_guard lock(mutex_);
    click_mark_ = 1;
  }
  win::SetTimer(timer_window, kClickTimer, win::GetDoubleClickTime(), nullptr);
}

void CTrayIcon::ShowMain() {
  const win::HWND window = icon_data().hWnd;
  if (!window || !win::IsWindow(window)) return;
  if (win::IsWindowVisible(window)) {
    if (win::IsIconic(window)) win::ShowWindow(window, win::SW_RESTORE);
    win::SetForegroundWindow(window);
  } else {
    RestoreFromTray(window);
  }
}

void CTrayIcon::OnDoubleClick() {
  win::HWND window;
  {
    std::lock_guard lock(mutex_);
    click_mark_ = 0;
    window = data_.hWnd;
  }
  if (!window || !win::IsWindow(window) || win::IsWindowVisible(window)) return;
  RestoreFromTray(window);
  win::ShowWindow(window, win::SW_SHOW);
}

void CTrayIcon::OnTrayLost() {
  const win::HWND window = icon_data().hWnd;
  // Another tray may have taken the icon in since: the window can be found
  // there.
  if (!window || !win::IsWindow(window) || TrayShowsIcon()) return;
  const bool listed = win::DesktopListsMinimizedWindows();
  const bool hidden = !win::IsWindowVisible(window);
  if (!hidden && (listed || !win::IsIconic(window))) return;
  LOG(INFO) << "the system tray went away with the window in it: the window comes back";
  // As if put away with no tray there: minimised where the desktop lists
  // it, else on the screen. Not activated: the user is busy elsewhere.
  win::ShowWindow(window, listed ? win::SW_SHOWMINNOACTIVE : win::SW_SHOWNOACTIVATE);
}

void CTrayIcon::ShowMenu() {
  if (main_window_) main_window_->ShowTrayMenu();
}

win::NOTIFYICONDATAW CTrayIcon::icon_data() const {
  std::lock_guard lock(mutex_);
  return data_;
}

int CTrayIcon::click_mark() const {
  std::lock_guard lock(mutex_);
  return click_mark_;
}

int CTrayIcon::current_icon() const {
  std::lock_guard lock(mutex_);
  return current_icon_;
}

win::UINT_PTR CTrayIcon::animation_timer() const {
  std::lock_guard lock(mutex_);
  return animation_timer_;
}

void GetTrayRect(win::RECT* rect) {
  if (!rect) return;
  // 1. Where the tray shows our icon.
  if (auto host = win::GetTrayHost()) {
    if (const std::optional<win::RECT> icon = host->IconRect()) {
      *rect = *icon;
      return;
    }
  }
  // 2. The taskbar's corner by its edge.
  win::APPBARDATA bar;
  if (win::SHAppBarMessage(win::ABM_GETTASKBARPOS, &bar)) {
    const win::RECT& r = bar.rc;
    switch (bar.uEdge) {
      case win::ABE_LEFT:
      case win::ABE_RIGHT:
        *rect = win::RECT{r.left, r.bottom - 100, r.right, r.bottom - 16};
        break;
      case win::ABE_TOP:
      case win::ABE_BOTTOM:
        *rect = win::RECT{r.right - 100, r.top, r.right - 16, r.bottom};
        break;
      default:
        break;  // the rectangle stays as it was
    }
    return;
  }
  // 3. A taskbar window.
  if (win::HWND taskbar = win::FindWindowW(L"Shell_TrayWnd", nullptr)) {
    win::RECT r;
    if (win::GetWindowRect(taskbar, &r)) {
      r.left = std::max(r.left, r.right - 150);
      r.top = std::max(r.top, r.bottom - 30);
      *rect = r;
      return;
    }
  }
  // 4. The work area's bottom-right corner.
  win::RECT work{0, 0, 0, 0};
  win::SystemParametersInfoW(win::SPI_GETWORKAREA, 0, &work, 0);
  *rect = win::RECT{work.right - 150, work.bottom - 30, work.right, work.bottom};
}

win::POINT PlaceTrayMenu(win::POINT cursor, win::SIZE size, std::optional<win::UINT> edge,
                         const win::RECT& work_area, std::optional<win::RECT> icon) {
  const win::UINT side = edge.value_or(win::ABE_TOP);
  win::POINT at{cursor.x, cursor.y - 5};
  if (side == win::ABE_RIGHT) at.x = cursor.x - size.cx;
  if (side == win::ABE_BOTTOM) at.y = cursor.y - size.cy + 23;
  if (icon) {
    const bool covers = at.x < icon->right && at.x + size.cx > icon->left &&
                        at.y < icon->bottom && at.y + size.cy > icon->top;
    if (covers) {
      // Beside the icon, on the side away from the screen edge the tray is at.
      switch (side) {
        case win::ABE_LEFT: at.x = icon->right; break;
        case win::ABE_RIGHT: at.x = icon->left - size.cx; break;
        case win::ABE_BOTTOM: at.y = icon->top - size.cy; break;
        default: at.y = icon->bottom; break;
      }
    }
  }
  // Wholly on the screen, off the panels: the far edges first, so that a menu
  // larger than the work area still starts inside it.
  at.x = std::max(std::min(at.x, work_area.right - size.cx), work_area.left);
  at.y = std::max(std::min(at.y, work_area.bottom - size.cy), work_area.top);
  return at;
}

namespace {

bool Animates() {
  win::ANIMATIONINFO info;
  return win::SystemParametersInfoW(win::SPI_GETANIMATION, sizeof(info), &info, 0) &&
         info.iMinAnimate != 0;
}

}  // namespace

void MinimizeWindow(win::HWND window) {
  if (!win::DesktopListsMinimizedWindows() && !TrayShowsIcon()) {
    LOG(INFO) << "neither a window manager nor a system tray could bring the window back: "
                 "it stays on the screen instead of being minimised";
    return;
  }
  win::ShowWindow(window, win::SW_MINIMIZE);
}

void HideToTray(win::HWND window) {
  if (!TrayShowsIcon()) {
    // No tray on this desktop (or none yet): hidden, the window would be
    // lost. Minimised it stays in the task list (with no task list it stays
    // where it is); once a tray shows the icon, the next hide goes into it.
    MinimizeWindow(window);
    return;
  }
  if (Animates()) {
    win::RECT from, to;
    if (win::GetWindowRect(window, &from)) {
      GetTrayRect(&to);
      win::DrawAnimatedRects(window, win::IDANI_CAPTION, &from, &to);
    }
  }
  win::ShowWindow(window, win::SW_HIDE);
}

void RestoreFromTray(win::HWND window) {
  if (Animates()) {
    win::RECT from, to;
    if (win::GetWindowRect(window, &to)) {
      GetTrayRect(&from);
      win::DrawAnimatedRects(window, win::IDANI_CAPTION, &from, &to);
    }
  }
  // Minimised in place of hidden when there was no tray: restored.
  win::ShowWindow(window, win::IsIconic(window) ? win::SW_RESTORE : win::SW_SHOW);
  win::SetActiveWindow(window);
  win::SetForegroundWindow(window);
}

}  // namespace client
