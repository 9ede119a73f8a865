// The updater's progress window: the background picture, a turning wrench
// and a picture progress bar. The update worker drives it only through
// posted WM_UPDATE_STATUS messages; it closes itself at 100 % or after
// showing a result, and starts the client when nothing was left to update.
// UI thread only.
#pragma once

#include "platform/win/win_types.h"
#include "updater/resource_wapper.h"
#include "updater/skin/skin_dialog.h"

class CUILabel;
class CUIProgressBar;

namespace korvel {

inline constexpr int kAnimationLabelId = 1;
inline constexpr int kProgressBarId = 2;
inline constexpr win::UINT_PTR kAnimationTimer = 1;
inline constexpr int kAnimationFrames = 24;

class wMainWindow : public CSkinDialog, public ResourceWapper {
 public:
  explicit wMainWindow(CAppModule* module);
  ~wMainWindow() override;

  bool ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wparam,
                            win::LPARAM lparam, win::LRESULT& result) override;
  void CreateControls() override;
  win::LRESULT OnInitDialog(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam,
                            bool& handled) override;
  // The top band (from 20 pixels to the right edge less 40, the upper 30 %)
  // drags the window while the left button is down.
  virtual win::LRESULT OnNcHitTest(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam,
                                   bool& handled);
  virtual win::LRESULT OnTimer(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam,
                               bool& handled);
  virtual win::LRESULT OnUpdateStatus(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam,
                                      bool& handled);
  virtual win::LRESULT OnClose(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam,
                               bool& handled);
  void OnNotify(TNotifyUI& msg) override;

  // The message box text of a result code.
  static const wchar_t* ResultText(int code);

  CUILabel* GetAnimationLabel();
  CUIProgressBar* GetProgressBar();
  int GetFrameIndex() const { return m_iFrame; }

 private:
  win::RECT m_rcClient{};
  int m_iFrame = 0;
};

}  // namespace korvel
