// The chunked line loop: workers that read and wrap, one writer, as pigz compresses.
//
// The input is cut into chunks of `chunkSize` bytes at fixed offsets, and each chunk is one job.
// A job holds the lines that begin in its chunk: a worker reads the chunk with positioned reads,
// and the byte before it, skips the part of a line that began in the chunk before, and reads on
// past the chunk's end to the newline of its last line (LONGEST_WRAPPABLE_LINE bytes at most: a
// line longer than that fails as it would in order). The workers read their chunks side by
// side, so the reads take every core too. A worker then runs the single-threaded line loop over
// its lines into the job's own output buffer, which so holds what that loop writes for them, up
// to the line that failed, if one did, and the failure.
//
// The writer (the calling thread) takes the jobs in the input's order, waits for each to be done,
// hands its output to the sink and gives the job back. The input ends in the first job in order
// whose reads came to the end of the file: later jobs, which a file that grew or shrank may have
// given bytes, are dropped. A failure (a line too long to wrap, a read error) stops the writer
// in its job, after the lines before it; so does a sink that fails. Whatever ends the run, every
// thread is told to stop, and joined, before the writer returns or throws.
//
// A fixed pool of jobs bounds the memory: a worker starts a chunk only with a free job in hand,
// so no more than `jobs` chunks and their outputs are ever held, whatever the size of the input.
#include "chunked.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "lineloop.hpp"
#include "wrap.hpp"

namespace zembal {
namespace {

// One chunk of the input, and what became of it.
struct Job {
    explicit Job(const Output::Sink& sink) : out(sink) {}

    // Set anew each time a worker takes the job.
    uint64_t chunk = 0;       // its number: it starts at offset + chunk * chunkSize
    bool last = false;        // the input ended in it
    bool readFailed = false;  // a read failed, behind the lines written
    uint64_t end = 0;         // the offset behind the last byte it read
    bool done = false;        // read and wrapped: its output and failure are set
    Output out;               // its output, handed to the sink by the writer
    std::exception_ptr failure;
};

// The jobs and the threads of one run, with the one lock that guards every job's state.
class Pipeline {
public:
    Pipeline(const PositionedReader& read, uint64_t offset, const Output::Sink& sink, int16_t min,
             int16_t max, const ChunkedOptions& options)
        : read_(read), offset_(offset), min_(min), max_(max), chunkSize_(options.chunkSize) {
        for (std::size_t made = 0; made < std::max<std::size_t>(options.jobs, 1); ++made) {
            jobs_.push_back(std::make_unique<Job>(sink));
            free_.push_back(jobs_.back().get());
        }
        // A line loop for each job that can be wrapped at once, made when first needed (a
        // small input needs few), and kept by the worker that used it last where it can: its
        // buffers are then still in that processor's caches.
        mostLoops_ = std::min<std::size_t>(jobs_.size(), options.workers);
        // Room for every loop now: a worker adds its loop to these under the lock, outside the
        // reach of its job's failure, where running out of memory would end the process.
        loops_.reserve(mostLoops_);
        freeLoops_.reserve(mostLoops_);
        threads_.reserve(options.workers);  // one allocation, before the first thread starts
        for (unsigned started = 0; started < options.workers; ++started) {
            // A thread that cannot be started is done without.
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
            } catch (const std::bad_alloc&) {
            }
        }
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;
    ~Pipeline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        freed_.notify_all();  // the workers: the writer, which waits on wrapped_, is this thread
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

    // True when at least one worker runs.
    bool running() const { return !threads_.empty(); }

    // Writes the jobs' output in order until the input ends; throws what a job failed with.
    // Sets `end` to the offset behind the last byte read of the jobs written.
    void writeAll(uint64_t& end) {
        for (uint64_t chunk = 0;; ++chunk) {
            Job* const job = waitFor(chunk);
            end = job->end;
            job->out.flush();
            if (job->failure) {
                std::rethrow_exception(job->failure);
            }
            if (job->readFailed) {
                throw std::runtime_error("the input cannot be read");
            }
            const bool last = job->last;
            giveBack(job);
            if (last) {
                return;
            }
        }
    }

private:
    // A worker's loop: takes the next chunk with a free job, reads and wraps it, until the run
    // stops.
    void work() {
        FedLineLoop* lastLoop = nullptr;
        for (;;) {
            Job* job = nullptr;
            FedLineLoop* loop = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                freed_.wait(lock, [this] {
                    return stopping_ ||
                           (!free_.empty() && (!freeLoops_.empty() || loopsMade_ < mostLoops_));
                });
                if (stopping_) {
                    return;
                }
                job = free_.back();
                free_.pop_back();
                if (freeLoops_.empty()) {
                    ++loopsMade_;  // made below, outside the lock
                } else {
                    auto kept = std::find(freeLoops_.begin(), freeLoops_.end(), lastLoop);
                    if (kept == freeLoops_.end()) {
                        kept = freeLoops_.end() - 1;
                    }
                    loop = *kept;
                    freeLoops_.erase(kept);
                }
                job->chunk = nextChunk_++;
                job->last = job->readFailed = job->done = false;
                job->failure = nullptr;
            }
            std::unique_ptr<FedLineLoop> made;
            try {
                if (loop == nullptr) {
                    made = std::make_unique<FedLineLoop>();
                    loop = made.get();
                }
                wrapChunk(*job, *loop);
            } catch (...) {
                // Handed to the writer, which throws it in its turn.
                job->failure = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                job->done = true;
                if (made) {
                    loops_.push_back(std::move(made));
                } else if (loop == nullptr) {
                    --loopsMade_;  // there was no memory for it
                }
                if (loop != nullptr) {
                    freeLoops_.push_back(loop);
                    lastLoop = loop;
                }
            }
            wrapped_.notify_one();  // the writer is the one that waits
            freed_.notify_one();
        }
    }

