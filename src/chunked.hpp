// The line loop on every core, for a regular file: the input read in chunks by positioned
// reads, the chunks wrapped side by side, their output written in the input's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "output.hpp"

namespace zembal {

// Reads up to `size` bytes at `offset` of the input into `buffer`; returns the count, 0 at the
// end of the input, or a negative number after a read error. Called from several threads at once.
using PositionedReader =
    std::function<std::ptrdiff_t(char* buffer, std::size_t size, uint64_t offset)>;

struct ChunkedOptions {
    std::size_t chunkSize;  // the bytes read for one job, 1 or more
    unsigned workers;       // the threads that wrap, 1 or more
    std::size_t jobs;       // the jobs in flight at most, 1 or more: the memory bound
};

// The options for `workers` threads: chunks of CHUNK_SIZE bytes, twice as many jobs as
// workers and two more, and never more than MOST_JOBS.
constexpr std::size_t CHUNK_SIZE = 512 * 1024;
constexpr std::size_t MOST_JOBS = 24;
ChunkedOptions chunkedOptionsFor(unsigned workers);

// Reflows the input that `read` gives from `offset` on, as runLineLoop would with the minimum
// `min`, which must be 0 or more, and the maximum `max`; each job's output goes to `sink` when
// its turn comes, in the input's order. Throws what runLineLoop throws, once the output of every
// line before the failing one has gone to the sink and nothing after it has, and OutputError
// when the sink fails; every thread has ended by then. Sets `end` to the offset behind the last
// byte read. Returns false, having read nothing, when not one worker could be started.
bool runChunkedLoop(const PositionedReader& read, uint64_t offset, const Output::Sink& sink,
                    int16_t min, int16_t max, const ChunkedOptions& options, uint64_t& end);

}  // namespace zembal
