// Which sanitizer, if any, the build runs under: ZEMBAL_ASAN for AddressSanitizer, ZEMBAL_TSAN for
// ThreadSanitizer. Code that poisons memory must know of the first; tests that limit the address
// space must know of both, since each reserves more of it than any low limit allows.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZEMBAL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEMBAL_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define ZEMBAL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEMBAL_TSAN 1
#endif
#endif
