// The line loop reads the input in large blocks and cuts them into lines in place. Each block
// read is scanned once into bit maps of its newlines and of its stops (blanks and NUL bytes):
// the lines are found in the newline map with bit operations, and the wrapper finds the breaks
// in the stop map, so no byte is searched twice. A line that comes back unchanged is copied in
// blocks of LINE_BLOCK bytes, most lines in one.
//
// Output is flushed whenever the loop is about to wait for more input, not after every line:
// the lines already in memory are written in one go, and each line's output is on standard
// output before the program waits for the next line. A slow source, such as a terminal or
// `tail -f`, so sees every line answered at once.
//
// Memory stays bounded whatever the input: a line that would be wrapped is held whole, but no
// line longer than LONGEST_WRAPPABLE_LINE can be, so the loop fails it as soon as it is known to
// be that long; a line that comes back unchanged (a negative minimum) is written as it arrives.
#include "lineloop.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "scan.hpp"
#include "wrap.hpp"

namespace zembal {
namespace {

constexpr std::size_t READ_SIZE = 128 * 1024;
// Room for a partial line held over from the last read, and the next read behind it. The held
// line is moved to the front by whole blocks, so that its maps move with it word by word: it
// starts within the first SCAN_BLOCK bytes.
constexpr std::size_t BUFFER_SIZE = 2 * READ_SIZE + SCAN_BLOCK;
static_assert(LONGEST_WRAPPABLE_LINE < READ_SIZE, "a held line must leave room for a read");

// An unchanged line is copied in blocks of this many bytes: with the usual minimum, 72, every one
// fits in one, so the copy costs no decision that goes wrong.
constexpr std::size_t LINE_BLOCK = 80;

// Bytes that blocks may be read and written past the end of a line, into room that follows:
// the input buffer and every claim on the output have this many more. The scan's last block
// and the copy of an unchanged line read up to SCAN_BLOCK - 1 and LINE_BLOCK - 1 bytes past the
// end of the data; that copy writes up to LINE_BLOCK - 1 bytes past the line's output, the
// wrapper WRAP_SLACK.
constexpr std::size_t SLACK = 128;
static_assert(SLACK >= SCAN_BLOCK, "the scan's last block must fit");
static_assert(SLACK >= LINE_BLOCK, "the copies of unchanged lines must fit");
static_assert(SLACK >= WRAP_SLACK + 2, "the wrapper's blocks and the newlines around must fit");

// Copies the `count` bytes at `from` to `to` in blocks of LINE_BLOCK, at least one: reads and
// writes up to LINE_BLOCK - 1 bytes more. Most lines are shorter than a block, and a fixed
// block costs no decision that depends on their length.
inline void copyLine(char* to, const char* from, std::size_t count) {
    const char* const fromEnd = from + count;
    do {
        std::memcpy(to, from, LINE_BLOCK);
        to += LINE_BLOCK;
        from += LINE_BLOCK;
    } while (from < fromEnd);
}

// Writes a newline, the wrapped line and a newline at `to`, which has room for
// wrappedLengthBound(length) + 2 + SLACK bytes, and returns the end of what it wrote. Throws what
// the wrapper throws. The line starts at byte `lineStart` of the input in hand, whose stops
// `stopWords` maps.
inline char* frameLine(char* to, const char* line, std::size_t length, const MapWord* stopWords,
                       std::size_t lineStart, bool nulBytes, int16_t min, int16_t max) {
    *to++ = '\n';
    if (comesBackUnchanged(length, min)) {
        copyLine(to, line, length);
        to += length;
    } else {
        to += wrapInto(line, length, StopMap{stopWords, lineStart, nulBytes}, min, max, to);
    }
    *to++ = '\n';
    return to;
}

// The lines written into the output so far; committed when it goes out of scope, so that a line
// whose wrapping fails leaves the lines before it written and nothing of itself.
struct WrittenLines {
    Output& out;
    char* const start;
    char* end;
    ~WrittenLines() { out.commit(static_cast<std::size_t>(end - start)); }
};

// The input in hand and its maps. Bytes [begin, end) are still to be handled; a newline put at
// `end` (the sentinel) ends every line search there. Word k of the maps stands for bytes
// [SCAN_BLOCK * k, SCAN_BLOCK * (k + 1)) and is valid up to the sentinel's word.
struct InputBuffer {
    // Up to the sentinel's word, and the words that the wrapper (one) and the line loop
    // (LineCursor::REFILLS) read ahead.
    static constexpr std::size_t WORDS = BUFFER_SIZE / SCAN_BLOCK + 1 + 2;
    // The bytes start on a cache line. So the scan's blocks never straddle two lines, and a read
    // lands a whole number of blocks away from where its bytes sit in the file's pages, since
    // the bytes are moved by whole blocks: a kernel copy that lands 1 to 31 bytes past its
    // source's place in a page takes several times as long on some processors.
    static constexpr std::size_t ALIGNMENT = 64;
    static_assert(ALIGNMENT % SCAN_BLOCK == 0, "a block may not straddle two cache lines");
    std::unique_ptr<char[]> bytes{new char[BUFFER_SIZE + SLACK + ALIGNMENT]()};
    char* const start =
        bytes.get() +
        (ALIGNMENT - reinterpret_cast<uintptr_t>(bytes.get()) % ALIGNMENT) % ALIGNMENT;
    std::unique_ptr<MapWord[]> newlines{new MapWord[WORDS]()};
    std::unique_ptr<MapWord[]> stops{new MapWord[WORDS]()};
    std::size_t begin = 0;
    std::size_t end = 0;
    bool nulBytes = false;  // a NUL byte has been read: a stop may be one

