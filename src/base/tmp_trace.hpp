#pragma once
#include <cstdio>
#include <cstdlib>
#include <ctime>
inline void qb_trace(const char* what) {
  static const bool on = std::getenv("QB_TRACE") != nullptr;
  if (!on) return;
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  std::fprintf(stderr, "T %ld.%06ld %s\n", (long)t.tv_sec, t.tv_nsec / 1000, what);
}
