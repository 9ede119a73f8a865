// A file read or appended in windows of one allocation granularity, and the
// MD5 text of a file that every file check compares.
// A memorymapfile lives on its caller's stack for one operation; it is not
// safe for concurrent use (REQUIRES: external synchronization).
// Reads and writes go through pread/pwrite, so a file that another process
// truncates gives a short read instead of a fault.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumet {

class memorymapfile {
 public:
  // Reads and appends move window by window through the file.
  static constexpr uint32_t kAllocationGranularity = 65536;
  // The most one Read copies; its buffer must hold this many bytes.
  static constexpr uint32_t kReadBlockSize = 4096;

  memorymapfile() = default;
  virtual ~memorymapfile();
  memorymapfile(const memorymapfile&) = delete;
  memorymapfile& operator=(const memorymapfile&) = delete;

  // Opens an existing regular file for reading. False when it cannot be
  // opened or is not a regular file.
  bool OpenForRead(std::wstring_view path);
  // Creates the missing parent folders and opens the file for reading and
  // writing, created new or emptied. False when a parent cannot be made or
  // the file cannot be opened.
  bool OpenForAppend(std::wstring_view path);

  // The size the object holds the file to have.
  uint64_t GetSize();
  // Copies up to kReadBlockSize bytes from `offset` into `buffer`; the count
  // copied, 0 at or past the end or on failure. Fewer bytes than asked for
  // when the file has become shorter.
  uint32_t Read(uint64_t offset, void* buffer);
  // Adds `count` bytes at the end; the count written (0 on failure; fewer
  // when a write fails part way, and the file then ends after them).
  uint32_t Append(const void* data, uint32_t count);
  // Closes the file; nothing when it is not open.
  void Close();

  bool valid() const { return fd_ >= 0; }

 private:
  friend std::string GetFileMd5(std::wstring_view path);

  bool Open(std::wstring_view path, bool truncate);
  // Copies `count` bytes from `offset` window by window; the bytes copied.
  uint64_t ReadAt(uint64_t offset, void* buffer, uint64_t count);
  bool CheckValid(bool expected) const;

  int fd_ = -1;
  uint64_t file_size_ = 0;
  std::wstring path_;
  bool read_only_ = false;
};

// The MD5 text (32 lower-case hex digits) of the whole file as large as it
// was when opened; "" when it cannot be opened, is not a regular file, or
// reads short.
std::string GetFileMd5(std::wstring_view path);

}  // namespace lumet
