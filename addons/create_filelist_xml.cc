#include "addons/create_filelist_xml.h"

#include <tinyxml.h>

#include <system_error>
#include <utility>

#include "addons/base_add_on_config.h"
#include "addons/base_add_on_manager.h"
#include "addons/list_document.h"
#include "foundation/archive_bridge.h"
#include "foundation/file_util.h"
#include "foundation/http_download.h"
#include "platform/base/edition.h"
#include "platform/base/file_replace.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/settings.h"

namespace fs = std::filesystem;

namespace {

constexpr int kAttempts = 3;
constexpr char kMergedName[] = "filelist.xml";


using AttributeMap = CCreateFilelistXml::AttributeMap;

// Every attribute of `element`, as wide text.
AttributeMap AttributesOf(const TiXmlElement& element) {
  AttributeMap attributes;
  for (const TiXmlAttribute* attribute = element.FirstAttribute(); attribute;
       attribute = attribute->Next()) {
    attributes[base::UTF8ToWide(attribute->Name())] = base::UTF8ToWide(attribute->Value());
  }
  return attributes;
}

// An entry the check and the repair can use: a safe relative path and a
// checksum.
bool IsUsableFileEntry(const AttributeMap& attributes) {
  const auto path = attributes.find(L"path");
  const auto checksum = attributes.find(L"checksum");
  return path != attributes.end() && checksum != attributes.end() &&
         !checksum->second.empty() && base::IsSafeRelativePath(base::WideToUTF8(path->second));
}

// The children of a cached file list's root, in document order. False when
// the document is no complete list, or has entries of which none is usable:
// such a body is an error page, and taking it would make the add-on read as
// one without files.
bool ReadFileList(const fs::path& path, std::vector<AttributeMap>* files) {
  TiXmlDocument document;
  if (!addons::LoadListDocument(path, "add-on file list", &document)) return false;
  std::vector<AttributeMap> read;
  bool usable = false;
  for (const TiXmlElement* element = document.RootElement()->FirstChildElement(); element;
       element = element->NextSiblingElement()) {
    read.push_back(AttributesOf(*element));
    usable = usable || IsUsableFileEntry(read.back());
  }
  if (!read.empty() && !usable) {
    LOG(ERROR) << "add-on file list without a usable file entry";
    return false;
  }
  *files = std::move(read);
  return true;
}

void SetAttributes(TiXmlElement* element, const AttributeMap& attributes) {
  for (const auto& [name, value] : attributes) {
    element->SetAttribute(base::WideToUTF8(name), base::WideToUTF8(value));
  }
}

}  // namespace

CCreateFilelistXml::CCreateFilelistXml(const std::wstring& version, CBaseAddOnManager* manager)
    : manager_(manager), version_(version) {
  InitPaths();
  std::error_code ec;
  if (!cache_folder_.empty() && !fs::create_directories(cache_folder_, ec) && ec) {
    LOG(ERROR) << "cannot create the list cache folder: " << ec.message();
  }
}

CCreateFilelistXml::~CCreateFilelistXml() = default;

void CCreateFilelistXml::InitPaths() {
  base_url_ = base::UTF8ToWide(base::GetSetting(base::kUpdateServer) +
                               std::string(base::CurrentEditionTable().base_pack_server_path));
  server_list_name_ = L"s_" + version_ + L".xml";
  accepted_list_name_ = L"c_" + version_ + L".xml";
  data_folder_ = CBaseAddOnConfig::GetDataFolder();
  if (!data_folder_.empty()) {
    cache_folder_ = data_folder_ / "UpdateCheckFiles";
    server_list_path_ = data_folder_ / base::PathFromWide(server_list_name_);
    accepted_list_path_ = data_folder_ / base::PathFromWide(accepted_list_name_);
  }
  fs::path temp_folder;
  if (GetTempDataDir(&temp_folder)) temp_folder_ = temp_folder;
}

fs::path CCreateFilelistXml::CachedListPath(const std::wstring& key) const {
  return cache_folder_ / base::PathFromWide(key + L".xml");
}

