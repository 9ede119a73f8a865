#include "addons/base_add_on_manager.h"

#include <malloc.h>
#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <utility>

#include "addons/addon_folder_rules.h"
#include "addons/create_filelist_xml.h"
#include "addons/list_document.h"
#include "foundation/file_util.h"
#include "foundation/local_info.h"
#include "platform/base/edition.h"
#include "platform/base/file_replace.h"
#include "platform/base/json_compat.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"

namespace fs = std::filesystem;

namespace {

constexpr char kOptionAttribute[] = "X-Tamwick-Option";

std::string AttributeText(const TiXmlElement& element, const char* name) {
  const char* value = element.Attribute(name);
  return value ? value : "";
}

// The install member of one page element: a bool as it is, a number when it
// is not 0, missing or null as false; any other type gives std::nullopt.
std::optional<bool> InstallFlagOf(const Json::Value& element) {
  const Json::Value* install = element.find("install", "install" + 7);
  if (install == nullptr || install->isNull()) return false;
  if (install->isBool()) return install->asBool();
  if (install->isNumeric()) return install->asDouble() != 0;
  return std::nullopt;
}

// The profile file trims white space around a key, cuts a line at its first
// "=", takes a line starting with "[" for a section and one starting with
// ";" for a comment, and cannot hold control characters. A name any of that
// would change is stored under an escaped key instead: "%" followed by the
// hexadecimal UTF-8 bytes of the name. Letter case is folded first, as the
// file folds it for plain keys, and names starting with "%" are escaped too,
// so an escaped key never meets a plain one.
bool IsPlainChoiceName(std::wstring_view name) {
  const auto is_blank = [](wchar_t c) { return c == L' ' || (c >= 0x09 && c <= 0x0D); };
  return !name.empty() && !is_blank(name.front()) && !is_blank(name.back()) &&
         name.front() != L'[' && name.front() != L';' && name.front() != L'%' &&
         std::none_of(name.begin(), name.end(),
                      [](wchar_t c) { return c < 0x20 || c == 0x7F || c == L'='; });
}

std::wstring ChoiceKey(std::wstring_view name) {
  if (IsPlainChoiceName(name)) return std::wstring(name);
  std::wstring folded(name);
  for (wchar_t& c : folded) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring key = L"%";
  for (const unsigned char byte : base::WideToUTF8(folded)) {
    key.push_back(kHex[byte >> 4]);
    key.push_back(kHex[byte & 0x0F]);
  }
  return key;
}

}  // namespace

CBaseAddOnManager::CBaseAddOnManager(const std::wstring& version, const std::wstring& pack_md5,
                                     const std::wstring& game_executable,
                                     IWowMainWindowSink* sink)
    : sink_(sink),
      version_(version),
      base_url_(base::GetSetting(base::kUpdateServer) +
                std::string(base::CurrentEditionTable().base_pack_server_path)),
      pack_md5_(pack_md5),
      game_folders_(fs::path(base::WideToUTF8(game_executable))) {
}

fs::path CBaseAddOnManager::filelist_path() const {
  fs::path temp_folder;
  if (!GetTempDataDir(&temp_folder)) return {};
  return temp_folder / "filelist.xml";
}

fs::path CBaseAddOnManager::pack_archive_path() const {
  fs::path temp_folder;
  if (!GetTempDataDir(&temp_folder)) return {};
  return temp_folder / "qztemp" / "Interface.zip";
}

CBaseAddOnManager::~CBaseAddOnManager() = default;

void CBaseAddOnManager::OnTotal(uint64_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  step_index_ = 0;
  step_count_ = 1;
  extract_total_ = total;
}

void CBaseAddOnManager::OnCompleted(uint64_t done) {
  double percent = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (extract_total_ == 0 || step_count_ == 0) return;
    percent = (static_cast<double>(done) * 100 / static_cast<double>(extract_total_) +
               step_index_ * 100.0) *
              100 / (step_count_ * 100.0);
  }
  if (sink_) sink_->SetUpdateProgress(static_cast<int32_t>(std::trunc(percent)));
}

