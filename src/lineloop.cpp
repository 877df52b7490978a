// The line loop reads the input in large blocks and cuts them into lines in place, so the cost
// per byte is a newline search, the wrapper's copy and the search for a break.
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

#include <cstring>
#include <memory>
#include <stdexcept>

#include "wrap.hpp"

namespace zembal {
namespace {

constexpr std::size_t READ_SIZE = 128 * 1024;
// Room for a partial line held over from the last read, and the next read behind it.
constexpr std::size_t BUFFER_SIZE = 2 * READ_SIZE;
static_assert(LONGEST_WRAPPABLE_LINE < READ_SIZE, "a held line must leave room for a read");

// Writes a newline, the wrapped line and a newline, or nothing when wrapping fails.
void writeFramed(Output& out, const char* line, std::size_t length, int16_t min, int16_t max) {
    char* room = out.claim(wrappedLengthBound(length) + 2);
    room[0] = '\n';
    const std::size_t wrapped = wrapInto(line, length, min, max, room + 1);
    room[wrapped + 1] = '\n';
    out.commit(wrapped + 2);
}

}  // namespace

void runLineLoop(const Reader& read, Output& out, int16_t min, int16_t max) {
    const bool linesUnchanged = min < 0;
    const std::unique_ptr<char[]> buffer(new char[BUFFER_SIZE]);
    char* const data = buffer.get();
    std::size_t begin = 0;      // start of the line in hand
    std::size_t end = 0;        // end of what has been read
    std::size_t searched = 0;   // where the search for the next newline goes on
    bool streaming = false;     // the start of the line in hand is already written
    for (;;) {
        while (const void* found = std::memchr(data + searched, '\n', end - searched)) {
            const std::size_t newline = static_cast<std::size_t>(static_cast<const char*>(found) - data);
            if (streaming) {
                out.write(data + begin, newline - begin);
                out.write("\n", 1);
                streaming = false;
            } else {
                writeFramed(out, data + begin, newline - begin, min, max);
            }
            begin = searched = newline + 1;
        }

        std::size_t held = end - begin;
        if (linesUnchanged && (streaming || held >= READ_SIZE)) {
            if (!streaming) {
                out.write("\n", 1);
                streaming = true;
            }
            out.write(data + begin, held);
            held = 0;
        } else if (!linesUnchanged && held > LONGEST_WRAPPABLE_LINE) {
            throw std::out_of_range("line too long to wrap");
        }
        std::memmove(data, data + end - held, held);
        begin = 0;
        end = searched = held;

        out.flush();
        const std::ptrdiff_t got = read(data + end, BUFFER_SIZE - end);
        if (got < 0) {
            throw std::runtime_error("the input cannot be read");
        }
        if (got == 0) {
            if (streaming) {
                out.write("\n", 1);
            } else if (end > 0) {
                writeFramed(out, data, end, min, max);
            }
            return;
        }
        end += static_cast<std::size_t>(got);
    }
}

}  // namespace zembal
