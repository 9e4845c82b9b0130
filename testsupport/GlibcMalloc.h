#pragma once

// Whether this program allocates through glibc's own malloc, whose settings (mallopt) and counts
// (mallinfo2) the malloc checks read. AddressSanitizer and ThreadSanitizer replace the allocator
// with theirs: glibc's settings then shape nothing the program allocates, and its counts stay
// still, so those checks skip there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORIN_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QUORIN_SANITIZER_ALLOCATOR 1
#endif
#endif

#if defined(__GLIBC__) && !defined(QUORIN_SANITIZER_ALLOCATOR)
#define QUORIN_GLIBC_MALLOC 1
#else
#define QUORIN_GLIBC_MALLOC 0
#endif

// Why a malloc check does not run in this program.
#if defined(QUORIN_SANITIZER_ALLOCATOR)
#define QUORIN_NO_GLIBC_MALLOC_REASON "the sanitizer's allocator replaces glibc's malloc in this build"
#else
#define QUORIN_NO_GLIBC_MALLOC_REASON "glibc's malloc only"
#endif
