#include "addons/font_manager.h"

#include <json/json.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "addons/folder_move.h"
#include "foundation/file_util.h"
#include "platform/base/json_compat.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/utf.h"

namespace fs = std::filesystem;

const CFontManager::Slot CFontManager::kMainSlot = {"main", {"ARKai_T.TTF", "ZYKai_T.TTF"}};
const CFontManager::Slot CFontManager::kChatSlot = {"chat", {"ARHei.TTF", "ZYHei.TTF"}};
const CFontManager::Slot CFontManager::kFightSlot = {"fight", {"ARKai_C.TTF", "ZYKai_C.TTF"}};

namespace {

const CFontManager::Slot* const kAllSlots[] = {&CFontManager::kMainSlot,
                                               &CFontManager::kChatSlot,
                                               &CFontManager::kFightSlot};

fs::path PathFromWide(std::wstring_view wide) { return fs::path(base::WideToUTF8(wide)); }

// Every entry of `folder` whose name equals `name` ignoring ASCII case, in
// name order. Empty when the folder cannot be read.
std::vector<fs::path> CaseVariants(const fs::path& folder, std::string_view name) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (base::EqualsIgnoringAsciiCase(it->path().filename().string(), name)) {
      found.push_back(it->path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Removes one slot file, or a link as a link. A folder that carries a slot
// file's name is somebody's folder, not a font: it stays and the removal
// fails.
bool RemoveSlotEntry(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (fs::is_directory(status)) {
    LOG(ERROR) << "a folder carries a font's name, not deleting it: " << path.string();
    return false;
  }
  fs::remove(path, ec);
  if (ec) {
    LOG(ERROR) << "cannot delete font " << path.string() << ": " << ec.message();
    return false;
  }
  return true;
}

// Removes every letter-case variant of `name` in `folder` except `keep` (a
// file name; empty keeps none). True when none of them is left.
bool RemoveCaseVariants(const fs::path& folder, std::string_view name, const fs::path& keep) {
  bool ok = true;
  for (const fs::path& entry : CaseVariants(folder, name)) {
    if (!keep.empty() && entry.filename() == keep) continue;
    ok = RemoveSlotEntry(entry) && ok;
  }
  return ok;
}

// A private copy of the font the user picked, in the temporary data folder,
// so that emptying or replacing files in the fonts folder can never destroy
// the source. Removed when the object goes.
class StagedFont {
 public:
  StagedFont() = default;
  ~StagedFont() {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove(path_, ec);
    }
  }
  StagedFont(const StagedFont&) = delete;
  StagedFont& operator=(const StagedFont&) = delete;

  // Copies `source`, which must be a regular file (a link to one is fine).
  bool Stage(const fs::path& source) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(source, ec))) {
      LOG(ERROR) << "font file is missing or not a regular file: " << source.string();
      return false;
    }
    fs::path temp_folder;
    if (!GetTempDataDir(&temp_folder)) return false;
    const fs::path staging = base::SiblingTempPath(temp_folder / "font");
    fs::copy_file(source, staging, fs::copy_options::none, ec);
    if (ec) {
      LOG(ERROR) << "cannot copy font " << source.string() << ": " << ec.message();
      fs::remove(staging, ec);
      return false;
    }
    path_ = staging;
    return true;
  }

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Puts the staged font under `name` in the fonts folder (by rename of a
// finished copy) and removes the name's other letter-case variants.
bool PlaceFont(const StagedFont& font, const fs::path& fonts_folder, const char* name) {
  const fs::path target = fonts_folder / name;
  if (!addons::CopyFileReplacing(font.path(), target)) {
    LOG(ERROR) << "cannot place font " << target.string();
    return false;
  }
  return RemoveCaseVariants(fonts_folder, name, target.filename());
}

}  // namespace

CFontManager::CFontManager(const std::wstring& game_executable)
    : game_folders_(PathFromWide(game_executable)) {}

CFontManager::~CFontManager() = default;

void CFontManager::OnGamePathChanged(const std::wstring& path) {
  addons::GameFolders folders(PathFromWide(path));
  std::lock_guard<std::mutex> lock(mutex_);
  game_folders_ = std::move(folders);
}

std::optional<fs::path> CFontManager::FontsFolderLocked() const {
  return game_folders_.FontsFolder();
}

