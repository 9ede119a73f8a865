#include "platform/win/x11_backend.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include <png.h>

#include "platform/base/log.h"
#include "platform/base/utf.h"
#include "platform/process/process_list.h"
#include "platform/win/core.h"
#include "platform/win/tray_host.h"
#include "platform/win/x11_keys.h"
#include "platform/win/x11_message_box.h"

#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

namespace win {
namespace internal {
namespace {

constexpr int kVkPacket = 0xE7;
constexpr long kMoveResizeMove = 8;  // _NET_WM_MOVERESIZE_MOVE
constexpr long kStateRemove = 0;
constexpr long kStateAdd = 1;

// The atoms the back end uses, interned once per connection.
struct Atoms {
  Atom wm_protocols, wm_delete_window, motif_hints, net_wm_name, utf8_string, net_wm_pid,
      net_wm_icon, net_wm_state, net_wm_state_above, net_wm_state_skip_taskbar,
      net_wm_window_type, net_wm_window_type_utility, net_wm_window_type_normal,
      net_active_window, net_wm_moveresize, net_supported, wm_state;

  explicit Atoms(Display* d) {
    const char* names[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "_MOTIF_WM_HINTS",
                           "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_PID", "_NET_WM_ICON",
                           "_NET_WM_STATE", "_NET_WM_STATE_ABOVE",
                           "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_WINDOW_TYPE",
                           "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_NORMAL",
                           "_NET_ACTIVE_WINDOW", "_NET_WM_MOVERESIZE", "_NET_SUPPORTED",
                           "WM_STATE"};
    Atom out[17];
    XInternAtoms(d, const_cast<char**>(names), 17, False, out);
    Atom* fields[] = {&wm_protocols, &wm_delete_window, &motif_hints, &net_wm_name,
                      &utf8_string, &net_wm_pid, &net_wm_icon, &net_wm_state,
                      &net_wm_state_above, &net_wm_state_skip_taskbar, &net_wm_window_type,
                      &net_wm_window_type_utility, &net_wm_window_type_normal,
                      &net_active_window, &net_wm_moveresize, &net_supported, &wm_state};
    for (int i = 0; i < 17; ++i) *fields[i] = out[i];
  }
};

// How long the answer to "is a compositing manager running" is trusted.
constexpr std::chrono::milliseconds kCompositorRecheck{1000};
// How long a window manager may take to carry out a change of state the
// program asked for, before another state it reports counts as the user's.
constexpr std::chrono::milliseconds kWmStateSettle{1000};
// How long a window manager that has not yet carried out every change of
// state asked for (a busy machine keeps it waiting) is waited for, before
// the state it reports stands.
constexpr std::chrono::seconds kWmStateGiveUp{15};
// A dialog of another program is looked for as long as that program runs
// (a toolkit's first window can take well over ten seconds on a busy
// machine): often at first, then at a slower pace.
constexpr std::chrono::seconds kDialogOftenFor{15};
constexpr std::chrono::milliseconds kDialogLook{50};
constexpr std::chrono::milliseconds kDialogLookLater{500};
// _NET_ACTIVE_WINDOW's source: an application asking for itself, or what
// the user asked for (a pager; a window manager does not refuse it).
constexpr long kFromApplication = 1;
constexpr long kFromPager = 2;

void LookForDialog(int pid, std::uint64_t started, HWND owner,
                   std::chrono::steady_clock::time_point since);
void SettleWindowState(HWND hwnd, std::uint64_t request);

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

unsigned int FontCursorShape(HCURSOR cursor) {
  const auto value = reinterpret_cast<std::uintptr_t>(cursor);
  switch (value & 0xffff) {
    case 32649: return XC_hand2;              // IDC_HAND
    case 32513: return XC_xterm;              // IDC_IBEAM
    case 32514: return XC_watch;              // IDC_WAIT
    case 32646: return XC_fleur;              // IDC_SIZEALL
    case 32644: return XC_sb_h_double_arrow;  // IDC_SIZEWE
    case 32645: return XC_sb_v_double_arrow;  // IDC_SIZENS
    case 32648: return XC_X_cursor;           // IDC_NO
    default: return XC_left_ptr;              // IDC_ARROW and the rest
  }
}

bool SameRectangles(const std::vector<XRectangle>& a, const std::vector<XRectangle>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const XRectangle& l, const XRectangle& r) {
           return l.x == r.x && l.y == r.y && l.width == r.width && l.height == r.height;
         });
}

// From this alpha on a pixel stays in a window's shape when nothing blends.
constexpr BYTE kShapeAlpha = 128;

// The frame's pixels that are at least half opaque, within `width` x
// `height`, as y-x banded rectangles: the runs of each row, with rows of the
// same runs joined into one band.
std::vector<XRectangle> VisibleBands(const Frame& f, int width, int height) {
  std::vector<XRectangle> out;
  width = std::min(width, f.width);
  height = std::min(height, f.height);
  std::vector<std::pair<int, int>> runs, previous;
  std::size_t band_start = 0;  // index in `out` of the previous row's band
  for (int y = 0; y < height; ++y) {
    runs.clear();
    const BYTE* row = f.pixels.data() + static_cast<std::size_t>(y) * f.width * 4;
    for (int x = 0; x < width;) {
      while (x < width && row[x * 4 + 3] < kShapeAlpha) ++x;
      const int start = x;
      while (x < width && row[x * 4 + 3] >= kShapeAlpha) ++x;
      if (x > start) runs.emplace_back(start, x);
    }
    if (y > 0 && runs == previous && !runs.empty()) {
      for (std::size_t i = band_start; i < out.size(); ++i) ++out[i].height;
      continue;
    }
    band_start = out.size();
    for (const auto& [l, r] : runs) {
      out.push_back(XRectangle{static_cast<short>(l), static_cast<short>(y),
                               static_cast<unsigned short>(r - l), 1});
    }
    previous.swap(runs);
  }
  return out;
}

// A PNG icon as _NET_WM_ICON cardinals (width, height, ARGB rows).
std::vector<long> IconCardinals(const std::vector<BYTE>& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  image.format = PNG_FORMAT_BGRA;
  if (image.width == 0 || image.height == 0 || image.width > 256 || image.height > 256) {
    png_image_free(&image);
    return {};
  }
  std::vector<BYTE> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  std::vector<long> out;
  out.reserve(2 + image.width * image.height);
  out.push_back(image.width);
  out.push_back(image.height);
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    std::uint32_t v;
    std::memcpy(&v, &pixels[i], 4);  // B, G, R, A in memory: 0xAARRGGBB
    out.push_back(static_cast<long>(v));
  }
  return out;
}

