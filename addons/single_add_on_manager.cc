#include "addons/single_add_on_manager.h"

#include <tinyxml.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "addons/list_document.h"
#include "foundation/file_util.h"
#include "foundation/http_download.h"
#include "platform/base/json_compat.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/utf.h"

namespace {

namespace fs = std::filesystem;

// The add-on's page state, as the combined switch of its folders.
constexpr int kAllEnabled = 0;
constexpr int kAllDisabled = 1;
constexpr int kSomeEnabled = 2;

CefString AttributeText(const TiXmlElement& element, const char* name) {
  const char* value = element.Attribute(name);
  return CefString(std::string(value ? value : ""));
}

// The styled writer's text; an empty array is written as null.
CefString StyledText(const Json::Value& value) {
  return CefString(base::StyledJsonText(value.empty() ? Json::Value() : value));
}

// The "id" the page knows an add-on by: its "info" from the fourth
// character on, or "0" when "info" is not longer than three characters.
CefString PageId(const CSingleAddOn& addon) {
  CefString info;
  addon.GetRemoteAttribute("info", &info);
  if (info.length() <= 3) return CefString("0");
  return CefString(info.ToString16().substr(3));
}

const char* StateText(int using_status) {
  switch (using_status) {
    case kAllEnabled:
      return "enable";
    case kAllDisabled:
      return "disable";
    default:
      return "someenabled";
  }
}

bool IsInstalledState(int32_t state) {
  return state == CSingleAddOn::kUpToDate || state == CSingleAddOn::kOutdated;
}

}  // namespace

CSingleAddOnManager::CSingleAddOnManager(const std::wstring& game_executable,
                                         const CefString& list_url,
                                         IWowMainWindowSink* main_window)
    : main_window_(main_window),
      list_url_(list_url),
      game_folders_(fs::path(base::WideToUTF8(game_executable))) {}

std::optional<fs::path> CSingleAddOnManager::TemporaryFolder() {
  // Checked (ours, not a link) at each use: a link planted in its place
  // since the last use must not be written through.
  fs::path folder;
  if (!GetTempDataDir(&folder)) {
    LOG(ERROR) << "no temporary data folder: single add-ons cannot be downloaded";
    return std::nullopt;
  }
  return folder;
}

CSingleAddOnManager::~CSingleAddOnManager() = default;

bool CSingleAddOnManager::LoadAll() {
  const bool loaded = DownloadList() && ParseList();
  Refresh();
  ReloadSwitches();
  return loaded;
}

bool CSingleAddOnManager::DownloadList() {
  const std::optional<fs::path> folder = TemporaryFolder();
  if (!folder) return false;
  if (!HttpDownloadFile(list_url_, CefString((*folder / kListFileName).string()),
                        kListDownloadLimits)) {
    LOG(WARNING) << "the single add-on list could not be downloaded";
    return false;
  }
  return true;
}

bool CSingleAddOnManager::ParseList() {
  const std::optional<fs::path> folder = TemporaryFolder();
  if (!folder) return false;
  TiXmlDocument document;
  if (!addons::LoadListDocument(*folder / kListFileName, "single add-on list", &document))
    return false;
  const TiXmlElement* root = document.RootElement();
  const CefString base_url = AttributeText(*root, "url");
  const CefString purl = AttributeText(*root, "purl");

  AddOnMap parsed;
  int entries = 0;
  for (const TiXmlElement* element = root->FirstChildElement(); element;
       element = element->NextSiblingElement()) {
    ++entries;
    const CefString name = AttributeText(*element, "name");
    if (name.empty()) {
      LOG(WARNING) << "single add-on list: an entry without a name dropped";
      continue;
    }
    auto addon = std::make_shared<CSingleAddOn>(this);
    addon->SetName(name);
    addon->SetUrl(base_url);
    addon->SetPurl(purl);
    SingleAddOnAttributes attributes;
    for (const TiXmlAttribute* attribute = element->FirstAttribute(); attribute;
         attribute = attribute->Next()) {
      attributes[CefString(std::string(attribute->Name()))] =
          CefString(std::string(attribute->Value()));
    }
    addon->SetRemoteAttributes(attributes);
    parsed[name] = std::move(addon);
  }
  // An error page served as the list parses as a document too; its
  // elements name no add-on.
  if (entries > 0 && parsed.empty()) {
    LOG(ERROR) << "the single add-on list holds no named add-on; not taken";
    return false;
  }

  std::lock_guard scan(scan_mutex_);
  std::lock_guard lock(mutex_);
  for (auto& [name, addon] : parsed) addons_[name] = std::move(addon);
  return true;
}

