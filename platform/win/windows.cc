// Classes, windows, their state, geometry and z-order.
#include <algorithm>

#include "platform/base/log.h"
#include "platform/base/utf.h"
#include "platform/win/core.h"

namespace win {
namespace internal {

// Both expect S().mu to be held: CreateWindowExW hands the new Window to AllocateWindowLocked
// under the lock, and FreeTree calls FreeWindowLocked under it as the last step of freeing a
// window.
HWND AllocateWindowLocked(std::unique_ptr<Window> window);
void FreeWindowLocked(HWND hwnd);

namespace {

// Pseudo handle for the desktop. IsWindow accepts it, GetWindowRect gives it the screen size,
// GA_PARENT returns it for a top-level window, and FindWindowExW treats it like a null parent.
const HWND kDesktop = reinterpret_cast<HWND>(0x8000000000000010ull);

// Turns a class name or atom into a key of S().classes. An atom is found by a linear scan and
// fails when no class has it. A string is lowercased and succeeds whether or not such a class
// exists. Null fails.
bool ClassNameOrAtom(LPCWSTR name, std::wstring* key) {
  if (!name) return false;
  if (IS_INTRESOURCE(name)) {
    const auto atom = static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(name));
    for (const auto& [k, cls] : S().classes) {
      if (cls->atom == atom) {
        *key = k;
        return true;
      }
    }
    return false;
  }
  *key = LowerName(name);
  return true;
}

// Returns the class object shared with its windows, or null for a null, unknown or unregistered
// name or atom.
std::shared_ptr<WindowClass> FindClassLocked(LPCWSTR name) {
  std::wstring key;
  if (!ClassNameOrAtom(name, &key)) return nullptr;
  auto it = S().classes.find(key);
  return it == S().classes.end() ? nullptr : it->second;
}

// The top-level band a window belongs to: topmost when it or its owner is.
bool EffectiveTopmostLocked(const Window* w) {
  // Walks up the owner chain and stops after 64 steps, so a cycle cannot hang it. If A is owned by
  // B and B has WS_EX_TOPMOST, A counts as topmost too.
  for (int depth = 0; w && depth < 64; ++depth) {
    if (w->ex_style & WS_EX_TOPMOST) return true;
    w = FindLocked(w->owner);
  }
  return false;
}

// Puts the topmost band first and every owned window in front of its owner,
// keeping the order otherwise.
void NormalizeZOrderLocked() {
  State& s = S();
  // stable_partition moves the topmost band to the front while keeping the relative order inside
  // each band, so a window keeps its position among its peers.
  std::stable_partition(s.zorder.begin(), s.zorder.end(),
                        [](HWND h) { return EffectiveTopmostLocked(FindLocked(h)); });
  // Each pass moves any owned window that sits behind its owner to the owner's index, just in
  // front of it. Passes repeat until nothing moves, at most size + 1 times. Index 0 is the front.
  // For [O, W] with W owned by O, the owner is at 0 and W at 1, so W moves to 0, giving [W, O],
  // and the next pass stops.
  for (std::size_t pass = 0; pass < s.zorder.size() + 1; ++pass) {
    bool moved = false;
    for (std::size_t i = 0; i < s.zorder.size(); ++i) {
      Window* w = FindLocked(s.zorder[i]);
      if (!w || !w->owner) continue;
      auto owner_it = std::find(s.zorder.begin(), s.zorder.end(), w->owner);
      // An owner absent from the list leaves the window where it is.
      if (owner_it == s.zorder.end()) continue;
      const auto owner_index = static_cast<std::size_t>(owner_it - s.zorder.begin());
      // A topmost window owned by a non-topmost one already sits ahead of its owner after the
      // partition, so this test fails and the bands stay apart.
      if (owner_index < i) {
        HWND h = s.zorder[i];
        s.zorder.erase(s.zorder.begin() + static_cast<std::ptrdiff_t>(i));
        s.zorder.insert(s.zorder.begin() + static_cast<std::ptrdiff_t>(owner_index), h);
        moved = true;
      }
    }
    if (!moved) break;
  }
}

// Snapshots the rect under the lock and releases it before CallProc, so the procedure can call
// back into these functions. The WINDOWPOS coordinates are the window's own rect, relative to its
// parent for a child.
void SendSizeMove(HWND hwnd, UINT flags) {
  WINDOWPOS pos;
  pos.hwnd = hwnd;
  pos.flags = flags;
  {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w) return;
    pos.x = w->rect.left;
    pos.y = w->rect.top;
    pos.cx = w->rect.right - w->rect.left;
    pos.cy = w->rect.bottom - w->rect.top;
  }
  CallProc(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
}

// Moves/resizes the window (rect in its own coordinate space), telling the
// back end and the window. `force_size` sends WM_SIZE even when the size is
// the same (a change of maximized state).
void ApplyRect(HWND hwnd, RECT rect, bool force_size) {
  // ApplyRect works out the WM_WINDOWPOSCHANGED flags itself. Moving {0,0,100,100} to
  // {10,0,110,100} keeps the size, so SWP_NOSIZE is added and DefWindowProcW sends only WM_MOVE.
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  std::shared_ptr<Backend> backend;
  bool top_level = false;
  {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w) return;
    const RECT old = w->rect;
    if (old.left == rect.left && old.top == rect.top) flags |= SWP_NOMOVE;
    if (old.right - old.left == rect.right - rect.left &&
        old.bottom - old.top == rect.bottom - rect.top && !force_size) {
      flags |= SWP_NOSIZE;
    }
    // If the window neither moved nor resized, there is no back-end call and no message at all.
    if ((flags & SWP_NOMOVE) && (flags & SWP_NOSIZE)) return;
    w->rect = rect;
    // The surface is resized only when the size changes.
    if (!(flags & SWP_NOSIZE)) ResizeSurfaceLocked(*w);
    top_level = !w->parent;
    backend = S().backend;
  }
  // Only top-level windows are placed by the back end; a child's rect is relative to its parent.
  if (top_level && backend) backend->MoveWindow(hwnd, rect);
  SendSizeMove(hwnd, flags);
}

// Copies the z-order, front first, under the lock and passes it to the back end outside the lock.
void RestackBackend() {
  std::vector<HWND> order;
  std::shared_ptr<Backend> backend;
  {
    std::lock_guard lock(S().mu);
    order = S().zorder;
    backend = S().backend;
  }
  if (backend) backend->Restack(order);
}

// Half-open test: the right and bottom edges are outside.
bool ContainsPoint(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// The deepest enabled visible child of `w` under the point (screen).
HWND ChildFromPointLocked(Window* w, POINT screen) {
  const RECT wr = WindowScreenRectLocked(*w);
  // Children are searched front first, so the first hit is the one on top. A hit in a child's rect
  // that misses its window region is skipped, which lets a child behind it take the point.
  for (HWND child : w->children) {
    Window* c = FindLocked(child);
    if (!c || !(c->style & WS_VISIBLE)) continue;
    const RECT cr = WindowScreenRectLocked(*c);
    if (!ContainsPoint(cr, screen)) continue;
    // The region is tested in the child's own coordinates: the screen point less the child's
    // screen origin.
    if (c->region && !PtInWindowRegionLocked(*c, POINT{screen.x - cr.left, screen.y - cr.top})) {
      continue;
    }
    // A disabled child does not take the point, and the search stops there: the parent is returned
    // even when a sibling behind also covers the point.
    if (c->style & WS_DISABLED) return w->hwnd;
    // Otherwise the search descends into the child.
    return ChildFromPointLocked(c, screen);
  }
  (void)wr;
  return w->hwnd;
}

// A null wanted matches anything. Otherwise both sides are lowercased, so the comparison ignores
// case.
bool TextMatches(const wchar_t* wanted, const std::wstring& actual) {
  return !wanted || LowerName(wanted) == LowerName(actual);
}

// Copies at most max_count - 1 characters and always terminates: "hello" into a buffer of 3 gives
// "he" and returns 2. A null buffer, or max_count of 0 or less, writes nothing and returns 0.
int CopyText(const std::wstring& text, LPWSTR buffer, int max_count) {
  if (!buffer || max_count <= 0) return 0;
  const int n = std::min<int>(static_cast<int>(text.size()), max_count - 1);
  std::copy(text.begin(), text.begin() + n, buffer);
  buffer[n] = L'\0';
  return n;
}

}  // namespace

// Adds each ancestor's left and top to the rect. A child {10, 10, 60, 40} of a top-level window at
// (100, 50) lies at {110, 60, 160, 90} on the screen. Window and client origins coincide, since
// GetClientRect reports no frame.
RECT WindowScreenRectLocked(const Window& w) {
  RECT r = w.rect;
  for (const Window* p = FindLocked(w.parent); p; p = FindLocked(p->parent)) {
    r.left += p->rect.left;
    r.right += p->rect.left;
    r.top += p->rect.top;
    r.bottom += p->rect.top;
  }
  return r;
}

// A window is visible only if it and every parent up to the top-level window carry WS_VISIBLE. A
// null window, or a chain deeper than 256, counts as hidden.
bool IsVisibleLocked(const Window* w) {
  for (int depth = 0; w && depth < 256; ++depth) {
    if (!(w->style & WS_VISIBLE)) return false;
    if (!w->parent) return true;
    w = FindLocked(w->parent);
  }
  return false;
}

// Follows parents, not owners, up to the top-level window. A parent that no longer exists ends the
// walk at the last live window. Returns null for an unknown handle.
HWND RootLocked(HWND hwnd) {
  Window* w = FindLocked(hwnd);
  while (w && w->parent) {
    Window* p = FindLocked(w->parent);
    if (!p) break;
    w = p;
  }
  return w ? w->hwnd : nullptr;
}

}  // namespace internal