    char* data() { return start; }

    // Maps what was read behind `from`, the end before the read, and puts the sentinel at end.
    void mapFrom(std::size_t from) {
        const std::size_t first = from / SCAN_BLOCK;
        const std::size_t last = end / SCAN_BLOCK;  // the sentinel's block
        // The sentinel, and behind it to the end of its block bytes that the maps leave out: no
        // newline, no stop and no NUL.
        data()[end] = '\n';
        std::memset(data() + end + 1, 'x', (last + 1) * SCAN_BLOCK - end - 1);
        nulBytes |= scanBlocks(data() + first * SCAN_BLOCK, last + 1 - first, &newlines[first],
                               &stops[first]);
    }

    // Moves what is still to be handled to the front, by whole blocks, with its maps.
    void dropHandled() {
        const std::size_t firstWord = begin / SCAN_BLOCK;
        const std::size_t shift = firstWord * SCAN_BLOCK;
        std::memmove(data(), data() + shift, end + 1 - shift);  // and the sentinel
        const std::size_t words = end / SCAN_BLOCK + 1 - firstWord;
        std::memmove(&newlines[0], &newlines[firstWord], words * sizeof(MapWord));
        std::memmove(&stops[0], &stops[firstWord], words * sizeof(MapWord));
        begin -= shift;
        end -= shift;
    }
};

// Where the line loop is in the input in hand: the start of the next line, and the newlines not
// yet passed in the map word of the block that starts at `block`.
struct LineCursor {
    static constexpr std::size_t REFILLS = 64 / MAP_BITS;
    static_assert(REFILLS <= 2, "the input's maps have two words to spare");

    const char* lineStart;
    const MapWord* word;
    const char* block;
    MapWord found;

