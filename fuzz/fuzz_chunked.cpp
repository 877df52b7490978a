// Fuzz target for the chunked line loop. The first ten bytes are the minimum and the maximum (16
// bits each, little-endian, the minimum taken as 0 or more), the chunk size (1 to 256), the
// workers (1 to 8), the jobs in flight (1 to 16), the offset from which reads fail (16 bits, none
// when it is 0xFFFF) and the counting mode (its value modulo 3: bytes, characters, columns); the
// rest is the input. The chunked loop must write exactly what the loop in order writes for the
// same bytes in the same mode, end the same way, leave the input at the same offset, and never
// grow a job's output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "chunked.hpp"
#include "support.hpp"

using zembal::test::offsetLeft;
using zembal::test::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 10) {
        return 0;
    }
    const auto min = static_cast<int16_t>(std::abs(static_cast<int16_t>(data[0] | data[1] << 8)));
    const auto max = static_cast<int16_t>(data[2] | data[3] << 8);
    if (min < 0 || (min == 0 && max == 0)) {
        return 0;
    }
    const unsigned workers = 1u + data[5] % 8u;
    const auto mode = static_cast<zembal::CountingMode>(data[9] % 3u);
    const zembal::ChunkedPlan plan{1u + data[4], workers, 1u + data[6] % 16u, mode};
    zembal::test::FakeFile file{std::string(reinterpret_cast<const char*>(data) + 10, size - 10)};
    if ((data[7] | data[8] << 8) != 0xFFFF) {
        file.failAt = static_cast<std::size_t>(data[7] | data[8] << 8);
    }

    const zembal::test::LoopRun expected = zembal::test::inOrder(file, min, max, mode);
    const zembal::test::LoopRun got = zembal::test::chunked(file, min, max, plan);
    require(got.chunked.ran);
    require(got.ending == expected.ending);
    require(got.written == expected.written);
    require(got.progress.written == expected.progress.written);
    require(offsetLeft(file, got.progress, got.ending) ==
            offsetLeft(file, expected.progress, expected.ending));
    require(got.chunked.growths == 0);
    return 0;
}
