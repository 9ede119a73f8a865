// What the add-on and game components (and a few client objects) call on the
// main window. Components keep a plain, non-owning pointer to it; the main
// window outlives every component it holds. Each operation runs on its
// caller's thread and may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "addons/bind_character_info.h"
#include "platform/cef/cef_string.h"

class IWowMainWindowSink {
 public:
  // Sends one page notice (JSON text) to the main page.
  virtual void SendJsMessage(const CefString& json) = 0;
  // The update-cancelled flag the page sets.
  virtual bool IsUpdateCancelled() = 0;
  // Notice "update" / "update_SetUpdateProgress" with the whole percentage.
  virtual void SetUpdateProgress(int32_t percent) = 0;
  // Notice "update" / "update_SetUpdateNotes" with the text.
  virtual void SetUpdateNotes(const std::wstring& notes) = 0;
  // "qz.action.onSetProgress" for a single add-on's download.
  virtual void PushProgress(const std::wstring& name, int32_t received, int32_t total,
                            int32_t batch_index, int32_t batch_count) = 0;
  // Notice "RoleBind" / "RoleBind_NotifyBindRoles" with the characters.
  virtual void NotifyBindRoles(const std::vector<BindCharacterInfo>& roles) = 0;
  // The character binding's snapshot before a game start.
  virtual void RescanCharacters() = 0;
  // The character binding's check after the game ended.
  virtual void CheckNewCharacters() = 0;
  // Applies the original-art patch when the user asked for it.
  virtual void ApplyOriginalOnStart() = 0;
  // Writes the saved account name into the game's configuration.
  virtual void WriteAccountName() = 0;

  // Further main-window operations of the client's own objects.
  // flag 1 for "wow.exe", 0 for "wow-64.exe".
  virtual void OnGameProcessStarted(int32_t flag) = 0;
  // Shows a tray balloon; nothing while the tray icon does not exist.
  virtual void ShowBalloon(const std::wstring& tip, const std::wstring& text,
                           const std::wstring& title) = 0;
  // The stored game path, or the client's own program path when none is
  // stored (the fallback is not stored).
  virtual std::wstring GetGamePathOrDefault() = 0;
  virtual void MinimizeToTray() = 0;
  virtual void ShowTrayMenu() = 0;
  // Sends the process message `name` with one string argument to the main
  // page; dropped while there is no main browser.
  virtual void SendPageMessage(const std::string& name, const CefString& text) = 0;

 protected:
  // Never deleted through this interface.
  ~IWowMainWindowSink() = default;
};
