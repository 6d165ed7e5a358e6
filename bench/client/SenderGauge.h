#pragma once
// What the sending side of a run costs: CPU time and context switches of a
// process's threads (the readers' threads left out), and the allocations made
// anywhere in this process. Read from /proc, so Linux only.
#include <sys/types.h>

#include <cstdint>
#include <set>

struct SenderSample {
  double fCpuSeconds = 0;
  uint64_t qwContextSwitches = 0;
  uint64_t qwAllocations = 0;  // this process only
};

// The threads of `pid` other than `excluded`, as they stand now.
SenderSample SampleSender(pid_t pid, const std::set<pid_t>& excluded);

SenderSample operator-(const SenderSample& after, const SenderSample& before);

// The calling thread's id, as /proc names it.
pid_t CurrentThreadId();