    // Passes the next newline and returns where it is.
    const char* nextNewline() {
        while (found == 0) {
            found = *++word;  // the sentinel ends this
            block += SCAN_BLOCK;
        }
        const char* const newline = block + lowestBit(found);
        found &= found - 1;
        // Most lines end within the next 64 bytes: once this block has no newline left, the next
        // one's are taken without a branch, which would go wrong about as often as not, and so
        // on up to REFILLS words ahead.
        for (std::size_t refill = 0; refill < REFILLS; ++refill) {
            const MapWord spent = MapWord(0) - (found == 0);  // all ones when none is left
            found |= word[1] & spent;
            word += spent & 1;
            block += spent & SCAN_BLOCK;
        }
        return newline;
    }
};

// Writes the lines from the cursor on that come back unchanged, framed, at `to`, up to `end` or
// the first line longer than `longest`; returns the end of what it wrote and sets `newline` to
// that line's end, with the cursor at its start. The loop of most lines, kept out of line and
// apart from the wrapping so that the compiler gives its few values the registers: a 32-bit
// build has few, and ran up to 7 percent slower with the wrapping in the same loop.
__attribute__((noinline)) char* writeUnchangedLines(LineCursor& cursor, const char* end,
                                                    std::size_t longest, char* to,
                                                    const char*& newline) {
    LineCursor at = cursor;
    for (;;) {
        const char* const found = at.nextNewline();
        const auto length = static_cast<std::size_t>(found - at.lineStart);
        if (found >= end || length > longest) {
            newline = found;
            cursor = at;
            return to;
        }
        *to++ = '\n';
        copyLine(to, at.lineStart, length);
        to += length;
        *to++ = '\n';
        at.lineStart = found + 1;
    }
}

// Writes every complete line of the input in hand framed to `out` and returns where the first
// incomplete line begins.
std::size_t writeCompleteLines(InputBuffer& input, Output& out, int16_t min, int16_t max) {
    const char* const data = input.data();
    const char* const end = data + input.end;
    // Every line of n bytes and its newline give at most 2n + 2 bytes.
    WrittenLines lines{out, out.claim(2 * (input.end - input.begin) + SLACK), nullptr};
    char* to = lines.start;
    const std::size_t first = input.begin;
    LineCursor cursor{data + first, &input.newlines[first / SCAN_BLOCK],
                      data + (first - first % SCAN_BLOCK),
                      input.newlines[first / SCAN_BLOCK] & (~MapWord(0) << (first % SCAN_BLOCK))};
    const std::size_t longestUnchanged = min < 0 ? ~std::size_t(0) : static_cast<std::size_t>(min);
    for (;;) {
        const char* newline = nullptr;
        to = writeUnchangedLines(cursor, end, longestUnchanged, to, newline);
        lines.end = to;  // what stays written should this line's wrapping fail
        if (newline >= end) {
            return static_cast<std::size_t>(cursor.lineStart - data);
        }
        to = frameLine(to, cursor.lineStart, static_cast<std::size_t>(newline - cursor.lineStart),
                       input.stops.get(), static_cast<std::size_t>(cursor.lineStart - data),
                       input.nulBytes, min, max);
        cursor.lineStart = newline + 1;
    }
}

// Writes the line in hand, which is not ended by a newline.
void writeLastLine(InputBuffer& input, Output& out, int16_t min, int16_t max) {
    const std::size_t length = input.end - input.begin;
    char* const to = out.claim(wrappedLengthBound(length) + 2 + SLACK);
    out.commit(static_cast<std::size_t>(frameLine(to, input.data() + input.begin, length,
                                                  input.stops.get(), input.begin, input.nulBytes,
                                                  min, max) -
                                        to));
}

}  // namespace

void runLineLoop(const Reader& read, Output& out, int16_t min, int16_t max) {
    const bool linesUnchanged = min < 0;
    InputBuffer input;
    char* const data = input.data();
    input.mapFrom(0);
    bool streaming = false;  // the start of the line in hand is already written
    for (;;) {
        if (streaming) {
            const void* found = std::memchr(data + input.begin, '\n', input.end - input.begin);
            const std::size_t stop =
                found ? static_cast<std::size_t>(static_cast<const char*>(found) - data)
                      : input.end;
            out.write(data + input.begin, stop - input.begin);
            input.begin = stop;
            if (found) {
                out.write("\n", 1);
                streaming = false;
                ++input.begin;
            }
        }
        if (!streaming) {
            input.begin = writeCompleteLines(input, out, min, max);
        }

        const std::size_t held = input.end - input.begin;
        if (linesUnchanged && !streaming && held >= READ_SIZE) {
            // Too long to hold: written as it arrives, since it comes back unchanged.
            out.write("\n", 1);
            out.write(data + input.begin, held);
            streaming = true;
            input.begin = input.end;
        } else if (!linesUnchanged && held > LONGEST_WRAPPABLE_LINE) {
            throw std::out_of_range("line too long to wrap");
        }
        input.dropHandled();

        out.flush();
        const std::ptrdiff_t got = read(data + input.end, BUFFER_SIZE - input.end);
        if (got < 0) {
            throw std::runtime_error("the input cannot be read");
        }
        if (got == 0) {
            if (streaming) {
                out.write("\n", 1);
            } else if (input.end > input.begin) {
                writeLastLine(input, out, min, max);
            }
            return;
        }
        const std::size_t before = input.end;
        input.end += static_cast<std::size_t>(got);
        input.mapFrom(before);
    }
}

}  // namespace zembal
