// Where Shell_NotifyIconW goes: a tray host. The desktop one belongs to the
// main window's tray code; tests use RecordingTrayHost.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/win/win_types.h"

namespace win {

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Each returns false when the host refuses (an id added twice, an unknown
  // id). Called on the caller's thread.
  virtual bool Add(const NOTIFYICONDATAW& data) = 0;
  virtual bool Modify(const NOTIFYICONDATAW& data) = 0;
  virtual bool Delete(const NOTIFYICONDATAW& data) = 0;
  // Where the icon is on the screen (the first icon added, when there are
  // several); nullopt while none is shown. Any thread.
  virtual std::optional<RECT> IconRect() { return std::nullopt; }
  // Whether a tray has taken in an icon added here (or is taking it in):
  // false while no tray is there to show it, so that a window hidden into
  // the tray could not be found again. Any thread.
  virtual bool ShowsIcon() { return IconRect().has_value(); }
};

// What a tray host posts to an icon's window (wParam the icon's id) when the
// tray that showed the icon went away and no other took it in: a window
// hidden into the tray could not be found again, so its owner brings it
// back. (The Windows taskbar only says when it comes back.) Any thread.
UINT TrayIconLostMessage();

// Any thread. nullptr makes Shell_NotifyIconW fail.
void SetTrayHost(std::shared_ptr<TrayHost> host);
std::shared_ptr<TrayHost> GetTrayHost();

// Keeps every call and the icons' current fields. Safe for concurrent use.
class RecordingTrayHost : public TrayHost {
 public:
  struct Call {
    DWORD message = 0;  // NIM_ADD, NIM_MODIFY, NIM_DELETE
    NOTIFYICONDATAW data;
  };

  bool Add(const NOTIFYICONDATAW& data) override;
  bool Modify(const NOTIFYICONDATAW& data) override;
  bool Delete(const NOTIFYICONDATAW& data) override;

  std::vector<Call> calls() const;
  // The icon's fields as the calls left them; false when it is not shown.
  bool GetIcon(UINT id, NOTIFYICONDATAW* data) const;
  // Posts the icon's callback message (wParam the id, lParam the mouse
  // message) to its window. False when the icon is unknown or has none.
  bool Click(UINT id, UINT mouse_message);
  // What IconRect answers (nullopt at first).
  void SetIconRect(std::optional<RECT> rect);
  std::optional<RECT> IconRect() override;
  // ShowsIcon answers true while an icon is added, unless a test says
  // there is no tray to show it. A tray that goes away while icons are
  // added posts TrayIconLostMessage to their windows.
  void SetTrayPresent(bool present);
  bool ShowsIcon() override;

 private:
  mutable std::mutex mutex_;
  std::optional<RECT> icon_rect_;
  bool tray_present_ = true;
  std::vector<Call> calls_;
  std::map<UINT, NOTIFYICONDATAW> icons_;
};

// The icon LoadIconW(instance, MAKEINTRESOURCEW(id)) gives: a PNG image.
// False when the bytes are not a PNG. Any thread.
bool RegisterIconResource(WORD id, const std::vector<BYTE>& png);
// The PNG image of an icon LoadIconW gave; false for an unknown or system
// icon. Any thread.
bool GetIconImage(HICON icon, std::vector<BYTE>* png);

}  // namespace win
