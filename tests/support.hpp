// What the unit tests and the fuzz targets share, with no test framework behind it: a check that
// ends the program, an output that keeps what it is handed, parameter sets made record by record,
// the scan's maps and the wrapper's result made the slow way, byte by byte, to hold the fast ones
// against, and a file with faults to run the chunked loop and the loop in order over, side by side.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "chunked.hpp"
#include "cmdline.hpp"
#include "failures.hpp"
#include "lineloop.hpp"
#include "output.hpp"
#include "scan.hpp"
#include "wrap.hpp"

namespace zembal::test {

// Ends the program when `holds` is false: a fuzz target's finding.
inline void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// Everything an output handed on, all together and flush by flush.
struct Capture {
    std::string written;
    std::vector<std::string> flushes;

    // An output whose flushes land here; this capture must outlive it.
    Output output() {
        return Output([this](const char* data, std::size_t size) {
            written.append(data, size);
            flushes.emplace_back(data, size);
            return size;
        });
    }
};

// An argument's record as the parse leaves it: what it was recognised as, the number of the
// error found in it (0: none) and its number (-1: none). Its position is the one setOf gives it.
inline ArgumentRecord record(ParamKind kind, int16_t code, std::string text, int32_t value = -1) {
    return ArgumentRecord{0, kind, static_cast<ErrorCode>(code), std::move(text), value};
}

// A set holding `records` as the parse of their command line would: in that order, at positions
// 1, 2, ..., with the argument count the program name and these arguments make.
inline ParameterSet setOf(std::vector<ArgumentRecord> records) {
    ParameterSet set(static_cast<int32_t>(records.size() + 1));
    for (std::size_t at = 0; at < records.size(); ++at) {
        records[at].position = static_cast<int16_t>(at + 1);
    }
    set.arguments = std::move(records);
    return set;
}

// A stop: where the search for a break ends.
inline bool isStopByte(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\0';
}

struct ByteMaps {
    std::vector<MapWord> newlines;
    std::vector<MapWord> stops;
};

// The maps of `text` made byte by byte: a word for every SCAN_BLOCK bytes begun, and
// `spareWords` more of zeros behind them.
inline ByteMaps mapsByBytes(const std::string& text, std::size_t spareWords = 0) {
    const std::size_t words = blocksOf(text.size()) + spareWords;
    ByteMaps maps{std::vector<MapWord>(words), std::vector<MapWord>(words)};
    for (std::size_t at = 0; at < text.size(); ++at) {
        const MapWord bit = MapWord(1) << (at % SCAN_BLOCK);
        if (text[at] == '\n') {
            maps.newlines[at / SCAN_BLOCK] |= bit;
        }
        if (isStopByte(text[at])) {
            maps.stops[at / SCAN_BLOCK] |= bit;
        }
    }
    return maps;
}

// `line` wrapped by wrapInto with a stop map made byte by byte instead of by the scan, the line
// and the result in room of the size the wrapper asks for. `mayHoldNul` false promises that no
// stop is a NUL byte.
inline std::string wrapByBytes(const std::string& line, int16_t min, int16_t max,
                               bool mayHoldNul = true) {
    // The map up to the word of the byte behind the line, as the line loop has it, and the words
    // the wrapper reads ahead.
    const std::vector<MapWord> stops = mapsByBytes(line + '\n', StopMap::READ_AHEAD_WORDS).stops;
    const std::string padded = paddedForWrap(line);
    std::string wrapped(wrappedLengthBound(line.size()) + WRAP_SLACK, '\0');
    wrapped.resize(wrapInto(padded.data(), line.size(), StopMap{stops.data(), 0, mayHoldNul}, min,
                            max, &wrapped[0]));
    return wrapped;
}

// A file read by positioned reads, with faults at chosen offsets: reads from `failAt` on fail,
// and reads from `goneFrom` up to `goneTo` find the file's end (a file truncated while it is read,
// whose later chunks were read before). A read ends at the first such offset.
//
// It also changes between two reads, at once or at a chosen moment: it holds only
// `heldBytes` bytes until a read finds its end there, and then all of `bytes`; a read that starts
// from `waitAt` on, before that end, first waits (a second at most) for it to grow: a file that
// grows while a reader behind reads on. And it shrinks to `shrinkTo` bytes once a read has ended
// with the byte at `shrinkAfter`: a file truncated between two reads. Once a read has ended with
// the byte at `changeAfter`, its bytes are those of `changed` (as long as `bytes`): a file
// rewritten in place between two reads. A read from `hangFrom` on (one that does not fail first)
// waits until release(), a minute at most: a read that a slow or hung file system holds.
struct FakeFile {
    static constexpr std::size_t NONE = std::string::npos;

