/*
 * Shows notification-area icons on an X server through the XEmbed system tray protocol, behind the
 * TrayHost interface. An XEmbedTrayHost owns one private connection and a worker thread. Add,
 * Modify, Delete and IconRect run on callers' threads under mu_, make Xlib requests and write the
 * eventfd. Loop, also under mu_, reads events, redraws icons, follows trays that start or end, and
 * collects clicks that it posts to the window layer after releasing the lock. Once the connection
 * is marked lost, the host stops making Xlib calls. StartDesktopTrayHost and StopDesktopTrayHost
 * install and remove one host for the process.
 */
#include "platform/win/x11_tray_host.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include <png.h>

#include "platform/base/log.h"
#include "platform/base/utf.h"
#include "platform/win/core.h"
#include "platform/win/win_api.h"
#include "platform/win/x11_message_box.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace win::internal {
namespace {

constexpr long kRequestDock = 0;    // SYSTEM_TRAY_REQUEST_DOCK
constexpr long kBeginMessage = 1;   // SYSTEM_TRAY_BEGIN_MESSAGE
constexpr long kXEmbedMapped = 1;   // XEMBED_MAPPED
// Used when a balloon asks for a timeout of 0.
constexpr long kBalloonTimeoutMs = 10000;
// The side an icon window has before the tray resizes it.
constexpr int kDefaultSize = 24;

// A decoded icon: premultiplied BGRA rows.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<BYTE> bgra;
};

// Returns an empty Image, with width 0, for a null icon, missing PNG data, a failed decode or a
// side outside 1..1024.
Image Decode(HICON icon) {
  Image out;
  std::vector<BYTE> png;
  if (!icon || !GetIconImage(icon, &png)) return out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return out;
  // The output format is set after the header read, so libpng converts the PNG to BGRA.
  image.format = PNG_FORMAT_BGRA;
  if (image.width == 0 || image.height == 0 || image.width > 1024 || image.height > 1024) {
    // begin_read allocated decoder state, which this early return must free.
    png_image_free(&image);
    return out;
  }
  std::vector<BYTE> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return out;
  // Premultiplies with rounding: colour 200 at alpha 128 gives (25600+127)/255 = 100.
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    const unsigned a = pixels[i + 3];
    for (int c = 0; c < 3; ++c) pixels[i + c] = static_cast<BYTE>((pixels[i + c] * a + 127) / 255);
  }
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.bgra = std::move(pixels);
  return out;
}

// The image scaled to a square of `size` (box filter when shrinking,
// nearest pixel when growing), premultiplied BGRA.
std::vector<BYTE> Scale(const Image& image, int size) {
  // Zero-filled, so an empty image yields a fully transparent square.
  std::vector<BYTE> out(static_cast<std::size_t>(size) * size * 4, 0);
  if (image.width <= 0 || size <= 0) return out;
  for (int y = 0; y < size; ++y) {
    // Each output pixel averages the source span [y0, y1) x [x0, x1). A 48-high image at 24 gives
    // 2-row spans. A 16-high image at 24 gives y=1 the span [0, 1), the nearest row.
    const int y0 = y * image.height / size;
    const int y1 = std::max(y0 + 1, (y + 1) * image.height / size);
    for (int x = 0; x < size; ++x) {
      const int x0 = x * image.width / size;
      const int x1 = std::max(x0 + 1, (x + 1) * image.width / size);
      unsigned sum[4] = {0, 0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx) {
          const BYTE* p = &image.bgra[(static_cast<std::size_t>(sy) * image.width + sx) * 4];
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
      }
      const unsigned n = static_cast<unsigned>((y1 - y0) * (x1 - x0));
      BYTE* q = &out[(static_cast<std::size_t>(y) * size + x) * 4];
      // Rounded mean of the channels, which are already premultiplied, so alpha and colour stay
      // consistent.
      for (int c = 0; c < 4; ++c) q[c] = static_cast<BYTE>((sum[c] + n / 2) / n);
    }
  }
  return out;
}

