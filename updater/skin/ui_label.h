// The picture-and-text label: a picture (optionally a strip of frames, one
// shown at a time, advanced by the control timer 2006) and markup text with
// up to ten clickable links. UI thread only.
#pragma once

#include <memory>

#include "updater/skin/bitmap.h"
#include "updater/skin/ui_control.h"

// The label's frame timer key.
inline constexpr win::UINT kLabelFrameTimer = 2006;

class CUILabel : public CUIControl {
 public:
  static constexpr int kMaxLinks = 10;

  CUILabel();
  ~CUILabel() override;

  bool Activate() override;
  // The character after the first "&" becomes the shortcut.
  void SetText(const wchar_t* text) override;
  win::UINT GetFlags() const override;
  void HandleEvent(TEventUI& event) override;
  void ApplyAttribute(const wchar_t* name, const wchar_t* value) override;
  const wchar_t* GetClassName() const override;
  win::SIZE MeasureSize(win::SIZE available) override;
  void Paint(win::HDC hdc, const win::RECT& paint) override;

  // Keeps a copy of `image` (none for null) and repaints.
  void SetImage(const Bitmap* image);
  const Bitmap* GetImage() const { return m_pImage.get(); }

  void SetWidth(int width) { m_cxWidth = width; }
  void SetTextStyle(win::UINT style) { m_uTextStyle = style; Invalidate(); }
  win::UINT GetTextStyle() const { return m_uTextStyle; }
  void SetTextColor(win::COLORREF color) { m_clrText = color; Invalidate(); }
  void SetDisabledTextColor(win::COLORREF color) { m_clrDisabled = color; Invalidate(); }
  void SetBackColor(win::COLORREF color) { m_clrBack = color; Invalidate(); }
  void SetInnerBorderColor(win::COLORREF color) { m_clrInnerBorder = color; Invalidate(); }
  void SetBorderColor(win::COLORREF color) { m_clrBorder = color; Invalidate(); }
  // The source rectangle of frame 0 (right 0: the whole frame).
  void SetImageSource(const win::RECT& rect) { m_rcImageSource = rect; Invalidate(); }
  void SetFrame(int frame) { m_iFrame = frame; Invalidate(); }
  int GetFrame() const { return m_iFrame; }
  void SetFrameCount(int count) { m_nFrames = count; Invalidate(); }
  int GetFrameCount() const { return m_nFrames; }
  void SetFrameInterval(win::UINT ms) { m_uFrameInterval = ms; }
  win::UINT GetFrameInterval() const { return m_uFrameInterval; }
  // 0 by 0: the frame's own size.
  void SetDisplaySize(int width, int height) { m_cxDisplay = width; m_cyDisplay = height; Invalidate(); }
  void SetWholePictureLink(bool on) { m_bWholeLink = on; }
  void SetAlpha(float alpha) { m_fAlpha = alpha; Invalidate(); }
  float GetAlpha() const { return m_fAlpha; }
  void SetLineHeight(int height) { m_iLineHeight = height; Invalidate(); }

  int GetLinkCount() const { return m_nLinks; }
  win::RECT GetLinkRect(int index) const;
  int GetActivatedLink() const { return m_iActivatedLink; }
  win::UINT GetButtonState() const { return m_uButtonState; }
  win::RECT GetTextExtent() const { return m_rcExtent; }
  // Where the last paint put the picture.
  win::RECT GetPictureRect() const { return m_rcPicture; }

 protected:
  // The link under the point, or -1.
  int LinkAt(win::POINT pt) const;

  int m_cxWidth = 0;
  win::UINT m_uTextStyle = 0x24;  // DT_SINGLELINE | DT_VCENTER
  int m_nLinks = 0;
  int m_iActivatedLink = -1;
  win::RECT m_rcLinks[kMaxLinks]{};
  win::RECT m_rcImageSource{};
  win::UINT m_uButtonState = 0;
  std::unique_ptr<Bitmap> m_pImage;
  win::COLORREF m_clrText = 0;
  win::COLORREF m_clrDisabled = 0xAAA6A7;
  win::COLORREF m_clrBack = kNoColor;
  win::COLORREF m_clrInnerBorder = kNoColor;
  win::COLORREF m_clrBorder = kNoColor;
  int m_iFrame = 0;
  int m_nFrames = 1;
  win::UINT m_uFrameInterval = 100;
  int m_cxDisplay = 0;
  int m_cyDisplay = 0;
  bool m_bWholeLink = false;
  float m_fAlpha = 1.0f;
  int m_iLineHeight = -1;
  win::RECT m_rcExtent{};
  win::RECT m_rcPicture{};
};

// Draws the area (sx, sy, sw, sh) of `bitmap` into (dx, dy, dw, dh), scaled
// by nearest neighbour when the sizes differ, alpha scaled by `alpha`.
void DrawScaledBitmap(win::HDC hdc, const Bitmap& bitmap, int sx, int sy, int sw, int sh, int dx,
                      int dy, int dw, int dh, float alpha);