using namespace internal;

// Keys are lowercased, so registering "Foo" after "FOO" fails with 0, while the stored name keeps
// its case. Atoms come from a counter in the shared state.
ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc || IS_INTRESOURCE(wc->lpszClassName)) {
    return 0;
  }
  std::lock_guard lock(S().mu);
  const std::wstring key = LowerName(wc->lpszClassName);
  // A duplicate name returns 0 rather than replacing the class.
  if (S().classes.contains(key)) return 0;
  auto cls = std::make_shared<WindowClass>();
  cls->atom = S().next_atom++;
  cls->name = wc->lpszClassName;
  cls->style = wc->style;
  cls->proc = wc->lpfnWndProc;
  cls->instance = wc->hInstance;
  cls->icon = wc->hIcon;
  cls->icon_small = wc->hIconSm;
  cls->cursor = wc->hCursor;
  cls->background = wc->hbrBackground;
  S().classes.emplace(key, cls);
  return cls->atom;
}

// Fails while any live window still uses the class; the instance argument is not consulted.
BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE) {
  std::lock_guard lock(S().mu);
  auto cls = FindClassLocked(class_name);
  if (!cls) return FALSE;
  for (auto& slot : S().slots) {
    if (slot.window && slot.window->cls == cls) return FALSE;  // still in use
  }
  // Erases by the lowercased stored name, which also works for a call that gave the atom.
  S().classes.erase(LowerName(cls->name));
  return TRUE;
}

// Returns the atom, which is non-zero on success, in place of TRUE. lpszClassName points into the
// class object's own string, and cbSize, lpszMenuName and the extra byte counts are left
// untouched.
BOOL GetClassInfoExW(HINSTANCE, LPCWSTR class_name, WNDCLASSEXW* out) {
  std::lock_guard lock(S().mu);
  auto cls = FindClassLocked(class_name);
  if (!cls || !out) return FALSE;
  out->style = cls->style;
  out->lpfnWndProc = cls->proc;
  out->hInstance = cls->instance;
  out->hIcon = cls->icon;
  out->hIconSm = cls->icon_small;
  out->hCursor = cls->cursor;
  out->hbrBackground = cls->background;
  out->lpszClassName = cls->name.c_str();
  return cls->atom;
}

HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     void* param) {
  // Refuses to run off the UI thread.
  if (!CheckUIThread("CreateWindowExW")) return nullptr;
  HWND hwnd;
  // WS_VISIBLE is held back and applied by ShowWindow at the end, so the window is shown only once
  // WM_CREATE has succeeded.
  const bool visible = style & WS_VISIBLE;
  {
    std::lock_guard lock(S().mu);
    auto cls = FindClassLocked(class_name);
    if (!cls) {
      LOG(ERROR) << "CreateWindowExW: unknown class";
      return nullptr;
    }
    auto w = std::make_unique<Window>();
    w->cls = cls;
    w->proc = cls->proc;
    w->instance = instance;
    w->style = style & ~WS_VISIBLE;
    w->ex_style = ex_style;
    w->text = window_name ? window_name : L"";
    // A child needs a live parent and takes the menu argument as its id. A non-child with a parent
    // is owned by that parent's root, except for HWND_MESSAGE, which gives no owner.
    if (style & WS_CHILD) {
      if (!FindLocked(parent)) {
        LOG(ERROR) << "CreateWindowExW: a child window needs a live parent";
        return nullptr;
      }
      w->parent = parent;
      w->id = reinterpret_cast<LONG_PTR>(menu);
    } else if (parent && parent != HWND_MESSAGE) {
      w->owner = RootLocked(parent);
    }
    // Only x and width are tested for CW_USEDEFAULT: a default x replaces y too, and a default
    // width sets 800 by 600 regardless of the height.
    if (x == CW_USEDEFAULT) {
      x = (style & WS_CHILD) ? 0 : 100;
      y = (style & WS_CHILD) ? 0 : 100;
    }
    if (width == CW_USEDEFAULT) {
      width = 800;
      height = 600;
    }
    // Negative sizes become 0, and the starting rect is also the restore rect.
    w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
    w->restore_rect = w->rect;
    ResizeSurfaceLocked(*w);
    Window* raw = w.get();
    hwnd = AllocateWindowLocked(std::move(w));
    // A new child goes to the front of its parent's children. A new top-level window goes to the
    // front of the z-order, which is then normalized, so it can end up behind a topmost band or
    // behind owned windows.
    if (raw->parent) {
      FindLocked(raw->parent)->children.insert(FindLocked(raw->parent)->children.begin(), hwnd);
    } else {
      S().zorder.insert(S().zorder.begin(), hwnd);
      NormalizeZOrderLocked();
    }
  }
  // The new window's state is read back under a fresh lock; the back end is then called without
  // the lock held.
  bool top_level;
  DWORD real_style;
  RECT rect;
  {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    top_level = !w->parent;
    real_style = w->style;
    rect = w->rect;
  }
  auto backend = GetBackend();
  // The back-end window, title, owner, topmost and tool-window flags are all set before
  // WM_NCCREATE is sent.
  if (top_level) {
    backend->CreateWindow(hwnd, rect, real_style, ex_style);
    backend->SetTitle(hwnd, window_name ? window_name : L"");
    // GetWindow takes the lock itself, so it is called outside the lock.
    HWND owner = GetWindow(hwnd, GW_OWNER);
    if (owner) backend->SetOwner(hwnd, owner);
    if (ex_style & WS_EX_TOPMOST) backend->SetTopmost(hwnd, true);
    if (ex_style & WS_EX_TOOLWINDOW) backend->SetToolWindow(hwnd, true);
    RestackBackend();
  }
  CREATESTRUCTW cs;
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parent;
  cs.x = rect.left;
  cs.y = rect.top;
  cs.cx = rect.right - rect.left;
  cs.cy = rect.bottom - rect.top;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = window_name;
  cs.lpszClass = class_name;
  cs.dwExStyle = ex_style;
  // The CREATESTRUCTW lives in this stack frame. DefWindowProcW answers WM_NCCREATE with TRUE.
  if (!CallProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  // The procedure may have destroyed the window during WM_CREATE; the handle then no longer
  // resolves and null is returned.
  if (!IsWindow(hwnd)) return nullptr;
  {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w) return nullptr;
    // created is set only after both creation messages have succeeded.
    w->created = true;
  }
  // This WM_WINDOWPOSCHANGED has neither SWP_NOMOVE nor SWP_NOSIZE, so DefWindowProcW turns it
  // into the first WM_MOVE and WM_SIZE.
  SendSizeMove(hwnd, SWP_NOZORDER | SWP_NOACTIVATE);
  if (top_level) WriteRecord(hwnd);
  if (visible) ShowWindow(hwnd, SW_SHOW);
  // Showing sends messages too, and those may destroy the window, hence the final check.
  return IsWindow(hwnd) ? hwnd : nullptr;
}

namespace {

// WM_DESTROY goes to a window before its children. The child list is copied under the lock because
// the procedure may change it. Each child is marked destroying before its turn, so a DestroyWindow
// on it returns TRUE at once.
void SendDestroyTree(HWND hwnd) {
  CallProc(hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard lock(S().mu);
    if (Window* w = FindLocked(hwnd)) children = w->children;
  }
  for (HWND child : children) {
    {
      std::lock_guard lock(S().mu);
      Window* c = FindLocked(child);
      if (!c) continue;
      c->destroying = true;
    }
    SendDestroyTree(child);
  }
}

// Frees bottom up, so every child is freed before its parent. WM_NCDESTROY is the last message a
// window gets before it is unlinked from its parent and the z-order and its slot is freed.
void FreeTree(HWND hwnd) {
  std::vector<HWND> children;
  {
    std::lock_guard lock(S().mu);
    if (Window* w = FindLocked(hwnd)) children = w->children;
  }
  for (HWND child : children) FreeTree(child);
  CallProc(hwnd, WM_NCDESTROY, 0, 0);
  std::lock_guard lock(S().mu);
  Window* w = FindLocked(hwnd);
  if (!w) return;
  ForgetWindowInput(hwnd);
  ReleaseWindowGdi(*w);
  if (Window* p = FindLocked(w->parent)) {
    std::erase(p->children, hwnd);
  }
  std::erase(S().zorder, hwnd);
  FreeWindowLocked(hwnd);
}

}  // namespace

