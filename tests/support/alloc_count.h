#ifndef KESTREL_TESTS_SUPPORT_ALLOC_COUNT_H
#define KESTREL_TESTS_SUPPORT_ALLOC_COUNT_H

// Counts heap allocations made on any thread while a scope is open. The test
// binary replaces the global operator new and, outside sanitizer builds (whose
// runtimes own malloc), also malloc/calloc/realloc, which Eigen calls directly.
class AllocCount {
 public:
  AllocCount();   // starts counting from zero
  ~AllocCount();  // stops counting
  AllocCount(const AllocCount&) = delete;
  AllocCount& operator=(const AllocCount&) = delete;

  long count() const;
  // Whether malloc itself is counted (false under the sanitizers).
  static bool countsMalloc();
};

#endif
