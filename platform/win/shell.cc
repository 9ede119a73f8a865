// Message boxes, the tray, icons and what the system reports.
#include <future>

#include "platform/base/log.h"
#include "platform/base/utf.h"
#include "platform/win/core.h"
#include "platform/win/tray_host.h"

namespace win {
namespace internal {
namespace {

// Process-wide shell state under one mutex: the tray host, registered PNG bytes by id, handles
// already built from them, and recorded animation pairs.
struct Shell {
  std::mutex mu;
  std::shared_ptr<TrayHost> tray;
  std::map<WORD, std::vector<BYTE>> icon_resources;
  std::map<WORD, HICON> loaded_icons;
  std::vector<std::pair<RECT, RECT>> animated;
};

Shell& Sh() {
  static auto* shell = new Shell;
  return *shell;
}

// Same rule as the null back end: MB_OK boxes answer IDOK and all other types answer IDCANCEL.
int DefaultAnswer(UINT type) { return (type & 0x0f) == MB_OK ? IDOK : IDCANCEL; }

}  // namespace

// Clears only the recorded animations. The tray host and icons stay.
void ResetShellForTesting() {
  std::lock_guard lock(Sh().mu);
  Sh().animated.clear();
}

std::vector<std::pair<RECT, RECT>> AnimatedRectsForTesting() {
  std::lock_guard lock(Sh().mu);
  return Sh().animated;
}

}  // namespace internal

using namespace internal;

// Returns 0 without a back end. Off the UI thread, the caller blocks until the back end answers.
// On the UI thread, it disables the owner's top-level window and runs a nested loop until the
// answer quits it.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  auto backend = GetBackend();
  if (!backend) {
    LOG(ERROR) << "MessageBoxW before the window layer started: "
               << base::WideToUTF8(text ? text : L"");
    return 0;
  }
  MessageBoxRequest request{owner, text ? text : L"", caption ? caption : L"Error", type};
  if (!OnUIThread()) {
    // Only this thread waits; the UI loop goes on.
    auto answer = std::make_shared<std::promise<int>>();
    auto result = answer->get_future();
    // The callback shares ownership of the promise, so the answer can arrive later on any thread.
    backend->ShowMessageBox(request, [answer](int value) { answer->set_value(value); });
    return result.get();
  }
  HWND disabled = nullptr;
  if (owner && IsWindow(owner)) {
    HWND root = GetAncestor(owner, GA_ROOT);
    if (IsWindowEnabled(root)) {
      // Only a root this call disabled is re-enabled later, so an owner that was already disabled
      // stays disabled.
      EnableWindow(root, FALSE);
      disabled = root;
    }
  }
  struct Box {
    LoopFrame frame;
    std::atomic<bool> answered{false};
    std::atomic<int> answer{0};
  };
  // Shared with the callback, so the box survives whenever the callback runs.
  auto box = std::make_shared<Box>();
  backend->ShowMessageBox(request, [box](int value) {
    box->answer = value;
    box->answered = true;
    QuitLoop(box->frame);
  });
  // The default answer stands if the loop ends without the callback having run.
  int answer = DefaultAnswer(type);
  // The callback may already have run synchronously inside ShowMessageBox, in which case no loop
  // is run.
  if (!box->answered) RunLoop(box->frame, true);
  if (box->answered) answer = box->answer;
  if (disabled && IsWindow(disabled)) {
    EnableWindow(disabled, TRUE);
    SetActiveWindow(disabled);
  }
  return answer;
}

void SetTrayHost(std::shared_ptr<TrayHost> host) {
  std::lock_guard lock(Sh().mu);
  Sh().tray = std::move(host);
}

std::shared_ptr<TrayHost> GetTrayHost() {
  std::lock_guard lock(Sh().mu);
  return Sh().tray;
}

// Registered on first use, and the same id is returned on every call.
UINT TrayIconLostMessage() {
  static const UINT message = RegisterWindowMessageW(L"TamwickTrayIconLost");
  return message;
}

// Forwards add, modify and delete to the tray host. NIM_SETVERSION succeeds without forwarding,
// and other messages return FALSE.
BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data) {
  auto host = GetTrayHost();
  if (!host || !data) return FALSE;
  switch (message) {
    case NIM_ADD: return host->Add(*data) ? TRUE : FALSE;
    case NIM_MODIFY: return host->Modify(*data) ? TRUE : FALSE;
    case NIM_DELETE: return host->Delete(*data) ? TRUE : FALSE;
    case NIM_SETVERSION: return TRUE;
    default: return FALSE;
  }
}