BOOL DestroyWindow(HWND hwnd) {
  if (!CheckUIThread("DestroyWindow")) return FALSE;
  std::vector<HWND> owned;
  bool top_level;
  std::uint64_t serial;
  bool had_record;
  {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w) return FALSE;
    // A window already being destroyed returns TRUE, so calls from inside WM_DESTROY or from an
    // owner's teardown do not recurse.
    if (w->destroying) return TRUE;
    w->destroying = true;
    top_level = !w->parent;
    serial = w->serial;
    had_record = w->has_record;
    // Owned windows are taken from the z-order, where top-level windows live, and destroyed first,
    // outside the lock.
    for (HWND h : S().zorder) {
      Window* o = FindLocked(h);
      if (o && o->owner == hwnd) owned.push_back(h);
    }
  }
  for (HWND h : owned) DestroyWindow(h);
  // Hide it and hand activation, focus and capture on.
  HWND capture = GetCapture();
  if (capture && (capture == hwnd || IsChild(hwnd, capture))) ReleaseCapture();
  HWND focus = GetFocus();
  if (focus && (focus == hwnd || IsChild(hwnd, focus))) SetFocus(nullptr);
  HWND next_active = nullptr;
  bool was_active = false;
  {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (w) {
      w->style &= ~WS_VISIBLE;
      was_active = top_level && S().active == hwnd;
      // The successor is chosen while the window is still in the lists; activation moves only
      // after the back end has hidden the window.
      if (was_active) next_active = PickNextActive(hwnd);
    }
  }
  auto backend = GetBackend();
  if (top_level && backend) backend->HideWindow(hwnd);
  if (was_active) ActivateWindow(next_active, WA_ACTIVE);
  SendDestroyTree(hwnd);
  // The record is removed by the serial read at the start, since the window's state will be gone.
  if (had_record) RemoveRecord(serial);
  if (top_level && backend) backend->DestroyWindow(hwnd);
  // The back-end window is destroyed before the slots are freed, and restacking follows once the
  // window is out of the z-order.
  FreeTree(hwnd);
  if (top_level) RestackBackend();
  return TRUE;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_NCHITTEST: {
      RECT r;
      // lParam is a screen point, tested against the window's screen rect.
      if (!GetWindowRect(hwnd, &r)) return HTNOWHERE;
      const POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      return ContainsPoint(r, p) ? HTCLIENT : HTNOWHERE;
    }
    case WM_SETCURSOR: {
      HWND parent = nullptr;
      HCURSOR cursor = nullptr;
      {
        std::lock_guard lock(S().mu);
        Window* w = FindLocked(hwnd);
        if (!w) return FALSE;
        parent = w->parent;
        cursor = w->cls->cursor;
      }
      // The parent is asked first and wins with a non-zero answer. In the client area the class
      // cursor is set, or FALSE is returned when the class has none; anywhere else the arrow is
      // set.
      if (parent && SendMessageW(parent, WM_SETCURSOR, wparam, lparam)) return TRUE;
      if (static_cast<short>(LOWORD(lparam)) == HTCLIENT) {
        if (!cursor) return FALSE;
        SetCursor(cursor);
        return TRUE;
      }
      SetCursor(LoadCursorW(nullptr, IDC_ARROW));
      return TRUE;
    }
    case WM_MOUSEACTIVATE: {
      // The parent is asked first and its non-zero answer is returned; the desktop pseudo window
      // is never asked.
      HWND parent = GetAncestor(hwnd, GA_PARENT);
      if (parent && parent != GetDesktopWindow()) {
        const LRESULT r = SendMessageW(parent, WM_MOUSEACTIVATE, wparam, lparam);
        if (r) return r;
      }
      return (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_NOACTIVATE) ? MA_NOACTIVATE
                                                                       : MA_ACTIVATE;
    }
    case WM_NCLBUTTONDOWN:
      // A caption press activates the root window and starts a drag. If the back end takes the
      // drag, nothing more happens here. Otherwise, unless the window is maximized, the start
      // point and rect are stored in S().caption_move and WM_ENTERSIZEMOVE is sent.
      if (static_cast<LRESULT>(wparam) == HTCAPTION) {
        HWND root = GetAncestor(hwnd, GA_ROOT);
        SetActiveWindow(root);
        POINT cursor;
        GetCursorPos(&cursor);
        auto backend = GetBackend();
        if (backend && backend->BeginCaptionMove(root, cursor)) return 0;
        {
          std::lock_guard lock(S().mu);
          Window* w = FindLocked(root);
          if (!w || (w->style & WS_MAXIMIZE)) return 0;
          S().caption_move = CaptionMove{true, root, cursor, w->rect};
        }
        CallProc(root, WM_ENTERSIZEMOVE, 0, 0);
      }
      return 0;
    case WM_NCLBUTTONDBLCLK:
      // A caption double click toggles maximize, but only for windows with WS_MAXIMIZEBOX.
      if (static_cast<LRESULT>(wparam) == HTCAPTION &&
          (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_MAXIMIZEBOX)) {
        ShowWindow(hwnd, IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE);
      }
      return 0;
    case WM_WINDOWPOSCHANGED: {
      const auto* pos = reinterpret_cast<const WINDOWPOS*>(lparam);
      if (!pos) return 0;
      // MAKELPARAM keeps 16 bits of each coordinate: x = -5 arrives as 0xFFFB and reads back as -5
      // through GET_X_LPARAM.
      if (!(pos->flags & SWP_NOMOVE)) CallProc(hwnd, WM_MOVE, 0, MAKELPARAM(pos->x, pos->y));
      if (!(pos->flags & SWP_NOSIZE)) {
        const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
        // Minimized wins over maximized when both style bits are set.
        const WPARAM kind = (style & WS_MINIMIZE)   ? SIZE_MINIMIZED
                            : (style & WS_MAXIMIZE) ? SIZE_MAXIMIZED
                                                    : SIZE_RESTORED;
        CallProc(hwnd, WM_SIZE, kind, MAKELPARAM(pos->cx, pos->cy));
      }
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Nothing is drawn between the two calls.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE && !IsIconic(hwnd)) {
        HWND focus = GetFocus();
        // Focus moves to the window unless it or a descendant already has it; a minimized window
        // takes no focus.
        if (focus != hwnd && !IsChild(hwnd, focus)) SetFocus(hwnd);
      }
      return 0;
    case WM_SETTEXT: {
      // A null text is stored as empty. A top-level window also updates its back-end title and its
      // record.
      const std::wstring text = lparam ? reinterpret_cast<LPCWSTR>(lparam) : L"";
      bool top_level;
      {
        std::lock_guard lock(S().mu);
        Window* w = FindLocked(hwnd);
        if (!w) return FALSE;
        w->text = text;
        top_level = !w->parent;
      }
      if (top_level) {
        if (auto backend = GetBackend()) backend->SetTitle(hwnd, text);
        WriteRecord(hwnd);
      }
      return TRUE;
    }
    case WM_GETTEXT:
      // wParam is the buffer size in characters, including the terminator.
      return GetWindowTextW(hwnd, reinterpret_cast<LPWSTR>(lparam), static_cast<int>(wparam));
    case WM_GETTEXTLENGTH:
      return GetWindowTextLengthW(hwnd);
    case WM_CANCELMODE:
      if (GetCapture() == hwnd) ReleaseCapture();
      return 0;
    default:
      return 0;
  }
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // A null procedure yields 0 without any call.
  if (!proc) return 0;
  return proc(hwnd, msg, wparam, lparam);
}

// Unknown handles and unknown indexes both give 0, which can't be told apart from a stored 0.
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  std::lock_guard lock(S().mu);
  Window* w = FindLocked(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_USERDATA: return w->userdata;
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->ex_style);
    case GWLP_ID: return w->id;
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    default: return 0;
  }
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  // USERDATA and ID may be set from any thread; every other index needs the UI thread.
  if (index != GWLP_USERDATA && index != GWLP_ID && !CheckUIThread("SetWindowLongPtrW")) return 0;
  LONG_PTR previous = 0;
  bool top_level = false;
  DWORD old_ex = 0, new_ex = 0;
  {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w) return 0;
    top_level = !w->parent;
    switch (index) {
      case GWLP_WNDPROC:
        previous = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
        break;
      case GWLP_USERDATA:
        previous = w->userdata;
        w->userdata = value;
        break;
      case GWLP_ID:
        previous = w->id;
        w->id = value;
        break;
      case GWL_STYLE:
        // Visibility changes only through ShowWindow/SetWindowPos.
        previous = static_cast<LONG_PTR>(w->style);
        // Writing 0 to a visible window's style leaves WS_VISIBLE set, and writing WS_VISIBLE to a
        // hidden one leaves it clear.
        w->style = (static_cast<DWORD>(value) & ~WS_VISIBLE) | (w->style & WS_VISIBLE);
        break;
      case GWL_EXSTYLE:
        previous = static_cast<LONG_PTR>(w->ex_style);
        old_ex = w->ex_style;
        w->ex_style = static_cast<DWORD>(value);
        new_ex = w->ex_style;
        // A change of WS_EX_TOPMOST moves the window between bands, so the order is renormalized
        // under the same lock.
        if ((old_ex ^ new_ex) & WS_EX_TOPMOST) NormalizeZOrderLocked();
        break;
      default:
        return 0;
    }
  }
  // The back end hears only about top-level windows whose extended style really changed. The old
  // value is returned in every case.
  if (index == GWL_EXSTYLE && top_level && old_ex != new_ex) {
    auto backend = GetBackend();
    if ((old_ex ^ new_ex) & WS_EX_TOPMOST) {
      backend->SetTopmost(hwnd, new_ex & WS_EX_TOPMOST);
      RestackBackend();
    }
    if ((old_ex ^ new_ex) & WS_EX_TOOLWINDOW) backend->SetToolWindow(hwnd, new_ex & WS_EX_TOOLWINDOW);
  }
  return previous;
}

