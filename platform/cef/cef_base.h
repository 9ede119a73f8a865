// The browser layer's object model, shaped like CEF's: reference-counted
// interfaces (CefBase), the smart pointer CefRefPtr, a recursive lock, and
// the small geometry and id types that the layer's calls carry.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/cef/cef_string.h"

namespace win {
struct HWND__;
struct HICON__;
using HWND = HWND__*;
using HCURSOR = HICON__*;
}  // namespace win

using int64 = std::int64_t;
using uint32 = std::uint32_t;

// Handles of the window layer: the parent of a browser, the cursor a page
// asks for.
using CefWindowHandle = win::HWND;
using CefCursorHandle = win::HCURSOR;

// The reference-counted base of every interface of the layer. Counting is
// interlocked; the object deletes itself when the last reference goes.
class CefBase {
 public:
  virtual void AddRef() const = 0;
  virtual bool Release() const = 0;
  virtual bool HasOneRef() const = 0;

 protected:
  virtual ~CefBase() = default;
};

// The interlocked count behind IMPLEMENT_REFCOUNTING.
class CefRefCount {
 public:
  void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
  // True when this released the last reference.
  bool Release() const { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }

 private:
  mutable std::atomic<int> count_{0};
};

// Put into the body of a class that implements CefBase.
#define IMPLEMENT_REFCOUNTING(ClassName)                 \
 public:                                                 \
  void AddRef() const override { ref_count_.AddRef(); }  \
  bool Release() const override {                        \
    if (ref_count_.Release()) {                          \
      delete static_cast<const ClassName*>(this);        \
      return true;                                       \
    }                                                    \
    return false;                                        \
  }                                                      \
  bool HasOneRef() const override { return ref_count_.HasOneRef(); } \
                                                         \
 private:                                                \
  CefRefCount ref_count_

// A counted reference. Copying adds a reference; destruction releases it.
template <typename T>
class CefRefPtr {
 public:
  CefRefPtr() = default;
  CefRefPtr(std::nullptr_t) {}  // NOLINT
  CefRefPtr(T* p) : ptr_(p) {   // NOLINT: implicit as in CEF
    if (ptr_) ptr_->AddRef();
  }
  CefRefPtr(const CefRefPtr& other) : CefRefPtr(other.ptr_) {}
  template <typename U>
  CefRefPtr(const CefRefPtr<U>& other) : CefRefPtr(other.get()) {}  // NOLINT
  CefRefPtr(CefRefPtr&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  ~CefRefPtr() {
    if (ptr_) ptr_->Release();
  }
  CefRefPtr& operator=(T* p) {
    if (p) p->AddRef();
    T* old = ptr_;
    ptr_ = p;
    if (old) old->Release();
    return *this;
  }
  CefRefPtr& operator=(const CefRefPtr& other) { return *this = other.ptr_; }
  CefRefPtr& operator=(CefRefPtr&& other) noexcept {
    if (this != &other) {
      T* old = ptr_;
      ptr_ = other.ptr_;
      other.ptr_ = nullptr;
      if (old) old->Release();
    }
    return *this;
  }
  template <typename U>
  CefRefPtr& operator=(const CefRefPtr<U>& other) {
    return *this = other.get();
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  operator T*() const { return ptr_; }  // NOLINT: as in CEF
  void swap(CefRefPtr& other) { std::swap(ptr_, other.ptr_); }

 private:
  T* ptr_ = nullptr;
};

// A recursive lock, as CEF's critical section.
class CefCriticalSection {
 public:
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }
  bool TryLock() { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a CefCriticalSection for a scope.
class CefAutoLock {
 public:
  explicit CefAutoLock(CefCriticalSection& lock) : lock_(lock) { lock_.Lock(); }
  ~CefAutoLock() { lock_.Unlock(); }
  CefAutoLock(const CefAutoLock&) = delete;
  CefAutoLock& operator=(const CefAutoLock&) = delete;

 private:
  CefCriticalSection& lock_;
};

struct CefRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  CefRect() = default;
  CefRect(int x_, int y_, int w, int h) : x(x_), y(y_), width(w), height(h) {}
  void Set(int x_, int y_, int w, int h) { x = x_; y = y_; width = w; height = h; }
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  friend bool operator==(const CefRect& a, const CefRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
  }
};

struct CefPoint {
  int x = 0;
  int y = 0;
};

struct CefSize {
  int width = 0;
  int height = 0;
};

struct CefScreenInfo {
  float device_scale_factor = 1.0f;
  int depth = 32;
  int depth_per_component = 8;
  bool is_monochrome = false;
  CefRect rect;
  CefRect available_rect;
};

// The two sides of the layer. Process messages travel between them.
enum cef_process_id_t { PID_BROWSER = 0, PID_RENDERER = 1 };
using CefProcessId = cef_process_id_t;
