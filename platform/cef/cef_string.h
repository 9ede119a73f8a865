// The browser layer's string: UTF-16 inside, converted to and from wide and
// UTF-8 strings at the edges. The CEF layer keeps and extends it.
#pragma once

#include <compare>
#include <string>
#include <string_view>

class CefString {
 public:
  CefString() = default;
  CefString(const std::wstring& wide);          // NOLINT: implicit as in CEF
  CefString(const wchar_t* wide);               // NOLINT
  CefString(const std::string& utf8);           // NOLINT
  CefString(const char* utf8);                  // NOLINT
  CefString(const std::u16string& utf16) : str_(utf16) {}  // NOLINT
  CefString(const char16_t* utf16) : str_(utf16 ? utf16 : u"") {}  // NOLINT

  std::wstring ToWString() const;
  std::string ToString() const;
  const std::u16string& ToString16() const { return str_; }

  // Replaces the content.
  void FromWString(std::wstring_view wide);
  void FromString(std::string_view utf8);
  void FromString16(std::u16string_view utf16) { str_.assign(utf16); }
  // <0, 0 or >0 by UTF-16 code units, as CEF compares.
  int compare(const CefString& other) const { return str_.compare(other.str_); }

  const char16_t* c_str() const { return str_.c_str(); }
  size_t length() const { return str_.size(); }
  size_t size() const { return str_.size(); }
  bool empty() const { return str_.empty(); }
  void clear() { str_.clear(); }

  operator std::wstring() const { return ToWString(); }  // NOLINT

  friend bool operator==(const CefString& a, const CefString& b) {
    return a.str_ == b.str_;
  }
  friend std::strong_ordering operator<=>(const CefString& a, const CefString& b) {
    return a.str_ <=> b.str_;
  }

 private:
  std::u16string str_;
};
