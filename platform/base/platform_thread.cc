/*
 * Starts, joins and detaches the threads behind PlatformThreadHandle: Create moves a new
 * std::thread into the handle, and Join and Detach each leave the handle null afterwards, so the
 * destructor's own Detach does nothing for a handle already joined or detached.
 */
#include "platform/base/platform_thread.h"

#include <system_error>

#include "platform/base/log.h"

namespace base {

PlatformThreadHandle::~PlatformThreadHandle() { PlatformThread::Detach(this); }

bool PlatformThread::Create(Delegate* delegate, PlatformThreadHandle* handle) {
  if (!delegate || !handle) return false;
  // Detaching first keeps a thread the handle still holds from reaching std::thread's destructor
  // while joinable, which would call std::terminate.
  Detach(handle);
  try {
    handle->thread_ = std::make_unique<std::thread>([delegate] { delegate->ThreadMain(); });
  } catch (const std::system_error& e) {
    LOG(ERROR) << "cannot start a thread: " << e.what();
    handle->thread_.reset();
    return false;
  }
  return true;
}

bool PlatformThread::CreateNonJoinable(Delegate* delegate) {
  PlatformThreadHandle handle;
  if (!Create(delegate, &handle)) return false;
  Detach(&handle);
  return true;
}

void PlatformThread::Join(PlatformThreadHandle* handle) {
  if (!handle || handle->is_null()) return;
  if (handle->thread_->get_id() == std::this_thread::get_id()) {
    handle->thread_->detach();
  } else {
    handle->thread_->join();
  }
  handle->thread_.reset();
}

void PlatformThread::Detach(PlatformThreadHandle* handle) {
  if (!handle || handle->is_null()) return;
  handle->thread_->detach();
  handle->thread_.reset();
}

}  // namespace base
