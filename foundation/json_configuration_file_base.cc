#include "foundation/json_configuration_file_base.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/base/file_access.h"
#include "platform/base/json_compat.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"

namespace {

namespace fs = std::filesystem;

// The settings folder also holds the login token's store: keep it private.
constexpr unsigned kFileMode = 0600;
constexpr unsigned kFolderMode = 0700;

fs::path ToPath(const CefString& text) { return fs::path(text.ToString()); }

// The document's top level must be an object: anything else is treated like
// text that does not parse, so no member access reaches outside a document.
bool ParseObject(const CefString& text, Json::Value& root) {
  try {
    TAMWICK_ALLOW_DEPRECATED_BEGIN
    Json::Reader reader;
    const bool parsed = reader.parse(text.ToString(), root, /*collectComments=*/false);
    TAMWICK_ALLOW_DEPRECATED_END
    return parsed && root.isObject();
  } catch (const std::exception& e) {
    LOG(ERROR) << "cannot parse settings document: " << e.what();
    return false;
  }
}

// The member `key` of the document, when the text is a JSON object holding it.
std::optional<Json::Value> MemberOf(const CefString& text, std::string_view key) {
  Json::Value root;
  if (!ParseObject(text, root)) return std::nullopt;
  const Json::Value* member = root.find(key.data(), key.data() + key.size());
  if (!member) return std::nullopt;
  return *member;
}

CefString StyledText(const Json::Value& root) {
  TAMWICK_ALLOW_DEPRECATED_BEGIN
  Json::StyledWriter writer;
  return CefString(writer.write(root));
  TAMWICK_ALLOW_DEPRECATED_END
}

}  // namespace

CJsonConfigurationFileBase::CJsonConfigurationFileBase(const CefString& path,
                                                       const CefString& default_text)
    : path_(path), default_text_(default_text) {
  Load();
}

CJsonConfigurationFileBase::~CJsonConfigurationFileBase() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!leave_file_alone_) SaveLocked();
}

bool CJsonConfigurationFileBase::Load() {
  std::lock_guard<std::mutex> lock(mutex_);
  const fs::path file = ToPath(path_);
  const std::string name = file.filename().string();
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  if (status.type() == fs::file_type::not_found) {
    current_text_ = default_text_;
    leave_file_alone_ = false;
    if (!base::CreateFolderChain(file.parent_path(), kFolderMode)) return false;
    return SaveLocked();
  }

  const std::optional<std::string> bytes =
      ec ? std::nullopt : base::ReadFileToString(file);
  if (!bytes) {
    LOG(ERROR) << "cannot read " << name << "; it is left as it is";
    current_text_.clear();
    leave_file_alone_ = true;
    return false;
  }
  if (bytes->empty()) {
    current_text_ = default_text_;
    leave_file_alone_ = false;
    return SaveLocked();
  }

  current_text_ = CefString(*bytes);
  Json::Value document;
  Json::Value defaults;
  if (!ParseObject(current_text_, document)) {
    LOG(ERROR) << name << " holds no JSON object; it is left as it is";
    leave_file_alone_ = true;
    return false;
  }
  if (!ParseObject(default_text_, defaults)) {
    LOG(ERROR) << "the default document of " << name << " holds no JSON object";
    leave_file_alone_ = true;
    return false;
  }
  leave_file_alone_ = false;

  // Member lists come sorted, so equal lists mean nothing is missing and
  // nothing extra: the file stays as it is, layout included.
  if (document.getMemberNames() == defaults.getMemberNames()) return true;

  // Members both have keep the file's value whatever its type.
  for (const std::string& member : defaults.getMemberNames()) {
    if (!document.isMember(member)) document[member] = defaults[member];
  }
  const CefString merged = StyledText(document);
  if (merged == current_text_) return true;
  current_text_ = merged;
  return SaveLocked();
}

bool CJsonConfigurationFileBase::GetString(std::string_view key, CefString& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::optional<Json::Value> member = MemberOf(current_text_, key);
  if (!member || !member->isString()) return false;
  text = CefString(member->asString());
  return true;
}

bool CJsonConfigurationFileBase::GetBool(std::string_view key, bool& flag) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::optional<Json::Value> member = MemberOf(current_text_, key);
  if (!member || !member->isBool()) return false;
  flag = member->asBool();
  return true;
}

bool CJsonConfigurationFileBase::SetString(std::string_view key, const CefString& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  return SetMemberLocked(key, Json::Value(text.ToString()));
}

bool CJsonConfigurationFileBase::SetBool(std::string_view key, bool flag) {
  std::lock_guard<std::mutex> lock(mutex_);
  return SetMemberLocked(key, Json::Value(flag));
}

bool CJsonConfigurationFileBase::SetMemberLocked(std::string_view key,
                                                 const Json::Value& value) {
  Json::Value root;
  if (!ParseObject(current_text_, root)) return false;
  root[std::string(key)] = value;
  const CefString text = StyledText(root);
  // The written text must give the member back: a key the document cannot
  // hold (a NUL cuts it short when written) is refused, not stored under
  // another name.
  const std::optional<Json::Value> stored = MemberOf(text, key);
  if (!stored || *stored != value) {
    LOG(ERROR) << "refused a settings member the document cannot hold";
    return false;
  }
  if (text == current_text_) return true;
  current_text_ = text;
  leave_file_alone_ = false;
  return SaveLocked();
}

CefString CJsonConfigurationFileBase::GetContent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_text_;
}

bool CJsonConfigurationFileBase::SetContent(const CefString& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (text == current_text_) return false;
  current_text_ = text;
  leave_file_alone_ = false;
  return SaveLocked();
}

bool CJsonConfigurationFileBase::Save() {
  std::lock_guard<std::mutex> lock(mutex_);
  return SaveLocked();
}

bool CJsonConfigurationFileBase::SaveLocked() {
  const fs::path file = ToPath(path_);
  if (leave_file_alone_) {
    LOG(WARNING) << "not saving " << file.filename().string()
                 << ": its content could not be used";
    return false;
  }
  // The new text stays current when the write fails, so a later save can
  // still store it.
  return base::WriteFileAtomically(file, current_text_.ToString(), kFileMode);
}