class X11Backend : public Backend {
 public:
  X11Backend(Display* display, int wake_fd)
      : display_(display), wake_fd_(wake_fd), atoms_(display) {
    screen_ = DefaultScreen(display_);
    root_ = RootWindow(display_, screen_);
    XVisualInfo info{};
    if (XMatchVisualInfo(display_, screen_, 32, TrueColor, &info)) {
      visual_ = info.visual;
      depth_ = 32;
      colormap_ = XCreateColormap(display_, root_, visual_, AllocNone);
      own_colormap_ = true;
    } else {
      // No alpha visual: frames show their premultiplied colours as they
      // are, which is the same picture over black.
      visual_ = DefaultVisual(display_, screen_);
      depth_ = DefaultDepth(display_, screen_);
      colormap_ = DefaultColormap(display_, screen_);
      LOG(WARNING) << "no 32-bit visual on the display; windows have no alpha";
    }
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    int opcode = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(display_, &opcode, &xkb_event_base_, &error_base, &major, &minor)) {
      XkbSelectEvents(display_, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                      XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
    } else {
      xkb_event_base_ = 0;
    }
    XSetLocaleModifiers("");
    xim_ = XOpenIM(display_, nullptr, nullptr, nullptr);
    if (!xim_) {
      XSetLocaleModifiers("@im=none");
      xim_ = XOpenIM(display_, nullptr, nullptr, nullptr);
    }
    num_lock_mask_ = XkbKeysymToModifiers(display_, XK_Num_Lock);
    int shape_event = 0, shape_error = 0;
    shape_ = XShapeQueryExtension(display_, &shape_event, &shape_error);
    if (!shape_) LOG(WARNING) << "no shape extension: without a compositor, clear pixels show black";
    compositor_selection_ =
        XInternAtom(display_, ("_NET_WM_CM_S" + std::to_string(screen_)).c_str(), False);
    // Focus changes on the root tell when the keyboard went nowhere (a box
    // of another connection closed, say).
    XSelectInput(display_, root_, PropertyChangeMask | FocusChangeMask);
  }

  ~X11Backend() override {
    boxes_.clear();
    for (auto& [hwnd, w] : windows_) ReleaseWindow(w);
    windows_.clear();
    for (auto& [shape, cursor] : cursors_) XFreeCursor(display_, cursor);
    if (xim_) XCloseIM(xim_);
    if (own_colormap_) XFreeColormap(display_, colormap_);
    CloseX11Connection(display_);
    close(wake_fd_);
  }

  void Sync() { XSync(display_, False); }

  ::Window XWindowOf(HWND hwnd) {
    auto it = windows_.find(hwnd);
    return it == windows_.end() ? 0 : it->second.xid;
  }

  bool CreateWindow(HWND hwnd, const RECT& rect, DWORD style, DWORD ex_style) override {
    XSetWindowAttributes attrs{};
    attrs.colormap = colormap_;
    attrs.border_pixel = 0;
    attrs.background_pixmap = None;
    attrs.bit_gravity = NorthWestGravity;
    attrs.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                       ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                       LeaveWindowMask | FocusChangeMask | StructureNotifyMask |
                       PropertyChangeMask;  // WM_STATE: the window manager's (de)iconify
    const int width = std::max<int>(1, rect.right - rect.left);
    const int height = std::max<int>(1, rect.bottom - rect.top);
    const ::Window xid = XCreateWindow(
        display_, root_, rect.left, rect.top, width, height, 0, depth_, InputOutput, visual_,
        CWColormap | CWBorderPixel | CWBackPixmap | CWBitGravity | CWEventMask, &attrs);
    if (!xid) return false;
    XWin& w = windows_[hwnd];
    w.xid = xid;
    w.rect = rect;
    w.topmost = ex_style & WS_EX_TOPMOST;
    w.tool = ex_style & WS_EX_TOOLWINDOW;
    w.layered = ex_style & WS_EX_LAYERED;
    w.gc = XCreateGC(display_, xid, 0, nullptr);
    by_xid_[xid] = hwnd;
    {
      std::lock_guard lock(owner_xids_.mu);
      owner_xids_.ids[hwnd] = xid;
    }

    // No decorations: the windows draw their own frames.
    const long motif[5] = {2 /* decorations */, 0, 0, 0, 0};
    XChangeProperty(display_, xid, atoms_.motif_hints, atoms_.motif_hints, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(motif), 5);
    wchar_t class_name[256] = {};
    GetClassNameW(hwnd, class_name, 256);
    std::string res_name = program_invocation_short_name ? program_invocation_short_name : "";
    std::string res_class = base::WideToUTF8(class_name);
    XClassHint* cls = XAllocClassHint();
    cls->res_name = res_name.data();
    cls->res_class = res_class.data();
    XSetClassHint(display_, xid, cls);
    XFree(cls);
    const long pid = getpid();
    XChangeProperty(display_, xid, atoms_.net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    Atom protocols[] = {atoms_.wm_delete_window};
    XSetWMProtocols(display_, xid, protocols, 1);
    SetInitialState(w, NormalState);
    SetPositionHints(w);
    SetIcon(hwnd, xid);
    WriteType(w);
    WriteState(w);
    if (xim_) {
      w.xic = XCreateIC(xim_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                        XNClientWindow, xid, XNFocusWindow, xid, nullptr);
    }
    (void)style;
    return true;
  }

  void DestroyWindow(HWND hwnd) override {
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) return;
    if (grab_window_ == it->second.xid) EndGrab();
    if (last_active_ == hwnd) last_active_ = nullptr;
    if (pointer_window_ == it->second.xid) pointer_window_ = 0;
    ReleaseWindow(it->second);
    windows_.erase(it);
    XFlush(display_);
  }

  void ShowWindow(HWND hwnd, bool activate) override {
    XWin* w = Find(hwnd);
    if (!w) return;
    w->shown = true;
    MapWhenReady(*w);
    XFlush(display_);
  }

  void HideWindow(HWND hwnd) override {
    XWin* w = Find(hwnd);
    if (!w) return;
    const bool was_mapped = w->mapped;
    w->shown = false;
    w->mapped = false;
    w->iconic = false;
    w->focus_on_map = false;
    XWithdrawWindow(display_, w->xid, screen_);
    if (X11HasWindowManager(display_)) Await(*w, WithdrawnState, was_mapped);
    XFlush(display_);
  }

  void SetMinimized(HWND hwnd, bool minimized) override {
    XWin* w = Find(hwnd);
    if (!w || w->minimized == minimized) return;
    w->minimized = minimized;
    if (!w->shown) return;
    if (minimized) {
      w->focus_on_map = false;
      if (!w->mapped) return;
      w->mapped = false;
      if (X11HasWindowManager(display_)) {
        XIconifyWindow(display_, w->xid, screen_);
        w->iconic = true;
        Await(*w, IconicState, /*map_change=*/true);
      } else {
        XUnmapWindow(display_, w->xid);
      }
    } else {
      MapWhenReady(*w);
    }
    XFlush(display_);
  }

