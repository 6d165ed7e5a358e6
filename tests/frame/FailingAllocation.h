#pragma once
// Makes every allocation of the calling thread fail while an instance lives
// (the test program replaces the global operator new for this).
class FailingAllocation {
 public:
  FailingAllocation();
  ~FailingAllocation();
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
};
