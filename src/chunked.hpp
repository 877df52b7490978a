// The line loop on every core, for a large regular file: whether a run takes it and with how
// many threads (its plan), and the run itself: the input read in chunks by positioned reads, the
// chunks wrapped side by side, their output written in the input's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "lineloop.hpp"
#include "output.hpp"

namespace zembal {

// The sizes below were chosen by measurement; doc/performance.md gives the figures.

// A regular file with more bytes than this left to read is wrapped on several threads: below it,
// starting them costs more than they win.
constexpr uint64_t CHUNKED_THRESHOLD = 16 << 20;

// The bytes of the input that one job reads and wraps. Its output is held until its turn comes,
// so each job in flight holds room for the most that its lines can give: about 2.4 times this.
// The writer hands on one job at a time and wakes a worker for each, so chunks must be large
// enough for the writer not to be the bound, and the jobs in flight many enough for the workers
// not to wait on the slowest.
constexpr std::size_t CHUNK_SIZE = 384 * 1024;

// The jobs in flight at most, whatever the threads: with their room, and a line loop and a stack
// for each worker, the bound of the memory (see memoryFor).
constexpr std::size_t MOST_JOBS = 24;

// The threads that wrap by default, one a processor, at most this many.
constexpr unsigned DEFAULT_MOST_THREADS = 16;

// How a run on several threads goes.
struct ChunkedPlan {
    std::size_t chunkSize;  // the bytes read for one job, 1 or more
    unsigned workers;       // the threads that wrap, 1 or more, never more than `jobs`
    std::size_t jobs;       // the jobs in flight at most, 1 or more: the memory bound
    CountingMode mode = CountingMode::BYTES;  // what the lengths count
};

// The plan for `threads` threads counting in `mode`: chunks of CHUNK_SIZE bytes, twice as many
// jobs as threads and two more, at most MOST_JOBS, and no more workers than jobs.
ChunkedPlan chunkedPlanFor(unsigned threads, CountingMode mode = CountingMode::BYTES);

// The plan to try where `plan` takes more memory than there is: half the workers, but never
// fewer than two (3 gives 2), with the jobs that chunkedPlanFor gives them and no more than
// `plan` had; nothing where `plan` has two workers or fewer, which leaves one thread in order.
std::optional<ChunkedPlan> smallerPlan(const ChunkedPlan& plan);

// The plan for a run with the minimum `min` over an input of which `bytesLeft` bytes are left to
// read by positioned reads (nothing where they cannot read it), when `threadsAsked` threads are
// asked for (0: one for each processor that `processors` counts, at most DEFAULT_MOST_THREADS),
// with the first of it and its smaller plans that fits in the bytes `memoryLeft` gives (nothing:
// no limit); nothing where the input is read in order on one thread: where positioned reads
// cannot read it, CHUNKED_THRESHOLD bytes or fewer are left, one thread is asked for or counted,
// not even two fit, or the minimum is negative (every line then comes back unchanged, of any
// length, at the speed of a copy). `memoryLeft` is called only where the input would take the
// plan, and `processors` only where the rest would, so that a small input pays for neither.
std::optional<ChunkedPlan> planChunkedRun(
    std::optional<uint64_t> bytesLeft, int16_t min, unsigned threadsAsked,
    const std::function<unsigned()>& processors,
    const std::function<std::optional<uint64_t>()>& memoryLeft,
    CountingMode mode = CountingMode::BYTES);

// The memory that a run with `plan` takes before it reads: its jobs with their room, a line loop
// and a stack for each worker, and the room in the run's output for a failing job's lines.
uint64_t memoryFor(const ChunkedPlan& plan);

// What a run takes beyond memoryFor(): the pages that round each block up, the threads' guard
// pages, a failure's exception.
constexpr uint64_t MEMORY_MARGIN = 1 << 20;

// The room each job's output holds for the lines of a chunk of `chunkSize` bytes: those of the
// chunk and the end of its last line, read on past the chunk, which fails once it is longer than
// longestWrappableLine(mode).
std::size_t outputRoomForJob(std::size_t chunkSize, CountingMode mode = CountingMode::BYTES);

// Reads up to `size` bytes at `offset` of the input into `buffer`; returns the count, 0 at the
// end of the input, or a negative number after a read error. Called from several threads at once.
using PositionedReader =
    std::function<std::ptrdiff_t(char* buffer, std::size_t size, uint64_t offset)>;

// What a read toward the next newline came to.
struct ReadToNewline {
    std::size_t count;  // the bytes read, up to and with the newline where there is one
    bool newline;       // a newline ends them
    bool failed;        // no newline, and a read failed behind them
};

// Reads up to `size` bytes at `at` into `buffer`, on over short reads, and keeps those up to the
// first newline among them. Fewer than `size` bytes and no newline: the input ended, or a read
// failed, behind them. The one search for a line's end by positioned reads.
ReadToNewline readToNewline(const PositionedReader& read, char* buffer, std::size_t size,
                            uint64_t at);

// Writes up to `size` bytes at `offset` of the output file; returns how many it wrote, fewer
// where the rest could not be.
using PositionedWriter =
    std::function<std::size_t(const char* data, std::size_t size, uint64_t offset)>;

// A regular file that a run's output goes into at positions: each job's output, straight from
// the job, at the place where the output before it ends. Where the run's output begins (the
// file's end), how to write into it and how to set its offset.
struct OutputFile {
    uint64_t start;
    PositionedWriter writeAt;
    std::function<void(uint64_t offset)> seek;
};

// The workers that a failed run left running, so that it ended without waiting for their reads.
class WorkersLeft;

// What became of a run on several threads.
struct ChunkedRun {
    bool ran = false;         // false: nothing was read or written, for want of memory or threads
    unsigned workers = 0;     // the threads that wrapped
    std::size_t growths = 0;  // how often a job's output grew past its room: never, by its bound
    uint64_t accepted = 0;    // the bytes of the run's output that its sink took, all told
    std::shared_ptr<WorkersLeft> left;  // after a failure: the workers left running, if any
};

// Waits until the workers that `run` left running have ended: the program's exit ends them
// instead, but a caller that lives on (a test) waits before it lets go of what they read.
void awaitWorkersLeft(const ChunkedRun& run);

// Reflows the input that `read` gives from `offset` on, as runLineLoop would with the minimum
// `min`, which must be 0 or more, and the maximum `max`, in the plan's mode, and writes it in the
// input's order: to
// `out`, or where `file` is given, into that file at positions (and `out` then takes nothing). All
// the memory the run needs is taken before the first read; where it cannot be had, the run is
// tried again with each smaller plan in turn (smallerPlan), and then not at all. It goes on with
// the workers whose threads start, and not at all where none does. Neighbouring jobs that do not
// agree on where a line between them ends (a file changed in place while it was read) are set
// right: the later one is done again from where the earlier one's last line ended.
// Throws what runLineLoop throws, once the output of every line before the failing one is in
// `out`, unflushed, as runLineLoop leaves it, or written into `file` with its offset behind it;
// nothing after it. OutputFailed when `out` fails, or a write into `file` does, which then holds
// the output before it and what that write wrote, with its offset there. The run does not
// wait for the workers after a failure: `run.left` holds those still running (see
// awaitWorkersLeft). Sets `progress`, counted from `offset`, and `run`, however it ends.
void runChunkedLoop(const PositionedReader& read, uint64_t offset, Output& out,
                    const OutputFile* file, int16_t min, int16_t max, const ChunkedPlan& plan,
                    InputProgress& progress, ChunkedRun& run);

// Where the loop in order over the input that `read` gives from `offset` on, with `min` and `max`,
// stands once its output fails after taking `accepted` bytes: how far a run on one thread, into an
// output that fails just there, gets. A run on threads leaves a shared input as that one would.
InputProgress progressInOrder(const PositionedReader& read, uint64_t offset, int16_t min,
                              int16_t max, uint64_t accepted,
                              CountingMode mode = CountingMode::BYTES);

}  // namespace zembal
