/*
 * Implements the windowless control base: it keeps a control's name, text, tooltip, shortcut, tag,
 * state flags and rectangle, and sends repaints, focus requests and timer notices through the
 * paint manager it is attached to. Attach records the manager and parent, and events this base
 * does not handle climb to the parent's HandleEvent. Hit testing combines the rectangle with an
 * optional polygon of hit points. ParseRectAttribute turns "l,t,r,b" text into the rectangle that
 * the "pos" attribute sets.
 */
#include "updater/skin/ui_control.h"

#include <cstdarg>
#include <cwchar>

#include "platform/win/win_api.h"
#include "updater/skin/ui_paint_manager.h"

using win::POINT;
using win::RECT;

CUIControl::CUIControl() = default;

// Only an attached control has a manager to tell; a control that was never attached does nothing
// here.
CUIControl::~CUIControl() {
  if (m_pManager) m_pManager->ForgetControl(this);
}

void CUIControl::OnNotify(TNotifyUI&) {}

CStdString CUIControl::GetName() const { return m_sName; }
void CUIControl::SetName(const wchar_t* name) { m_sName = name; }
int CUIControl::GetTag() const { return m_iTag; }
void CUIControl::SetTag(int tag) { m_iTag = tag; }

// A null array is ignored and a count of zero or less adds nothing; points are appended to any
// polygon already there.
void CUIControl::AddHitPoints(const POINT* points, int count) {
  if (!points) return;
  for (int i = 0; i < count; ++i) m_hitPoints.push_back(points[i]);
}

// Each point takes two int arguments, so callers pass 2 × count ints: AddHitPointList(3, 0,0,
// 10,0, 0,10) adds a triangle.
void CUIControl::AddHitPointList(int count, ...) {
  va_list args;
  va_start(args, count);
  for (int i = 0; i < count; ++i) {
    const int x = va_arg(args, int);
    const int y = va_arg(args, int);
    m_hitPoints.push_back(POINT{x, y});
  }
  va_end(args);
}

void* CUIControl::CastTo(const wchar_t* name) {
  return name && std::wcscmp(name, L"Control") == 0 ? this : nullptr;
}

bool CUIControl::Activate() { return IsVisible() && IsEnabled(); }
CUIControl* CUIControl::GetParent() const { return m_pParent; }
CStdString CUIControl::GetText() const { return m_sText; }

void CUIControl::SetText(const wchar_t* text) {
  m_sText = text;
  Invalidate();
}

CStdString CUIControl::GetToolTip() const { return m_sToolTip; }
void CUIControl::SetToolTip(const wchar_t* text) { m_sToolTip = text; }
wchar_t CUIControl::GetShortcut() const { return m_chShortcut; }
void CUIControl::SetShortcut(wchar_t ch) { m_chShortcut = ch; }
bool CUIControl::GetMenuFlag() const { return m_bMenuFlag; }
void CUIControl::SetMenuFlag(bool on) { m_bMenuFlag = on; }

void CUIControl::TakeFocus() {
  if (m_pManager) m_pManager->SetFocusControl(this);
}

bool CUIControl::IsVisible() const { return m_bVisible; }
bool CUIControl::IsEnabled() const { return m_bEnabled; }
bool CUIControl::IsFocused() const { return m_bFocused; }

// An unchanged value skips the repaint.
void CUIControl::SetVisible(bool visible) {
  if (m_bVisible == visible) return;
  m_bVisible = visible;
  Invalidate();
}

void CUIControl::SetEnabled(bool enabled) {
  if (m_bEnabled == enabled) return;
  m_bEnabled = enabled;
  Invalidate();
}

