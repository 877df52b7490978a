// The end-to-end tests that run the program under a limit on its address space.
#pragma once

#include <gtest/gtest.h>

#include "e2e_fixtures.hpp"
#include "run_program.hpp"
#include "sanitizers.hpp"

namespace zembal::test {

#if defined(ZEMBAL_ASAN) || defined(ZEMBAL_TSAN)
inline constexpr bool UNDER_A_SANITIZER = true;
#else
inline constexpr bool UNDER_A_SANITIZER = false;
#endif

// For a test that runs the program under a limit on its address space (`ulimit -v`): a POSIX
// system, no sanitizer (each reserves more than any low limit allows) and no runner (the limit
// would bind the runner, not the program).
#define SKIP_UNLESS_ADDRESS_SPACE_CAN_BE_LIMITED()                                                 \
    do {                                                                                           \
        SKIP_ON_WINDOWS();                                                                         \
        if (UNDER_A_SANITIZER) {                                                                   \
            GTEST_SKIP() << "the sanitizer reserves more address space than any low limit allows"; \
        }                                                                                          \
        if (!programRunner().empty()) {                                                            \
            GTEST_SKIP() << "the limit would bind the runner, not the program";                    \
        }                                                                                          \
    } while (false)

}  // namespace zembal::test
