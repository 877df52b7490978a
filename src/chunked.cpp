// The chunked line loop: workers that read and wrap, one writer that keeps the input's order, as
// pigz compresses.
//
// The input is cut into chunks of `chunkSize` bytes at fixed offsets, and each chunk is one job.
// A job holds the lines that begin in its chunk: a worker reads the chunk with positioned reads,
// and the byte before it, skips the part of a line that began in the chunk before, and reads on
// past the chunk's end to the newline of its last line (LONGEST_WRAPPABLE_LINE bytes at most: a
// line longer than that fails as it would in order). The workers read their chunks side by
// side, so the reads take every core too. A worker then feeds its lines to its own line loop,
// which writes them into the job's output, as the loop in order would: up to the line that
// failed, if one did, and the failure.
//
// The writer (the calling thread) takes the jobs in the input's order and waits for each to be
// done. It first checks that the job begins where the lines before it ended: two jobs read the
// bytes around the edge between them, the earlier one to the end of its last line and the later
// one to the first line it begins, and a file changed in place between the two reads can make
// them disagree. Then the later job is done again, by the writer, from where the earlier job's
// last line ended, so that the output is what one thread makes of the bytes as they were read.
// Then the job's output goes on, after which the job is free again: into the run's one output, in
// order; or, where the output is a regular file, straight from the job into the file at the end of
// the output before it, by positioned writes. The writer writes, not the workers: into one file
// the kernel takes one write at a time (the file's lock), and workers that write side by side only
// wait for each other there, spinning: longer in all, at several times the processor time, while
// the jobs they could have wrapped wait. The input ends in the first job in order whose reads
// came to the end of the file: later jobs, which a file that grew or shrank may have given bytes,
// are dropped. A failure (a line too long to wrap, a read error) stops the writer in its job, with
// the lines before it in the output, so that the failure's message follows them as it does in
// order; so does an output that fails.
//
// Memory. Every job, with room for the most output its lines can give (outputRoomForJob), every
// worker's line loop, the writer's own and the room in the run's output for a failing job's lines
// are made before the first read, and chunk k always goes to job k % jobs. So the memory is
// bounded by the plan, whatever the input, and a worker allocates nothing while it wraps (but for
// a failure's exception). Where the memory cannot be had, the run is not started, and is tried
// with fewer workers. The workers' threads have small stacks (WORKER_STACK_SIZE).
//
// The jobs and who holds them. A job is in one of these states:
//   FREE     waiting for its next chunk; nobody touches what it holds.
//   TAKEN    a worker took it, with its chunk's number, under the lock; from then on that worker
//            alone reads and writes what it holds (its output, offsets and failure), unlocked.
//   DONE     the worker has marked it so under the lock, and let go of it; from then on the
//            writer alone reads and writes what it holds: it frees the job (FREE) once its output
//            is handed on or written.
// So the mutex guards the states, the chunks' numbers, the next chunk to take and the stop; what
// a job holds passes between a worker and the writer with the lock taken in between.
//
// Why the writer's next chunk always comes: say it waits for chunk k. If a worker took k, that
// worker ends it without waiting on anything (its reads are bounded) and marks it DONE. If none
// did, every chunk before k is written and its job freed in turn; so k is the next chunk to take
// and its job, k % jobs, is FREE once the chunk `jobs` before it is: a worker takes it as soon as
// it looks. Every worker looks when it ends a chunk, and each job freed wakes one worker that
// waits, so there are never fewer wakes than chunks to take. Workers wait for nothing but a free
// job, the writer for nothing but its next chunk.
//
// A job whose chunk ended the input or failed is never freed: the run ends in it. So the job
// that a worker takes holds no end and no failure from its chunk before.
//
// How the run ends. At the input's end the writer tells the workers to stop and joins them. After a
// failure (a job's, or the output's) it does not wait for them: a worker may be in a read that a
// slow or hung file system holds for a long time, past anything that one thread would have read,
// and the run is to end as soon as one thread's would. The workers are let go instead, and what
// they use lives on with them (Core, which they share), until they see the stop or the program's
// exit ends them.
#include "chunked.hpp"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "failures.hpp"
#include "platform.hpp"
#include "sanitizers.hpp"
#include "scope_exit.hpp"
#include "wrap.hpp"

