// The game path's observers and the subject that tells them when the path
// changes. The settings manager is the subject; every game-folder component
// is an observer.
#pragma once

#include <mutex>
#include <string>
#include <vector>

class CGamePathObserver {
 public:
  // Called with the new game executable path, on the thread that notifies.
  virtual void OnGamePathChanged(const std::wstring& path) = 0;

 protected:
  // Observers are never deleted through this interface.
  ~CGamePathObserver() = default;
};

// An ordered list of non-owning observer pointers. The same observer may be
// attached twice; there is no removal of a single one. Safe for concurrent
// use by multiple threads: observers are called outside the subject's lock,
// so an observer may attach or notify from inside its callback.
class CGamePathSubject {
 public:
  CGamePathSubject() = default;
  virtual ~CGamePathSubject() = default;
  CGamePathSubject(const CGamePathSubject&) = delete;
  CGamePathSubject& operator=(const CGamePathSubject&) = delete;

  // Appends `observer` at the end of the list.
  virtual void Attach(CGamePathObserver* observer);
  // Empties the list.
  virtual void DetachAll();
  // Calls every observer attached when the call starts, in attach order, on
  // the calling thread.
  virtual void Notify(const std::wstring& path);
  // The observers in attach order (tests).
  std::vector<CGamePathObserver*> ObserversForTesting();

 private:
  std::mutex mutex_;
  std::vector<CGamePathObserver*> observers_;
};
