#pragma once
// Lock rules the compiler checks: clang's thread-safety analysis reads these
// attributes (-Wthread-safety); other compilers ignore them.
#include <mutex>

#if defined(__clang__)
#define ZX_THREAD_ATTR(x) __attribute__((x))
#else
#define ZX_THREAD_ATTR(x)
#endif

#define ZX_CAPABILITY(name) ZX_THREAD_ATTR(capability(name))
#define ZX_SCOPED_CAPABILITY ZX_THREAD_ATTR(scoped_lockable)
#define ZX_GUARDED_BY(m) ZX_THREAD_ATTR(guarded_by(m))
#define ZX_PT_GUARDED_BY(m) ZX_THREAD_ATTR(pt_guarded_by(m))
#define ZX_REQUIRES(...) ZX_THREAD_ATTR(requires_capability(__VA_ARGS__))
#define ZX_EXCLUDES(...) ZX_THREAD_ATTR(locks_excluded(__VA_ARGS__))
#define ZX_ACQUIRE(...) ZX_THREAD_ATTR(acquire_capability(__VA_ARGS__))
#define ZX_RELEASE(...) ZX_THREAD_ATTR(release_capability(__VA_ARGS__))

// A non-recursive mutex the analysis knows about.
class ZX_CAPABILITY("mutex") Mutex {
 public:
  void lock() ZX_ACQUIRE() { m_mutex.lock(); }
  void unlock() ZX_RELEASE() { m_mutex.unlock(); }
  // For condition variables that need the underlying mutex.
  std::mutex& native() { return m_mutex; }

 private:
  std::mutex m_mutex;
};

// Holds a Mutex for one scope.
class ZX_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ZX_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~MutexLock() ZX_RELEASE() { m_mutex.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_mutex;
};