bool CCreateFilelistXml::Download(const std::wstring& remote_name,
                                  const fs::path& local_path) const {
  if (local_path.empty()) return false;
  if (!HttpDownloadFile(CefString(base_url_ + remote_name),
                        CefString(base::WideFromPath(local_path)), kListDownloadLimits)) {
    LOG(WARNING) << "base pack list download failed: " << base::WideToUTF8(remote_name);
    return false;
  }
  return true;
}

void CCreateFilelistXml::RemoveMergedDocument() const {
  if (temp_folder_.empty()) return;
  std::error_code ec;
  fs::remove(temp_folder_ / kMergedName, ec);
}

void CCreateFilelistXml::ResetAttempt() {
  server_map_.clear();
  accepted_map_.clear();
  changed_keys_.clear();
  addon_files_.clear();
}

void CCreateFilelistXml::BeginSteps(int32_t count) {
  if (manager_) manager_->BeginSteps(count);
}
void CCreateFilelistXml::SetStep(int32_t index) {
  if (manager_) manager_->SetStep(index);
}
void CCreateFilelistXml::ReportStepProgress(double now, double total) {
  if (manager_) manager_->ReportStepProgress(now, total);
}

int CCreateFilelistXml::Run() {
  // The version names local files and URLs; anything but one plain name
  // could reach outside the data folder.
  if (!base::IsSafeFileName(version_)) {
    LOG(ERROR) << "unusable base pack version; lists not fetched";
    return 0;
  }
  BeginSteps(1);
  ReportStepProgress(0, 1);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (UpdateIncrementally()) return 1;
    if (DownloadFullList()) return 2;
    LOG(WARNING) << "base pack list attempt " << attempt + 1 << " failed";
  }
  return 0;
}

bool CCreateFilelistXml::UpdateIncrementally() {
  ResetAttempt();
  RemoveMergedDocument();
  if (!Download(server_list_name_, server_list_path_)) return false;
  if (!LoadList(0) || !LoadList(1)) return false;
  CollectChangedLists();
  RemoveStaleLists();
  if (!DownloadChangedLists() || !LoadAddOnLists() || !WriteFilelistXml()) return false;
  // One rename replaces the accepted list, so it is never missing while the
  // server list is being taken over.
  if (!base::MoveFileReplacing(server_list_path_, accepted_list_path_)) {
    LOG(ERROR) << "cannot keep the accepted add-on list";
    return false;
  }
  return true;
}

bool CCreateFilelistXml::LoadList(int which) {
  const fs::path& path = which == 0 ? server_list_path_ : accepted_list_path_;
  AddOnMap& map = which == 0 ? server_map_ : accepted_map_;
  map.clear();
  std::error_code ec;
  if (path.empty()) return false;
  if (!fs::exists(path, ec)) return which != 0;

  TiXmlDocument document;
  const bool loaded =
      addons::LoadListDocument(path, which == 0 ? "server add-on list" : "accepted add-on list",
                               &document);
  AddOnMap entries;
  int elements = 0;
  if (loaded) {
    const TiXmlElement* root = document.RootElement();
    for (const TiXmlElement* element = root ? root->FirstChildElement() : nullptr; element;
         element = element->NextSiblingElement()) {
      ++elements;
      AddOnEntry entry;
      entry.attributes = AttributesOf(*element);
      auto value_of = [&entry](const wchar_t* name) {
        auto it = entry.attributes.find(name);
        return it == entry.attributes.end() ? std::wstring() : it->second;
      };
      entry.name = value_of(L"name");
      const std::wstring key = entry.name + L"." + value_of(L"md5");
      // The key names a cached file and a URL, the name a game folder.
      if (!base::IsSafeFileName(entry.name) || !base::IsSafeFileName(key + L".xml")) {
        LOG(WARNING) << "add-on list: entry with an unusable name dropped";
        continue;
      }
      entries[key] = std::move(entry);
    }
  }
  // A document of nothing but unusable entries is most likely an error page
  // served as a list; it must not pass for a pack without add-ons.
  const bool usable = loaded && (elements == 0 || !entries.empty());
  if (!usable) {
    if (which == 0) {
      LOG(ERROR) << "the server add-on list is unusable";
      return false;
    }
    // The accepted list is only the cache's record: without it every list
    // is fetched again.
    LOG(WARNING) << "the accepted add-on list is unusable and is removed";
    fs::remove(path, ec);
    return true;
  }
  map = std::move(entries);
  return true;
}

