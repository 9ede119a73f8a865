// The paint manager of one skinned window: owns the control tree, lays it
// out and paints it through an offscreen bitmap, and turns the window's
// messages into control events and notifications. Fonts, colours, pens,
// brushes and font metrics are shared by the whole process and made on
// first use. UI thread only.
#pragma once

#include <memory>
#include <vector>

#include "platform/win/win_types.h"
#include "updater/skin/bitmap.h"
#include "updater/skin/font_engine.h"
#include "updater/skin/std_types.h"

class CUIControl;
class ResourceModule;

// A pen or brush of the colour table (one pixel wide, solid).
struct SkinPen {
  win::COLORREF color = 0;
};
struct SkinBrush {
  win::COLORREF color = 0;
};

// A child window's notification header (WM_NOTIFY).
struct NMHDR {
  win::HWND hwndFrom = nullptr;
  win::UINT_PTR idFrom = 0;
  win::UINT code = 0;
};

// Reflected child messages are the message plus this.
inline constexpr win::UINT kReflectBase = 0x2000;
// WM_APP + 1: delete the roots waiting for deletion.
inline constexpr win::UINT kDeleteRootsMessage = 0x8001;

class CUIPaintManager {
 public:
  CUIPaintManager();
  ~CUIPaintManager();
  CUIPaintManager(const CUIPaintManager&) = delete;
  CUIPaintManager& operator=(const CUIPaintManager&) = delete;

  void AttachWindow(win::HWND hwnd);
  // Installs a new root; a previous one is deleted on a posted message.
  bool AttachRoot(CUIControl* root);
  CUIControl* GetRoot() const { return root_; }
  void AddNotifier(INotifyUI* notifier);

  bool MessageHandler(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam,
                      win::LRESULT& result);
  void SendNotify(CUIControl* sender, std::uint32_t type, win::WPARAM wparam = 0,
                  win::LPARAM lparam = 0);

  void SetFocusControl(CUIControl* control);
  CUIControl* GetFocusControl() const { return focus_; }
  void MoveFocus(bool forward);

  bool StartControlTimer(CUIControl* control, win::UINT key, win::UINT elapse_ms);
  bool StopControlTimer(CUIControl* control, win::UINT key);

  CUIControl* FindControlByName(const wchar_t* name);
  CUIControl* ControlAt(win::POINT pt) const;

  // The whole window (the tree is laid out again) or one rectangle.
  void Invalidate();
  void Invalidate(const win::RECT& rect);
  // The tree changed: the name table is built again on its next use.
  void ClearNameTable();
  // A control being destroyed is no longer hover, pressed, key-down or focus.
  void ForgetControl(CUIControl* control);

  win::COLORREF GetColor(int index) const;
  std::shared_ptr<SkinFont> GetFont(int index) const;
  const SkinPen* GetPen(int index) const;
  const SkinBrush* GetBrush(int index) const;
  FontMetrics GetFontMetrics(int index) const;

  // Slot 1 to 4 from PNG resource `id` of `module` (null: the resource
  // module). False, and the slot empty, when it cannot be loaded.
  bool SetBackgroundImage(int slot, int id, ResourceModule* module);
  const Bitmap* GetBackgroundImage(int slot) const;

  win::HWND GetPaintWindow() const { return hwnd_; }
  win::HDC GetPaintDC() const { return window_dc_; }
  win::POINT GetMousePos() const { return last_mouse_; }
  bool GetShowKeyboardCues() const { return keyboard_cues_; }
  void SetShowKeyboardCues(bool on) { keyboard_cues_ = on; }
  win::SIZE GetMinTrackSize() const { return min_track_; }
  int GetScrollBarWidth() const { return scroll_bar_width_; }

 private:
  struct TimerInfo {
    CUIControl* control = nullptr;
    win::UINT key = 0;
    win::HWND hwnd = nullptr;
    win::UINT_PTR id = 0;
  };
  struct AlphaBlitRequest {
    win::HBITMAP bitmap = nullptr;
    win::RECT rect{};
    int alpha = 0;
  };

  void Paint();
  void PaintTree(win::HDC hdc, const win::RECT& rect);
  void DeleteOffscreen();
  void SendEvent(CUIControl* control, std::uint32_t type, win::WPARAM wparam = 0,
                 win::LPARAM lparam = 0, wchar_t key = 0);
  std::uint16_t KeyState() const;
  bool OwnsUsable(CUIControl* control) const;
  void BuildNameTable();
  void ShowTooltip(CUIControl* control);
  void HideTooltip();
  void DeleteRoots();
  bool Reflect(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam, win::LRESULT& result);

  std::unique_ptr<Bitmap> backgrounds_[4];
  win::HWND hwnd_ = nullptr;
  win::HDC window_dc_ = nullptr;
  win::HDC offscreen_dc_ = nullptr;
  win::HBITMAP offscreen_bitmap_ = nullptr;
  win::HGDIOBJ offscreen_old_ = nullptr;
  win::HWND tooltip_ = nullptr;
  win::TOOLINFOW tool_info_;
  std::wstring tooltip_text_;
  CUIControl* root_ = nullptr;
  CUIControl* focus_ = nullptr;
  CUIControl* hover_ = nullptr;
  CUIControl* pressed_ = nullptr;
  CUIControl* key_down_ = nullptr;
  win::POINT last_mouse_{};
  win::SIZE min_track_{140, 200};
  win::UINT wheel_message_ = 0;
  win::UINT timer_counter_ = 4096;
  bool first_layout_ = true;
  bool layout_requested_ = false;
  bool focus_requested_ = false;
  bool offscreen_paint_ = true;
  bool mouse_tracking_ = false;
  bool keyboard_cues_ = false;
  bool list_scroll_ = false;
  int scroll_bar_width_ = 0;
  std::vector<INotifyUI*> notifiers_;
  std::vector<CUIControl*> name_table_;
  bool name_table_built_ = false;
  std::vector<TimerInfo> timers_;
  std::vector<AlphaBlitRequest> alpha_blits_;  // nothing adds to it
  std::vector<CUIControl*> delayed_roots_;
};