void CSingleAddOnManager::RecoverPlacements() {
  const std::optional<fs::path> addon_folder = Folders().AddOnFolder();
  if (!addon_folder) return;
  const std::optional<fs::path> temporary_folder = TemporaryFolder();
  for (const std::string& name : addons::SingleAddOnPlacement::PendingAddOns(*addon_folder)) {
    // An install or update of the add-on under way sees to it itself first.
    std::unique_lock serial(OperationLock(CefString(name)), std::try_to_lock);
    if (!serial.owns_lock()) continue;
    CSingleAddOn::RecoverPlacement(temporary_folder.value_or(fs::path()), *addon_folder, name);
  }
}

void CSingleAddOnManager::Refresh() {
  // An install or update a crash cut short is finished (or undone) before
  // the game is scanned, so that the scan sees every folder whole.
  RecoverPlacements();
  bool outdated = false;
  {
    std::lock_guard scan(scan_mutex_);
    // Fresh copies, so that an install running on a map entry is never reset
    // under its feet, and readers never see a half-done scan.
    AddOnMap fresh = Snapshot();
    for (auto& [name, addon] : fresh) {
      addon = std::make_shared<CSingleAddOn>(*addon);
      addon->ResetInstalled();
    }
    if (const std::optional<fs::path> addon_folder = Folders().AddOnFolder()) {
      ScanInstalled(*addon_folder, true, fresh, nullptr);
      ScanInstalled(addon_folder->parent_path(), false, fresh, nullptr);
    }
    std::lock_guard lock(mutex_);
    for (auto& [name, addon] : fresh) {
      outdated = outdated || addon->GetState() == CSingleAddOn::kOutdated;
      addons_[name] = std::move(addon);
    }
  }
  if (outdated) SendUpdateNotice();
}

void CSingleAddOnManager::ScanInstalled(const fs::path& folder, bool into_addons_folders,
                                        const AddOnMap& addons, const CefString* only_name) {
  std::error_code ec;
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // An install under way (or one a crash cut short) is no copy of its own.
    const std::string entry = it->path().filename().string();
    if (it->is_directory(type_ec) && !base::IsSiblingTempName(entry) &&
        !addons::SingleAddOnPlacement::IsHiddenCopyName(entry))
      folders.push_back(it->path());
  }
  // Listings are sorted, so folder lists do not depend on the file system.
  std::sort(folders.begin(), folders.end());
  for (const fs::path& candidate : folders) {
    const std::optional<fs::path> info =
        base::ResolveCaseInsensitive(candidate, CSingleAddOn::kInfoFileName);
    std::error_code info_ec;
    if (!info || !fs::is_regular_file(*info, info_ec)) continue;
    SingleAddOnAttributes attributes;
    if (!CSingleAddOn::ReadInfoFile(*info, &attributes)) continue;
    const auto name = attributes.find(CefString("name"));
    if (name == attributes.end()) continue;
    if (only_name && !(name->second == *only_name)) continue;
    const auto addon = addons.find(name->second);
    if (addon == addons.end()) continue;
    // The file was just read for its name: its attributes are taken as they are.
    addon->second->AddInstalledFolder(base::UTF8ToWide(candidate.filename().string()),
                                      std::move(attributes), into_addons_folders);
    addon->second->UpdateState();
  }
}

void CSingleAddOnManager::Rescan(const CefString& name) {
  std::lock_guard scan(scan_mutex_);
  const std::shared_ptr<CSingleAddOn> current = Find(name);
  if (!current) return;
  auto fresh = std::make_shared<CSingleAddOn>(*current);
  fresh->ResetInstalled();
  if (const std::optional<fs::path> addon_folder = Folders().AddOnFolder()) {
    const AddOnMap one = {{name, fresh}};
    ScanInstalled(*addon_folder, true, one, &name);
    ScanInstalled(addon_folder->parent_path(), false, one, &name);
  }
  std::lock_guard lock(mutex_);
  addons_[name] = std::move(fresh);
}

bool CSingleAddOnManager::Install(const CefString& name, addons::FailureReason* why) {
  return RunInstall(name, false, why);
}

bool CSingleAddOnManager::Update(const CefString& name, addons::FailureReason* why) {
  return RunInstall(name, true, why);
}