namespace zembal {
namespace {

// Past its chunk's end a job reads this many bytes at a time, to the newline of its last line.
constexpr std::size_t READ_PAST_STEP = 4096;

// A worker's stack: its deepest calls are a few frames of the line loop, a buffer of
// READ_PAST_STEP bytes and a failure's unwinding, some 20 KiB (every test passes on 32 KiB); the
// sanitizers take several times as much. It counts in the memory bound as a whole.
#if defined(ZEMBAL_ASAN) || defined(ZEMBAL_TSAN)
constexpr std::size_t WORKER_STACK_SIZE = 256 * 1024;
#else
constexpr std::size_t WORKER_STACK_SIZE = 64 * 1024;
#endif

// Room behind a failing job's lines, in the run's output, for the failure's message.
constexpr std::size_t MESSAGE_ROOM = 256;

// Reads up to `size` bytes at `at` into `to`, on over short reads; returns the count, fewer only
// at the end of the input or after a failed read, which sets `failed`.
std::size_t readFully(const PositionedReader& read, char* to, std::size_t size, uint64_t at,
                      bool& failed) {
    std::size_t got = 0;
    failed = false;
    while (got < size) {
        const std::ptrdiff_t count = read(to + got, size - got, at + got);
        if (count <= 0) {
            failed = count < 0;
            break;
        }
        got += static_cast<std::size_t>(count);
    }
    return got;
}

// One chunk of the input, and what became of it.
struct Job {
    enum class State { FREE, TAKEN, DONE };

    // Under the lock.
    State state = State::FREE;
    uint64_t chunk = 0;  // its number: it starts at offset + chunk * chunkSize

    // The holder's (see the states).
    bool last = false;        // the input ended in it
    bool readFailed = false;  // a read failed, behind the lines written
    uint64_t begin = 0;       // offsets in the input: where its lines begin,
    uint64_t written = 0;     // behind its last line written (where a failing line begins),
    uint64_t read = 0;        // and behind the last byte it read
    Output out{[](const char*, std::size_t) { return std::size_t{0}; }};  // handed on or written
    std::exception_ptr failure;
};

// What the workers and the writer share: the workers hold it too, so that workers left running
// after a failure keep everything they use, copies of the reader and the file included.
struct Core {
    Core(const PositionedReader& reader, uint64_t from, const OutputFile* into, int16_t least,
         int16_t most, const ChunkedPlan& plan)
        : read(reader),
          file(into ? std::optional<OutputFile>(*into) : std::nullopt),
          offset(from),
          min(least),
          max(most),
          mode(plan.mode),
          chunkSize(plan.chunkSize) {}

    const PositionedReader read;
    const std::optional<OutputFile> file;  // where the output goes at positions, if it does
    const uint64_t offset;                 // where the first chunk starts
    const int16_t min;
    const int16_t max;
    const CountingMode mode;
    const std::size_t chunkSize;

    std::mutex mutex;
    std::condition_variable workers;  // a chunk's job is free, or the run stops
    std::condition_variable writer;   // a job is done
    std::condition_variable ended;    // a worker's thread has ended
    uint64_t nextChunk = 0;           // the chunk the next worker to look takes
    bool stopping = false;
    unsigned running = 0;  // the workers' threads that have not ended

    std::vector<std::unique_ptr<Job>> jobs;
    std::vector<std::unique_ptr<FedLineLoop>> loops;  // a worker's each

