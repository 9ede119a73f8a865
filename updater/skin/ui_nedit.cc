/*
 * Wraps an edit child window: it makes sure a window class named "EDIT" exists, registering a
 * minimal one from EditProc when none is found. It colours the control through the colour
 * messages, answering them with its own brush. It reports focus and text changes to the parent
 * window as custom messages that carry the control's id, and in digits-only mode it drops every
 * character outside '0' to '9', backspace included.
 */
#include "updater/skin/ui_nedit.h"

#include "platform/win/win_api.h"
#include "updater/skin/canvas.h"

using win::LPARAM;
using win::LRESULT;
using win::UINT;
using win::WPARAM;

namespace {

// Text and focus come from the default procedure, typed characters are
// appended to the text, and selection and caret requests are taken with
// nothing to show.
LRESULT EditProc(win::HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case win::WM_CHAR: {
      // Control characters below 0x20 are dropped. A text of 1022 or more characters takes no
      // more: with length 5, the character goes at 5 and the terminator at 6.
      if (wparam < 0x20) return 0;
      wchar_t buffer[1024] = {};
      const int length = win::GetWindowTextW(hwnd, buffer, 1023);
      if (length < 0 || length >= 1022) return 0;
      buffer[length] = static_cast<wchar_t>(wparam);
      buffer[length + 1] = 0;
      win::SetWindowTextW(hwnd, buffer);
      return 0;
    }
    case EM_SETSEL:
    case EM_SCROLLCARET:
      return 0;
    default:
      return win::DefWindowProcW(hwnd, msg, wparam, lparam);
  }
}

}  // namespace

// The lookup passes a null instance. Registration happens only when the lookup fails, and the
// result tells whether the class can be found afterwards.
bool RegisterEditClass() {
  win::WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  if (win::GetClassInfoExW(nullptr, L"EDIT", &existing)) return true;
  win::WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = EditProc;
  wc.lpszClassName = L"EDIT";
  win::RegisterClassExW(&wc);
  return win::GetClassInfoExW(nullptr, L"EDIT", &existing) != win::FALSE;
}

CUINEdit::CUINEdit() : m_pBrush(std::make_unique<SkinBrush>(SkinBrush{m_clrBack})) {}

CUINEdit::~CUINEdit() = default;  // the brush goes with the object

const wchar_t* CUINEdit::GetSuperClassName() const {
  RegisterEditClass();
  return L"EDIT";
}

// The old brush is destroyed here, so a brush handed out earlier by ColorAnswer is no longer
// valid.
void CUINEdit::SetBackColor(win::COLORREF color) {
  m_clrBack = color;
  m_pBrush = std::make_unique<SkinBrush>(SkinBrush{color});
}

int CUINEdit::Id() const {
  return static_cast<int>(win::GetWindowLongPtrW(m_hWnd, win::GWLP_ID));
}

LRESULT CUINEdit::ColorAnswer(WPARAM wparam) {
  auto hdc = reinterpret_cast<win::HDC>(wparam);
  // A disabled window wins over the highlight, and the highlight wins over the normal text colour.
  const win::COLORREF text = !win::IsWindowEnabled(m_hWnd) ? m_clrDisabled
                             : m_bHighlight               ? m_clrHighlight
                                                          : m_clrText;
  SetDCTextColor(hdc, text);
  SetDCBkColor(hdc, m_clrBack);
  return reinterpret_cast<LRESULT>(m_pBrush.get());
}

LRESULT CUINEdit::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case win::WM_SETFOCUS: {
      const LRESULT result = CWindowWnd::HandleMessage(msg, wparam, lparam);
      // The focus notice is posted, so it reaches the parent after this message is done. The
      // selection and caret requests go after the default handling.
      win::PostMessageW(win::GetParent(m_hWnd), kEditSetFocusMessage, Id(), 0);
      win::SendMessageW(m_hWnd, EM_SETSEL, 0, -1);
      win::SendMessageW(m_hWnd, EM_SCROLLCARET, 0, 0);
      return result;
    }
    case win::WM_KILLFOCUS:
      // The kill-focus notice is sent synchronously, before the default handling runs.
      win::SendMessageW(win::GetParent(m_hWnd), kEditKillFocusMessage, Id(), 0);
      break;
    case win::WM_CHAR:
      if (m_bDigitsOnly && (wparam < L'0' || wparam > L'9')) return 0;
      break;
    case win::WM_CTLCOLOREDIT:
    // kReflectBase messages are handled like the plain ones; for the command, EN_CHANGE arrives in
    // the high word of `wparam`.
    case kReflectBase + win::WM_CTLCOLOREDIT:
      return ColorAnswer(wparam);
    case kReflectBase + win::WM_COMMAND:
      if (static_cast<win::WORD>((wparam >> 16) & 0xFFFF) == EN_CHANGE) {
        win::SendMessageW(win::GetParent(m_hWnd), kEditChangeMessage, Id(), 0);
        return 0;
      }
      break;
    default:
      break;
  }
  return CWindowWnd::HandleMessage(msg, wparam, lparam);
}
