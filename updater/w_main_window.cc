/*
 * Runs the updater's progress window. OnInitDialog sizes the dialog to its background picture,
 * builds the controls and centres the window. CreateControls cuts the wrench strip into frames,
 * creates the animation label and progress bar, and starts the 50 ms timer that OnTimer uses to
 * advance frames. The worker's posted WM_UPDATE_STATUS messages either move the bar or report a
 * result. Both paths end by posting WM_CLOSE, whose handler closes the dialog and ends the message
 * loop. Controls are looked up by id on each use.
 */
#include "updater/w_main_window.h"

#include <algorithm>
#include <string>

#include "platform/win/win_api.h"
#include "updater/client_start.h"
#include "updater/program_module.h"
#include "updater/skin/dialog_layout_ui.h"
#include "updater/skin/resource_module.h"
#include "updater/skin/ui_label.h"
#include "updater/skin/ui_paint_manager.h"
#include "updater/skin/ui_progress_bar.h"
#include "updater/update_status.h"

using win::LPARAM;
using win::LRESULT;
using win::RECT;
using win::UINT;
using win::WPARAM;

namespace korvel {

namespace {

std::string FrameName(int index) { return "WRENCH_ANIMATION" + std::to_string(index); }

}  // namespace

wMainWindow::wMainWindow(CAppModule* module) : CSkinDialog(kMainDialogTemplate, module) {}

wMainWindow::~wMainWindow() = default;

bool wMainWindow::ProcessWindowMessage(win::HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam,
                                       LRESULT& result) {
  // The base dialog gets each message first; these handlers run only for messages it leaves
  // unhandled.
  if (CSkinDialog::ProcessWindowMessage(hwnd, msg, wparam, lparam, result)) return true;
  bool handled = false;
  switch (msg) {
    case win::WM_NCHITTEST:
      result = OnNcHitTest(msg, wparam, lparam, handled);
      break;
    case win::WM_TIMER:
      result = OnTimer(msg, wparam, lparam, handled);
      break;
    case WM_UPDATE_STATUS:
      result = OnUpdateStatus(msg, wparam, lparam, handled);
      break;
    case win::WM_CLOSE:
      result = OnClose(msg, wparam, lparam, handled);
      break;
    default:
      break;
  }
  return handled;
}

LRESULT wMainWindow::OnInitDialog(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) {
  CSkinDialog::OnInitDialog(msg, wparam, lparam, handled);
  SetResourceInstance(ProgramModule());
  SetBackgroundImages(kBackgroundPng, kBackgroundPng, kBackgroundPng, kBackgroundPng);
  // The window takes the background picture's size, keeping its position and z-order.
  if (const Bitmap* background = GetImage(kBackgroundPng)) {
    win::SetWindowPos(m_hWnd, nullptr, 0, 0, background->width, background->height,
                      win::SWP_NOZORDER | win::SWP_NOMOVE);
  }
  const auto style = win::GetWindowLongPtrW(m_hWnd, win::GWL_STYLE);
  win::SetWindowLongPtrW(m_hWnd, win::GWL_STYLE,
                         style | win::WS_CLIPSIBLINGS | win::WS_CLIPCHILDREN);
  CreateControls();

  // Centred on the owner, else (none, or the desktop) on the work area.
  RECT window{};
  win::GetWindowRect(m_hWnd, &window);
  RECT around{};
  win::HWND owner = win::GetWindow(m_hWnd, win::GW_OWNER);
  if (owner && owner != win::GetDesktopWindow()) {
    win::GetWindowRect(owner, &around);
  } else {
    win::SystemParametersInfoW(win::SPI_GETWORKAREA, 0, &around, 0);
  }
  // Centring example: an owner at left 100 that is 800 wide, with a window 400 wide, gives x = 100
  // + (800 - 400) / 2 = 300.
  const int width = window.right - window.left, height = window.bottom - window.top;
  const int x = around.left + ((around.right - around.left) - width) / 2;
  const int y = around.top + ((around.bottom - around.top) - height) / 2;
  win::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0,
                    win::SWP_NOZORDER | win::SWP_NOSIZE | win::SWP_NOACTIVATE);
  handled = true;
  return win::TRUE;
}

void wMainWindow::CreateControls() {
  // m_rcClient is kept for OnNcHitTest, which measures the drag band from it.
  win::GetClientRect(m_hWnd, &m_rcClient);
  if (CDialogLayoutUI* root = GetRootLayout()) root->SetPos(m_rcClient);

  if (const Bitmap* strip = GetImage(kWrenchAnimationPng)) {
    // The strip is split into equal columns: a strip 1200 wide gives frames 50 wide, and frame 3
    // covers 150 to 200. Any remainder from the division is dropped.
    const int frame_width = strip->width / kAnimationFrames;
    for (int i = 0; i < kAnimationFrames; ++i) {
      AddSubImage(FrameName(i), strip, i * frame_width, 0, (i + 1) * frame_width, strip->height);
    }
  }
  // With no strip there is no first frame, so the label gets zero size and a null image.
  const Bitmap* first = FindImage(FrameName(0));
  const int frame_width = first ? first->width : 0;
  const int frame_height = first ? first->height : 0;
  const int client_width = m_rcClient.right - m_rcClient.left;
  // The label is centred horizontally: a client 400 wide and a frame 100 wide give left = 150.
  const int left = static_cast<int>(static_cast<unsigned>(client_width - frame_width) / 2);
  if (CUILabel* label =
          CreateLabel(kAnimationLabelId, RECT{left, 40, left + frame_width, 40 + frame_height})) {
    label->SetImage(first);
  }

  // At 50 ms per tick the 24 frames make one full turn every 1.2 seconds.
  win::SetTimer(m_hWnd, kAnimationTimer, 50, nullptr);

  const Bitmap* bar_picture = GetImage(kProgressBarPng);
  const int bar_width = bar_picture ? bar_picture->width : 0;
  const int bar_height = bar_picture ? bar_picture->height : 0;
  if (CUIProgressBar* bar =
          CreateProgressBar(kProgressBarId, RECT{20, 110, 20 + bar_width, 110 + bar_height})) {
    bar->SetImage(bar_picture);
    // The bar's range matches the worker's progress scale of 0 to 100.
    bar->SetRange(0, 100, true);
    bar->SetValue(0);
  }
}

