/*
 * Implements the library's string and array helpers on std::wstring and std::vector. Bad indices
 * and null inputs give empty results, -1, nullptr or false instead of exceptions.
 * ExpandResourceTokens reads from the first resource module set through SetResourceInstance, so it
 * finds nothing before that call.
 */
#include "updater/skin/std_types.h"

#include <climits>
#include <cstring>
#include <cwchar>

#include "updater/skin/resource_module.h"

void CStdString::Assign(const wchar_t* text, int length) {
  if (!text) {
    Empty();
    return;
  }
  const std::size_t full = std::wcslen(text);
  // A negative length takes the whole text, and a longer length is cut to the text. For "abcdef",
  // length 3 gives "abc" and length 10 gives all six characters.
  const std::size_t n = length < 0 ? full : std::min<std::size_t>(full, length);
  text_.assign(text, n);
  // A short text gives a long buffer back.
  if (text_.capacity() > 64 && text_.size() < 63) text_.shrink_to_fit();
}

void CStdString::Append(const wchar_t* text) {
  if (text) text_.append(text);
}

CStdString& CStdString::operator=(const wchar_t* text) {
  Assign(text);
  return *this;
}

wchar_t CStdString::GetAt(int index) const {
  if (index < 0 || index >= GetLength()) return 0;
  return text_[index];
}

int CStdString::Find(wchar_t ch, int start) const {
  if (start < 0 || start > GetLength()) return -1;
  const auto pos = text_.find(ch, start);
  return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

int CStdString::Find(const wchar_t* text, int start) const {
  if (!text || start < 0 || start > GetLength()) return -1;
  const auto pos = text_.find(text, start);
  return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

CStdString CStdString::Left(int length) const {
  if (length < 0) length = 0;
  // substr from 0 accepts any length, so Left(99) on "abc" gives "abc" and Left(-3) gives an empty
  // string.
  return CStdString(text_.substr(0, length));
}

CStdString CStdString::Mid(int start, int length) const {
  if (start < 0) start = 0;
  // This early return keeps substr from throwing when start lies past the end.
  if (start >= GetLength()) return CStdString();
  return CStdString(length < 0 ? text_.substr(start) : text_.substr(start, length));
}

void CStdString::ExpandResourceTokens() {
  std::wstring out;
  std::size_t i = 0;
  bool changed = false;
  while (i < text_.size()) {
    if (text_[i] == L'%' && i + 1 < text_.size() && text_[i + 1] == L'{') {
      std::size_t j = i + 2;
      long long value = 0;
      bool too_big = false;
      // Digits are read until a non-digit. "%{12}" yields 12. A value beyond INT_MAX is pinned
      // there and marked too big, so the scan cannot overflow.
      while (j < text_.size() && text_[j] >= L'0' && text_[j] <= L'9') {
        value = value * 10 + (text_[j] - L'0');
        if (value > INT_MAX) too_big = true;
        if (too_big) value = INT_MAX;  // keep scanning, no overflow
        ++j;
      }
      // A token is replaced only when it has at least one digit, fits in an int and ends with "}".
      // Otherwise the "%" is copied and scanning resumes at the next character.
      if (j > i + 2 && !too_big && j < text_.size() && text_[j] == L'}') {
        std::wstring resource;
        if (ResourceModule* module = GetFirstResourceInstance()) {
          module->LoadString(static_cast<int>(value), &resource);
        }
        // A missing module or string yields an empty replacement. A longer string is cut to 255
        // characters.
        if (resource.size() > 255) resource.resize(255);
        out += resource;
        i = j + 1;
        changed = true;
        continue;
      }
    }
    out.push_back(text_[i++]);
  }
  // Text without any valid token keeps its original buffer untouched.
  if (changed) text_ = std::move(out);
}

bool CStdPtrArray::Add(void* item) {
  if (items_.size() == items_.capacity()) {
    // Capacity grows 11, 22, 44 and so on.
    items_.reserve(items_.empty() ? 11 : items_.capacity() * 2);
  }
  items_.push_back(item);
  return true;
}

bool CStdPtrArray::SetAt(int index, void* item) {
  if (index < 0 || index >= GetSize()) return false;
  items_[index] = item;
  return true;
}

void* CStdPtrArray::GetAt(int index) const {
  if (index < 0 || index >= GetSize()) return nullptr;
  return items_[index];
}

int CStdPtrArray::Find(const void* item) const {
  for (int i = 0; i < GetSize(); ++i) {
    if (items_[i] == item) return i;
  }
  return -1;
}

bool CStdPtrArray::Remove(int index) {
  if (index < 0 || index >= GetSize()) return false;
  items_.erase(items_.begin() + index);
  return true;
}

void CStdPtrArray::Resize(int count) {
  // Resize discards all contents and leaves count null entries; a negative count gives an empty
  // array.
  items_.assign(count > 0 ? count : 0, nullptr);
}

void CStdPtrArray::Empty() { items_.clear(); }

bool CStdValArray::Add(const void* record) {
  if (!record) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(record);
  // Exactly element_size_ bytes are copied from the record, so the caller must supply that many.
  data_.insert(data_.end(), bytes, bytes + element_size_);
  return true;
}

void* CStdValArray::GetAt(int index) {
  if (index < 0 || index >= GetSize()) return nullptr;
  // Record 3 of 8-byte records starts at byte 24 of the buffer.
  return data_.data() + index * element_size_;
}