bool CSingleAddOnManager::RunInstall(const CefString& name, bool update,
                                     addons::FailureReason* why) {
  if (!Find(name)) return false;
  std::lock_guard serial(OperationLock(name));
  // Held for the whole download: a new list or a scan may replace the map's
  // entry meanwhile.
  const std::shared_ptr<CSingleAddOn> addon = Find(name);
  if (!addon) return false;
  const std::optional<fs::path> addon_folder = Folders().AddOnFolder();
  const std::optional<fs::path> temporary_folder = TemporaryFolder();
  if (!addon_folder || !temporary_folder) {
    LOG(WARNING) << "no game or temporary folder for the single add-on";
    return false;
  }
  const bool done = update ? addon->Update(*temporary_folder, *addon_folder)
                           : addon->Install(*temporary_folder, *addon_folder);
  if (!done && why) *why = IsCancelled() ? addons::FailureReason::kCancelled : addon->last_failure();
  Rescan(name);
  RescanOthersSharingFolders(name);
  return done;
}

void CSingleAddOnManager::RescanOthersSharingFolders(const CefString& name) {
  const std::shared_ptr<CSingleAddOn> placed = Find(name);
  if (!placed) return;
  std::vector<std::wstring> addons_folders, interface_folders;
  placed->GetAddOnsFolders(&addons_folders);
  placed->GetInterfaceFolders(&interface_folders);
  const auto shares = [](const std::vector<std::wstring>& mine,
                         const std::vector<std::wstring>& theirs) {
    return std::any_of(mine.begin(), mine.end(), [&](const std::wstring& folder) {
      return std::any_of(theirs.begin(), theirs.end(), [&](const std::wstring& other) {
        return base::EqualsIgnoringAsciiCase(folder, other);
      });
    });
  };
  // A folder the add-on took from another add-on went to the obsoleted
  // folder: that add-on's state on the page follows at once.
  for (const auto& [other_name, other] : Snapshot()) {
    if (other_name == name) continue;
    std::vector<std::wstring> other_addons, other_interface;
    other->GetAddOnsFolders(&other_addons);
    other->GetInterfaceFolders(&other_interface);
    if (shares(addons_folders, other_addons) || shares(interface_folders, other_interface))
      Rescan(other_name);
  }
}

bool CSingleAddOnManager::Delete(const CefString& name, addons::FailureReason* why) {
  if (!Find(name)) return false;
  // An install or update holds the lock for its whole download; the page's
  // thread must not wait for it.
  std::unique_lock serial(OperationLock(name), std::try_to_lock);
  if (!serial.owns_lock()) {
    LOG(WARNING) << "the single add-on is being installed or updated; not deleted";
    return false;
  }
  bool done = false;
  {
    std::lock_guard scan(scan_mutex_);
    const std::shared_ptr<CSingleAddOn> addon = Find(name);
    if (!addon) return false;
    std::vector<std::wstring> before, kept;
    addon->GetAddOnsFolders(&before);
    const bool installed = IsInstalledState(addon->GetState());
    const std::optional<fs::path> addon_folder = Folders().AddOnFolder();
    done = addon_folder && addon->Uninstall(*addon_folder);
    if (!done && why) *why = addon->last_failure();
    // A folder an uninstall could not delete keeps its switches.
    addon->GetAddOnsFolders(&kept);
    std::vector<std::wstring> gone;
    for (const std::wstring& folder : before) {
      if (done || !installed || std::find(kept.begin(), kept.end(), folder) == kept.end())
        gone.push_back(folder);
    }
    switches_.RemoveAndSave(gone);
  }
  // The game folder has the last word on what is installed.
  Rescan(name);
  return done;
}

bool CSingleAddOnManager::IsInstalled(const CefString& name) const {
  const std::shared_ptr<CSingleAddOn> addon = Find(name);
  return addon && IsInstalledState(addon->GetState());
}

int CSingleAddOnManager::GetUsingStatus(const CefString& name) const {
  const std::shared_ptr<CSingleAddOn> addon = Find(name);
  return addon ? UsingStatus(*addon) : kAllEnabled;
}

int CSingleAddOnManager::UsingStatus(const CSingleAddOn& addon) const {
  std::vector<std::wstring> folders;
  addon.GetAddOnsFolders(&folders);
  size_t enabled = 0;
  size_t disabled = 0;
  for (const std::wstring& folder : folders) {
    const int state = switches_.GetState(folder);
    if (state == kAllEnabled) ++enabled;
    if (state == kAllDisabled) ++disabled;
  }
  if (enabled == folders.size()) return kAllEnabled;
  if (disabled == folders.size()) return kAllDisabled;
  return kSomeEnabled;
}

bool CSingleAddOnManager::SetUsingStatus(const CefString& name, int value) {
  std::vector<std::wstring> folders;
  if (const std::shared_ptr<CSingleAddOn> addon = Find(name)) addon->GetAddOnsFolders(&folders);
  // An unknown name still saves the files unchanged, as a known one would.
  return switches_.SwitchAndSave(folders, value);
}