struct Atoms {
  Atom selection, opcode, message_data, visual, manager, xembed_info, net_wm_name, utf8;
};

class XEmbedTrayHost : public TrayHost {
 public:
  XEmbedTrayHost(Display* display, int wake_fd) : display_(display), wake_fd_(wake_fd) {
    screen_ = DefaultScreen(display_);
    root_ = RootWindow(display_, screen_);
    // One selection per screen: screen 0 gives _NET_SYSTEM_TRAY_S0.
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen_);
    const char* names[] = {selection.c_str(), "_NET_SYSTEM_TRAY_OPCODE",
                           "_NET_SYSTEM_TRAY_MESSAGE_DATA", "_NET_SYSTEM_TRAY_VISUAL",
                           "MANAGER", "_XEMBED_INFO", "_NET_WM_NAME", "UTF8_STRING"};
    Atom out[8];
    // All eight atoms are interned in one round trip, in the order the Atoms fields expect.
    XInternAtoms(display_, const_cast<char**>(names), 8, False, out);
    atoms_ = Atoms{out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7]};
    // The MANAGER message of a tray that starts comes to the root.
    XSelectInput(display_, root_, StructureNotifyMask);
    // Runs before the thread exists, so no lock is needed yet.
    FindManager();
    XFlush(display_);
    // The thread starts last, once every field it reads is set.
    thread_ = std::thread([this] { Loop(); });
  }

  ~XEmbedTrayHost() override {
    // The thread is stopped and joined first, so the destructor is the connection's only user when
    // it undocks and closes. The eventfd is closed last, after Loop can no longer read it.
    stop_ = true;
    Wake();
    if (thread_.joinable()) thread_.join();
    if (!Lost()) {
      for (auto& [key, icon] : icons_) Undock(icon);
    }
    CloseX11Connection(display_);
    close(wake_fd_);
  }

  bool Add(const NOTIFYICONDATAW& data) override {
    {
      std::lock_guard lock(mu_);
      const Key key{data.hWnd, data.uID};
      // A second Add for the same (hwnd, id) fails, as does any Add after the connection is lost.
      if (Lost() || icons_.contains(key)) return false;
      Icon& icon = icons_[key];
      // order records insertion, so IconRect can pick the earliest docked icon.
      icon.order = next_order_++;
      icon.hwnd = data.hWnd;
      icon.id = data.uID;
      if (manager_) {
        Dock(icon);
      } else if (!told_no_manager_) {
        told_no_manager_ = true;
        LOG(INFO) << "no system tray on the display; the icon is docked when one starts";
      }
      Apply(icon, data, /*adding=*/true);  // a balloon goes after the request to dock
      XFlush(display_);
    }
    // Events that arrived during these requests may already be in Xlib's queue, where the loop's
    // poll cannot see them; the wake makes Loop drain them.
    Wake();
    return true;
  }

  bool Modify(const NOTIFYICONDATAW& data) override {
    {
      std::lock_guard lock(mu_);
      auto it = icons_.find(Key{data.hWnd, data.uID});
      // Modify of an unknown icon fails without changing anything.
      if (Lost() || it == icons_.end()) return false;
      Apply(it->second, data, /*adding=*/false);
      XFlush(display_);
    }
    Wake();
    return true;
  }

  bool Delete(const NOTIFYICONDATAW& data) override {
    {
      std::lock_guard lock(mu_);
      auto it = icons_.find(Key{data.hWnd, data.uID});
      if (it == icons_.end()) return false;
      // After a loss, the entry is still removed, but no Xlib call is made.
      if (!Lost()) {
        Undock(it->second);
        XFlush(display_);
      }
      icons_.erase(it);
    }
    Wake();
    return true;
  }

  std::optional<RECT> IconRect() override {
    std::optional<RECT> rect;
    {
      std::lock_guard lock(mu_);
      if (Lost()) return std::nullopt;
      const Icon* first = nullptr;
      for (const auto& [key, icon] : icons_) {
        // Undocked icons are skipped; among the docked ones, the lowest order wins.
        if (icon.xid && (!first || icon.order < first->order)) first = &icon;
      }
      if (first) {
        XWindowAttributes a{};
        int x = 0, y = 0;
        ::Window child = None;
        // An unmapped icon, or a failed request, yields no rectangle. Coordinates are translated
        // to the root, so the rectangle is in screen terms.
        if (XGetWindowAttributes(display_, first->xid, &a) && a.map_state == IsViewable &&
            XTranslateCoordinates(display_, first->xid, root_, 0, 0, &x, &y, &child)) {
          rect = RECT{x, y, x + a.width, y + a.height};
        }
      }
    }
    Wake();  // replies may have brought events along
    return rect;
  }

  // An icon asked a live tray to take it in; the tray shows it a moment
  // later, so a caller right after Add already gets its answer.
  bool ShowsIcon() override {
    std::lock_guard lock(mu_);
    if (!manager_) return false;
    return std::any_of(icons_.begin(), icons_.end(),
                       [](const auto& entry) { return entry.second.xid != 0; });
  }

 private:
  using Key = std::pair<HWND, UINT>;

  struct Icon {
    // The fields from order to info_title hold what callers set, while xid to colormap exist only
    // while docked; callback 0 means clicks are not posted.
    std::uint64_t order = 0;
    HWND hwnd = nullptr;
    UINT id = 0;
    UINT callback = 0;
    HICON handle = nullptr;
    Image image;
    std::wstring tip;
    std::wstring info;
    std::wstring info_title;
    // The docked window; 0 while not docked.
    ::Window xid = 0;
    GC gc = nullptr;
    Visual* visual = nullptr;
    int depth = 0;
    Colormap colormap = None;
    int width = kDefaultSize;
    int height = kDefaultSize;
    // The last left press, for double clicks (server time).
    bool pressed_once = false;
    Time press_time = 0;
    // A balloon given before the icon docked.
    bool balloon_waiting = false;
    UINT balloon_timeout = 0;
  };

  // Takes what the call's flags name into the icon; shows a balloon for a
  // non-empty balloon text unless the call only moves an animation on (a
  // new icon with the same texts).
  void Apply(Icon& icon, const NOTIFYICONDATAW& data, bool adding) {
    icon.hwnd = data.hWnd;
    icon.id = data.uID;
    if (data.uFlags & NIF_MESSAGE) icon.callback = data.uCallbackMessage;
    bool icon_changed = false;
    // On Modify, a handle equal to the current one is not decoded again.
    if ((data.uFlags & NIF_ICON) && (adding || data.hIcon != icon.handle)) {
      icon.handle = data.hIcon;
      icon.image = Decode(data.hIcon);
      icon_changed = true;
    }
    if (data.uFlags & NIF_TIP) {
      // szTip need not end with a NUL, so its length is bounded by the array size.
      const std::wstring tip(data.szTip, wcsnlen(data.szTip, std::size(data.szTip)));
      if (tip != icon.tip || adding) {
        icon.tip = tip;
        WriteName(icon);
      }
    }
    if (icon_changed) Draw(icon);
    if (data.uFlags & NIF_INFO) {
      const std::wstring info(data.szInfo, wcsnlen(data.szInfo, std::size(data.szInfo)));
      const std::wstring title(data.szInfoTitle,
                               wcsnlen(data.szInfoTitle, std::size(data.szInfoTitle)));
      const bool texts_changed = info != icon.info || title != icon.info_title;
      icon.info = info;
      icon.info_title = title;
      // An empty balloon text cancels a balloon still waiting for a tray.
      if (info.empty()) icon.balloon_waiting = false;
      // For example, a Modify with a new icon and the same non-empty texts shows nothing, while
      // the same call without NIF_ICON shows the balloon again.
      if (!info.empty() && (adding || texts_changed || !icon_changed)) {
        SendBalloon(icon, data.uTimeout);
      }
    }
  }

  void WriteName(const Icon& icon) {
    // An undocked icon gets its name later, when Dock calls this.
    if (!icon.xid) return;
    const std::string utf8 = base::WideToUTF8(icon.tip);
    for (Atom property : {atoms_.net_wm_name, static_cast<Atom>(XA_WM_NAME)}) {
      XChangeProperty(display_, icon.xid, property, atoms_.utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(utf8.data()),
                      static_cast<int>(utf8.size()));
    }
  }

  // The tray's owner window, watched so that its end is seen.
  void FindManager() {
    // The grab keeps other clients from changing the selection owner between the lookup and
    // XSelectInput, so this owner's DestroyNotify cannot be missed.
    XGrabServer(display_);
    manager_ = XGetSelectionOwner(display_, atoms_.selection);
    if (manager_) XSelectInput(display_, manager_, StructureNotifyMask);
    XUngrabServer(display_);
  }

  // The visual the tray asks icons to use, when it names a 32-bit one.
  bool TrayVisual(XVisualInfo* out) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display_, manager_, atoms_.visual, 0, 1, False, XA_VISUALID, &type,
                           &format, &count, &after, &data) == Success &&
        type == XA_VISUALID && format == 32 && count == 1) {
      XVisualInfo wanted{};
      wanted.visualid = static_cast<VisualID>(*reinterpret_cast<unsigned long*>(data));
      wanted.screen = screen_;
      int n = 0;
      XVisualInfo* infos =
          XGetVisualInfo(display_, VisualIDMask | VisualScreenMask, &wanted, &n);
      // Only a visual of depth 32 is accepted; otherwise Dock falls back to the default visual.
      if (infos && n > 0 && infos[0].depth == 32) {
        *out = infos[0];
        found = true;
      }
      if (infos) XFree(infos);
    }
    if (data) XFree(data);
    return found;
  }

  void Dock(Icon& icon) {
    // Nothing happens without a tray, or when the icon is already docked.
    if (!manager_ || icon.xid) return;
    XVisualInfo info{};
    XSetWindowAttributes attrs{};
    unsigned long mask = CWEventMask | CWBorderPixel;
    attrs.event_mask = ButtonPressMask | ButtonReleaseMask | ExposureMask | StructureNotifyMask;
    attrs.border_pixel = 0;
    if (TrayVisual(&info)) {
      icon.visual = info.visual;
      icon.depth = 32;
      // A non-default visual needs its own colormap, and a background pixel of 0 is fully
      // transparent in 32-bit ARGB.
      icon.colormap = XCreateColormap(display_, root_, info.visual, AllocNone);
      attrs.colormap = icon.colormap;
      attrs.background_pixel = 0;  // transparent
      mask |= CWColormap | CWBackPixel;
    } else {
      icon.visual = DefaultVisual(display_, screen_);
      icon.depth = DefaultDepth(display_, screen_);
      icon.colormap = None;
      attrs.background_pixmap = ParentRelative;  // the tray shows through
      mask |= CWBackPixmap;
    }
    icon.width = icon.height = kDefaultSize;
    // The window is created at the root, and the tray reparents it after the dock request.
    icon.xid = XCreateWindow(display_, root_, 0, 0, icon.width, icon.height, 0, icon.depth,
                             InputOutput, icon.visual, mask, &attrs);
    if (!icon.xid) {
      if (icon.colormap) XFreeColormap(display_, icon.colormap);
      icon.colormap = None;
      return;
    }
    icon.gc = XCreateGC(display_, icon.xid, 0, nullptr);
    // by_xid_ lets Handle map an event's window back to its icon.
    by_xid_[icon.xid] = Key{icon.hwnd, icon.id};
    // XEmbed version 0 with the mapped flag, asking the embedder to map the window.
    const long xembed_info[2] = {0 /* version */, kXEmbedMapped};
    XChangeProperty(display_, icon.xid, atoms_.xembed_info, atoms_.xembed_info, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(xembed_info), 2);
    XClassHint* cls = XAllocClassHint();
    // The strings live until XSetClassHint has copied them to the server.
    std::string res_name = program_invocation_short_name ? program_invocation_short_name : "";
    std::string res_class = "TrayIcon";
    cls->res_name = res_name.data();
    cls->res_class = res_class.data();
    XSetClassHint(display_, icon.xid, cls);
    XFree(cls);
    WriteName(icon);
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = PMinSize;
    hints->min_width = hints->min_height = 16;
    XSetWMNormalHints(display_, icon.xid, hints);
    XFree(hints);
    SendOpcode(manager_, kRequestDock, static_cast<long>(icon.xid), 0, 0);
    // A balloon given before docking is sent only after the dock request, so the tray knows the
    // window first.
    if (icon.balloon_waiting && !icon.info.empty()) SendBalloon(icon, icon.balloon_timeout);
  }

  void Undock(Icon& icon) {
    if (!icon.xid) return;
    by_xid_.erase(icon.xid);
    if (icon.gc) XFreeGC(display_, icon.gc);
    XDestroyWindow(display_, icon.xid);
    if (icon.colormap) XFreeColormap(display_, icon.colormap);
    icon.xid = 0;
    icon.gc = nullptr;
    icon.colormap = None;
    // The double-click state is reset, so a press on a later window never pairs with an older one.
    icon.pressed_once = false;
  }

  void SendOpcode(::Window window, long opcode, long a, long b, long c) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = atoms_.opcode;
    e.xclient.format = 32;
    // The message carries the time, the opcode and up to three arguments; it goes to the tray's
    // window.
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = opcode;
    e.xclient.data.l[2] = a;
    e.xclient.data.l[3] = b;
    e.xclient.data.l[4] = c;
    XSendEvent(display_, manager_, False, NoEventMask, &e);
  }

  void SendBalloon(Icon& icon, UINT timeout_ms) {
    icon.balloon_timeout = timeout_ms;
    // Not docked yet: the balloon waits for the tray.
    icon.balloon_waiting = !icon.xid || !manager_;
    if (icon.balloon_waiting) return;
    std::wstring text = icon.info;
    // The title and text are joined with a newline into one message.
    if (!icon.info_title.empty()) text = icon.info_title + L"\n" + icon.info;
    const std::string utf8 = base::WideToUTF8(text);
    const long timeout = timeout_ms ? static_cast<long>(timeout_ms) : kBalloonTimeoutMs;
    // Each balloon gets a new id, which is carried in the header and the data messages' window.
    const long id = ++balloon_id_;
    {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = icon.xid;
      e.xclient.message_type = atoms_.opcode;
      e.xclient.format = 32;
      e.xclient.data.l[0] = CurrentTime;
      e.xclient.data.l[1] = kBeginMessage;
      // The header gives the timeout, the byte length and the id; the text follows in separate
      // data messages.
      e.xclient.data.l[2] = timeout;
      e.xclient.data.l[3] = static_cast<long>(utf8.size());
      e.xclient.data.l[4] = id;
      XSendEvent(display_, manager_, False, NoEventMask, &e);
    }
    // The text is sent in 20-byte pieces: 45 bytes make 3 messages of 20, 20 and 5, with the rest
    // of the last one left zero by e{}.
    for (std::size_t at = 0; at < utf8.size(); at += 20) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = icon.xid;
      e.xclient.message_type = atoms_.message_data;
      e.xclient.format = 8;
      std::memcpy(e.xclient.data.b, utf8.data() + at, std::min<std::size_t>(20, utf8.size() - at));
      XSendEvent(display_, manager_, False, NoEventMask, &e);
    }
  }

  // Draws the icon's image, scaled to the window's smaller side and centred.
  void Draw(Icon& icon) {
    if (!icon.xid || !icon.gc) return;
    XWindowAttributes a{};
    // Nothing is drawn while the window is unmapped. Otherwise the size is recorded, so
    // ConfigureNotify can tell a real resize.
    if (!XGetWindowAttributes(display_, icon.xid, &a) || a.map_state != IsViewable) return;
    icon.width = a.width;
    icon.height = a.height;
    const int size = std::min(a.width, a.height);
    if (size <= 0) return;
    // A centred square: a 32x24 window gives size 24 and left 4.
    const int left = (a.width - size) / 2, top = (a.height - size) / 2;
    XClearWindow(display_, icon.xid);
    // The window is cleared even without an image, so an icon whose decode failed shows the tray
    // behind it.
    if (icon.image.width <= 0) return;
    std::vector<BYTE> pixels = Scale(icon.image, size);
    if (icon.depth != 32) {
      // No alpha on the window: blend over what the tray shows behind it.
      XImage* behind = XGetImage(display_, icon.xid, left, top, size, size, AllPlanes, ZPixmap);
      for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
          BYTE* p = &pixels[(static_cast<std::size_t>(y) * size + x) * 4];
          const unsigned long under = behind ? XGetPixel(behind, x, y) : 0;
          const unsigned back[3] = {static_cast<unsigned>(under & 0xff),
                                    static_cast<unsigned>((under >> 8) & 0xff),
                                    static_cast<unsigned>((under >> 16) & 0xff)};
          for (int c = 0; c < 3; ++c) {
            // Composites premultiplied colour over the background: colour 100 at alpha 128 over
            // 200 gives 100 + (200*127+127)/255 = 200.
            p[c] = static_cast<BYTE>(p[c] + (back[c] * (255 - p[3]) + 127) / 255);
          }
          p[3] = 255;
        }
      }
      if (behind) XDestroyImage(behind);
    }
    // The XImage wraps the vector's memory at 32 bits per pixel, with a stride of size*4.
    XImage* image = XCreateImage(display_, icon.visual, icon.depth, ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), size, size, 32, size * 4);
    if (!image) return;
    XPutImage(display_, icon.xid, icon.gc, image, 0, 0, left, top, size, size);
    // With data nulled, XDestroyImage does not free memory the vector owns.
    image->data = nullptr;  // the vector keeps its pixels
    XDestroyImage(image);
  }

  Icon* FindX(::Window xid) {
    auto it = by_xid_.find(xid);
    if (it == by_xid_.end()) return nullptr;
    auto icon = icons_.find(it->second);
    // Null when the window is unknown, or its icon has been deleted.
    return icon == icons_.end() ? nullptr : &icon->second;
  }

  void Loop() {
    for (;;) {
      // Clicks and tray losses are collected under the lock and acted on after it is released.
      std::vector<std::pair<Key, UINT>> clicks;
      std::vector<Key> tray_lost;
      bool lost;
      {
        std::lock_guard lock(mu_);
        // stop_ is checked under the lock, so the destructor's join follows at most one more pass.
        if (stop_) return;
        if (!Lost()) {
          // XPending flushes what the handling asked for and takes in what
          // came meanwhile, so it is the last call before the wait: a flush
          // after it could read an event into Xlib's queue that the poll
          // below would never see.
          while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            Handle(event, &clicks, &tray_lost);
          }
        }
        lost = Lost();
      }
      if (lost) {
        // The server went away: the program closes through the UI loop,
        // and this thread waits only to be stopped.
        ReportDisplayLost();
        // After a loss, only the eventfd is polled and drained, so the loop sleeps until the
        // destructor sets stop_ and wakes it.
        while (!stop_) {
          pollfd wake{wake_fd_, POLLIN, 0};
          if (poll(&wake, 1, -1) > 0) {
            std::uint64_t count;
            [[maybe_unused]] const ssize_t r = read(wake_fd_, &count, sizeof count);
          }
        }
        return;
      }
      // The window layer is called with no lock held.
      for (const auto& [key, mouse] : clicks) {
        UINT callback = 0;
        {
          std::lock_guard lock(mu_);
          auto it = icons_.find(key);
          // The callback is looked up again, because the icon may have been deleted or modified
          // after the click was gathered.
          if (it != icons_.end()) callback = it->second.callback;
        }
        if (callback) PostMessageW(key.first, callback, key.second, static_cast<LPARAM>(mouse));
      }
      for (const Key& key : tray_lost) {
        PostMessageW(key.first, TrayIconLostMessage(), key.second, 0);
      }
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      // The socket and the eventfd are both waited on. A wake drains the counter, so the next poll
      // blocks again.
      if (poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN)) {
        std::uint64_t count;
        [[maybe_unused]] const ssize_t r = read(wake_fd_, &count, sizeof count);
      }
    }
  }

  // The server went away. Xlib then keeps the connection to the one thread
  // that met the loss: nobody else may call it any more, so every use under
  // mu_ asks first.
  bool Lost() const { return X11ConnectionLost(display_); }

  void Wake() {
    const std::uint64_t one = 1;
    // Adds 1 to the counter; several wakes before a read collapse into one.
    [[maybe_unused]] const ssize_t r = write(wake_fd_, &one, sizeof one);
  }

  // Gathers the clicks to post, and the icons whose tray went away with
  // no other to take them in.
  void Handle(const XEvent& event, std::vector<std::pair<Key, UINT>>* clicks,
              std::vector<Key>* tray_lost) {
    // A MANAGER message carries the selection atom in l[1] and the new owner window in l[2].
    if (event.type == ClientMessage && event.xclient.window == root_ &&
        event.xclient.message_type == atoms_.manager &&
        static_cast<Atom>(event.xclient.data.l[1]) == atoms_.selection) {
      // A tray started: the icons go to it (unless they are there already,
      // having found it when the one before went away).
      const auto owner = static_cast<::Window>(event.xclient.data.l[2]);
      if (manager_ && owner == manager_) return;
      if (manager_) {
        // A different owner replaces the tray, so icons docked to the old one are first taken
        // back.
        for (auto& [key, icon] : icons_) Undock(icon);
      }
      FindManager();
      if (manager_) {
        told_no_manager_ = false;
        for (auto& [key, icon] : icons_) Dock(icon);
      }
      return;
    }
    if (event.type == DestroyNotify && manager_ && event.xdestroywindow.window == manager_) {
      // The tray went away with our windows: wait for the next one.
      manager_ = None;
      std::vector<Key> shown;
      for (auto& [key, icon] : icons_) {
        // Only the icons that were docked are reported lost to the window layer.
        if (icon.xid) shown.push_back(key);
        Undock(icon);
      }
      FindManager();
      if (manager_) {
        for (auto& [key, icon] : icons_) Dock(icon);
      } else if (!icons_.empty()) {
        LOG(INFO) << "the system tray went away; the icon is docked when one starts";
        // Reported only when no other tray took over; otherwise the icons were docked again at
        // once.
        tray_lost->insert(tray_lost->end(), shown.begin(), shown.end());
      }
      return;
    }
    Icon* icon = FindX(event.xany.window);
    if (!icon) return;
    const Key key{icon->hwnd, icon->id};
    switch (event.type) {
      case Expose:
        if (event.xexpose.count == 0) Draw(*icon);
        break;
      case MapNotify:
        Draw(*icon);
        break;
      case ConfigureNotify:
        // Only a real size change redraws, since the image is scaled to the window.
        if (event.xconfigure.width != icon->width || event.xconfigure.height != icon->height) {
          Draw(*icon);
        }
        break;
      case ButtonPress:
        if (event.xbutton.button == Button1) {
          const Time now = event.xbutton.time;
          // For example, presses at server times 1000 and 1300 with a limit of 500 give DOWN and
          // then DBLCLK; a third press starts a new pair.
          if (icon->pressed_once && now - icon->press_time <= GetDoubleClickTime()) {
            icon->pressed_once = false;
            clicks->emplace_back(key, WM_LBUTTONDBLCLK);
          } else {
            icon->pressed_once = true;
            icon->press_time = now;
            clicks->emplace_back(key, WM_LBUTTONDOWN);
          }
        } else {
          icon->pressed_once = false;  // another button parts two presses
          // A middle-button press only breaks the pair and posts nothing.
          if (event.xbutton.button == Button3) clicks->emplace_back(key, WM_RBUTTONDOWN);
        }
        break;
      case ButtonRelease:
        if (event.xbutton.button == Button1) clicks->emplace_back(key, WM_LBUTTONUP);
        if (event.xbutton.button == Button3) clicks->emplace_back(key, WM_RBUTTONUP);
        break;
      case DestroyNotify:
        // Destroyed by someone else (the tray, say): dock afresh.
        if (event.xdestroywindow.window == icon->xid) {
          by_xid_.erase(icon->xid);
          if (icon->gc) XFreeGC(display_, icon->gc);
          if (icon->colormap) XFreeColormap(display_, icon->colormap);
          icon->gc = nullptr;
          icon->colormap = None;
          icon->xid = 0;
          icon->pressed_once = false;
          Dock(*icon);
        }
        break;
      default:
        break;
    }
  }

  Display* const display_;
  const int wake_fd_;
  int screen_ = 0;
  ::Window root_ = 0;
  Atoms atoms_{};
  std::mutex mu_;
  ::Window manager_ = None;
  // Keeps the "no tray" message to one log line until a tray appears.
  bool told_no_manager_ = false;
  std::map<Key, Icon> icons_;
  std::map<::Window, Key> by_xid_;
  std::uint64_t next_order_ = 0;
  long balloon_id_ = 0;
  // Atomic because the lost-connection wait in Loop reads it without the lock.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Serialises StartDesktopTrayHost and StopDesktopTrayHost.