    // Reads up to `size` bytes at `at` into `to`, on over short reads; returns the count, fewer
    // only at the end of the input or after a failed read, which sets readFailed.
    std::size_t readFully(Job& job, char* to, std::size_t size, uint64_t at) {
        std::size_t got = 0;
        while (got < size) {
            const std::ptrdiff_t count = read_(to + got, size - got, at + got);
            if (count <= 0) {
                job.readFailed = count < 0;
                break;
            }
            got += static_cast<std::size_t>(count);
        }
        return got;
    }

    // The offset where the first line that begins in the chunk [start, end) begins, or `end`
    // when none does: a line from before runs through the chunk, the input ends (which makes
    // the job the last) or a read fails first.
    uint64_t firstLineStart(Job& job, uint64_t start, uint64_t end) {
        if (job.chunk == 0) {
            return start;  // the input's first line
        }
        char bytes[4096];
        for (uint64_t at = start - 1; at < end;) {  // from the byte before the chunk
            const auto wanted =
                static_cast<std::size_t>(std::min<uint64_t>(sizeof bytes, end - at));
            const std::size_t got = readFully(job, bytes, wanted, at);
            const void* newline = std::memchr(bytes, '\n', got);
            if (newline != nullptr) {
                job.readFailed = false;  // what failed lies behind the newline, read again later
                return at + static_cast<uint64_t>(static_cast<const char*>(newline) - bytes) + 1;
            }
            if (got < wanted) {
                job.last = !job.readFailed;
                return end;
            }
            at += got;
        }
        return end;
    }

    // Reads the lines that begin in the job's chunk and feeds them to its line loop: from the
    // first one to the chunk's end, then on to the newline of the last one, the input's end or a
    // failure (a line too long to wrap fails in the loop once it has more than
    // LONGEST_WRAPPABLE_LINE bytes). The job is the last one when the input ends in it.
    void wrapChunk(Job& job, FedLineLoop& loop) {
        const uint64_t chunkStart = offset_ + job.chunk * chunkSize_;
        const uint64_t chunkEnd = chunkStart + chunkSize_;
        loop.start(job.out, min_, max_);
        uint64_t at = firstLineStart(job, chunkStart, chunkEnd);
        bool lineOpen = false;  // the last byte fed is not a newline
        while (!job.last && !job.readFailed && (at < chunkEnd || lineOpen)) {
            char* const room = loop.readRoom();
            // Up to the chunk's end, then past it a little at a time: only up to the last line's
            // newline is this job's.
            const std::size_t wanted = at < chunkEnd
                                           ? static_cast<std::size_t>(std::min<uint64_t>(
                                                 loop.readRoomSize(), chunkEnd - at))
                                           : std::min<std::size_t>(loop.readRoomSize(), 4096);
            std::size_t got = readFully(job, room, wanted, at);
            if (at >= chunkEnd) {
                const void* newline = std::memchr(room, '\n', got);
                if (newline != nullptr) {
                    got = static_cast<std::size_t>(static_cast<const char*>(newline) - room) + 1;
                    job.readFailed = false;  // what failed lies behind the line
                    lineOpen = false;
                    loop.take(got);
                    at += got;
                    break;
                }
            }
            if (got < wanted && !job.readFailed) {
                job.last = true;
            }
            if (got > 0) {
                lineOpen = room[got - 1] != '\n';  // before take(), which may move the bytes
                loop.take(got);
                at += got;
            }
        }
        if (job.last) {
            loop.finish();
        }
        job.end = at;
    }

    // The job of `chunk`, once it is done.
    Job* waitFor(uint64_t chunk) {
        std::unique_lock<std::mutex> lock(mutex_);
        Job* found = nullptr;
        wrapped_.wait(lock, [&] {
            for (const std::unique_ptr<Job>& job : jobs_) {
                if (job->done && job->chunk == chunk) {
                    found = job.get();
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    void giveBack(Job* job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            free_.push_back(job);  // still done, but with a chunk the writer has passed
        }
        freed_.notify_one();
    }

    const PositionedReader& read_;
    const uint64_t offset_;  // where the first chunk starts
    const int16_t min_;
    const int16_t max_;
    const std::size_t chunkSize_;

    std::mutex mutex_;
    std::condition_variable freed_;    // a job or a loop is free, for the workers
    std::condition_variable wrapped_;  // a job is done, for the writer
    std::vector<std::unique_ptr<Job>> jobs_;
    std::vector<Job*> free_;
    std::vector<std::unique_ptr<FedLineLoop>> loops_;
    std::vector<FedLineLoop*> freeLoops_;
    std::size_t mostLoops_ = 0;
    std::size_t loopsMade_ = 0;  // or being made
    uint64_t nextChunk_ = 0;     // the chunk the next worker to start takes
    bool stopping_ = false;

    std::vector<std::thread> threads_;
};

}  // namespace

ChunkedOptions chunkedOptionsFor(unsigned workers) {
    return {CHUNK_SIZE, workers, std::min<std::size_t>(2 * std::size_t{workers} + 2, MOST_JOBS)};
}

bool runChunkedLoop(const PositionedReader& read, uint64_t offset, const Output::Sink& sink,
                    int16_t min, int16_t max, const ChunkedOptions& options, uint64_t& end) {
    end = offset;
    Pipeline pipeline(read, offset, sink, min, max, options);
    if (!pipeline.running()) {
        return false;
    }
    pipeline.writeAll(end);
    return true;
}

}  // namespace zembal
