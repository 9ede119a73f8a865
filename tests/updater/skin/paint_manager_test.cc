// The paint manager over a test tree: a container (the root) holding two
// recording controls, "a" (laid out over the container less its inset) and
// "b" (placed by hand, above "a" where they meet). Input is injected through
// the window layer's null back end.
#include <algorithm>
#include <set>

#include "platform/win/testing.h"
#include "skin_test_support.h"
#include "updater/skin/ui_container.h"
#include "updater/skin/resource_module.h"
#include "updater/skin/ui_paint_manager.h"

namespace {

using skin_test::TestControl;
using Log = std::vector<std::pair<std::wstring, std::uint32_t>>;

// Screen() adds this offset to client coordinates, so the client point (50, 50) is injected at
// screen (150, 150). SetUp creates the frameless popup at the same place, so no other offset
// applies.
constexpr win::POINT kOrigin{100, 100};  // the window's screen position

// Keeps a copy of every notification in arrival order, so tests can count them by type or check
// the sender and the order.
class RecordingNotifier : public INotifyUI {
 public:
  void OnNotify(TNotifyUI& msg) override { notes.push_back(msg); }
  // Adds one for each note whose Type matches, using the bool as 0 or 1; an empty list gives 0.
  int Count(std::uint32_t type) const {
    int n = 0;
    for (const auto& note : notes) n += note.Type == type;
    return n;
  }
  std::vector<TNotifyUI> notes;
};

// Each test gets a 200 by 100 popup with a manager attached and the root, "a" and "b" tree. SetUp
// paints once and then clears the logs, so expectations start from the state after the first
// paint.
class PaintManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(layer_.ok());
    // Proc is static and reaches the fixture only through current_, so this must be set before
    // CreateWindowExW, which already sends messages during creation.
    current_ = this;
    win::WNDCLASSEXW wc{};
    wc.lpfnWndProc = &PaintManagerTest::Proc;
    wc.lpszClassName = L"PaintManagerTest";
    // Lets the class receive double-click messages from the window layer.
    wc.style = win::CS_DBLCLKS;
    win::RegisterClassExW(&wc);
    hwnd_ = win::CreateWindowExW(0, L"PaintManagerTest", L"", win::WS_POPUP | win::WS_VISIBLE,
                                 kOrigin.x, kOrigin.y, 200, 100, nullptr, nullptr, nullptr,
                                 nullptr);
    ASSERT_TRUE(hwnd_);
    manager_ = std::make_unique<CUIPaintManager>();
    manager_->AttachWindow(hwnd_);
    // The fixture never deletes these. The tests show that the manager deletes a replaced root
    // together with its items.
    root_ = new CUIContainer();
    root_->SetName(L"root");
    // An inset of 5 on every side of the 200 by 100 client area lays "a" out at (5, 5)-(195, 95),
    // as the first test checks.
    root_->SetInset(5, 5, 5, 5);
    a_ = new TestControl(&log_, UIFLAG_TABSTOP);
    a_->SetName(L"a");
    b_ = new TestControl(&log_, UIFLAG_TABSTOP);
    b_->SetName(L"b");
    // The container lays out only its first item, so this hand-set rectangle stays. It overlaps
    // the right part of "a", and because "b" was added later it is found first there.
    b_->SetPos(win::RECT{120, 10, 180, 50});
    root_->Add(a_);
    root_->Add(b_);
    manager_->AttachRoot(root_);
    manager_->AddNotifier(&notifier_);
    // The first paint does the layout, sets the focus and sends the init notification; clearing
    // the logs afterwards keeps those events out of every test's expectations.
    Paint();
    log_.clear();
    notifier_.notes.clear();
  }

  void TearDown() override {
    // Once the manager is reset, Proc's manager_ check fails, so any message sent while the window
    // goes away falls through to DefWindowProcW.
    manager_.reset();
    current_ = nullptr;
  }

  // Routes messages for this fixture's window to the manager. WM_TIMER ids are recorded before the
  // manager sees them, so the timer test gets every id even when the manager handles the message.
  // Messages the manager declines, or that arrive with no live fixture, go to DefWindowProcW.
  static win::LRESULT Proc(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
    PaintManagerTest* self = current_;
    if (self && self->manager_ && hwnd == self->hwnd_) {
      if (msg == win::WM_TIMER) self->timer_ids_.push_back(wp);
      win::LRESULT result = 0;
      if (self->manager_->MessageHandler(msg, wp, lp, result)) return result;
    }
    return win::DefWindowProcW(hwnd, msg, wp, lp);
  }

  // Invalidates the whole client area without erasing it, forces WM_PAINT synchronously with
  // UpdateWindow, then drains whatever the paint posted.
  void Paint() {
    win::InvalidateRect(hwnd_, nullptr, win::FALSE);
    win::UpdateWindow(hwnd_);
    win::testing::RunPending();
  }
  static win::POINT Screen(int x, int y) { return win::POINT{kOrigin.x + x, kOrigin.y + y}; }
  void Run() { win::testing::RunPending(); }

  win::testing::ScopedWindowLayer layer_;
  skin_test::ScopedTestFonts fonts_;
  win::HWND hwnd_ = nullptr;
  std::unique_ptr<CUIPaintManager> manager_;
  CUIContainer* root_ = nullptr;
  TestControl* a_ = nullptr;
  TestControl* b_ = nullptr;
  Log log_;
  RecordingNotifier notifier_;
  std::vector<win::WPARAM> timer_ids_;
  // Static because a window procedure is a plain function pointer with no context argument.
  static PaintManagerTest* current_;
};