    std::string bytes;
    std::size_t failAt = NONE;
    std::size_t goneFrom = NONE;
    std::size_t goneTo = NONE;
    std::size_t heldBytes = NONE;
    std::size_t waitAt = NONE;
    std::size_t shrinkAfter = NONE;
    std::size_t shrinkTo = 0;
    std::size_t changeAfter = NONE;
    std::string changed{};
    std::size_t hangFrom = NONE;

    std::ptrdiff_t readAt(char* buffer, std::size_t size, uint64_t at) const {
        const auto offset = static_cast<std::size_t>(at);
        if (offset >= waitAt && offset < heldBytes) {
            std::unique_lock<std::mutex> lock(changes_.mutex);
            changes_.grown.wait_for(lock, std::chrono::seconds(1),
                                    [this] { return changes_.grew; });
        }
        if (offset >= failAt) {
            return -1;
        }
        if (offset >= hangFrom) {
            std::unique_lock<std::mutex> lock(changes_.mutex);
            ++changes_.hanging;
            if (!changes_.released.wait_for(lock, std::chrono::minutes(1),
                                            [this] { return changes_.isReleased; })) {
                changes_.hungForAMinute = true;
            }
            --changes_.hanging;
        }
        const std::size_t length = lengthNow();
        if (offset >= length || (offset >= goneFrom && offset < goneTo)) {
            found(offset);
            return 0;
        }
        std::size_t count = std::min({size, length - offset, failAt - offset});
        if (offset < goneFrom) {
            count = std::min(count, goneFrom - offset);
        }
        std::memcpy(buffer, (rewrittenNow() ? changed : bytes).data() + offset, count);
        if (offset + count == shrinkAfter + 1) {
            std::lock_guard<std::mutex> lock(changes_.mutex);
            changes_.shrunk = true;
        }
        if (changeAfter != NONE && offset <= changeAfter && changeAfter < offset + count) {
            std::lock_guard<std::mutex> lock(changes_.mutex);
            changes_.rewritten = true;
        }
        return static_cast<std::ptrdiff_t>(count);
    }

    // Lets every read that hangs go on.
    void release() const {
        {
            std::lock_guard<std::mutex> lock(changes_.mutex);
            changes_.isReleased = true;
        }
        changes_.released.notify_all();
    }
    bool released() const {
        std::lock_guard<std::mutex> lock(changes_.mutex);
        return changes_.isReleased;
    }
    // A read hung for a minute without a release.
    bool hungForAMinute() const {
        std::lock_guard<std::mutex> lock(changes_.mutex);
        return changes_.hungForAMinute;
    }

    // How it has changed so far: its own, for reads on several threads at once.
    struct Changes {
        std::mutex mutex;
        std::condition_variable grown;
        std::condition_variable released;
        bool grew = false;
        bool shrunk = false;
        bool rewritten = false;
        bool isReleased = false;
        bool hungForAMinute = false;
        int hanging = 0;
    };
    mutable Changes changes_{};

    bool rewrittenNow() const {
        if (changeAfter == NONE) {
            return false;
        }
        std::lock_guard<std::mutex> lock(changes_.mutex);
        return changes_.rewritten;
    }

    std::size_t lengthNow() const {
        std::lock_guard<std::mutex> lock(changes_.mutex);
        if (shrinkAfter != NONE && changes_.shrunk) {
            return shrinkTo;
        }
        return heldBytes != NONE && !changes_.grew ? heldBytes : bytes.size();
    }

    // A read found the end at `offset`: a file that holds back its bytes there now has them all.
    void found(std::size_t offset) const {
        if (heldBytes == NONE || offset != heldBytes) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(changes_.mutex);
            changes_.grew = true;
        }
        changes_.grown.notify_all();
    }
};

// How a run ended: normally, or by one of the failures the loops throw.
enum class Ending { NORMAL, LINE_TOO_LONG, READ_ERROR, NO_MEMORY, OUTPUT_ERROR, OTHER };

template <typename Run>
Ending endingOf(Run run) {
    try {
        run();
    } catch (const LineTooLong&) {
        return Ending::LINE_TOO_LONG;
    } catch (const OutputFailed&) {
        return Ending::OUTPUT_ERROR;
    } catch (const InputUnreadable&) {
        return Ending::READ_ERROR;
    } catch (const std::bad_alloc&) {
        return Ending::NO_MEMORY;
    } catch (...) {
        return Ending::OTHER;
    }
    return Ending::NORMAL;
}