LRESULT wMainWindow::OnTimer(UINT, WPARAM wparam, LPARAM, bool& handled) {
  handled = true;
  // Other timers are also marked handled but change nothing.
  if (wparam != kAnimationTimer) return 0;
  // The index wraps from 23 back to 0.
  m_iFrame = (m_iFrame + 1) % kAnimationFrames;
  if (CUILabel* label = GetAnimationLabel()) label->SetImage(FindImage(FrameName(m_iFrame)));
  return 0;
}

LRESULT wMainWindow::OnNcHitTest(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) {
  const int height = m_rcClient.bottom - m_rcClient.top;
  // The band is in client coordinates: a client 200 high gives a band 60 pixels tall, from x 20 to
  // the right edge less 40.
  RECT band{20, m_rcClient.top, m_rcClient.right - 40,
            m_rcClient.top + static_cast<int>(static_cast<float>(height) * 0.3f)};
  win::POINT corner{band.left, band.top};
  win::ClientToScreen(m_hWnd, &corner);
  // The band is moved to screen coordinates, because WM_NCHITTEST carries a screen point.
  band = RECT{corner.x, corner.y, corner.x + (band.right - band.left),
              corner.y + (band.bottom - band.top)};
  const win::POINT pt{win::GET_X_LPARAM(lparam), win::GET_Y_LPARAM(lparam)};
  if (pt.x >= band.left && pt.x < band.right && pt.y >= band.top && pt.y < band.bottom) {
    const LRESULT hit = win::DefWindowProcW(m_hWnd, msg, wparam, lparam);
    // Reporting HTCAPTION lets the system drag the window, but only over client area while the
    // left button is down.
    if (hit == win::HTCLIENT && (win::GetAsyncKeyState(win::VK_LBUTTON) & 0x8000)) {
      handled = true;
      return win::HTCAPTION;
    }
  }
  // Leaving the message unhandled returns it to default hit testing.
  handled = false;
  return 0;
}

const wchar_t* wMainWindow::ResultText(int code) {
  switch (code) {
    case 1: return L"获取最新版本失败";
    case 2: return L"获取文件列表失败";
    case 3: return L"解析文件列表失败";
    case 4: return L"客户端已经是最新";
    case 5: return L"下载更新文件失败";
    case 6: return L"已经取消更新";
    case 8: return L"拷贝文件失败";
    case 10: return L"文件解压缩失败";
    default: return L"更新失败，请重新尝试!";
  }
}

LRESULT wMainWindow::OnUpdateStatus(UINT, WPARAM wparam, LPARAM lparam, bool& handled) {
  handled = true;
  const int value = static_cast<int>(lparam);
  if (wparam == kUpdateProgress) {
    // Values above 100 are capped on the bar.
    if (CUIProgressBar* bar = GetProgressBar()) bar->SetValue(std::min(value, 100));
    // A report of exactly 100 closes the window without any message box.
    if (value == 100) win::PostMessageW(m_hWnd, win::WM_CLOSE, 0, 0);
  } else if (wparam == kUpdateResult) {
    // Code 4 means the client is already current, so the bar is shown full before the box appears.
    if (value == 4) {
      if (CUIProgressBar* bar = GetProgressBar()) bar->SetValue(100);
    }
    const win::HWND hwnd = m_hWnd;
    win::MessageBoxW(hwnd, ResultText(value), L"提示", win::MB_OK);
    // The client starts only after the user dismisses the box, and only for code 4.
    if (value == 4) StartClientProgram();
    win::PostMessageW(hwnd, win::WM_CLOSE, 0, 0);
  }
  return 0;
}

LRESULT wMainWindow::OnClose(UINT, WPARAM, LPARAM, bool& handled) {
  Close(win::IDOK);
  // Closing the dialog alone would leave the message loop running, so the quit message ends it.
  win::PostQuitMessage(0);
  handled = true;
  return 0;
}

void wMainWindow::OnNotify(TNotifyUI&) {}

CUILabel* wMainWindow::GetAnimationLabel() {
  return static_cast<CUILabel*>(FindControlById(kAnimationLabelId));
}

CUIProgressBar* wMainWindow::GetProgressBar() {
  return static_cast<CUIProgressBar*>(FindControlById(kProgressBarId));
}

}  // namespace korvel
