// The skin library's basic types: its string and array classes, the event
// and notification records with their numbers, and the notification sink.
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/win_types.h"

class CUIControl;

// A wide string. The library's operations on it; std::wstring keeps short
// texts inline and frees a long buffer when a short text is assigned.
class CStdString {
 public:
  CStdString() = default;
  CStdString(const wchar_t* text, int length = -1) { Assign(text, length); }  // NOLINT
  CStdString(std::wstring text) : text_(std::move(text)) {}                   // NOLINT

  void Assign(const wchar_t* text, int length = -1);
  void Append(const wchar_t* text);
  CStdString& operator=(const wchar_t* text);
  CStdString& operator+=(const wchar_t* text) { Append(text); return *this; }
  CStdString& operator+=(wchar_t ch) { text_.push_back(ch); return *this; }

  int GetLength() const { return static_cast<int>(text_.size()); }
  bool IsEmpty() const { return text_.empty(); }
  void Empty() { text_.clear(); text_.shrink_to_fit(); }
  // The character at `index`; 0 outside the text.
  wchar_t GetAt(int index) const;
  // -1 when not found or `start` lies outside the text.
  int Find(wchar_t ch, int start = 0) const;
  int Find(const wchar_t* text, int start = 0) const;
  CStdString Left(int length) const;
  CStdString Mid(int start, int length = -1) const;
  bool operator==(const CStdString& other) const { return text_ == other.text_; }
  bool operator==(const wchar_t* other) const { return other && text_ == other; }
  bool operator!=(const CStdString& other) const { return text_ != other.text_; }

  const wchar_t* GetData() const { return text_.c_str(); }
  operator const wchar_t*() const { return text_.c_str(); }  // NOLINT
  const std::wstring& str() const { return text_; }

  // Replaces every "%{<decimal>}" by string resource <decimal> of the first
  // resource module ever set (at most 255 characters; empty when missing).
  // A "%{" without digits, without its "}" or with a number beyond an int
  // stays as it is.
  void ExpandResourceTokens();

 private:
  std::wstring text_;
};

// A growable array of pointers: the capacity starts at 11 and doubles.
class CStdPtrArray {
 public:
  bool Add(void* item);
  bool SetAt(int index, void* item);
  void* GetAt(int index) const;
  void* operator[](int index) const { return GetAt(index); }
  int Find(const void* item) const;
  bool Remove(int index);
  void Resize(int count);
  void Empty();
  int GetSize() const { return static_cast<int>(items_.size()); }
  bool IsEmpty() const { return items_.empty(); }

 private:
  std::vector<void*> items_;
};

// A growable array of fixed-size records.
class CStdValArray {
 public:
  explicit CStdValArray(int element_size) : element_size_(element_size > 0 ? element_size : 1) {}
  bool Add(const void* record);
  // The record at `index`, or nullptr.
  void* GetAt(int index);
  void Empty() { data_.clear(); }
  int GetSize() const { return static_cast<int>(data_.size() / element_size_); }
  bool IsEmpty() const { return data_.empty(); }

 private:
  std::size_t element_size_;
  std::vector<std::uint8_t> data_;
};

// Event types handed to CUIControl::HandleEvent.
enum : std::uint32_t {
  UIEVENT_MOUSEMOVE = 1,
  UIEVENT_MOUSELEAVE = 2,
  UIEVENT_MOUSEENTER = 3,
  UIEVENT_MOUSEHOVER = 4,
  UIEVENT_KEYDOWN = 5,
  UIEVENT_KEYUP = 6,
  UIEVENT_CHAR = 7,
  UIEVENT_KILLFOCUS = 9,
  UIEVENT_SETFOCUS = 10,
  UIEVENT_BUTTONDOWN = 11,
  UIEVENT_BUTTONUP = 12,
  UIEVENT_DBLCLICK = 13,
  UIEVENT_CONTEXTMENU = 14,
  UIEVENT_VSCROLL = 15,
  UIEVENT_SCROLLWHEEL = 17,
  UIEVENT_WINDOWSIZE = 18,
  UIEVENT_SETCURSOR = 19,
  UIEVENT_TIMER = 22,
};

// Notification types sent by the library.
enum : std::uint32_t {
  UINOTIFY_SCROLLBAR_ACTIVATE = 0,
  UINOTIFY_LABEL_MENU = 2,
  UINOTIFY_SETFOCUS = 3,
  UINOTIFY_KILLFOCUS = 4,
  UINOTIFY_LINK = 5,
  UINOTIFY_LINK_MOVE = 6,
  UINOTIFY_LINK_LEAVE = 7,
  UINOTIFY_LINK_ENTER = 8,
  UINOTIFY_WINDOWINIT = 19,
  UINOTIFY_TIMER = 20,
  UINOTIFY_SCROLL = 22,
};

// Bits of TEventUI::wKeyState.
enum : std::uint16_t {
  UIKEY_RBUTTON = 0x01,
  UIKEY_LBUTTON = 0x02,
  UIKEY_SHIFT = 0x04,
  UIKEY_CONTROL = 0x08,
  UIKEY_ALT = 0x20,
};

// The event record handed to a control.
struct TEventUI {
  std::uint32_t Type = 0;
  CUIControl* pSender = nullptr;
  win::DWORD dwTimestamp = 0;
  win::POINT ptMouse{};
  wchar_t chKey = 0;
  std::uint16_t wKeyState = 0;
  win::WPARAM wParam = 0;
  win::LPARAM lParam = 0;
};

// The notification record handed to every notifier.
struct TNotifyUI {
  std::uint32_t Type = 0;
  CUIControl* pSender = nullptr;
  win::DWORD dwTimestamp = 0;
  win::POINT ptMouse{};
  win::WPARAM wParam = 0;
  win::LPARAM lParam = 0;
};

// The notification sink.
class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void OnNotify(TNotifyUI& msg) = 0;
};

// "No colour" throughout the library.
inline constexpr win::COLORREF kNoColor = 0x010101;
