// The Win32 functions of the window layer, with Win32's names, arguments,
// results and messages (which ones are sent, in which order).
//
// Threads: win::Initialize() (ui_loop.h) makes one thread the UI thread.
// Functions that change windows or run window procedures run only there; a
// call from any other thread fails (FALSE, nullptr or 0) with a log line
// instead of racing the UI thread. Marked "any thread" below are the ones
// safe everywhere: they read state under the layer's lock or queue work.
// Nothing here throws.
#pragma once

#include "platform/win/win_types.h"

namespace win {

// ---- Classes and windows (UI thread) ----

// 0 when the class exists already or lpszClassName/lpfnWndProc is missing.
ATOM RegisterClassExW(const WNDCLASSEXW* wc);
BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE instance);
// Any thread. FALSE when no class of that name (or atom) exists.
BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR class_name, WNDCLASSEXW* out);

// Sends WM_NCCREATE, WM_CREATE (CREATESTRUCTW* in lParam), then WM_SIZE and
// WM_MOVE; WS_VISIBLE shows (and activates) the window. nullptr when the class
// is unknown, a WS_CHILD window has no live parent, or WM_NCCREATE returned
// FALSE / WM_CREATE returned -1 (the window is destroyed again).
// A top-level window's owner is the root of hWndParent.
HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style,
                     int x, int y, int width, int height, HWND parent, HMENU menu,
                     HINSTANCE instance, void* param);
// Destroys the owned windows first, then sends WM_DESTROY (window, then its
// children) and WM_NCDESTROY (children first). Pending SendMessageW calls of
// other threads to it return 0. FALSE for a dead handle.
BOOL DestroyWindow(HWND hwnd);

// The default handling: WM_CLOSE destroys; WM_NCHITTEST answers HTCLIENT
// inside the window; WM_SETCURSOR sets the class cursor; WM_NCLBUTTONDOWN on
// HTCAPTION activates and moves the window with the pointer until the button
// is released (Escape puts it back) and returns at once; WM_NCLBUTTONDBLCLK
// on HTCAPTION toggles maximize for WS_MAXIMIZEBOX windows;
// WM_WINDOWPOSCHANGED sends WM_MOVE and WM_SIZE; WM_PAINT validates;
// WM_ACTIVATE gives the window the focus.
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// Any thread for reading; setting GWLP_WNDPROC, GWL_STYLE or GWL_EXSTYLE is
// for the UI thread. Returns the previous value; 0 for a dead handle.
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
LONG_PTR GetClassLongPtrW(HWND hwnd, int index);
LONG_PTR SetClassLongPtrW(HWND hwnd, int index, LONG_PTR value);
// The 32-bit forms take and give pointer-sized values here: handles do not
// fit 32 bits on this system, and cutting them would name other objects.
LONG_PTR GetClassLongW(HWND hwnd, int index);
LONG_PTR SetClassLongW(HWND hwnd, int index, LONG_PTR value);

// Any thread. Window properties; GetPropW gives nullptr when absent.
BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE value);
HANDLE GetPropW(HWND hwnd, LPCWSTR name);
HANDLE RemovePropW(HWND hwnd, LPCWSTR name);

// SetWindowTextW: UI thread (sends WM_SETTEXT handled by DefWindowProcW).
// GetWindowTextW: any thread; also for another process's window (its record).
// Returns the characters copied, without the terminating NUL.
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
int GetWindowTextW(HWND hwnd, LPWSTR buffer, int max_count);
int GetWindowTextLengthW(HWND hwnd);
int GetClassNameW(HWND hwnd, LPWSTR buffer, int max_count);

// Any thread. IsWindow also answers for another process's live window.
BOOL IsWindow(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
BOOL IsWindowEnabled(HWND hwnd);
// TRUE when `hwnd` is a descendant (through WS_CHILD parents) of `parent`.
BOOL IsChild(HWND parent, HWND hwnd);
// A disabled window gets no input. Sends WM_ENABLE; returns TRUE when the
// window was disabled before.
BOOL EnableWindow(HWND hwnd, BOOL enable);

// SW_MAXIMIZE fills ptMaxSize of WM_GETMINMAXINFO (default: the work area),
// clamped to the track sizes. An activating show activates the window.
// Returns TRUE when the window was visible before.
BOOL ShowWindow(HWND hwnd, int cmd);
BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL BringWindowToTop(HWND hwnd);

// Any thread. The layer's windows have no frame: the client area is the
// window rectangle. Child rectangles are kept relative to their parent.
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL ScreenToClient(HWND hwnd, POINT* point);
HWND GetParent(HWND hwnd);  // the parent of a child, else the owner
HWND GetWindow(HWND hwnd, UINT cmd);
HWND GetAncestor(HWND hwnd, UINT flags);
HWND GetDesktopWindow();
// The deepest visible, enabled window under the point, top-level windows in
// z-order (the topmost band first, owned windows above their owner); a window
// region excludes what lies outside it.
HWND WindowFromPoint(POINT point);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);
// Top-level windows of this process, front to back; stops when `proc`
// returns FALSE.
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lparam);

// Searches this process's top-level windows, then the records of the other
// processes of this user. A null class or title matches any. Any thread.
HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name);
// With no parent: the top-level windows after `child_after` in the same order.
HWND FindWindowExW(HWND parent, HWND child_after, LPCWSTR class_name, LPCWSTR window_name);

// A log line.
void OutputDebugStringW(LPCWSTR text);
void OutputDebugStringA(const char* text);

