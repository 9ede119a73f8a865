// A named block of shared memory that other programs of the user can open by
// name while we hold it: a POSIX shared memory object ("/" + name, 0600).
// POSIX names outlive their holders, so the name is unlinked when the last
// holder of it in this process goes. Objects may live on different threads;
// one object is not for concurrent use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

class SharedMemory {
 public:
  SharedMemory() = default;
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Opens (creating when missing) the object `name` read and write and sets
  // its size to `size` bytes. The name is a plain word: no "/", not empty.
  // False, with a log line, on failure; an object held already is released
  // first.
  bool Create(std::string_view name, size_t size);
  // Closes the descriptor and, when this was the last holder of the name in
  // this process, unlinks the name.
  void Close();

  bool valid() const { return fd_ >= 0; }
  // The object's name with its leading "/"; empty when none is held.
  const std::string& name() const { return name_; }

 private:
  int fd_ = -1;
  std::string name_;
};

}  // namespace platform
