#pragma once
#include <atomic>
#include <cstdint>

// Base of the system's own reference-counted objects. Created with a count of
// 1 that belongs to the creator; the Release that reaches 0 destroys it.
//
// Table: slot 0 destroys, then AddRef, Release. Microsoft's compiler gives a
// virtual destructor one table slot and GCC gives it two, so the destroying
// slot is an ordinary virtual operation: the tables of hosts built with
// either compiler then agree. Every concrete class implements it as
// `delete this` and keeps its destructor non-public.
class CRefCount {
 public:
  CRefCount() = default;
  CRefCount(const CRefCount&) = delete;
  CRefCount& operator=(const CRefCount&) = delete;

  virtual void DeleteThis() = 0;
  virtual int AddRef();
  virtual int Release();

 protected:
  ~CRefCount() = default;

 private:
  std::atomic<int32_t> m_nRefCount{1};
};
