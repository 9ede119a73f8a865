// Resolves pack paths below one root folder ignoring ASCII letter case, as
// the game (and a pack made on Windows) spells them, listing each folder at
// most once: a check or repair of thousands of files in a few folders would
// otherwise read a folder once per missing file. The listings describe the
// folders as they were first read, kept current with what the run itself
// creates (NoteCreated); a listing made by another run is not reused.
// Safe to call from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace addons {

class FolderListing {
 public:
  explicit FolderListing(std::filesystem::path root);
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // The path of `local_path` ("\"- or "/"-separated) below the root: each
  // component as spelled when the folder holds that name, else the one entry
  // equal to it ignoring ASCII case; from the first component that matches
  // nothing the rest is appended as given (a path still to be created).
  // std::nullopt, with a log line, when the path is unusable, would leave the
  // root or is too long, or when a component matches two or more entries
  // and none exactly.
  std::optional<std::filesystem::path> Resolve(std::wstring_view local_path);

  // `path` (below the root, as Resolve gave it) now exists: the listings
  // already read learn it and its new folders.
  void NoteCreated(const std::filesystem::path& path);

 private:
  // One folder's entries: lower-cased name -> the names as spelled.
  struct Entries {
    std::unordered_map<std::string, std::vector<std::string>> by_key;
  };
  enum class Match { kNone, kOne, kAmbiguous };
  // Looks `part` up in the listing of `folder` (read now when not yet read);
  // on kOne, `name` is the entry's name. A folder that cannot be read
  // matches nothing.
  Match Lookup(const std::filesystem::path& folder, const std::string& part, std::string* name);

  const std::filesystem::path root_;
  std::mutex mutex_;
  // Folder path -> its listing (null: could not be read). Guarded by mutex_.
  std::unordered_map<std::string, std::unique_ptr<Entries>> listings_;
};

}  // namespace addons
