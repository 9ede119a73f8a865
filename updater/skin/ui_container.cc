/*
 * A control that holds child controls in a pointer array. It passes attachment, visibility,
 * control searches and painting on to them, and with auto-destroy set it deletes the children it
 * removes or outlives. It also runs an optional vertical scroll bar. UpdateScrollBar creates the
 * bar when content outgrows the height with scrolling enabled, keeps its range, page and position
 * in step, and removes it once the content fits. HandleEvent turns scroll events and paging keys
 * into SetScrollPos calls. Changes to the layout clear the manager's name table and invalidate the
 * manager.
 */
#include "updater/skin/ui_container.h"

#include <algorithm>
#include <cwchar>

#include "updater/skin/ui_paint_manager.h"
#include "updater/skin/ui_render.h"
#include "updater/skin/ui_vscroll_bar.h"

using win::RECT;

namespace {

// The comparisons are strict, so rectangles that only touch do not count. {0,0,10,10} and
// {10,0,20,10} give 10 < 10, which is false.
bool Intersects(const RECT& a, const RECT& b) {
  return std::max(a.left, b.left) < std::min(a.right, b.right) &&
         std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

int ParseInt(const wchar_t* value) {
  // Text that is not a number, or a null value, gives 0.
  return value ? static_cast<int>(std::wcstol(value, nullptr, 10)) : 0;
}

}  // namespace

CUIContainer::CUIContainer() = default;

CUIContainer::~CUIContainer() {
  if (m_bAutoDestroy) {
    for (int i = 0; i < m_items.GetSize(); ++i) delete static_cast<CUIControl*>(m_items[i]);
  }
  m_items.Empty();
}

CUIControl* CUIContainer::GetItem(int index) const {
  return static_cast<CUIControl*>(m_items.GetAt(index));
}

int CUIContainer::GetCount() const { return m_items.GetSize(); }

bool CUIContainer::Add(CUIControl* control) {
  if (!control) return false;
  // The child is attached before it is stored, and the name table is cleared so later name lookups
  // include it.
  control->Attach(m_pManager, this);
  if (m_pManager) {
    m_pManager->ClearNameTable();
    m_pManager->Invalidate();
  }
  return m_items.Add(control);
}

bool CUIContainer::Remove(CUIControl* control) {
  const int index = m_items.Find(control);
  if (index < 0) return false;
  m_items.Remove(index);
  // A removed scroll bar is forgotten here, and it is deleted only under auto-destroy.
  if (control == m_pScrollBar) m_pScrollBar = nullptr;
  if (m_bAutoDestroy) delete control;
  if (m_pManager) {
    m_pManager->ClearNameTable();
    // Focus is dropped because the removed control may have held it.
    m_pManager->SetFocusControl(nullptr);
    m_pManager->Invalidate();
  }
  return true;
}

void CUIContainer::RemoveAll() {
  if (m_bAutoDestroy) {
    for (int i = 0; i < m_items.GetSize(); ++i) delete static_cast<CUIControl*>(m_items[i]);
  }
  m_items.Empty();
  m_pScrollBar = nullptr;
  m_iScrollPos = 0;
  if (m_pManager) {
    m_pManager->ClearNameTable();
    m_pManager->Invalidate();
  }
}

void* CUIContainer::CastTo(const wchar_t* name) {
  if (name && std::wcscmp(name, L"Container") == 0) return static_cast<IContainerUI*>(this);
  return CUIControl::CastTo(name);
}

void CUIContainer::SetVisible(bool visible) {
  // A bar kept outside m_items is handled here; a bar inside m_items gets its visibility from the
  // loop below.
  if (m_pScrollBar && m_items.Find(m_pScrollBar) < 0) m_pScrollBar->SetVisible(visible);
  for (int i = 0; i < m_items.GetSize(); ++i) GetItem(i)->SetVisible(visible);
  CUIControl::SetVisible(visible);
}

CUIControl* CUIContainer::WalkControls(FINDCONTROLPROC proc, void* data, win::UINT flags) {
  // The hit test treats m_rcItem as half-open: the left and top edges are inside, the right and
  // bottom edges are outside.
  if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
  if ((flags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
  if (flags & UIFIND_HITTEST) {
    const win::POINT* pt = static_cast<const win::POINT*>(data);
    if (!pt || pt->x < m_rcItem.left || pt->x >= m_rcItem.right || pt->y < m_rcItem.top ||
        pt->y >= m_rcItem.bottom || !HitTest(pt->x, pt->y)) {
      return nullptr;
    }
  }
  if (flags & UIFIND_ME_FIRST) {
    if (CUIControl* found = proc ? proc(this, data) : nullptr) return found;
  }
  // Children are searched from last added to first, so later children are found before earlier
  // ones.
  for (int i = m_items.GetSize() - 1; i >= 0; --i) {
    if (CUIControl* found = GetItem(i)->WalkControls(proc, data, flags)) return found;
  }
  // With UIFIND_ME_FIRST the container itself was already tried above, so it is not tried a second
  // time.
  if (flags & UIFIND_ME_FIRST) return nullptr;
  return proc ? proc(this, data) : nullptr;
}

void CUIContainer::Attach(CUIPaintManager* manager, CUIControl* parent) {
  for (int i = 0; i < m_items.GetSize(); ++i) GetItem(i)->Attach(manager, this);
  CUIControl::Attach(manager, parent);
}

void CUIContainer::SetPos(RECT rect) {
  CUIControl::SetPos(rect);
  // Only item 0 is positioned here, at the rectangle shrunk by the inset. A rect of 0,0,200,100
  // with an inset of 5 gives 5,5,195,95.
  if (m_items.IsEmpty()) return;
  const RECT inner{rect.left + m_rcInset.left, rect.top + m_rcInset.top,
                   rect.right - m_rcInset.right, rect.bottom - m_rcInset.bottom};
  GetItem(0)->SetPos(inner);
}

void CUIContainer::HandleEvent(TEventUI& event) {
  if (m_pScrollBar) {
    if (event.Type == UIEVENT_VSCROLL) {
      // Codes 0, 1, 4 and 5 take the position from the bar itself. Codes 2 and 3 step one page
      // back or forward.
      switch (event.wParam) {
        case 0:
        case 1:
        case 4:
        case 5:
          SetScrollPos(GetScrollBar()->GetScrollPos());
          return;
        case 2:
          SetScrollPos(GetScrollPos() - GetScrollPage());
          return;
        case 3:
          SetScrollPos(GetScrollPos() + GetScrollPage());
          return;
        default:
          break;
      }
    } else if (event.Type == UIEVENT_KEYDOWN) {
      switch (event.chKey) {
        case win::VK_PRIOR:
          SetScrollPos(GetScrollPos() - GetScrollPage());
          return;
        case win::VK_NEXT:
          SetScrollPos(GetScrollPos() + GetScrollPage());
          return;
        case win::VK_END:
          // 9999 relies on the bar's clamping to land on the last page.
          SetScrollPos(9999);
          return;
        case win::VK_HOME:
          SetScrollPos(0);
          return;
        case win::VK_UP:
          SetScrollPos(GetScrollPos() - GetScrollLine());
          return;
        case win::VK_DOWN:
          SetScrollPos(GetScrollPos() + GetScrollLine());
          return;
        default:
          break;
      }
    }
  }
  CUIControl::HandleEvent(event);
}

void CUIContainer::ApplyAttribute(const wchar_t* name, const wchar_t* value) {
  if (!name || !value) return;
  const std::wstring_view n(name);
  if (n == L"inset") {
    const int v = ParseInt(value);
    SetInset(v, v, v, v);
  } else if (n == L"padding") {
    SetPadding(ParseInt(value));
  } else if (n == L"width") {
    SetWidth(ParseInt(value));
  } else if (n == L"height") {
    SetHeight(ParseInt(value));
  } else if (n == L"scrollbar") {
    // Only the exact, case-sensitive text "TRUE" enables the scroll bar; any other value disables
    // it.
    EnableScrollBar(std::wcscmp(value, L"TRUE") == 0);
  } else {
    CUIControl::ApplyAttribute(name, value);
  }
}

const wchar_t* CUIContainer::GetClassName() const { return L"ContainerUI"; }

win::SIZE CUIContainer::MeasureSize(win::SIZE) { return m_cxyFixed; }

void CUIContainer::Paint(win::HDC hdc, const RECT& paint) {
  // Everything painted below is clipped to the container's rectangle.
  ClipScope clip(hdc, m_rcItem);
  if (m_pScrollBar && m_pScrollBar->IsVisible() && m_items.Find(m_pScrollBar) < 0) {
    m_pScrollBar->Paint(hdc, paint);
  }
  for (int i = 0; i < m_items.GetSize(); ++i) {
    CUIControl* item = GetItem(i);
    if (!item->IsVisible()) continue;
    const RECT pos = item->GetPos();
    // A child is painted only if it overlaps both the area being repainted and the container.
    if (!Intersects(paint, pos) || !Intersects(m_rcItem, pos)) continue;
    item->Paint(hdc, paint);
  }
}

void CUIContainer::SetInset(int left, int top, int right, int bottom) {
  m_rcInset = RECT{left, top, right, bottom};
  if (m_pManager) m_pManager->Invalidate();
}

void CUIContainer::SetInsetXY(int x, int y) { SetInset(x, y, x, y); }

void CUIContainer::SetPadding(int padding) {
  m_iPadding = padding;
  if (m_pManager) m_pManager->Invalidate();
}

void CUIContainer::SetWidth(int width) {
  m_cxyFixed.cx = width;
  if (m_pManager) m_pManager->Invalidate();
}

void CUIContainer::SetHeight(int height) {
  m_cxyFixed.cy = height;
  if (m_pManager) m_pManager->Invalidate();
}

void CUIContainer::SetAutoDestroy(bool on) { m_bAutoDestroy = on; }

int CUIContainer::FindSelectable(int index, bool forward) const {
  // A child is selectable when it exists, is visible and enabled, and casts to "ListItem".
  auto selectable = [&](int i) {
    CUIControl* item = GetItem(i);
    return item && item->IsVisible() && item->IsEnabled() &&
           const_cast<CUIControl*>(item)->CastTo(L"ListItem") != nullptr;
  };
  const int count = GetCount();
  if (count == 0) return -1;
  // An out-of-range start index is pulled into range. With 5 items, index 9 starts the search at
  // 4.
  index = std::clamp(index, 0, count - 1);
  if (forward) {
    for (int i = index; i < count; ++i) {
      if (selectable(i)) return i;
    }
    return -1;
  }
  for (int i = index; i >= 0; --i) {
    if (selectable(i)) return i;
  }
  // When nothing is found backward, the search runs forward from 0. With index 2 and only item 4
  // selectable, the result is 4.
  return FindSelectable(0, true);
}

CUIVScrollBar* CUIContainer::GetScrollBar() const {
  return static_cast<CUIVScrollBar*>(m_pScrollBar);
}

void CUIContainer::SetScrollBarImage(const Bitmap* sheet, int part_width) {
  // The sheet is copied, so the caller's bitmap need not outlive the container.
  m_pScrollSheet = sheet ? std::make_unique<Bitmap>(*sheet) : nullptr;
  if (m_pScrollSheet) {
    // The sheet is split into 4 columns and 6 rows, so a 64x96 sheet gives 16x16 parts.
    m_szScrollPart = win::SIZE{m_pScrollSheet->width / 4, m_pScrollSheet->height / 6};
  } else {
    m_szScrollPart = win::SIZE{part_width, part_width};
  }
}

int CUIContainer::GetScrollPos() const { return m_iScrollPos; }
int CUIContainer::GetScrollPage() const {
  // Without a bar, a page is 40 and a line is 1.
  return m_pScrollBar ? GetScrollBar()->GetPagingStep() : 40;
}
int CUIContainer::GetScrollLine() const {
  return m_pScrollBar ? GetScrollBar()->GetLineSize() : 1;
}
win::SIZE CUIContainer::GetScrollRange() const {
  if (!m_pScrollBar) return win::SIZE{0, 0};
  return win::SIZE{GetScrollBar()->GetMinimum(), GetScrollBar()->GetMaximum()};
}

void CUIContainer::SetScrollPos(int pos) {
  if (CUIVScrollBar* bar = GetScrollBar()) {
    bar->SetScrollPos(pos);  // kept between the minimum and maximum - page
    m_iScrollPos = bar->GetScrollPos();
  } else {
    m_iScrollPos = 0;
  }
  // The layout is rerun on the current rectangle so the children move to the new position.
  SetPos(m_rcItem);
  if (m_pManager) m_pManager->Invalidate();
}

void CUIContainer::EnableScrollBar(bool enable) {
  if (m_bScrollEnabled == enable) return;
  m_bScrollEnabled = enable;
  // Only the flag and the position change here; a bar that already exists stays until
  // UpdateScrollBar removes it.
  m_iScrollPos = 0;
}

void CUIContainer::UpdateScrollBar(const RECT& rect, int needed_height, int line_size) {
  const int height = rect.bottom - rect.top;
  // A new bar returns right after it is laid out; its range, page and position are set on a later
  // call.
  if (needed_height > height && m_bScrollEnabled && !m_pScrollBar) {
    auto* bar = new CUIVScrollBar();
    bar->SetImage(m_pScrollSheet.get());
    if (!m_pScrollSheet) bar->SetPartSize(m_szScrollPart.cx, m_szScrollPart.cy);
    m_pScrollBar = bar;
    Add(bar);
    SetPos(rect);
    return;
  }
  CUIVScrollBar* bar = GetScrollBar();
  if (!bar) {
    m_iScrollPos = 0;
    return;
  }
  // The bar is placed along the right edge at its part width.
  bar->SetPos(RECT{rect.right - bar->GetPartWidth(), rect.top, rect.right, rect.bottom});
  if (needed_height < 0) m_iScrollPos = 0;
  bar->SetPage(height);
  bar->SetLineSize(line_size);
  // The range and paging step are reset only when the content height changed.
  if (bar->GetMaximum() != needed_height) {
    bar->SetRange(0, needed_height);
    bar->SetPagingStep(height);
  }
  // Past the end after the content shrank: back to the last full page.
  if (m_iScrollPos > bar->GetMaximum() - bar->GetPage()) {
    // With a maximum of 500, a page of 200 and a position of 400, the position becomes 300.
    m_iScrollPos = std::max(0, bar->GetMaximum() - bar->GetPage());
  }
  bar->SetScrollPos(m_iScrollPos);
  if (height >= needed_height) {
    // The flag is read before Remove, which deletes the bar itself under auto-destroy, so only one
    // of the two deletes runs.
    const bool destroys = m_bAutoDestroy;
    Remove(bar);  // m_pScrollBar is forgotten there
    if (!destroys) delete bar;  // ours, not the owner's
    m_iScrollPos = 0;
    SetPos(rect);
  }
}
