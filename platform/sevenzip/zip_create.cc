/*
 * Builds a ZIP archive from files and folders. Inputs and folder contents are first gathered into
 * a flat Entry list. The library's ZIP handler is then created, asked for UTF-8 names, and fed the
 * list through UpdateCallback, which answers property and stream requests by index. Output goes to
 * a base::ReplacementFile through a duplicated descriptor wrapped in OutFileStream. Commit runs
 * only after both the update and the close succeed, and the library's operation lock is held
 * throughout, folder scan included.
 */
#include "platform/sevenzip/zip_create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/base/file_replace.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/utf.h"
#include "platform/sevenzip/com_object.h"
#include "platform/sevenzip/file_streams.h"
#include "platform/sevenzip/file_time.h"
#include "platform/sevenzip/library.h"

namespace sevenzip {
namespace {

namespace fs = std::filesystem;

struct Entry {
  fs::path source;
  std::wstring name;  // "/"-separated, relative
  bool is_dir = false;
  uint64_t size = 0;
  uint32_t mode = 0;  // st_mode with the type bits
  timespec mtime{};
};

Entry MakeEntry(const fs::path& source, std::wstring name, const struct stat& st) {
  Entry entry;
  entry.source = source;
  entry.name = std::move(name);
  entry.is_dir = S_ISDIR(st.st_mode);
  // Folders get size 0 whatever st_size says.
  entry.size = entry.is_dir ? 0 : static_cast<uint64_t>(st.st_size);
  entry.mode = static_cast<uint32_t>(st.st_mode);
  entry.mtime = st.st_mtim;
  return entry;
}

// Adds what lies below `folder`, sorted by name. Entries that are neither
// files nor folders, and links to folders, are left out.
void AddFolderContent(const fs::path& folder, const std::wstring& prefix,
                      std::vector<Entry>* entries, uint64_t* skipped) {
  std::vector<fs::path> children;
  std::error_code ec;
  // A listing error stops the walk but keeps the children already found; the folder counts as one
  // skipped input.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    children.push_back(it->path());
  if (ec) {
    LOG(WARNING) << "cannot list folder for the archive: " << folder.string();
    ++*skipped;
  }
  // Sorting by full path gives a stable order. Recursing right after each folder puts a folder's
  // entry before its content.
  std::sort(children.begin(), children.end());
  for (const fs::path& child : children) {
    struct stat lst, st;
    // lstat tells links apart and stat gives what they name. A link to a regular file is archived
    // as that file; a link to a folder, a broken link and any other type are skipped.
    if (::lstat(child.c_str(), &lst) != 0 || ::stat(child.c_str(), &st) != 0 ||
        (S_ISLNK(lst.st_mode) && S_ISDIR(st.st_mode)) ||
        !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
      LOG(WARNING) << "left out of the archive: " << child.string();
      ++*skipped;
      continue;
    }
    const std::wstring name = prefix + L"/" + base::UTF8ToWide(child.filename().string());
    entries->push_back(MakeEntry(child, name, st));
    if (S_ISDIR(st.st_mode)) AddFolderContent(child, name, entries, skipped);
  }
}

class UpdateCallback final : public ComObject<UpdateCallback, IArchiveUpdateCallback> {
 public:
  UpdateCallback(const Library& library, const std::vector<Entry>& entries)
      : library_(library), entries_(entries) {}

  HRESULT SetTotal(uint64_t) override { return S_OK; }
  HRESULT SetCompleted(const uint64_t*) override { return S_OK; }

  HRESULT GetUpdateItemInfo(uint32_t index, int32_t* new_data, int32_t* new_props,
                            uint32_t* index_in_archive) override {
    // Every item is new, with both data and properties; 0xFFFFFFFF is the index of no item in an
    // existing archive.
    if (index >= entries_.size()) return E_INVALIDARG;
    if (new_data) *new_data = 1;
    if (new_props) *new_props = 1;
    if (index_in_archive) *index_in_archive = 0xFFFFFFFFu;
    return S_OK;
  }

  HRESULT GetProperty(uint32_t index, PROPID prop, PROPVARIANT* value) override {
    if (index >= entries_.size() || !value) return E_INVALIDARG;
    const Entry& entry = entries_[index];
    value->vt = VT_EMPTY;
    switch (prop) {
      case kpidPath:
        // Allocated through the library so that the library can free it.
        value->bstrVal = library_.AllocString(entry.name);
        if (!value->bstrVal) return E_OUTOFMEMORY;
        value->vt = VT_BSTR;
        break;
      case kpidIsDir:
      case kpidIsAnti:
        value->vt = VT_BOOL;
        value->boolVal = (prop == kpidIsDir && entry.is_dir) ? VARIANT_TRUE : VARIANT_FALSE;
        break;
      case kpidSize:
        value->vt = VT_UI8;
        value->uhVal = entry.size;
        break;
      case kpidAttrib:
        value->vt = VT_UI4;
        // The full st_mode goes into the high 16 bits, and the read-only flag follows the owner
        // write bit. Example: mode 0100444 gets the read-only flag, while 0100644 does not.
        value->ulVal = (entry.is_dir ? kAttributeDirectory : 0) | kAttributeUnixExtension |
                       (entry.mode << 16) | ((entry.mode & 0200) ? 0 : kAttributeReadOnly);
        break;
      case kpidPosixAttrib:
        value->vt = VT_UI4;
        value->ulVal = entry.mode;
        break;
      case kpidMTime:
        value->vt = VT_FILETIME;
        value->filetime = TimespecToFileTime(entry.mtime);
        break;
      // Other properties are left VT_EMPTY with S_OK.
      default:
        break;
    }
    return S_OK;
  }