std::mutex desktop_mu;
// Remembers which host this code installed, without keeping it alive, so that Stop removes only
// that one.
std::weak_ptr<TrayHost>& Installed() {
  static auto* installed = new std::weak_ptr<TrayHost>;
  return *installed;
}

}  // namespace

std::shared_ptr<TrayHost> CreateXEmbedTrayHost(std::string* error) {
  Display* display = nullptr;
  int wake_fd = -1;
  // On failure, `error` is set by OpenX11Connection and nothing is left open.
  if (!OpenX11Connection(&display, &wake_fd, error)) return nullptr;
  return std::make_shared<XEmbedTrayHost>(display, wake_fd);
}

void StartDesktopTrayHost() {
  std::lock_guard lock(desktop_mu);
  // An already installed host, whichever code installed it, is left in place.
  if (GetTrayHost()) return;
  std::string error;
  auto host = CreateXEmbedTrayHost(&error);
  if (!host) {
    LOG(WARNING) << "no tray icon: " << error;
    return;
  }
  Installed() = host;
  SetTrayHost(std::move(host));
}

void StopDesktopTrayHost() {
  // Declared outside the lock's scope, so that if this is the last reference, the host is
  // destroyed after desktop_mu is released.
  std::shared_ptr<TrayHost> host;
  {
    std::lock_guard lock(desktop_mu);
    host = Installed().lock();
    Installed().reset();
    // A host installed by other code, or none at all, is left alone.
    if (!host || GetTrayHost() != host) return;
    SetTrayHost(nullptr);
  }
  // The last reference ends the host's thread and connection here.
}

}  // namespace win::internal
