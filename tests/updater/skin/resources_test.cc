// Resources a program embeds at build time, and the window wrapper.
#include "platform/win/testing.h"
#include "skin_test_support.h"
#include "updater/skin/canvas.h"
#include "updater/skin/resource_module.h"
#include "updater/skin/ui_paint_manager.h"
#include "updater/skin/window_wnd.h"

// Fills a module with the embedded test resources; the test below reads PNG 1 and strings 5 and 6
// from it.
void AddEmbeddedTestResources(ResourceModule* module);

namespace {

TEST(SkinResourcesTest, EmbeddedPngAndStringsReachTheModule) {
  ResourceModule module;
  AddEmbeddedTestResources(&module);
  std::unique_ptr<Bitmap> bitmap;
  // PNG 1 decodes to a bitmap 2 pixels wide; the second pixel keeps its partial top byte and is
  // not made fully opaque.
  ASSERT_TRUE(LoadPngBitmap(&bitmap, 1, &module));
  EXPECT_EQ(bitmap->width, 2);
  EXPECT_EQ(bitmap->At(0, 1), 0xFFFF0000u);
  EXPECT_EQ(bitmap->At(1, 1), 0x800000FFu);
  std::wstring text;
  EXPECT_TRUE(module.LoadString(5, &text));
  EXPECT_EQ(text, L"嵌入的文本");
  // With no string 6, LoadString returns false.
  EXPECT_FALSE(module.LoadString(6, &text));
}

// Global because a window procedure has no context argument. Each test sets it for its duration
// and resets it to null at the end, so later messages are not recorded into a dead vector.
std::vector<win::UINT>* g_base_log = nullptr;

win::LRESULT RecordingBaseProc(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
  if (g_base_log) g_base_log->push_back(msg);
  return win::DefWindowProcW(hwnd, msg, wp, lp);
}

// A superclass of "SkinTestBase" that counts what it handles itself.
class Superclassed : public CWindowWnd {
 public:
  explicit Superclassed(bool* finished) : finished_(finished) {}
  // Counts how many WM_USER + 9 messages the superclass answered itself.
  int own = 0;

 protected:
  const wchar_t* GetWindowClassName() const override { return L"SkinTestSuper"; }
  const wchar_t* GetSuperClassName() const override { return L"SkinTestBase"; }
  // WM_USER + 9 is answered here with 99. Everything else goes to CWindowWnd::HandleMessage, which
  // the test shows forwards it to the procedure of "SkinTestBase".
  win::LRESULT HandleMessage(win::UINT msg, win::WPARAM wp, win::LPARAM lp) override {
    if (msg == win::WM_USER + 9) {
      ++own;
      return 99;
    }
    return CWindowWnd::HandleMessage(msg, wp, lp);
  }
  // Runs after the window is destroyed, which the test observes through the flag.
  void OnFinalMessage(win::HWND) override { *finished_ = true; }

