// The chunked line loop: workers that read and wrap, one writer, as pigz compresses.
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
// The writer (the calling thread) takes the jobs in the input's order, waits for each to be done,
// hands its output to the run's one output and frees the job. The input ends in the first job in
// order whose reads came to the end of the file: later jobs, which a file that grew or shrank may
// have given bytes, are dropped. A failure (a line too long to wrap, a read error) stops the
// writer in its job, with the lines before it in the output, unwritten, so that the failure's
// message leaves with them as it does in order; so does an output that fails.
//
// Memory. Every job, with room for the most output its lines can give (outputRoomForJob), every
// worker's line loop and the room in the run's output for a failing job's lines are made before
// the first read, and chunk k always goes to job k % jobs. So the memory is bounded by the plan,
// whatever the input, and a worker allocates nothing while it wraps (but for a failure's
// exception). Where the memory cannot be had, the run is not started, and is tried with fewer
// workers. The workers' threads have small stacks (WORKER_STACK_SIZE).
//
// The jobs and who holds them. A job is in one of three states:
//   FREE   waiting for its next chunk; nobody touches what it holds.
//   TAKEN  a worker took it, with its chunk's number, under the lock; from then on that worker
//          alone reads and writes what it holds (its output, offsets and failure), unlocked.
//   DONE   the worker has marked it so under the lock, and let go of it; from then on the writer
//          alone reads what it holds, and makes it FREE again, under the lock, once its output
//          is handed on.
// So the mutex guards the states, the chunks' numbers, the next chunk to take and the stop; what
// a job holds passes between a worker and the writer with the lock taken in between.
//
// Why the writer's next chunk always comes: say it waits for chunk k. If a worker took k, that
// worker ends it without waiting on anything (its reads are bounded) and marks it DONE. If none
// did, every chunk before k is written and its job FREE, so k is the next chunk to take and its
// job, k % jobs, is FREE: a worker takes it as soon as it looks. Every worker looks when it ends
// a chunk, and each job freed wakes one worker that waits, so there are never fewer wakes than
// chunks to take. Workers wait for nothing but the next chunk's job, the writer for nothing but
// its next chunk.
//
// A job whose chunk ended the input or failed is never freed: the run ends in it. So the job
// that a worker takes holds no end and no failure from its chunk before.
//
// Every way the run ends (the input's end, a job's failure, an output that failed) passes through
// the pipeline's destructor, which tells the workers to stop and joins them.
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

    // The holder's: the worker's while TAKEN, the writer's while DONE.
    bool last = false;        // the input ended in it
    bool readFailed = false;  // a read failed, behind the lines written
    uint64_t begin = 0;       // offsets in the input: where its lines begin,
    uint64_t written = 0;     // behind its last line written (where a failing line begins),
    uint64_t read = 0;        // and behind the last byte it read
    Output out{[](const char*, std::size_t) { return false; }};  // handed on by takeFrom()
    std::exception_ptr failure;
};

class Pipeline;

// A thread that wraps, with its own line loop.
struct Worker {
    Pipeline& pipeline;
    FedLineLoop loop;
    platform::Thread thread;

    explicit Worker(Pipeline& of) : pipeline(of) {}
};

// The jobs and the workers of one run.
class Pipeline {
public:
    // Makes every job, its room and the workers' loops, and room in `out` for a failing job's
    // lines; throws std::bad_alloc where the memory cannot be had.
    Pipeline(const PositionedReader& read, uint64_t offset, int16_t min, int16_t max,
             const ChunkedPlan& plan, Output& out)
        : read_(read), offset_(offset), min_(min), max_(max), chunkSize_(plan.chunkSize) {
        const std::size_t room = outputRoomForJob(plan.chunkSize);
        jobs_.reserve(plan.jobs);
        for (std::size_t made = 0; made < plan.jobs; ++made) {
            jobs_.push_back(std::make_unique<Job>());
            jobs_.back()->out.reserve(room);
        }
        workers_.reserve(plan.workers);
        for (unsigned made = 0; made < plan.workers; ++made) {
            workers_.push_back(std::make_unique<Worker>(*this));
        }
        out.reserve(room + MESSAGE_ROOM);
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;
    ~Pipeline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        freed_.notify_all();
        for (const std::unique_ptr<Worker>& worker : workers_) {
            worker->thread.join();
        }
    }

    // Starts the workers' threads; returns how many started.
    unsigned start() {
        unsigned started = 0;
        for (const std::unique_ptr<Worker>& worker : workers_) {
            const auto run = [](void* context) {
                Worker& self = *static_cast<Worker*>(context);
                self.pipeline.work(self.loop);
            };
            started += worker->thread.start(run, worker.get(), WORKER_STACK_SIZE) ? 1 : 0;
        }
        return started;
    }