PaintManagerTest* PaintManagerTest::current_ = nullptr;

TEST_F(PaintManagerTest, FirstPaintLaysOutFocusesAndNotifiesOnce) {
  // SetUp painted once: "a" fills the container less its inset and, as the
  // first tab stop, took the focus.
  EXPECT_EQ(a_->GetPos().left, 5);
  // 100 pixels of client height minus the bottom inset of 5.
  EXPECT_EQ(a_->GetPos().bottom, 95);
  EXPECT_EQ(b_->GetPos().left, 120);  // only the first item is laid out
  EXPECT_EQ(manager_->GetFocusControl(), a_);
  EXPECT_GT(a_->paints, 0);
  // Two more paints must not bring a second init notification; the one from the first paint was
  // cleared in SetUp, so the count stays 0.
  Paint();
  Paint();
  EXPECT_EQ(notifier_.Count(UINOTIFY_WINDOWINIT), 0);  // the one came at the first paint
  // The layer keeps the last frame the window presented; its width matches the 200 passed to
  // CreateWindowExW.
  auto frame = win::GetWindowFrame(hwnd_);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 200);
}

TEST_F(PaintManagerTest, NotificationNineteenComesExactlyOnce) {
  RecordingNotifier fresh;
  auto* root = new CUIContainer();
  // After a new root is attached, the next paint sends the init notification again, and the later
  // paints do not.
  manager_->AttachRoot(root);
  manager_->AddNotifier(&fresh);
  for (int i = 0; i < 3; ++i) Paint();
  EXPECT_EQ(fresh.Count(UINOTIFY_WINDOWINIT), 1);
  EXPECT_EQ(fresh.notes.front().pSender, root);
}

