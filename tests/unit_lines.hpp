// Lines as the counting modes see them, for the tests and the fuzz targets alike: a code point's
// UTF-8, and a line's units as the Unicode layer finds them over the whole line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "unicode.hpp"
#include "wrap.hpp"

namespace zembal::test {

// The bytes of `codePoint` by the bit patterns of UTF-8, surrogates too (which make ill-formed
// bytes), written apart from the decoder, to check it against.
inline std::string utf8Of(char32_t codePoint) {
    std::string bytes;
    if (codePoint < 0x80) {
        bytes += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        bytes += static_cast<char>(0xC0 | codePoint >> 6);
        bytes += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        bytes += static_cast<char>(0xE0 | codePoint >> 12);
        bytes += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        bytes += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        bytes += static_cast<char>(0xF0 | codePoint >> 18);
        bytes += static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
        bytes += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        bytes += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return bytes;
}

// One unit of a line, as the rule of the pieces sees it.
struct Unit {
    std::size_t begin;
    std::size_t end;
    std::size_t width;
    bool blank;  // a space or a tab, alone
    bool nul;
};

// The units of `line` in `mode` (characters or columns), found by the Unicode layer over the
// whole line.
inline std::vector<Unit> unitsOf(CountingMode mode, const std::string& line) {
    std::vector<Unit> units;
    const auto add = [&](std::size_t begin, std::size_t end, unsigned width) {
        const bool alone = end == begin + 1;
        units.push_back({begin, end, mode == CountingMode::CHARACTERS ? 1u : width,
                         alone && (line[begin] == ' ' || line[begin] == '\t'),
                         alone && line[begin] == '\0'});
    };
    if (mode == CountingMode::CHARACTERS) {
        unicode::forEachCharacter(line.data(), line.size(), add);
    } else {
        unicode::forEachCluster(line.data(), line.size(), add);
    }
    return units;
}

}  // namespace zembal::test
