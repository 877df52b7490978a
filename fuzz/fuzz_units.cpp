// Fuzz target for the counting modes. The first four bytes are the minimum and the maximum (16
// bits each, little-endian), the fifth the mode (even: characters, odd: columns), the sixth the
// size of the reads (below 128: 1 to 16 bytes, else all the room the loop offers); the rest is the
// input, which the line loop wraps in the mode's units. Beyond "no crash", its output must be the
// input framed as the loop frames lines, each line a newline, its pieces and a newline, and each
// line's pieces what the rule of the pieces allows, walked along the line's units as the Unicode
// layer finds them (characters, each 1 wide; extended grapheme clusters, as wide as their columns):
//   - the pieces are the line's bytes in order; only blank units (a space or a tab alone) are
//     dropped, one at a break, every one right after a hard cut;
//   - no piece ends inside a well-formed UTF-8 sequence, nor in columns inside a cluster;
//   - a rest of at most MIN columns is the last piece, as it is; a negative minimum leaves the
//     line whole, and a window MAX - MIN that is negative in 16 bits makes the rest one piece (one
//     of 0, which the command line never gives, cuts after MAX columns, as bytes are cut);
//   - otherwise a piece ends at the first blank with from MIN to MAX - 1 before it, unless a NUL
//     with MIN or more before it comes first, or it is the longest run of whole units no wider
//     than MAX; only a first unit wider than MAX, with the zero-width units right after it, is a
//     wider piece;
//   - the units a line's pieces take before its last one are no more than 32767.
// A line that fails ends the run: the lines before it written, nothing of it; it must be one that
// may fail (more units than positions reach, or more bytes than the loop holds; lengths of 0 and
// 0).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "failures.hpp"
#include "lineloop.hpp"
#include "output.hpp"
#include "support.hpp"
#include "unicode.hpp"
#include "unit_lines.hpp"
#include "wrap.hpp"

namespace {

using zembal::CountingMode;
using zembal::test::require;
using zembal::test::Unit;
using zembal::test::unitsOf;

// Where the line's characters begin (and its end): no piece may end elsewhere, in any mode.
std::vector<bool> characterStarts(const std::string& line) {
    std::vector<bool> starts(line.size() + 1, false);
    zembal::unicode::forEachCharacter(
        line.data(), line.size(),
        [&](std::size_t begin, std::size_t, unsigned) { starts[begin] = true; });
    starts[line.size()] = true;
    return starts;
}

// Hands out the input in reads of `size` bytes, or of all the room the loop offers where `size`
// is 0.
struct Reads {
    const std::string& input;
    std::size_t size;
    std::size_t offset = 0;

