#pragma once
#include <cstddef>
#include <new>
#include <utility>

// Holds one reference to an object counted through AddRef/Release (either
// shape, CRefCount or IRefCount) and gives it back when it lets go.
template <class T>
class RefPtr {
 public:
  RefPtr() = default;
  RefPtr(std::nullptr_t) {}
  // Takes a reference of its own.
  explicit RefPtr(T* p) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  RefPtr(const RefPtr& other) : RefPtr(other.m_p) {}
  RefPtr(RefPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  template <class U>
  RefPtr(RefPtr<U>&& other) noexcept : m_p(other.Detach()) {}
  ~RefPtr() {
    if (m_p) m_p->Release();
  }

  RefPtr& operator=(RefPtr other) noexcept {
    std::swap(m_p, other.m_p);
    return *this;
  }

  // Takes over a reference the caller already owns (a new object's first).
  static RefPtr Adopt(T* p) {
    RefPtr r;
    r.m_p = p;
    return r;
  }

  // Gives up the held reference without releasing it.
  T* Detach() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }

  void Reset() { RefPtr().Swap(*this); }
  void Swap(RefPtr& other) noexcept { std::swap(m_p, other.m_p); }

  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

template <class T, class U>
bool operator==(const RefPtr<T>& a, const RefPtr<U>& b) {
  return a.Get() == b.Get();
}
template <class T, class U>
bool operator!=(const RefPtr<T>& a, const RefPtr<U>& b) {
  return a.Get() != b.Get();
}

// A new counted object with its first reference in a RefPtr; empty when
// memory is exhausted.
template <class T, class... Args>
RefPtr<T> MakeRef(Args&&... args) {
  return RefPtr<T>::Adopt(new (std::nothrow) T(std::forward<Args>(args)...));
}