// There is no integrity-level message filter on this system: TRUE, nothing
// changes. Which messages other processes may post is declared per class
// through win::AcceptFromOtherProcesses (cross_process.h).
BOOL ChangeWindowMessageFilter(UINT message, DWORD flag);
// The common controls need no registration here (only the tooltip class
// exists, always): TRUE.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls);
void InitCommonControls();

// ---- The message loop ----

// UI thread. Waits for a message; 0 for WM_QUIT, -1 when called elsewhere.
// Tasks and messages sent from other threads run inside.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max);
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove);
// Posts WM_CHAR (WM_SYSCHAR with Alt) for the text the back end attached to
// a key-down; a character outside the BMP as two (a surrogate pair).
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
// Any thread. FALSE for a dead window (the caller keeps what lParam carries).
// nullptr posts to the UI thread's queue. Another process's window gets a
// fixed-size record of integers.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// Any thread. From another thread it waits until the UI thread has handled
// the message; 0 when the window is or becomes dead.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// As SendMessageW, giving up after `timeout_ms`: 0 and *result untouched
// then. On the UI thread the procedure runs at once.
LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT flags,
                            UINT timeout_ms, ULONG_PTR* result);
// Any thread: WM_QUIT comes once nothing posted waits.
void PostQuitMessage(int exit_code);
// The time of the last message GetMessageW/PeekMessageW returned.
LONG GetMessageTime();
// Milliseconds of the layer's clock. Any thread.
DWORD GetTickCount();
// The same number for the same name (case ignored), from 0xC000. Any thread.
UINT RegisterWindowMessageW(LPCWSTR name);

// Same id replaces the timer; at most one WM_TIMER of a timer waits. 0 on
// failure; a null window gets a new id.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// ---- Activation, focus, capture, keys (UI thread unless noted) ----

HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();  // any thread
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();  // any thread
HWND SetFocus(HWND hwnd);
HWND GetFocus();  // any thread
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();  // any thread
// One-shot: WM_MOUSELEAVE when the pointer leaves, WM_MOUSEHOVER after it
// rested dwHoverTime in the hover rectangle; each then stops tracking.
BOOL TrackMouseEvent(TRACKMOUSEEVENT* event);
// The key state as of the input message being handled (0x8000 down, 1
// toggled).
short GetKeyState(int vk);
// The state now, updated before that input's messages. Any thread.
short GetAsyncKeyState(int vk);
BOOL GetCursorPos(POINT* point);  // any thread
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
HCURSOR SetCursor(HCURSOR cursor);
UINT GetDoubleClickTime();

// ---- Painting (UI thread) ----

// A DC on the window's pixels (nullptr: the screen's DC, which has none);
// nullptr for a dead window. Draw into a window DC on the UI thread only.
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
BOOL UpdateWindow(HWND hwnd);

// ---- GDI objects (any thread; a DC is used by one thread at a time) ----

HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
// The previous object of that kind; nullptr on failure (HGDI_ERROR for a
// region that cannot be selected).
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
int SaveDC(HDC hdc);
BOOL RestoreDC(HDC hdc, int saved);
// 32 bits per pixel, BI_RGB only; bottom-up rows for a positive height.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits,
                         HANDLE section, DWORD offset);
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
int GetObjectW(HGDIOBJ object, int size, void* out);
BOOL DeleteObject(HGDIOBJ object);
BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop);

HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rect);
HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height);
HRGN CreatePolygonRgn(const POINT* points, int count, int fill_mode);
int CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode);
int GetRgnBox(HRGN region, RECT* rect);
BOOL PtInRegion(HRGN region, int x, int y);
BOOL OffsetRgn(HRGN region, int x, int y);
// The window takes the region (the caller must not delete it afterwards).
int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw);
int GetClipBox(HDC hdc, RECT* rect);
int SelectClipRgn(HDC hdc, HRGN region);
int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);

// ULW_ALPHA: the source's premultiplied pixels times SourceConstantAlpha;
// moves and resizes the window to pptDst/psize. FALSE when the source DC has
// no bitmap, the size is 0 or reaches beyond the bitmap.
BOOL UpdateLayeredWindow(HWND hwnd, HDC dst, const POINT* dst_point, const SIZE* size, HDC src,
                         const POINT* src_point, COLORREF key, const BLENDFUNCTION* blend,
                         DWORD flags);
BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags);

// ---- Boxes, shell, system (see each) ----

// On the UI thread: the owner is disabled and a nested loop runs until the
// box is answered. Elsewhere only the calling thread waits.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
// Any thread: calls the tray host (tray_host.h).
BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data);
// With no instance: the system icon; else the icon registered under that id
// by win::RegisterIconResource. nullptr when none.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
BOOL DestroyIcon(HICON icon);
// No animation: records the rectangles for tests and returns TRUE.
BOOL DrawAnimatedRects(HWND hwnd, int id, const RECT* from, const RECT* to);
ULONG_PTR SHAppBarMessage(DWORD message, APPBARDATA* data);
BOOL SystemParametersInfoW(UINT action, UINT param, void* pv, UINT win_ini);
int GetSystemMetrics(int index);
// Not in Win32, whose taskbar always lists minimized windows: whether this
// desktop lists them (on X11: a window manager runs), so that the user can
// bring a minimized window back. Without one a minimized window is off the
// screen with nothing to show it again. UI thread (elsewhere: true).
bool DesktopListsMinimizedWindows();

}  // namespace win
