// Room that fast paths may not touch, made visible to AddressSanitizer: the line loop and the
// wrapper copy in whole blocks past their bytes, within pads their constants state (checked by
// static_assert, and the output's room by assert at each commit), and a broken bound then
// becomes a sanitizer report instead of a silent read or write of the bytes next door. Without
// the sanitizer these do nothing.
#pragma once

#include <cstddef>

#include "sanitizers.hpp"

#ifdef ZEMBAL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace zembal {

// Marks the `size` bytes at `room` as out of bounds.
inline void poisonRoom([[maybe_unused]] const char* room, [[maybe_unused]] std::size_t size) {
#ifdef ZEMBAL_ASAN
    ASAN_POISON_MEMORY_REGION(room, size);
#endif
}

// Marks the `size` bytes at `room` as usable again.
inline void unpoisonRoom([[maybe_unused]] const char* room, [[maybe_unused]] std::size_t size) {
#ifdef ZEMBAL_ASAN
    ASAN_UNPOISON_MEMORY_REGION(room, size);
#endif
}

}  // namespace zembal
