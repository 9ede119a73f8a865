// A fixture for window-layer tests: the null back end with a manual clock,
// two window classes whose procedure records every message and asks an
// optional handler first.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "platform/win/testing.h"
#include "platform/win/ui_loop.h"
#include "platform/win/win_api.h"

namespace win_test {

struct Message {
  win::HWND hwnd;
  win::UINT message;
  win::WPARAM wparam;
  win::LPARAM lparam;
};

inline constexpr wchar_t kPlainClass[] = L"TestWindow";
inline constexpr wchar_t kDoubleClickClass[] = L"TestDblClk";

class WindowTest : public ::testing::Test {
 protected:
  using Handler =
      std::function<std::optional<win::LRESULT>(win::HWND, win::UINT, win::WPARAM, win::LPARAM)>;

  void SetUp() override;
  void TearDown() override;

  // A visible top-level popup at `rect` unless `style` says otherwise.
  win::HWND Create(win::RECT rect, win::DWORD style = win::WS_POPUP | win::WS_VISIBLE,
                   win::DWORD ex_style = 0, win::HWND parent = nullptr,
                   const wchar_t* class_name = kPlainClass);
  // The recorded messages of `hwnd` among `wanted` (all when empty).
  std::vector<Message> Recorded(win::HWND hwnd, std::vector<win::UINT> wanted = {}) const;
  std::vector<win::UINT> RecordedIds(win::HWND hwnd, std::vector<win::UINT> wanted) const;
  void ClearRecord() { record_.clear(); }

  win::testing::ScopedWindowLayer layer_;
  Handler handler_;
  std::vector<Message> record_;

 private:
  static win::LRESULT Proc(win::HWND, win::UINT, win::WPARAM, win::LPARAM);
  static WindowTest* current_;
};

}  // namespace win_test
