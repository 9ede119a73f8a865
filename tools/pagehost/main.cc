// pagehost [--pack FILE [--password TEXT] | --folder DIR] [--size WxH]
//          [--png FILE] [--timeout S] URL
//
// Loads one page of the app on the browser layer, with qzres:// served from
// a resource pack or a folder. With --png, or without a display, it writes
// the first frame after the load as a PNG and exits 0 (1 with a message on a
// load error or when the time-out passes). With a display it shows the page
// in a layered window, with the mouse and keys going to the page, until the
// window is closed. The program is its own browser
// sub-process program.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/path_util.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/cef_stream.h"
#include "platform/win/frames.h"
#include "platform/win/ui_loop.h"
#include "platform/win/win_api.h"

namespace {

// Command-line settings, copied by value into both the scheme handler factory and the client.
struct Options {
  std::string pack, folder, png, url;
  // The resource pack's password unless one is given.
  std::string password = base::GetSetting(base::kResourcePackPassword);
  // Default view size in pixels; --size replaces both values, each within 1 to 8192.
  int width = 1210, height = 732;
  // Seconds the headless run waits for a frame before it fails.
  int timeout_s = 20;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the option's value and advances `i` past it; returns false when
    // the option is the last argument.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--pack") {
      if (!value(&o->pack)) return false;
    } else if (a == "--password") {
      if (!value(&o->password)) return false;
    } else if (a == "--folder") {
      if (!value(&o->folder)) return false;
    } else if (a == "--png") {
      if (!value(&o->png)) return false;
    } else if (a == "--size") {
      // Accepts forms like "800x600"; sscanf must fill both numbers.
      if (!value(&v) || std::sscanf(v.c_str(), "%dx%d", &o->width, &o->height) != 2 ||
          o->width < 1 || o->height < 1 || o->width > 8192 || o->height > 8192)
        return false;
    } else if (a == "--timeout") {
      if (!value(&v)) return false;
      // atoi gives 0 for text that is not a number, which the 1 to 3600 range then rejects.
      o->timeout_s = std::atoi(v.c_str());
      if (o->timeout_s < 1 || o->timeout_s > 3600) return false;
    } else if (a.rfind("--", 0) == 0 || !o->url.empty()) {
      return false;
    } else {
      o->url = a;
    }
  }
  // A URL is required, and --pack and --folder exclude each other; with neither set, every qzres
  // request gets no handler.
  return !o->url.empty() && (o->pack.empty() || o->folder.empty());
}

