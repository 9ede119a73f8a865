#include "addons/single_add_on.h"

#include <tinyxml.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

#include "addons/addon_downloader.h"
#include "addons/folder_move.h"
#include "addons/single_add_on_placement.h"
#include "foundation/archive_bridge.h"
#include "foundation/file_util.h"
#include "foundation/http_download.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/utf.h"

namespace fs = std::filesystem;

namespace {

// Below the temporary data folder, each add-on stages its downloads and
// unpacked package in a folder of its own, so that no name from the list
// can select another component's files there.
constexpr char kStagingFolderName[] = "SingleAddOns";
// Below an add-on's staging folder, the package and its unpack folder live
// apart from the preview image, so neither can be mistaken for the other.
constexpr char kPackageFolderName[] = "package";

const CefString kVersionAttribute("version");
const CefString kPackageAttribute("package");
const CefString kImageAttribute("img");

using base::PathFromWide;
using base::WideFromPath;
std::wstring NameOf(const fs::path& path) { return WideFromPath(path.filename()); }

// The add-on folder without a trailing separator, so that its parent is the
// interface folder.
fs::path WithoutTrailingSeparator(const fs::path& folder) {
  return folder.has_filename() ? folder : folder.parent_path();
}

bool IsRealFolder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

// The folders directly inside `folder` (links and files left out), by name.
std::vector<fs::path> SubFolders(const fs::path& folder) {
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (IsRealFolder(it->path())) folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

// The file name of a package URL: the text after its last "/", with any
// query or fragment dropped first. Empty unless it is a safe single name
// with a stem and an extension. The stem names the unpack folder, so it must
// be a safe name of its own ("...zip" would unpack into "..").
std::string PackageFileName(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  std::string file = path.substr(path.rfind('/') + 1);
  const size_t dot = file.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == file.size()) return {};
  if (!base::IsSafeFileName(file) || !base::IsSafeFileName(file.substr(0, dot))) return {};
  return file;
}

bool ContainsIgnoringCase(const std::vector<std::wstring>& names, std::wstring_view name) {
  return std::any_of(names.begin(), names.end(), [&](const std::wstring& item) {
    return base::EqualsIgnoringAsciiCase(item, name);
  });
}

int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<int32_t>::max()));
}

// Moves the preview image into the add-on folder's "Thumbnail" folder. The
// preview is only for show: a failure to keep it is logged, not fatal.
void KeepPreview(const fs::path& image, const fs::path& addons, const std::string& name) {
  const std::optional<fs::path> thumbnails =
      base::ResolveCaseInsensitive(addons, CSingleAddOn::kThumbnailFolderName);
  if (!thumbnails || !CreateDirectoryIfMissing(*thumbnails) ||
      !addons::MoveFileReplacing(image, *thumbnails / (name + ".jpg"))) {
    LOG(WARNING) << "cannot keep the preview image " << image.string();
  }
}

// The folder below the temporary folder where the add-on `name` stages its
// downloads.
fs::path StagingFolder(const fs::path& temporary_folder, const std::string& name) {
  return temporary_folder / kStagingFolderName / name;
}

std::mutex g_remove_hook_mutex;
std::function<bool(const fs::path&)> g_remove_hook;

// False when the test hook keeps `folder` from being deleted.
bool RemoveAllowed(const fs::path& folder) {
  std::lock_guard lock(g_remove_hook_mutex);
  return !g_remove_hook || g_remove_hook(folder);
}

}  // namespace

void CSingleAddOn::SetRemoveHookForTesting(std::function<bool(const fs::path&)> hook) {
  std::lock_guard lock(g_remove_hook_mutex);
  g_remove_hook = std::move(hook);
}

// Where a prepared copy's folders go.
struct CSingleAddOn::PreparedCopy {
  struct Placement {
    fs::path source;
    bool to_addons = true;  // else into the interface folder
  };
  fs::path image;
  fs::path package_folder;  // the package file and its unpack folder
  std::vector<Placement> placements;