  HRESULT GetStream(uint32_t index, ISequentialInStream** stream) override {
    if (index >= entries_.size() || !stream) return E_INVALIDARG;
    *stream = nullptr;
    // Folders have no data and get a null stream with S_OK.
    if (entries_[index].is_dir) return S_OK;
    ComPtr<InFileStream> file = InFileStream::Open(entries_[index].source);
    if (!file) {
      LOG(WARNING) << "cannot read file for the archive: " << entries_[index].source.string()
                   << ": errno " << errno;
      ++unreadable_;
      // A file that cannot be opened gives S_FALSE with a null stream and is counted in
      // unreadable_, which CreateZipArchive adds to skipped_inputs.
      return S_FALSE;
    }
    *stream = file.Detach();
    return S_OK;
  }

  HRESULT SetOperationResult(int32_t) override { return S_OK; }

  void* FindInterface(const GUID& iid) {
    if (iid == IID_IUnknown || iid == IID_IProgress || iid == IID_IArchiveUpdateCallback)
      return static_cast<IArchiveUpdateCallback*>(this);
    return nullptr;
  }

  uint64_t unreadable() const { return unreadable_; }

 private:
  const Library& library_;
  // Held by reference, so the vector must outlive every use of the callback.
  const std::vector<Entry>& entries_;
  uint64_t unreadable_ = 0;
};

// Names are written as UTF-8 with the flag set whenever they are not ASCII.
HRESULT AskForUtf8Names(const Library& library, IOutArchive* archive) {
  ComPtr<ISetProperties> properties;
  // A writer without ISetProperties returns that result, and the caller stops before creating any
  // file.
  HRESULT result = archive->QueryInterface(IID_ISetProperties, properties.ReceiveVoid());
  if (result != S_OK) return result;
  const wchar_t* names[] = {L"cu"};
  PROPVARIANT values[1]{};
  values[0].vt = VT_BOOL;
  values[0].boolVal = VARIANT_TRUE;
  return properties->SetProperties(names, values, 1);
}

}  // namespace

CreateZipResult CreateZipArchive(const fs::path& archive, const std::vector<fs::path>& inputs,
                                 const Library* library) {
  CreateZipResult out;
  // A null library falls back to the process-wide one; if that failed to load, out is returned as
  // constructed.
  if (!library) library = Library::Default();
  if (!library) return out;
  std::lock_guard<std::mutex> lock(library->operation_lock());

  std::vector<Entry> entries;
  for (const fs::path& input : inputs) {
    // The path is looked up as given: "file/" names no file.
    const fs::path absolute = fs::absolute(input);
    fs::path normal = absolute.lexically_normal();
    // lexically_normal keeps a trailing separator as an empty filename, and dropping it names
    // "docs/" as docs. A root such as / still has an empty filename and is skipped.
    if (!normal.has_filename()) normal = normal.parent_path();
    struct stat st;
    if (normal.filename().empty() || ::stat(absolute.c_str(), &st) != 0 ||
        !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
      LOG(WARNING) << "cannot add to the archive: " << input.string();
      ++out.skipped_inputs;
      continue;
    }
    const std::wstring name = base::UTF8ToWide(normal.filename().string());
    entries.push_back(MakeEntry(normal, name, st));
    if (S_ISDIR(st.st_mode)) AddFolderContent(normal, name, &entries, &out.skipped_inputs);
  }

  ComPtr<IOutArchive> writer;
  out.engine_result = library->CreateObject(CLSID_FormatZip, IID_IOutArchive, writer.ReceiveVoid());
  if (out.engine_result == S_OK) out.engine_result = AskForUtf8Names(*library, writer.get());
  if (out.engine_result != S_OK) {
    LOG(ERROR) << "the 7-Zip library cannot write ZIP archives";
    return out;
  }

  base::ReplacementFile replacement(archive);
  // The descriptor is duplicated so that OutFileStream owns and closes its own copy while the
  // ReplacementFile keeps its descriptor.
  const int fd = replacement.ok() ? ::fcntl(replacement.fd(), F_DUPFD_CLOEXEC, 0) : -1;
  if (fd < 0) {
    LOG(ERROR) << "cannot create archive " << archive.string() << ": errno " << errno;
    out.engine_result = HresultFromErrno(errno);
    return out;
  }
  ComPtr<OutFileStream> stream = OutFileStream::Adopt(fd);
  ComPtr<UpdateCallback> callback(new UpdateCallback(*library, entries));
  HRESULT result = writer->UpdateItems(stream.get(), static_cast<uint32_t>(entries.size()),
                                       callback.get());
  // Unreadable files count as skipped even when the write later fails.
  out.skipped_inputs += callback->unreadable();
  // Checking Close lets a delayed write failure that close reports fail the archive, while an
  // earlier error is kept in preference.
  if (!stream->Close() && result == S_OK) result = HresultFromErrno(errno);
  // Commit is reached only when both the update and the close succeeded.
  if (result == S_OK && !replacement.Commit()) result = HresultFromErrno(errno);
  if (result != S_OK) {
    LOG(ERROR) << "cannot write archive " << archive.string() << ": result 0x" << std::hex
               << static_cast<uint32_t>(result);
    out.engine_result = result;
    return out;
  }
  out.ok = true;
  return out;
}

}  // namespace sevenzip