std::optional<fs::path> CFontManager::EnsureFontsFolderLocked() const {
  // Without the edition folder there is no game here (or the path is the
  // client's own): a fonts folder made now would only litter that place.
  std::error_code ec;
  const std::optional<fs::path> edition = game_folders_.EditionFolder();
  if (!edition || !fs::is_directory(*edition, ec)) {
    LOG(ERROR) << "no game edition folder for the fonts"
               << (edition ? ": " + edition->string() : std::string());
    return std::nullopt;
  }
  std::optional<fs::path> fonts = FontsFolderLocked();
  if (!fonts) return std::nullopt;
  fs::create_directory(*fonts, ec);
  if (!fs::is_directory(*fonts, ec)) {
    LOG(ERROR) << "cannot create the fonts folder " << fonts->string();
    return std::nullopt;
  }
  return fonts;
}

void CFontManager::GetFontsJson(CefString* out) const {
  Json::Value root(Json::objectValue);
  for (const Slot* slot : kAllSlots) root[slot->key] = "";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::error_code ec;
    const std::optional<fs::path> fonts = FontsFolderLocked();
    if (fonts && fs::is_directory(*fonts, ec)) {
      for (const Slot* slot : kAllSlots) {
        for (const char* name : slot->file_names) {
          const std::vector<fs::path> variants = CaseVariants(*fonts, name);
          // A dangling link gives the game nothing to load.
          const bool exists = std::any_of(variants.begin(), variants.end(), [](const fs::path& p) {
            std::error_code exists_ec;
            return fs::exists(p, exists_ec);
          });
          if (exists) {
            root[slot->key] = name;
            break;
          }
        }
      }
    }
  }
  *out = CefString(base::StyledJsonText(root));
}

bool CFontManager::AddSlotFont(const Slot& slot, const std::wstring& source) {
  std::lock_guard<std::mutex> lock(mutex_);
  StagedFont font;
  if (!font.Stage(PathFromWide(source))) return false;
  const std::optional<fs::path> fonts = EnsureFontsFolderLocked();
  if (!fonts) return false;
  bool ok = true;
  for (const char* name : slot.file_names) ok = PlaceFont(font, *fonts, name) && ok;
  return ok;
}

bool CFontManager::DelSlotFont(const Slot& slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (game_folders_.empty()) return true;
  const std::optional<fs::path> fonts = FontsFolderLocked();
  if (!fonts) return false;
  bool ok = true;
  for (const char* name : slot.file_names) ok = RemoveCaseVariants(*fonts, name, {}) && ok;
  return ok;
}

bool CFontManager::AddMainFont(const std::wstring& source) { return AddSlotFont(kMainSlot, source); }
bool CFontManager::AddChatFont(const std::wstring& source) { return AddSlotFont(kChatSlot, source); }
bool CFontManager::AddFightFont(const std::wstring& source) {
  return AddSlotFont(kFightSlot, source);
}

bool CFontManager::DelMainFont() { return DelSlotFont(kMainSlot); }
bool CFontManager::DelChatFont() { return DelSlotFont(kChatSlot); }
bool CFontManager::DelFightFont() { return DelSlotFont(kFightSlot); }

bool CFontManager::AddAllFonts(const std::wstring& source) {
  std::lock_guard<std::mutex> lock(mutex_);
  StagedFont font;
  if (!font.Stage(PathFromWide(source))) return false;
  std::error_code ec;
  const std::optional<fs::path> edition = game_folders_.EditionFolder();
  if (!edition || !fs::is_directory(*edition, ec)) {
    LOG(ERROR) << "no game edition folder for the fonts";
    return false;
  }
  const std::optional<fs::path> old_fonts = FontsFolderLocked();
  if (!old_fonts) return false;
  fs::remove_all(*old_fonts, ec);
  if (ec) {
    LOG(ERROR) << "cannot empty the fonts folder " << old_fonts->string() << ": " << ec.message();
    return false;
  }
  const std::optional<fs::path> fonts = EnsureFontsFolderLocked();
  if (!fonts) return false;
  bool ok = true;
  for (const Slot* slot : kAllSlots) {
    for (const char* name : slot->file_names) ok = PlaceFont(font, *fonts, name) && ok;
  }
  return ok;
}

bool CFontManager::DelAllFonts() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (game_folders_.empty()) return true;
  const std::optional<fs::path> fonts = FontsFolderLocked();
  if (!fonts) return false;
  // remove_all never follows links: a "Fonts" that is a link goes as a link.
  std::error_code ec;
  fs::remove_all(*fonts, ec);
  if (ec) {
    LOG(ERROR) << "cannot delete the fonts folder " << fonts->string() << ": " << ec.message();
    return false;
  }
  return true;
}