TEST_F(PaintManagerTest, MouseMovesGiveLeaveEnterAndMoveToTheRightControls) {
  struct Step {
    win::POINT at;
    Log expected;
  } steps[] = {
      {{50, 50}, {{L"a", UIEVENT_MOUSEENTER}, {L"a", UIEVENT_MOUSEMOVE}}},
      {{60, 50}, {{L"a", UIEVENT_MOUSEMOVE}}},
      {{150, 30},
       {{L"a", UIEVENT_MOUSELEAVE}, {L"b", UIEVENT_MOUSEENTER}, {L"b", UIEVENT_MOUSEMOVE}}},
      {{2, 2}, {{L"b", UIEVENT_MOUSELEAVE}}},  // the root sees its own enter and move
  };
  // The log is cleared before each step so the expectation holds only that move's events; the
  // streamed point names a failing step. At (150, 30) both "a" and "b" contain the point, and "b"
  // wins as the later item; the leave for the old control always comes before the enter for the
  // new one.
  for (const Step& step : steps) {
    log_.clear();
    win::testing::MouseMove(Screen(step.at.x, step.at.y));
    Run();
    EXPECT_EQ(log_, step.expected) << step.at.x << "," << step.at.y;
  }
  // Hovering: after the hover time the hover control gets event 4.
  win::testing::MouseMove(Screen(50, 50));
  // Clearing after Run leaves only the events that the clock advance causes.
  Run();
  log_.clear();
  // Moves the fake clock past the hover time. RunUntil runs pending work until the predicate
  // holds, and the ASSERT stops the test if no hover event ever arrives.
  layer_.clock().Advance(std::chrono::milliseconds(1000));
  ASSERT_TRUE(win::testing::RunUntil([&] { return !log_.empty(); }));
  EXPECT_EQ(log_, (Log{{L"a", UIEVENT_MOUSEHOVER}}));
}

TEST_F(PaintManagerTest, PressCapturesAndTheReleaseGoesToThePressedControl) {
  // Makes "b" the hover control before the press.
  win::testing::MouseMove(Screen(150, 30));
  Run();
  log_.clear();
  win::testing::MouseDown(win::testing::Button::kLeft, Screen(150, 30));
  Run();
  // The press captures the mouse to the window, so moves outside the window still arrive until the
  // release.
  EXPECT_EQ(win::GetCapture(), hwnd_);
  EXPECT_EQ(manager_->GetFocusControl(), b_);
  // The focus moves before the press is delivered: kill on "a", set on "b", then the button-down.
  EXPECT_EQ(log_, (Log{{L"a", UIEVENT_KILLFOCUS}, {L"b", UIEVENT_SETFOCUS},
                       {L"b", UIEVENT_BUTTONDOWN}}));
  log_.clear();
  // Moving away while pressed: the moves go to the pressed control.
  win::testing::MouseMove(Screen(50, 50));
  Run();
  // While the button is held, hover tracking still sends leave and enter, but the move itself goes
  // to the pressed control "b".
  EXPECT_EQ(log_, (Log{{L"b", UIEVENT_MOUSELEAVE}, {L"a", UIEVENT_MOUSEENTER},
                       {L"b", UIEVENT_MOUSEMOVE}}));
  log_.clear();
  win::testing::MouseUp(win::testing::Button::kLeft, Screen(50, 50));
  Run();
  // The release goes to "b" although the pointer is over "a", and the capture is released.
  EXPECT_EQ(log_, (Log{{L"b", UIEVENT_BUTTONUP}}));
  EXPECT_EQ(win::GetCapture(), nullptr);
}

TEST_F(PaintManagerTest, KeyUpGoesToTheControlThatGotTheKeyDown) {
  // The key injection reaches only the window with keyboard focus, which the visible popup holds.
  ASSERT_EQ(win::GetFocus(), hwnd_);
  win::testing::KeyDown(win::VK_TAB);
  Run();
  // The focus moves between the down and the up of the same key.
  manager_->SetFocusControl(b_);
  // SendMessageW calls Proc directly, bypassing the queue, so the character reaches the new focus
  // control "b" at once.
  win::SendMessageW(hwnd_, win::WM_CHAR, L'x', 0);
  win::testing::KeyUp(win::VK_TAB);
  Run();
  // The key-up goes to "a", which got the key-down, not to the current focus "b".
  EXPECT_EQ(log_, (Log{{L"a", UIEVENT_KEYDOWN}, {L"a", UIEVENT_KILLFOCUS},
                       {L"b", UIEVENT_SETFOCUS}, {L"b", UIEVENT_CHAR}, {L"a", UIEVENT_KEYUP}}));
  auto key_down = std::find_if(a_->events.begin(), a_->events.end(),
                               [](const TEventUI& e) { return e.Type == UIEVENT_KEYDOWN; });
  ASSERT_NE(key_down, a_->events.end());
  // chKey carries the virtual key for a key-down and the character for a char event.
  EXPECT_EQ(key_down->chKey, win::VK_TAB);
  EXPECT_EQ(b_->events.back().chKey, L'x');
}

