// The built-in "tooltips_class32" window class: it keeps its tools, delay
// times and tracking state as a tooltip control would, and draws nothing yet.
#include <map>

#include "platform/win/core.h"

namespace win {
namespace internal {
namespace {

// One registered tool. Its info keeps no text pointer; the text is held as an owned copy in text
// instead.
struct Tool {
  TOOLINFOW info;
  std::wstring text;
  bool text_callback = false;
};

// Per-window tooltip state, created on the window's first TTM message. The delay defaults are 500,
// 5000 and 100 ms, and max_width -1 means no width has been set.
struct TooltipState {
  std::map<std::pair<HWND, UINT_PTR>, Tool> tools;
  int delay_initial = 500;
  int delay_autopop = 5000;
  int delay_reshow = 100;
  int max_width = -1;
  bool active = true;
  bool tracking = false;
  LPARAM track_position = 0;
};

// Allocated once and never deleted, so the lock stays valid until the process exits.
std::mutex& TooltipMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

std::map<HWND, TooltipState>& Tooltips() {
  static auto* tooltips = new std::map<HWND, TooltipState>;
  return *tooltips;
}

// LPSTR_TEXTCALLBACKW: the owner is asked for the text when it is shown.
const LPWSTR kTextCallback = reinterpret_cast<LPWSTR>(-1);

// Adds or replaces the tool keyed by (hwnd, uId). Text is copied only from a real string: not
// null, not the callback marker and not a resource id. In any other case the earlier text is kept.
// lpszText is then cleared so that no pointer into the caller's memory is stored.
void StoreTool(TooltipState& state, const TOOLINFOW& info) {
  Tool& tool = state.tools[{info.hwnd, info.uId}];
  tool.info = info;
  tool.text_callback = info.lpszText == kTextCallback;
  if (info.lpszText && !tool.text_callback && !IS_INTRESOURCE(info.lpszText)) {
    tool.text = info.lpszText;
  }
  tool.info.lpszText = nullptr;
}

LRESULT TooltipProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // The window's state is erased when the window goes away.
  if (msg == WM_NCDESTROY) {
    std::lock_guard lock(TooltipMutex());
    Tooltips().erase(hwnd);
    return 0;
  }
  // Only messages in the TTM range are handled here; everything else goes to DefWindowProcW.
  if (msg < TTM_ACTIVATE || msg > TTM_UPDATETIPTEXTW) {
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
  std::lock_guard lock(TooltipMutex());
  TooltipState& state = Tooltips()[hwnd];
  auto* info = reinterpret_cast<TOOLINFOW*>(lparam);
  switch (msg) {
    case TTM_ACTIVATE:
      state.active = wparam != 0;
      return 0;
    case TTM_SETDELAYTIME: {
      // The low word is read as signed: an lParam of 0xFFFF gives -1.
      const int value = static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lparam)));
      switch (wparam) {
        case TTDT_INITIAL: state.delay_initial = value; break;
        case TTDT_AUTOPOP: state.delay_autopop = value; break;
        case TTDT_RESHOW: state.delay_reshow = value; break;
        default:  // TTDT_AUTOMATIC sets all three from one value
          // For example, 300 gives initial 300, autopop 3000 and reshow 60; a negative value gives
          // 500, 5000 and 100.
          state.delay_initial = value < 0 ? 500 : value;
          state.delay_autopop = state.delay_initial * 10;
          state.delay_reshow = state.delay_initial / 5;
      }
      return 0;
    }
    case TTM_GETDELAYTIME:
      switch (wparam) {
        case TTDT_AUTOPOP: return state.delay_autopop;
        case TTDT_RESHOW: return state.delay_reshow;
        default: return state.delay_initial;
      }
    case TTM_GETTOOLCOUNT:
      return static_cast<LRESULT>(state.tools.size());
    case TTM_SETMAXTIPWIDTH: {
      const int previous = state.max_width;
      state.max_width = static_cast<int>(lparam);
      // The previous width is returned, -1 if none was set.
      return previous;
    }
    case TTM_TRACKACTIVATE:
      state.tracking = wparam != 0;
      return 0;
    case TTM_TRACKPOSITION:
      state.track_position = lparam;
      return 0;
    case TTM_POP:
      state.tracking = false;
      return 0;
    case TTM_ADDTOOLW:
      if (!info) return FALSE;
      // Adding an existing (hwnd, uId) fails; TTM_SETTOOLINFOW is used to replace a tool.
      if (state.tools.contains({info->hwnd, info->uId})) return FALSE;
      StoreTool(state, *info);
      return TRUE;
    case TTM_DELTOOLW:
      if (info) state.tools.erase({info->hwnd, info->uId});
      return 0;
    case TTM_SETTOOLINFOW:
      if (info && state.tools.contains({info->hwnd, info->uId})) StoreTool(state, *info);
      return 0;
    case TTM_NEWTOOLRECTW:
    case TTM_UPDATETIPTEXTW: {
      if (!info) return 0;
      auto it = state.tools.find({info->hwnd, info->uId});
      if (it == state.tools.end()) return 0;
      if (msg == TTM_NEWTOOLRECTW) {
        it->second.info.rect = info->rect;
      } else {
        it->second.text_callback = info->lpszText == kTextCallback;
        it->second.text = info->lpszText && !it->second.text_callback ? info->lpszText : L"";
      }
      return 0;
    }
    case TTM_GETTOOLINFOW: {
      if (!info) return FALSE;
      auto it = state.tools.find({info->hwnd, info->uId});
      if (it == state.tools.end()) return FALSE;
      // The caller's buffer pointer is saved before the stored info overwrites *info.
      LPWSTR buffer = info->lpszText;
      *info = it->second.info;
      // As Win32 does, the text goes into the caller's buffer, which it
      // sizes; 80 characters is the classic limit.
      info->lpszText = buffer;
      if (buffer && buffer != kTextCallback) {
        // At most 79 characters plus the NUL fill the 80-character buffer; a 100-character text is
        // cut to 79.
        const std::wstring text = it->second.text.substr(0, 79);
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = L'\0';
      }
      return TRUE;
    }
    default:
      return 0;
  }
}

}  // namespace

// Registers TooltipProc as the window procedure of the tooltip class, with double-click messages
// enabled.
void RegisterBuiltInClasses() {
  WNDCLASSEXW wc;
  wc.lpfnWndProc = TooltipProc;
  wc.lpszClassName = TOOLTIPS_CLASSW;
  wc.style = CS_DBLCLKS;
  RegisterClassExW(&wc);
}

}  // namespace internal
}  // namespace win