LONG_PTR GetClassLongPtrW(HWND hwnd, int index) {
  std::lock_guard lock(S().mu);
  Window* w = FindLocked(hwnd);
  if (!w) return 0;
  // The class is shared by all its windows, so any one of them can be used to read it.
  const WindowClass& c = *w->cls;
  switch (index) {
    case GCLP_HCURSOR: return reinterpret_cast<LONG_PTR>(c.cursor);
    case GCLP_HICON: return reinterpret_cast<LONG_PTR>(c.icon);
    case GCLP_HICONSM: return reinterpret_cast<LONG_PTR>(c.icon_small);
    case GCLP_HBRBACKGROUND: return reinterpret_cast<LONG_PTR>(c.background);
    case GCLP_WNDPROC: return reinterpret_cast<LONG_PTR>(c.proc);
    case GCL_STYLE: return static_cast<LONG_PTR>(c.style);
    default: return 0;
  }
}

LONG_PTR SetClassLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard lock(S().mu);
  Window* w = FindLocked(hwnd);
  if (!w) return 0;
  // Changes apply to every window of the class, since they all share one WindowClass. GCLP_WNDPROC
  // is not writable here and returns 0.
  WindowClass& c = *w->cls;
  LONG_PTR previous = 0;
  switch (index) {
    case GCLP_HCURSOR:
      previous = reinterpret_cast<LONG_PTR>(c.cursor);
      c.cursor = reinterpret_cast<HCURSOR>(value);
      break;
    case GCLP_HICON:
      previous = reinterpret_cast<LONG_PTR>(c.icon);
      c.icon = reinterpret_cast<HICON>(value);
      break;
    case GCLP_HICONSM:
      previous = reinterpret_cast<LONG_PTR>(c.icon_small);
      c.icon_small = reinterpret_cast<HICON>(value);
      break;
    case GCLP_HBRBACKGROUND:
      previous = reinterpret_cast<LONG_PTR>(c.background);
      c.background = reinterpret_cast<HBRUSH>(value);
      break;
    case GCL_STYLE:
      previous = static_cast<LONG_PTR>(c.style);
      c.style = static_cast<UINT>(value);
      break;
    default:
      return 0;
  }
  return previous;
}

BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE value) {
  if (!name) return FALSE;
  std::lock_guard lock(S().mu);
  Window* w = FindLocked(hwnd);
  if (!w) return FALSE;
  // Names are compared as strings, so setting the same name again replaces the value.
  w->props[name] = value;
  return TRUE;
}

HANDLE GetPropW(HWND hwnd, LPCWSTR name) {
  if (!name) return nullptr;
  std::lock_guard lock(S().mu);
  Window* w = FindLocked(hwnd);
  if (!w) return nullptr;
  auto it = w->props.find(name);
  return it == w->props.end() ? nullptr : it->second;
}

HANDLE RemovePropW(HWND hwnd, LPCWSTR name) {
  if (!name) return nullptr;
  std::lock_guard lock(S().mu);
  Window* w = FindLocked(hwnd);
  if (!w) return nullptr;
  auto it = w->props.find(name);
  if (it == w->props.end()) return nullptr;
  HANDLE value = it->second;
  w->props.erase(it);
  return value;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (!CheckUIThread("SetWindowTextW") || !IsWindow(hwnd)) return FALSE;
  // The text goes through WM_SETTEXT, so a replaced window procedure sees it; a null text is sent
  // as an empty string.
  return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : L"")) ? TRUE
                                                                                        : FALSE;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int max_count) {
  std::wstring text;
  // Remote handles are read through RemoteGetText. A negative result, like an unknown local
  // handle, leaves an empty, terminated buffer and returns 0.
  if (IsRemoteHandle(hwnd)) {
    if (RemoteGetText(hwnd, &text) < 0) {
      if (buffer && max_count > 0) buffer[0] = L'\0';
      return 0;
    }
  } else {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w) {
      if (buffer && max_count > 0) buffer[0] = L'\0';
      return 0;
    }
    text = w->text;
  }
  return CopyText(text, buffer, max_count);
}

int GetWindowTextLengthW(HWND hwnd) {
  if (IsRemoteHandle(hwnd)) {
    std::wstring text;
    return RemoteGetText(hwnd, &text) < 0 ? 0 : static_cast<int>(text.size());
  }
  std::lock_guard lock(S().mu);
  Window* w = FindLocked(hwnd);
  return w ? static_cast<int>(w->text.size()) : 0;
}

int GetClassNameW(HWND hwnd, LPWSTR buffer, int max_count) {
  std::wstring name;
  {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w) return 0;
    name = w->cls->name;
  }
  return CopyText(name, buffer, max_count);
}

