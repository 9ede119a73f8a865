// The main window's notification-area icon: its image (animated when given
// several), tip and balloon texts, and the clicks on it; and hiding a window
// into the tray and bringing it back.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/win/win_api.h"
#include "platform/win/win_types.h"

namespace client {

// The product's name as the tray shows it: the icon's tip and the title of
// its balloons.
inline constexpr wchar_t kTrayTitle[] = L"魔兽世界插件助手";

// What the tray icon needs of the main window.
class ITrayIconOwner {
 public:
  virtual ~ITrayIconOwner() = default;
  // The top-level window that gets the icon's timers.
  virtual win::HWND GetTrayTimerWindow() = 0;
  // Opens the tray menu (right button released over the icon).
  virtual void ShowTrayMenu() = 0;
};

class CTrayIcon {
 public:
  static constexpr win::UINT kIconId = 1982;
  static constexpr win::UINT kFlags = win::NIF_MESSAGE | win::NIF_ICON | win::NIF_TIP |
                                      win::NIF_STATE | win::NIF_INFO;  // 31
  static constexpr win::UINT kCallbackMessage = 0x801;
  static constexpr win::UINT_PTR kAnimationTimer = 2;
  static constexpr win::UINT_PTR kClickTimer = 3;
  static constexpr win::UINT kAnimationMs = 400;
  // Room in the icon record, each text followed by its terminating zero.
  static constexpr std::size_t kTipUnits = 127;
  static constexpr std::size_t kInfoUnits = 255;
  static constexpr std::size_t kInfoTitleUnits = 63;

  // `main_window` is kept as it is and must outlive the icon.
  explicit CTrayIcon(ITrayIconOwner* main_window);
  ~CTrayIcon();
  CTrayIcon(const CTrayIcon&) = delete;
  CTrayIcon& operator=(const CTrayIcon&) = delete;

  // Shows the icon for `window` (removing the one shown before for a window).
  void Add(win::HWND window);
  void Delete();
  // Takes the icons (`count` of them, in order) and the texts; with more than
  // one icon they take turns every 400 ms (timer 2 on the owner's window). A
  // non-empty balloon text shows as a balloon with the title. `owns_array`:
  // the array was allocated with malloc and is freed here; `owns_icons`:
  // each icon is destroyed here. Texts longer than the record holds are cut.
  void SetIcons(win::HICON* icons, int count, bool owns_array, bool owns_icons,
                const wchar_t* tip, const wchar_t* balloon_text, const wchar_t* balloon_title);
  // Shows the next icon (timer 2); nothing without icons.
  void NextIcon();
  // Stops the animation and lets go of the icons.
  void Clear();

  // Left button pressed over the icon: starts timer 3 on the owner's window
  // with the double-click time.
  void OnLButtonDown();
  // Left button released, or another instance asked for the main window.
  void ShowMain();
  void OnDoubleClick();
  // Right button released.
  void ShowMenu();
  // The tray that showed the icon went away (win::TrayIconLostMessage): a
  // window put away into it comes back where the user can reach it.
  void OnTrayLost();

  // What the icon record holds now (tests).
  win::NOTIFYICONDATAW icon_data() const;
  int click_mark() const;
  int current_icon() const;
  win::UINT_PTR animation_timer() const;

  // Copies `text` into `out` (room for `units` UTF-16 units and the zero),
  // cut at `units` UTF-16 units without splitting a surrogate pair.
  static void CopyCut(const wchar_t* text, std::size_t units, wchar_t* out);

 private:
  win::HWND TimerWindow() const;
  void ClearLocked(win::HWND timer_window);
  void AdvanceLocked(win::NOTIFYICONDATAW* to_show, bool* show);

  mutable std::mutex mutex_;
  std::int32_t click_mark_ = 0;
  win::NOTIFYICONDATAW data_;
  win::UINT_PTR animation_timer_ = 0;
  win::HICON* icons_ = nullptr;
  int icon_count_ = 0;
  int current_icon_ = -1;
  bool owns_array_ = false;
  bool owns_icons_ = false;
  ITrayIconOwner* const main_window_;
};

// The screen rectangle of the notification area.
void GetTrayRect(win::RECT* rect);

// Where the tray menu of `size` opens for a click at `cursor`: next to the
// cursor by the taskbar's edge (ABE_*; none when it cannot be read: as for
// the top edge), moved off the icon when it would cover it, and then kept
// inside the work area. The menu's top-left corner.
win::POINT PlaceTrayMenu(win::POINT cursor, win::SIZE size, std::optional<win::UINT> edge,
                         const win::RECT& work_area, std::optional<win::RECT> icon);
// Hides `window` into the tray (with the minimize animation when the desktop
// animates) and brings it back, shown, active and in front. While no tray
// shows the icon, hiding minimises the window instead (MinimizeWindow), and
// bringing it back restores it.
void HideToTray(win::HWND window);
void RestoreFromTray(win::HWND window);
// Minimises `window`, unless nothing could bring it back (neither a tray
// that shows the icon nor a desktop that lists minimised windows): then it
// stays on the screen.
void MinimizeWindow(win::HWND window);

}  // namespace client
