// A dialog drawn by the skin library: its paint manager and root layout come
// to life at WM_INITDIALOG; it keeps a translucent layer window behind
// itself while it is disabled, and can cut its window to a round or polygon
// region. UI thread only.
#pragma once

#include <memory>
#include <vector>

#include "platform/win/win_types.h"
#include "updater/skin/dialog_host.h"
#include "updater/skin/std_types.h"

class CDialogLayoutUI;
class CUIContainer;
class CUIControl;
class CUILabel;
class CUIProgressBar;
class CUIPaintManager;
class CUIWndLayer;
class CWindowWnd;
class ResourceModule;

// Sent to the dialog to bring its layer window up to date.
inline constexpr win::UINT kShadowMessage = 1591;
// The timer that retries the layer while the dialog is still in front.
inline constexpr win::UINT_PTR kShadowTimer = 60000;

class CSkinDialog : public CDialogHost,
                    public CMessageFilter,
                    public CIdleHandler,
                    public INotifyUI {
 public:
  CSkinDialog(int template_id, CAppModule* module);
  ~CSkinDialog() override;

  bool ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wparam,
                            win::LPARAM lparam, win::LRESULT& result) override;
  win::WNDPROC GetDialogProc() override;
  // Each dialog makes its own controls.
  virtual void CreateControls() = 0;
  // The window cut to a polygon: the top-left points as given, the
  // top-right ones moved right by the client width, the bottom-right ones
  // by the client size and the bottom-left ones down by the client height.
  // Fewer than five points in all change nothing.
  virtual void SetPolygonRegion(const std::vector<win::POINT>& top_left,
                                const std::vector<win::POINT>& top_right,
                                const std::vector<win::POINT>& bottom_right,
                                const std::vector<win::POINT>& bottom_left);
  // The window cut to a round rectangle of the given corner diameter.
  virtual void SetRoundRegion(int diameter);
  virtual win::LRESULT OnInitDialog(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam,
                                    bool& handled);
  virtual win::LRESULT PreHandleMessage(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam,
                                        bool& handled);

  // CMessageFilter, CIdleHandler, INotifyUI.
  bool PreTranslateMessage(win::MSG* msg) override;
  bool OnIdle() override;
  void OnNotify(TNotifyUI& msg) override;

  // A modeless dialog.
  win::HWND Create(win::HWND parent, win::LPARAM init_param = 0);
  CUIControl* FindControlById(int id);
  // A control with the id as its tag and, in decimal, its name, at `rect`,
  // with `text` when given, added to the root layout. nullptr without a
  // root. `unused` changes nothing.
  CUILabel* CreateLabel(int id, const win::RECT& rect, const wchar_t* text = nullptr,
                        bool unused = false);
  CUIProgressBar* CreateProgressBar(int id, const win::RECT& rect, const wchar_t* text = nullptr);
  // Background slots 1 to 4; a null module means the resource module.
  void SetBackgroundImages(int id1, int id2, int id3, int id4, ResourceModule* module = nullptr);
  // EndDialog when modal, else DestroyWindow.
  void Close(int result = 0);
  void SyncShadowLayer();

  CUIPaintManager& GetPaintManager() { return *m_pm; }
  CDialogLayoutUI* GetRootLayout() const { return m_pRoot; }
  win::HWND GetLayerWindow() const;

 protected:
  win::LRESULT OnDestroy(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam, bool& handled);
  win::LRESULT OnShadowMessage(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam,
                               bool& handled);
  // Closes the old layer window and makes a new one over the dialog.
  bool RecreateLayer();

  std::unique_ptr<CUIPaintManager> m_pm;
  CDialogLayoutUI* m_pRoot = nullptr;
  std::vector<CUIContainer*> m_containers;  // nothing fills it
  std::vector<CWindowWnd*> m_edits;          // nothing fills it
  CUIWndLayer* m_pLayer = nullptr;
  win::HWND m_hLayer = nullptr;  // tells whether m_pLayer still lives
  bool m_bLayerPending = false;
  int m_layerAlpha = 80;
};