  // The names of the folders that go into the add-on folder (`to_addons`)
  // or the interface folder, each once.
  std::vector<std::wstring> FolderNames(bool to_addons) const {
    std::vector<std::wstring> names;
    for (const Placement& placement : placements) {
      const std::wstring name = base::UTF8ToWide(placement.source.filename().string());
      if (placement.to_addons == to_addons && !ContainsIgnoringCase(names, name))
        names.push_back(name);
    }
    return names;
  }
};

CSingleAddOn::CSingleAddOn(ISingleAddOnHost* manager) : manager_(manager) {}

CSingleAddOn::~CSingleAddOn() = default;

CSingleAddOn::CSingleAddOn(const CSingleAddOn& other) { *this = other; }

CSingleAddOn& CSingleAddOn::operator=(const CSingleAddOn& other) {
  if (this == &other) return *this;
  std::scoped_lock lock(mutex_, other.mutex_);
  name_ = other.name_;
  url_ = other.url_;
  purl_ = other.purl_;
  remote_attributes_ = other.remote_attributes_;
  local_attributes_ = other.local_attributes_;
  addons_folders_ = other.addons_folders_;
  interface_folders_ = other.interface_folders_;
  state_ = other.state_;
  manager_ = other.manager_;
  return *this;
}

void CSingleAddOn::SetName(const CefString& name) {
  std::lock_guard lock(mutex_);
  name_ = name;
}

void CSingleAddOn::SetUrl(const CefString& base_url) {
  std::lock_guard lock(mutex_);
  url_ = base_url;
}

void CSingleAddOn::SetPurl(const CefString& purl) {
  std::lock_guard lock(mutex_);
  purl_ = purl;
}

void CSingleAddOn::SetRemoteAttributes(const SingleAddOnAttributes& attributes) {
  std::lock_guard lock(mutex_);
  remote_attributes_ = attributes;
}

void CSingleAddOn::SetRemoteAttribute(const CefString& name, const CefString& value) {
  std::lock_guard lock(mutex_);
  remote_attributes_[name] = value;
}

void CSingleAddOn::SetLocalAttribute(const CefString& name, const CefString& value) {
  std::lock_guard lock(mutex_);
  local_attributes_[name] = value;
}

CefString CSingleAddOn::GetName() const {
  std::lock_guard lock(mutex_);
  return name_;
}

CefString CSingleAddOn::GetUrl() const {
  std::lock_guard lock(mutex_);
  return url_;
}

CefString CSingleAddOn::GetPurl() const {
  std::lock_guard lock(mutex_);
  return purl_;
}

int32_t CSingleAddOn::GetState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void CSingleAddOn::UpdateState() {
  std::lock_guard lock(mutex_);
  if (state_ == kOutdated) return;
  const auto remote = remote_attributes_.find(kVersionAttribute);
  if (remote == remote_attributes_.end()) {
    // Nothing to compare with: an installed copy is current. Read as not
    // installed, it would leave the installed list right after its install
    // and could never be deleted from the page.
    const bool installed =
        !local_attributes_.empty() || !addons_folders_.empty() || !interface_folders_.empty();
    state_ = installed ? kUpToDate : kNotInstalled;
    return;
  }
  const auto local = local_attributes_.find(kVersionAttribute);
  if (local == local_attributes_.end()) {
    state_ = kInstalledWithoutVersion;
    return;
  }
  state_ = local->second == remote->second ? kUpToDate : kOutdated;
}

void CSingleAddOn::ResetInstalled() {
  std::lock_guard lock(mutex_);
  addons_folders_.clear();
  interface_folders_.clear();
  local_attributes_.clear();
  state_ = kNotInstalled;
}