std::string MimeOf(const std::string& path) {
  // With no dot, find_last_of returns npos and npos + 1 wraps to 0, so "README" is compared whole
  // and falls through to octet-stream.
  std::string ext = path.substr(path.find_last_of('.') + 1);
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

// Serves qzres://<host>/<path> from the pack or the folder.
class Resources : public CefSchemeHandlerFactory {
 public:
  explicit Resources(const Options& options) : options_(options) {}
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                       const CefString&, CefRefPtr<CefRequest> request) override {
    CefURLParts parts;
    if (!CefParseURL(request->GetURL(), parts)) return nullptr;
    std::string path = parts.path.ToString();
    while (!path.empty() && path[0] == '/') path.erase(0, 1);
    if (!base::IsSafeRelativePath(path)) {
      std::cerr << "refused: " << request->GetURL().ToString() << "\n";
      return nullptr;
    }
    std::string body;
    // The whole file is read into memory; a file missing below the folder yields no handler.
    if (!options_.folder.empty()) {
      std::ifstream in(std::filesystem::path(options_.folder) / path, std::ios::binary);
      if (!in) return nullptr;
      std::ostringstream s;
      s << in.rdbuf();
      body = s.str();
    } else if (!options_.pack.empty()) {
      // The pack is opened and searched anew on each request; MoveToFile with case_sensitive false
      // lets "Index.HTML" find "index.html".
      CefRefPtr<CefStreamReader> file = CefStreamReader::CreateForFile(options_.pack);
      CefRefPtr<CefZipReader> zip = file ? CefZipReader::Create(file) : nullptr;
      if (!zip || !zip->MoveToFile(path, false) || !zip->OpenFile(options_.password))
        return nullptr;
      int64 size = zip->GetFileSize();
      // Entries above 64 MiB (64 << 20 bytes) are refused before the buffer is sized.
      if (size < 0 || size > (64 << 20)) return nullptr;
      body.resize(static_cast<size_t>(size));
      size_t done = 0;
      // ReadFile may return fewer bytes than asked; the loop stops on 0 or an error, and a short
      // body is refused after CloseFile.
      while (done < body.size()) {
        int n = zip->ReadFile(body.data() + done, body.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      zip->CloseFile();
      if (done != body.size()) return nullptr;
    } else {
      return nullptr;
    }
    CefRefPtr<CefStreamReader> stream = CefStreamReader::CreateForData(body.data(), body.size());
    return new CefStreamResourceHandler(MimeOf(path), stream);
  }

 private:
  Options options_;
  IMPLEMENT_REFCOUNTING(Resources);
};

class HostApp : public CefApp {
 public:
  void OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine> line) override {
    // Appended before the browser parses its command line, so the browser renders without the GPU.
    line->AppendSwitch("disable-gpu");
  }
  void OnRegisterCustomSchemes(CefRefPtr<CefSchemeRegistrar> registrar) override {
    // Each process registers the qzres scheme here, since HostApp is also passed to
    // CefExecuteProcess for the sub-processes.
    registrar->AddCustomScheme("qzres", true, false, false);
  }
  IMPLEMENT_REFCOUNTING(HostApp);
};

class HostClient : public CefClient, public CefRenderHandler, public CefLoadHandler,
                   public CefDisplayHandler, public CefLifeSpanHandler {
 public:
  explicit HostClient(const Options& options) : options_(options) {}
  // One object serves as all four handlers, so they share the state loaded_, finished_, result and
  // window.
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }

  bool GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
    // The view size is fixed by the options, so the browser paints buffers of this size.
    rect = CefRect(0, 0, options_.width, options_.height);
    return true;
  }
  void OnPaint(CefRefPtr<CefBrowser>, PaintElementType type, const RectList&, const void* buffer,
               int width, int height) override {
    if (type != PET_VIEW) return;
    // In windowed mode every frame goes to the window and no PNG is written.
    if (window) return Show(buffer, width, height);
    // Headless, only a paint after the main frame has loaded counts, and only the first one, since
    // Finish sets finished_.
    if (!loaded_ || finished_) return;
    win::Frame frame;
    frame.width = width;
    frame.height = height;
    const auto* bytes = static_cast<const win::BYTE*>(buffer);
    // Four bytes per pixel: an 800x600 frame copies 1,920,000 bytes.
    frame.pixels.assign(bytes, bytes + static_cast<size_t>(width) * height * 4);
    if (!win::WriteFramePng(frame, options_.png)) {
      std::cerr << "pagehost: cannot write " << options_.png << "\n";
      Finish(1);
      return;
    }
    Finish(0);
  }
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int) override {
    if (!frame->IsMain()) return;
    // Set before the invalidation below, so the paint it asks for is the one that gets written.
    loaded_ = true;
    // A fresh frame of the loaded page.
    browser->GetHost()->Invalidate(CefRect(0, 0, options_.width, options_.height), PET_VIEW);
  }
  void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, ErrorCode code,
                   const CefString& text, const CefString& url) override {
    std::cerr << "pagehost: load error " << code << " " << text.ToString() << " "
              << url.ToString() << "\n";
    // A failing sub-resource of another frame is only logged; a failure of the main frame or of
    // the requested URL itself ends the run with 1.
    if (frame->IsMain() || url.ToString() == options_.url) Finish(1);
  }
  void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) override {
    std::cout << "title: " << title.ToString() << std::endl;
    // In windowed mode the page title also becomes the window title.
    if (window) win::SetWindowTextW(window, base::UTF8ToWide(title.ToString()).c_str());
  }
  // The window shows each frame as it comes (premultiplied BGRA, top-down).
  void Show(const void* buffer, int width, int height) {
    win::BITMAPINFO info;
    info.bmiHeader.biWidth = width;
    // A negative height makes the DIB top-down, matching the row order of the browser's buffer.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    win::HDC dc = win::CreateCompatibleDC(nullptr);
    win::HBITMAP bitmap = win::CreateDIBSection(dc, &info, win::DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap) {
      win::DeleteDC(dc);
      return;
    }
    win::HGDIOBJ old = win::SelectObject(dc, bitmap);
    std::memcpy(bits, buffer, static_cast<size_t>(width) * height * 4);
    win::RECT rect;
    win::GetWindowRect(window, &rect);
    // The window keeps its current screen position; only its content and size come from the frame.
    win::POINT dst{rect.left, rect.top}, src{0, 0};
    win::SIZE size{width, height};
    // AC_SRC_ALPHA with a constant alpha of 255 lets each pixel's own alpha, premultiplied as the
    // browser delivers it, decide the blend.
    win::BLENDFUNCTION blend{win::AC_SRC_OVER, 0, 255, win::AC_SRC_ALPHA};
    win::UpdateLayeredWindow(window, nullptr, &dst, &size, dc, &src, 0, &blend, win::ULW_ALPHA);
    // The old bitmap is selected back before the DIB is deleted, as GDI requires.
    win::SelectObject(dc, old);
    win::DeleteObject(bitmap);
    win::DeleteDC(dc);
  }
  // Null when headless or when window creation failed; OnPaint chooses its path by this value.
  win::HWND window = nullptr;
  bool OnConsoleMessage(CefRefPtr<CefBrowser>, const CefString& message, const CefString& source,
                        int line) override {
    std::cout << "console: " << message.ToString() << " (" << source.ToString() << ":" << line
              << ")" << std::endl;
    // Returning true keeps the browser from logging the message itself; it is printed here
    // instead.
    return true;
  }
  bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& url,
                     const CefString&, const CefPopupFeatures&, CefWindowInfo&,
                     CefRefPtr<CefClient>&, CefBrowserSettings&, bool*) override {
    std::cout << "popup: " << url.ToString() << std::endl;
    // Returning true cancels the popup, so pages stay in the one view; the URL is only printed.
    return true;
  }
  // Ends the run once: a later call, such as a load error after the PNG was written, keeps the
  // first result.
  void Finish(int code) {
    if (finished_) return;
    finished_ = true;
    result = code;
    CefQuitMessageLoop();
  }
  // Stays 1 unless Finish sets it, so a run that ends without Finish reports failure.
  int result = 1;

 private:
  Options options_;
  bool loaded_ = false;
  bool finished_ = false;
  IMPLEMENT_REFCOUNTING(HostClient);
};

