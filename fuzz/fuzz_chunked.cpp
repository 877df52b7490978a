// Fuzz target for the chunked line loop. The first ten bytes are the minimum and the maximum (16
// bits each, little-endian, the minimum taken as 0 or more), the chunk size (1 to 256), the
// workers (1 to 8), the jobs in flight (1 to 16), the offset from which reads fail (16 bits, none
// when it is 0xFFFF) and one byte unused, kept so that the corpus stays as it is; the rest is the
// input. The chunked loop must write exactly
// what the loop in order writes for the same bytes, and end the same way.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "chunked.hpp"
#include "lineloop.hpp"
#include "output.hpp"
#include "support.hpp"

namespace {

using zembal::test::require;

struct Input {
    std::string bytes;
    std::size_t failAt;

    std::ptrdiff_t readAt(char* buffer, std::size_t size, uint64_t offset) const {
        if (offset >= failAt) {
            return -1;
        }
        if (offset >= bytes.size()) {
            return 0;
        }
        const std::size_t count = std::min({size, bytes.size() - static_cast<std::size_t>(offset),
                                            failAt - static_cast<std::size_t>(offset)});
        std::memcpy(buffer, bytes.data() + offset, count);
        return static_cast<std::ptrdiff_t>(count);
    }
};

// 0 for a normal end, then one number for each way of failing.
template <typename Run>
int endingOf(Run run) {
    try {
        run();
    } catch (const std::out_of_range&) {
        return 1;
    } catch (const zembal::OutputError&) {
        return 3;
    } catch (const std::runtime_error&) {
        return 2;
    } catch (...) {
        return 4;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 10) {
        return 0;
    }
    const auto min = static_cast<int16_t>(std::abs(static_cast<int16_t>(data[0] | data[1] << 8)));
    const auto max = static_cast<int16_t>(data[2] | data[3] << 8);
    if (min < 0 || (min == 0 && max == 0)) {
        return 0;
    }
    const zembal::ChunkedOptions options{1u + data[4], 1u + data[5] % 8u, 1u + data[6] % 16u};
    const std::size_t failAt =
        (data[7] | data[8] << 8) == 0xFFFF ? std::string::npos : (data[7] | data[8] << 8);
    const Input input{std::string(reinterpret_cast<const char*>(data) + 10, size - 10), failAt};
    (void)data[9];

    zembal::test::Capture inOrder;
    zembal::Output out = inOrder.output();
    uint64_t offset = 0;
    const int expected = endingOf([&] {
        zembal::runLineLoop(
            [&](char* buffer, std::size_t room) {
                const std::ptrdiff_t got = input.readAt(buffer, room, offset);
                offset += got > 0 ? static_cast<uint64_t>(got) : 0;
                return got;
            },
            out, min, max);
    });
    endingOf([&] { out.flush(); });

    std::string chunked;
    uint64_t end = 0;
    const int got = endingOf([&] {
        require(zembal::runChunkedLoop([&](char* buffer, std::size_t room,
                                           uint64_t at) { return input.readAt(buffer, room, at); },
                                       0,
                                       [&chunked](const char* bytes, std::size_t count) {
                                           chunked.append(bytes, count);
                                           return true;
                                       },
                                       min, max, options, end));
    });
    require(got == expected);
    require(chunked == inOrder.written);
    return 0;
}