bool CCreateFilelistXml::CollectChangedLists() {
  for (const auto& [key, entry] : server_map_) {
    // A cached list that loads is taken now, so it is not parsed a second
    // time by LoadAddOnLists.
    std::vector<AttributeMap>& files = addon_files_[key];
    if (!accepted_map_.contains(key) || !ReadFileList(CachedListPath(key), &files))
      changed_keys_.push_back(key);
  }
  return true;
}

bool CCreateFilelistXml::RemoveStaleLists() {
  std::error_code ec;
  fs::directory_iterator it(cache_folder_, ec);
  if (ec) return false;
  bool all_removed = true;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
    const std::wstring stem = base::UTF8ToWide(it->path().stem().string());
    if (addon_files_.contains(stem)) continue;
    std::error_code remove_ec;
    if (!fs::remove(it->path(), remove_ec) && remove_ec) all_removed = false;
  }
  return all_removed;
}

bool CCreateFilelistXml::DownloadChangedLists() {
  const int32_t count = static_cast<int32_t>(changed_keys_.size());
  BeginSteps(count);
  ReportStepProgress(0, 1);
  bool all_downloaded = true;
  for (int32_t i = 0; i < count; ++i) {
    SetStep(i);
    ReportStepProgress(0, 1);
    if (!all_downloaded) continue;
    const std::wstring& key = changed_keys_[i];
    all_downloaded = Download(key + L".xml", CachedListPath(key));
  }
  return all_downloaded;
}

bool CCreateFilelistXml::LoadAddOnLists() {
  // The lists that were cached already came in with CollectChangedLists.
  for (const std::wstring& key : changed_keys_) {
    if (!ReadFileList(CachedListPath(key), &addon_files_[key])) {
      LOG(ERROR) << "add-on file list missing or unusable: " << base::WideToUTF8(key);
      // Kept, the bad list would count as held and never be fetched again.
      std::error_code ec;
      fs::remove(CachedListPath(key), ec);
      return false;
    }
  }
  return true;
}

bool CCreateFilelistXml::WriteFilelistXml() {
  if (temp_folder_.empty()) return false;
  TiXmlDocument document;
  document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
  auto* root = new TiXmlElement("AddOns");
  document.LinkEndChild(root);
  for (const auto& [key, entry] : server_map_) {
    auto* addon = new TiXmlElement("AddOn");
    root->LinkEndChild(addon);
    SetAttributes(addon, entry.attributes);
    auto files = addon_files_.find(key);
    if (files == addon_files_.end()) continue;
    for (const AttributeMap& attributes : files->second) {
      auto* file = new TiXmlElement("File");
      addon->LinkEndChild(file);
      SetAttributes(file, attributes);
    }
  }
  return SaveXmlFile(document, base::WideFromPath(temp_folder_ / kMergedName));
}

bool CCreateFilelistXml::DownloadFullList() {
  RemoveMergedDocument();
  return DownloadAndUnzip(L"filelist.xml.z." + version_) || DownloadAndUnzip(L"filelist.xml.z");
}

bool CCreateFilelistXml::DownloadAndUnzip(const std::wstring& file_name) {
  if (temp_folder_.empty()) return false;
  const fs::path archive = temp_folder_ / base::PathFromWide(file_name);
  return Download(file_name, archive) &&
         UnzipFile(base::WideFromPath(archive), base::WideFromPath(temp_folder_), nullptr);
}
