/*
 * Gives libzip a read-only, seekable source that pulls bytes from a CefStreamReader only when
 * libzip asks for them, and wraps the opened archive in a CefZipReader. CreateStreamZipReader
 * measures the stream, passes a StreamSource to StreamCallback through zip_source_function_create,
 * and opens the archive from that source. StreamZipReader then moves between entries by index and
 * reads the current one with zip_fopen and zip_fread. The source owns its StreamSource until
 * ZIP_SOURCE_FREE, and the reader owns the archive until Close; each public reader method takes
 * the one mutex, and the private helpers run with it held.
 */
#include "browser/pack_zip_reader.h"

#include <zip.h>

#include <cstdio>
#include <mutex>

namespace tamwick_schemes {
namespace {

// The libzip source over a CefStreamReader.
struct StreamSource {
  CefRefPtr<CefStreamReader> stream;
  zip_uint64_t size = 0;
  zip_uint64_t offset = 0;
  zip_error_t error;
};

zip_int64_t StreamCallback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<StreamSource*>(user);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      if (source->stream->Seek(0, SEEK_SET) != 0) {
        zip_error_set(&source->error, ZIP_ER_SEEK, 0);
        return -1;
      }
      source->offset = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // At or past the measured size libzip gets 0, its end-of-data answer, and the stream is not
      // touched.
      if (source->offset >= source->size) return 0;
      // This may return fewer than `length` bytes, so the offset moves by what was actually read.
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
      stat->size = source->size;
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(*stat);
    }
    case ZIP_SOURCE_SEEK: {
      // libzip's helper turns the seek request in `data` into an absolute offset, failing for one
      // outside 0..size.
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
    case ZIP_SOURCE_FREE:
      zip_error_fini(&source->error);
      // Once libzip has accepted the source, this is the only place its StreamSource is freed.
      delete source;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // Listing SEEK and TELL marks the source as seekable, so libzip can jump to the directory
      // and to single entries.
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

class StreamZipReader : public CefZipReader {
 public:
  explicit StreamZipReader(zip_t* archive) : archive_(archive) {}
  ~StreamZipReader() override { Close(); }

  bool MoveToFirstFile() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return MoveTo(0);
  }
  bool MoveToNextFile() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // This works only from a current entry: with 3 entries at index 2, MoveTo(3) fails because 3
    // is not below 3.
    return index_ >= 0 && MoveTo(index_ + 1);
  }
  bool MoveToFile(const CefString& file_name, bool case_sensitive) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!archive_) return false;
    zip_int64_t index =
        zip_name_locate(archive_, file_name.ToString().c_str(), case_sensitive ? 0 : ZIP_FL_NOCASE);
    return index >= 0 && MoveTo(index);
  }
  bool Close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    CloseEntry();
    if (archive_) {
      // The archive is read-only, so it is dropped without writing, which also frees the source
      // and its StreamSource.
      zip_discard(archive_);
      archive_ = nullptr;
    }
    index_ = -1;
    return true;
  }
  CefString GetFileName() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return index_ >= 0 && stat_.name ? CefString(stat_.name) : CefString();
  }
  int64 GetFileSize() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return index_ >= 0 && (stat_.valid & ZIP_STAT_SIZE) ? static_cast<int64>(stat_.size) : -1;
  }
  time_t GetFileLastModified() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return index_ >= 0 && (stat_.valid & ZIP_STAT_MTIME) ? stat_.mtime : 0;
  }
  bool OpenFile(const CefString& password) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!archive_ || index_ < 0) return false;
    CloseEntry();
    std::string text = password.ToString();
    file_ = zip_fopen_index_encrypted(archive_, static_cast<zip_uint64_t>(index_), 0,
                                      text.empty() ? nullptr : text.c_str());
    read_ = 0;
    eof_ = false;
    return file_ != nullptr;
  }
  bool CloseFile() override {
    std::lock_guard<std::mutex> lock(mutex_);
    bool open = file_ != nullptr;
    CloseEntry();
    return open;
  }
  int ReadFile(void* buffer, size_t buffer_size) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_ || !buffer) return -1;
    // The byte count must fit the int result, so a 4 GiB buffer reads at most 2147483647 bytes.
    if (buffer_size > 0x7fffffff) buffer_size = 0x7fffffff;
    zip_int64_t n = zip_fread(file_, buffer, buffer_size);
    // libzip's read errors, the CRC check at an entry's end among them, come back as -1.
    if (n < 0) return -1;
    // Only an empty read into a non-empty buffer marks the end; a zero-size request leaves eof_ as
    // it was.
    if (n == 0 && buffer_size > 0) eof_ = true;
    read_ += n;
    return static_cast<int>(n);
  }
  int64 Tell() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return read_;
  }
  bool Eof() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return eof_;
  }

 private:
  // Expects mutex_ held; the open entry is closed even when the move then fails.
  bool MoveTo(zip_int64_t index) {
    CloseEntry();
    if (!archive_ || index < 0 || index >= zip_get_num_entries(archive_, 0)) return false;
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat_) != 0) return false;
    index_ = index;
    return true;
  }
  void CloseEntry() {
    if (file_) zip_fclose(file_);
    file_ = nullptr;
    read_ = 0;
    eof_ = false;
  }

  std::mutex mutex_;
  zip_t* archive_ = nullptr;
  zip_int64_t index_ = -1;
  zip_stat_t stat_{};
  zip_file_t* file_ = nullptr;
  int64 read_ = 0;
  bool eof_ = false;
  IMPLEMENT_REFCOUNTING(StreamZipReader);
};

}  // namespace

CefRefPtr<CefZipReader> CreateStreamZipReader(CefRefPtr<CefStreamReader> stream) {
  // Seeking to the end and reading the position gives the size; a stream that cannot seek yields
  // null.
  if (!stream || stream->Seek(0, SEEK_END) != 0) return nullptr;
  int64 size = stream->Tell();
  if (size <= 0 || stream->Seek(0, SEEK_SET) != 0) return nullptr;
  auto* source_data = new StreamSource;
  source_data->stream = stream;
  source_data->size = static_cast<zip_uint64_t>(size);
  zip_error_init(&source_data->error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(StreamCallback, source_data, &error);
  if (!source) {
    zip_error_fini(&source_data->error);
    delete source_data;
    zip_error_fini(&error);
    return nullptr;
  }
  // From here the source owns `source_data` (freed with ZIP_SOURCE_FREE).
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!archive) {
    // The source is still this function's here; freeing it sends ZIP_SOURCE_FREE, which deletes
    // source_data.
    zip_source_free(source);
    return nullptr;
  }
  return new StreamZipReader(archive);
}

}  // namespace tamwick_schemes
