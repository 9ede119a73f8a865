/*
 * Lays out a skinned dialog's items from where they sat at the first layout. RecalcArea runs once:
 * it gives every item lacking a stretch record one marked as a new group, makes all record
 * rectangles relative to the items' bounding box, and keeps that box's size in m_rcBox. SetPos
 * then places each record's control at its remembered offset inside the new rectangle, moved by
 * the scroll position, and spreads the spare width and height over the sizing records group by
 * group. Paint lays down a colour, the parent window's pixels or the background image before the
 * children paint.
 */
#include "updater/skin/dialog_layout_ui.h"

#include <algorithm>
#include <cwchar>

#include "platform/win/win_api.h"
#include "updater/skin/canvas.h"
#include "updater/skin/ui_paint_manager.h"
#include "updater/skin/ui_render.h"

using win::RECT;

CDialogLayoutUI::CDialogLayoutUI() = default;

// Answers "DialogLayout" with itself and leaves every other name to the container.
void* CDialogLayoutUI::CastTo(const wchar_t* name) {
  if (name && std::wcscmp(name, L"DialogLayout") == 0) return this;
  return CUIContainer::CastTo(name);
}

const wchar_t* CDialogLayoutUI::GetClassName() const { return L"DialogLayoutUI"; }

// A second call for the same control only changes its mode and keeps the rectangle recorded first.
// That rectangle is the control's current position, which RecalcArea later makes box-relative.
void CDialogLayoutUI::SetStretchMode(CUIControl* control, win::UINT mode) {
  for (int i = 0; i < m_stretch.GetSize(); ++i) {
    auto* record = static_cast<StretchRecord*>(m_stretch.GetAt(i));
    if (record->control == control) {
      record->mode = mode;
      return;
    }
  }
  const StretchRecord record{control, mode, control->GetPos()};
  m_stretch.Add(&record);
}

void CDialogLayoutUI::RecalcArea() {
  // Runs only once, so the records and box measured here are reused by every later SetPos.
  if (!m_bRecalcNeeded) return;
  m_bRecalcNeeded = false;
  for (int i = 0; i < m_items.GetSize(); ++i) {
    CUIControl* item = GetItem(i);
    bool known = false;
    for (int k = 0; k < m_stretch.GetSize() && !known; ++k) {
      known = static_cast<StretchRecord*>(m_stretch.GetAt(k))->control == item;
    }
    if (!known) {
      const StretchRecord record{item, UISTRETCH_NEWGROUP, item->GetPos()};
      m_stretch.Add(&record);
    }
  }
  // 9999 starts the minimum for left and top. Example: items at (10,20)-(50,40) and
  // (60,20)-(100,80) give the box (10,20)-(100,80); the first record becomes (0,0)-(40,20) and
  // m_rcBox is 90 by 60.
  RECT box{9999, 9999, 0, 0};
  for (int i = 0; i < m_items.GetSize(); ++i) {
    const RECT pos = GetItem(i)->GetPos();
    box.left = std::min(box.left, pos.left);
    box.top = std::min(box.top, pos.top);
    box.right = std::max(box.right, pos.right);
    box.bottom = std::max(box.bottom, pos.bottom);
  }
  // With no items the box is empty, records keep their rectangles unshifted, and m_rcBox is 0 by
  // 0.
  if (m_items.IsEmpty()) box = RECT{};
  for (int i = 0; i < m_stretch.GetSize(); ++i) {
    RECT& r = static_cast<StretchRecord*>(m_stretch.GetAt(i))->rect;
    r = RECT{r.left - box.left, r.top - box.top, r.right - box.left, r.bottom - box.top};
  }
  m_rcBox = RECT{0, 0, std::max<int>(0, box.right - box.left), std::max<int>(0, box.bottom - box.top)};
}