BOOL IsWindow(HWND hwnd) {
  // The desktop pseudo handle is always a window; remote handles are checked with RemoteIsWindow.
  if (hwnd == kDesktop) return TRUE;
  if (IsRemoteHandle(hwnd)) return RemoteIsWindow(hwnd) ? TRUE : FALSE;
  std::lock_guard lock(S().mu);
  Window* w = FindLocked(hwnd);
  return w ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard lock(S().mu);
  return IsVisibleLocked(FindLocked(hwnd)) ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
  std::lock_guard lock(S().mu);
  Window* w = FindLocked(hwnd);
  return w && (w->style & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hwnd) {
  std::lock_guard lock(S().mu);
  Window* w = FindLocked(hwnd);
  return w && (w->style & WS_MAXIMIZE) ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  std::lock_guard lock(S().mu);
  Window* w = FindLocked(hwnd);
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL IsChild(HWND parent, HWND hwnd) {
  std::lock_guard lock(S().mu);
  // Follows parents, not owners, so an owned window is not a child and no window is its own child.
  for (Window* w = FindLocked(hwnd); w && w->parent; w = FindLocked(w->parent)) {
    if (w->parent == parent) return TRUE;
  }
  return FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  if (!CheckUIThread("EnableWindow")) return FALSE;
  bool was_disabled;
  {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w) return FALSE;
    was_disabled = w->style & WS_DISABLED;
    // If nothing changes, the call returns the current state without sending WM_ENABLE.
    if (was_disabled == !enable) return was_disabled ? TRUE : FALSE;
    if (enable) {
      w->style &= ~WS_DISABLED;
    } else {
      w->style |= WS_DISABLED;
    }
  }
  // Disabling drops focus and capture held by the window or any of its descendants.
  if (!enable) {
    HWND focus = GetFocus();
    if (focus && (focus == hwnd || IsChild(hwnd, focus))) SetFocus(nullptr);
    HWND capture = GetCapture();
    if (capture && (capture == hwnd || IsChild(hwnd, capture))) ReleaseCapture();
  }
  CallProc(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  // Returns non-zero when the window was disabled before, so enabling a disabled window returns
  // TRUE.
  return was_disabled ? TRUE : FALSE;
}

namespace {

void ShowOrHide(HWND hwnd, bool show, bool activate) {
  bool top_level;
  bool changed;
  HWND next_active = nullptr;
  bool was_active = false;
  {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w) return;
    changed = static_cast<bool>(w->style & WS_VISIBLE) != show;
    top_level = !w->parent;
    // When the active top-level window is hidden, its successor is chosen before any state
    // changes.
    if (!show && top_level && S().active == hwnd) {
      was_active = true;
      next_active = PickNextActive(hwnd);
    }
  }
  if (changed) {
    // WM_SHOWWINDOW comes before the style changes, so the procedure still sees the old
    // visibility.
    CallProc(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    {
      std::lock_guard lock(S().mu);
      Window* w = FindLocked(hwnd);
      if (!w) return;
      if (show) {
        // A newly shown window gets its whole client area, from (0, 0) to its size, marked for
        // repaint with erase.
        w->style |= WS_VISIBLE;
        w->has_update = true;
        w->update = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
        w->erase = true;
      } else {
        w->style &= ~WS_VISIBLE;
      }
    }
    if (top_level) {
      auto backend = GetBackend();
      if (show) {
        backend->ShowWindow(hwnd, activate);
      } else {
        backend->HideWindow(hwnd);
      }
    }
    if (!show) {
      HWND focus = GetFocus();
      if (focus && (focus == hwnd || IsChild(hwnd, focus))) {
        // Focus inside a hidden child moves to its root window; hiding a top-level window leaves
        // focus with no window.
        SetFocus(top_level ? nullptr : GetAncestor(hwnd, GA_ROOT));
      }
    }
  }
  // Activation comes after showing. A hidden active window passes activation to the successor
  // picked earlier.
  if (show && activate && top_level) {
    ActivateWindow(hwnd, WA_ACTIVE);
  } else if (was_active) {
    ActivateWindow(next_active, WA_ACTIVE);
  }
  // Any change in visibility wakes the message loop.
  if (changed) WakeLoop();
}

void Maximize(HWND hwnd) {
  MINMAXINFO info;
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int screen_w = GetSystemMetrics(SM_CXSCREEN);
  const int screen_h = GetSystemMetrics(SM_CYSCREEN);
  info.ptMaxSize = POINT{work.right - work.left, work.bottom - work.top};
  info.ptMaxPosition = POINT{work.left, work.top};
  info.ptMinTrackSize = POINT{136, 39};
  info.ptMaxTrackSize = POINT{screen_w + 12, screen_h + 12};
  CallProc(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  // The maximized size is clamped into the track sizes after the procedure has had a chance to
  // change them; a 1920 by 1040 work area stays 1920 by 1040 when the screen size plus 12 is
  // larger. std::max keeps the clamp's upper bound at or above its lower bound even if the
  // procedure sets a max track size below the minimum.
  const LONG cx = std::clamp(info.ptMaxSize.x, info.ptMinTrackSize.x,
                             std::max(info.ptMinTrackSize.x, info.ptMaxTrackSize.x));
  const LONG cy = std::clamp(info.ptMaxSize.y, info.ptMinTrackSize.y,
                             std::max(info.ptMinTrackSize.y, info.ptMaxTrackSize.y));
  {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w) return;
    // The restore rect is saved only from the normal state, so maximizing a minimized window keeps
    // the rect it had before it was minimized.
    if (!(w->style & (WS_MAXIMIZE | WS_MINIMIZE))) w->restore_rect = w->rect;
    w->style = (w->style & ~WS_MINIMIZE) | WS_MAXIMIZE;
  }
  // force_size sends WM_SIZE with SIZE_MAXIMIZED even when the rect was already the same.
  ApplyRect(hwnd,
            RECT{info.ptMaxPosition.x, info.ptMaxPosition.y, info.ptMaxPosition.x + cx,
                 info.ptMaxPosition.y + cy},
            true);
}

void Minimize(HWND hwnd) {
  {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    // Minimizing an already minimized window does nothing.
    if (!w || (w->style & WS_MINIMIZE)) return;
    if (!(w->style & WS_MAXIMIZE)) w->restore_rect = w->rect;
    w->style = (w->style & ~WS_MAXIMIZE) | WS_MINIMIZE;
  }
  if (auto backend = GetBackend()) backend->SetMinimized(hwnd, true);
  // The rect is kept and SWP_NOMOVE is set, but not SWP_NOSIZE, so DefWindowProcW sends WM_SIZE
  // with SIZE_MINIMIZED and the unchanged size.
  SendSizeMove(hwnd, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  HWND next = nullptr;
  bool was_active;
  {
    std::lock_guard lock(S().mu);
    was_active = S().active == hwnd;
    if (was_active) next = PickNextActive(hwnd);
  }
  // An active window hands activation on after it is minimized.
  if (was_active) ActivateWindow(next, WA_ACTIVE);
}

void Restore(HWND hwnd) {
  RECT rect;
  bool was_minimized = false;
  {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    // A window that is neither maximized nor minimized is left alone.
    if (!w || !(w->style & (WS_MAXIMIZE | WS_MINIMIZE))) return;
    was_minimized = w->style & WS_MINIMIZE;
    w->style &= ~(WS_MAXIMIZE | WS_MINIMIZE);
    rect = w->restore_rect;
  }
  // force_size makes WM_SIZE report SIZE_RESTORED even when the restore rect equals the current
  // one.
  ApplyRect(hwnd, rect, true);
  if (auto backend = GetBackend(); backend && was_minimized) backend->SetMinimized(hwnd, false);
}

void RaiseLocked(HWND hwnd) {
  State& s = S();
  // Only top-level windows are in the z-order, so for other windows this is a no-op. The window
  // goes to the front, and normalization may push it back behind owned windows or the topmost
  // band.
  if (std::find(s.zorder.begin(), s.zorder.end(), hwnd) == s.zorder.end()) return;
  std::erase(s.zorder, hwnd);
  s.zorder.insert(s.zorder.begin(), hwnd);
  NormalizeZOrderLocked();
}

}  // namespace

BOOL ShowWindow(HWND hwnd, int cmd) {
  if (!CheckUIThread("ShowWindow") || !IsWindow(hwnd)) return FALSE;
  // The previous visibility is read first, and it is what the call returns.
  const BOOL was_visible = (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_VISIBLE) ? TRUE : FALSE;
  const bool no_activate = GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_NOACTIVATE;
  switch (cmd) {
    case SW_HIDE:
      ShowOrHide(hwnd, false, false);
      break;
    case SW_MAXIMIZE:
      // The window is shown first without activation, then maximized, then activated unless it has
      // WS_EX_NOACTIVATE.
      ShowOrHide(hwnd, true, false);
      Maximize(hwnd);
      if (!no_activate) ActivateWindow(hwnd, WA_ACTIVE);
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
      // Shown from hidden: the back end knows first, so that the window
      // does not show on the screen on its way into the task list.
      if (auto backend = GetBackend(); backend && !was_visible) {
        backend->SetMinimized(hwnd, true);
      }
      ShowOrHide(hwnd, true, false);
      Minimize(hwnd);
      break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
    case SW_SHOWDEFAULT:
      // Restore runs before showing, so the window appears at its restored rect.
      Restore(hwnd);
      ShowOrHide(hwnd, true, !no_activate);
      break;
    case SW_SHOWNOACTIVATE:
      Restore(hwnd);
      ShowOrHide(hwnd, true, false);
      break;
    case SW_SHOW:
      ShowOrHide(hwnd, true, !no_activate);
      break;
    case SW_SHOWNA:
      ShowOrHide(hwnd, true, false);
      break;
    default:
      // Unknown commands change nothing, raise nothing and return the previous visibility.
      return was_visible;
  }
  {
    std::lock_guard lock(S().mu);
    // Hiding and the commands that show without activating keep the window's stacking; all other
    // commands bring it to the front.
    if (cmd != SW_HIDE && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE &&
        cmd != SW_SHOWMINNOACTIVE && cmd != SW_MINIMIZE) {
      RaiseLocked(hwnd);
    }
  }
  RestackBackend();
  return was_visible;
}

BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  if (!CheckUIThread("SetWindowPos")) return FALSE;
  WINDOWPOS pos;
  bool top_level;
  {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w) return FALSE;
    top_level = !w->parent;
    pos.hwnd = hwnd;
    pos.hwndInsertAfter = insert_after;
    // For SWP_NOMOVE and SWP_NOSIZE, the current position and size fill the WINDOWPOS, and a
    // negative size becomes 0.
    pos.x = (flags & SWP_NOMOVE) ? w->rect.left : x;
    pos.y = (flags & SWP_NOMOVE) ? w->rect.top : y;
    pos.cx = (flags & SWP_NOSIZE) ? w->rect.right - w->rect.left : std::max(0, cx);
    pos.cy = (flags & SWP_NOSIZE) ? w->rect.bottom - w->rect.top : std::max(0, cy);
    pos.flags = flags;
  }
  if (!(flags & SWP_NOSENDCHANGING)) {
    CallProc(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  }
  // Tests the flags as the procedure left them, so WM_WINDOWPOSCHANGING can add or clear
  // SWP_NOZORDER.
  if (!(pos.flags & SWP_NOZORDER)) {
    bool topmost_changed = false;
    bool topmost = false;
    {
      std::lock_guard lock(S().mu);
      Window* w = FindLocked(hwnd);
      if (!w) return FALSE;
      State& s = S();
      if (top_level) {
        const bool was_topmost = w->ex_style & WS_EX_TOPMOST;
        // HWND_TOPMOST and HWND_NOTOPMOST set or clear WS_EX_TOPMOST before the window is
        // reinserted, and NormalizeZOrderLocked then sorts it into its band.
        if (insert_after == HWND_TOPMOST) w->ex_style |= WS_EX_TOPMOST;
        if (insert_after == HWND_NOTOPMOST) w->ex_style &= ~WS_EX_TOPMOST;
        topmost = w->ex_style & WS_EX_TOPMOST;
        topmost_changed = was_topmost != topmost;
        std::erase(s.zorder, hwnd);
        // HWND_BOTTOM appends the window, and a live insert_after places it just behind that
        // window: for [A, B, C] with insert_after A, X becomes [A, X, B, C]. A handle FindLocked
        // does not resolve puts the window at the front.
        if (insert_after == HWND_BOTTOM) {
          s.zorder.push_back(hwnd);
        } else if (FindLocked(insert_after)) {
          auto it = std::find(s.zorder.begin(), s.zorder.end(), insert_after);
          s.zorder.insert(it == s.zorder.end() ? it : it + 1, hwnd);
        } else {
          s.zorder.insert(s.zorder.begin(), hwnd);
        }
        NormalizeZOrderLocked();
      } else if (Window* p = FindLocked(w->parent)) {
        std::erase(p->children, hwnd);
        if (insert_after == HWND_BOTTOM) {
          p->children.push_back(hwnd);
        } else if (FindLocked(insert_after)) {
          auto it = std::find(p->children.begin(), p->children.end(), insert_after);
          p->children.insert(it == p->children.end() ? it : it + 1, hwnd);
        } else {
          p->children.insert(p->children.begin(), hwnd);
        }
      }
    }
    if (top_level) {
      if (topmost_changed) GetBackend()->SetTopmost(hwnd, topmost);
      RestackBackend();
    }
  }
  // ApplyRect compares against the current rect itself, so a call that only restacks sends no
  // WM_WINDOWPOSCHANGED.
  ApplyRect(hwnd, RECT{pos.x, pos.y, pos.x + pos.cx, pos.y + pos.cy}, false);
  // Showing and hiding here never activate. Activation follows below for a visible top-level
  // window unless SWP_NOACTIVATE or WS_EX_NOACTIVATE applies.
  if (pos.flags & SWP_SHOWWINDOW) ShowOrHide(hwnd, true, false);
  if (pos.flags & SWP_HIDEWINDOW) ShowOrHide(hwnd, false, false);
  if (top_level && !(pos.flags & SWP_NOACTIVATE) && IsWindowVisible(hwnd) &&
      !(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_NOACTIVATE)) {
    ActivateWindow(hwnd, WA_ACTIVE);
  }
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  // A plain move and resize with no restacking and no activation. With repaint, the whole client
  // area is invalidated with erase.
  if (!SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE)) {
    return FALSE;
  }
  if (repaint) InvalidateRect(hwnd, nullptr, TRUE);
  return TRUE;
}

BOOL BringWindowToTop(HWND hwnd) {
  // HWND_TOP without SWP_NOACTIVATE, so a visible top-level window is also activated.
  return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  if (!rect) return FALSE;
  // The desktop pseudo handle reports the SM_CXSCREEN by SM_CYSCREEN size at the origin.
  if (hwnd == kDesktop) {
    *rect = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return TRUE;
  }
  std::lock_guard lock(S().mu);
  Window* w = FindLocked(hwnd);
  if (!w) return FALSE;
  *rect = WindowScreenRectLocked(*w);
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  RECT r;
  // The client rect is the window rect moved to (0, 0): a window at {100, 50, 500, 350} has a
  // client rect of {0, 0, 400, 300}.
  if (!rect || !GetWindowRect(hwnd, &r)) return FALSE;
  *rect = RECT{0, 0, r.right - r.left, r.bottom - r.top};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
  RECT r;
  if (!point || !GetWindowRect(hwnd, &r)) return FALSE;
  // Client and screen coordinates differ by the window's screen origin, so ClientToScreen and
  // ScreenToClient are exact inverses.
  point->x += r.left;
  point->y += r.top;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
  RECT r;
  if (!point || !GetWindowRect(hwnd, &r)) return FALSE;
  point->x -= r.left;
  point->y -= r.top;
  return TRUE;
}

HWND GetParent(HWND hwnd) {
  std::lock_guard lock(S().mu);
  Window* w = FindLocked(hwnd);
  if (!w) return nullptr;
  // Returns the parent of a child and the owner of a top-level window.
  return w->parent ? w->parent : w->owner;
}

HWND GetWindow(HWND hwnd, UINT cmd) {
  std::lock_guard lock(S().mu);
  Window* w = FindLocked(hwnd);
  if (!w) return nullptr;
  // Siblings are the parent's children for a child and the z-order for a top-level window, both
  // front first, so GW_HWNDNEXT is the window just behind.
  const std::vector<HWND>* siblings = &S().zorder;
  if (Window* p = FindLocked(w->parent)) siblings = &p->children;
  auto it = std::find(siblings->begin(), siblings->end(), hwnd);
  switch (cmd) {
    case GW_OWNER: return w->owner;
    case GW_CHILD: return w->children.empty() ? nullptr : w->children.front();
    case GW_HWNDFIRST: return siblings->empty() ? nullptr : siblings->front();
    case GW_HWNDLAST: return siblings->empty() ? nullptr : siblings->back();
    case GW_HWNDNEXT:
      return it == siblings->end() || it + 1 == siblings->end() ? nullptr : *(it + 1);
    case GW_HWNDPREV:
      return it == siblings->end() || it == siblings->begin() ? nullptr : *(it - 1);
    default: return nullptr;
  }
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  std::lock_guard lock(S().mu);
  Window* w = FindLocked(hwnd);
  if (!w) return nullptr;
  switch (flags) {
    case GA_PARENT: return w->parent ? w->parent : kDesktop;
    case GA_ROOT: return RootLocked(hwnd);
    case GA_ROOTOWNER: {
      Window* r = FindLocked(RootLocked(hwnd));
      // From the root, owners are followed for up to 64 steps; an owner that is gone stops the
      // walk.
      for (int depth = 0; r && r->owner && depth < 64; ++depth) {
        Window* o = FindLocked(r->owner);
        if (!o) break;
        r = o;
      }
      return r ? r->hwnd : nullptr;
    }
    default: return nullptr;
  }
}

HWND GetDesktopWindow() { return kDesktop; }

HWND WindowFromPoint(POINT point) {
  // A foreign window at the point hides every window here, so null is returned.
  if (auto backend = GetBackend(); backend && backend->ForeignWindowAt(point)) return nullptr;
  std::lock_guard lock(S().mu);
  // Top-level windows are tried front to back, and the first that takes the point is searched for
  // its deepest child.
  for (HWND h : S().zorder) {
    Window* w = FindLocked(h);
    if (!w || !(w->style & WS_VISIBLE) || w->destroying) continue;
    // Click-through layered windows let the pointer pass.
    if ((w->ex_style & WS_EX_LAYERED) && (w->ex_style & WS_EX_TRANSPARENT)) continue;
    // A top-level rect is already in screen coordinates, so no ancestor offsets apply.
    if (!ContainsPoint(w->rect, point)) continue;
    // local is the point inside the window, and the alpha byte is the fourth of each 4-byte pixel:
    // in a frame 100 wide, (2, 1) reads index (1 * 100 + 2) * 4 + 3 = 411.
    const POINT local{point.x - w->rect.left, point.y - w->rect.top};
    if (w->region && !PtInWindowRegionLocked(*w, local)) continue;
    // A per-pixel layered window is transparent where its alpha is 0.
    if (w->used_update_layered && w->frame && local.x < w->frame->width &&
        local.y < w->frame->height &&
        w->frame->pixels[(static_cast<std::size_t>(local.y) * w->frame->width + local.x) * 4 +
                         3] == 0) {
      continue;
    }
    return ChildFromPointLocked(w, point);
  }
  return nullptr;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lparam) {
  if (!proc) return FALSE;
  std::vector<HWND> order;
  {
    std::lock_guard lock(S().mu);
    // A snapshot is walked so the callback can create or destroy windows, and windows destroyed
    // meanwhile are skipped. A FALSE from the callback stops the walk, and FALSE is returned.
    order = S().zorder;
  }
  for (HWND h : order) {
    if (!IsWindow(h)) continue;
    if (!proc(h, lparam)) return FALSE;
  }
  return TRUE;
}

HWND FindWindowExW(HWND parent, HWND child_after, LPCWSTR class_name, LPCWSTR window_name) {
  std::wstring cls_key;
  // An atom is resolved to its class name first; a string name is compared without regard to case
  // by TextMatches.
  if (class_name && IS_INTRESOURCE(class_name)) {
    std::lock_guard lock(S().mu);
    auto cls = FindClassLocked(class_name);
    if (!cls) return nullptr;
    cls_key = cls->name;
  } else if (class_name) {
    cls_key = class_name;
  }
  const wchar_t* cls = class_name ? cls_key.c_str() : nullptr;
  // A non-null child_after starts the search just after that window; null starts at the front.
  bool passed = child_after == nullptr;
  if (!IsRemoteHandle(child_after)) {
    std::lock_guard lock(S().mu);
    const std::vector<HWND>* list = &S().zorder;
    // With a real parent, only its children are searched and no remote lookup follows. With a null
    // or desktop parent, local top-level windows come first, then remote ones.
    if (parent && parent != kDesktop) {
      Window* p = FindLocked(parent);
      if (!p) return nullptr;
      list = &p->children;
    }
    for (HWND h : *list) {
      if (!passed) {
        passed = h == child_after;
        continue;
      }
      Window* w = FindLocked(h);
      if (!w || w->destroying) continue;
      if (TextMatches(cls, w->cls->name) && TextMatches(window_name, w->text)) return h;
    }
    if (parent && parent != kDesktop) return nullptr;
  }
  // A remote child_after is passed on, so the remote search continues after it.
  return FindRemoteWindow(cls, window_name, IsRemoteHandle(child_after) ? child_after : nullptr);
}

HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name) {
  return FindWindowExW(nullptr, nullptr, class_name, window_name);
}

void OutputDebugStringW(LPCWSTR text) {
  // Wide text is converted to UTF-8 before it is logged.
  if (text) LOG(INFO) << "debug output: " << base::WideToUTF8(text);
}

void OutputDebugStringA(const char* text) {
  if (text) LOG(INFO) << "debug output: " << text;
}

BOOL ChangeWindowMessageFilter(UINT, DWORD flag) {
  // Only these two flags are accepted, and no filter state is kept.
  return flag == MSGFLT_ADD || flag == MSGFLT_REMOVE ? TRUE : FALSE;
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls) { return controls ? TRUE : FALSE; }

void InitCommonControls() {}

// Forwards to the pointer-sized version, so the full LONG_PTR comes back.
LONG_PTR GetClassLongW(HWND hwnd, int index) { return GetClassLongPtrW(hwnd, index); }

LONG_PTR SetClassLongW(HWND hwnd, int index, LONG_PTR value) {
  return SetClassLongPtrW(hwnd, index, value);
}

}  // namespace win
