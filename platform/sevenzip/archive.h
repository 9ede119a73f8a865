// Reading archives through the 7-Zip format library: listing items and
// extracting every item below a folder. Safe to call from any thread; calls
// on different threads run one after the other (see
// Library::operation_lock()).
//
// Extraction never writes outside its target folder: an item whose path is
// absolute, holds a drive letter or ":", a control character or a ".."
// component, and every link or device item, is skipped with a log line and
// counted as an item error ("\" and "/" both separate components). A file
// item replaces whatever file or link is at its place (unlinked, created
// anew); folders already on the way, links to folders included, belong to the
// user and are used as they are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "platform/sevenzip/archive_interfaces.h"
#include "platform/sevenzip/com_object.h"

namespace sevenzip {

class Library;

// Handlers kept for the next archives of one caller. The library sets up
// every new handler by asking the system for its processor count and memory
// (three times over for a ZIP handler); a run over thousands of small
// archives makes one handler per format instead and opens each archive with
// it. Used by one thread at a time, always with the same library and the
// same OpenOptions::single_thread; the handlers go with it.
class HandlerCache {
 public:
  HandlerCache();
  ~HandlerCache();
  HandlerCache(const HandlerCache&) = delete;
  HandlerCache& operator=(const HandlerCache&) = delete;

  // The handler kept for the format `class_id`, or null.
  IInArchive* Find(const GUID& class_id) const;
  void Keep(const GUID& class_id, ComPtr<IInArchive> handler);

 private:
  std::vector<std::pair<GUID, ComPtr<IInArchive>>> handlers_;
};

// Where an extraction's progress goes. Called synchronously from inside the
// library's extraction, one call at a time (on a worker thread of the
// library's own unless OpenOptions::single_thread is set); it must not start
// another archive operation.
class ExtractObserver {
 public:
  // The unpacked size the format announces for the items to extract.
  virtual void OnTotal(uint64_t total) = 0;
  // Bytes processed so far, as the format reports them.
  virtual void OnCompleted(uint64_t done) = 0;
  // The output path of the item about to be written (a folder item's folder).
  virtual void OnItem(const std::filesystem::path& output_path) = 0;

 protected:
  ~ExtractObserver() = default;
};

struct OpenOptions {
  // The handler to use; none: the format the content is recognised as
  // (signature first, then the file's extension).
  std::optional<GUID> format;
  // The answer to a password request; none: the request is aborted, so
  // encrypted content is not read.
  std::optional<std::wstring> password;
  // The library to use; null: Library::Default().
  const Library* library = nullptr;
  // Decode on the calling thread only, so that every callback (and every
  // observer call) comes on that thread; otherwise the library may decode,
  // and call back, on worker threads of its own (one call at a time).
  bool single_thread = false;
  // Handlers to reuse, and to keep new ones in (ExtractOneItem only); null:
  // a new handler for every archive.
  HandlerCache* handlers = nullptr;
};

struct ExtractOptions : OpenOptions {
  ExtractObserver* observer = nullptr;
  // A file that cannot be created (or an old one that cannot be removed)
  // ends the whole extraction with E_ABORT instead of skipping the item.
  bool abort_on_write_failure = false;
  // Only the target folder itself is made when missing: its parent must
  // exist, else kCannotCreateTarget.
  bool create_target_one_level = false;
  // The most the whole extraction may write; 0: no bound. Past it the item
  // being written fails and the extraction stops.
  uint64_t max_total_bytes = 0;
};

enum class ArchiveStatus {
  kOk,
  kLibraryUnavailable,  // the format library could not be loaded
  kCannotOpenFile,      // the archive file is missing or unreadable
  kNoHandler,           // the library has no handler of the named format
  kNotArchive,          // no format opened the file
  kCannotCreateTarget,  // the target folder could not be created
  kFailed,              // the library returned `engine_result`
};

struct ArchiveItem {
  std::wstring path;  // as stored; "[Content]" for a nameless item
  bool is_dir = false;
  uint64_t size = 0;
  bool encrypted = false;
};

struct ListResult {
  ArchiveStatus status = ArchiveStatus::kOk;
  HRESULT engine_result = S_OK;
  std::vector<ArchiveItem> items;
};

struct ExtractResult {
  ArchiveStatus status = ArchiveStatus::kOk;
  // S_OK, or what the library returned (E_ABORT, E_OUTOFMEMORY, ...).
  HRESULT engine_result = S_OK;
  // Items that failed: data or CRC errors, refused and unwritable items.
  uint64_t item_errors = 0;
  // The archive itself is damaged (cut short, broken headers): the library
  // opened what it could read, and items may be missing without any item
  // error.
  bool archive_damaged = false;
  bool ok() const { return status == ArchiveStatus::kOk; }
};

// The name a nameless item is written as.
inline constexpr wchar_t kNamelessItemName[] = L"[Content]";

ListResult ListArchive(const std::filesystem::path& archive, const OpenOptions& options);

// Opens `archive` and extracts all its items below `target` (created with its
// missing parents, or alone: see create_target_one_level), restoring
// modification times and mapping attributes to plain file modes (never set-id
// bits; the umask applies). Success does not mean every item was written: see
// `item_errors` and `archive_damaged`.
ExtractResult ExtractArchive(const std::filesystem::path& archive,
                             const std::filesystem::path& target,
                             const ExtractOptions& options);

// Where ExtractOneItem puts the item's content, piece by piece as it is
// decoded. Called on the extracting thread.
class ItemWriter {
 public:
  // False fails the item and ends the extraction.
  virtual bool Write(const void* data, size_t size) = 0;

 protected:
  ~ItemWriter() = default;
};

struct OneItemResult {
  ArchiveStatus status = ArchiveStatus::kOk;
  HRESULT engine_result = S_OK;
  // A file item was chosen; `path` is its stored path.
  bool found = false;
  std::wstring path;
  // The chosen item was decoded whole, without a data or CRC error, and the
  // writer took every piece.
  bool written = false;
  // Items ExtractArchive would refuse (links, devices, unsafe paths); the
  // caller decides whether an archive holding them is to be trusted.
  uint64_t refused_items = 0;
};

// Scores an item for ExtractOneItem: 0 passes it over; the highest score
// wins, the first of equal ones.
using ItemChooser = std::function<int(const ArchiveItem& item)>;

// Opens the archive read from `stream` (an archive file's name, for the log
// and its extension, in `name`) with the format `options.format` names, else
// with the first format the content is recognised as (naming the format
// spares the probing). Of its plain file items (never folders, links or
// devices) it decodes only the one `choose` scores highest into `writer`.
// No item time is read, so, unlike the other operations, this one does not
// wait for the library's operation lock: extractions on several threads run
// at once. `stream` is used by this call only.
OneItemResult ExtractOneItem(IInStream* stream, const std::filesystem::path& name,
                             const OpenOptions& options, const ItemChooser& choose,
                             ItemWriter* writer);

// The output path of an item stored as `item_path`, or std::nullopt when the
// item must be refused. An item whose path names no component ("", "./")
// maps to `target` itself.
std::optional<std::filesystem::path> ItemOutputPath(const std::filesystem::path& target,
                                                    std::wstring_view item_path);

}  // namespace sevenzip
