// The line loop reads the input in large blocks and cuts them into lines in place. Most lines
// cost one pass over their bytes: the search for the newline goes a block of bytes at a time and
// copies each block to the output as it goes, since a short line comes back unchanged. A longer
// line is searched by memchr and then wrapped.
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

// ZEMBAL_WORD_SEARCH asks for the search a machine word at a time even where SSE2 is there, so
// that the tests cover it on every machine.
#if defined(__SSE2__) && !defined(ZEMBAL_WORD_SEARCH)
#define ZEMBAL_SSE2_SEARCH 1
#include <emmintrin.h>
#endif

#include "wrap.hpp"

namespace zembal {
namespace {

constexpr std::size_t READ_SIZE = 128 * 1024;
// Room for a partial line held over from the last read, and the next read behind it.
constexpr std::size_t BUFFER_SIZE = 2 * READ_SIZE;
static_assert(LONGEST_WRAPPABLE_LINE < READ_SIZE, "a held line must leave room for a read");

// Bytes that blocks may be read and written past the end of a line, into room that follows:
// the input buffer and every claim on the output have this many more (bounds asserted below).
constexpr std::size_t SLACK = 96;
// How far a line is searched block by block before memchr takes over.
constexpr std::size_t QUICK_REACH = 128;

// Lines are searched for their newline a block at a time, and each block is copied to the
// output as it is searched. With SSE2 (every x86-64 processor, and the 32-bit build asks for it)
// a block is 64 bytes compared 16 at a time; elsewhere it is a machine word.
#ifdef ZEMBAL_SSE2_SEARCH
// Four 16-byte parts with one test: most lines are over within 64 bytes, so most lines cost no
// decision that depends on their length.
constexpr std::size_t BLOCK_SIZE = 64;

// Copies the block at `from` to `to`; returns the offset of its first newline, or BLOCK_SIZE.
inline std::size_t copyBlockUpToNewline(const char* from, char* to) {
    const __m128i newline = _mm_set1_epi8('\n');
    uint64_t newlines = 0;
    for (std::size_t part = 0; part < BLOCK_SIZE; part += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + part));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + part), bytes);
        const auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)));
        newlines |= static_cast<uint64_t>(found) << part;
    }
    return newlines != 0 ? static_cast<std::size_t>(__builtin_ctzll(newlines)) : BLOCK_SIZE;
}
#else
using Word = std::size_t;
constexpr std::size_t BLOCK_SIZE = sizeof(Word);
constexpr Word ONES = ~Word(0) / 0xFF;  // 0x0101...01
constexpr Word NEWLINES = ONES * '\n';
constexpr Word LOW_SEVEN_BITS = ONES * 0x7F;

// The high bit of every byte of `word` that is zero, and no other bit. (The shorter form
// (w - ONES) & ~w may also mark a 0x01 byte behind a zero one, which is harmless only where
// the first byte is the lowest.) No byte carries into the next: each sum stays below 0x100.
inline Word zeroBytes(Word word) {
    return ~(((word & LOW_SEVEN_BITS) + LOW_SEVEN_BITS) | word | LOW_SEVEN_BITS);
}

// The offset of the first byte in memory that `marks` has its high bit set in; `marks` is not 0.
inline std::size_t firstMarkedByte(Word marks) {
    const auto bits = static_cast<unsigned long long>(marks);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // The first byte is the highest; the 64-bit count sees the zero bits above a narrower word.
    constexpr int UNUSED_BITS = 64 - 8 * static_cast<int>(sizeof(Word));
    return static_cast<std::size_t>(__builtin_clzll(bits) - UNUSED_BITS) / 8;
#else
    return static_cast<std::size_t>(__builtin_ctzll(bits)) / 8;
#endif
}

// Copies the word at `from` to `to`; returns the offset of its first newline, or BLOCK_SIZE.
inline std::size_t copyBlockUpToNewline(const char* from, char* to) {
    Word word;
    std::memcpy(&word, from, BLOCK_SIZE);
    std::memcpy(to, &word, BLOCK_SIZE);
    const Word newlines = zeroBytes(word ^ NEWLINES);  // newline bytes become 0
    return newlines != 0 ? firstMarkedByte(newlines) : BLOCK_SIZE;
}
#endif