TEST_F(PaintManagerTest, CloseLeavesTheHoverControlAndReleasesThePressedOne) {
  win::testing::MouseMove(Screen(150, 30));
  win::testing::MouseDown(win::testing::Button::kLeft, Screen(150, 30));
  win::testing::MouseMove(Screen(50, 50));
  // After these steps "b" is the pressed control and "a" is the hover control, because moves while
  // pressed still update hover.
  Run();
  log_.clear();
  win::LRESULT result = 0;
  // The manager returns false for WM_CLOSE, so default processing still runs. Before that it sends
  // leave to the hover control and a button-up to the pressed one.
  EXPECT_FALSE(manager_->MessageHandler(win::WM_CLOSE, 0, 0, result));
  EXPECT_EQ(log_, (Log{{L"a", UIEVENT_MOUSELEAVE}, {L"b", UIEVENT_BUTTONUP}}));
}

TEST_F(PaintManagerTest, RightPressOnTheRootDoesNothing) {
  win::LRESULT result = 7;
  // (2, 2) lies in the root's 5-pixel inset, outside "a" and "b". The manager consumes the press
  // and returns true, but sends no event and changes no focus.
  EXPECT_TRUE(manager_->MessageHandler(win::WM_RBUTTONDOWN, 0, win::MAKELPARAM(2, 2), result));
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(manager_->GetFocusControl(), a_);
  EXPECT_EQ(win::GetFocus(), hwnd_);
  // On a control: it takes the focus and gets the context-menu event.
  EXPECT_FALSE(manager_->MessageHandler(win::WM_RBUTTONDOWN, 0, win::MAKELPARAM(150, 30), result));
  EXPECT_EQ(log_.back(), (std::pair<std::wstring, std::uint32_t>(L"b", UIEVENT_CONTEXTMENU)));
  EXPECT_EQ(manager_->GetFocusControl(), b_);
}

TEST_F(PaintManagerTest, WheelGoesToTheFocusControlAsWheelScrollsAndAMove) {
  // The pointer rests over "b", but the wheel goes to the focus control "a", not to the hover
  // control.
  win::testing::MouseMove(Screen(150, 30));
  Run();
  log_.clear();
  a_->events.clear();
  win::testing::MouseWheel(120, Screen(150, 30));
  Run();
  // One notch of 120 gives "a" one wheel event and three vertical scrolls, followed by a move for
  // "b", which is under the pointer.
  EXPECT_EQ(log_, (Log{{L"a", UIEVENT_SCROLLWHEEL}, {L"a", UIEVENT_VSCROLL},
                       {L"a", UIEVENT_VSCROLL}, {L"a", UIEVENT_VSCROLL},
                       {L"b", UIEVENT_MOUSEMOVE}}));
  // With the positive delta of 120, both the wheel event and the first scroll carry 0 in wParam.
  EXPECT_EQ(a_->events[0].wParam, 0u);
  EXPECT_EQ(a_->events[1].wParam, 0u);
  // The registered message carries the delta itself; 41 units start two.
  log_.clear();
  a_->events.clear();
  win::LRESULT result = 0;
  // The message id is looked up by name, so the same name gives the same id here as in the
  // manager. -41 cast to WPARAM carries a negative delta: four events arrive, and the first
  // carries 1 instead of the 0 seen above.
  manager_->MessageHandler(win::RegisterWindowMessageW(L"MSWHEEL_ROLLMSG"),
                           static_cast<win::WPARAM>(-41), 0, result);
  EXPECT_EQ(log_.size(), 4u);
  EXPECT_EQ(a_->events[0].wParam, 1u);
}

