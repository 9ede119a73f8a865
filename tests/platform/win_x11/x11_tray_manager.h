// A small system tray of the tests' own for the X11 tests: it owns the
// screen's tray selection and docks icons (XEmbed), on a connection and
// thread of its own; it goes away with the object.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "x11_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace x11_test {

// Where the tray shows, and its colour behind the icons.
inline constexpr unsigned long kTrayColour = 0x203040;
// The tray window is placed at 600,400 and is 200x40 pixels.
inline constexpr int kTrayX = 600, kTrayY = 400;

// A system tray: owns the screen's tray selection, docks icons in a row at
// 32x32 and keeps the balloons it is sent. Its own connection and thread.
class TrayManager {
 public:
  // A balloon holds the icon window the message came from and the bytes gathered for it.
  struct Balloon {
    ::Window icon;
    std::string text;
  };

  // Each manager uses its own connection. If XOpenDisplay fails, nothing else is set up, ok() is
  // false and the destructor does nothing.
  explicit TrayManager(bool offer_argb) {
    display_ = XOpenDisplay(TestDisplay().c_str());
    if (!display_) return;
    root_ = DefaultRootWindow(display_);
    selection_ = XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False);
    opcode_ = XInternAtom(display_, "_NET_SYSTEM_TRAY_OPCODE", False);
    data_ = XInternAtom(display_, "_NET_SYSTEM_TRAY_MESSAGE_DATA", False);
    xembed_info_ = XInternAtom(display_, "_XEMBED_INFO", False);
    // Override-redirect keeps any window manager from placing the tray. SubstructureNotify on it
    // reports docked icons that are destroyed or reparented away.
    XSetWindowAttributes attrs{};
    attrs.background_pixel = kTrayColour;
    attrs.override_redirect = True;
    attrs.event_mask = SubstructureNotifyMask;
    tray_ = XCreateWindow(display_, root_, kTrayX, kTrayY, 200, 40, 0, CopyFromParent,
                          InputOutput, CopyFromParent,
                          CWBackPixel | CWOverrideRedirect | CWEventMask, &attrs);
    // A 32-bit TrueColor visual is advertised through _NET_SYSTEM_TRAY_VISUAL only when the server
    // has one; otherwise the property is left unset.
    if (offer_argb) {
      XVisualInfo info{};
      if (XMatchVisualInfo(display_, DefaultScreen(display_), 32, TrueColor, &info)) {
        const unsigned long id = info.visualid;
        XChangeProperty(display_, tray_, XInternAtom(display_, "_NET_SYSTEM_TRAY_VISUAL", False),
                        XA_VISUALID, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&id), 1);
      }
    }
    XMapWindow(display_, tray_);
    // After taking the selection, a MANAGER message on the root, carrying the selection and the
    // tray window, tells waiting clients a tray exists. XSync sends it before the thread starts.
    XSetSelectionOwner(display_, selection_, tray_, CurrentTime);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = root_;
    e.xclient.message_type = XInternAtom(display_, "MANAGER", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = static_cast<long>(selection_);
    e.xclient.data.l[2] = static_cast<long>(tray_);
    XSendEvent(display_, root_, False, StructureNotifyMask, &e);
    XSync(display_, False);
    // The eventfd lets the destructor wake the poll in Loop at once instead of after its 1 s
    // timeout.
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { Loop(); });
  }

  ~TrayManager() {
    if (!display_) return;
    // stop_ is set before the wake-up is written, so the loop sees it on the pass after poll
    // returns. The join comes before close and XCloseDisplay because the thread uses both.
    stop_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t r = write(wake_, &one, sizeof one);
    thread_.join();
    close(wake_);
    XCloseDisplay(display_);  // the tray window and the selection go with it
  }

  bool ok() const { return display_ != nullptr; }

  // Copies are returned under the lock, so callers never see the vectors while Loop changes them.
  std::vector<::Window> docked() const {
    std::lock_guard lock(mu_);
    return docked_;
  }
  std::vector<Balloon> balloons() const {
    std::lock_guard lock(mu_);
    return balloons_;
  }

 private:
  // Events are drained and handled under mu_, while the poll waits outside it, so the getters are
  // blocked only during handling.
  void Loop() {
    while (!stop_) {
      {
        std::lock_guard lock(mu_);
        while (XPending(display_) > 0) {
          XEvent event;
          XNextEvent(display_, &event);
          Handle(event);
        }  // XPending flushed last: nothing waits unread while this polls
      }
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
      poll(fds, 2, 1000);
    }
  }

  void Handle(const XEvent& event) {
    if (event.type == ClientMessage && event.xclient.message_type == opcode_) {
      // Opcode 0 asks to dock the window in l[2]. Opcode 1 begins a message of l[3] bytes from the
      // sending window, which replaces any unfinished one from it. Completing at once turns a
      // zero-length message into a balloon straight away.
      const long op = event.xclient.data.l[1];
      if (op == 0) Dock(static_cast<::Window>(event.xclient.data.l[2]));
      if (op == 1) {
        pending_[event.xclient.window] = {static_cast<std::size_t>(event.xclient.data.l[3]), ""};
        Complete(event.xclient.window);
      }
      return;
    }
    if (event.type == ClientMessage && event.xclient.message_type == data_) {
      // Data for a window with no begun message is ignored.
      auto it = pending_.find(event.xclient.window);
      if (it == pending_.end()) return;
      const std::size_t left = it->second.first - it->second.second.size();
      // Each data message adds at most 20 bytes, capped at what is still owed. A 45-byte message
      // takes 20, 20 and then 5.
      it->second.second.append(event.xclient.data.b, std::min<std::size_t>(20, left));
      Complete(event.xclient.window);
      return;
    }
    // The reparent into the tray done by Dock arrives with parent == tray_ and is kept. Any other
    // reparent, or a destroy, removes the icon.
    if (event.type == DestroyNotify || (event.type == ReparentNotify &&
                                        event.xreparent.parent != tray_)) {
      const ::Window gone =
          event.type == DestroyNotify ? event.xdestroywindow.window : event.xreparent.window;
      std::erase(docked_, gone);
    }
  }

  void Complete(::Window icon) {
    auto it = pending_.find(icon);
    // Callers always have an entry for this icon, so find never returns end here. The balloon is
    // recorded only once the gathered bytes reach the declared length.
    if (it->second.second.size() < it->second.first) return;
    balloons_.push_back(Balloon{icon, it->second.second});
    pending_.erase(it);
  }

  void Dock(::Window icon) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long flags = 0;
    // _XEMBED_INFO is read as two 32-bit values, and the second holds the flags. If it is missing
    // or shaped differently, flags stays 0 and the icon is left unmapped.
    if (XGetWindowProperty(display_, icon, xembed_info_, 0, 2, False, xembed_info_, &type,
                           &format, &count, &after, &data) == Success &&
        format == 32 && count == 2) {
      flags = reinterpret_cast<long*>(data)[1];
    }
    if (data) XFree(data);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display_, icon, &a)) return;  // gone already
    XSelectInput(display_, icon, StructureNotifyMask);
    // Icons sit in a row 36 pixels apart, 4 pixels from the tray's edges. The first is at x 4 and
    // the second at x 40, so the first shows on the screen at 604,404 to 636,436.
    XReparentWindow(display_, icon, tray_, 4 + 36 * static_cast<int>(docked_.size()), 4);
    XResizeWindow(display_, icon, 32, 32);
    if (flags & 1) XMapWindow(display_, icon);  // XEMBED_MAPPED
    docked_.push_back(icon);
  }

  Display* display_ = nullptr;
  ::Window root_ = 0, tray_ = 0;
  Atom selection_ = 0, opcode_ = 0, data_ = 0, xembed_info_ = 0;
  int wake_ = -1;
  // Atomic because the destructor's thread sets it while Loop reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Mutable so the const getters can lock it.
  mutable std::mutex mu_;
  std::vector<::Window> docked_;
  std::vector<Balloon> balloons_;
  // Per icon window, this holds the declared message length and the bytes received so far.
  std::map<::Window, std::pair<std::size_t, std::string>> pending_;
};

}  // namespace x11_test
