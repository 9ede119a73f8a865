// Message boxes, the tray host, icons and the system's answers.
#include <future>

#include "platform/win/tray_host.h"
#include "window_fixture.h"
#include "tests/support/wait.h"

namespace win_test {
namespace {

using namespace std::chrono_literals;
using win::HWND;

// MessageBoxW pumps while it waits, so the task posted before it runs with the box open. The task
// sees one box owned by owner and owner disabled, then answers IDRETRY. Owner is afterwards
// enabled and active again.
TEST_F(WindowTest, MessageBoxOnTheUIThreadDisablesItsOwnerUntilAnswered) {
  HWND owner = Create({0, 0, 100, 100});
  // An answerer returning nullopt leaves each box open for the test to answer.
  win::testing::SetMessageBoxAnswerer([](const auto&) { return std::nullopt; });
  bool checked = false;
  win::PostTask([&] {
    const auto boxes = win::testing::OpenMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"Retry the update?");
    EXPECT_EQ(boxes[0].owner, owner);
    EXPECT_FALSE(win::IsWindowEnabled(owner));
    checked = true;
    win::testing::AnswerMessageBox(win::IDRETRY);
  });
  EXPECT_EQ(win::MessageBoxW(owner, L"Retry the update?", L"Update", win::MB_RETRYCANCEL),
            win::IDRETRY);
  EXPECT_TRUE(checked);
  EXPECT_TRUE(win::IsWindowEnabled(owner));
  EXPECT_EQ(win::GetActiveWindow(), owner);
}

// The worker stays blocked in MessageBoxW while the UI thread keeps dispatching WM_APP. Only
// AnswerMessageBox, which returns true while a box is open, releases it with IDOK.
TEST_F(WindowTest, MessageBoxOnAWorkerBlocksOnlyTheWorker) {
  HWND hwnd = Create({0, 0, 100, 100});
  win::testing::SetMessageBoxAnswerer([](const auto&) { return std::nullopt; });
  auto answer = std::async(std::launch::async, [] {
    return win::MessageBoxW(nullptr, L"Done", L"Update", win::MB_OK);
  });
  ASSERT_TRUE(win::testing::RunUntil([] { return win::testing::OpenMessageBoxes().size() == 1; }));
  win::PostMessageW(hwnd, win::WM_APP, 0, 0);
  ASSERT_TRUE(win::testing::RunUntil([&] { return !Recorded(hwnd, {win::WM_APP}).empty(); }));
  EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
  ASSERT_TRUE(win::testing::AnswerMessageBox(win::IDOK));
  ASSERT_EQ(answer.wait_for(test_support::Scaled(5s)), std::future_status::ready);
  EXPECT_EQ(answer.get(), win::IDOK);
}

// With no answer given, MB_OK yields IDOK, and MB_RETRYCANCEL yields IDCANCEL rather than IDRETRY.
TEST_F(WindowTest, UnansweredMessageBoxesTakeTheHarmlessAnswer) {
  EXPECT_EQ(win::MessageBoxW(nullptr, L"text", L"caption", win::MB_OK), win::IDOK);
  EXPECT_EQ(win::MessageBoxW(nullptr, L"text", L"caption", win::MB_RETRYCANCEL), win::IDCANCEL);
}

TEST_F(WindowTest, TrayCallsReachTheHostAndClicksPostTheCallback) {
  auto host = std::make_shared<win::RecordingTrayHost>();
  win::SetTrayHost(host);
  HWND hwnd = Create({0, 0, 10, 10}, win::WS_POPUP);
  constexpr win::UINT kTrayMessage = win::WM_USER + 100;
  win::NOTIFYICONDATAW nid;
  nid.hWnd = hwnd;
  nid.uID = 1;
  nid.uFlags = win::NIF_MESSAGE | win::NIF_TIP;
  nid.uCallbackMessage = kTrayMessage;
  wcscpy(nid.szTip, L"Tamwick");
  EXPECT_TRUE(win::Shell_NotifyIconW(win::NIM_ADD, &nid));
  EXPECT_FALSE(win::Shell_NotifyIconW(win::NIM_ADD, &nid));  // shown already
  win::NOTIFYICONDATAW balloon;
  balloon.hWnd = hwnd;
  balloon.uID = 1;
  balloon.uFlags = win::NIF_INFO;
  wcscpy(balloon.szInfo, L"Update ready");
  balloon.dwInfoFlags = win::NIIF_INFO;
  EXPECT_TRUE(win::Shell_NotifyIconW(win::NIM_MODIFY, &balloon));
  win::NOTIFYICONDATAW now;
  ASSERT_TRUE(host->GetIcon(1, &now));
  EXPECT_EQ(std::wstring(now.szTip), L"Tamwick");  // kept: not in this call's flags
  EXPECT_EQ(std::wstring(now.szInfo), L"Update ready");

  // A click on icon 1 posts uCallbackMessage to hWnd, with wParam set to the uID and lParam to the
  // mouse message; RunPending delivers it.
  ASSERT_TRUE(host->Click(1, win::WM_LBUTTONUP));
  win::testing::RunPending();
  const auto got = Recorded(hwnd, {kTrayMessage});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].wparam, 1u);
  EXPECT_EQ(got[0].lparam, static_cast<win::LPARAM>(win::WM_LBUTTONUP));

  EXPECT_TRUE(win::Shell_NotifyIconW(win::NIM_DELETE, &nid));
  // After NIM_DELETE the icon is gone, so clicking it fails.
  EXPECT_FALSE(host->Click(1, win::WM_LBUTTONUP));
  const auto calls = host->calls();
  // The host records the refused second NIM_ADD too, so ADD, ADD, MODIFY, DELETE make four calls,
  // with MODIFY at index 2.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].message, win::NIM_MODIFY);
  // With no host set, tray calls fail.
  win::SetTrayHost(nullptr);
  EXPECT_FALSE(win::Shell_NotifyIconW(win::NIM_ADD, &nid));
}