bool CSingleAddOn::ReadInfoFile(const fs::path& info_file, SingleAddOnAttributes* attributes) {
  attributes->clear();
  TiXmlDocument document;
  if (!LoadXmlFile(&document, WideFromPath(info_file))) return false;
  const TiXmlElement* root = document.RootElement();
  const TiXmlElement* element = root ? root->FirstChildElement() : nullptr;
  if (!element) return false;
  for (const TiXmlAttribute* attribute = element->FirstAttribute(); attribute;
       attribute = attribute->Next()) {
    (*attributes)[CefString(std::string(attribute->Name()))] =
        CefString(std::string(attribute->Value()));
  }
  return true;
}

bool CSingleAddOn::LoadInfoFile(const fs::path& info_file, bool in_addons_folder) {
  SingleAddOnAttributes attributes;
  const bool loaded = ReadInfoFile(info_file, &attributes);
  AddInstalledFolder(NameOf(info_file.parent_path()), std::move(attributes), in_addons_folder);
  return loaded;
}

void CSingleAddOn::AddInstalledFolder(const std::wstring& folder_name,
                                      SingleAddOnAttributes attributes, bool in_addons_folder) {
  std::lock_guard lock(mutex_);
  (in_addons_folder ? addons_folders_ : interface_folders_).push_back(folder_name);
  local_attributes_ = std::move(attributes);
}

bool CSingleAddOn::GetRemoteAttribute(const CefString& name, CefString* value) const {
  std::lock_guard lock(mutex_);
  const auto it = remote_attributes_.find(name);
  if (it == remote_attributes_.end()) return false;
  *value = it->second;
  return true;
}

bool CSingleAddOn::GetLocalAttribute(const CefString& name, CefString* value) const {
  std::lock_guard lock(mutex_);
  const auto it = local_attributes_.find(name);
  if (it == local_attributes_.end()) return false;
  *value = it->second;
  return true;
}

void CSingleAddOn::GetAddOnsFolders(std::vector<std::wstring>* folders) const {
  std::lock_guard lock(mutex_);
  *folders = addons_folders_;
}

void CSingleAddOn::GetInterfaceFolders(std::vector<std::wstring>* folders) const {
  std::lock_guard lock(mutex_);
  *folders = interface_folders_;
}

bool CSingleAddOn::WriteInfoFile(const fs::path& path) const {
  TiXmlDocument document;
  document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
  auto* root = new TiXmlElement("AddOnList");
  document.LinkEndChild(root);
  auto* element = new TiXmlElement("AddOn");
  root->LinkEndChild(element);
  {
    std::lock_guard lock(mutex_);
    root->SetAttribute("version", "1.0");
    root->SetAttribute("url", url_.ToString());
    root->SetAttribute("purl", purl_.ToString());
    for (const auto& [name, value] : remote_attributes_)
      element->SetAttribute(name.ToString(), value.ToString());
  }
  return SaveXmlFile(document, WideFromPath(path));
}

bool CSingleAddOn::DownloadAttribute(const CefString& attribute_name, const fs::path& folder,
                                     fs::path* path) {
  CefString value;
  if (!GetRemoteAttribute(attribute_name, &value)) return false;
  const std::string name = GetName().ToString();
  if (!base::IsSafeFileName(name)) {
    LOG(WARNING) << "single add-on name unusable as a file name: " << name;
    return false;
  }
  const std::string url = GetUrl().ToString() + value.ToString();
  if (attribute_name == kImageAttribute) {
    *path = folder / (name + ".jpg");
    if (HttpDownloadFile(CefString(url), CefString(path->string()))) return true;
    const addons::FailureReason space = addons::ProbeWriteFailure(folder);
    failure_.Note(space != addons::FailureReason::kNone ? space : addons::FailureReason::kNetwork);
    return false;
  }
  const std::string file_name = PackageFileName(url);
  if (file_name.empty()) {
    LOG(WARNING) << "single add-on " << name << ": no usable file name in " << url;
    return false;
  }
  *path = folder / file_name;
  return DownloadFile(url, *path);
}

