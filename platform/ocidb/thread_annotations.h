// What guards what between threads, written where clang's thread-safety analysis
// (-Wthread-safety) checks it: the mutex a member is read and written under, the mutex a
// function needs held. Other compilers read the annotations as nothing. The tests' clang check
// compiles the annotated sources with the analysis and warnings as errors.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define OCIDB_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define OCIDB_THREAD_ATTRIBUTE(x)
#endif

#define OCIDB_CAPABILITY(name) OCIDB_THREAD_ATTRIBUTE(capability(name))
#define OCIDB_SCOPED_CAPABILITY OCIDB_THREAD_ATTRIBUTE(scoped_lockable)
#define OCIDB_GUARDED_BY(m) OCIDB_THREAD_ATTRIBUTE(guarded_by(m))
#define OCIDB_REQUIRES(...) OCIDB_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define OCIDB_EXCLUDES(...) OCIDB_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define OCIDB_ACQUIRE(...) OCIDB_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define OCIDB_RELEASE(...) OCIDB_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))

namespace ocidb {

// A std::mutex the analysis knows as one.
class OCIDB_CAPABILITY("mutex") Mutex {
 public:
  void lock() OCIDB_ACQUIRE() { mutex_.lock(); }
  void unlock() OCIDB_RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex from its construction to the end of its scope; unlock() and lock() let go of it
// and take it again in between, and wait() lets go of it while it waits on a condition variable
// (the condition is tested by the caller, with the mutex held: `while (!ready) lock.wait(cv);`).
class OCIDB_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) OCIDB_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() OCIDB_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() OCIDB_RELEASE() { lock_.unlock(); }
  void lock() OCIDB_ACQUIRE() { lock_.lock(); }
  void wait(std::condition_variable& changed) { changed.wait(lock_); }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace ocidb