TEST_F(WindowTest, IconsMetricsAndDesktopAnswers) {
  const std::vector<win::BYTE> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                      0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                      0, 0, 0, 16, 0, 0, 0, 16, 8, 6, 0, 0, 0};
  // A three-byte table is refused. The `png` table is accepted under id 101 and read back byte for
  // byte through the loaded icon.
  EXPECT_FALSE(win::RegisterIconResource(101, {1, 2, 3}));
  ASSERT_TRUE(win::RegisterIconResource(101, png));
  auto instance = reinterpret_cast<win::HINSTANCE>(1);
  win::HICON icon = win::LoadIconW(instance, win::MAKEINTRESOURCEW(101));
  ASSERT_TRUE(icon);
  std::vector<win::BYTE> image;
  EXPECT_TRUE(win::GetIconImage(icon, &image));
  EXPECT_EQ(image, png);
  // Id 102 was never registered, so loading it gives null.
  EXPECT_EQ(win::LoadIconW(instance, win::MAKEINTRESOURCEW(102)), nullptr);
  EXPECT_TRUE(win::DestroyIcon(icon));
  // A destroyed icon handle no longer yields its image.
  EXPECT_FALSE(win::GetIconImage(icon, &image));

  // The testing hooks set the desktop answers that SystemParametersInfoW and SHAppBarMessage
  // return below.
  win::testing::SetWorkArea({0, 0, 1920, 1000});
  win::testing::SetTaskbar({0, 1000, 1920, 1080}, win::ABE_BOTTOM);
  win::testing::SetAnimation(true);
  win::RECT work;
  ASSERT_TRUE(win::SystemParametersInfoW(win::SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work, (win::RECT{0, 0, 1920, 1000}));
  win::APPBARDATA bar;
  ASSERT_TRUE(win::SHAppBarMessage(win::ABM_GETTASKBARPOS, &bar));
  EXPECT_EQ(bar.rc, (win::RECT{0, 1000, 1920, 1080}));
  EXPECT_EQ(bar.uEdge, win::ABE_BOTTOM);
  win::ANIMATIONINFO animation;
  ASSERT_TRUE(win::SystemParametersInfoW(win::SPI_GETANIMATION, sizeof(animation), &animation, 0));
  EXPECT_EQ(animation.iMinAnimate, 1);
  EXPECT_EQ(win::GetSystemMetrics(win::SM_CXSCREEN), 1920);
  EXPECT_EQ(win::GetSystemMetrics(win::SM_CYSCREEN), 1080);
  EXPECT_EQ(win::GetDoubleClickTime(), 500u);

  const win::RECT from{0, 0, 10, 10}, to{100, 100, 110, 110};
  EXPECT_TRUE(win::DrawAnimatedRects(nullptr, 3, &from, &to));
  // Each recorded animation keeps the destination rect as its second member.
  const auto rects = win::testing::AnimatedRects();
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0].second, to);
}

}  // namespace
}  // namespace win_test