  void MoveWindow(HWND hwnd, const RECT& rect) override {
    XWin* w = Find(hwnd);
    if (!w) return;
    const bool resized = w->rect.right - w->rect.left != rect.right - rect.left ||
                         w->rect.bottom - w->rect.top != rect.bottom - rect.top;
    w->rect = rect;
    if (resized) UpdateShape(*w);
    w->expected.push_back(rect);
    if (w->expected.size() > 64) w->expected.erase(w->expected.begin());
    SetPositionHints(*w);
    XMoveResizeWindow(display_, w->xid, rect.left, rect.top,
                      std::max<int>(1, rect.right - rect.left),
                      std::max<int>(1, rect.bottom - rect.top));
    XFlush(display_);
  }

  void Restack(const std::vector<HWND>& front_to_back) override {
    std::vector<::Window> order;
    for (const auto& box : boxes_) order.push_back(box.box->window());
    for (HWND h : front_to_back) {
      if (XWin* w = Find(h)) order.push_back(w->xid);
    }
    if (order.size() > 1) XRestackWindows(display_, order.data(), static_cast<int>(order.size()));
    XFlush(display_);
  }

  void SetTitle(HWND hwnd, const std::wstring& title) override {
    XWin* w = Find(hwnd);
    if (!w) return;
    const std::string utf8 = base::WideToUTF8(title);
    for (Atom property : {atoms_.net_wm_name, static_cast<Atom>(XA_WM_NAME)}) {
      XChangeProperty(display_, w->xid, property, atoms_.utf8_string, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(utf8.data()),
                      static_cast<int>(utf8.size()));
    }
    XFlush(display_);
  }

  void SetOwner(HWND hwnd, HWND owner) override {
    XWin* w = Find(hwnd);
    if (!w) return;
    XWin* o = Find(owner);
    if (o) {
      XSetTransientForHint(display_, w->xid, o->xid);
    } else {
      XDeleteProperty(display_, w->xid, XA_WM_TRANSIENT_FOR);
    }
    XFlush(display_);
  }

  // Whether a compositing manager blends windows with what lies below them.
  bool Compositing() {
    const auto now = std::chrono::steady_clock::now();
    if (!compositor_checked_ || now - *compositor_checked_ >= kCompositorRecheck) {
      compositing_ = XGetSelectionOwner(display_, compositor_selection_) != None;
      compositor_checked_ = now;
    }
    return compositing_;
  }

  void SetTopmost(HWND hwnd, bool topmost) override {
    XWin* w = Find(hwnd);
    if (!w || w->topmost == topmost) return;
    w->topmost = topmost;
    ChangeState(*w, topmost, atoms_.net_wm_state_above);
    XFlush(display_);
  }

  void SetToolWindow(HWND hwnd, bool tool_window) override {
    XWin* w = Find(hwnd);
    if (!w || w->tool == tool_window) return;
    w->tool = tool_window;
    WriteType(*w);
    ChangeState(*w, tool_window, atoms_.net_wm_state_skip_taskbar);
    XFlush(display_);
  }

  void Present(HWND hwnd, std::shared_ptr<const Frame> frame) override {
    XWin* w = Find(hwnd);
    if (!w) return;
    w->frame = std::move(frame);
    UpdateShape(*w);
    if (!w->mapped) {
      MapWhenReady(*w);
    } else {
      Put(*w);
    }
    XFlush(display_);
  }

  void SetCursor(HCURSOR cursor) override {
    cursor_shape_ = FontCursorShape(cursor);
    if (pointer_window_) DefineCursor(pointer_window_);
    XFlush(display_);
  }

  void Activate(HWND hwnd) override {
    XWin* w = Find(hwnd);
    if (!w || !w->shown || w->minimized) return;
    last_active_ = hwnd;
    if (!w->mapped) {
      // Not on the screen before its first frame: it gets the focus then.
      w->focus_on_map = true;
      return;
    }
    GiveFocus(w->xid);
    XFlush(display_);
  }

