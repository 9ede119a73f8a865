/*
 * Provides the layer's stream readers and a libzip-based ZIP reader that runs over any of them.
 * DataStream serves its own copy of some bytes, FileStream wraps a stdio FILE that it closes when
 * destroyed, and HandlerStream forwards each call to a client CefReadHandler. ZipReader::Open
 * chooses how libzip sees the stream: when seeking to the end succeeds, StreamCallback reads it on
 * demand through a StreamSource; otherwise the whole stream is first copied into a string. A
 * caller selects an entry with a MoveTo method, opens it with OpenFile, then reads it with
 * ReadFile; moving, CloseFile or Close shuts the open entry. DataStream, FileStream and ZipReader
 * lock their own mutex on each call; HandlerStream does not.
 */
#include "platform/cef/cef_stream.h"

#include <zip.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/base/log.h"

namespace cef_layer {
namespace {

class DataStream : public CefStreamReader {
 public:
  explicit DataStream(std::string data) : data_(std::move(data)) {}
  // Counts whole items only. With 10 bytes, pos_ 4, size 4 and n 3: available is 6 and items is 1,
  // so 4 bytes are copied and pos_ becomes 8. eof_ is then set because fewer than n items came
  // back, even though 2 bytes remain.
  size_t Read(void* ptr, size_t size, size_t n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (size == 0 || !ptr) return 0;
    size_t available = data_.size() - pos_;
    size_t items = std::min(n, available / size);
    std::memcpy(ptr, data_.data() + pos_, items * size);
    pos_ += items * size;
    if (items < n) eof_ = true;
    return items;
  }
  // Any whence other than SEEK_SET or SEEK_CUR counts from the end. The target may equal the size
  // but not pass it: with 10 bytes and pos_ 4, SEEK_CUR -6 gives -2, so the call returns -1 and
  // leaves pos_ alone. A successful seek clears eof_.
  int Seek(int64 offset, int whence) override {
    std::lock_guard<std::mutex> lock(mutex_);
    int64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64>(pos_)
                                                            : static_cast<int64>(data_.size());
    int64 target = base + offset;
    if (target < 0 || target > static_cast<int64>(data_.size())) return -1;
    pos_ = static_cast<size_t>(target);
    eof_ = false;
    return 0;
  }
  int64 Tell() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int64>(pos_);
  }
  // True after a short read, or once the position reaches the end of the data.
  int Eof() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return eof_ || pos_ >= data_.size();
  }
  bool MayBlock() override { return false; }

 private:
  std::mutex mutex_;
  std::string data_;
  size_t pos_ = 0;
  bool eof_ = false;
  IMPLEMENT_REFCOUNTING(DataStream);
};

class FileStream : public CefStreamReader {
 public:
  explicit FileStream(FILE* file) : file_(file) {}
  // The stream owns the FILE from construction on.
  ~FileStream() override { std::fclose(file_); }
  size_t Read(void* ptr, size_t size, size_t n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::fread(ptr, size, n, file_);
  }
  int Seek(int64 offset, int whence) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return fseeko(file_, offset, whence);
  }
  int64 Tell() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return ftello(file_);
  }
  int Eof() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::feof(file_);
  }
  bool MayBlock() override { return true; }

 private:
  std::mutex mutex_;
  FILE* file_;
  IMPLEMENT_REFCOUNTING(FileStream);
};

// Adds no locking and no checks; thread safety and return values are entirely the handler's.
class HandlerStream : public CefStreamReader {
 public:
  explicit HandlerStream(CefRefPtr<CefReadHandler> handler) : handler_(handler) {}
  size_t Read(void* ptr, size_t size, size_t n) override { return handler_->Read(ptr, size, n); }
  int Seek(int64 offset, int whence) override { return handler_->Seek(offset, whence); }
  int64 Tell() override { return handler_->Tell(); }
  int Eof() override { return handler_->Eof(); }
  bool MayBlock() override { return handler_->MayBlock(); }