void CDialogLayoutUI::SetPos(RECT rect) {
  const RECT old = m_rcItem;
  m_rcItem = rect;
  if (m_pManager) {
    m_pManager->Invalidate(old);
    m_pManager->Invalidate(rect);
  }
  RecalcArea();
  // The scroll bar is set up for the box height before placement, so its width, when shown, can be
  // taken off the spare width.
  UpdateScrollBar(rect, m_rcBox.bottom - m_rcBox.top, 20);
  int bar_width = 0;
  if (m_pScrollBar && m_pScrollBar->IsVisible()) {
    bar_width = m_pScrollBar->GetPos().right - m_pScrollBar->GetPos().left;
  }
  // Spare room is what the new rectangle has beyond the box and is never negative, so no record is
  // shrunk below its recorded size.
  const int spare_x =
      std::max(0, static_cast<int>((rect.right - rect.left) - (m_rcBox.right - m_rcBox.left)) -
                      bar_width);
  const int spare_y =
      std::max(0, static_cast<int>((rect.bottom - rect.top) - (m_rcBox.bottom - m_rcBox.top)));
  int offset_x = 0, offset_y = 0, share_x = 0, share_y = 0;
  const int count = m_stretch.GetSize();
  for (int i = 0; i < count; ++i) {
    auto* record = static_cast<StretchRecord*>(m_stretch.GetAt(i));
    // At the first record and at each NEWGROUP record, the spare room is shared among that group's
    // records that size in X or Y (at least one). Example: 90 spare pixels and two sizing records
    // give 45 each.
    if (i == 0 || (record->mode & UISTRETCH_NEWGROUP)) {
      int members = 0;
      for (int k = i; k < count; ++k) {
        auto* other = static_cast<StretchRecord*>(m_stretch.GetAt(k));
        if (k > i && (other->mode & UISTRETCH_NEWGROUP)) break;
        if (other->mode & (UISTRETCH_SIZE_X | UISTRETCH_SIZE_Y)) ++members;
      }
      members = std::max(1, members);
      share_x = spare_x / members;
      share_y = spare_y / members;
    }
    // Offsets carry across groups and are reset only by NEWLINE. Continuing the example: a SIZE_X
    // record widens by 45 and raises offset_x to 45, so a following MOVE_X record shifts right by
    // 45.
    if (record->mode & UISTRETCH_NEWLINE) offset_x = offset_y = 0;
    RECT r = record->rect;
    // Records hold box-relative rectangles, so they are moved to the new rectangle's corner and up
    // by the scroll position.
    const int dx = rect.left, dy = rect.top - m_iScrollPos;
    r = RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
    if (record->mode & UISTRETCH_MOVE_X) {
      r.left += offset_x;
      r.right += offset_x;
    }
    if (record->mode & UISTRETCH_MOVE_Y) {
      r.top += offset_y;
      r.bottom += offset_y;
    }
    if (record->mode & UISTRETCH_SIZE_X) {
      r.right += share_x;
      offset_x += share_x;
    }
    if (record->mode & UISTRETCH_SIZE_Y) {
      r.bottom += share_y;
      offset_y += share_y;
    }
    // Records whose control is no longer an item are skipped.
    if (m_items.Find(record->control) >= 0) record->control->SetPos(r);
  }
}

win::SIZE CDialogLayoutUI::MeasureSize(win::SIZE) {
  return win::SIZE{m_rcBox.right - m_rcBox.left, m_rcBox.bottom - m_rcBox.top};
}

void CDialogLayoutUI::Paint(win::HDC hdc, const RECT& paint) {
  // Only the part of the paint rectangle inside the item is drawn, and nothing when they do not
  // overlap.
  const RECT area{std::max(paint.left, m_rcItem.left), std::max(paint.top, m_rcItem.top),
                  std::min(paint.right, m_rcItem.right), std::min(paint.bottom, m_rcItem.bottom)};
  if (area.left >= area.right || area.top >= area.bottom) return;
  const Bitmap* background = m_pManager ? m_pManager->GetBackgroundImage(1) : nullptr;
  if (m_clrBack == kNoColor) {
    // A child window with nothing of its own shows its parent's pixels.
    win::HWND hwnd = m_pManager ? m_pManager->GetPaintWindow() : nullptr;
    // Only when the paint window is a child and there is no background image. The area is copied
    // from the parent's DC, offset by the gap between the two windows' screen rectangles.
    if (hwnd && !background && (win::GetWindowLongPtrW(hwnd, win::GWL_STYLE) & win::WS_CHILD)) {
      win::HWND parent = win::GetParent(hwnd);
      RECT mine{}, theirs{};
      win::GetWindowRect(hwnd, &mine);
      win::GetWindowRect(parent, &theirs);
      if (win::HDC parent_dc = win::GetDC(parent)) {
        win::BitBlt(hdc, area.left, area.top, area.right - area.left, area.bottom - area.top,
                    parent_dc, area.left + mine.left - theirs.left,
                    area.top + mine.top - theirs.top, win::SRCCOPY);
        win::ReleaseDC(parent, parent_dc);
      }
    }
  } else {
    FillSolidRect(hdc, m_pManager, area.left, area.top, area.right, area.bottom, m_clrBack);
  }
  if (background) {
    const int width = m_rcItem.right - m_rcItem.left, height = m_rcItem.bottom - m_rcItem.top;
    // An image of exactly the item's size is drawn 1:1; any other size is stretched over the whole
    // item rectangle as a nine-grid.
    if (background->width == width && background->height == height) {
      Canvas canvas(hdc);
      canvas.DrawBitmap(*background, 0, 0, width, height, 0, 0);
    } else {
      DrawNineGrid(hdc, m_pManager, m_rcItem.left, m_rcItem.top, m_rcItem.right,
                   m_rcItem.bottom, 0, 0, background->width, background->height, background,
                   true);
    }
  }
  // Children paint last, over the background.
  CUIContainer::Paint(hdc, paint);
}
