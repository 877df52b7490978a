// What the unit tests and the fuzz targets share, with no test framework behind it: a check that
// ends the program, an output that keeps what it is handed, parameter sets made record by record,
// and the scan's maps and the wrapper's result made the slow way, byte by byte, to hold the fast
// ones against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cmdline.hpp"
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
            return true;
        });
    }
};

// An argument's record as the parse leaves it: what it was recognised as, the error found in it
// and its number (-1: none). Its position is the one setOf gives it.
inline ArgumentRecord record(ParamKind kind, ErrorCode code, std::string text, int32_t value = -1) {
    return ArgumentRecord{0, kind, code, std::move(text), value};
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

}  // namespace zembal::test
