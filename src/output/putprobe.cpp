/*
 * Keeps one process-wide probe atomically; probePut calls it, or returns 0 while none is set.
 */
#include "output/putprobe.h"

#include <atomic>

namespace {

std::atomic<PutProbe> g_probe{nullptr};

}  // namespace

void setPutProbe(PutProbe probe) { g_probe.store(probe); }

int probePut(PutPoint point) {
  const PutProbe probe = g_probe.load();
  return probe != nullptr ? probe(point) : 0;
}