TEST_F(PaintManagerTest, ControlTimerIdsRunFrom17To254ThenWrapTo0) {
  // The ids count on from 4096 modulo 255; the 239th start gets 0.
  constexpr int kStarts = 239;
  for (int key = 0; key < kStarts; ++key) {
    // Every start uses a different key on the same control with the same 50 ms period.
    ASSERT_TRUE(manager_->StartControlTimer(a_, key, 50));
  }
  a_->events.clear();
  // A single advance of 50 ms makes every timer due at once.
  layer_.clock().Advance(std::chrono::milliseconds(50));
  // Proc fills timer_ids_. The set drops repeats, so a timer that fires twice cannot hide a
  // missing id.
  ASSERT_TRUE(win::testing::RunUntil([&] { return timer_ids_.size() >= kStarts; }));
  std::set<win::WPARAM> ids(timer_ids_.begin(), timer_ids_.end());
  std::set<win::WPARAM> expected{0};
  for (win::WPARAM id = 17; id <= 254; ++id) expected.insert(id);
  EXPECT_EQ(ids, expected);
  std::set<win::WPARAM> keys;
  // Each timer event carries its key in wParam; 239 distinct keys show that every start's key came
  // back, including the one whose id wrapped to 0.
  for (const TEventUI& e : a_->events) {
    if (e.Type == UIEVENT_TIMER) keys.insert(e.wParam);
  }
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(kStarts));
  // Each tick also sends exactly one timer notification.
  EXPECT_EQ(notifier_.Count(UINOTIFY_TIMER), kStarts);
  // Stopping key 5 on "a" succeeds once and then fails because the timer is gone; "b" never had a
  // timer with key 6.
  EXPECT_TRUE(manager_->StopControlTimer(a_, 5));
  EXPECT_FALSE(manager_->StopControlTimer(a_, 5));
  EXPECT_FALSE(manager_->StopControlTimer(b_, 6));
}

TEST_F(PaintManagerTest, NameTableFindsEveryNamedControlAndEndsOnAMissingOne) {
  // Three named controls fill three slots of a table sized by the
  // controls alone: a missing name must still end.
  EXPECT_EQ(manager_->FindControlByName(L"root"), root_);
  EXPECT_EQ(manager_->FindControlByName(L"a"), a_);
  EXPECT_EQ(manager_->FindControlByName(L"b"), b_);
  EXPECT_EQ(manager_->FindControlByName(L"missing"), nullptr);
  // An empty name finds nothing, like a name no control has.
  EXPECT_EQ(manager_->FindControlByName(L""), nullptr);
  // A control added later is found after the table is rebuilt.
  auto* c = new TestControl(&log_);
  c->SetName(L"c");
  // "c" is added to the root after the manager was attached, so finding it depends on the table
  // being rebuilt.
  root_->Add(c);
  EXPECT_EQ(manager_->FindControlByName(L"c"), c);
}

TEST_F(PaintManagerTest, FocusChangesSendEventsAndNotifications) {
  manager_->SetFocusControl(b_);
  // The kill on the old focus comes before the set on the new one, and the notifications follow in
  // the same order with matching senders.
  EXPECT_EQ(log_, (Log{{L"a", UIEVENT_KILLFOCUS}, {L"b", UIEVENT_SETFOCUS}}));
  ASSERT_EQ(notifier_.notes.size(), 2u);
  EXPECT_EQ(notifier_.notes[0].Type, UINOTIFY_KILLFOCUS);
  EXPECT_EQ(notifier_.notes[0].pSender, a_);
  EXPECT_EQ(notifier_.notes[1].Type, UINOTIFY_SETFOCUS);
  EXPECT_EQ(notifier_.notes[1].pSender, b_);
  EXPECT_TRUE(b_->IsFocused());
  EXPECT_FALSE(a_->IsFocused());
  // Tab order wraps: b is the last tab stop, a comes next.
  manager_->MoveFocus(true);
  EXPECT_EQ(manager_->GetFocusControl(), a_);
  manager_->MoveFocus(false);
  EXPECT_EQ(manager_->GetFocusControl(), b_);
}

