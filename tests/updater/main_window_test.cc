// The updater window on the null back end with the manual clock and the
// program's own pictures: its geometry, its frame, the worker's statuses,
// the animation under a result box and the drag band.
#include <chrono>
#include <fstream>

#include "platform/base/settings.h"
#include "platform/win/testing.h"
#include "platform/win/win_api.h"
#include "tests/support/temp_dir.h"
#include "updater/program_module.h"
#include "updater/skin/ui_label.h"
#include "updater/skin/ui_progress_bar.h"
#include "updater/update_status.h"
#include "updater_test_support.h"

namespace {

using namespace std::chrono_literals;
using updater_test::FramePixel;
using updater_test::Near;
using updater_test::Over;
using updater_test::UpdaterWindow;

// Centring the 280 by 160 window in this area gives (1000 - 280) / 2 = 360 and (700 - 160) / 2 =
// 270.
constexpr win::RECT kWorkArea{0, 0, 1000, 700};
// 280 by 160 centred on the work area.
constexpr win::POINT kCorner{360, 270};

class MainWindowTest : public ::testing::Test {
 protected:
  // The work area must be set before Open, since the window centres itself on it when it opens.
  void SetUp() override {
    ASSERT_TRUE(layer_.ok());
    win::testing::SetWorkArea(kWorkArea);
    updater_ = std::make_unique<UpdaterWindow>();
    ASSERT_TRUE(updater_->Open());
  }
  void TearDown() override { updater_.reset(); }

  // Each step moves the manual clock 50 ms and runs what became due; the frame index test counts
  // one animation frame per step.
  void Tick(int count = 1) {
    for (int i = 0; i < count; ++i) {
      layer_.clock().Advance(50ms);
      win::testing::RunPending();
    }
  }
  // Runs pending work first so that a repaint caused by an earlier post is in the returned frame.
  std::shared_ptr<const win::Frame> Frame() {
    win::testing::RunPending();
    return win::GetWindowFrame(updater_->hwnd());
  }
  CUIProgressBar* Bar() { return updater_->window().GetProgressBar(); }

