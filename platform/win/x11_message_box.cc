/*
 * Opens and watches X display connections, reads window-manager facts from root-window properties,
 * and runs a message box window drawn with Xft. OpenX11Connection installs the process-wide error
 * handlers, opens DISPLAY and an eventfd, and registers an exit handler. On a loss, that handler
 * adds the Display to a shared set and writes the eventfd, instead of letting Xlib end the
 * program; X11ConnectionLost and CloseX11Connection consult that set. X11MessageBox computes its
 * layout once in the constructor, maps its window, and then turns the events HandleEvent is fed
 * into an answer. RunX11MessageBoxOnOwnConnection drives one box on a private connection until it
 * answers or the connection is lost.
 */
#include "platform/win/x11_message_box.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/base/log.h"
#include "platform/base/utf.h"
#include "platform/win/core.h"

#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace win::internal {
namespace {

// Lines whose measured width passes this many pixels are wrapped; together with the margins and
// button sizes below, it decides the window size in Layout.
constexpr int kWrapWidth = 420;
constexpr int kMargin = 20;
constexpr int kButtonWidth = 84;
constexpr int kButtonHeight = 28;
constexpr int kButtonGap = 10;
// A CJK-capable sans-serif face, found through fontconfig.
constexpr char kFontPattern[] = "sans-serif:lang=zh-cn:pixelsize=14";

// Turns a protocol error into a log line; returning 0 lets the program go on past the failed
// request.
int XErrorLogger(Display* display, XErrorEvent* error) {
  char text[256] = {};
  XGetErrorText(display, error->error_code, text, sizeof text);
  LOG(WARNING) << "X error: " << text << " (request " << static_cast<int>(error->request_code)
               << "." << static_cast<int>(error->minor_code) << ", resource 0x" << std::hex
               << error->resourceid << ")";
  return 0;
}

// Connections whose server went away. Only the exit handler and the
// owners' questions touch it, never while an Xlib call of theirs holds it.
std::mutex& LostMutex() {
  // Allocated and never deleted, so the mutex and set are never destroyed and stay usable from a
  // handler or thread still running while the program exits.
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::set<Display*>& Lost() {
  static auto* lost = new std::set<Display*>;
  return *lost;
}

// On a break, Xlib calls this before the exit handler. So the first call finds the connection
// unmarked and logs, OnConnectionLost then marks it, and later calls stay quiet.
int XIOErrorLogger(Display* display) {
  // Called again by every later call on the dead connection: once is enough.
  if (!X11ConnectionLost(display)) LOG(ERROR) << "the X display connection was lost";
  return 0;
}

// Xlib ends the program after a connection's I/O error unless the
// connection has an exit handler that returns; this one marks the
// connection and wakes its owner, which stops reading it and reports the
// loss from outside Xlib. The Xlib call under way then returns.
void OnConnectionLost(Display* display, void* wake_fd) {
  {
    // The lock is released before the eventfd write, so no system call is made while holding it.
    std::lock_guard<std::mutex> lock(LostMutex());
    Lost().insert(display);
  }
  // The descriptor travels as the handler's opaque pointer; -1 means there is no loop to wake, as
  // with the message box's own connection.
  const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(wake_fd));
  if (fd >= 0) {
    const std::uint64_t one = 1;
    // Adds 1 to the eventfd counter, which makes it readable and returns the owner's poll.
    [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
  }
}

// The exit handler for `display`; `wake_fd` (or -1) is written on a loss.
void WatchConnection(Display* display, int wake_fd) {
  // The exit handler is set per connection, while the error handlers in InstallX11ErrorHandler are
  // process-wide.
  XSetIOErrorExitHandler(display, OnConnectionLost,
                         reinterpret_cast<void*>(static_cast<std::intptr_t>(wake_fd)));
}

Atom Intern(Display* d, const char* name) { return XInternAtom(d, name, False); }

// Packs three 8-bit channels as 0xRRGGBB; for example, Rgb(0xf0, 0xf0, 0xf0) gives 0xf0f0f0, used
// directly as a pixel value.
unsigned long Rgb(int r, int g, int b) {
  return (static_cast<unsigned long>(r) << 16) | (g << 8) | b;
}

}  // namespace

void InstallX11ErrorHandler() {
  static std::once_flag once;
  // call_once makes concurrent first callers install the handlers exactly once.
  std::call_once(once, [] {
    XSetErrorHandler(XErrorLogger);
    XSetIOErrorHandler(XIOErrorLogger);
  });
}

bool OpenX11Connection(Display** display, int* wake_fd, std::string* error) {
  InstallX11ErrorHandler();
  const char* name = getenv("DISPLAY");
  // An empty DISPLAY is treated the same as an unset one.
  if (!name || !*name) {
    if (error) *error = "DISPLAY is not set";
    return false;
  }
  *display = XOpenDisplay(name);
  if (!*display) {
    if (error) *error = std::string("cannot open the display ") + name;
    return false;
  }
  *wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (*wake_fd < 0) {
    // The display is closed so that a failure leaves nothing open, as the header promises.
    XCloseDisplay(*display);
    *display = nullptr;
    if (error) *error = "eventfd failed";
    return false;
  }
  // The exit handler is registered only once both resources exist, so it always has a valid
  // descriptor to write.
  WatchConnection(*display, *wake_fd);
  return true;
}

bool X11ConnectionLost(Display* display) {
  std::lock_guard<std::mutex> lock(LostMutex());
  return Lost().contains(display);
}

void CloseX11Connection(Display* display) {
  // After a loss Xlib holds the connection for the thread that met it, and
  // any other thread's call would wait for ever: a lost connection is left
  // as it is (the program is ending), and keeps its mark.
  if (X11ConnectionLost(display)) return;
  XCloseDisplay(display);
}

bool X11HasWindowManager(Display* display) {
  const ::Window root = DefaultRootWindow(display);
  const Atom check = Intern(display, "_NET_SUPPORTING_WM_CHECK");
  // Reads a single WINDOW value of the check property from `w`. It fails on a missing property, a
  // wrong type or format, or a failed request, and frees the data in every case.
  auto read = [&](::Window w, ::Window* out) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool ok = false;
    if (XGetWindowProperty(display, w, check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        type == XA_WINDOW && format == 32 && count == 1) {
      *out = *reinterpret_cast<::Window*>(data);
      ok = true;
    }
    if (data) XFree(data);
    return ok;
  };
  ::Window child = None, again = None;
  // The child must name itself. A root property left by a window manager that has exited names a
  // window that no longer answers, so the second read fails.
  return read(root, &child) && child != None && read(child, &again) && again == child;
}

RECT X11WorkArea(Display* display) {
  const int screen = DefaultScreen(display);
  // Without a usable _NET_WORKAREA, the whole screen is the work area.
  RECT area{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Only the first four values are read, i.e. the first desktop's x, y, width and height; Xlib
  // hands format-32 data over as longs.
  if (XGetWindowProperty(display, DefaultRootWindow(display), Intern(display, "_NET_WORKAREA"),
                         0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      type == XA_CARDINAL && format == 32 && count >= 4) {
    const long* v = reinterpret_cast<long*>(data);
    // For example, {0, 30, 1920, 1050} becomes RECT{0, 30, 1920, 1080}; a zero or negative size
    // keeps the screen.
    if (v[2] > 0 && v[3] > 0) {
      area = RECT{static_cast<LONG>(v[0]), static_cast<LONG>(v[1]),
                  static_cast<LONG>(v[0] + v[2]), static_cast<LONG>(v[1] + v[3])};
    }
  }
  if (data) XFree(data);
  return area;
}

// Keeps the Xft types out of the header. `color` records whether XftColorAllocName succeeded, so
// the destructor frees the colour only then.
struct X11MessageBox::Xft {
  XftFont* font = nullptr;
  XftDraw* draw = nullptr;
  XftColor text{};
  bool color = false;
};

X11MessageBox::X11MessageBox(Display* display, const MessageBoxRequest& request,
                             const RECT& centre_on, ::Window transient_for)
    : display_(display), type_(request.type), caption_(request.caption), text_(request.text) {
  const int screen = DefaultScreen(display_);
  xft_ = new Xft;
  // The font may be null; Layout and Draw then use fixed character widths and line heights and
  // draw no text.
  xft_->font = XftFontOpenName(display_, screen, kFontPattern);
  // The low four bits of the type pick the buttons, and any other value gives a single OK. The
  // first button is the default one: Enter answers it and it gets the blue border.
  switch (type_ & 0x0f) {
    case MB_RETRYCANCEL:
      buttons_ = {{L"重试", IDRETRY}, {L"取消", IDCANCEL}};
      break;
    case MB_OKCANCEL:
      buttons_ = {{L"确定", IDOK}, {L"取消", IDCANCEL}};
      break;
    default:
      buttons_ = {{L"确定", IDOK}};
      break;
  }
  // Layout must run before the window is created, because it yields width_ and height_.
  Layout();
  // Centres on the given rectangle: for example, 0..1920 with width_ 300 gives x 810. The clamps
  // below keep a box larger than the area from starting off-screen to the left or top.
  int x = (centre_on.left + centre_on.right - width_) / 2;
  int y = (centre_on.top + centre_on.bottom - height_) / 2;
  x = std::max(0, x);
  y = std::max(0, y);

  XSetWindowAttributes attrs{};
  attrs.background_pixel = Rgb(0xf0, 0xf0, 0xf0);
  attrs.border_pixel = Rgb(0x80, 0x80, 0x80);
  attrs.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask |
                     StructureNotifyMask | FocusChangeMask;
  window_ = XCreateWindow(display_, RootWindow(display_, screen), x, y, width_, height_, 1,
                          CopyFromParent, InputOutput, CopyFromParent,
                          CWBackPixel | CWBorderPixel | CWEventMask, &attrs);

  const std::string title = base::WideToUTF8(caption_);
  const Atom utf8 = Intern(display_, "UTF8_STRING");
  // The title is written both as _NET_WM_NAME and as WM_NAME, with the UTF8_STRING type on both.
  XChangeProperty(display_, window_, Intern(display_, "_NET_WM_NAME"), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  XChangeProperty(display_, window_, XA_WM_NAME, utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  // Taking part in WM_DELETE_WINDOW makes the close button arrive as a ClientMessage, which
  // HandleEvent answers with CancelAnswer.
  Atom protocols[] = {Intern(display_, "WM_DELETE_WINDOW")};
  XSetWMProtocols(display_, window_, protocols, 1);
  const Atom dialog = Intern(display_, "_NET_WM_WINDOW_TYPE_DIALOG");
  XChangeProperty(display_, window_, Intern(display_, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&dialog), 1);
  if (transient_for != None) XSetTransientForHint(display_, window_, transient_for);
  XSizeHints* hints = XAllocSizeHints();
  // Equal minimum and maximum sizes fix the box's size; USPosition asks the window manager to keep
  // the computed x and y.
  hints->flags = PPosition | USPosition | PMinSize | PMaxSize;
  hints->x = x;
  hints->y = y;
  hints->min_width = hints->max_width = width_;
  hints->min_height = hints->max_height = height_;
  XSetWMNormalHints(display_, window_, hints);
  XFree(hints);
  XWMHints* wm = XAllocWMHints();
  wm->flags = InputHint;
  wm->input = True;
  XSetWMHints(display_, window_, wm);
  XFree(wm);
  XClassHint* cls = XAllocClassHint();
  // Static arrays, because XClassHint holds non-const char pointers.
  static char kName[] = "tamwick-message-box";
  static char kClass[] = "TamwickMessageBox";
  cls->res_name = kName;
  cls->res_class = kClass;
  XSetClassHint(display_, window_, cls);
  XFree(cls);

  // The draw target is created after the window, since it renders into it.
  xft_->draw = XftDrawCreate(display_, window_, DefaultVisual(display_, screen),
                             DefaultColormap(display_, screen));
  xft_->color = XftColorAllocName(display_, DefaultVisual(display_, screen),
                                  DefaultColormap(display_, screen), "black", &xft_->text);
  XMapRaised(display_, window_);
  // Flushed so the window appears before the caller starts waiting for events.
  XFlush(display_);
}

X11MessageBox::~X11MessageBox() {
  const int screen = DefaultScreen(display_);
  // Xft resources are released before the window they draw into is destroyed.
  if (xft_->color) {
    XftColorFree(display_, DefaultVisual(display_, screen), DefaultColormap(display_, screen),
                 &xft_->text);
  }
  if (xft_->draw) XftDrawDestroy(xft_->draw);
  if (xft_->font) XftFontClose(display_, xft_->font);
  delete xft_;
  if (window_) XDestroyWindow(display_, window_);
  XFlush(display_);
}

int X11MessageBox::CancelAnswer() const {
  // IDCANCEL if any button answers it, else IDOK, so Escape or closing a single-OK box answers OK.
  for (const Button& b : buttons_) {
    if (b.answer == IDCANCEL) return IDCANCEL;
  }
  return IDOK;
}

void X11MessageBox::Layout() {
  auto measure = [&](const std::wstring& s) {
    // Without a font, each character counts as 8 pixels; with one, the advance width xOff is used.
    if (!xft_->font || s.empty()) return static_cast<int>(s.size()) * 8;
    XGlyphInfo info{};
    XftTextExtents32(display_, xft_->font, reinterpret_cast<const FcChar32*>(s.data()),
                     static_cast<int>(s.size()), &info);
    return static_cast<int>(info.xOff);
  };
  // Wraps each paragraph at the wrap width: at the last space when the line
  // has one, else between characters (Chinese text has no spaces).
  lines_.clear();
  std::wstring paragraph;
  auto wrap = [&](const std::wstring& text) {
    std::wstring line;
    for (wchar_t c : text) {
      line.push_back(c);
      // A line that still fits, or a single character wider than the limit, is kept and grows on.
      if (measure(line) <= kWrapWidth || line.size() == 1) continue;
      // The search stops before the character just added. A space at position 0 is not used, since
      // breaking there would leave an empty line.
      const auto space = line.find_last_of(L' ', line.size() - 2);
      if (space != std::wstring::npos && space > 0) {
        // For example, "hello world" overflowing at 'd' gives the line "hello" and keeps "world";
        // the space itself is dropped.
        lines_.push_back(line.substr(0, space));
        line = line.substr(space + 1);
      } else {
        // With no usable space, the character that overflowed starts the next line.
        line.pop_back();
        lines_.push_back(line);
        line.assign(1, c);
      }
    }
    // The last line is pushed even when empty, so a blank paragraph or empty text still takes one
    // line's height.
    lines_.push_back(line);
  };
  for (wchar_t c : text_) {
    // Carriage returns are dropped, so CRLF counts as one break.
    if (c == L'\r') continue;
    if (c == L'\n') {
      wrap(paragraph);
      paragraph.clear();
    } else {
      paragraph.push_back(c);
    }
  }
  wrap(paragraph);
  int text_width = 0;
  for (const auto& l : lines_) text_width = std::max(text_width, measure(l));
  const int line_height =
      xft_->font ? xft_->font->ascent + xft_->font->descent + 4 : 18;
  // For n buttons, n*94-10 pixels: for example, 2 buttons give 178.
  const int buttons_width = static_cast<int>(buttons_.size()) * (kButtonWidth + kButtonGap) -
                            kButtonGap;
  // The content is at least 200 pixels wide: text 300 with buttons 178 gives width_ 340.
  width_ = std::max({text_width, buttons_width, 200}) + 2 * kMargin;
  const int text_height = static_cast<int>(lines_.size()) * line_height;
  // For example, 3 lines of 21 pixels give 20+63+20+28+14 = 145.
  height_ = kMargin + text_height + kMargin + kButtonHeight + 14;
  // The buttons sit right-aligned, 14 pixels above the bottom edge.
  int x = width_ - kMargin - buttons_width;
  for (Button& b : buttons_) {
    b.x = x;
    b.y = height_ - 14 - kButtonHeight;
    b.width = kButtonWidth;
    b.height = kButtonHeight;
    b.label_width = measure(b.label);
    x += kButtonWidth + kButtonGap;
  }
}

void X11MessageBox::Draw() {
  // A GC is created and freed on each draw, since only the button fills and borders use it.
  GC gc = XCreateGC(display_, window_, 0, nullptr);
  XClearWindow(display_, window_);
  const int ascent = xft_->font ? xft_->font->ascent : 12;
  const int line_height =
      xft_->font ? xft_->font->ascent + xft_->font->descent + 4 : 18;
  // y is the baseline of the first line; empty or undrawable lines still advance it.
  int y = kMargin + ascent;
  for (const auto& line : lines_) {
    if (xft_->font && xft_->draw && !line.empty()) {
      XftDrawString32(xft_->draw, &xft_->text, xft_->font, kMargin, y,
                      reinterpret_cast<const FcChar32*>(line.data()),
                      static_cast<int>(line.size()));
    }
    y += line_height;
  }
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    const Button& b = buttons_[i];
    XSetForeground(display_, gc, static_cast<int>(i) == pressed_ ? Rgb(0xcc, 0xe4, 0xf7)
                                                                   : Rgb(0xfd, 0xfd, 0xfd));
    XFillRectangle(display_, window_, gc, b.x, b.y, b.width, b.height);
    // Only the first, default button gets the blue border.
    XSetForeground(display_, gc, i == 0 ? Rgb(0x00, 0x78, 0xd7) : Rgb(0xad, 0xad, 0xad));
    XDrawRectangle(display_, window_, gc, b.x, b.y, b.width - 1, b.height - 1);
    if (xft_->font && xft_->draw) {
      const int tx = b.x + (b.width - b.label_width) / 2;
      // Centres the baseline vertically: for example, height 28, ascent 13 and descent 3 give b.y
      // + 19.
      const int ty = b.y + (b.height + xft_->font->ascent - xft_->font->descent) / 2;
      XftDrawString32(xft_->draw, &xft_->text, xft_->font, tx, ty,
                      reinterpret_cast<const FcChar32*>(b.label.data()),
                      static_cast<int>(b.label.size()));
    }
  }
  XFreeGC(display_, gc);
  XFlush(display_);
}

int X11MessageBox::ButtonAt(int x, int y) const {
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    const Button& b = buttons_[i];
    // Button rectangles are half-open, and -1 means the point is on no button.
    if (x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::optional<int> X11MessageBox::HandleEvent(XEvent& event) {
  // Events of other windows return nothing, so a caller can pass every event of the connection.
  if (event.xany.window != window_) return std::nullopt;
  switch (event.type) {
    case Expose:
      // Only the last Expose of a series redraws, and Draw repaints the whole window.
      if (event.xexpose.count == 0) Draw();
      break;
    case MapNotify:
      // Without a window manager nobody else gives the box the keyboard.
      XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
      XRaiseWindow(display_, window_);
      XFlush(display_);
      break;
    case KeyPress: {
      // Level 0 is used, so modifiers do not change which key matches.
      const KeySym sym = XLookupKeysym(&event.xkey, 0);
      if (sym == XK_Return || sym == XK_KP_Enter) return buttons_.front().answer;
      if (sym == XK_Escape) return CancelAnswer();
      break;
    }
    case ButtonPress:
      if (event.xbutton.button == Button1) {
        // pressed_ becomes -1 when the press is on no button, which also removes any highlight.
        pressed_ = ButtonAt(event.xbutton.x, event.xbutton.y);
        Draw();
      }
      break;
    case ButtonRelease:
      if (event.xbutton.button == Button1) {
        const int at = ButtonAt(event.xbutton.x, event.xbutton.y);
        const int was = pressed_;
        pressed_ = -1;
        // Only a release over the same button that was pressed answers. Releasing elsewhere drops
        // the press and redraws without the highlight.
        if (at >= 0 && at == was) return buttons_[at].answer;
        Draw();
      }
      break;
    case ClientMessage:
      if (event.xclient.message_type == Intern(display_, "WM_PROTOCOLS") &&
          event.xclient.format == 32 &&
          static_cast<Atom>(event.xclient.data.l[0]) == Intern(display_, "WM_DELETE_WINDOW")) {
        return CancelAnswer();
      }
      break;
    default:
      break;
  }
  return std::nullopt;
}

int RunX11MessageBoxOnOwnConnection(const MessageBoxRequest& request,
                                    std::optional<RECT> centre_on, ::Window transient_for) {
  // The answer given when no display opens or the loop ends without a choice: IDOK for an OK-only
  // box, IDCANCEL for the others.
  const int fallback = (request.type & 0x0f) == MB_OK ? IDOK : IDCANCEL;
  InstallX11ErrorHandler();
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    LOG(ERROR) << "message box: cannot open the display; answering " << fallback;
    return fallback;
  }
  // There is no eventfd here. A loss is noticed when poll returns and the loop checks
  // X11ConnectionLost.
  WatchConnection(display, -1);
  const RECT area = centre_on ? *centre_on : X11WorkArea(display);
  std::optional<int> answer;
  {
    // Scoped so that the box is destroyed before the connection is checked and closed.
    X11MessageBox box(display, request, area, transient_for);
    while (!answer && !X11ConnectionLost(display)) {
      // XPending flushes the box's requests and reads what has arrived; the queue is drained
      // before waiting, since poll cannot see queued events.
      while (!answer && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        answer = box.HandleEvent(event);
      }
      if (answer) break;
      // Waits on the socket with no timeout.
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      // EINTR only retries; other poll failures or a hung-up socket end the loop with the fallback
      // answer.
      if (poll(&fd, 1, -1) < 0 && errno != EINTR) break;
      if (fd.revents & (POLLERR | POLLHUP)) break;
    }
  }
  if (X11ConnectionLost(display)) ReportDisplayLost();
  CloseX11Connection(display);
  return answer.value_or(fallback);
}

}  // namespace win::internal
