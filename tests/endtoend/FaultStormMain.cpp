// zemrix_faultstorm [attempts [seed]]: the fault storm (FaultStorm.h), 1000
// attempts by default. Prints the attempts by fault and every one that took
// another path; exits 1 when there was one.
#include <cstdio>
#include <cstdlib>

#include "FaultStorm.h"

int main(int argc, char** argv) {
  const int attempts = argc > 1 ? std::atoi(argv[1]) : 1000;
  const uint32_t seed = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1;
  if (!StartStormSystem()) {
    std::fprintf(stderr, "zemrix_faultstorm: the library did not start\n");
    return 1;
  }
  const StormFigures figures = RunFaultStorm(attempts, seed);
  std::printf("fault storm: %d attempts, seed %u\n", attempts, seed);
  for (int fault = 0; fault < 5; ++fault)
    std::printf("  %-26s %6llu\n", StormFaultName(fault), static_cast<unsigned long long>(figures.qwAttempts[fault]));
  for (const std::string& wrong : figures.wrong) std::printf("  wrong path: %s\n", wrong.c_str());
  std::printf("fault storm: %zu attempts took another path\n", figures.wrong.size());
  return figures.wrong.empty() ? 0 : 1;
}
