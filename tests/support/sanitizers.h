#ifndef KESTREL_TESTS_SUPPORT_SANITIZERS_H
#define KESTREL_TESTS_SUPPORT_SANITIZERS_H

// Which sanitizer the tests are built with: GCC says so by macros, clang
// through __has_feature. Each is 1 or 0.
#if defined(__has_feature)
#define KESTREL_HAS_FEATURE(x) __has_feature(x)
#else
#define KESTREL_HAS_FEATURE(x) 0
#endif

#if defined(__SANITIZE_THREAD__) || KESTREL_HAS_FEATURE(thread_sanitizer)
#define KESTREL_UNDER_TSAN 1
#else
#define KESTREL_UNDER_TSAN 0
#endif

#if defined(__SANITIZE_ADDRESS__) || KESTREL_HAS_FEATURE(address_sanitizer) || \
    KESTREL_HAS_FEATURE(memory_sanitizer) || KESTREL_UNDER_TSAN
#define KESTREL_OWN_MALLOC 1
#else
#define KESTREL_OWN_MALLOC 0
#endif

#endif