void CBaseAddOnManager::OnItem(const wchar_t* /*path*/) {}

void CBaseAddOnManager::OnGamePathChanged(const std::wstring& game_executable) {
  addons::GameFolders folders(fs::path(base::WideToUTF8(game_executable)));
  std::lock_guard<std::mutex> lock(mutex_);
  game_folders_ = std::move(folders);
}

std::optional<fs::path> CBaseAddOnManager::AddOnFolder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return game_folders_.AddOnFolder();
}

std::optional<fs::path> CBaseAddOnManager::ObsoletedAddOnFolder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return game_folders_.ObsoletedAddOnFolder();
}

int CBaseAddOnManager::list_mode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return list_mode_;
}

CBaseAddOnManager::PackMap CBaseAddOnManager::GetPackMap() const { return *PackMapSnapshot(); }

std::shared_ptr<const CBaseAddOnManager::PackMap> CBaseAddOnManager::PackMapSnapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pack_map_;
}

bool CBaseAddOnManager::CheckFileList() {
  int list_mode = 0;
  {
    CCreateFilelistXml creator(version_, this);
    list_mode = creator.Run();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    list_mode_ = list_mode;
  }
  std::error_code ec;
  const fs::path filelist = filelist_path();
  if (list_mode == 0 || filelist.empty() || !fs::is_regular_file(filelist, ec)) {
    return false;
  }
  BeginSteps(1);
  if (sink_) sink_->SetUpdateProgress(0);
  return LoadFileList();
}

bool CBaseAddOnManager::LoadFileList() {
  PackMap pack_map;
  TiXmlDocument document;
  const fs::path filelist = filelist_path();
  bool loaded = !filelist.empty() &&
                addons::LoadListDocument(filelist, "merged base pack list", &document);
  int entries = 0;
  int usable = 0;
  std::map<std::string, std::string> name_of_key;
  if (loaded) {
    const TiXmlElement* root = document.RootElement();
    for (const TiXmlElement* element = root ? root->FirstChildElement() : nullptr; element;
         element = element->NextSiblingElement()) {
      ++entries;
      const std::string name = AttributeText(*element, "name");
      if (!base::IsSafeFileName(name)) {
        LOG(WARNING) << "base pack list: add-on with an unusable name dropped";
        continue;
      }
      ++usable;
      CBaseAddOn addon;
      addon.name = CefString(name);
      for (const TiXmlAttribute* attribute = element->FirstAttribute(); attribute;
           attribute = attribute->Next()) {
        if (std::string_view(attribute->Name()) == "name") continue;
        addon.attributes[CefString(std::string(attribute->Name()))] =
            CefString(std::string(attribute->Value()));
      }
      // The game folder may ignore letter case (a Wine prefix): two paths
      // that differ only in case are one file, and repairing both would
      // overwrite one with the other on every run. The first is kept.
      std::map<std::string, std::string> path_of_key;
      for (const TiXmlElement* file = element->FirstChildElement(); file;
           file = file->NextSiblingElement()) {
        const char* path = file->Attribute("path");
        const char* checksum = file->Attribute("checksum");
        if (path == nullptr || checksum == nullptr) continue;
        if (!base::IsSafeRelativePath(std::string_view(path))) {
          LOG(WARNING) << "base pack list: unusable file path dropped in add-on " << name;
          continue;
        }
        const auto [known, added] = path_of_key.emplace(addons::PathKey(path), path);
        if (!added && known->second != path) {
          LOG(WARNING) << "base pack list: " << path << " in add-on " << name
                       << " names the same file as an earlier entry; dropped";
          continue;
        }
        addon.files[CefString(std::string(path))] = CefString(std::string(checksum));
      }
      if (AttributeText(*element, kOptionAttribute) == "1") continue;
      // Names that differ only in letter case are one folder of the game,
      // as two such paths are one file: the first spelling is kept (a later
      // add-on of the same spelling replaces the earlier, as always).
      const auto [known, added] = name_of_key.emplace(addons::PathKey(name), name);
      if (!added && known->second != name) {
        LOG(WARNING) << "base pack list: add-on " << name << " names the same folder as "
                     << known->second << "; dropped";
        continue;
      }
      pack_map[addon.name] = std::move(addon);
    }
    // A page of errors parses as a document too; it must not read as a
    // pack without add-ons, or the folder scan would retire every add-on.
    if (entries > 0 && usable == 0) {
      LOG(ERROR) << "base pack list holds no usable add-on";
      loaded = false;
      pack_map.clear();
    }
  } else {
    LOG(ERROR) << "cannot load the merged base pack list";
  }
  auto shared = std::make_shared<const PackMap>(std::move(pack_map));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pack_map_ = std::move(shared);
  }
  // The document of a large pack takes tens of MB while it is read. Freed,
  // that memory would stay with the process (and count against the check
  // that comes next) unless it is given back.
  document.Clear();
  malloc_trim(0);
  return loaded;
}