TEST_F(PaintManagerTest, MoveFocusWithoutTabStopsEnds) {
  auto* root = new CUIContainer();
  // Created without UIFLAG_TABSTOP, so the new tree has no tab stop; MoveFocus must return and
  // leave the focus null.
  root->Add(new TestControl(&log_));
  manager_->AttachRoot(root);
  Paint();
  manager_->MoveFocus(true);
  EXPECT_EQ(manager_->GetFocusControl(), nullptr);
}

TEST_F(PaintManagerTest, DisabledAndForeignControlsAreNeverPressedOrFocused) {
  b_->SetEnabled(false);
  // Setting the focus to a disabled control still takes it from "a", but "b" does not receive it.
  manager_->SetFocusControl(b_);
  EXPECT_EQ(manager_->GetFocusControl(), nullptr);  // a lost it, b did not take it
  log_.clear();
  win::testing::MouseDown(win::testing::Button::kLeft, Screen(150, 30));
  win::testing::MouseUp(win::testing::Button::kLeft, Screen(150, 30));
  Run();
  // Whatever the press and release reach, none of it is logged for "b".
  for (const auto& [name, type] : log_) EXPECT_NE(name, L"b");

  // The foreign control lies in this manager's tree but is attached to another manager, so this
  // manager neither focuses it nor sends it input.
  CUIPaintManager other;
  auto* foreign = new TestControl(&log_, UIFLAG_TABSTOP);
  foreign->SetName(L"foreign");
  // This rectangle lies inside the area of "a"; because the control is added last, it would be hit
  // first at (20, 70).
  foreign->SetPos(win::RECT{10, 60, 40, 90});
  root_->Add(foreign);
  foreign->Attach(&other, root_);
  log_.clear();
  manager_->SetFocusControl(foreign);
  EXPECT_NE(manager_->GetFocusControl(), foreign);
  win::testing::MouseMove(Screen(20, 70));
  win::testing::MouseDown(win::testing::Button::kLeft, Screen(20, 70));
  win::testing::MouseUp(win::testing::Button::kLeft, Screen(20, 70));
  Run();
  EXPECT_TRUE(foreign->events.empty());
  // Removed from the tree before the test ends and `other` is destroyed.
  root_->Remove(foreign);
}

TEST_F(PaintManagerTest, ControlAtFindsTheDeepestLastChildFirst) {
  // ControlAt takes client coordinates, not screen ones.
  EXPECT_EQ(manager_->ControlAt(win::POINT{50, 50}), a_);
  EXPECT_EQ(manager_->ControlAt(win::POINT{150, 30}), b_);
  EXPECT_EQ(manager_->ControlAt(win::POINT{2, 2}), root_);
  // x = 250 lies outside the 200-pixel-wide client area, so nothing is found.
  EXPECT_EQ(manager_->ControlAt(win::POINT{250, 30}), nullptr);
  // A hit triangle over b's upper-left half: below it, a shows through.
  const win::POINT triangle[] = {{120, 10}, {180, 10}, {120, 50}};
  b_->AddHitPoints(triangle, 3);
  EXPECT_EQ(manager_->ControlAt(win::POINT{125, 15}), b_);
  // (175, 45) is inside b's rectangle but below the triangle's diagonal, so the search falls
  // through to "a" underneath.
  EXPECT_EQ(manager_->ControlAt(win::POINT{175, 45}), a_);
  // A hidden control is skipped even inside its hit triangle.
  b_->SetVisible(false);
  EXPECT_EQ(manager_->ControlAt(win::POINT{125, 15}), a_);
}