// A run of a loop over a FakeFile: the bytes written, how it ended, and how far it got.
struct LoopRun {
    std::string written;
    Ending ending = Ending::NORMAL;
    InputProgress progress;
    ChunkedRun chunked;  // the chunked loop's account of itself
};

// The loop in order over `file`, counting in `mode`'s units, reading `readSize` bytes at a time.
inline LoopRun inOrder(const FakeFile& file, int16_t min, int16_t max,
                       CountingMode mode = CountingMode::BYTES, std::size_t readSize = 1000) {
    LoopRun run;
    Capture capture;
    Output out = capture.output();
    uint64_t offset = 0;
    run.ending = endingOf([&] {
        runLineLoop(
            [&](char* buffer, std::size_t size) {
                const std::ptrdiff_t got = file.readAt(buffer, std::min(size, readSize), offset);
                offset += got > 0 ? static_cast<uint64_t>(got) : 0;
                return got;
            },
            out, min, max, run.progress, mode);
    });
    (void)endingOf([&] { out.flush(); });
    run.written = capture.written;
    return run;
}

// A regular file as a run's output, written at positions: it takes `room` bytes in all (a full
// file system past them), and the byte at `badAt` cannot be written (a write over it stops there,
// one that does not cover it is written whole). It begins with `bytes`, the offset at their end.
struct FakeOutputFile {
    static constexpr uint64_t NONE = ~uint64_t{0};

    explicit FakeOutputFile(std::string before = "") : bytes(std::move(before)) {}

    std::string bytes;
    uint64_t room = NONE;
    uint64_t badAt = NONE;
    uint64_t offset = bytes.size();

    OutputFile asOutputFile() {
        OutputFile file;
        file.start = bytes.size();
        offset = bytes.size();
        file.writeAt = [this](const char* data, std::size_t size, uint64_t at) {
            std::lock_guard<std::mutex> lock(mutex_);
            uint64_t end = std::min(at + size, std::max(at, room));
            if (at <= badAt && badAt < end) {
                end = badAt;
            }
            const auto count = static_cast<std::size_t>(end - at);
            if (bytes.size() < at + count) {
                bytes.resize(static_cast<std::size_t>(at + count), '\0');  // a hole reads as NULs
            }
            std::memcpy(&bytes[static_cast<std::size_t>(at)], data, count);
            return count;
        };
        file.seek = [this](uint64_t at) {
            std::lock_guard<std::mutex> lock(mutex_);
            offset = at;
        };
        return file;
    }

private:
    std::mutex mutex_;
};

// The chunked loop over `file`, with `plan` (in its mode), into an output that holds its bytes to
// the end, or into `into` at positions; it waits for the workers a failure leaves running, which
// read `file`.
inline LoopRun chunked(const FakeFile& file, int16_t min, int16_t max, const ChunkedPlan& plan,
                       FakeOutputFile* into = nullptr) {
    LoopRun run;
    Capture capture;
    Output out = capture.output();
    const std::size_t start = into ? into->bytes.size() : 0;
    const OutputFile outputFile = into ? into->asOutputFile() : OutputFile{};
    run.ending = endingOf([&] {
        runChunkedLoop([&file](char* buffer, std::size_t size,
                               uint64_t at) { return file.readAt(buffer, size, at); },
                       0, out, into ? &outputFile : nullptr, min, max, plan, run.progress,
                       run.chunked);
    });
    awaitWorkersLeft(run.chunked);
    (void)endingOf([&] { out.flush(); });
    run.written = into ? into->bytes.substr(start) + capture.written : capture.written;
    return run;
}

// Where a run over `file` that got as far as `progress` leaves it when it is standard input: behind
// the lines written, and after a failure inside a line read on to that line's end, or to where
// reads fail or the file ends first.
inline uint64_t offsetLeft(const FakeFile& file, const InputProgress& progress, Ending ending) {
    if (ending == Ending::NORMAL || ending == Ending::OUTPUT_ERROR ||
        progress.read <= progress.written) {
        return progress.written;
    }
    const std::size_t stop = std::min(file.bytes.size(), file.failAt);
    const std::size_t newline = file.bytes.find('\n', static_cast<std::size_t>(progress.written));
    return newline < stop ? newline + 1 : stop;
}

}  // namespace zembal::test