 private:
  CefRefPtr<CefReadHandler> handler_;
  IMPLEMENT_REFCOUNTING(HandlerStream);
};

// Folds only ASCII A-Z, so other bytes, including UTF-8 sequences, must match exactly; for
// example, "Docs/A.TXT" equals "docs/a.txt".
bool AsciiEqualIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

// The libzip source over a CefStreamReader.
struct StreamSource {
  CefRefPtr<CefStreamReader> stream;
  // The stream's total byte count, taken from Seek to the end and Tell in Open.
  zip_uint64_t size = 0;
  // libzip's current read position, tracked here rather than asked of the stream.
  zip_uint64_t offset = 0;
  // The last error, reported through ZIP_SOURCE_ERROR and released on ZIP_SOURCE_FREE.
  zip_error_t error;
};

// libzip calls this for every operation on the source, passing the StreamSource as user data. On
// failure it fills source->error and returns -1.
zip_int64_t StreamCallback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<StreamSource*>(user);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      // Each open rewinds the stream, so reading starts at byte 0 whatever happened to the stream
      // before.
      if (source->stream->Seek(0, SEEK_SET) != 0) {
        zip_error_set(&source->error, ZIP_ER_SEEK, 0);
        return -1;
      }
      source->offset = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      if (source->offset >= source->size) return 0;
      // Reading one-byte items makes the return value a byte count; a return of 0 tells libzip the
      // data has ended.
      size_t n = source->stream->Read(data, 1, static_cast<size_t>(length));
      source->offset += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      if (length < sizeof(*stat)) {
        zip_error_set(&source->error, ZIP_ER_INVAL, 0);
        return -1;
      }
      zip_stat_init(stat);
      // Only the size is reported here; libzip reads names, times and CRCs from the archive
      // itself.
      stat->size = source->size;
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(*stat);
    }
    case ZIP_SOURCE_SEEK: {
      // Turns libzip's seek request (its offset and whence arrive in data) into an absolute
      // position checked against size.
      zip_int64_t target = zip_source_seek_compute_offset(source->offset, source->size, data,
                                                          length, &source->error);
      if (target < 0) return -1;
      if (source->stream->Seek(target, SEEK_SET) != 0) {
        zip_error_set(&source->error, ZIP_ER_SEEK, 0);
        return -1;
      }
      source->offset = static_cast<zip_uint64_t>(target);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(source->offset);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, length);
    // The source owns the StreamSource, so freeing the source deletes it, and the stream reference
    // goes with it.
    case ZIP_SOURCE_FREE:
      zip_error_fini(&source->error);
      delete source;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // Listing SEEK and TELL marks the source as seekable, which libzip needs in order to read an
      // archive's directory.
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// A stream that can seek is read on demand: opening reads the archive's
// directory and reading an entry reads that entry's bytes, so one file of a
// large pack never loads the whole pack. Any other stream is read into memory
// once and libzip works on that copy.
class ZipReader : public CefZipReader {
 public:
  static CefRefPtr<CefZipReader> Open(CefRefPtr<CefStreamReader> stream) {
    if (!stream) return nullptr;
    // A successful Seek to the end marks the stream as seekable and yields its size. A size of 0
    // or less, or a failed rewind, means there is no archive.
    if (stream->Seek(0, SEEK_END) == 0) {
      const int64 size = stream->Tell();
      if (size <= 0 || stream->Seek(0, SEEK_SET) != 0) return nullptr;
      return OpenOnDemand(stream, static_cast<zip_uint64_t>(size));
    }
    // The fallback reads in 64 KiB chunks until Read returns 0.
    auto data = std::make_unique<std::string>();
    char buffer[64 * 1024];
    for (;;) {
      size_t n = stream->Read(buffer, 1, sizeof(buffer));
      if (n == 0) break;
      data->append(buffer, n);
    }
    // No bytes is no archive (libzip would take it for an empty one).
    if (data->empty()) return nullptr;
    zip_error_t error;
    zip_error_init(&error);
    // The final 0 tells libzip not to free the buffer. data_ keeps the buffer alive, and the
    // destructor's Close discards the archive before data_ itself is destroyed.
    zip_source_t* source = zip_source_buffer_create(data->data(), data->size(), 0, &error);
    if (!source) {
      zip_error_fini(&error);
      return nullptr;
    }
    // ZIP_RDONLY opens the archive for reading only, and ZIP_CHECKCONS makes libzip check the
    // archive's consistency while opening it.
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) {
      // A failed zip_open_from_source leaves the source with the caller, so it is freed here.
      zip_source_free(source);
      zip_error_fini(&error);
      return nullptr;
    }
    zip_error_fini(&error);
    return new ZipReader(std::move(data), archive);
  }

  ~ZipReader() override { Close(); }

  static CefRefPtr<CefZipReader> OpenOnDemand(CefRefPtr<CefStreamReader> stream,
                                              zip_uint64_t size) {
    // Allocated on the heap because StreamCallback deletes it when the source is freed.
    auto* source_data = new StreamSource;
    source_data->stream = stream;
    source_data->size = size;
    zip_error_init(&source_data->error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(StreamCallback, source_data, &error);
    if (!source) {
      // Without a source, no ZIP_SOURCE_FREE will ever arrive, so the data is released here.
      zip_error_fini(&source_data->error);
      delete source_data;
      zip_error_fini(&error);
      return nullptr;
    }
    // From here the source owns `source_data` (freed with ZIP_SOURCE_FREE).
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    zip_error_fini(&error);
    if (!archive) {
      // Freeing the source sends ZIP_SOURCE_FREE, which deletes source_data.
      zip_source_free(source);
      return nullptr;
    }
    // No copy of the data is kept here; libzip reads through the source, which holds the stream.
    return new ZipReader(nullptr, archive);
  }

  bool MoveToFirstFile() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Entry indexes start at 0, so an empty archive makes this return false.
    return MoveTo(0);
  }
  bool MoveToNextFile() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moves on only from a selected entry. Before MoveToFirstFile, or after Close, index_ is -1
    // and this returns false.
    return index_ >= 0 && MoveTo(index_ + 1);
  }
  bool MoveToFile(const CefString& fileName, bool caseSensitive) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!archive_) return false;
    std::string wanted = fileName.ToString();
    zip_int64_t count = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      // ZIP_FL_ENC_GUESS has libzip guess the name's encoding and return it as UTF-8. Entries
      // without a name are skipped, and the first match wins.
      const char* name = zip_get_name(archive_, i, ZIP_FL_ENC_GUESS);
      if (!name) continue;
      if (caseSensitive ? wanted == name : AsciiEqualIgnoreCase(wanted, name))
        return MoveTo(i);
    }
    return false;
  }
  bool Close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The open entry is closed before the archive it belongs to.
    CloseEntry();
    if (archive_) {
      // zip_discard frees the archive and its source without writing anything back.
      zip_discard(archive_);
      archive_ = nullptr;
    }
    index_ = -1;
    return true;
  }
  CefString GetFileName() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Empty when no entry is selected, and also when libzip gave the entry no name.
    return index_ >= 0 ? CefString(stat_.name ? stat_.name : "") : CefString();
  }
  int64 GetFileSize() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // 0 when no entry is selected or zip_stat_index did not fill in the size.
    return index_ >= 0 && (stat_.valid & ZIP_STAT_SIZE) ? static_cast<int64>(stat_.size) : 0;
  }
  time_t GetFileLastModified() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return index_ >= 0 && (stat_.valid & ZIP_STAT_MTIME) ? stat_.mtime : 0;
  }
  bool OpenFile(const CefString& password) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!archive_ || index_ < 0) return false;
    CloseEntry();
    std::string pw = password.ToString();
    // Any earlier open entry was closed above, so reading restarts at offset 0. A nonempty
    // password goes through zip_fopen_index_encrypted.
    file_ = pw.empty() ? zip_fopen_index(archive_, index_, 0)
                       : zip_fopen_index_encrypted(archive_, index_, 0, pw.c_str());
    if (!file_) {
      LOG(WARNING) << "zip entry cannot be opened: " << zip_strerror(archive_);
      return false;
    }
    read_ = 0;
    eof_ = false;
    return true;
  }
  bool CloseFile() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_) return false;
    CloseEntry();
    return true;
  }
  int ReadFile(void* buffer, size_t bufferSize) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_ || !buffer) return -1;
    // Clamped so the count always fits the int result; a request for 3 GiB reads at most
    // 0x7fffffff bytes.
    if (bufferSize > 0x7fffffff) bufferSize = 0x7fffffff;
    zip_int64_t n = zip_fread(file_, buffer, bufferSize);
    if (n < 0) {
      LOG(WARNING) << "zip entry read failed: " << zip_file_strerror(file_);
      return -1;
    }
    // A 0-byte read with room in the buffer means the entry is used up; a 0-size buffer says
    // nothing about the end.
    if (n == 0 && bufferSize > 0) eof_ = true;
    read_ += n;
    return static_cast<int>(n);
  }
  int64 Tell() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Decompressed bytes read from the open entry; 0 when no entry is open.
    return read_;
  }
  bool Eof() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Also true once read_ reaches the stat size, before any 0-byte read: after a 100-byte entry
    // yields its 100 bytes, Eof is already true.
    return eof_ || (file_ && (stat_.valid & ZIP_STAT_SIZE) &&
                    static_cast<zip_uint64_t>(read_) >= stat_.size);
  }

 private:
  ZipReader(std::unique_ptr<std::string> data, zip_t* archive)
      : data_(std::move(data)), archive_(archive) {}

  // Closes any open entry, then loads the stat for the given index; callers hold mutex_. A failed
  // move leaves index_ as it was.
  bool MoveTo(zip_int64_t index) {
    CloseEntry();
    if (!archive_ || index >= zip_get_num_entries(archive_, 0)) return false;
    zip_stat_init(&stat_);
    if (zip_stat_index(archive_, index, 0, &stat_) != 0) return false;
    index_ = index;
    return true;
  }
  // Resets the per-entry read state; callers hold mutex_.
  void CloseEntry() {
    if (file_) zip_fclose(file_);
    file_ = nullptr;
    read_ = 0;
    eof_ = false;
  }

  std::mutex mutex_;
  std::unique_ptr<std::string> data_;  // the copy of a stream that cannot seek
  zip_t* archive_ = nullptr;
  // -1 means no entry is selected.
  zip_int64_t index_ = -1;
  zip_stat_t stat_{};
  zip_file_t* file_ = nullptr;
  // Decompressed bytes read since OpenFile.
  int64 read_ = 0;
  bool eof_ = false;
  IMPLEMENT_REFCOUNTING(ZipReader);
};

}  // namespace
}  // namespace cef_layer

CefRefPtr<CefStreamReader> CefStreamReader::CreateForFile(const CefString& fileName) {
  // Mode "rbe" means binary read, plus the glibc "e" flag for close-on-exec.
  FILE* file = std::fopen(fileName.ToString().c_str(), "rbe");
  if (!file) return nullptr;
  return new cef_layer::FileStream(file);
}

CefRefPtr<CefStreamReader> CefStreamReader::CreateForData(void* data, size_t size) {
  // A null pointer is accepted only with size 0, which gives an empty stream; otherwise the bytes
  // are copied, so the caller may free its buffer.
  if (!data && size) return nullptr;
  return new cef_layer::DataStream(std::string(static_cast<const char*>(data), size));
}

CefRefPtr<CefStreamReader> CefStreamReader::CreateForHandler(CefRefPtr<CefReadHandler> handler) {
  if (!handler) return nullptr;
  return new cef_layer::HandlerStream(handler);
}

CefRefPtr<CefZipReader> CefZipReader::Create(CefRefPtr<CefStreamReader> stream) {
  return cef_layer::ZipReader::Open(stream);
}