bool CBaseAddOnManager::IsInstallWanted(const CefString& name) {
  return GetLocalInfoInt(kInstallSection, ChoiceKey(name.ToWString()), 1) != 0;
}

void CBaseAddOnManager::GetBaseAddOnsInfoJson(CefString& text) {
  const std::shared_ptr<const PackMap> pack_map = PackMapSnapshot();
  Json::Value list;  // null while nothing is added
  for (const auto& [folder, addon] : *pack_map) {
    Json::Value item(Json::objectValue);
    item["name"] = addon.GetAttribute("Title-zhCN").ToString();
    item["forder"] = folder.ToString();
    item["notes"] = addon.GetAttribute("Notes-zhCN").ToString();
    item["author"] = addon.GetAttribute("Author").ToString();
    item["install"] = IsInstallWanted(folder);
    list.append(item);
  }
  text.FromString(base::StyledJsonText(list));
}

void CBaseAddOnManager::SaveInstallFlags(const CefString& text) {
  Json::Value root;
  try {
    TAMWICK_ALLOW_DEPRECATED_BEGIN
    Json::Reader reader;
    const bool parsed = reader.parse(text.ToString(), root, /*collectComments=*/false);
    TAMWICK_ALLOW_DEPRECATED_END
    if (!parsed) {
      LOG(WARNING) << "install choices are no JSON text; nothing stored";
      return;
    }
  } catch (const std::exception& e) {
    LOG(WARNING) << "install choices cannot be read: " << e.what();
    return;
  }
  if (!root.isArray()) {
    LOG(WARNING) << "install choices are no JSON array; nothing stored";
    return;
  }
  for (const Json::Value& element : root) {
    if (!element.isObject()) continue;
    const Json::Value* name = element.find("name", "name" + 4);
    if (name == nullptr || !name->isString() || name->asString().empty()) continue;
    const std::optional<bool> install = InstallFlagOf(element);
    if (!install) {
      LOG(WARNING) << "install choice of another type skipped";
      continue;
    }
    const std::wstring key = ChoiceKey(base::UTF8ToWide(name->asString()));
    if (!SetLocalInfoInt(kInstallSection, key, *install ? 1 : 0))
      LOG(WARNING) << "an install choice could not be stored";
  }
}

void CBaseAddOnManager::BeginSteps(int32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  step_index_ = 0;
  step_count_ = count;
}

void CBaseAddOnManager::SetStep(int32_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  step_index_ = index;
}

void CBaseAddOnManager::ReportStepProgress(double now, double total) {
  double percent = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (total == 0 || step_count_ == 0) return;
    percent = (total * step_index_ + now) * 100 / (total * step_count_);
  }
  if (sink_) sink_->SetUpdateProgress(static_cast<int32_t>(std::trunc(percent)));
}
