/*
 * Resolves pack paths below one root while reading each folder at most once per object. Listings
 * sit in a map keyed by folder path and guarded by mutex_. Resolve walks the path's components and
 * calls Lookup on each folder until one component matches nothing. Lookup reads a folder outside
 * the lock and stores the first listing to arrive. NoteCreated adds later creations to listings
 * already read, so a second Resolve of the same path finds the spelling just made.
 */
#include "addons/folder_listing.h"

#include <system_error>
#include <utility>

#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/utf.h"

namespace fs = std::filesystem;

namespace addons {
namespace {

// Only ASCII letters are lowered, so "Data" and "DATA" share the key "data", while other UTF-8
// bytes stay as they are and differ by case.
std::string Key(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

}  // namespace

FolderListing::FolderListing(fs::path root) : root_(std::move(root)) {}

FolderListing::Match FolderListing::Lookup(const fs::path& folder, const std::string& part,
                                          std::string* name) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = listings_.find(folder.native());
  if (it == listings_.end()) {
    // Read without the lock, so other threads resolving in listed folders
    // go on; when two threads read the same folder, the first listing
    // stored wins.
    lock.unlock();
    auto entries = std::make_unique<Entries>();
    std::error_code ec;
    for (fs::directory_iterator dir(folder, ec), end; !ec && dir != end; dir.increment(ec)) {
      const std::string entry = dir->path().filename().native();
      entries->by_key[Key(entry)].push_back(entry);
    }
    // A read error, even midway, drops the partial listing and stores null, so the folder matches
    // nothing until NoteCreated erases it.
    if (ec) entries.reset();
    lock.lock();
    // emplace keeps an entry another thread stored meanwhile, and this thread's listing is then
    // discarded.
    it = listings_.emplace(folder.native(), std::move(entries)).first;
  }
  if (!it->second) return Match::kNone;
  const auto found = it->second->by_key.find(Key(part));
  if (found == it->second->by_key.end()) return Match::kNone;
  const std::vector<std::string>& names = found->second;
  // The exact spelling wins: with "Data" and "data" present, "data" gives "data", "DATA" is
  // ambiguous, and with only "Data" present, "DATA" gives "Data".
  for (const std::string& entry : names) {
    if (entry == part) {
      *name = entry;
      return Match::kOne;
    }
  }
  if (names.size() > 1) return Match::kAmbiguous;
  *name = names.front();
  return Match::kOne;
}

std::optional<fs::path> FolderListing::Resolve(std::wstring_view local_path) {
  if (!base::IsSafeRelativePath(local_path)) {
    LOG(WARNING) << "unusable pack file path: " << base::WideToUTF8(local_path);
    return std::nullopt;
  }
  fs::path current = root_;
  bool missing = false;
  bool ambiguous = false;
  for (const std::string& part : base::SplitPathComponents(base::WideToUTF8(local_path))) {
    // Doubled separators yield empty components, which are skipped.
    if (part.empty()) continue;
    // Below a missing component nothing exists to list, so no further Lookup runs.
    if (missing) {
      current /= part;
      continue;
    }
    std::string name;
    const Match match = Lookup(current, part, &name);
    if (match == Match::kAmbiguous) {
      ambiguous = true;
      break;
    }
    missing = match == Match::kNone;
    current /= missing ? part : name;
  }
  if (ambiguous || !base::IsPathBelow(root_, current) ||
      current.native().size() > base::kMaxPathBytes) {
    LOG(WARNING) << "pack file path cannot be resolved: "
                 << base::WideToUTF8(local_path.substr(0, 80));
    return std::nullopt;
  }
  return current;
}

void FolderListing::NoteCreated(const fs::path& path) {
  const fs::path relative = path.lexically_relative(root_);
  // Paths outside the root, or the root itself, change no listing.
  if (relative.empty() || relative == "." || *relative.begin() == "..") return;
  fs::path folder = root_;
  std::lock_guard<std::mutex> lock(mutex_);
  // Walks down from the root; each listed folder learns the next component, ending with the file's
  // name in its parent.
  for (const fs::path& part : relative) {
    const auto it = listings_.find(folder.native());
    if (it != listings_.end() && it->second) {
      std::vector<std::string>& names = it->second->by_key[Key(part.native())];
      bool known = false;
      for (const std::string& name : names) known = known || name == part.native();
      if (!known) names.push_back(part.native());
    } else if (it != listings_.end()) {
      // Could not be read before; read it again when next needed.
      listings_.erase(it);
    }
    folder /= part;
  }
}

}  // namespace addons