TEST_F(PaintManagerTest, SetCursorGoesToControlsThatAskForIt) {
  // Adds the cursor flag while keeping the tab stop.
  b_->SetFlags(UIFLAG_TABSTOP | UIFLAG_SETCURSOR);
  win::testing::MouseMove(Screen(150, 30));
  Run();
  log_.clear();
  win::LRESULT result = 0;
  // With "b" hovered and asking for the cursor, the manager handles WM_SETCURSOR itself and sends
  // the event.
  EXPECT_TRUE(manager_->MessageHandler(win::WM_SETCURSOR, 0, 0, result));
  EXPECT_EQ(log_, (Log{{L"b", UIEVENT_SETCURSOR}}));
  win::testing::MouseMove(Screen(50, 50));
  Run();
  log_.clear();
  // "a" lacks the flag, so the handler returns false, default cursor handling runs and no event is
  // sent.
  EXPECT_FALSE(manager_->MessageHandler(win::WM_SETCURSOR, 0, 0, result));
  EXPECT_TRUE(log_.empty());
}

TEST_F(PaintManagerTest, SecondRootDeletesTheFirstOnAPostedMessage) {
  bool deleted = false;
  a_->SetDestroyedFlag(&deleted);
  // The old tree is not deleted during AttachRoot: its deletion is posted, while the focus is
  // cleared at once so no pointer into the old tree is kept. The old tree is deleted only when Run
  // processes the posted message.
  manager_->AttachRoot(new CUIContainer());
  EXPECT_FALSE(deleted);
  EXPECT_EQ(manager_->GetFocusControl(), nullptr);
  Run();
  EXPECT_TRUE(deleted);
}

TEST_F(PaintManagerTest, SharedTablesAnswerOutsideTheirRange) {
  // Indices outside the tables (0 and 64 for colours and pens, 0 and 11 for fonts, 0 for brushes)
  // answer 0, null or zero metrics rather than failing. Index 2 is in range and still reads 0.
  EXPECT_EQ(manager_->GetColor(1), 0xEBEFEFu);
  EXPECT_EQ(manager_->GetColor(60), 0xB5A694u);
  EXPECT_EQ(manager_->GetColor(2), 0u);
  EXPECT_EQ(manager_->GetColor(0), 0u);
  EXPECT_EQ(manager_->GetColor(64), 0u);
  EXPECT_EQ(manager_->GetFont(0), nullptr);
  EXPECT_EQ(manager_->GetFont(11), nullptr);
  EXPECT_EQ(manager_->GetFontMetrics(11).height, 0);
  EXPECT_EQ(manager_->GetPen(64), nullptr);
  EXPECT_EQ(manager_->GetBrush(0), nullptr);
  EXPECT_EQ(manager_->GetPen(52)->color, 0x779291u);
  // The same index gives the same font object each time, not a new one per call.
  EXPECT_EQ(manager_->GetFont(1), manager_->GetFont(1));
  EXPECT_TRUE(manager_->GetFont(5)->desc().underline);
  EXPECT_EQ(manager_->GetFont(10)->desc().weight, 550);
  EXPECT_EQ(manager_->GetFontMetrics(8).height, 16);
  CUIPaintManager another;
  EXPECT_EQ(another.GetFont(3), manager_->GetFont(3));  // one set for the process
}