// The search's last block starts at the sentinel newline at the end of the data at the latest,
// so it reads up to BLOCK_SIZE bytes from there on; its copy starts one byte behind the output
// written so far (room for the line's first newline) and so writes BLOCK_SIZE + 1 bytes past it.
// A wrapped line ends with the wrapper's own blocks, a newline after it.
static_assert(SLACK >= BLOCK_SIZE + 1, "the newline search's last block must fit");
static_assert(SLACK >= WRAP_SLACK + 2, "the wrapper's blocks and the newlines around must fit");

// Writes a newline, the wrapped line and a newline at `to`, which has room for
// wrappedLengthBound(length) + 2 + SLACK bytes, and returns the end of what it wrote. Throws what
// the wrapper throws. With `copied` set, `to` already holds the line behind the first newline.
inline char* frameLine(char* to, const char* line, std::size_t length, int16_t min, int16_t max,
                       bool copied) {
    *to++ = '\n';
    if (comesBackUnchanged(length, min)) {
        if (!copied) {
            std::memcpy(to, line, length);
        }
        to += length;
    } else {
        to += wrapInto(line, length, min, max, to);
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

// Writes every complete line of data[begin, end) framed to `out` and returns where the first
// incomplete line begins. `data` has SLACK bytes of room past `end`; a newline put at `end` stops
// every search there.
std::size_t writeCompleteLines(char* data, std::size_t begin, std::size_t end, Output& out,
                               int16_t min, int16_t max) {
    data[end] = '\n';
    // Every line of n bytes and its newline give at most 2n + 2 bytes.
    WrittenLines lines{out, out.claim(2 * (end - begin) + SLACK), nullptr};
    lines.end = lines.start;
    std::size_t lineStart = begin;
    for (;;) {
        char* const copy = lines.end + 1;  // behind the line's first newline
        std::size_t at = lineStart;
        std::size_t found = copyBlockUpToNewline(data + at, copy);
        while (found == BLOCK_SIZE && at + BLOCK_SIZE - lineStart < QUICK_REACH) {
            at += BLOCK_SIZE;
            found = copyBlockUpToNewline(data + at, copy + (at - lineStart));
        }
        const bool copied = found < BLOCK_SIZE;
        std::size_t newline = at + found;
        if (!copied) {
            newline = static_cast<std::size_t>(
                static_cast<const char*>(std::memchr(data + newline, '\n', end + 1 - newline)) -
                data);
        }
        if (newline >= end) {
            return lineStart;
        }
        lines.end = frameLine(lines.end, data + lineStart, newline - lineStart, min, max, copied);
        lineStart = newline + 1;
    }
}

// Writes a line that is not ended by a newline.
void writeLastLine(Output& out, const char* line, std::size_t length, int16_t min, int16_t max) {
    char* const to = out.claim(wrappedLengthBound(length) + 2 + SLACK);
    out.commit(static_cast<std::size_t>(frameLine(to, line, length, min, max, false) - to));
}

}  // namespace

void runLineLoop(const Reader& read, Output& out, int16_t min, int16_t max) {
    const bool linesUnchanged = min < 0;
    const std::unique_ptr<char[]> buffer(new char[BUFFER_SIZE + SLACK]());
    char* const data = buffer.get();
    std::size_t end = 0;     // end of what has been read
    bool streaming = false;  // the start of the line in hand is already written
    for (;;) {
        std::size_t begin = 0;  // start of the line in hand
        if (streaming) {
            const void* found = std::memchr(data, '\n', end);
            begin = found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : end;
            out.write(data, begin);
            if (found) {
                out.write("\n", 1);
                streaming = false;
                ++begin;
            }
        }
        if (!streaming) {
            begin = writeCompleteLines(data, begin, end, out, min, max);
        }

        const std::size_t held = end - begin;
        if (linesUnchanged && !streaming && held >= READ_SIZE) {
            // Too long to hold: written as it arrives, since it comes back unchanged.
            out.write("\n", 1);
            out.write(data + begin, held);
            streaming = true;
            begin = end;
        } else if (!linesUnchanged && held > LONGEST_WRAPPABLE_LINE) {
            throw std::out_of_range("line too long to wrap");
        }
        end -= begin;
        std::memmove(data, data + begin, end);

        out.flush();
        const std::ptrdiff_t got = read(data + end, BUFFER_SIZE - end);
        if (got < 0) {
            throw std::runtime_error("the input cannot be read");
        }
        if (got == 0) {
            if (streaming) {
                out.write("\n", 1);
            } else if (end > 0) {
                writeLastLine(out, data, end, min, max);
            }
            return;
        }
        end += static_cast<std::size_t>(got);
    }
}

}  // namespace zembal