    Job& jobOf(uint64_t chunk) { return *jobs[static_cast<std::size_t>(chunk % jobs.size())]; }
    uint64_t chunkStart(uint64_t chunk) const { return offset + chunk * chunkSize; }
    uint64_t chunkEnd(uint64_t chunk) const { return chunkStart(chunk) + chunkSize; }
};

// The offset where the first line that begins in the job's chunk begins. Where none does, the
// chunk's end when a line from before runs through the chunk, and where the search stopped when
// the input ends (which makes the job the last) or a read fails first.
uint64_t firstLineStart(Core& core, Job& job) {
    const uint64_t start = core.chunkStart(job.chunk);
    const uint64_t end = core.chunkEnd(job.chunk);
    if (job.chunk == 0) {
        return start;  // the input's first line
    }
    char bytes[READ_PAST_STEP];
    for (uint64_t at = start - 1; at < end;) {  // from the byte before the chunk
        const auto wanted = static_cast<std::size_t>(std::min<uint64_t>(sizeof bytes, end - at));
        const ReadToNewline got = readToNewline(core.read, bytes, wanted, at);
        if (got.newline) {
            return at + got.count;
        }
        if (got.count < wanted) {
            job.readFailed = got.failed;
            job.last = !got.failed;
            return at + got.count;
        }
        at += got.count;
    }
    return end;
}

// Reads the lines that begin in the job's chunk, the first at `begin`, and feeds them to the line
// loop: to the chunk's end, then on to the newline of the last one, the input's end or a failure
// (a line too long to wrap fails in the loop once it has more than LONGEST_WRAPPABLE_LINE bytes).
// The job is the last one when the input ends in it. Keeps the job's `read` behind the bytes
// read, whatever the loop throws.
void wrapChunkFrom(Core& core, Job& job, FedLineLoop& loop, uint64_t begin) {
    const uint64_t chunkEnd = core.chunkEnd(job.chunk);
    job.read = job.begin = begin;
    uint64_t& at = job.read;
    bool lineOpen = false;  // the last byte fed is not a newline
    while (!job.last && !job.readFailed && (at < chunkEnd || lineOpen)) {
        char* const room = loop.readRoom();
        // Up to the chunk's end, then past it a little at a time: only up to the last line's
        // newline is this job's, and what ends or fails behind that newline is not its own.
        std::size_t got = 0;
        if (at < chunkEnd) {
            const auto wanted =
                static_cast<std::size_t>(std::min<uint64_t>(loop.readRoomSize(), chunkEnd - at));
            got = readFully(core.read, room, wanted, at, job.readFailed);
            job.last = got < wanted && !job.readFailed;
        } else {
            const std::size_t wanted = std::min(loop.readRoomSize(), READ_PAST_STEP);
            const ReadToNewline read = readToNewline(core.read, room, wanted, at);
            got = read.count;
            job.readFailed = read.failed;
            job.last = !read.newline && got < wanted && !read.failed;
        }
        if (got > 0) {
            lineOpen = room[got - 1] != '\n';  // before take(), which may move the bytes
            at += got;
            loop.take(got);
        }
    }
    if (job.last) {
        loop.finish();
    }
}

// Wraps the lines of the job's chunk from `begin` on into its output, which is empty, with `loop`:
// up to the line that fails, if one does, and the failure.
void wrapJob(Core& core, Job& job, FedLineLoop& loop, uint64_t begin) {
    loop.start(job.out, core.min, core.max);
    try {
        wrapChunkFrom(core, job, loop, begin);
    } catch (...) {
        // Handed to the writer, which throws it in its turn.
        job.failure = std::current_exception();
    }
    job.written = job.begin + loop.handled();
}

// A worker's loop: takes the next chunk once its job is free, and reads and wraps it, until the
// run stops.
void work(Core& core, FedLineLoop& loop) noexcept {
    for (;;) {
        Job* job = nullptr;
        {
            std::unique_lock<std::mutex> lock(core.mutex);
            core.workers.wait(lock, [&core] {
                return core.stopping || core.jobOf(core.nextChunk).state == Job::State::FREE;
            });
            if (core.stopping) {
                return;
            }
            job = &core.jobOf(core.nextChunk);
            assert(job->state == Job::State::FREE && "a worker takes only a free job");
            job->state = Job::State::TAKEN;
            job->chunk = core.nextChunk++;
        }
        wrapJob(core, *job, loop, firstLineStart(core, *job));
        {
            std::lock_guard<std::mutex> lock(core.mutex);
            assert(job->state == Job::State::TAKEN && "only its worker ends a job's chunk");
            job->state = Job::State::DONE;
        }
        core.writer.notify_one();  // the writer is the one that waits
    }
}

// What a worker's thread is handed: its share of the run, and its loop.
struct WorkerStart {
    std::shared_ptr<Core> core;
    FedLineLoop* loop;
};

void runWorker(void* context) {
    const std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(context));
    const std::shared_ptr<Core> core = start->core;
    work(*core, *start->loop);
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        --core->running;
    }
    core->ended.notify_all();
}

