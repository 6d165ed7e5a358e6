/*
 * Makes the fake strategies and keeps a list of them under one mutex, so tests can look at them
 * even after the session has let go.
 */
#include "FakeStrategy.h"

namespace {
std::mutex g_createdMutex;
std::vector<RefPtr<FakeStrategy>> g_created;
}  // namespace

IMediaStrategy* FakeStrategy::Create(const LinkKey* key, IStrategyApp* app) {
  auto* strategy = new FakeStrategy(key, app);
  std::lock_guard<std::mutex> lock(g_createdMutex);
  // Adds the list's own reference; the one from creation goes to the caller.
  g_created.push_back(RefPtr<FakeStrategy>(strategy));
  return strategy;
}

std::vector<RefPtr<FakeStrategy>> FakeStrategy::Created() {
  std::lock_guard<std::mutex> lock(g_createdMutex);
  return g_created;
}

void FakeStrategy::Forget() {
  std::lock_guard<std::mutex> lock(g_createdMutex);
  g_created.clear();
}