    std::ptrdiff_t operator()(char* buffer, std::size_t room) {
        const std::size_t count = std::min({size == 0 ? room : size, room, input.size() - offset});
        std::memcpy(buffer, input.data() + offset, count);
        offset += count;
        return static_cast<std::ptrdiff_t>(count);
    }
};

// Walks the output written for `line` from `at` on, piece by piece, and aborts where the rule of
// the pieces does not allow it; returns where the output for the next line begins.
std::size_t checkLine(const std::string& output, std::size_t at, const std::string& line,
                      CountingMode mode, int16_t min, int16_t max) {
    require(at < output.size() && output[at] == '\n');
    ++at;
    std::size_t from = 0;  // the line's bytes from here on are still to be written
    if (min >= 0) {
        const std::vector<Unit> units = unitsOf(mode, line);
        const std::vector<bool> characterAt = characterStarts(line);
        // The unit that begins at each byte, or none; the line's end is one past the last unit.
        std::vector<std::size_t> unitAt(line.size() + 1, std::string::npos);
        for (std::size_t unit = 0; unit < units.size(); ++unit) {
            unitAt[units[unit].begin] = unit;
        }
        unitAt[line.size()] = units.size();
        const auto widthOf = [&units](std::size_t first, std::size_t end) {
            std::size_t width = 0;
            for (std::size_t unit = first; unit < end; ++unit) {
                width += units[unit].width;
            }
            return width;
        };
        const auto least = static_cast<std::size_t>(min);
        const auto window =
            static_cast<int16_t>(static_cast<uint16_t>(max) - static_cast<uint16_t>(min));
        const std::size_t most = window >= 0 ? least + static_cast<std::size_t>(window) : 0;
        std::size_t first = 0;     // the unit that begins the rest
        std::size_t position = 0;  // the units the pieces have taken
        std::size_t restWidth = widthOf(0, units.size());
        while (restWidth > least) {
            const std::size_t newline = output.find('\n', at);
            require(newline != std::string::npos);
            const std::size_t length = newline - at;
            from = units[first].begin;
            require(from + length <= line.size() &&
                    line.compare(from, length, output, at, length) == 0);
            require(characterAt[from + length]);
            const std::size_t cut = unitAt[from + length];
            require(cut != std::string::npos);  // no cluster parted
            const std::size_t width = widthOf(first, cut);
            std::size_t next = cut;  // the unit that begins the next rest
            if (window < 0) {
                require(cut == units.size());  // no search: the whole rest
            } else {
                // No blank among the piece's units that the search passes before a NUL ends it.
                bool nulFirst = false;
                std::size_t before = 0;
                for (std::size_t unit = first; unit < cut && before <= most - 1; ++unit) {
                    if (before >= least && units[unit].nul) {
                        nulFirst = true;
                        break;
                    }
                    require(before < least || !units[unit].blank);
                    before += units[unit].width;
                }
                const bool atBreak = cut < units.size() && units[cut].blank && !nulFirst &&
                                     width >= least && width <= most - 1;
                if (atBreak) {
                    next = cut + 1;  // the one blank dropped
                } else {
                    // A hard cut: the longest run of whole units no wider than MAX, or than a first
                    // unit wider than that, which only units of width 0 follow.
                    const std::size_t limit = std::max(most, units[first].width);
                    require(cut > first && width <= limit);
                    require(cut == units.size() || width + units[cut].width > limit);
                    for (std::size_t unit = first + 1; width > most && unit < cut; ++unit) {
                        require(units[unit].width == 0);
                    }
                    while (next < units.size() && units[next].blank) {
                        ++next;  // every blank right after the cut dropped
                    }
                }
            }
            position += next - first;
            require(position <= zembal::LARGEST_POSITION);
            restWidth -= widthOf(first, next);
            first = next;
            from = first < units.size() ? units[first].begin : line.size();
            at = newline + 1;
        }
    }
    // The last piece: the rest as it is, then the newline that ends the line's output.
    const std::size_t rest = line.size() - from;
    require(at + rest < output.size() && output.compare(at, rest, line, from, rest) == 0);
    at += rest;
    require(output[at] == '\n');
    return at + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 6) {
        return 0;
    }
    const auto min = static_cast<int16_t>(data[0] | data[1] << 8);
    const auto max = static_cast<int16_t>(data[2] | data[3] << 8);
    const CountingMode mode = data[4] % 2 == 0 ? CountingMode::CHARACTERS : CountingMode::COLUMNS;
    const std::size_t readSize = data[5] < 128 ? 1u + data[5] % 16u : 0;
    const std::string input(reinterpret_cast<const char*>(data) + 6, size - 6);

    zembal::test::Capture captured;
    zembal::Output out = captured.output();
    bool tooLong = false;
    bool invalid = false;
    try {
        zembal::InputProgress progress;
        zembal::runLineLoop(Reads{input, readSize}, out, min, max, progress, mode);
    } catch (const zembal::LineTooLong&) {
        tooLong = true;
    } catch (const std::invalid_argument&) {
        invalid = true;
    }
    out.flush();

    const std::string& output = captured.written;
    std::size_t at = 0;
    for (std::size_t start = 0; start < input.size();) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) {
            end = input.size();
        }
        const std::string line = input.substr(start, end - start);
        if ((tooLong || invalid) && at == output.size()) {
            // The line that failed, of which nothing is written.
            require(!tooLong || unitsOf(mode, line).size() > zembal::LARGEST_POSITION ||
                    line.size() > zembal::longestWrappableLine(mode));
            require(!invalid || (min == 0 && max == 0));
            return 0;
        }
        at = checkLine(output, at, line, mode, min, max);
        start = end + 1;
    }
    require(!tooLong && !invalid);
    require(at == output.size());
    return 0;
}
