// A JSON document tied to one UTF-8 file and built with a default document:
// members that a newer default adds are merged into an older file on load,
// while the user's values stay. Settings stores derive from it.
// Safe for concurrent use by multiple threads.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "platform/cef/cef_string.h"

namespace Json {
class Value;
}

class CJsonConfigurationFileBase {
 public:
  // Keeps both texts and loads the file (creating it with the defaults when
  // it is missing or empty).
  CJsonConfigurationFileBase(const CefString& path, const CefString& default_text);
  // Saves once more, unless the file was left alone because it could not be
  // used and nothing has replaced its text since.
  virtual ~CJsonConfigurationFileBase();

  CJsonConfigurationFileBase(const CJsonConfigurationFileBase&) = delete;
  CJsonConfigurationFileBase& operator=(const CJsonConfigurationFileBase&) = delete;

  // Fills the current text from the file or the defaults and merges missing
  // default members. False when the file cannot be read, is not a JSON
  // object, or the merged text could not be written.
  bool Load();

  // True with the member's text when it exists and is a JSON string;
  // otherwise false and `text` unchanged. Keys are UTF-8.
  bool GetString(std::string_view key, CefString& text) const;
  // The same for a JSON boolean member.
  bool GetBool(std::string_view key, bool& flag) const;

  // Set the member (added, or replaced whatever its type) and save when the
  // document's text changed. False when the current text is no JSON object or
  // the save failed; true when nothing changed.
  bool SetString(std::string_view key, const CefString& text);
  bool SetBool(std::string_view key, bool flag);

  CefString GetContent() const;
  // Replaces the text (not checked for being JSON) and saves. False when the
  // text equals the current one or the save failed.
  bool SetContent(const CefString& text);

  // Replaces the file with the current text. False when that failed; the
  // old file then stays whole.
  bool Save();

 private:
  // Both run with mutex_ held.
  bool SaveLocked();
  bool SetMemberLocked(std::string_view key, const Json::Value& value);

  mutable std::mutex mutex_;
  const CefString path_;
  const CefString default_text_;
  CefString current_text_;
  // Set when the file exists but could not be used: it is then not written
  // until its text is replaced.
  bool leave_file_alone_ = false;
};