// Every call is recorded, failing ones included. Adding a uID that already exists fails and keeps
// the original icon.
bool RecordingTrayHost::Add(const NOTIFYICONDATAW& data) {
  std::lock_guard lock(mutex_);
  calls_.push_back(Call{NIM_ADD, data});
  if (icons_.contains(data.uID)) return false;
  icons_[data.uID] = data;
  return true;
}

// Only fields named in uFlags are merged, and state bits change only under dwStateMask. For
// example, state 01 with mask 10 and data 10 gives 11. uFlags accumulate.
bool RecordingTrayHost::Modify(const NOTIFYICONDATAW& data) {
  std::lock_guard lock(mutex_);
  calls_.push_back(Call{NIM_MODIFY, data});
  auto it = icons_.find(data.uID);
  if (it == icons_.end()) return false;
  NOTIFYICONDATAW& icon = it->second;
  if (data.uFlags & NIF_MESSAGE) icon.uCallbackMessage = data.uCallbackMessage;
  if (data.uFlags & NIF_ICON) icon.hIcon = data.hIcon;
  if (data.uFlags & NIF_TIP) std::copy(std::begin(data.szTip), std::end(data.szTip), icon.szTip);
  if (data.uFlags & NIF_STATE) {
    icon.dwState = (icon.dwState & ~data.dwStateMask) | (data.dwState & data.dwStateMask);
  }
  if (data.uFlags & NIF_INFO) {
    std::copy(std::begin(data.szInfo), std::end(data.szInfo), icon.szInfo);
    std::copy(std::begin(data.szInfoTitle), std::end(data.szInfoTitle), icon.szInfoTitle);
    icon.dwInfoFlags = data.dwInfoFlags;
    icon.uTimeout = data.uTimeout;
  }
  icon.uFlags |= data.uFlags;
  return true;
}

bool RecordingTrayHost::Delete(const NOTIFYICONDATAW& data) {
  std::lock_guard lock(mutex_);
  calls_.push_back(Call{NIM_DELETE, data});
  return icons_.erase(data.uID) > 0;
}

std::vector<RecordingTrayHost::Call> RecordingTrayHost::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool RecordingTrayHost::GetIcon(UINT id, NOTIFYICONDATAW* data) const {
  std::lock_guard lock(mutex_);
  auto it = icons_.find(id);
  if (it == icons_.end()) return false;
  if (data) *data = it->second;
  return true;
}

// Posts the icon's callback message with the id as wParam and the mouse message as lParam. Icons
// with no callback message fail.
bool RecordingTrayHost::Click(UINT id, UINT mouse_message) {
  HWND hwnd;
  UINT callback;
  {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(id);
    if (it == icons_.end() || !it->second.uCallbackMessage) return false;
    hwnd = it->second.hWnd;
    callback = it->second.uCallbackMessage;
  }
  return PostMessageW(hwnd, callback, id, static_cast<LPARAM>(mouse_message)) == TRUE;
}

void RecordingTrayHost::SetIconRect(std::optional<RECT> rect) {
  std::lock_guard lock(mutex_);
  icon_rect_ = rect;
}

std::optional<RECT> RecordingTrayHost::IconRect() {
  std::lock_guard lock(mutex_);
  return icon_rect_;
}

// Only a present-to-absent change notifies. Each icon's window gets TrayIconLostMessage, posted
// after the lock is released. The icons themselves stay recorded.
void RecordingTrayHost::SetTrayPresent(bool present) {
  std::vector<std::pair<HWND, UINT>> lost;
  {
    std::lock_guard lock(mutex_);
    if (tray_present_ && !present) {
      for (const auto& [id, icon] : icons_) lost.emplace_back(icon.hWnd, id);
    }
    tray_present_ = present;
  }
  for (const auto& [hwnd, id] : lost) PostMessageW(hwnd, TrayIconLostMessage(), id, 0);
}

bool RecordingTrayHost::ShowsIcon() {
  std::lock_guard lock(mutex_);
  return tray_present_ && !icons_.empty();
}

// Needs at least 24 bytes starting with the PNG signature, enough for the width and height
// LoadIconW reads at offsets 16 and 20. Re-registering replaces the bytes and drops the cached
// handle.
bool RegisterIconResource(WORD id, const std::vector<BYTE>& png) {
  static constexpr BYTE kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin())) {
    LOG(WARNING) << "icon resource " << id << " is not a PNG image";
    return false;
  }
  std::lock_guard lock(Sh().mu);
  Sh().icon_resources[id] = png;
  Sh().loaded_icons.erase(id);
  return true;
}

