// Runs the engine's OpenMP parallel regions inline on the calling thread.
//
// Debian's Tesseract is built with OpenMP, and the bridge wants every call on its caller's thread
// (text_engine.cpp). Even with one thread, libgomp builds a team and wakes a futex for every
// region, and the LSTM opens one per gate and time step: about 100,000 system calls per
// screenshot, some 8 % of a call. The engine only enters OpenMP through the entry points below
// (parallel, combined parallel sections), so the bridge defines them itself; the dynamic linker
// binds the engine to these because this library is loaded before libgomp. Outside a team,
// omp_get_num_threads() is 1 and omp_get_thread_num() 0, so a region run this way does all of
// its iterations in order. Nothing else in the process uses OpenMP.

#include <cstdint>

#define VISION_BRIDGE_OPENMP_ENTRY extern "C" __attribute__((visibility("default")))

namespace {

// The sections still to hand out in the current (innermost) sections construct of this thread.
struct Sections {
  uint32_t next = 0;
  uint32_t count = 0;
};
thread_local Sections sections;

uint32_t next_section() {
  if (sections.next > sections.count) return 0;
  return sections.next++;
}

}  // namespace

VISION_BRIDGE_OPENMP_ENTRY void GOMP_parallel(void (*fn)(void*), void* data, unsigned /*threads*/,
                                              unsigned /*flags*/) {
  fn(data);
}

VISION_BRIDGE_OPENMP_ENTRY void GOMP_parallel_sections(void (*fn)(void*), void* data,
                                                       unsigned /*threads*/, unsigned count,
                                                       unsigned /*flags*/) {
  const Sections outer = sections;
  sections = Sections{.next = 1, .count = count};
  fn(data);
  sections = outer;
}

// A sections construct inside a region: the region is this thread alone, so it gets them all.
// (Its state is not saved across nesting, as no construct nests inside a section here.)
VISION_BRIDGE_OPENMP_ENTRY unsigned GOMP_sections_start(unsigned count) {
  sections = Sections{.next = 1, .count = count};
  return next_section();
}

VISION_BRIDGE_OPENMP_ENTRY unsigned GOMP_sections_next() { return next_section(); }

VISION_BRIDGE_OPENMP_ENTRY void GOMP_sections_end() {}

VISION_BRIDGE_OPENMP_ENTRY void GOMP_sections_end_nowait() {}
