// A mutex the thread-safety analysis understands (clang's -Wthread-safety reads the annotations)
// and that ThreadSanitizer sees too: it is std::mutex underneath. absl::Mutex from the system's
// Abseil is not built with ThreadSanitizer, so its locking is invisible to it and every access it
// guards would be reported as a race.
#pragma once

#include <absl/base/thread_annotations.h>

#include <mutex>

namespace norvu {

class ABSL_LOCKABLE Mutex {
 public:
  void Lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { m_.lock(); }
  void Unlock() ABSL_UNLOCK_FUNCTION() { m_.unlock(); }

 private:
  std::mutex m_;
};

// Holds `mu` for its own lifetime.
class ABSL_SCOPED_LOCKABLE MutexLock {
 public:
  explicit MutexLock(Mutex* mu) ABSL_EXCLUSIVE_LOCK_FUNCTION(mu) : mu_(mu) { mu_->Lock(); }
  ~MutexLock() ABSL_UNLOCK_FUNCTION() { mu_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mu_;
};

// A held Mutex as std::condition_variable_any waits on it (anything with lock()/unlock()). The
// analysis cannot follow the wait's unlocking and relocking, which leaves the lock held as it was
// on return, so the two are hidden from it; the caller keeps holding `mu` in the analysis' eyes:
//   MutexLock lock(&mu_);
//   WaitLock wl{mu_};
//   while (!ready_) changed_.wait(wl);
struct WaitLock {
  Mutex& mu;
  void lock() ABSL_NO_THREAD_SAFETY_ANALYSIS { mu.Lock(); }
  void unlock() ABSL_NO_THREAD_SAFETY_ANALYSIS { mu.Unlock(); }
};

}  // namespace norvu