// With a null instance, only a fixed id range gives constant handles. Otherwise it returns the
// cached handle or builds one once from the registered PNG.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
  if (!IS_INTRESOURCE(name)) return nullptr;
  const auto id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
  if (!instance) {
    if (id < 32512 || id > 32518) return nullptr;
    return reinterpret_cast<HICON>(0x7e0000000000ull + id);  // system icons are fixed
  }
  std::lock_guard lock(Sh().mu);
  auto loaded = Sh().loaded_icons.find(id);
  if (loaded != Sh().loaded_icons.end()) return loaded->second;
  auto it = Sh().icon_resources.find(id);
  if (it == Sh().icon_resources.end()) return nullptr;
  const std::vector<BYTE>& png = it->second;
  auto be32 = [&](std::size_t at) {
    // Big-endian 32-bit read: bytes 00 00 00 20 at offset 16 give a width of 32.
    return static_cast<int>((png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3]);
  };
  HICON icon = AddIcon(be32(16), be32(20), png);
  Sh().loaded_icons[id] = icon;
  return icon;
}

// Dropping the cache entry makes a later LoadIconW of that id build a new handle.
BOOL DestroyIcon(HICON icon) {
  {
    std::lock_guard lock(Sh().mu);
    for (auto it = Sh().loaded_icons.begin(); it != Sh().loaded_icons.end(); ++it) {
      if (it->second == icon) {
        Sh().loaded_icons.erase(it);
        break;
      }
    }
  }
  return RemoveIcon(icon) ? TRUE : FALSE;
}

// Only records the from/to pair. Nothing is drawn.
BOOL DrawAnimatedRects(HWND, int, const RECT* from, const RECT* to) {
  if (!from || !to) return FALSE;
  std::lock_guard lock(Sh().mu);
  Sh().animated.emplace_back(*from, *to);
  return TRUE;
}

// Only ABM_GETTASKBARPOS is answered, filling rc and uEdge from the back end.
ULONG_PTR SHAppBarMessage(DWORD message, APPBARDATA* data) {
  if (message != ABM_GETTASKBARPOS || !data) return 0;
  auto backend = GetBackend();
  if (!backend) return 0;
  return backend->Taskbar(&data->rc, &data->uEdge) ? TRUE : 0;
}

// Without a back end, the work area falls back to a fixed rectangle and animation reports off.
BOOL SystemParametersInfoW(UINT action, UINT, void* pv, UINT) {
  if (!pv) return FALSE;
  auto backend = GetBackend();
  switch (action) {
    case SPI_GETWORKAREA:
      *static_cast<RECT*>(pv) = backend ? backend->WorkArea() : RECT{0, 0, 1920, 1040};
      return TRUE;
    case SPI_GETANIMATION:
      static_cast<ANIMATIONINFO*>(pv)->iMinAnimate = backend && backend->Animation() ? 1 : 0;
      return TRUE;
    default:
      return FALSE;
  }
}

// Answers true without asking when there is no back end or when called off the UI thread.
bool DesktopListsMinimizedWindows() {
  auto backend = GetBackend();
  if (!backend || !OnUIThread()) return true;
  return backend->ListsMinimizedWindows();
}

// Screen and work-area sizes come from the back end or from fixed defaults, for example work area
// 0,0,1920,1040 gives SM_CYMAXIMIZED 1040. The other metrics are constants, and unknown indices
// give 0.
int GetSystemMetrics(int index) {
  auto backend = GetBackend();
  const RECT screen = backend ? backend->Screen() : RECT{0, 0, 1920, 1080};
  const RECT work = backend ? backend->WorkArea() : RECT{0, 0, 1920, 1040};
  switch (index) {
    case SM_CXSCREEN:
    case SM_CXVIRTUALSCREEN: return screen.right - screen.left;
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN: return screen.bottom - screen.top;
    case SM_CXMAXIMIZED: return work.right - work.left;
    case SM_CYMAXIMIZED: return work.bottom - work.top;
    case SM_CXVSCROLL: return 17;
    case SM_CYCAPTION: return 23;
    case SM_CXICON:
    case SM_CYICON: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return 4;
    default: return 0;
  }
}

}  // namespace win