bool CSingleAddOn::DownloadFile(const std::string& url, const fs::path& local_path) {
  addons::AddonDownloader downloader;
  if (downloader.DownloadFile(
          url, local_path, [this] { return !OnCurlWrite(); },
          [this](int64_t downloaded, int64_t total) { OnCurlProgress(total, downloaded); }))
    return true;
  if (!OnCurlWrite()) {
    failure_.Note(addons::FailureReason::kCancelled);
  } else if (downloader.last_status() == 200 || downloader.last_status() == 206) {
    // The answer came; keeping it failed.
    failure_.Note(addons::ProbeWriteFailure(local_path.parent_path()));
  } else {
    failure_.Note(addons::DownloadFailureReason(downloader.last_status()));
  }
  return false;
}

void CSingleAddOn::OnCurlProgress(int64_t download_total, int64_t downloaded) {
  if (manager_)
    manager_->OnDownloadProgress(GetName(), ClampToInt32(downloaded), ClampToInt32(download_total));
}

bool CSingleAddOn::OnCurlWrite() { return !(manager_ && manager_->IsCancelled()); }

bool CSingleAddOn::RemoveOwnFolder(const fs::path& parent, const std::wstring& name) {
  if (!base::IsSafeFileName(name)) return true;
  const std::optional<fs::path> folder = base::ResolveCaseInsensitive(parent, base::WideToUTF8(name));
  // A folder of the same name that the user made, or another add-on put
  // there, stays.
  if (!folder || !addons::SingleAddOnPlacement::HoldsAddOn(*folder, GetName().ToString())) {
    LOG(INFO) << "not deleting " << (parent / PathFromWide(name)).string()
              << ": it does not hold this add-on";
    return true;
  }
  std::error_code ec;
  if (!RemoveAllowed(*folder)) {
    ec = std::make_error_code(std::errc::read_only_file_system);
  } else {
    fs::remove_all(*folder, ec);
  }
  if (!ec) return true;
  LOG(WARNING) << "cannot delete " << folder->string() << ": " << ec.message();
  failure_.NoteErrno(ec.value());
  return false;
}

bool CSingleAddOn::PrepareCopy(const fs::path& temporary_folder, PreparedCopy* copy) {
  const std::string name = GetName().ToString();
  if (!base::IsSafeFileName(name)) {
    LOG(WARNING) << "single add-on name unusable as a file name: " << name;
    return false;
  }
  const fs::path staging = StagingFolder(temporary_folder, name);
  copy->package_folder = staging / kPackageFolderName;
  std::error_code ec;
  fs::create_directories(copy->package_folder, ec);
  if (ec) {
    LOG(ERROR) << "cannot create " << copy->package_folder.string() << ": " << ec.message();
    failure_.NoteErrno(ec.value());
    return false;
  }
  fs::path package;
  if (!DownloadAttribute(kPackageAttribute, copy->package_folder, &package) ||
      !DownloadAttribute(kImageAttribute, staging, &copy->image)) {
    return false;
  }

  const fs::path unpack_folder = fs::path(package).replace_extension();
  fs::remove_all(unpack_folder, ec);
  if (ec) {
    LOG(ERROR) << "cannot clear " << unpack_folder.string() << ": " << ec.message();
    failure_.NoteErrno(ec.value());
    return false;
  }
  // What a failed unpack wrote can be gigabytes (a package past the bound);
  // it goes at once, not at the add-on's next install.
  const auto discard_unpacked = [&unpack_folder] {
    std::error_code remove_ec;
    fs::remove_all(unpack_folder, remove_ec);
    if (remove_ec) LOG(WARNING) << "cannot remove " << unpack_folder.string();
  };
  if (!CArchiveBridge().Extract(WideFromPath(package), WideFromPath(unpack_folder), nullptr)) {
    LOG(WARNING) << "cannot unpack " << package.string();
    failure_.Note(addons::ProbeWriteFailure(unpack_folder.parent_path()));
    failure_.Note(addons::FailureReason::kDamagedPackage);
    discard_unpacked();
    return false;
  }

  auto place = [&](const fs::path& source, bool to_addons) {
    // The add-on folder's previews are kept there; a package never replaces them.
    if (base::EqualsIgnoringAsciiCase(source.filename().string(), kThumbnailFolderName)) return;
    copy->placements.push_back({source, to_addons});
  };
  for (const fs::path& top : SubFolders(unpack_folder)) {
    if (!base::EqualsIgnoringAsciiCase(top.filename().string(), "interface")) {
      place(top, true);
      continue;
    }
    for (const fs::path& inner : SubFolders(top)) {
      if (!base::EqualsIgnoringAsciiCase(inner.filename().string(), "addons")) {
        place(inner, false);
        continue;
      }
      for (const fs::path& addon : SubFolders(inner)) place(addon, true);
    }
  }
  if (copy->placements.empty()) {
    LOG(WARNING) << "single add-on " << name << ": the package holds no folder to install";
    failure_.Note(addons::FailureReason::kDamagedPackage);
    discard_unpacked();
    return false;
  }
  return true;
}

