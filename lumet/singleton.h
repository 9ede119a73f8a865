// The one live instance of a class in a process-wide pointer: the constructor
// records it and the destructor clears it. Derive as
// `class C : public lumet::Singleton<C>`. Instance() may be called from any
// thread; the caller must know the object stays alive while it uses it.
#pragma once

#include <atomic>

namespace lumet {

template <typename T>
class Singleton {
 public:
  // The live instance, or null when none exists.
  static T* Instance() {
    // Recorded as the base: T is not yet constructed when the base records it.
    return static_cast<T*>(instance_.load(std::memory_order_acquire));
  }

  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;

 protected:
  Singleton() { instance_.store(this, std::memory_order_release); }
  // Clears the pointer only while it still names this object, so a newer
  // instance stays recorded when an older one goes.
  ~Singleton() {
    Singleton* self = this;
    instance_.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  }

 private:
  static inline std::atomic<Singleton*> instance_{nullptr};
};

}  // namespace lumet