  bool BeginCaptionMove(HWND hwnd, POINT point) override {
    XWin* w = Find(hwnd);
    if (!w) return false;
    if (X11HasWindowManager(display_) && WmSupports(atoms_.net_wm_moveresize)) {
      XUngrabPointer(display_, CurrentTime);
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = w->xid;
      e.xclient.message_type = atoms_.net_wm_moveresize;
      e.xclient.format = 32;
      e.xclient.data.l[0] = point.x;
      e.xclient.data.l[1] = point.y;
      e.xclient.data.l[2] = kMoveResizeMove;
      e.xclient.data.l[3] = Button1;
      e.xclient.data.l[4] = 1;
      XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
      XFlush(display_);
      return true;
    }
    // No window manager to hand the move to: hold the pointer and the
    // keyboard (Escape) while the layer moves the window with the pointer,
    // unless the button is up already (its release is on its way).
    ::Window root_return = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(display_, root_, &root_return, &child, &rx, &ry, &wx, &wy, &mask);
    if (!(mask & Button1Mask)) return false;
    const int pointer = XGrabPointer(display_, w->xid, False,
                                     ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                     GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    if (pointer != GrabSuccess) LOG(WARNING) << "caption move: pointer grab failed " << pointer;
    XGrabKeyboard(display_, w->xid, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    grab_window_ = w->xid;
    XFlush(display_);
    return false;
  }

  void SetCapture(HWND hwnd) override {
    if (grab_window_) return;  // a caption move holds the pointer already
    XWin* w = Find(hwnd);
    if (w && w->mapped) {
      XGrabPointer(display_, w->xid, True,
                   ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                   GrabModeAsync, None, None, CurrentTime);
      capture_grab_ = true;
    } else if (capture_grab_) {
      XUngrabPointer(display_, CurrentTime);
      capture_grab_ = false;
    }
    XFlush(display_);
  }

  RECT Screen() override {
    return RECT{0, 0, DisplayWidth(display_, screen_), DisplayHeight(display_, screen_)};
  }

  RECT WorkArea() override { return X11WorkArea(display_); }

  POINT CursorPos() override {
    ::Window root_return = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(display_, root_, &root_return, &child, &rx, &ry, &wx, &wy, &mask);
    return POINT{rx, ry};
  }

  bool Taskbar(RECT* rect, UINT* edge) override {
    // No taskbar to ask: the panel holding the tray icon is at the screen
    // edge nearest the icon; without an icon on screen there is none.
    auto host = GetTrayHost();
    const std::optional<RECT> icon = host ? host->IconRect() : std::nullopt;
    if (!icon) return false;
    const RECT s = Screen();
    const int distance[4] = {icon->left - s.left, icon->top - s.top, s.right - icon->right,
                             s.bottom - icon->bottom};
    const UINT e = static_cast<UINT>(std::min_element(distance, distance + 4) - distance);
    const RECT bars[4] = {{s.left, s.top, icon->right, s.bottom},
                          {s.left, s.top, s.right, icon->bottom},
                          {icon->left, s.top, s.right, s.bottom},
                          {s.left, icon->top, s.right, s.bottom}};
    if (edge) *edge = e;  // ABE_LEFT, ABE_TOP, ABE_RIGHT, ABE_BOTTOM
    if (rect) *rect = bars[e];
    return true;
  }

  bool Animation() override { return false; }

  // Without a window manager nothing lists a minimized window: unmapped, it
  // is gone until its program shows it again.
  bool ListsMinimizedWindows() override { return X11HasWindowManager(display_); }

  void AdoptDialog(int pid, HWND owner) override {
    // The start time tells the program from a later one under the same pid.
    const std::uint64_t started = platform::ProcessStartTime(pid);
    if (started == 0) return;
    TakeDialog(pid, started, owner, std::chrono::steady_clock::now());
  }

  // One look for the dialog; another one a moment later while it has not
  // shown and its program runs.
  void TakeDialog(int pid, std::uint64_t started, HWND owner,
                  std::chrono::steady_clock::time_point since) {
    const ::Window dialog = ProcessWindow(pid);
    if (!dialog) {
      if (platform::ProcessStartTime(pid) != started) {
        LOG(INFO) << "process " << pid << " ended without a window to keep over ours";
        return;
      }
      const auto pause = std::chrono::steady_clock::now() - since < kDialogOftenFor
                             ? kDialogLook
                             : kDialogLookLater;
      PostDelayedTask([pid, started, owner, since] { LookForDialog(pid, started, owner, since); },
                      pause);
      return;
    }
    // In front of its owner (a window manager keeps it there); the keyboard
    // goes to it, which without a window manager nobody else would do.
    if (XWin* o = Find(owner)) XSetTransientForHint(display_, dialog, o->xid);
    XRaiseWindow(display_, dialog);
    GiveFocus(dialog, kFromPager);
    XFlush(display_);
  }

  // The state asked for in `request` has not come: the one there now stands.
  void SettleWmState(HWND hwnd, std::uint64_t request) {
    XWin* w = Find(hwnd);
    if (!w || w->settle_for != request) return;
    w->settle_for = 0;
    if (!w->awaited_state || w->state_request != request) return;
    const long state = ReadWmState(*w);
    // A manager that has not carried out every request yet is still on its
    // way (a busy machine keeps it waiting): taken for the user's, an
    // earlier state would undo what the program asked for.
    if (!StateCame(*w, state) && w->unseen_map_changes > 0 &&
        std::chrono::steady_clock::now() - w->state_asked_at < kWmStateGiveUp) {
      ScheduleSettle(hwnd, *w);
      return;
    }
    w->awaited_state.reset();
    w->unseen_map_changes = 0;
    FollowWmState(hwnd, *w, state);
  }

  // The shown top-level window of process `pid` (below a window manager's
  // frame, when there is one); 0 while there is none.
  ::Window ProcessWindow(int pid) {
    ::Window found = None;
    std::function<void(::Window, int)> walk = [&](::Window parent, int depth) {
      ::Window root_return = 0, parent_return = 0;
      ::Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display_, parent, &root_return, &parent_return, &children, &count)) return;
      for (unsigned int i = count; i-- > 0 && !found;) {  // front first
        const ::Window w = children[i];
        if (by_xid_.count(w) || IsBoxWindow(w)) continue;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display_, w, &a) || a.map_state != IsViewable) continue;
        // A window manager's frames may be override-redirect; the dialog is not.
        if (!a.override_redirect && WindowPid(w) == pid) {
          found = w;
        } else if (depth < 2) {
          walk(w, depth + 1);
        }
      }
      if (children) XFree(children);
    };
    walk(root_, 1);
    return found;
  }

  long WindowPid(::Window w) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display_, w, atoms_.net_wm_pid, 0, 1, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 1) {
      pid = *reinterpret_cast<long*>(data);
    }
    if (data) XFree(data);
    return pid;
  }

  std::optional<bool> KeyDownNow(int vk) override {
    if (!OnUIThread()) return std::nullopt;
    if (vk == VK_LBUTTON || vk == VK_RBUTTON || vk == VK_MBUTTON) {
      ::Window root_return = 0, child = 0;
      int rx = 0, ry = 0, wx = 0, wy = 0;
      unsigned int mask = 0;
      XQueryPointer(display_, root_, &root_return, &child, &rx, &ry, &wx, &wy, &mask);
      const unsigned int bit = vk == VK_LBUTTON ? Button1Mask
                               : vk == VK_RBUTTON ? Button3Mask : Button2Mask;
      return (mask & bit) != 0;
    }
    const std::vector<unsigned long> syms = X11KeySymsOf(vk);
    if (syms.empty()) return std::nullopt;
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    for (unsigned long sym : syms) {
      const KeyCode code = XKeysymToKeycode(display_, sym);
      if (code && (keys[code / 8] & (1 << (code % 8)))) return true;
    }
    return false;
  }

  bool ForeignWindowAt(POINT point) override {
    if (!OnUIThread()) return false;
    // Walk the server's stacking from the root down to the deepest window
    // under the point: one of ours (or a box of ours) on the way makes it
    // ours.
    ::Window from = root_;
    bool any = false;
    for (int depth = 0; depth < 8; ++depth) {
      int x = 0, y = 0;
      ::Window child = None;
      if (!XTranslateCoordinates(display_, root_, from, point.x, point.y, &x, &y, &child)) break;
      if (child == None) break;
      if (by_xid_.count(child) || IsBoxWindow(child)) return false;
      any = true;
      from = child;
    }
    return any;
  }

  void ShowMessageBox(const MessageBoxRequest& request, std::function<void(int)> done) override {
    RECT centre;
    bool have_centre = false;
    HWND owner = request.owner ? GetAncestor(request.owner, GA_ROOT) : nullptr;
    if (owner && IsWindowVisible(owner) && GetWindowRect(owner, &centre)) have_centre = true;
    if (!OnUIThread()) {
      // A worker's box: its own connection and loop on this thread.
      const ::Window transient = owner ? owner_xids_.Get(owner) : None;
      done(RunX11MessageBoxOnOwnConnection(
          request, have_centre ? std::optional<RECT>(centre) : std::nullopt, transient));
      return;
    }
    if (!have_centre) centre = WorkArea();
    const ::Window transient = owner ? XWindowOf(owner) : None;
    OpenBox box;
    box.box = std::make_unique<X11MessageBox>(display_, request, centre, transient);
    box.done = std::move(done);
    boxes_.push_back(std::move(box));
    XFlush(display_);
  }

  void Wait(std::optional<std::chrono::steady_clock::time_point> deadline) override {
    // A connection whose server went away has nothing more to read: the
    // loop waits on its wake-ups alone while the program closes.
    const bool lost = X11ConnectionLost(display_);
    if (lost) ReportDisplayLost();  // acts on the first report alone
    if (!lost) XFlush(display_);
    if (lost || XEventsQueued(display_, QueuedAfterFlush) == 0) {
      int timeout = -1;
      if (deadline) {
        const auto left = *deadline - std::chrono::steady_clock::now();
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        timeout = static_cast<int>(std::clamp<long long>(ms, 0, 1 << 30));
      }
      pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {lost ? -1 : ConnectionNumber(display_), POLLIN, 0}};
      const int n = poll(fds, 2, timeout);
      if (n > 0 && (fds[0].revents & POLLIN)) {
        std::uint64_t count;
        [[maybe_unused]] const ssize_t r = read(wake_fd_, &count, sizeof count);
      }
    }
    if (!X11ConnectionLost(display_)) ProcessEvents();
  }

  void Wake() override {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t r = write(wake_fd_, &one, sizeof one);
  }

  // Keeps the X ids of top-level windows readable from a worker asking for
  // a box (the worker never touches this connection).
  struct OwnerIds {
    std::mutex mu;
    std::map<HWND, ::Window> ids;
    ::Window Get(HWND h) {
      std::lock_guard lock(mu);
      auto it = ids.find(h);
      return it == ids.end() ? None : it->second;
    }
  };

 private:
  struct XWin {
    ::Window xid = 0;
    GC gc = nullptr;
    XIC xic = nullptr;
    RECT rect{};
    bool shown = false;
    bool minimized = false;
    bool topmost = false;
    bool tool = false;
    bool layered = false;
    // Asked of the server: shown, not minimised, and for a layered window
    // its first frame is in.
    bool mapped = false;
    // In the window manager's task list, off the screen.
    bool iconic = false;
    // WM_HINTS asks for the window to start iconic when mapped.
    bool iconic_hint = false;
    // The WM_STATE asked of the window manager and not reported yet: other
    // states reported meanwhile are steps on its way, not the user's doing.
    std::optional<long> awaited_state;
    std::uint64_t state_request = 0;  // counts the states asked for
    std::chrono::steady_clock::time_point state_asked_at;
    // The maps and unmaps of the window that requests still in flight will
    // bring. A window manager carries requests out in order, so while some
    // have not come, the WM_STATE read is an earlier request's answer.
    int unseen_map_changes = 0;
    std::uint64_t settle_for = 0;  // the request a second look is posted for
    bool focus_on_map = false;
    // The bounding shape set while no compositor blends (see UpdateShape).
    bool shaped = false;
    std::vector<XRectangle> shape;
    std::vector<RECT> expected;  // geometry we asked for, not yet reported back
    // In a window manager's frame (reparented away from the root).
    bool framed = false;
    std::shared_ptr<const Frame> frame;
  };

  struct OpenBox {
    std::unique_ptr<X11MessageBox> box;
    std::function<void(int)> done;
  };

  XWin* Find(HWND hwnd) {
    auto it = windows_.find(hwnd);
    return it == windows_.end() ? nullptr : &it->second;
  }

  HWND FindX(::Window xid) {
    auto it = by_xid_.find(xid);
    return it == by_xid_.end() ? nullptr : it->second;
  }

  bool IsBoxWindow(::Window xid) const {
    for (const auto& b : boxes_) {
      if (b.box->window() == xid) return true;
    }
    return false;
  }

  void ReleaseWindow(XWin& w) {
    by_xid_.erase(w.xid);
    {
      std::lock_guard lock(owner_xids_.mu);
      for (auto it = owner_xids_.ids.begin(); it != owner_xids_.ids.end();) {
        it = it->second == w.xid ? owner_xids_.ids.erase(it) : std::next(it);
      }
    }
    if (w.xic) XDestroyIC(w.xic);
    if (w.gc) XFreeGC(display_, w.gc);
    XDestroyWindow(display_, w.xid);
  }

  void SetPositionHints(const XWin& w) {
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = PPosition | USPosition | PSize;
    hints->x = w.rect.left;
    hints->y = w.rect.top;
    hints->width = std::max<int>(1, w.rect.right - w.rect.left);
    hints->height = std::max<int>(1, w.rect.bottom - w.rect.top);
    XSetWMNormalHints(display_, w.xid, hints);
    XFree(hints);
  }

  void SetIcon(HWND hwnd, ::Window xid) {
    auto icon = reinterpret_cast<HICON>(GetClassLongPtrW(hwnd, GCLP_HICONSM));
    if (!icon) icon = reinterpret_cast<HICON>(GetClassLongPtrW(hwnd, GCLP_HICON));
    std::vector<BYTE> png;
    if (!icon || !GetIconImage(icon, &png)) return;
    const std::vector<long> cardinals = IconCardinals(png);
    if (cardinals.empty()) return;
    XChangeProperty(display_, xid, atoms_.net_wm_icon, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(cardinals.data()),
                    static_cast<int>(cardinals.size()));
  }

  void WriteType(const XWin& w) {
    const Atom type = w.tool ? atoms_.net_wm_window_type_utility
                             : atoms_.net_wm_window_type_normal;
    XChangeProperty(display_, w.xid, atoms_.net_wm_window_type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&type), 1);
  }

  // The hints a window manager reads when it maps the window: it takes the
  // keyboard, and starts as `state` (NormalState or IconicState).
  void SetInitialState(XWin& w, int state) {
    XWMHints* hints = XAllocWMHints();
    hints->flags = InputHint | StateHint;
    hints->input = True;
    hints->initial_state = state;
    XSetWMHints(display_, w.xid, hints);
    XFree(hints);
    w.iconic_hint = state == IconicState;
  }

  // Asks for `state`: `map_change` when carrying it out maps or unmaps
  // the window.
  void Await(XWin& w, long state, bool map_change) {
    w.awaited_state = state;
    ++w.state_request;
    w.state_asked_at = std::chrono::steady_clock::now();
    if (map_change) ++w.unseen_map_changes;
  }

  // Whether the WM_STATE there now answers the latest request: the state
  // asked for, with every map change asked for before it seen.
  bool StateCame(const XWin& w, long state) const {
    return w.unseen_map_changes == 0 && state == w.awaited_state;
  }

  void ScheduleSettle(HWND hwnd, XWin& w) {
    if (w.settle_for == w.state_request) return;
    w.settle_for = w.state_request;
    const std::uint64_t request = w.state_request;
    PostDelayedTask([hwnd, request] { SettleWindowState(hwnd, request); }, kWmStateSettle);
  }

  long ReadWmState(const XWin& w) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long state = WithdrawnState;
    if (XGetWindowProperty(display_, w.xid, atoms_.wm_state, 0, 2, False, atoms_.wm_state, &type,
                           &format, &count, &after, &data) == Success &&
        type == atoms_.wm_state && format == 32 && count >= 1) {
      state = reinterpret_cast<long*>(data)[0];
    }
    if (data) XFree(data);
    return state;
  }

  // The window manager changed the window's WM_STATE. What the program
  // asked for is on its way; anything else is the user's doing through the
  // window manager (its task list, say), which the layer follows.
  void OnWmState(HWND hwnd, XWin& w) {
    const long state = ReadWmState(w);
    if (w.awaited_state) {
      if (StateCame(w, state)) {
        w.awaited_state.reset();
        return;
      }
      // A step on the way, news older than the request, or the state
      // asked for came and the user changed it again before this was read:
      // looked at once more when the manager has had time to carry the
      // request out.
      ScheduleSettle(hwnd, w);
      return;
    }
    FollowWmState(hwnd, w, state);
  }

  void FollowWmState(HWND hwnd, XWin& w, long state) {
    if (!w.shown) return;
    if (state == NormalState && w.minimized) {
      // Back on the screen: it shows its frame, and the layer restores it.
      w.minimized = false;
      w.iconic = false;
      w.mapped = true;
      UpdateShape(w);
      Put(w);
      PostTask([hwnd] {
        if (IsWindow(hwnd) && IsIconic(hwnd)) win::ShowWindow(hwnd, SW_RESTORE);
      });
    } else if (state == IconicState && !w.minimized) {
      w.minimized = true;
      w.iconic = true;
      w.mapped = false;
      w.focus_on_map = false;
      PostTask([hwnd] {
        if (IsWindow(hwnd) && IsWindowVisible(hwnd) && !IsIconic(hwnd)) {
          win::ShowWindow(hwnd, SW_MINIMIZE);
        }
      });
    }
  }

  // The state property read by a window manager when the window is mapped.
  void WriteState(const XWin& w) {
    std::vector<Atom> state;
    if (w.topmost) state.push_back(atoms_.net_wm_state_above);
    if (w.tool) state.push_back(atoms_.net_wm_state_skip_taskbar);
    XChangeProperty(display_, w.xid, atoms_.net_wm_state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(state.data()),
                    static_cast<int>(state.size()));
  }

  // A change of state on a window a window manager has mapped goes through
  // it; otherwise the property says it.
  void ChangeState(const XWin& w, bool add, Atom state) {
    if (!w.mapped || !X11HasWindowManager(display_)) {
      WriteState(w);
      return;
    }
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w.xid;
    e.xclient.message_type = atoms_.net_wm_state;
    e.xclient.format = 32;
    e.xclient.data.l[0] = add ? kStateAdd : kStateRemove;
    e.xclient.data.l[1] = static_cast<long>(state);
    e.xclient.data.l[2] = 0;
    e.xclient.data.l[3] = 1;  // from an application
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  }

  bool WmSupports(Atom atom) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display_, root_, atoms_.net_supported, 0, 4096, False, XA_ATOM, &type,
                           &format, &count, &after, &data) == Success &&
        type == XA_ATOM && format == 32) {
      const Atom* atoms = reinterpret_cast<Atom*>(data);
      found = std::find(atoms, atoms + count, atom) != atoms + count;
    }
    if (data) XFree(data);
    return found;
  }

  void DefineCursor(::Window xid) {
    auto it = cursors_.find(cursor_shape_);
    if (it == cursors_.end()) {
      it = cursors_.emplace(cursor_shape_, XCreateFontCursor(display_, cursor_shape_)).first;
    }
    XDefineCursor(display_, xid, it->second);
  }

  // Gives the keyboard to a mapped window: through the window manager when
  // there is one (`source` tells it who asks), else directly.
  void GiveFocus(::Window xid, long source = kFromApplication) {
    if (X11HasWindowManager(display_)) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = xid;
      e.xclient.message_type = atoms_.net_active_window;
      e.xclient.format = 32;
      e.xclient.data.l[0] = source;
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
      XSetInputFocus(display_, xid, RevertToParent, CurrentTime);
    }
  }

  // Maps a shown window. A layered window draws nothing of its own, so it
  // waits for its first frame: mapped before, it would show an empty
  // (black) box until the page has painted. A minimised one goes straight
  // into a window manager's task list without showing on the way; with no
  // window manager it stays unmapped, as minimising leaves it.
  void MapWhenReady(XWin& w) {
    if (w.mapped || !w.shown || (w.layered && !w.frame)) return;
    if (w.minimized) {
      if (w.iconic || !X11HasWindowManager(display_)) return;
      SetInitialState(w, IconicState);
      XMapWindow(display_, w.xid);
      w.iconic = true;
      Await(w, IconicState, /*map_change=*/false);
      return;
    }
    if (w.iconic_hint) SetInitialState(w, NormalState);
    UpdateShape(w);
    XMapWindow(display_, w.xid);
    w.mapped = true;
    w.iconic = false;
    if (X11HasWindowManager(display_)) Await(w, NormalState, /*map_change=*/true);
    Put(w);  // viewable at once without a window manager; Expose repeats it
    if (w.focus_on_map) {
      w.focus_on_map = false;
      GiveFocus(w.xid);
    }
  }

  // Without a compositing manager nothing blends a window with what is
  // below it: a layered window's clear pixels, and the nearly clear ones of
  // its shadows (premultiplied, they are black), would show as black blocks.
  // The pixels that are more than half clear are cut from its shape instead,
  // so the desktop shows there. With a compositor the window keeps its whole
  // rectangle and its alpha.
  void UpdateShape(XWin& w) {
    if (!shape_ || !w.layered) return;
    if (!w.frame || Compositing()) {
      if (w.shaped) {
        XShapeCombineMask(display_, w.xid, ShapeBounding, 0, 0, None, ShapeSet);
        w.shaped = false;
        w.shape.clear();
      }
      return;
    }
    std::vector<XRectangle> bands = VisibleBands(*w.frame, w.rect.right - w.rect.left,
                                                 w.rect.bottom - w.rect.top);
    if (w.shaped && SameRectangles(bands, w.shape)) return;
    XShapeCombineRectangles(display_, w.xid, ShapeBounding, 0, 0, bands.data(),
                            static_cast<int>(bands.size()), ShapeSet, YXBanded);
    w.shape = std::move(bands);
    w.shaped = true;
  }

  // Puts the last frame on the window: the premultiplied BGRA as it is.
  void Put(XWin& w) {
    if (!w.frame || !w.mapped || w.frame->width <= 0 || w.frame->height <= 0) {
      return;
    }
    const Frame& f = *w.frame;
    XImage* image = XCreateImage(display_, visual_, depth_, ZPixmap, 0,
                                 reinterpret_cast<char*>(const_cast<BYTE*>(f.pixels.data())),
                                 f.width, f.height, 32, f.width * 4);
    if (!image) return;
    const int width = std::min<int>(f.width, w.rect.right - w.rect.left);
    const int height = std::min<int>(f.height, w.rect.bottom - w.rect.top);
    if (width > 0 && height > 0) {
      XPutImage(display_, w.xid, w.gc, image, 0, 0, 0, 0, width, height);
    }
    image->data = nullptr;  // the frame keeps its pixels
    XDestroyImage(image);
  }

  void EndGrab() {
    XUngrabPointer(display_, CurrentTime);
    XUngrabKeyboard(display_, CurrentTime);
    grab_window_ = 0;
    XFlush(display_);
  }

  void ProcessEvents() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      HandleEvent(event);
    }
    XFlush(display_);
  }

  bool HandleBoxEvent(XEvent& event) {
    for (auto it = boxes_.begin(); it != boxes_.end(); ++it) {
      if (it->box->window() != event.xany.window) continue;
      const std::optional<int> answer = it->box->HandleEvent(event);
      if (answer) {
        auto done = std::move(it->done);
        boxes_.erase(it);
        XFlush(display_);
        ScheduleFocusSync();  // the keyboard goes back to a window of ours
        done(*answer);
      }
      return true;
    }
    return false;
  }

  void HandleEvent(XEvent& event) {
    if (HandleBoxEvent(event)) return;
    if (xkb_event_base_ && event.type == xkb_event_base_) {
      // The keyboard's map changed: later key lookups read the new one.
      auto& xkb = reinterpret_cast<XkbEvent&>(event);
      if (xkb.any.xkb_type == XkbMapNotify) XkbRefreshKeyboardMapping(&xkb.map);
      return;
    }
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      return;
    }
    if (event.xany.window == root_ && (event.type == FocusIn || event.type == FocusOut)) {
      ScheduleFocusSync();
      return;
    }
    if (XFilterEvent(&event, None)) return;
    const HWND hwnd = FindX(event.xany.window);
    if (!hwnd) return;
    XWin* w = Find(hwnd);
    if (!w) return;
    switch (event.type) {
      case Expose:
        if (event.xexpose.count == 0) {
          Put(*w);
          if (!(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED)) {
            PostTask([hwnd] {
              if (IsWindow(hwnd)) InvalidateRect(hwnd, nullptr, FALSE);
            });
          }
        }
        break;
      case ButtonPress:
      case ButtonRelease:
        OnButton(*w, event.xbutton);
        break;
      case MotionNotify: {
        // Only the newest of consecutive moves matters.
        XEvent next;
        while (XCheckTypedWindowEvent(display_, event.xany.window, MotionNotify, &next)) {
          event = next;
        }
        pointer_window_ = event.xany.window;
        QueuePointer(InputEvent::Kind::kMove, event.xmotion.x_root, event.xmotion.y_root,
                     event.xmotion.state);
        break;
      }
      case EnterNotify:
        pointer_window_ = event.xany.window;
        DefineCursor(pointer_window_);
        if (event.xcrossing.mode == NotifyNormal) {
          QueuePointer(InputEvent::Kind::kMove, event.xcrossing.x_root, event.xcrossing.y_root,
                       event.xcrossing.state);
        }
        break;
      case LeaveNotify:
        if (pointer_window_ == event.xany.window) pointer_window_ = 0;
        // Where the pointer went decides the leave: the router asks which
        // window is under it now.
        if (event.xcrossing.mode == NotifyNormal && !grab_window_) {
          QueuePointer(InputEvent::Kind::kMove, event.xcrossing.x_root, event.xcrossing.y_root,
                       event.xcrossing.state);
        }
        break;
      case KeyPress:
      case KeyRelease:
        OnKey(*w, event.xkey);
        break;
      case FocusIn:
      case FocusOut:
        if (event.xfocus.mode == NotifyNormal || event.xfocus.mode == NotifyWhileGrabbed) {
          if (event.type == FocusIn && w->xic) XSetICFocus(w->xic);
          if (event.type == FocusOut && w->xic) XUnsetICFocus(w->xic);
          ScheduleFocusSync();
        }
        break;
      case ConfigureNotify:
        OnConfigure(hwnd, *w, event.xconfigure);
        break;
      case ReparentNotify:
        w->framed = event.xreparent.parent != root_;
        break;
      case MapNotify:
      case UnmapNotify:
        if (w->unseen_map_changes > 0) --w->unseen_map_changes;
        break;
      case PropertyNotify:
        if (event.xproperty.atom == atoms_.wm_state) OnWmState(hwnd, *w);
        break;
      case ClientMessage:
        // Only the window manager's close request; no other client message
        // can reach a window procedure through the display.
        if (event.xclient.message_type == atoms_.wm_protocols && event.xclient.format == 32 &&
            static_cast<Atom>(event.xclient.data.l[0]) == atoms_.wm_delete_window) {
          PostMessageW(hwnd, WM_CLOSE, 0, 0);
        }
        break;
      default:
        break;
    }
  }

  void QueuePointer(InputEvent::Kind kind, int x, int y, unsigned int state, int button = 0,
                    int wheel = 0) {
    InputEvent e;
    e.kind = kind;
    SetLocks(e, state);
    e.pt = POINT{x, y};
    e.button = button;
    e.wheel_delta = wheel;
    QueueInput(std::move(e));
  }

  void SetLocks(InputEvent& e, unsigned int state) const {
    e.caps_lock = (state & LockMask) != 0;
    if (num_lock_mask_) e.num_lock = (state & num_lock_mask_) != 0;
  }

  void OnButton(XWin& w, const XButtonEvent& b) {
    const bool down = b.type == ButtonPress;
    pointer_window_ = b.window;
    switch (b.button) {
      case Button1:
      case Button2:
      case Button3: {
        const int button = b.button == Button1 ? 0 : b.button == Button3 ? 1 : 2;
        QueuePointer(down ? InputEvent::Kind::kButtonDown : InputEvent::Kind::kButtonUp,
                     b.x_root, b.y_root, b.state, button);
        if (!down && b.button == Button1 && grab_window_) EndGrab();
        break;
      }
      case Button4:
      case Button5:
        if (down) {
          QueuePointer(InputEvent::Kind::kWheel, b.x_root, b.y_root, b.state, 0,
                       b.button == Button4 ? 120 : -120);
        }
        break;
      default:
        break;  // horizontal wheel and extra buttons
    }
  }

  void OnKey(XWin& w, XKeyEvent& k) {
    const bool down = k.type == KeyPress;
    const KeySym unshifted = XLookupKeysym(&k, 0);
    KeySym looked_up = NoSymbol;
    std::wstring text;
    if (down && w.xic) {
      char buffer[64];
      Status status = 0;
      int n = Xutf8LookupString(w.xic, &k, buffer, sizeof buffer, &looked_up, &status);
      std::string utf8;
      if (status == XBufferOverflow && n > 0) {
        utf8.resize(n);
        n = Xutf8LookupString(w.xic, &k, utf8.data(), n, &looked_up, &status);
        utf8.resize(std::max(0, n));
      } else if (status == XLookupChars || status == XLookupBoth) {
        utf8.assign(buffer, std::max(0, n));
      }
      if (status == XLookupKeySym || status == XLookupBoth || status == XLookupChars) {
        text = base::UTF8ToWide(utf8);
      }
      if (status == XLookupChars) looked_up = NoSymbol;
    } else {
      char buffer[16];
      XLookupString(&k, buffer, sizeof buffer, &looked_up, nullptr);
    }
    if (looked_up == NoSymbol) looked_up = unshifted;
    if (down && text.empty() && !w.xic) {
      const unsigned int c = X11KeySymToChar(looked_up);
      if (c) text.assign(1, static_cast<wchar_t>(c));
    }
    X11Key key = TranslateX11Key(unshifted, looked_up, k.keycode);
    // Navigation keys type nothing (X gives Delete the DEL character).
    if (key.extended && key.vk != VK_RETURN && key.vk != VK_DIVIDE) text.clear();
    if (text == L"\x7f") text.clear();
    bool release_at_once = false;
    if (key.vk == 0) {
      // A character without a key of its own (a spare key code, an input
      // method's text): a key the release of which must match its press.
      if (down) {
        if (text.empty()) return;
        if (k.keycode == 0) {
          release_at_once = true;  // input methods send no release
        } else {
          packet_keys_.insert(k.keycode);
        }
      } else if (!packet_keys_.erase(k.keycode)) {
        return;
      }
      key.vk = kVkPacket;
    }
    if (grab_window_ && down && key.vk == VK_ESCAPE) EndGrab();
    InputEvent e;
    e.kind = down ? InputEvent::Kind::kKeyDown : InputEvent::Kind::kKeyUp;
    e.vk = key.vk;
    e.scan_code = key.scan_code;
    e.extended = key.extended;
    // As before this press (a release of a lock key may still show the
    // lock it just undid).
    if (down) SetLocks(e, k.state);
    if (down) e.text = text;
    QueueInput(e);
    if (release_at_once) {
      e.kind = InputEvent::Kind::kKeyUp;
      e.text.clear();
      QueueInput(std::move(e));
    }
  }

  void OnConfigure(HWND hwnd, XWin& w, const XConfigureEvent& c) {
    // A real event's place is relative to the parent: the screen before a
    // window manager frames the window, the frame after. A framed window's
    // place on the screen comes in the manager's synthetic events (it sends
    // one whenever it moves the frame). Asking the server where the window
    // is now would not do: while the manager takes the window in, its new
    // frame may still stand at the screen's corner, and that place, taken
    // for a move, would send the window there for good.
    int x = c.x, y = c.y;
    if (!c.send_event && w.framed) {
      x = w.rect.left;
      y = w.rect.top;
    }
    const RECT rect{x, y, x + c.width, y + c.height};
    // Our own moves come back as they were asked for.
    auto it = std::find_if(w.expected.begin(), w.expected.end(),
                           [&](const RECT& r) { return SameRect(r, rect); });
    if (it != w.expected.end()) {
      w.expected.erase(w.expected.begin(), it + 1);
      return;
    }
    if (!X11HasWindowManager(display_) || SameRect(rect, w.rect)) return;
    // Moved or resized from outside: the layer learns it (WM_MOVE, WM_SIZE).
    w.rect = rect;
    PostTask([hwnd, rect] {
      RECT now;
      if (!GetWindowRect(hwnd, &now) || SameRect(now, rect)) return;
      SetWindowPos(hwnd, nullptr, rect.left, rect.top, rect.right - rect.left,
                   rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
    });
  }

  // Focus changes decide activation by where the focus is when the loop
  // gets to them (older focus events may be stale).
  void ScheduleFocusSync() {
    if (focus_sync_pending_) return;
    focus_sync_pending_ = true;
    PostTask([this] { SyncFocus(); });
  }

  void SyncFocus() {
    focus_sync_pending_ = false;
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (IsBoxWindow(focus)) return;
    if (focus == None || focus == PointerRoot || focus == root_) {
      // The keyboard went nowhere. A window manager decides where it goes;
      // without one it goes back to the window of ours that had it.
      if (X11HasWindowManager(display_)) return;
      XWin* last = Find(last_active_);
      if (!last || !last->mapped) return;
      XSetInputFocus(display_, last->xid, RevertToParent, CurrentTime);
      XFlush(display_);
      if (GetActiveWindow() != last_active_ && IsWindowEnabled(last_active_)) {
        ActivateWindow(last_active_, WA_ACTIVE);
      }
      return;
    }
    HWND hwnd = FindX(focus);
    if (hwnd == GetActiveWindow()) return;
    if (hwnd && !IsWindowEnabled(hwnd)) return;
    ActivateWindow(hwnd, WA_ACTIVE);
  }

  Display* display_;
  int wake_fd_;
  int xkb_event_base_ = 0;
  Atoms atoms_;
  int screen_ = 0;
  ::Window root_ = 0;
  Visual* visual_ = nullptr;
  int depth_ = 24;
  Colormap colormap_ = 0;
  bool own_colormap_ = false;
  XIM xim_ = nullptr;
  std::map<HWND, XWin> windows_;
  std::map<::Window, HWND> by_xid_;
  std::map<unsigned int, Cursor> cursors_;
  unsigned int cursor_shape_ = XC_left_ptr;
  ::Window pointer_window_ = 0;
  ::Window grab_window_ = 0;
  bool capture_grab_ = false;
  bool focus_sync_pending_ = false;
  HWND last_active_ = nullptr;
  unsigned int num_lock_mask_ = 0;
  bool shape_ = false;
  Atom compositor_selection_ = None;
  bool compositing_ = false;
  std::optional<std::chrono::steady_clock::time_point> compositor_checked_;
  std::set<unsigned int> packet_keys_;  // key codes pressed as characters
  std::vector<OpenBox> boxes_;

 public:
  OwnerIds owner_xids_;
};