addons::SingleAddOnPlacement::Result CSingleAddOn::PlaceCopy(
    const fs::path& addon_folder, const PreparedCopy& copy,
    const std::vector<std::wstring>& old_addons, const std::vector<std::wstring>& old_interface) {
  using Result = addons::SingleAddOnPlacement::Result;
  const fs::path addons = WithoutTrailingSeparator(addon_folder);
  if (!CreateDirectoryIfMissing(addons)) {
    LOG(ERROR) << "cannot create the add-on folder " << addons.string();
    failure_.Note(addons::ProbeWriteFailure(addons));
    return Result::kNotPlaced;
  }
  const std::string name = GetName().ToString();
  // What an earlier run of this add-on left half done is seen to first, so
  // that its journal and hidden copies never meet this run's.
  if (addons::SingleAddOnPlacement::Recover(addons, name) ==
      addons::SingleAddOnPlacement::Recovery::kUnfinished) {
    LOG(ERROR) << "single add-on " << name << ": an earlier placement cannot be finished";
    failure_.Note(addons::ProbeWriteFailure(addons));
    return Result::kNotPlaced;
  }
  addons::SingleAddOnPlacement placement(addons, name);
  for (const PreparedCopy::Placement& folder : copy.placements) {
    if (!WriteInfoFile(folder.source / kInfoFileName)) {
      LOG(ERROR) << "cannot write the info file into " << folder.source.string();
      failure_.Note(addons::ProbeWriteFailure(folder.source));
      return Result::kNotPlaced;
    }
    placement.AddFolder(folder.source, !folder.to_addons);
  }
  for (const auto& [old_names, in_interface] :
       {std::pair{&old_addons, false}, std::pair{&old_interface, true}}) {
    for (const std::wstring& old_name : *old_names) {
      if (!ContainsIgnoringCase(copy.FolderNames(!in_interface), old_name) &&
          base::IsSafeFileName(old_name))
        placement.RemoveFolder(base::WideToUTF8(old_name), in_interface);
    }
  }
  const Result result = placement.Run();
  if (result == Result::kNotPlaced) {
    failure_.Note(addons::ProbeWriteFailure(addons));
    failure_.Note(addons::ProbeWriteFailure(addons.parent_path()));
    return result;
  }
  std::error_code ec;
  fs::remove_all(copy.package_folder, ec);
  KeepPreview(copy.image, addons, name);
  return result;
}

void CSingleAddOn::RecoverPlacement(const fs::path& temporary_folder, const fs::path& addon_folder,
                                    const std::string& name) {
  const fs::path addons = WithoutTrailingSeparator(addon_folder);
  if (addons::SingleAddOnPlacement::Recover(addons, name) !=
      addons::SingleAddOnPlacement::Recovery::kFinished)
    return;
  // The run was cut short before it kept the preview it had downloaded.
  if (temporary_folder.empty()) return;
  const fs::path image = StagingFolder(temporary_folder, name) / (name + ".jpg");
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(image, ec))) KeepPreview(image, addons, name);
}