void CSingleAddOnManager::GetNameListJson(CefString* text) const {
  Json::Value names(Json::arrayValue);
  for (const auto& [name, addon] : Snapshot()) names.append(name.ToString());
  *text = StyledText(names);
}

Json::Value CSingleAddOnManager::GetListInfo() const {
  auto attribute = [](const CSingleAddOn& addon, std::initializer_list<const char*> names) {
    CefString value;
    for (const char* name : names)
      if (addon.GetRemoteAttribute(CefString(std::string(name)), &value) && !value.empty())
        return value.ToString();
    return std::string();
  };
  Json::Value list(Json::arrayValue);
  for (const auto& [name, addon] : Snapshot()) {
    Json::Value entry(Json::objectValue);
    entry["name"] = name.ToString();
    entry["title"] = attribute(*addon, {"Title-zhCN", "Title"});
    entry["notes"] = attribute(*addon, {"Notes-zhCN", "Notes"});
    entry["version"] = attribute(*addon, {"version"});
    list.append(entry);
  }
  return list;
}

void CSingleAddOnManager::GetInstalledListJson(CefString* text) const {
  Json::Value list(Json::arrayValue);
  for (const auto& [name, addon] : Snapshot()) {
    const int32_t state = addon->GetState();
    if (!IsInstalledState(state)) continue;
    Json::Value entry(Json::objectValue);
    entry["id"] = PageId(*addon).ToString();
    entry["name"] = name.ToString();
    entry["state"] = StateText(UsingStatus(*addon));
    entry["update"] = state == CSingleAddOn::kOutdated ? "true" : "false";
    list.append(entry);
  }
  *text = StyledText(list);
}

void CSingleAddOnManager::GetUpdatableNames(std::vector<CefString>* names) const {
  names->clear();
  for (const auto& [name, addon] : Snapshot()) {
    if (addon->GetState() == CSingleAddOn::kOutdated) names->push_back(name);
  }
}

void CSingleAddOnManager::GetInstalledNames(std::vector<CefString>* names) const {
  names->clear();
  for (const auto& [name, addon] : Snapshot()) {
    if (IsInstalledState(addon->GetState())) names->push_back(name);
  }
}

void CSingleAddOnManager::BeginBatch(int32_t count) {
  batch_index_ = 0;
  batch_count_ = count;
  cancelled_ = false;
}

void CSingleAddOnManager::SetBatchIndex(int32_t index) { batch_index_ = index; }

void CSingleAddOnManager::Cancel() { cancelled_ = true; }

bool CSingleAddOnManager::IsCancelled() { return cancelled_; }

void CSingleAddOnManager::OnDownloadProgress(const CefString& name, int32_t downloaded,
                                             int32_t total) {
  if (!main_window_) return;
  main_window_->PushProgress(name.ToWString(), downloaded, total, batch_index_, batch_count_);
}

void CSingleAddOnManager::OnGamePathChanged(const std::wstring& path) {
  addons::GameFolders folders{fs::path(base::WideToUTF8(path))};
  {
    std::lock_guard lock(mutex_);
    game_folders_ = folders;
  }
  Refresh();
  ReloadSwitches();
}

void CSingleAddOnManager::ReloadSwitches() {
  // The folders are read under the same lock that points the store, so
  // that of two path changes (or a change and a list reload) on different
  // threads the one that points the store last also read the last path.
  std::lock_guard scan(scan_mutex_);
  switches_.SetRoot(Folders().AccountFolder().value_or(fs::path()));
}

std::shared_ptr<CSingleAddOn> CSingleAddOnManager::Find(const CefString& name) const {
  std::lock_guard lock(mutex_);
  const auto it = addons_.find(name);
  return it == addons_.end() ? nullptr : it->second;
}

std::mutex& CSingleAddOnManager::OperationLock(const CefString& name) {
  std::lock_guard lock(mutex_);
  return operation_locks_[name];
}

CSingleAddOnManager::AddOnMap CSingleAddOnManager::Snapshot() const {
  std::lock_guard lock(mutex_);
  return addons_;
}

addons::GameFolders CSingleAddOnManager::Folders() const {
  std::lock_guard lock(mutex_);
  return game_folders_;
}

void CSingleAddOnManager::SendUpdateNotice() {
  if (!main_window_) return;
  Json::Value notice(Json::objectValue);
  notice["type"] = "single_addon";
  notice["name"] = "single_addon_need_update";
  main_window_->SendJsMessage(StyledText(notice));
}