  win::testing::ScopedWindowLayer layer_;
  std::unique_ptr<UpdaterWindow> updater_;
};

TEST_F(MainWindowTest, TakesItsSizesFromThePicturesAndSitsInTheMiddleOfTheWorkArea) {
  win::RECT rect{};
  win::GetWindowRect(updater_->hwnd(), &rect);
  EXPECT_EQ(rect.left, kCorner.x);
  EXPECT_EQ(rect.top, kCorner.y);
  EXPECT_EQ(rect.right - rect.left, 280);
  EXPECT_EQ(rect.bottom - rect.top, 160);
  const auto style = win::GetWindowLongPtrW(updater_->hwnd(), win::GWL_STYLE);
  EXPECT_EQ(style & (win::WS_CLIPSIBLINGS | win::WS_CLIPCHILDREN),
            win::WS_CLIPSIBLINGS | win::WS_CLIPCHILDREN);

  CUILabel* label = updater_->window().GetAnimationLabel();
  ASSERT_NE(label, nullptr);
  const win::RECT l = label->GetPos();
  // A 40 by 40 label at (120, 40), centred horizontally in the 280-wide window because (280 - 40)
  // / 2 = 120.
  EXPECT_EQ(l.left, 120);
  EXPECT_EQ(l.top, 40);
  EXPECT_EQ(l.right, 160);
  EXPECT_EQ(l.bottom, 80);
  EXPECT_EQ(label->GetTag(), korvel::kAnimationLabelId);
  ASSERT_NE(Bar(), nullptr);
  const win::RECT b = Bar()->GetPos();
  // The bar spans x 20 to 260 and y 110 to 120, 240 by 10 pixels, with a maximum of 100.
  EXPECT_EQ(b.left, 20);
  EXPECT_EQ(b.top, 110);
  EXPECT_EQ(b.right, 260);
  EXPECT_EQ(b.bottom, 120);
  EXPECT_EQ(Bar()->GetName(), L"2");
  EXPECT_EQ(Bar()->GetValue(), 0u);
  EXPECT_EQ(Bar()->GetMaximum(), 100);

  // The cache holds the 24 frames cut from the strip.
  for (int i = 0; i < korvel::kAnimationFrames; ++i) {
    const Bitmap* frame = updater_->window().FindImage("WRENCH_ANIMATION" + std::to_string(i));
    ASSERT_NE(frame, nullptr) << i;
    EXPECT_EQ(frame->width, 40);
    EXPECT_EQ(frame->height, 40);
  }
  // Frames are numbered 0 to 23, so a 25th frame does not exist.
  EXPECT_EQ(updater_->window().FindImage("WRENCH_ANIMATION24"), nullptr);
}

TEST_F(MainWindowTest, CentresOnItsOwnerElseOnTheWorkArea) {
  // The owner at (100, 50) sized 600 by 400 puts the window at 100 + (600 - 280) / 2 = 260 and 50
  // + (400 - 160) / 2 = 170; with the desktop as parent the work area is used instead.
  win::WNDCLASSEXW wc{};
  wc.lpfnWndProc = win::DefWindowProcW;
  wc.lpszClassName = L"UpdaterOwner";
  win::RegisterClassExW(&wc);
  const win::HWND owner =
      win::CreateWindowExW(0, L"UpdaterOwner", L"", win::WS_POPUP | win::WS_VISIBLE, 100, 50, 600,
                           400, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(owner);
  struct Case {
    win::HWND parent;
    win::POINT corner;
  } cases[] = {{owner, {100 + 160, 50 + 120}}, {win::GetDesktopWindow(), kCorner}};
  for (const Case& c : cases) {
    // The old window is destroyed before a new one is opened.
    updater_.reset();
    updater_ = std::make_unique<UpdaterWindow>();
    ASSERT_TRUE(updater_->Open(c.parent));
    win::RECT rect{};
    win::GetWindowRect(updater_->hwnd(), &rect);
    EXPECT_EQ(rect.left, c.corner.x);
    EXPECT_EQ(rect.top, c.corner.y);
  }
  updater_.reset();
  win::DestroyWindow(owner);
}

TEST_F(MainWindowTest, FrameShowsBackgroundWrenchFrameAndTheBarsShare) {
  const Bitmap background = updater_test::ProgramPicture(korvel::kBackgroundPng);
  const Bitmap strip = updater_test::ProgramPicture(korvel::kWrenchAnimationPng);
  const Bitmap bar = updater_test::ProgramPicture(korvel::kProgressBarPng);
  ASSERT_EQ(background.width, 280);

  // Expects the strip's frame at column index * 40 drawn over the background under the label; only
  // the first mismatching pixel is reported.
  auto check_label = [&](const win::Frame& frame, int index) {
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 40; ++x) {
        const std::uint32_t expected =
            Over(strip.At(index * 40 + x, y), background.At(120 + x, 40 + y));
        if (!Near(FramePixel(frame, 120 + x, 40 + y), expected)) {
          ADD_FAILURE() << "frame " << index << " at " << x << "," << y;
          return;
        }
      }
    }
  };
  auto frame = Frame();
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->width, 280);
  ASSERT_EQ(frame->height, 160);
  // Outside the controls: the background as it is.
  for (const win::POINT p : {win::POINT{0, 0}, win::POINT{279, 159}, win::POINT{100, 100},
                             win::POINT{19, 115}, win::POINT{270, 115}}) {
    EXPECT_EQ(FramePixel(*frame, p.x, p.y), background.At(p.x, p.y)) << p.x << "," << p.y;
  }
  check_label(*frame, 0);

  for (int ticks : {1, 5, 30}) {
    SCOPED_TRACE(ticks);
    const int before = updater_->window().GetFrameIndex();
    Tick(ticks);
    // Starting from 0 the index goes to 1, then 6, then (6 + 30) % 24 = 12, wrapping around 24.
    const int index = (before + ticks) % 24;
    EXPECT_EQ(updater_->window().GetFrameIndex(), index);
    check_label(*Frame(), index);
  }

  // At 50 the bar fills 120 of its 240 columns, x 20 to 139, drawn from the bar picture's left
  // part; the unfilled part shows the background, not a track.
  updater_->PostStatus(korvel::kUpdateProgress, 50);
  frame = Frame();
  for (int y = 110; y < 120; ++y) {
    for (int x = 0; x < 280; ++x) {
      const std::uint32_t expected =
          x >= 20 && x < 140 ? bar.At(x - 20, y - 110) : background.At(x, y);
      ASSERT_EQ(FramePixel(*frame, x, y), expected) << x << "," << y;
    }
  }
}