    // Hands the jobs' output to `out` in order until the input ends; throws what a job failed
    // with, its lines before the failure in `out`, unflushed. Sets `progress` as it goes.
    void writeAll(Output& out, InputProgress& progress) {
        for (uint64_t chunk = 0;; ++chunk) {
            Job& job = waitFor(chunk);
            if (job.failure || job.readFailed) {
                note(job, progress);
                out.takeFrom(job.out, false);
                if (job.failure) {
                    std::rethrow_exception(job.failure);
                }
                throw InputUnreadable();
            }
            out.takeFrom(job.out, true);
            note(job, progress);
            if (job.last) {
                return;
            }
            release(job);
        }
    }

    // How often the jobs' outputs grew past their room.
    std::size_t growths() const {
        std::size_t grown = 0;
        for (const std::unique_ptr<Job>& job : jobs_) {
            grown += job->out.growths();
        }
        return grown;
    }

private:
    Job& jobOf(uint64_t chunk) { return *jobs_[static_cast<std::size_t>(chunk % jobs_.size())]; }

    // A worker's loop: takes the next chunk once its job is free, reads and wraps it, until the
    // run stops.
    void work(FedLineLoop& loop) noexcept {
        for (;;) {
            Job* job = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                freed_.wait(lock, [this] {
                    return stopping_ || jobOf(nextChunk_).state == Job::State::FREE;
                });
                if (stopping_) {
                    return;
                }
                job = &jobOf(nextChunk_);
                assert(job->state == Job::State::FREE && "a worker takes only a free job");
                job->state = Job::State::TAKEN;
                job->chunk = nextChunk_++;
            }
            loop.start(job->out, min_, max_);
            try {
                wrapChunk(*job, loop);
            } catch (...) {
                // Handed to the writer, which throws it in its turn.
                job->failure = std::current_exception();
            }
            job->written = job->begin + loop.handled();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                assert(job->state == Job::State::TAKEN && "only its worker ends a job");
                job->state = Job::State::DONE;
            }
            wrapped_.notify_one();  // the writer is the one that waits
        }
    }

    // The offset where the first line that begins in the chunk [start, end) begins. Where none
    // does, `end` when a line from before runs through the chunk, and where the search stopped
    // when the input ends (which makes the job the last) or a read fails first.
    uint64_t firstLineStart(Job& job, uint64_t start, uint64_t end) {
        if (job.chunk == 0) {
            return start;  // the input's first line
        }
        char bytes[READ_PAST_STEP];
        for (uint64_t at = start - 1; at < end;) {  // from the byte before the chunk
            const auto wanted =
                static_cast<std::size_t>(std::min<uint64_t>(sizeof bytes, end - at));
            const ReadToNewline got = readToNewline(read_, bytes, wanted, at);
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

    // Reads the lines that begin in the job's chunk and feeds them to the line loop: from the
    // first one to the chunk's end, then on to the newline of the last one, the input's end or a
    // failure (a line too long to wrap fails in the loop once it has more than
    // LONGEST_WRAPPABLE_LINE bytes). The job is the last one when the input ends in it. Keeps
    // the job's `read` behind the bytes read, whatever the loop throws.
    void wrapChunk(Job& job, FedLineLoop& loop) {
        const uint64_t chunkStart = offset_ + job.chunk * chunkSize_;
        const uint64_t chunkEnd = chunkStart + chunkSize_;
        job.read = job.begin = firstLineStart(job, chunkStart, chunkEnd);
        uint64_t& at = job.read;
        bool lineOpen = false;  // the last byte fed is not a newline
        while (!job.last && !job.readFailed && (at < chunkEnd || lineOpen)) {
            char* const room = loop.readRoom();
            // Up to the chunk's end, then past it a little at a time: only up to the last line's
            // newline is this job's, and what ends or fails behind that newline is not its own.
            std::size_t got = 0;
            if (at < chunkEnd) {
                const auto wanted = static_cast<std::size_t>(
                    std::min<uint64_t>(loop.readRoomSize(), chunkEnd - at));
                got = readFully(read_, room, wanted, at, job.readFailed);
                job.last = got < wanted && !job.readFailed;
            } else {
                const std::size_t wanted = std::min(loop.readRoomSize(), READ_PAST_STEP);
                const ReadToNewline read = readToNewline(read_, room, wanted, at);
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

    // Counts the job's lines as written, and its bytes as read.
    void note(const Job& job, InputProgress& progress) const {
        progress.written = std::max(progress.written, job.written - offset_);
        progress.read = std::max(progress.read, job.read - offset_);
    }

    // The job of `chunk`, once it is done.
    Job& waitFor(uint64_t chunk) {
        Job& job = jobOf(chunk);
        std::unique_lock<std::mutex> lock(mutex_);
        wrapped_.wait(lock, [&] { return job.state == Job::State::DONE && job.chunk == chunk; });
        return job;
    }

    // Hands a job whose output is written back to the workers, for the chunk `jobs` later.
    void release(Job& job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            assert(job.state == Job::State::DONE && "the writer frees only a job it has written");
            job.state = Job::State::FREE;
        }
        freed_.notify_one();
    }

    const PositionedReader& read_;
    const uint64_t offset_;  // where the first chunk starts
    const int16_t min_;
    const int16_t max_;
    const std::size_t chunkSize_;

    std::mutex mutex_;
    std::condition_variable freed_;    // the next chunk's job is free, or the run stops: workers
    std::condition_variable wrapped_;  // a job is done: the writer
    uint64_t nextChunk_ = 0;           // the chunk the next worker to look takes
    bool stopping_ = false;

    std::vector<std::unique_ptr<Job>> jobs_;
    std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace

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

ChunkedPlan chunkedPlanFor(unsigned threads) {
    const std::size_t jobs = std::min<std::size_t>(2 * std::size_t{threads} + 2, MOST_JOBS);
    return {CHUNK_SIZE, static_cast<unsigned>(std::min<std::size_t>(threads, jobs)), jobs};
}

std::optional<ChunkedPlan> smallerPlan(const ChunkedPlan& plan) {
    if (plan.workers <= 2) {
        return std::nullopt;
    }
    const ChunkedPlan half = chunkedPlanFor(std::max(plan.workers / 2, 2u));
    return ChunkedPlan{plan.chunkSize, half.workers, std::min(plan.jobs, half.jobs)};
}

std::optional<ChunkedPlan> planChunkedRun(std::optional<uint64_t> bytesLeft, int16_t min,
                                          unsigned threadsAsked,
                                          const std::function<unsigned()>& processors,
                                          std::optional<uint64_t> memoryLeft) {
    const auto fits = [&memoryLeft](const ChunkedPlan& plan) {
        return !memoryLeft || memoryFor(plan) + MEMORY_MARGIN <= *memoryLeft;
    };
    // Two threads must fit before the processors are counted, which takes memory of its own.
    if (!bytesLeft || *bytesLeft <= CHUNKED_THRESHOLD || min < 0 || threadsAsked == 1 ||
        !fits(chunkedPlanFor(2))) {
        return std::nullopt;
    }
    const unsigned threads =
        threadsAsked == 0 ? std::min(processors(), DEFAULT_MOST_THREADS) : threadsAsked;
    if (threads < 2) {
        return std::nullopt;
    }
    std::optional<ChunkedPlan> plan = chunkedPlanFor(threads);
    while (plan && !fits(*plan)) {
        plan = smallerPlan(*plan);
    }
    return plan;
}

uint64_t memoryFor(const ChunkedPlan& plan) {
    const uint64_t room = outputRoomForJob(plan.chunkSize);
    return plan.jobs * room + plan.workers * uint64_t{FedLineLoop::memory() + WORKER_STACK_SIZE} +
           room + MESSAGE_ROOM;
}

std::size_t outputRoomForJob(std::size_t chunkSize) {
    return outputRoomFor(chunkSize + LONGEST_WRAPPABLE_LINE + READ_PAST_STEP);
}

void runChunkedLoop(const PositionedReader& read, uint64_t offset, Output& out, int16_t min,
                    int16_t max, const ChunkedPlan& plan, InputProgress& progress,
                    ChunkedRun& run) {
    progress = {};
    run = {};
    for (std::optional<ChunkedPlan> tried = plan; tried; tried = smallerPlan(*tried)) {
        std::unique_ptr<Pipeline> pipeline;
        try {
            pipeline = std::make_unique<Pipeline>(read, offset, min, max, *tried, out);
        } catch (const std::bad_alloc&) {
            continue;  // not enough memory for this many: fewer workers, or in order on one thread
        }
        run.workers = pipeline->start();
        run.ran = run.workers > 0;
        if (run.ran) {
            const auto counted = onScopeExit([&] { run.growths = pipeline->growths(); });
            pipeline->writeAll(out, progress);
        }
        return;
    }
}

}  // namespace zembal