// Lets HostProc reach the browser host; null before the browser is created and after the run.
CefRefPtr<CefBrowser> g_browser;
std::atomic<bool> g_interrupted{false};

// Only sets the flag; WatchInterrupt does the quitting on the loop's thread.
void OnInterrupt(int) { g_interrupted = true; }

// Ctrl+C or a termination request ends the window's run like closing it,
// so that the browser and its folder are cleaned up.
void WatchInterrupt() {
  if (g_interrupted) {
    CefQuitMessageLoop();
    return;
  }
  // Polls every 200 ms by re-posting itself for as long as the loop runs.
  win::PostDelayedTask(WatchInterrupt, std::chrono::milliseconds(200));
}

uint32_t Flags(win::WPARAM wparam) {
  uint32_t flags = 0;
  if (wparam & win::MK_LBUTTON) flags |= EVENTFLAG_LEFT_MOUSE_BUTTON;
  if (wparam & win::MK_RBUTTON) flags |= EVENTFLAG_RIGHT_MOUSE_BUTTON;
  if (wparam & win::MK_SHIFT) flags |= EVENTFLAG_SHIFT_DOWN;
  if (wparam & win::MK_CONTROL) flags |= EVENTFLAG_CONTROL_DOWN;
  return flags;
}

// The window's input goes to the page.
win::LRESULT HostProc(win::HWND hwnd, win::UINT msg, win::WPARAM wparam,
                               win::LPARAM lparam) {
  CefRefPtr<CefBrowserHost> host = g_browser ? g_browser->GetHost() : nullptr;
  CefMouseEvent mouse;
  // For the button and move messages the client coordinates come from LPARAM; the wheel case
  // converts its screen coordinates below.
  mouse.x = win::GET_X_LPARAM(lparam);
  mouse.y = win::GET_Y_LPARAM(lparam);
  mouse.modifiers = Flags(wparam);
  switch (msg) {
    case win::WM_MOUSEMOVE:
      if (host) host->SendMouseMoveEvent(mouse, false);
      return 0;
    case win::WM_LBUTTONDOWN:
    case win::WM_LBUTTONUP:
    case win::WM_RBUTTONDOWN:
    case win::WM_RBUTTONUP:
      if (host) {
        bool left = msg == win::WM_LBUTTONDOWN || msg == win::WM_LBUTTONUP;
        bool up = msg == win::WM_LBUTTONUP || msg == win::WM_RBUTTONUP;
        // Capture on press keeps move and release events coming when the pointer leaves the window
        // during a drag.
        if (!up) win::SetCapture(hwnd);
        else win::ReleaseCapture();
        host->SendMouseClickEvent(mouse, left ? MBT_LEFT : MBT_RIGHT, up, 1);
      }
      return 0;
    case win::WM_MOUSEWHEEL: {
      win::POINT p{mouse.x, mouse.y};
      // WM_MOUSEWHEEL carries screen coordinates, unlike the other mouse messages.
      win::ScreenToClient(hwnd, &p);
      mouse.x = p.x;
      mouse.y = p.y;
      if (host) host->SendMouseWheelEvent(mouse, 0, win::GET_WHEEL_DELTA_WPARAM(wparam));
      return 0;
    }
    case win::WM_KEYDOWN:
    case win::WM_KEYUP:
    case win::WM_CHAR:
      if (host) {
        CefKeyEvent key;
        key.type = msg == win::WM_KEYDOWN ? KEYEVENT_RAWKEYDOWN
                   : msg == win::WM_KEYUP ? KEYEVENT_KEYUP
                                          : KEYEVENT_CHAR;
        key.windows_key_code = static_cast<int>(wparam);
        // Bits 16 to 23 of LPARAM hold the key's scan code.
        key.native_key_code = static_cast<int>((lparam >> 16) & 0xff);
        // For WM_CHAR the WPARAM is the character, and for key messages it is the virtual key;
        // both fields are filled either way.
        key.character = static_cast<char16_t>(wparam);
        host->SendKeyEvent(key);
      }
      return 0;
    case win::WM_DESTROY:
      CefQuitMessageLoop();
      return 0;
  }
  return win::DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace

int main(int argc, char** argv) {
  CefMainArgs args(argc, argv);
  CefRefPtr<HostApp> app = new HostApp();
  // Sub-processes started by the browser run this same program and return here with their exit
  // code; the browser process gets -1 and goes on.
  int role = CefExecuteProcess(args, app.get(), nullptr);
  if (role >= 0) return role;

  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::cerr << "usage: pagehost [--pack FILE [--password TEXT] | --folder DIR] [--size WxH] "
                 "[--png FILE] [--timeout S] URL\n";
    return 2;
  }
  const char* display = std::getenv("DISPLAY");
  // Without a display the run is headless and writes pagehost.png, unless --png named another
  // file.
  if (options.png.empty() && (!display || !*display)) options.png = "pagehost.png";
  const bool windowed = options.png.empty();
  if (!win::Initialize()) {
    std::cerr << "pagehost: the window layer did not start\n";
    return 1;
  }
  CefSettings settings;
  // The browser ignores this program's own arguments, so pagehost's options reach only
  // ParseOptions.
  settings.command_line_args_disabled = true;
  int result = 1;
  if (!CefInitialize(args, settings, app.get())) {
    std::cerr << "pagehost: the browser did not start\n";
  } else {
    // An empty domain registers the factory for every qzres host.
    CefRegisterSchemeHandlerFactory("qzres", "", new Resources(options));
    CefRefPtr<HostClient> client = new HostClient(options);
    if (windowed) {
      win::WNDCLASSEXW wc;
      wc.lpfnWndProc = HostProc;
      wc.lpszClassName = L"PagehostWindow";
      win::RegisterClassExW(&wc);
      // A layered popup at (100, 100) with the view's size; UpdateLayeredWindow draws it, so it
      // has no frame of its own.
      client->window = win::CreateWindowExW(win::WS_EX_LAYERED, L"PagehostWindow", L"pagehost",
                                            win::WS_POPUP, 100, 100, options.width, options.height,
                                            nullptr, nullptr, nullptr, nullptr);
      if (!client->window) std::cerr << "pagehost: no window\n";
      else win::ShowWindow(client->window, win::SW_SHOW);
    }
    CefWindowInfo info;
    // Windowless rendering hands frames to OnPaint; the window, null when headless, serves only as
    // the parent handle.
    info.SetAsWindowless(client->window, true);
    CefBrowserSettings browser_settings;
    CefRefPtr<CefBrowser> browser =
        CefBrowserHost::CreateBrowserSync(info, client.get(), options.url, browser_settings, nullptr);
    g_browser = browser;
    if (!browser) {
      std::cerr << "pagehost: no browser for " << options.url << "\n";
    } else if (windowed) {
      // Until the window is closed.
      std::signal(SIGINT, OnInterrupt);
      std::signal(SIGTERM, OnInterrupt);
      WatchInterrupt();
      CefRunMessageLoop();
      result = 0;
      browser->GetHost()->CloseBrowser(true);
    } else {
      // The time-out task fails the run if no frame has been written by then; Finish ignores it
      // once a result is set.
      win::PostDelayedTask(
          [client, &options] {
            std::cerr << "pagehost: no frame after " << options.timeout_s << " s\n";
            client->Finish(1);
          },
          std::chrono::seconds(options.timeout_s));
      CefRunMessageLoop();
      result = client->result;
      // With true, the browser closes without running the page's unload prompts.
      browser->GetHost()->CloseBrowser(true);
    }
    // The global reference is dropped before CefShutdown, so no browser is held past shutdown.
    g_browser = nullptr;
    CefShutdown();
  }
  win::Shutdown();
  return result;
}
