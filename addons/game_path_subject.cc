/*
 * Keeps the observer list under one mutex; Notify copies the list while locked and calls each
 * observer only after the lock is released.
 */
#include "addons/game_path_subject.h"

void CGamePathSubject::Attach(CGamePathObserver* observer) {
  // A null observer is dropped here, so Notify never calls through a null pointer.
  if (!observer) return;
  std::lock_guard<std::mutex> lock(mutex_);
  observers_.push_back(observer);
}

void CGamePathSubject::DetachAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  observers_.clear();
}

void CGamePathSubject::Notify(const std::wstring& path) {
  std::vector<CGamePathObserver*> observers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Observers attached while this loop runs are first called on the next Notify.
    observers = observers_;
  }
  for (CGamePathObserver* observer : observers) observer->OnGamePathChanged(path);
}

std::vector<CGamePathObserver*> CGamePathSubject::ObserversForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return observers_;
}