// Counts the job's lines as written, and its bytes as read.
void note(const Core& core, const Job& job, InputProgress& progress) {
    progress.written = std::max(progress.written, job.written - core.offset);
    progress.read = std::max(progress.read, job.read - core.offset);
}

// Throws what the job failed with.
[[noreturn]] void throwFailureOf(const Job& job) {
    if (job.failure) {
        std::rethrow_exception(job.failure);
    }
    throw InputUnreadable();
}

// The jobs, the workers and the writer of one run.
class Pipeline {
public:
    // Makes every job, its room and the workers' loops, the writer's own, and room in `out` for a
    // failing job's lines; throws std::bad_alloc where the memory cannot be had.
    Pipeline(const PositionedReader& read, uint64_t offset, const OutputFile* file, int16_t min,
             int16_t max, const ChunkedPlan& plan, Output& out)
        : core_(std::make_shared<Core>(read, offset, file, min, max, plan)),
          threads_(plan.workers),
          redoLoop_(plan.mode) {
        const std::size_t room = outputRoomForJob(plan.chunkSize, plan.mode);
        core_->jobs.reserve(plan.jobs);
        for (std::size_t made = 0; made < plan.jobs; ++made) {
            core_->jobs.push_back(std::make_unique<Job>());
            core_->jobs.back()->out.reserve(room);
        }
        core_->loops.reserve(plan.workers);
        for (unsigned made = 0; made < plan.workers; ++made) {
            core_->loops.push_back(std::make_unique<FedLineLoop>(plan.mode));
        }
        out.reserve(room + MESSAGE_ROOM);
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;
    ~Pipeline() {
        stop();
        for (platform::Thread& thread : threads_) {
            thread.join();
        }
    }

    // Starts the workers' threads; returns how many started.
    unsigned start() {
        unsigned started = 0;
        for (std::size_t at = 0; at < threads_.size(); ++at) {
            auto* const handed = new (std::nothrow) WorkerStart{core_, core_->loops[at].get()};
            if (handed == nullptr) {
                break;
            }
            {
                std::lock_guard<std::mutex> lock(core_->mutex);
                ++core_->running;
            }
            if (threads_[at].start(runWorker, handed, WORKER_STACK_SIZE)) {
                ++started;
                continue;
            }
            delete handed;
            std::lock_guard<std::mutex> lock(core_->mutex);
            --core_->running;
        }
        return started;
    }

    // Hands the jobs' output on in order until the input ends: to `out`, or into the output file.
    // Throws what a job failed with, its lines before the failure in `out`, unflushed, or in the
    // file. Sets `progress` as it goes and `accepted` as it ends, however it ends.
    void writeAll(Output& out, InputProgress& progress, uint64_t& accepted) {
        if (core_->file) {
            writeIntoFile(progress, accepted);
        } else {
            writeInOrder(out, progress, accepted);
        }
    }

    // How often the jobs' outputs grew past their room, of those no worker holds now.
    std::size_t growths() {
        std::lock_guard<std::mutex> lock(core_->mutex);
        std::size_t grown = 0;
        for (const std::unique_ptr<Job>& job : core_->jobs) {
            if (job->state != Job::State::TAKEN) {
                grown += job->out.growths();
            }
        }
        return grown;
    }

    // Tells the workers to stop and lets them go without waiting for them; returns what waits
    // for those still running.
    std::shared_ptr<WorkersLeft> letGo();

private:
    void stop() {
        {
            std::lock_guard<std::mutex> lock(core_->mutex);
            core_->stopping = true;
        }
        core_->workers.notify_all();
    }

    // The job of `chunk`, once it is done.
    Job& waitFor(uint64_t chunk) {
        Job& job = core_->jobOf(chunk);
        std::unique_lock<std::mutex> lock(core_->mutex);
        core_->writer.wait(lock,
                           [&] { return job.state == Job::State::DONE && job.chunk == chunk; });
        return job;
    }

    // Hands a job back to the workers, for the chunk `jobs` later.
    void release(Job& job) {
        {
            std::lock_guard<std::mutex> lock(core_->mutex);
            assert(job.state == Job::State::DONE && "the writer frees only a job it has handed on");
            job.state = Job::State::FREE;
        }
        core_->workers.notify_one();
    }

    // Sets `job` right where it does not begin where the lines before it ended, at `expected`:
    // there, or past its chunk where a line from before runs through all of it. It is done again
    // from there, on the writer's own loop.
    void agreeWithTheLinesBefore(Job& job, uint64_t expected) {
        const uint64_t end = core_->chunkEnd(job.chunk);
        if (expected >= end ? job.begin >= end : job.begin == expected) {
            return;
        }
        job.out.dropHeld();
        job.last = job.readFailed = false;
        job.failure = nullptr;
        wrapJob(*core_, job, redoLoop_, expected);
    }

    // Where the lines after `job` begin, where those before it ended at `expected`.
    uint64_t linesEndAfter(const Job& job, uint64_t expected) const {
        return job.begin < core_->chunkEnd(job.chunk) ? job.read : expected;
    }

    void writeInOrder(Output& out, InputProgress& progress, uint64_t& accepted) {
        const uint64_t before = out.accepted();
        const auto counted = onScopeExit([&] { accepted = out.accepted() - before; });
        uint64_t expected = core_->offset;
        for (uint64_t chunk = 0;; ++chunk) {
            Job& job = waitFor(chunk);
            agreeWithTheLinesBefore(job, expected);
            // Counted as handed on before it is, as the loop in order counts what it hands to its
            // output, whether or not that can then be written.
            note(*core_, job, progress);
            if (job.failure || job.readFailed) {
                out.takeFrom(job.out, false);
                throwFailureOf(job);
            }
            out.takeFrom(job.out, true);
            if (job.last) {
                return;
            }
            expected = linesEndAfter(job, expected);
            release(job);
        }
    }

    // Writes each job's output straight into the output file, at the end of the output before it,
    // in order, and sets the file's offset behind the run's output as the run ends. A write that
    // fails ends the run: the file holds the output before it and what the failed write wrote, as
    // one thread leaves it.
    void writeIntoFile(InputProgress& progress, uint64_t& accepted) {
        const OutputFile& file = *core_->file;
        uint64_t end = file.start;  // of the output written
        const auto ended = [&](bool writeFailed) {
            accepted = end - file.start;
            file.seek(end);
            if (writeFailed) {
                throw OutputFailed();
            }
        };
        uint64_t expected = core_->offset;
        for (uint64_t chunk = 0;; ++chunk) {
            Job& job = waitFor(chunk);
            agreeWithTheLinesBefore(job, expected);
            const std::size_t size = job.out.heldSize();
            const std::size_t written = file.writeAt(job.out.held(), size, end);
            job.out.dropHeld();
            end += written;
            if (written < size) {
                ended(true);
            }
            note(*core_, job, progress);
            if (job.failure || job.readFailed) {
                ended(false);
                throwFailureOf(job);
            }
            if (job.last) {
                ended(false);
                return;
            }
            expected = linesEndAfter(job, expected);
            release(job);
        }
    }

    std::shared_ptr<Core> core_;
    std::vector<platform::Thread> threads_;
    FedLineLoop redoLoop_;  // the writer's, for a job done again
};

}  // namespace

