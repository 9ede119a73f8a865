// The intrusive, interlocked reference count of the client's components:
// heap objects that delete themselves when the last reference goes. The
// owner holds one reference; a thread that uses the object holds its own.
// AddRef and Release are safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace base {

// Derive as `class C : public base::RefCountedThreadSafe<C>`; a C whose
// destructor is not public names this class its friend. The count starts at
// 0: the creator adds the first reference.
template <typename T>
class RefCountedThreadSafe {
 public:
  void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
  void Release() const {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete static_cast<const T*>(this);
  }

 protected:
  RefCountedThreadSafe() = default;
  ~RefCountedThreadSafe() = default;
  RefCountedThreadSafe(const RefCountedThreadSafe&) = delete;
  RefCountedThreadSafe& operator=(const RefCountedThreadSafe&) = delete;

 private:
  mutable std::atomic<int32_t> count_{0};
};

}  // namespace base