TEST_F(PaintManagerTest, ControlBaseAttributesAndWalks) {
  // Built without a log, so nothing it receives is recorded.
  auto* c = new TestControl();
  root_->Add(c);
  // "pos" takes four comma-separated integers: left, top, right, bottom.
  c->ApplyAttribute(L"pos", L"1,2,3,4");
  EXPECT_EQ(c->GetPos().right, 3);
  // Each malformed value is ignored as a whole, whether it has three numbers, a non-number, a
  // trailing comma, is empty, or has an empty field, so the rectangle stays (1, 2, 3, 4).
  for (const wchar_t* bad : {L"1,2,3", L"1,2,x,4", L"1,2,3,4,", L"", L"1,,2,3"}) {
    c->ApplyAttribute(L"pos", bad);
    EXPECT_EQ(c->GetPos().left, 1) << bad;
    EXPECT_EQ(c->GetPos().bottom, 4) << bad;
  }
  // As the test expects, the lower-case spelling leaves the control not visible and only "TRUE"
  // makes it visible.
  c->ApplyAttribute(L"visible", L"true");
  EXPECT_FALSE(c->IsVisible());
  c->ApplyAttribute(L"visible", L"TRUE");
  EXPECT_TRUE(c->IsVisible());
  // Only the first character becomes the shortcut.
  c->ApplyAttribute(L"shortcut", L"Qx");
  EXPECT_EQ(c->GetShortcut(), L'Q');
  c->ApplyAttribute(L"tooltip", L"tip");
  EXPECT_EQ(c->GetToolTip(), L"tip");
  EXPECT_EQ(c->CastTo(L"Control"), c);
  EXPECT_EQ(c->CastTo(L"Container"), nullptr);
  // static_cast yields the IContainerUI subobject pointer, whose address may differ from root_
  // under multiple inheritance, so the comparison must use it.
  EXPECT_EQ(root_->CastTo(L"Container"), static_cast<IContainerUI*>(root_));

  // Walk order: the items from the last to the first, then the container;
  // with "me first" the container leads.
  std::vector<CUIControl*> order;
  // A lambda without captures converts to the plain function pointer WalkControls takes. It
  // returns null, and the walks below visit all four controls.
  auto collect = [](CUIControl* control, void* data) -> CUIControl* {
    static_cast<std::vector<CUIControl*>*>(data)->push_back(control);
    return nullptr;
  };
  root_->WalkControls(collect, &order, 0);
  EXPECT_EQ(order, (std::vector<CUIControl*>{c, b_, a_, root_}));
  order.clear();
  root_->WalkControls(collect, &order, UIFIND_ME_FIRST);
  EXPECT_EQ(order, (std::vector<CUIControl*>{root_, c, b_, a_}));
  // A deleted control is forgotten by the manager.
  manager_->SetFocusControl(c);
  c->ApplyAttribute(L"enabled", L"TRUE");
  root_->Remove(c);
  // Removing "c" deletes it, and the manager drops it as the focus control.
  EXPECT_EQ(manager_->GetFocusControl(), nullptr);
}

}  // namespace

namespace {

TEST_F(PaintManagerTest, HoverShowsTheExpandedTooltipOverTheControl) {
  // Resetting before and after keeps this stack-local module from being seen by other tests.
  ResetResourceInstancesForTesting();
  ResourceModule strings;
  strings.AddString(5, L"five");
  SetResourceInstance(&strings);
  // %{5} is expanded from string 5 of the current resource instance, giving "tip five".
  b_->SetToolTip(L"tip %{5}");
  win::testing::MouseMove(Screen(150, 30));
  Run();
  layer_.clock().Advance(std::chrono::milliseconds(1000));
  ASSERT_TRUE(win::testing::RunUntil([&] {
    return !b_->events.empty() && b_->events.back().Type == UIEVENT_MOUSEHOVER;
  }));
  // The tooltip window exists only after the hover event above.
  win::HWND tooltip = win::FindWindowW(win::TOOLTIPS_CLASSW, nullptr);
  ASSERT_TRUE(tooltip);
  wchar_t text[80] = {};
  // The owner window's handle serves as both hwnd and uId to identify the tool; lpszText points at
  // the 80-character buffer the text is copied into.
  win::TOOLINFOW info;
  info.hwnd = hwnd_;
  info.uId = reinterpret_cast<win::UINT_PTR>(hwnd_);
  info.lpszText = text;
  ASSERT_TRUE(win::SendMessageW(tooltip, win::TTM_GETTOOLINFOW, 0,
                                reinterpret_cast<win::LPARAM>(&info)));
  EXPECT_STREQ(text, L"tip five");
  // The tool rectangle is b's rectangle, (120, 10)-(180, 50), in client coordinates.
  EXPECT_EQ(info.rect.left, 120);
  EXPECT_EQ(info.rect.bottom, 50);
  ResetResourceInstancesForTesting();
}

}  // namespace