// The workers a failed run let go, and their share of the run, which lives as long as they do.
class WorkersLeft {
public:
    explicit WorkersLeft(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    void await() const {
        std::unique_lock<std::mutex> lock(core_->mutex);
        core_->ended.wait(lock, [this] { return core_->running == 0; });
    }

private:
    std::shared_ptr<Core> core_;
};

std::shared_ptr<WorkersLeft> Pipeline::letGo() {
    stop();
    for (platform::Thread& thread : threads_) {
        thread.detach();
    }
    return std::make_shared<WorkersLeft>(core_);
}

void awaitWorkersLeft(const ChunkedRun& run) {
    if (run.left) {
        run.left->await();
    }
}

ReadToNewline readToNewline(const PositionedReader& read, char* buffer, std::size_t size,
                            uint64_t at) {
    bool failed = false;
    const std::size_t got = readFully(read, buffer, size, at, failed);
    const void* newline = std::memchr(buffer, '\n', got);
    if (newline != nullptr) {
        // What ended or failed lies behind it.
        return {static_cast<std::size_t>(static_cast<const char*>(newline) - buffer) + 1, true,
                false};
    }
    return {got, false, failed};
}

ChunkedPlan chunkedPlanFor(unsigned threads, CountingMode mode) {
    const std::size_t jobs = std::min<std::size_t>(2 * std::size_t{threads} + 2, MOST_JOBS);
    return {CHUNK_SIZE, static_cast<unsigned>(std::min<std::size_t>(threads, jobs)), jobs, mode};
}

std::optional<ChunkedPlan> smallerPlan(const ChunkedPlan& plan) {
    if (plan.workers <= 2) {
        return std::nullopt;
    }
    const ChunkedPlan half = chunkedPlanFor(std::max(plan.workers / 2, 2u));
    return ChunkedPlan{plan.chunkSize, half.workers, std::min(plan.jobs, half.jobs), plan.mode};
}

std::optional<ChunkedPlan> planChunkedRun(
    std::optional<uint64_t> bytesLeft, int16_t min, unsigned threadsAsked,
    const std::function<unsigned()>& processors,
    const std::function<std::optional<uint64_t>()>& memoryLeft, CountingMode mode) {
    if (!bytesLeft || *bytesLeft <= CHUNKED_THRESHOLD || min < 0 || threadsAsked == 1) {
        return std::nullopt;
    }
    const std::optional<uint64_t> left = memoryLeft();
    const auto fits = [&left](const ChunkedPlan& plan) {
        return !left || memoryFor(plan) + MEMORY_MARGIN <= *left;
    };
    // Two threads must fit before the processors are counted, which takes memory of its own.
    if (!fits(chunkedPlanFor(2, mode))) {
        return std::nullopt;
    }
    const unsigned threads =
        threadsAsked == 0 ? std::min(processors(), DEFAULT_MOST_THREADS) : threadsAsked;
    if (threads < 2) {
        return std::nullopt;
    }
    std::optional<ChunkedPlan> plan = chunkedPlanFor(threads, mode);
    while (plan && !fits(*plan)) {
        plan = smallerPlan(*plan);
    }
    return plan;
}

uint64_t memoryFor(const ChunkedPlan& plan) {
    const uint64_t room = outputRoomForJob(plan.chunkSize, plan.mode);
    const uint64_t loop = FedLineLoop::memory(plan.mode);
    return plan.jobs * room + plan.workers * (loop + WORKER_STACK_SIZE) + loop + room +
           MESSAGE_ROOM;
}

std::size_t outputRoomForJob(std::size_t chunkSize, CountingMode mode) {
    return outputRoomFor(chunkSize + longestWrappableLine(mode) + READ_PAST_STEP);
}

void runChunkedLoop(const PositionedReader& read, uint64_t offset, Output& out,
                    const OutputFile* file, int16_t min, int16_t max, const ChunkedPlan& plan,
                    InputProgress& progress, ChunkedRun& run) {
    progress = {};
    run = {};
    for (std::optional<ChunkedPlan> tried = plan; tried; tried = smallerPlan(*tried)) {
        std::unique_ptr<Pipeline> pipeline;
        try {
            pipeline = std::make_unique<Pipeline>(read, offset, file, min, max, *tried, out);
        } catch (const std::bad_alloc&) {
            continue;  // not enough memory for this many: fewer workers, or in order on one thread
        }
        run.workers = pipeline->start();
        run.ran = run.workers > 0;
        if (!run.ran) {
            return;
        }
        try {
            pipeline->writeAll(out, progress, run.accepted);
        } catch (...) {
            run.growths = pipeline->growths();
            run.left = pipeline->letGo();
            throw;
        }
        run.growths = pipeline->growths();
        return;
    }
}

InputProgress progressInOrder(const PositionedReader& read, uint64_t offset, int16_t min,
                              int16_t max, uint64_t accepted, CountingMode mode) {
    uint64_t left = accepted;
    Output out([&left](const char*, std::size_t size) {
        const auto taken = static_cast<std::size_t>(std::min<uint64_t>(size, left));
        left -= taken;
        return taken;
    });
    uint64_t at = offset;
    InputProgress progress;
    try {
        runLineLoop(
            [&](char* buffer, std::size_t size) {
                const std::ptrdiff_t got = read(buffer, size, at);
                at += got > 0 ? static_cast<uint64_t>(got) : 0;
                return got;
            },
            out, min, max, progress, mode);
        out.flush();
    } catch (...) {
        // Where it stops, its output's failure most of all: `progress` tells how far it got.
    }
    return progress;
}

}  // namespace zembal
