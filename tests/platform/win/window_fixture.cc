/*
 * Registers two window classes that share one static procedure. That procedure finds the running
 * test through a static pointer, records each message, lets handler_ answer it and otherwise calls
 * DefWindowProcW. Recorded filters that record by window and message id.
 */
#include "window_fixture.h"

#include <algorithm>

namespace win_test {

// Static because Proc is a plain function pointer with no object. It is cleared in TearDown, so
// later messages go straight to DefWindowProcW.
WindowTest* WindowTest::current_ = nullptr;

void WindowTest::SetUp() {
  ASSERT_TRUE(layer_.ok());
  current_ = this;
  for (const wchar_t* name : {kPlainClass, kDoubleClickClass}) {
    win::WNDCLASSEXW wc;
    wc.lpfnWndProc = &WindowTest::Proc;
    wc.lpszClassName = name;
    wc.hCursor = win::LoadCursorW(nullptr, win::IDC_ARROW);
    wc.style = name == kDoubleClickClass ? win::CS_DBLCLKS : 0;
    ASSERT_NE(win::RegisterClassExW(&wc), 0);
  }
}

void WindowTest::TearDown() { current_ = nullptr; }

win::HWND WindowTest::Create(win::RECT r, win::DWORD style, win::DWORD ex_style, win::HWND parent,
                             const wchar_t* class_name) {
  // Converts the rect to origin and size: {10, 20, 110, 220} becomes x 10, y 20, width 100, height
  // 200.
  return win::CreateWindowExW(ex_style, class_name, L"test", style, r.left, r.top,
                              r.right - r.left, r.bottom - r.top, parent, nullptr, nullptr,
                              nullptr);
}

// A null hwnd matches every window and an empty wanted matches every id. Matches keep their
// recorded order.
std::vector<Message> WindowTest::Recorded(win::HWND hwnd, std::vector<win::UINT> wanted) const {
  std::vector<Message> out;
  for (const auto& m : record_) {
    if (hwnd && m.hwnd != hwnd) continue;
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), m.message) == wanted.end()) {
      continue;
    }
    out.push_back(m);
  }
  return out;
}

std::vector<win::UINT> WindowTest::RecordedIds(win::HWND hwnd, std::vector<win::UINT> wanted) const {
  std::vector<win::UINT> out;
  for (const auto& m : Recorded(hwnd, std::move(wanted))) out.push_back(m.message);
  return out;
}

win::LRESULT WindowTest::Proc(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
  WindowTest* self = current_;
  if (!self) return win::DefWindowProcW(hwnd, msg, wp, lp);
  // Recorded before the handler runs, so messages the handler answers still appear.
  self->record_.push_back(Message{hwnd, msg, wp, lp});
  if (self->handler_) {
    if (auto result = self->handler_(hwnd, msg, wp, lp)) return *result;
  }
  return win::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace win_test