bool CSingleAddOn::Install(const fs::path& temporary_folder, const fs::path& addon_folder) {
  std::lock_guard operation(operation_mutex_);
  failure_.Clear();
  const int32_t state = GetState();
  if (state == kUpToDate || state == kOutdated) return false;
  PreparedCopy copy;
  if (!PrepareCopy(temporary_folder, &copy)) return false;
  const auto result = PlaceCopy(addon_folder, copy, {}, {});
  if (result == addons::SingleAddOnPlacement::Result::kNotPlaced) return false;
  // Placed, or committed and finished by the next start: the object says
  // what a scan of the game will find.
  std::lock_guard lock(mutex_);
  addons_folders_ = copy.FolderNames(true);
  interface_folders_ = copy.FolderNames(false);
  local_attributes_ = remote_attributes_;
  state_ = kUpToDate;
  return result == addons::SingleAddOnPlacement::Result::kPlaced;
}

bool CSingleAddOn::Update(const fs::path& temporary_folder, const fs::path& addon_folder) {
  std::lock_guard operation(operation_mutex_);
  failure_.Clear();
  if (GetState() != kOutdated) return false;
  PreparedCopy copy;
  if (!PrepareCopy(temporary_folder, &copy)) return false;
  std::vector<std::wstring> old_addons, old_interface;
  GetAddOnsFolders(&old_addons);
  GetInterfaceFolders(&old_interface);
  const auto result = PlaceCopy(addon_folder, copy, old_addons, old_interface);
  if (result == addons::SingleAddOnPlacement::Result::kNotPlaced) return false;
  std::lock_guard lock(mutex_);
  addons_folders_ = copy.FolderNames(true);
  interface_folders_ = copy.FolderNames(false);
  if (result != addons::SingleAddOnPlacement::Result::kPlaced) {
    // Until the next start finishes it, folders of the old copy may remain:
    // the add-on stays outdated, with every folder either copy occupies on
    // record, so that a retry or an uninstall finds them all.
    auto keep = [](std::vector<std::wstring>* names, const std::vector<std::wstring>& old_names) {
      for (const std::wstring& name : old_names) {
        if (!ContainsIgnoringCase(*names, name)) names->push_back(name);
      }
    };
    keep(&addons_folders_, old_addons);
    keep(&interface_folders_, old_interface);
    return false;
  }
  local_attributes_ = remote_attributes_;
  state_ = kUpToDate;
  return true;
}

bool CSingleAddOn::Uninstall(const fs::path& addon_folder) {
  std::lock_guard operation(operation_mutex_);
  failure_.Clear();
  const int32_t state = GetState();
  if (state != kUpToDate && state != kOutdated) return false;
  std::vector<std::wstring> addons_folders, interface_folders;
  GetAddOnsFolders(&addons_folders);
  GetInterfaceFolders(&interface_folders);

  const fs::path addons = WithoutTrailingSeparator(addon_folder);
  std::vector<std::wstring> kept_addons, kept_interface;
  for (const std::wstring& folder : addons_folders)
    if (!RemoveOwnFolder(addons, folder)) kept_addons.push_back(folder);
  for (const std::wstring& folder : interface_folders)
    if (!RemoveOwnFolder(addons.parent_path(), folder)) kept_interface.push_back(folder);
  if (!kept_addons.empty() || !kept_interface.empty()) {
    // What could not be deleted is still installed, and says so.
    std::lock_guard lock(mutex_);
    addons_folders_ = std::move(kept_addons);
    interface_folders_ = std::move(kept_interface);
    return false;
  }

  const std::string name = GetName().ToString();
  if (base::IsSafeFileName(name)) {
    const std::optional<fs::path> image = base::ResolveCaseInsensitive(
        addons, std::string(kThumbnailFolderName) + "\\" + name + ".jpg");
    std::error_code ec;
    if (image && !IsRealFolder(*image)) fs::remove(*image, ec);
  }

  std::lock_guard lock(mutex_);
  addons_folders_.clear();
  interface_folders_.clear();
  local_attributes_.clear();
  state_ = kInstalledWithoutVersion;
  return true;
}