TEST_F(MainWindowTest, ProgressMovesTheBarAndExactlyOneHundredClosesTheWindow) {
  // Out-of-range values such as 150 and -1 show a full bar without closing the window; the final
  // 99 shows that the bar can go back down from 100.
  for (int value : {5, 10, 11, 50, 99, 150, -1, 99}) {
    updater_->PostStatus(korvel::kUpdateProgress, value);
    win::testing::RunPending();
    ASSERT_TRUE(win::IsWindow(updater_->hwnd())) << value;
    const unsigned shown = value < 0 || value > 100 ? 100u : static_cast<unsigned>(value);
    EXPECT_EQ(Bar()->GetValue(), shown) << value;
  }
  const win::HWND hwnd = updater_->hwnd();
  // Only exactly 100 closes the window, and it shows no result box.
  updater_->PostStatus(korvel::kUpdateProgress, 100);
  updater_->PostStatus(7, 1);  // not a status kind: ignored
  EXPECT_EQ(updater_->RunLoopUntilQuit(), 0);
  EXPECT_FALSE(win::IsWindow(hwnd));
  EXPECT_TRUE(updater_->boxes.empty());
}

// Each result shows its text in an OK box titled by the same caption, owned by the window, and
// then closes the window; codes 0 and 9 fall back to the general failure text.
TEST_F(MainWindowTest, ResultCodesShowTheirTextThenClose) {
  struct Case {
    int code;
    const wchar_t* text;
  } cases[] = {
      {1, L"获取最新版本失败"}, {2, L"获取文件列表失败"}, {3, L"解析文件列表失败"},
      {5, L"下载更新文件失败"}, {6, L"已经取消更新"},     {8, L"拷贝文件失败"},
      {10, L"文件解压缩失败"},  {0, L"更新失败，请重新尝试!"}, {9, L"更新失败，请重新尝试!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Each result closes the window, so every case after the first opens a new one.
    if (!win::IsWindow(updater_->hwnd())) {
      updater_.reset();
      updater_ = std::make_unique<UpdaterWindow>();
      ASSERT_TRUE(updater_->Open());
    }
    const win::HWND hwnd = updater_->hwnd();
    updater_->PostStatus(korvel::kUpdateResult, c.code);
    EXPECT_EQ(updater_->RunLoopUntilQuit(), 0);
    EXPECT_FALSE(win::IsWindow(hwnd));
    ASSERT_EQ(updater_->boxes.size(), 1u);
    EXPECT_EQ(updater_->boxes[0].text, c.text);
    EXPECT_EQ(updater_->boxes[0].caption, L"提示");
    EXPECT_EQ(updater_->boxes[0].owner, hwnd);
    EXPECT_EQ(updater_->boxes[0].type, static_cast<win::UINT>(win::MB_OK));
  }
}

TEST_F(MainWindowTest, AResultAfterTheUserClosedTheWindowShowsNothing) {
  const win::HWND hwnd = updater_->hwnd();
  // The user closes the window first; the result posted afterwards goes to a destroyed window.
  win::PostMessageW(hwnd, win::WM_CLOSE, 0, 0);
  EXPECT_EQ(updater_->RunLoopUntilQuit(), 0);
  EXPECT_FALSE(win::IsWindow(hwnd));
  win::PostMessageW(hwnd, korvel::WM_UPDATE_STATUS, korvel::kUpdateResult, 4);
  win::testing::RunPending();
  EXPECT_TRUE(updater_->boxes.empty());  // so no client was started either
}

// Drives the clock from inside the result box's own loop: each of its
// timer ticks moves the clock on, and the tenth answers the box.
class BoxDriver {
 public:
  // Registers itself as the single current driver and makes a hidden popup whose timer 5 fires
  // every 50 ms of the manual clock.
  BoxDriver(win::ManualClock& clock, korvel::wMainWindow& window)
      : clock_(clock), window_(window) {
    // Proc is a plain window procedure with no instance argument, so it reaches the driver through
    // this static pointer; only one driver may exist at a time.
    current_ = this;
    win::WNDCLASSEXW wc{};
    wc.lpfnWndProc = &BoxDriver::Proc;
    wc.lpszClassName = L"UpdaterBoxDriver";
    win::RegisterClassExW(&wc);
    hwnd_ = win::CreateWindowExW(0, L"UpdaterBoxDriver", L"", win::WS_POPUP, 0, 0, 1, 1, nullptr,
                                 nullptr, nullptr, nullptr);
    win::SetTimer(hwnd_, 5, 50, nullptr);
  }
  ~BoxDriver() {
    if (win::IsWindow(hwnd_)) win::DestroyWindow(hwnd_);
    current_ = nullptr;
  }
  void Start() {
    // One posted 50 ms step starts the manual clock moving, so the driver's first timer can come
    // due once the box's loop is running.
    win::PostTask([this] { clock_.Advance(50ms); });
  }
  static win::LRESULT Proc(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
    BoxDriver* self = current_;
    // Acts only while a message box is open; every other message gets default handling.
    if (self && msg == win::WM_TIMER && !win::testing::OpenMessageBoxes().empty()) {
      if (self->ticks_ == 0) self->first_index = self->window_.GetFrameIndex();
      // Ticks 1 to 9 each advance the clock 50 ms; the tenth records the frame index, stops the
      // timer and answers the box.
      if (++self->ticks_ < 10) {
        self->clock_.Advance(50ms);
      } else {
        self->last_index = self->window_.GetFrameIndex();
        win::KillTimer(hwnd, 5);
        win::testing::AnswerMessageBox(win::IDOK);
      }
      return 0;
    }
    return win::DefWindowProcW(hwnd, msg, wp, lp);
  }

  int first_index = -1;
  int last_index = -1;

 private:
  win::ManualClock& clock_;
  korvel::wMainWindow& window_;
  win::HWND hwnd_ = nullptr;
  int ticks_ = 0;
  static BoxDriver* current_;
};

BoxDriver* BoxDriver::current_ = nullptr;

TEST_F(MainWindowTest, TheWrenchTurnsWhileAResultBoxIsUp) {
  // Leaving the answer empty keeps the box open, running its own loop until the driver answers it.
  win::testing::SetMessageBoxAnswerer(
      [](const win::internal::MessageBoxRequest&) { return std::optional<int>(); });
  BoxDriver driver(layer_.clock(), updater_->window());
  const win::HWND hwnd = updater_->hwnd();
  updater_->PostStatus(korvel::kUpdateResult, 6);
  driver.Start();
  EXPECT_EQ(updater_->RunLoopUntilQuit(), 0);
  EXPECT_FALSE(win::IsWindow(hwnd));
  // Stays -1 unless the driver saw the box open at least once.
  ASSERT_GE(driver.first_index, 0);
  // Nine more clock steps of 50 ms under the box (the window's timer may
  // skip a step where both timers come due together).
  EXPECT_GE((driver.last_index - driver.first_index + 24) % 24, 4);
}

TEST_F(MainWindowTest, TheTopBandDragsTheWindowWhileTheButtonIsDown) {
  const win::HWND hwnd = updater_->hwnd();
  // Positions are given relative to the window and turned into the screen coordinates that
  // WM_NCHITTEST expects.
  auto hit = [&](int x, int y) {
    return win::SendMessageW(hwnd, win::WM_NCHITTEST, 0,
                             win::MAKELPARAM(kCorner.x + x, kCorner.y + y));
  };
  // Up: the default answer everywhere.
  EXPECT_EQ(hit(20, 0), win::HTCLIENT);
  // Down (pressed away from the window).
  win::testing::MouseDown(win::testing::Button::kLeft, win::POINT{5, 5});
  win::testing::RunPending();
  // The high bit of the state means the left button is down.
  ASSERT_TRUE(win::GetAsyncKeyState(win::VK_LBUTTON) & 0x8000);
  // While the button is down the band answers HTCAPTION from (20, 0) to (239, 47) inclusive; one
  // pixel outside it on any side, and the body below, stays HTCLIENT.
  struct Case {
    int x, y;
    win::LRESULT expected;
  } cases[] = {{20, 0, win::HTCAPTION},  {239, 47, win::HTCAPTION}, {19, 10, win::HTCLIENT},
               {240, 48, win::HTCLIENT}, {20, 48, win::HTCLIENT},   {130, 100, win::HTCLIENT}};
  for (const Case& c : cases) EXPECT_EQ(hit(c.x, c.y), c.expected) << c.x << "," << c.y;
  win::testing::MouseUp(win::testing::Button::kLeft, win::POINT{5, 5});
  win::testing::RunPending();

  // A press in the band and a move drag the window along. (The button's
  // state is the state after the input queued so far: each event is
  // handled before the next is queued.)
  auto drag = [](win::POINT from, win::POINT to) {
    win::testing::MouseDown(win::testing::Button::kLeft, from);
    win::testing::RunPending();
    win::testing::MouseMove(to);
    win::testing::RunPending();
    win::testing::MouseUp(win::testing::Button::kLeft, to);
    win::testing::RunPending();
  };
  // A press at (100, 20) inside the band, moved to (130, 45), drags the window by 30 across and 25
  // down.
  drag(win::POINT{kCorner.x + 100, kCorner.y + 20}, win::POINT{kCorner.x + 130, kCorner.y + 45});
  win::RECT rect{};
  win::GetWindowRect(hwnd, &rect);
  EXPECT_EQ(rect.left, kCorner.x + 30);
  EXPECT_EQ(rect.top, kCorner.y + 25);
  // Below the band a press moves nothing.
  drag(win::POINT{rect.left + 100, rect.top + 100}, win::POINT{rect.left + 150, rect.top + 150});
  win::RECT after{};
  win::GetWindowRect(hwnd, &after);
  EXPECT_EQ(after.left, rect.left);
  EXPECT_EQ(after.top, rect.top);
}

// The frame writer starts with the layer: set before it.
TEST(MainWindowDumpTest, DumpsItsFrameForAPersonToLookAt) {
  test_support::ScopedTempDir dir;
  // The override is created before the layer so the frame writer sees the dump folder when the
  // layer starts.
  base::ScopedSettingOverride dump("frame_dump_dir", dir.path().string());
  win::testing::ScopedWindowLayer layer;
  ASSERT_TRUE(layer.ok());
  win::testing::SetWorkArea(kWorkArea);
  UpdaterWindow updater;
  ASSERT_TRUE(updater.Open());
  for (int i = 0; i < 3; ++i) {
    layer.clock().Advance(50ms);
    win::testing::RunPending();
  }
  updater.PostStatus(korvel::kUpdateProgress, 50);
  win::testing::RunPending();
  std::filesystem::path dumped;
  // Polls until a nonempty PNG in the folder shows the half-full bar; the last PNG found in the
  // directory listing is taken.
  ASSERT_TRUE(win::testing::RunUntil([&] {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path(), ec)) {
      if (entry.path().extension() == ".png" && entry.file_size(ec) > 0) dumped = entry.path();
    }
    if (dumped.empty()) return false;
    // The newest frame has the half-full bar.
    std::ifstream in(dumped, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    Bitmap picture;
    // At 50 the last filled column is 20 + 120 - 1 = 139, so column 140 must differ from it and
    // match the background.
    return DecodePngBitmap(bytes.data(), bytes.size(), &picture) && picture.width == 280 &&
           picture.At(139, 115) != picture.At(140, 115) &&
           picture.At(140, 115) == updater_test::ProgramPicture(korvel::kBackgroundPng).At(140, 115);
  }));
  std::error_code ec;
  // Kept in the test output folder for a person to look at; a failed copy is reported with its
  // message.
  std::filesystem::copy_file(dumped, updater_test::TestOutputDir() / "updater_window_50.png",
                             std::filesystem::copy_options::overwrite_existing, ec);
  EXPECT_FALSE(ec) << ec.message();
}

}  // namespace
