/*
 * Adds up CPU ticks and context switches over a process's threads by walking its task directory in
 * /proc, and counts allocations by replacing the global operator new. A sample holds running
 * totals, so a cost is an earlier sample subtracted from a later one. The allocation count is that
 * of the process this code is linked into, whatever pid is asked for.
 */
#include "SenderGauge.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// Constant-initialised, so allocations made by static constructors are counted too. Relaxed order
// is enough, as the count guards no other data.
std::atomic<uint64_t> g_allocations{0};

// utime + stime of one thread, in clock ticks; 0 when it has gone.
uint64_t ThreadTicks(const std::string& task) {
  FILE* file = std::fopen((task + "/stat").c_str(), "r");
  if (!file) return 0;
  char line[1024];
  const size_t got = std::fread(line, 1, sizeof line - 1, file);
  std::fclose(file);
  // fread adds no terminator, and strrchr and sscanf below need one; the read left one byte free
  // for it.
  line[got] = '\0';
  // The command name may hold spaces; the fields count from its closing parenthesis.
  const char* at = std::strrchr(line, ')');
  if (!at) return 0;
  unsigned long long utime = 0, stime = 0;
  // Two characters on from the parenthesis is the state letter, field 3. Eleven suppressed fields
  // lead to 14 and 15, utime and stime, and suppressed ones do not count towards the result of 2.
  if (std::sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return 0;
  return utime + stime;
}

uint64_t ThreadSwitches(const std::string& task) {
  FILE* file = std::fopen((task + "/status").c_str(), "r");
  if (!file) return 0;
  char line[256];
  uint64_t switches = 0;
  while (std::fgets(line, sizeof line, file)) {
    unsigned long long n = 0;
    // sscanf matches from the start of the line, so the first pattern cannot match the
    // nonvoluntary line and neither is added twice.
    if (std::sscanf(line, "voluntary_ctxt_switches: %llu", &n) == 1 ||
        std::sscanf(line, "nonvoluntary_ctxt_switches: %llu", &n) == 1)
      switches += n;
  }
  std::fclose(file);
  return switches;
}

}  // namespace

SenderSample SampleSender(pid_t pid, const std::set<pid_t>& excluded) {
  SenderSample sample;
  sample.qwAllocations = g_allocations.load(std::memory_order_relaxed);
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  // Without the directory, the sample carries the allocation count and zeros for the rest.
  if (!dir) return sample;
  uint64_t ticks = 0;
  while (const dirent* entry = readdir(dir)) {
    const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
    // atoi gives 0 for "." and "..", which drops them here.
    if (tid <= 0 || excluded.count(tid)) continue;
    const std::string task = tasks + "/" + entry->d_name;
    ticks += ThreadTicks(task);
    sample.qwContextSwitches += ThreadSwitches(task);
  }
  closedir(dir);
  sample.fCpuSeconds = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return sample;
}

SenderSample operator-(const SenderSample& after, const SenderSample& before) {
  SenderSample d;
  d.fCpuSeconds = after.fCpuSeconds - before.fCpuSeconds;
  d.qwContextSwitches = after.qwContextSwitches - before.qwContextSwitches;
  d.qwAllocations = after.qwAllocations - before.qwAllocations;
  return d;
}

pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Every allocation of the process is counted, the library's included.
void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be taken for exhaustion, so an empty request asks for
  // one byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Forwards to the single-object form, so an array counts once.
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// The deletes are replaced as well because the memory comes from malloc and must go back through
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
