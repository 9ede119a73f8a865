/*
 * Opens archives through the loaded 7-Zip library's COM-style handlers, and lists or extracts
 * their items. OpenArchiveStream tries candidate formats, either the named one or those matching
 * by signature and then by extension, until one handler's Open succeeds. OpenArchive also takes
 * the library's operation lock and keeps it in OpenedArchive. ReadItem turns each item's
 * properties into ItemProperties, and ItemOutputPath maps an item path below the target or refuses
 * it. ExtractArchive drives ExtractCallback, which makes folders and files, refuses links and
 * unsafe paths, and sets modes and times. ExtractOneItem scores items with a chooser and streams
 * the best one to an ItemWriter through WriterStream and OneItemCallback.
 */
#include "platform/sevenzip/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <string>
#include <unordered_set>
#include <utility>

#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/utf.h"
#include "platform/sevenzip/com_object.h"
#include "platform/sevenzip/file_streams.h"
#include "platform/sevenzip/file_time.h"
#include "platform/sevenzip/item_names.h"
#include "platform/sevenzip/library.h"

namespace sevenzip {
namespace {

namespace fs = std::filesystem;

// The longest head of a file read to match format signatures (ISO's sits
// at 32769).
constexpr size_t kMaxSignatureProbe = 64 * 1024;

// With no password it returns E_ABORT, declining the request. The answer is allocated through
// library.AllocString, and a null result there is reported as E_OUTOFMEMORY.
HRESULT AnswerPassword(const Library& library, const std::optional<std::wstring>& password,
                       BSTR* out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!password) return E_ABORT;
  *out = library.AllocString(*password);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Handed to IInArchive::Open; it ignores progress and answers only password requests made while
// opening.
class OpenCallback final
    : public ComObject<OpenCallback, IArchiveOpenCallback, ICryptoGetTextPassword> {
 public:
  OpenCallback(const Library& library, const std::optional<std::wstring>& password)
      : library_(library), password_(password) {}

  HRESULT SetTotal(const uint64_t*, const uint64_t*) override { return S_OK; }
  HRESULT SetCompleted(const uint64_t*, const uint64_t*) override { return S_OK; }
  HRESULT CryptoGetTextPassword(BSTR* password) override {
    return AnswerPassword(library_, password_, password);
  }

  // Maps interface ids to the matching base pointer; IUnknown goes through IArchiveOpenCallback.
  void* FindInterface(const GUID& iid) {
    if (iid == IID_IUnknown || iid == IID_IArchiveOpenCallback)
      return static_cast<IArchiveOpenCallback*>(this);
    if (iid == IID_ICryptoGetTextPassword) return static_cast<ICryptoGetTextPassword*>(this);
    return nullptr;
  }

 private:
  const Library& library_;
  const std::optional<std::wstring> password_;
};

// format and archive are set only when status is kOk; otherwise status and engine_result say why
// not. When lock is set, the library stays locked until this object is destroyed, which is after
// the callers' final Close.
struct OpenedArchive {
  // The library's operation lock, held until the operation ends.
  std::unique_lock<std::mutex> lock;
  ArchiveStatus status = ArchiveStatus::kOk;
  HRESULT engine_result = S_OK;
  const Library* library = nullptr;
  const FormatInfo* format = nullptr;
  ComPtr<IInArchive> archive;
};

std::string ReadHead(IInStream* stream) {
  // Reads up to 64 KiB from the start. A short file or a read error gives a shorter head, and a
  // failed seek gives an empty one. The stream is left after the head, so Open needs a new seek.
  std::string head(kMaxSignatureProbe, '\0');
  size_t filled = 0;
  if (stream->Seek(0, kSeekSet, nullptr) != S_OK) return {};
  while (filled < head.size()) {
    uint32_t got = 0;
    if (stream->Read(head.data() + filled, static_cast<uint32_t>(head.size() - filled), &got) !=
            S_OK ||
        got == 0)
      break;
    filled += got;
  }
  head.resize(filled);
  return head;
}

std::wstring LowerExtension(const fs::path& path) {
  // Example: a.ZIP gives zip; a path without an extension gives an empty string.
  std::wstring ext = base::UTF8ToWide(path.extension().string());
  if (!ext.empty()) ext.erase(0, 1);
  for (wchar_t& c : ext) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return ext;
}

// Formats to try, in order: those whose signature matches the file's head,
// then those that claim the file's extension.
std::vector<const FormatInfo*> CandidateFormats(const Library& library, IInStream* stream,
                                                const fs::path& path) {
  const std::string head = ReadHead(stream);
  std::vector<const FormatInfo*> out;
  for (const FormatInfo& format : library.formats()) {
    // Formats flagged as by-extension-only take no part in signature matching, but they can still
    // be picked by extension below.
    if (format.flags & kHandlerFlagByExtensionOnly) continue;
    for (const std::string& magic : format.signatures) {
      // Example: signature_offset 32769 with a 5-byte magic needs a head of at least 32774 bytes,
      // so a shorter file cannot match.
      if (head.size() >= format.signature_offset + magic.size() &&
          head.compare(format.signature_offset, magic.size(), magic) == 0) {
        out.push_back(&format);
        break;
      }
    }
  }
  const std::wstring ext = LowerExtension(path);
  if (!ext.empty()) {
    for (const FormatInfo& format : library.formats()) {
      // A format already matched by its signature is not added a second time.
      if (std::find(out.begin(), out.end(), &format) != out.end()) continue;
      if (std::find(format.extensions.begin(), format.extensions.end(), ext) !=
          format.extensions.end())
        out.push_back(&format);
    }
  }
  return out;
}

// Asks the handler to decode on the calling thread only. Handlers without
// the property decode on it anyway.
void DecodeOnOneThread(IInArchive* archive) {
  // Sets mt=1 through ISetProperties. A handler without that interface, or a failed SetProperties,
  // is simply left as it is.
  ComPtr<ISetProperties> properties;
  if (archive->QueryInterface(IID_ISetProperties, properties.ReceiveVoid()) != S_OK ||
      !properties)
    return;
  const wchar_t* names[] = {L"mt"};
  PROPVARIANT values[1]{};
  values[0].vt = VT_UI4;
  values[0].ulVal = 1;
  properties->SetProperties(names, values, 1);
}

// Opens the archive read from `stream` (named `path`, for its extension)
// with the library already chosen in `opened`.
void OpenArchiveStream(IInStream* stream, const fs::path& path, const OpenOptions& options,
                       OpenedArchive& opened) {
  const Library& library = *opened.library;
  std::vector<std::pair<GUID, const FormatInfo*>> candidates;
  // A named format is tried alone, even when FindFormat knows nothing of it; format is then null.
  if (options.format) {
    candidates.emplace_back(*options.format, library.FindFormat(*options.format));
  } else {
    for (const FormatInfo* format : CandidateFormats(library, stream, path))
      candidates.emplace_back(format->class_id, format);
  }

  // Stays kNotArchive unless some candidate opens, which is also the result when there are no
  // candidates at all.
  opened.status = ArchiveStatus::kNotArchive;
  for (const auto& [class_id, format] : candidates) {
    // A cached handler was set up when it was created, so only new handlers get DecodeOnOneThread
    // and are added to the cache.
    IInArchive* const kept = options.handlers ? options.handlers->Find(class_id) : nullptr;
    ComPtr<IInArchive> archive(kept);
    if (!kept) {
      const HRESULT created =
          library.CreateObject(class_id, IID_IInArchive, archive.ReceiveVoid());
      if (created != S_OK || !archive) {
        // Only a named format makes a missing handler fatal; when formats are guessed, the next
        // candidate is tried.
        if (options.format) {
          LOG(ERROR) << "the 7-Zip library has no handler for the named format";
          opened.status = ArchiveStatus::kNoHandler;
          opened.engine_result = created;
          return;
        }
        continue;
      }
      if (options.single_thread) DecodeOnOneThread(archive.get());
      // Closed after every use, it opens the next archive as a new one would.
      if (options.handlers) options.handlers->Keep(class_id, archive);
    }
    ComPtr<OpenCallback> callback(new OpenCallback(library, options.password));
    // Rewinds, because ReadHead or an earlier failed Open has moved the stream.
    HRESULT result = stream->Seek(0, kSeekSet, nullptr);
    if (result == S_OK) result = archive->Open(stream, nullptr, callback.get());
    if (result == S_OK) {
      opened.status = ArchiveStatus::kOk;
      opened.engine_result = S_OK;
      opened.format = format;
      opened.archive = std::move(archive);
      return;
    }
    // Closes after a failed Open, so a cached handler is reset for the next candidate or archive.
    // engine_result keeps the last failure.
    archive->Close();
    opened.engine_result = result;
  }
  LOG(WARNING) << "no archive format opened " << path.string();
}

OpenedArchive OpenArchive(const fs::path& path, const OpenOptions& options) {
  OpenedArchive opened;
  opened.library = options.library ? options.library : Library::Default();
  if (!opened.library) {
    opened.status = ArchiveStatus::kLibraryUnavailable;
    return opened;
  }
  // Taken before the file is opened and moved into the returned OpenedArchive, so it is released
  // only when the caller drops that object.
  opened.lock = std::unique_lock<std::mutex>(opened.library->operation_lock());
  ComPtr<InFileStream> stream = InFileStream::Open(path);
  if (!stream) {
    LOG(ERROR) << "cannot open archive file " << path.string() << ": errno " << errno;
    opened.status = ArchiveStatus::kCannotOpenFile;
    return opened;
  }
  OpenArchiveStream(stream.get(), path, options, opened);
  return opened;
}

// Item properties as the extraction needs them.
struct ItemProperties {
  std::wstring path;
  bool is_dir = false;
  std::optional<uint32_t> attributes;
  std::optional<uint32_t> posix_mode;
  std::optional<FILETIME> mtime;
  bool is_link = false;
  uint64_t size = 0;
  bool encrypted = false;
};

// VT_EMPTY means the handler does not know the property, and it reads as false. Any type other
// than VT_BOOL is an error.
HRESULT ReadBool(IInArchive* archive, PropVariant& value, uint32_t index, PROPID prop,
                 bool* out) {
  *out = false;
  const HRESULT result = archive->GetProperty(index, prop, value.Receive());
  if (result != S_OK) return result;
  if (value.vt() == VT_EMPTY) return S_OK;
  if (value.vt() != VT_BOOL) return E_FAIL;
  *out = value.get().boolVal != VARIANT_FALSE;
  return S_OK;
}

// As ReadBool: VT_EMPTY leaves the value unset, and any type other than VT_UI4 is E_FAIL.
HRESULT ReadUInt32(IInArchive* archive, PropVariant& value, uint32_t index, PROPID prop,
                   std::optional<uint32_t>* out) {
  out->reset();
  const HRESULT result = archive->GetProperty(index, prop, value.Receive());
  if (result != S_OK) return result;
  if (value.vt() == VT_EMPTY) return S_OK;
  if (value.vt() != VT_UI4) return E_FAIL;
  *out = value.get().ulVal;
  return S_OK;
}

// A non-empty string target marks a symbolic or hard link; a failed read counts as no link.
bool HasLinkTarget(IInArchive* archive, PropVariant& value, uint32_t index, PROPID prop) {
  return archive->GetProperty(index, prop, value.Receive()) == S_OK && value.vt() == VT_BSTR &&
         !value.String().empty();
}

// Reads the item's properties; its time only when `with_time` (the library
// converts times through the C library's non-reentrant functions).
HRESULT ReadItem(const OpenedArchive& opened, uint32_t index, ItemProperties* item,
                 bool with_time = true) {
  IInArchive* archive = opened.archive.get();
  PropVariant value(*opened.library);
  HRESULT result = archive->GetProperty(index, kpidPath, value.Receive());
  if (result != S_OK) return result;
  if (value.vt() == VT_EMPTY) {
    // An item without a path gets kNamelessItemName, so every item has a name to join below the
    // target.
    item->path = kNamelessItemName;
  } else if (value.vt() == VT_BSTR) {
    item->path = value.String();
    // Zip names whose characteristics lack the UTF-8 flag, or cannot be read, are decoded as
    // legacy names. The locale the library was loaded in decides how.
    if (opened.format && opened.format->class_id == CLSID_FormatZip) {
      PropVariant characteristics(*opened.library);
      if (archive->GetProperty(index, kpidCharacts, characteristics.Receive()) != S_OK ||
          !CharacteristicsHaveUtf8Flag(characteristics.String()))
        item->path = DecodeLegacyZipName(item->path, opened.library->loaded_in_utf8_locale());
    }
    if (item->path.empty()) item->path = kNamelessItemName;
  } else {
    return E_FAIL;
  }
  // A failure reading the folder flag or the attributes fails the whole item.
  if ((result = ReadBool(archive, value, index, kpidIsDir, &item->is_dir)) != S_OK) return result;
  if ((result = ReadUInt32(archive, value, index, kpidAttrib, &item->attributes)) != S_OK)
    return result;
  // Not every handler knows the POSIX mode; a bad type there is not fatal.
  if (ReadUInt32(archive, value, index, kpidPosixAttrib, &item->posix_mode) != S_OK)
    item->posix_mode.reset();
  // Without a POSIX mode, attributes flagged kAttributeUnixExtension carry it in their top 16
  // bits. Example: top bits 0x81A4 give posix_mode 0x81A4, which is S_IFREG | 0644.
  if (!item->posix_mode && item->attributes && (*item->attributes & kAttributeUnixExtension))
    item->posix_mode = *item->attributes >> 16;

  if (with_time) {
    if ((result = archive->GetProperty(index, kpidMTime, value.Receive())) != S_OK)
      return result;
    if (value.vt() == VT_FILETIME)
      item->mtime = value.get().filetime;
    else if (value.vt() != VT_EMPTY)
      return E_FAIL;
  }

  // An unknown size, an unexpected type or a failed read leaves the size at 0.
  if (archive->GetProperty(index, kpidSize, value.Receive()) == S_OK) {
    if (value.vt() == VT_UI8) item->size = value.get().uhVal;
    if (value.vt() == VT_UI4) item->size = value.get().ulVal;
  }
  // The result is ignored; ReadBool has already set false, so a failure reads as not encrypted.
  ReadBool(archive, value, index, kpidEncrypted, &item->encrypted);

  item->is_link = HasLinkTarget(archive, value, index, kpidSymLink) ||
                  HasLinkTarget(archive, value, index, kpidHardLink);
  // Any file type besides a regular file or a folder, such as a symlink, device, FIFO or socket,
  // counts as a link and is refused by the callers. A type of 0 means the mode names no type.
  if (item->posix_mode) {
    const uint32_t type = *item->posix_mode & S_IFMT;
    if (type != 0 && type != S_IFREG && type != S_IFDIR) item->is_link = true;
  }
  return S_OK;
}

// Creates the folders from `root` (which exists) down to `folder`. Existing
// folders, links to folders included, are used as they are.
bool CreateFolderChain(const fs::path& root, const fs::path& folder, unsigned last_mode) {
  // folder must lie below root as lexically_relative sees it, and the same path gives "." or
  // empty, so there is nothing to make. Only the last component gets last_mode; the folders above
  // it get 0755, both then reduced by the umask. A component that exists but is no folder fails
  // with ENOTDIR. errno is left for the caller's log.
  const fs::path relative = folder.lexically_relative(root);
  if (relative.empty() || relative == ".") return true;
  fs::path current = root;
  auto it = relative.begin();
  for (; it != relative.end(); ++it) {
    current /= *it;
    const bool last = std::next(it) == relative.end();
    if (::mkdir(current.c_str(), last ? last_mode : 0755) == 0) continue;
    if (errno != EEXIST) return false;
    struct stat st;
    if (::stat(current.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return false;
    }
  }
  return true;
}

class ExtractCallback final
    : public ComObject<ExtractCallback, IArchiveExtractCallback, ICryptoGetTextPassword> {
 public:
  // A max_total_bytes of 0 means no bound; otherwise budget_ holds the remaining allowance for the
  // whole extraction.
  ExtractCallback(const OpenedArchive& opened, fs::path target, const ExtractOptions& options)
      : opened_(opened),
        target_(std::move(target)),
        observer_(options.observer),
        password_(options.password),
        abort_on_write_failure_(options.abort_on_write_failure),
        budget_(options.max_total_bytes ? std::optional<uint64_t>(options.max_total_bytes)
                                        : std::nullopt) {}

  HRESULT SetTotal(uint64_t total) override {
    if (observer_) observer_->OnTotal(total);
    return S_OK;
  }
  HRESULT SetCompleted(const uint64_t* done) override {
    if (observer_ && done) observer_->OnCompleted(*done);
    return S_OK;
  }

  HRESULT GetStream(uint32_t index, ISequentialOutStream** out, int32_t ask_mode) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // Finishes any file still open from the previous item, and clears the per-item error mark so
    // that this item can count once.
    FinishFile();
    counted_ = false;
    mtime_.reset();
    // Only extraction requests get a stream; for other ask modes, *out stays null.
    if (ask_mode != kAskExtract) return S_OK;

    ItemProperties item;
    const HRESULT result = ReadItem(opened_, index, &item);
    if (result != S_OK) return result;
    const std::string shown = base::WideToUTF8(item.path);
    // Links are refused and counted, but S_OK lets the remaining items go on.
    if (item.is_link) {
      LOG(WARNING) << "refused link or device item: " << shown;
      CountError();
      return S_OK;
    }
    std::optional<fs::path> output = ItemOutputPath(target_, item.path);
    // A file whose path reduces to the target itself, such as "./", is refused, since it would
    // have to replace the target folder. A folder item may map to the target.
    if (!output || (!item.is_dir && *output == target_)) {
      LOG(WARNING) << "refused unsafe item path: " << shown;
      CountError();
      return S_OK;
    }
    // Only the rwx bits of the stored mode are kept; setuid, setgid and sticky bits are dropped.
    const uint32_t permissions = item.posix_mode ? (*item.posix_mode & 0777) : 0;
    if (item.is_dir) {
      // Folders always get owner rwx, so that later items can be written inside them; a folder
      // with no stored mode gets 0755.
      const unsigned mode = item.posix_mode ? (permissions | 0700) : 0755;
      if (observer_) observer_->OnItem(*output);
      if (!CreateFolderChain(target_, *output, mode)) return WriteFailure(shown);
      // Recorded now and applied by RestoreFolderTimes after the last write.
      if (item.mtime) folder_times_.emplace_back(*output, FileTimeToTimespec(*item.mtime));
      return S_OK;
    }
    // A folder chain made once stands for the rest of the extraction: an
    // item never turns a folder into a file, and a pack's files need not come
    // folder by folder (making the chain again costs a mkdir and a stat per
    // folder per file).
    if (!made_folders_.contains(output->parent_path().native())) {
      if (!CreateFolderChain(target_, output->parent_path(), 0755)) return WriteFailure(shown);
      made_folders_.insert(output->parent_path().native());
    }
    unsigned mode = 0644;
    // Example: the DOS read-only attribute without a POSIX mode gives 0444, which becomes 0644
    // after the owner bits below.
    if (item.posix_mode)
      mode = permissions;
    else if (item.attributes && (*item.attributes & kAttributeReadOnly))
      mode = 0444;
    // The owner can always read and replace what was extracted: a stored
    // 0200 or 0000 would leave a file nobody can check or update.
    mode |= 0600;
    if (observer_) observer_->OnItem(*output);
    ComPtr<OutFileStream> stream = OutFileStream::Create(*output, mode);
    if (!stream) return WriteFailure(shown);
    // Hands the stream a pointer to the one budget_, so every file of this extraction draws on the
    // same allowance.
    if (budget_) stream->LimitTo(&*budget_);
    if (item.mtime) mtime_ = FileTimeToTimespec(*item.mtime);
    // stream_ keeps its own reference for FinishFile, while the library gets the detached one.
    stream_ = stream;
    current_ = shown;
    *out = stream.Detach();
    return S_OK;
  }

  HRESULT PrepareOperation(int32_t) override { return S_OK; }

  HRESULT SetOperationResult(int32_t result) override {
    if (result != kOpOk) {
      LOG(WARNING) << "archive item failed with result " << result
                   << (current_.empty() ? "" : ": ") << current_;
      CountError();
    }
    const bool finished = FinishFile();
    counted_ = false;
    // With abort_on_write_failure, a failed close becomes an HRESULT built from the saved errno,
    // which stops the extraction.
    if (!finished && abort_on_write_failure_) return HresultFromErrno(errno);
    return S_OK;
  }

  HRESULT CryptoGetTextPassword(BSTR* password) override {
    return AnswerPassword(*opened_.library, password_, password);
  }

  void* FindInterface(const GUID& iid) {
    if (iid == IID_IUnknown || iid == IID_IProgress || iid == IID_IArchiveExtractCallback)
      return static_cast<IArchiveExtractCallback*>(this);
    if (iid == IID_ICryptoGetTextPassword) return static_cast<ICryptoGetTextPassword*>(this);
    return nullptr;
  }

  // Folder times are set last, once nothing more is written inside them.
  void RestoreFolderTimes() {
    // atime is left alone through UTIME_OMIT, and AT_SYMLINK_NOFOLLOW sets the time of a link
    // itself, not of its target. Failures are ignored.
    for (auto it = folder_times_.rbegin(); it != folder_times_.rend(); ++it) {
      const timespec times[2] = {{0, UTIME_OMIT}, it->second};
      ::utimensat(AT_FDCWD, it->first.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
  }

  uint64_t item_errors() const { return item_errors_; }

 private:
  // counted_ makes an item count at most once, however many errors it meets. GetStream and
  // SetOperationResult clear it between items.
  void CountError() {
    if (!counted_) ++item_errors_;
    counted_ = true;
  }

  // E_ABORT stops the extraction when asked; otherwise S_OK with no stream lets the library go on
  // to the next item.
  HRESULT WriteFailure(const std::string& shown) {
    LOG(ERROR) << "cannot write archive item " << shown << ": errno " << errno;
    CountError();
    return abort_on_write_failure_ ? E_ABORT : S_OK;
  }

  // Sets the time of and closes the current file; false (errno kept) when
  // the close failed.
  bool FinishFile() {
    if (!stream_) return true;
    // The time is set through the open descriptor before close, so no later write of ours changes
    // it.
    if (mtime_) {
      const timespec times[2] = {{0, UTIME_OMIT}, *mtime_};
      ::futimens(stream_->fd(), times);
    }
    const bool closed = stream_->Close();
    // errno is saved right after Close, because logging may change it, and restored at the end for
    // SetOperationResult.
    const int error = errno;
    if (!closed) {
      LOG(ERROR) << "cannot finish archive item " << current_ << ": errno " << error;
      CountError();
    }
    stream_.Reset();
    mtime_.reset();
    current_.clear();
    errno = error;
    return closed;
  }

  // The OpenedArchive must outlive the callback; ExtractArchive keeps it on its stack across the
  // Extract call.
  const OpenedArchive& opened_;
  const fs::path target_;
  ExtractObserver* const observer_;
  const std::optional<std::wstring> password_;
  const bool abort_on_write_failure_;
  // What the extraction may still write, when bounded.
  std::optional<uint64_t> budget_;

  ComPtr<OutFileStream> stream_;
  // Parent folders already made, by native path string, so each chain is made once per extraction.
  std::unordered_set<std::string> made_folders_;
  std::optional<timespec> mtime_;
  std::string current_;
  bool counted_ = false;
  uint64_t item_errors_ = 0;
  std::vector<std::pair<fs::path, timespec>> folder_times_;
};

// Hands the chosen item's pieces to an ItemWriter.
class WriterStream final : public ComObject<WriterStream, ISequentialOutStream> {
 public:
  explicit WriterStream(ItemWriter* writer) : writer_(writer) {}

  // size 0 writes nothing and succeeds. A refusal from the writer is kept in failed_ and answered
  // with E_ABORT, which lets the callers tell a writer stop from a library failure.
  HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override {
    if (processed) *processed = 0;
    if (size > 0 && !writer_->Write(data, size)) {
      failed_ = true;
      return E_ABORT;
    }
    if (processed) *processed = size;
    return S_OK;
  }

  void* FindInterface(const GUID& iid) {
    if (iid == IID_IUnknown || iid == IID_ISequentialOutStream)
      return static_cast<ISequentialOutStream*>(this);
    return nullptr;
  }

  bool failed() const { return failed_; }

 private:
  ItemWriter* const writer_;
  bool failed_ = false;
};

// Asks for the one chosen item's data and nothing else.
class OneItemCallback final
    : public ComObject<OneItemCallback, IArchiveExtractCallback, ICryptoGetTextPassword> {
 public:
  OneItemCallback(const OpenedArchive& opened, uint32_t index, ComPtr<WriterStream> stream,
                  const std::optional<std::wstring>& password)
      : opened_(opened), index_(index), stream_(std::move(stream)), password_(password) {}

  HRESULT SetTotal(uint64_t) override { return S_OK; }
  HRESULT SetCompleted(const uint64_t*) override { return S_OK; }
  HRESULT GetStream(uint32_t index, ISequentialOutStream** out, int32_t ask_mode) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // Every item other than the chosen one gets no stream; the chosen one gets another reference
    // to the shared WriterStream.
    if (ask_mode != kAskExtract || index != index_) return S_OK;
    asked_ = true;
    ComPtr<WriterStream> copy = stream_;
    *out = copy.Detach();
    return S_OK;
  }
  HRESULT PrepareOperation(int32_t) override { return S_OK; }
  HRESULT SetOperationResult(int32_t result) override {
    if (result != kOpOk) {
      LOG(WARNING) << "archive item failed with result " << result;
      item_ok_ = false;
    }
    return S_OK;
  }
  HRESULT CryptoGetTextPassword(BSTR* password) override {
    return AnswerPassword(*opened_.library, password_, password);
  }

  void* FindInterface(const GUID& iid) {
    if (iid == IID_IUnknown || iid == IID_IProgress || iid == IID_IArchiveExtractCallback)
      return static_cast<IArchiveExtractCallback*>(this);
    if (iid == IID_ICryptoGetTextPassword) return static_cast<ICryptoGetTextPassword*>(this);
    return nullptr;
  }

  // True only when the library asked for the chosen item and no operation result reported a
  // failure.
  bool item_ok() const { return asked_ && item_ok_; }

 private:
  const OpenedArchive& opened_;
  const uint32_t index_;
  ComPtr<WriterStream> stream_;
  const std::optional<std::wstring> password_;
  bool asked_ = false;
  bool item_ok_ = true;
};

}  // namespace

HandlerCache::HandlerCache() = default;
HandlerCache::~HandlerCache() = default;

IInArchive* HandlerCache::Find(const GUID& class_id) const {
  // Linear search; the first entry with the class id wins.
  for (const auto& [id, handler] : handlers_) {
    if (id == class_id) return handler.get();
  }
  return nullptr;
}

void HandlerCache::Keep(const GUID& class_id, ComPtr<IInArchive> handler) {
  // Appends without checking for duplicates; OpenArchiveStream calls it only after Find missed.
  handlers_.emplace_back(class_id, std::move(handler));
}

OneItemResult ExtractOneItem(IInStream* stream, const fs::path& name, const OpenOptions& options,
                             const ItemChooser& choose, ItemWriter* writer) {
  OneItemResult out;
  OpenedArchive opened;
  opened.library = options.library ? options.library : Library::Default();
  if (!opened.library) {
    out.status = ArchiveStatus::kLibraryUnavailable;
    return out;
  }
  // The stream belongs to the caller; name serves only for extension-based format guessing and for
  // log lines.
  OpenArchiveStream(stream, name, options, opened);
  out.status = opened.status;
  out.engine_result = opened.engine_result;
  if (opened.status != ArchiveStatus::kOk) return out;

  uint32_t count = 0;
  HRESULT result = opened.archive->GetNumberOfItems(&count);
  std::optional<uint32_t> chosen;
  // Only scores above 0 can be chosen, and ties keep the earlier item. Example: scores 0, 3, 3
  // choose index 1.
  int best = 0;
  for (uint32_t i = 0; result == S_OK && i < count; ++i) {
    ItemProperties item;
    // Times are skipped, since scoring uses none.
    result = ReadItem(opened, i, &item, /*with_time=*/false);
    if (result != S_OK) continue;
    // Paths are checked against "/" only to apply the same refusal rules as extraction; nothing is
    // written there.
    const fs::path root("/");
    const std::optional<fs::path> output = ItemOutputPath(root, item.path);
    if (item.is_link || !output || (!item.is_dir && *output == root)) {
      LOG(WARNING) << "archive " << name.string()
                   << " holds a refused item: " << base::WideToUTF8(item.path);
      ++out.refused_items;
      continue;
    }
    if (item.is_dir) continue;
    const int score = choose({item.path, item.is_dir, item.size, item.encrypted});
    if (score > best) {
      best = score;
      chosen = i;
      out.path = item.path;
    }
  }
  // A failed property read ends the loop, and any choice made so far is discarded.
  if (result != S_OK) {
    opened.archive->Close();
    out.status = ArchiveStatus::kFailed;
    out.engine_result = result;
    out.path.clear();
    return out;
  }
  // Nothing scored above 0: the status stays kOk and found stays false.
  if (!chosen) {
    opened.archive->Close();
    return out;
  }
  out.found = true;
  ComPtr<WriterStream> writer_stream(new WriterStream(writer));
  ComPtr<OneItemCallback> callback(
      new OneItemCallback(opened, *chosen, writer_stream, options.password));
  const uint32_t index = *chosen;
  // Asks for the chosen index alone, with test mode 0, which means real extraction.
  result = opened.archive->Extract(&index, 1, 0, callback.get());
  opened.archive->Close();
  // A stop caused by the writer is not an archive failure; it shows only in written being false.
  if (result != S_OK && !writer_stream->failed()) {
    LOG(ERROR) << "extraction of " << name.string() << " failed with result 0x" << std::hex
               << static_cast<uint32_t>(result);
    out.status = ArchiveStatus::kFailed;
    out.engine_result = result;
  }
  out.written = result == S_OK && callback->item_ok() && !writer_stream->failed();
  return out;
}

std::optional<fs::path> ItemOutputPath(const fs::path& target, std::wstring_view item_path) {
  // A leading slash or backslash is refused. Components are split on both separators, and empty
  // and "." parts are dropped: "./a//b\c" becomes "a/b/c" before IsSafeRelativePath and SafeJoin.
  // An empty path or "." maps to the target itself.
  if (!item_path.empty() && (item_path.front() == L'/' || item_path.front() == L'\\'))
    return std::nullopt;
  // Empty and "." components are harmless ("./a", "a//b"); everything else
  // must pass the shared check for relative paths from outside.
  std::wstring kept;
  size_t start = 0;
  for (size_t i = 0; i <= item_path.size(); ++i) {
    if (i < item_path.size() && item_path[i] != L'/' && item_path[i] != L'\\') continue;
    const std::wstring_view part = item_path.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == L".") continue;
    if (!kept.empty()) kept.push_back(L'/');
    kept.append(part);
  }
  if (kept.empty()) return target;
  if (!base::IsSafeRelativePath(kept)) return std::nullopt;
  return base::SafeJoin(target, kept);
}

ListResult ListArchive(const fs::path& archive, const OpenOptions& options) {
  ListResult out;
  OpenedArchive opened = OpenArchive(archive, options);
  out.status = opened.status;
  out.engine_result = opened.engine_result;
  if (opened.status != ArchiveStatus::kOk) return out;
  uint32_t count = 0;
  HRESULT result = opened.archive->GetNumberOfItems(&count);
  for (uint32_t i = 0; result == S_OK && i < count; ++i) {
    ItemProperties item;
    // A property failure ends the loop, and then the whole list is dropped and kFailed reported.
    result = ReadItem(opened, i, &item);
    if (result == S_OK) out.items.push_back({item.path, item.is_dir, item.size, item.encrypted});
  }
  opened.archive->Close();
  if (result != S_OK) {
    out.status = ArchiveStatus::kFailed;
    out.engine_result = result;
    out.items.clear();
  }
  return out;
}

ExtractResult ExtractArchive(const fs::path& archive, const fs::path& target,
                             const ExtractOptions& options) {
  ExtractResult out;
  OpenedArchive opened = OpenArchive(archive, options);
  out.status = opened.status;
  out.engine_result = opened.engine_result;
  if (opened.status != ArchiveStatus::kOk) return out;

  std::error_code ec;
  // create_target_one_level makes only the last folder, so a missing parent fails; otherwise the
  // whole chain is made. Either way, success is judged by the is_directory check below.
  if (!options.create_target_one_level)
    fs::create_directories(target, ec);
  else if (!fs::is_directory(target, ec))
    ::mkdir(target.c_str(), 0755);
  if (!fs::is_directory(target, ec)) {
    LOG(ERROR) << "cannot create extraction folder " << target.string();
    opened.archive->Close();
    out.status = ArchiveStatus::kCannotCreateTarget;
    return out;
  }

  ComPtr<ExtractCallback> callback(new ExtractCallback(opened, target, options));
  // A null index list with 0xFFFFFFFF asks for every item.
  const HRESULT result = opened.archive->Extract(nullptr, 0xFFFFFFFFu, 0, callback.get());
  // Runs even after a failed extraction, for the folders made so far.
  callback->RestoreFolderTimes();
  out.item_errors = callback->item_errors();
  // Error flags (unexpected end, headers error, ...) are known once the
  // whole archive has been read.
  PropVariant flags(*opened.library);
  // Damage is reported apart from status, which turns kFailed only when Extract itself failed.
  if (opened.archive->GetArchiveProperty(kpidErrorFlags, flags.Receive()) == S_OK &&
      flags.vt() == VT_UI4 && flags.get().ulVal != 0) {
    LOG(WARNING) << "archive " << archive.string() << " is damaged (error flags 0x" << std::hex
                 << flags.get().ulVal << ")";
    out.archive_damaged = true;
  }
  opened.archive->Close();
  if (result != S_OK) {
    LOG(ERROR) << "extraction of " << archive.string() << " failed with result 0x" << std::hex
               << static_cast<uint32_t>(result);
    out.status = ArchiveStatus::kFailed;
    out.engine_result = result;
  }
  // Item errors alone leave status kOk; callers must check item_errors.
  if (out.item_errors > 0)
    LOG(WARNING) << out.item_errors << " item errors extracting " << archive.string();
  return out;
}

}  // namespace sevenzip