void LookForDialog(int pid, std::uint64_t started, HWND owner,
                   std::chrono::steady_clock::time_point since) {
  auto backend = GetBackend();
  if (auto* x11 = dynamic_cast<X11Backend*>(backend.get()))
    x11->TakeDialog(pid, started, owner, since);
}

void SettleWindowState(HWND hwnd, std::uint64_t request) {
  auto backend = GetBackend();
  if (auto* x11 = dynamic_cast<X11Backend*>(backend.get())) x11->SettleWmState(hwnd, request);
}

}  // namespace

std::unique_ptr<Backend> CreateX11Backend(std::string* error) {
  static std::once_flag threads;
  std::call_once(threads, [] { XInitThreads(); });
  Display* display = nullptr;
  int wake_fd = -1;
  if (!OpenX11Connection(&display, &wake_fd, error)) return nullptr;
  return std::make_unique<X11Backend>(display, wake_fd);
}

unsigned long X11WindowOf(HWND hwnd) {
  auto backend = GetBackend();
  auto* x11 = dynamic_cast<X11Backend*>(backend.get());
  return x11 ? x11->XWindowOf(hwnd) : 0;
}

void X11Sync() {
  auto backend = GetBackend();
  if (auto* x11 = dynamic_cast<X11Backend*>(backend.get()); x11 && OnUIThread()) x11->Sync();
}

}  // namespace internal
}  // namespace win