 private:
  bool* finished_;
};

TEST(SkinWindowTest, SuperclassForwardsToTheSystemClassAndEndsWithTheFinalMessage) {
  win::testing::ScopedWindowLayer layer;
  ASSERT_TRUE(layer.ok());
  std::vector<win::UINT> base_log;
  g_base_log = &base_log;
  win::WNDCLASSEXW wc{};
  wc.lpfnWndProc = RecordingBaseProc;
  wc.lpszClassName = L"SkinTestBase";
  // The base class must be registered before Create builds the superclass from it.
  ASSERT_NE(win::RegisterClassExW(&wc), 0);
  bool finished = false;
  Superclassed window(&finished);
  // The corners (10, 20) and (110, 70) give the 100 by 50 window checked below.
  win::HWND hwnd = window.Create(nullptr, L"t", win::WS_POPUP, 0, 10, 20, 110, 70);
  ASSERT_TRUE(hwnd);
  win::RECT rect{};
  win::GetWindowRect(hwnd, &rect);
  EXPECT_EQ(rect.right - rect.left, 100);
  EXPECT_EQ(rect.bottom - rect.top, 50);
  // The wrapper stores its own this pointer in the "WndX" property of the window.
  EXPECT_EQ(win::GetPropW(hwnd, L"WndX"), &window);
  EXPECT_EQ(win::SendMessageW(hwnd, win::WM_USER + 9, 0, 0), 99);
  base_log.clear();
  win::SendMessageW(hwnd, win::WM_USER + 10, 0, 0);
  // A message the superclass does not handle reaches the base procedure exactly once.
  EXPECT_EQ(base_log, (std::vector<win::UINT>{win::WM_USER + 10}));
  window.Close();
  // Close queues the destruction; only after the pending work runs is the window gone, the final
  // message delivered and the handle cleared.
  win::testing::RunPending();
  EXPECT_FALSE(win::IsWindow(hwnd));
  EXPECT_TRUE(finished);
  EXPECT_EQ(window.GetHWND(), nullptr);
  g_base_log = nullptr;
}

TEST(SkinWindowTest, ChildMessagesAreReflectedAndColourMessagesAnswered) {
  win::testing::ScopedWindowLayer layer;
  ASSERT_TRUE(layer.ok());
  std::vector<win::UINT> child_log;
  g_base_log = &child_log;
  win::WNDCLASSEXW wc{};
  wc.lpfnWndProc = RecordingBaseProc;
  wc.lpszClassName = L"SkinTestChild";
  win::RegisterClassExW(&wc);
  // The parent uses the plain default procedure, so only the child records reflected messages.
  wc.lpfnWndProc = win::DefWindowProcW;
  wc.lpszClassName = L"SkinTestParent";
  win::RegisterClassExW(&wc);
  win::HWND parent = win::CreateWindowExW(0, L"SkinTestParent", L"", win::WS_POPUP, 0, 0, 100,
                                          100, nullptr, nullptr, nullptr, nullptr);
  // The HMENU parameter of a child window is its id, here 7.
  win::HWND child = win::CreateWindowExW(0, L"SkinTestChild", L"", win::WS_CHILD, 0, 0, 10, 10,
                                         parent, reinterpret_cast<win::HMENU>(7), nullptr,
                                         nullptr);
  ASSERT_TRUE(child);
  CUIPaintManager manager;
  manager.AttachWindow(parent);
  win::LRESULT result = 0;
  child_log.clear();
  // WM_COMMAND finds the child from the handle in lParam, and WM_DRAWITEM finds it by the id 7 in
  // wParam. An id of 0 matches no child, so nothing is reflected and the handler returns false.
  EXPECT_TRUE(manager.MessageHandler(win::WM_COMMAND, 1, reinterpret_cast<win::LPARAM>(child),
                                     result));
  EXPECT_TRUE(manager.MessageHandler(win::WM_DRAWITEM, 7, 0, result));
  EXPECT_FALSE(manager.MessageHandler(win::WM_DRAWITEM, 0, 0, result));
  NMHDR header{child, 7, 0};
  EXPECT_TRUE(manager.MessageHandler(win::WM_NOTIFY, 7, reinterpret_cast<win::LPARAM>(&header),
                                     result));
  // Each handled message reaches the child once, in order, with its code offset by kReflectBase.
  EXPECT_EQ(child_log, (std::vector<win::UINT>{win::WM_COMMAND + kReflectBase,
                                               win::WM_DRAWITEM + kReflectBase,
                                               win::WM_NOTIFY + kReflectBase}));
  skin_test::TestSurface surface(2, 2);
  // The edit-colour message is answered with brush 30 as the result, after setting the DC's text
  // colour to colour 34 and its background to colour 30.
  EXPECT_TRUE(manager.MessageHandler(win::WM_CTLCOLOREDIT,
                                     reinterpret_cast<win::WPARAM>(surface.dc()), 0, result));
  EXPECT_EQ(reinterpret_cast<const SkinBrush*>(result), manager.GetBrush(30));
  EXPECT_EQ(GetDCTextColor(surface.dc()), manager.GetColor(34));
  EXPECT_EQ(GetDCBkColor(surface.dc()), manager.GetColor(30));
  g_base_log = nullptr;
}

}  // namespace