// With UIFIND_HITTEST, `data` must point to a POINT inside m_rcItem (right and bottom exclusive)
// that HitTest also accepts. A control that fails a requested filter yields null, and so does a
// null `proc`.
CUIControl* CUIControl::WalkControls(FINDCONTROLPROC proc, void* data, win::UINT flags) {
  if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
  if ((flags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
  if (flags & UIFIND_HITTEST) {
    const POINT* pt = static_cast<const POINT*>(data);
    if (!pt || pt->x < m_rcItem.left || pt->x >= m_rcItem.right || pt->y < m_rcItem.top ||
        pt->y >= m_rcItem.bottom || !HitTest(pt->x, pt->y)) {
      return nullptr;
    }
  }
  return proc ? proc(this, data) : nullptr;
}

bool CUIControl::HitTest(int x, int y) const {
  if (m_hitPoints.empty()) return true;
  // Even-odd rule: count the polygon edges crossed by a ray to the right of
  // the pixel's centre.
  const double px = x + 0.5, py = y + 0.5;
  bool inside = false;
  const std::size_t n = m_hitPoints.size();
  // `j` trails `i`, so the first pass takes the closing edge from the last point back to the
  // first. The crossing test skips horizontal edges, so the division never has b.y equal to a.y.
  // Example: the triangle (0,0),(10,0),(0,10) and the pixel (2,2) give py = 2.5, and only the edge
  // from (0,10) to (10,0) crosses to the right at 7.5, so the pixel is inside.
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const POINT a = m_hitPoints[i], b = m_hitPoints[j];
    if ((a.y > py) != (b.y > py)) {
      const double cross = a.x + (py - a.y) * (b.x - a.x) / static_cast<double>(b.y - a.y);
      if (px < cross) inside = !inside;
    }
  }
  return inside;
}

CUIPaintManager* CUIControl::GetManager() const { return m_pManager; }

// OnAttached runs only when the control goes from no manager to a manager; re-attaching to another
// manager does not run it again, but attaching to null and then to a manager does.
void CUIControl::Attach(CUIPaintManager* manager, CUIControl* parent) {
  const bool first = m_pManager == nullptr;
  m_pManager = manager;
  m_pParent = parent;
  if (first && manager) OnAttached();
}

RECT CUIControl::GetPos() const { return m_rcItem; }

// Both the old and the new rectangle are invalidated, so the area the control leaves is repainted
// too.
void CUIControl::SetPos(RECT rect) {
  const RECT old = m_rcItem;
  m_rcItem = rect;
  if (m_pManager) {
    m_pManager->Invalidate(old);
    m_pManager->Invalidate(rect);
  }
}

win::LPARAM CUIControl::GetUserValue() const { return m_userValue; }
void CUIControl::SetUserValue(win::LPARAM value) { m_userValue = value; }
win::UINT CUIControl::GetFlags() const { return 0; }
void CUIControl::OnAttached() {}

void CUIControl::HandleEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_SETCURSOR:
      win::SetCursor(win::LoadCursorW(nullptr, win::IDC_ARROW));
      return;
    case UIEVENT_SETFOCUS:
      m_bFocused = true;
      Invalidate();
      return;
    case UIEVENT_KILLFOCUS:
      m_bFocused = false;
      Invalidate();
      return;
    case UIEVENT_TIMER:
      if (m_pManager) m_pManager->SendNotify(this, UINOTIFY_TIMER, event.wParam, event.lParam);
      return;
    // Events left unhandled go to the parent; a control without a parent drops them.
    default:
      if (m_pParent) m_pParent->HandleEvent(event);
      return;
  }
}

// The separator may be any single character, but "1, 2,3,4" fails because the space is taken as
// the separator and ',' is not a digit. A lone "-" fails too. `rect` is written only at the end,
// so any failure leaves it as it was.
bool ParseRectAttribute(const wchar_t* value, RECT* rect) {
  if (!value || !rect) return false;
  long numbers[4];
  const wchar_t* p = value;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (*p == L'\0') return false;
      ++p;  // the separator, one character
    }
    const wchar_t* start = p;
    bool negative = false;
    if (*p == L'-') {
      negative = true;
      ++p;
    }
    long v = 0;
    const wchar_t* digits = p;
    while (*p >= L'0' && *p <= L'9') {
      // Digits past the cap are still consumed but no longer added: "1234567890" reads as
      // 123456789.
      if (v < 100000000) v = v * 10 + (*p - L'0');
      ++p;
    }
    if (p == digits) return false;
    (void)start;
    numbers[i] = negative ? -v : v;
  }
  if (*p != L'\0') return false;
  *rect = RECT{static_cast<win::LONG>(numbers[0]), static_cast<win::LONG>(numbers[1]),
               static_cast<win::LONG>(numbers[2]), static_cast<win::LONG>(numbers[3])};
  return true;
}

// Only the exact value "TRUE" enables or shows the control; any other value, "true" included,
// disables or hides it. An empty shortcut value gives the character 0, and unknown names are
// ignored.
void CUIControl::ApplyAttribute(const wchar_t* name, const wchar_t* value) {
  if (!name || !value) return;
  const std::wstring_view n(name);
  if (n == L"pos") {
    RECT rect;
    if (ParseRectAttribute(value, &rect)) SetPos(rect);
  } else if (n == L"name") {
    SetName(value);
  } else if (n == L"text") {
    SetText(value);
  } else if (n == L"tooltip") {
    SetToolTip(value);
  } else if (n == L"enabled") {
    SetEnabled(std::wcscmp(value, L"TRUE") == 0);
  } else if (n == L"visible") {
    SetVisible(std::wcscmp(value, L"TRUE") == 0);
  } else if (n == L"shortcut") {
    SetShortcut(value[0]);
  }
}

void CUIControl::Invalidate() {
  if (m_pManager) m_pManager->Invalidate(m_rcItem);
}
