#include "support/alloc_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "support/sanitizers.h"

namespace {

std::atomic<bool>& active() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<long>& counter() {
  static std::atomic<long> value{0};
  return value;
}

inline void note() {
  if (active().load(std::memory_order_relaxed)) counter().fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// A sanitizer brings its own malloc, which this file must not replace.
#define KESTREL_COUNT_MALLOC (!KESTREL_OWN_MALLOC)

#if KESTREL_COUNT_MALLOC
// glibc allows malloc to be replaced when malloc, calloc, realloc and free are
// all provided; these forward to its own allocator.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);

void* malloc(std::size_t size) {
  note();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  note();
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
  note();
  return __libc_realloc(pointer, size);
}
void free(void* pointer) { __libc_free(pointer); }
}
#endif

// With malloc counted, operator new is seen through it; otherwise count here.
void* operator new(std::size_t size) {
  if (!KESTREL_COUNT_MALLOC) note();
  if (void* pointer = std::malloc(size == 0 ? 1 : size)) return pointer;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* pointer) noexcept { std::free(pointer); }
void operator delete[](void* pointer) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { std::free(pointer); }
// The no-throw forms (used by std::stable_sort's buffer) must pair with the
// replaced delete as well.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (!KESTREL_COUNT_MALLOC) note();
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { std::free(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { std::free(pointer); }

AllocCount::AllocCount() {
  counter().store(0);
  active().store(true);
}

AllocCount::~AllocCount() { active().store(false); }

long AllocCount::count() const { return counter().load(); }

bool AllocCount::countsMalloc() { return KESTREL_COUNT_MALLOC != 0; }
