// The model follows doc/counting.md section by section, each in a function of its own: the
// strict decoder of "UTF-8, decoded strictly", the widths of "Widths", the clusters of
// "Clusters", the units and blanks of "ZEMBAL_COUNT" and "Blanks and NUL bytes", the three steps
// of "The rule of the pieces", then "Lengths past 32767" and "Limits". Its Unicode data comes
// from the Unicode Character Database's own files, read when the model is made. It shares
// nothing with the program's sources or tables: where the two disagree, the documents say which
// is wrong.
#include "counting_model.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace zembal::test {
namespace {

constexpr uint32_t CODE_POINTS = 0x110000;

// The fields of one data line, split at ';' and trimmed of spaces, its comment left out.
std::vector<std::string> fieldsOf(const std::string& line) {
    const std::string data = line.substr(0, line.find('#'));
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (true) {
        const std::size_t end = data.find(';', at);
        std::string field = data.substr(at, end == std::string::npos ? end : end - at);
        const std::size_t first = field.find_first_not_of(" \t");
        const std::size_t last = field.find_last_not_of(" \t\r");
        fields.push_back(first == std::string::npos ? "" : field.substr(first, last - first + 1));
        if (end == std::string::npos) {
            return fields;
        }
        at = end + 1;
    }
}

uint32_t hexValue(const std::string& text) {
    return static_cast<uint32_t>(std::stoul(text, nullptr, 16));
}

// The code points "XXXX" or "XXXX..YYYY" of a data line's first field.
std::pair<uint32_t, uint32_t> rangeOf(const std::string& field) {
    const std::size_t dots = field.find("..");
    if (dots == std::string::npos) {
        return {hexValue(field), hexValue(field)};
    }
    return {hexValue(field.substr(0, dots)), hexValue(field.substr(dots + 2))};
}

// Calls `each(first, last, fields)` for every data line of the file at `path`.
template <typename Each>
void forEachDataLine(const std::string& path, Each each) {
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    std::string line;
    while (std::getline(file, line)) {
        const std::vector<std::string> fields = fieldsOf(line);
        if (fields.size() < 2 || fields[0].empty()) {
            continue;
        }
        const auto [first, last] = rangeOf(fields[0]);
        each(first, last, fields);
    }
}

// What doc/counting.md's table of widths asks of the general category (UnicodeData.txt).
enum CategoryClass : uint8_t { CATEGORY_OTHER, CATEGORY_CONTROL, CATEGORY_ZERO_WIDTH };

// UnicodeData.txt: one code point a line, or a range as a pair of lines "<..., First>" and
// "<..., Last>". Code points it does not list are unassigned, Cn.
std::vector<CategoryClass> readCategories(const std::string& directory) {
    std::vector<CategoryClass> categories(CODE_POINTS, CATEGORY_OTHER);
    const std::string path = directory + "/UnicodeData.txt";
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    std::string line;
    uint32_t rangeFirst = 0;
    while (std::getline(file, line)) {
        const std::vector<std::string> fields = fieldsOf(line);
        if (fields.size() < 3) {
            continue;
        }
        const uint32_t codePoint = hexValue(fields[0]);
        const std::string& name = fields[1];
        const std::string& category = fields[2];
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ", First>") == 0) {
            rangeFirst = codePoint;
            continue;
        }
        const bool last = name.size() > 7 && name.compare(name.size() - 7, 7, ", Last>") == 0;
        const CategoryClass kind = category == "Cc" ? CATEGORY_CONTROL
                                   : category == "Mn" || category == "Me" || category == "Cf"
                                       ? CATEGORY_ZERO_WIDTH
                                       : CATEGORY_OTHER;
        for (uint32_t at = last ? rangeFirst : codePoint; at <= codePoint; ++at) {
            categories[at] = kind;
        }
    }
    return categories;
}

// EastAsianWidth.txt: W or F (wide, fullwidth); every code point it does not list is N.
std::vector<bool> readWide(const std::string& directory) {
    std::vector<bool> wide(CODE_POINTS, false);
    forEachDataLine(directory + "/EastAsianWidth.txt",
                    [&wide](uint32_t first, uint32_t last, const std::vector<std::string>& fields) {
                        for (uint32_t at = first; at <= last; ++at) {
                            wide[at] = fields[1] == "W" || fields[1] == "F";
                        }
                    });
    return wide;
}

GraphemeBreak graphemeBreakNamed(const std::string& name) {
    static const std::pair<const char*, GraphemeBreak> NAMES[] = {
        {"CR", GB_CR},
        {"LF", GB_LF},
        {"Control", GB_CONTROL},
        {"Extend", GB_EXTEND},
        {"ZWJ", GB_ZWJ},
        {"Regional_Indicator", GB_REGIONAL_INDICATOR},
        {"Prepend", GB_PREPEND},
        {"SpacingMark", GB_SPACING_MARK},
        {"L", GB_L},
        {"V", GB_V},
        {"T", GB_T},
        {"LV", GB_LV},
        {"LVT", GB_LVT},
    };
    for (const auto& [text, value] : NAMES) {
        if (name == text) {
            return value;
        }
    }
    throw std::runtime_error("GraphemeBreakProperty.txt: an unknown value " + name);
}

// doc/counting.md, Widths: the first row of its table that applies.
uint8_t widthOf(uint32_t codePoint, CategoryClass category, bool wide) {
    if (category == CATEGORY_CONTROL) {
        return 1;
    }
    if (codePoint == 0x00AD) {
        return 1;  // the soft hyphen, a format character that is still 1 wide
    }
    if (category == CATEGORY_ZERO_WIDTH) {
        return 0;
    }
    if ((codePoint >= 0x1160 && codePoint <= 0x11FF) ||
        (codePoint >= 0xD7B0 && codePoint <= 0xD7FF)) {
        return 0;  // Hangul medial vowels and final consonants
    }
    return wide ? 2 : 1;
}

bool isContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

// doc/counting.md, UTF-8, decoded strictly: the length of the well-formed sequence of table 3-7
// that begins at `at`, or 0 where none does.
std::size_t sequenceAt(const std::string& bytes, std::size_t at, uint32_t& codePoint) {
    const auto byte = [&bytes, at](std::size_t offset) {
        return at + offset < bytes.size() ? static_cast<unsigned char>(bytes[at + offset]) : 0;
    };
    const unsigned char lead = byte(0);
    if (lead <= 0x7F) {
        codePoint = lead;
        return 1;
    }
    // The second byte's range by the lead (table 3-7), and the sequence's length.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // U+0800 and on: no overlong form
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;   // U+10000 and on
        high = lead == 0xF4 ? 0x8F : 0xBF;  // up to U+10FFFF
    } else {
        return 0;  // a continuation byte, C0, C1, F5 to FF: no sequence begins with it
    }
    if (at + length > bytes.size() || !isContinuation(byte(1), low, high)) {
        return 0;
    }
    for (std::size_t offset = 2; offset < length; ++offset) {
        if (!isContinuation(byte(offset))) {
            return 0;
        }
    }
    codePoint = length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
    for (std::size_t offset = 1; offset < length; ++offset) {
        codePoint = codePoint << 6 | (byte(offset) & 0x3Fu);
    }
    return length;
}

// The positions of the line loop and the wrapper are 16-bit (doc/counting.md, Limits).
constexpr std::size_t LARGEST_POSITION = 32767;
constexpr uint32_t NEGATIVE_FROM = 32768;  // a length from here on reaches the wrapper negative

std::string bytesOf(const std::string& line, const std::vector<Unit>& units, std::size_t from,
                    std::size_t to) {
    if (from == to) {
        return "";
    }
    return line.substr(units[from].begin, units[to - 1].end - units[from].begin);
}

// The width of the units before each unit, and of them all at the end: widthBefore[to] -
// widthBefore[from] is the width of the units from `from` up to `to`.
std::vector<int64_t> widthsBefore(const std::vector<Unit>& units) {
    std::vector<int64_t> before(units.size() + 1, 0);
    for (std::size_t at = 0; at < units.size(); ++at) {
        before[at + 1] = before[at] + units[at].width;
    }
    return before;
}

// Step 2, a break: the index of the blank that breaks the rest that begins at `rest`, or none
// (no blank there, or a NUL byte before it).
std::optional<std::size_t> breakOf(const std::vector<Unit>& units, std::size_t rest, int min,
                                   int max, Steps* steps) {
    int before = 0;  // the width of the units before this one in the rest
    for (std::size_t at = rest; at < units.size() && before <= max - 1; ++at) {
        if (before >= min && (units[at].blank || units[at].nul)) {
            if (units[at].nul) {
                if (steps != nullptr) {
                    ++steps->stopsAtNul;
                }
                return std::nullopt;
            }
            return at;
        }
        before += units[at].width;
    }
    return std::nullopt;
}

}  // namespace

UnicodeTables::UnicodeTables(const std::string& directory) : table_(CODE_POINTS) {
    const std::vector<CategoryClass> categories = readCategories(directory);
    const std::vector<bool> wide = readWide(directory);
    for (uint32_t at = 0; at < CODE_POINTS; ++at) {
        table_[at].width = widthOf(at, categories[at], wide[at]);
    }
    forEachDataLine(directory + "/auxiliary/GraphemeBreakProperty.txt",
                    [this](uint32_t first, uint32_t last, const std::vector<std::string>& fields) {
                        for (uint32_t at = first; at <= last; ++at) {
                            table_[at].graphemeBreak = graphemeBreakNamed(fields[1]);
                        }
                    });
    forEachDataLine(directory + "/emoji/emoji-data.txt",
                    [this](uint32_t first, uint32_t last, const std::vector<std::string>& fields) {
                        for (uint32_t at = first; at <= last; ++at) {
                            if (fields[1] == "Emoji") {
                                table_[at].emoji = true;
                            } else if (fields[1] == "Extended_Pictographic") {
                                table_[at].pictographic = true;
                            }
                        }
                    });
}

std::vector<Character> decodeStrictly(const std::string& bytes) {
    std::vector<Character> characters;
    characters.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        uint32_t codePoint = 0;
        const std::size_t length = sequenceAt(bytes, at, codePoint);
        if (length == 0) {
            // One byte of an ill-formed sequence is a unit by itself; reading goes on at the
            // very next byte.
            characters.push_back({at, at + 1, static_cast<unsigned char>(bytes[at]), true});
            ++at;
        } else {
            characters.push_back({at, at + length, codePoint, false});
            at += length;
        }
    }
    return characters;
}

BreakClass breakClassOf(const Character& character, const UnicodeTables& tables) {
    if (character.illFormed) {
        return {GB_CONTROL, false};
    }
    const CodePointData& data = tables.of(character.codePoint);
    return {data.graphemeBreak, data.pictographic};
}

std::vector<bool> clusterStarts(const std::vector<BreakClass>& classes) {
    std::vector<bool> starts(classes.size(), true);
    // Regional indicators in a row that end at the character before, for GB12 and GB13; and
    // whether the characters before end in Extended_Pictographic Extend*, and then a ZWJ, for
    // GB11.
    std::size_t indicators = 0;
    bool pictographicThenExtends = false;
    bool pictographicThenZwj = false;
    for (std::size_t at = 1; at < classes.size(); ++at) {
        const GraphemeBreak before = classes[at - 1].graphemeBreak;
        const GraphemeBreak after = classes[at].graphemeBreak;
        // The state after the character before.
        indicators = before == GB_REGIONAL_INDICATOR ? indicators + 1 : 0;
        pictographicThenZwj = before == GB_ZWJ && pictographicThenExtends;
        pictographicThenExtends =
            classes[at - 1].pictographic || (before == GB_EXTEND && pictographicThenExtends);
        const bool control = [](GraphemeBreak kind) {
            return kind == GB_CONTROL || kind == GB_CR || kind == GB_LF;
        }(before);
        bool joined;
        if (before == GB_CR && after == GB_LF) {
            joined = true;  // GB3
        } else if (control || after == GB_CONTROL || after == GB_CR || after == GB_LF) {
            joined = false;  // GB4, GB5
        } else if (before == GB_L &&
                   (after == GB_L || after == GB_V || after == GB_LV || after == GB_LVT)) {
            joined = true;  // GB6
        } else if ((before == GB_LV || before == GB_V) && (after == GB_V || after == GB_T)) {
            joined = true;  // GB7
        } else if ((before == GB_LVT || before == GB_T) && after == GB_T) {
            joined = true;  // GB8
        } else if (after == GB_EXTEND || after == GB_ZWJ) {
            joined = true;  // GB9
        } else if (after == GB_SPACING_MARK) {
            joined = true;  // GB9a
        } else if (before == GB_PREPEND) {
            joined = true;  // GB9b
        } else if (pictographicThenZwj && classes[at].pictographic) {
            joined = true;  // GB11
        } else if (before == GB_REGIONAL_INDICATOR && after == GB_REGIONAL_INDICATOR) {
            joined = indicators % 2 == 1;  // GB12, GB13: an odd number in a row before
        } else {
            joined = false;  // GB999
        }
        starts[at] = !joined;
    }
    return starts;
}

std::vector<Unit> unitsOf(const std::string& line, CountingMode mode, const UnicodeTables& tables) {
    std::vector<Unit> units;
    const auto isBlankByte = [](char byte) { return byte == ' ' || byte == '\t'; };
    if (mode == CountingMode::BYTES) {
        for (std::size_t at = 0; at < line.size(); ++at) {
            units.push_back({at, at + 1, 1, isBlankByte(line[at]), line[at] == '\0'});
        }
        return units;
    }
    const std::vector<Character> characters = decodeStrictly(line);
    if (mode == CountingMode::CHARACTERS) {
        for (const Character& character : characters) {
            const bool oneByte = character.end - character.begin == 1 && !character.illFormed;
            units.push_back({character.begin, character.end, 1,
                             oneByte && isBlankByte(line[character.begin]),
                             oneByte && line[character.begin] == '\0'});
        }
        return units;
    }
    std::vector<BreakClass> classes;
    classes.reserve(characters.size());
    for (const Character& character : characters) {
        classes.push_back(breakClassOf(character, tables));
    }
    const std::vector<bool> starts = clusterStarts(classes);
    for (std::size_t first = 0; first < characters.size();) {
        std::size_t end = first + 1;
        while (end < characters.size() && !starts[end]) {
            ++end;
        }
        // doc/counting.md, Widths: 2 for a pair of regional indicators or U+FE0F right after a
        // character of the Emoji property; else the widest character's; an ill-formed byte 1.
        int width = 0;
        std::size_t indicators = 0;
        bool emojiWithSelector = false;
        for (std::size_t at = first; at < end; ++at) {
            const Character& character = characters[at];
            if (character.illFormed) {
                width = std::max(width, 1);
                continue;
            }
            const CodePointData& data = tables.of(character.codePoint);
            width = std::max(width, static_cast<int>(data.width));
            indicators += data.graphemeBreak == GB_REGIONAL_INDICATOR;
            emojiWithSelector =
                emojiWithSelector ||
                (character.codePoint == 0xFE0F && at > first && !characters[at - 1].illFormed &&
                 tables.of(characters[at - 1].codePoint).emoji);
        }
        if (indicators >= 2 || emojiWithSelector) {
            width = 2;
        }
        const Character& only = characters[first];
        const bool oneByte = end == first + 1 && only.end - only.begin == 1 && !only.illFormed;
        units.push_back({characters[first].begin, characters[end - 1].end, width,
                         oneByte && isBlankByte(line[only.begin]),
                         oneByte && line[only.begin] == '\0'});
        first = end;
    }
    return units;
}

std::size_t lineByteLimit(CountingMode mode) {
    switch (mode) {
        case CountingMode::BYTES:
            return 65534;
        case CountingMode::CHARACTERS:
            return 4 * 65534;
        default:
            return 1048576;
    }
}

LinePieces piecesOf(const std::string& line, CountingMode mode, uint32_t min, uint32_t max,
                    const UnicodeTables& tables, Steps* steps) {
    Steps ignored;
    Steps& seen = steps != nullptr ? *steps : ignored;
    // Lengths past 32767: a minimum of 32768 or more leaves every line unchanged, of any length,
    // written as it arrives; the line loop's limit holds for every other line.
    if (min >= NEGATIVE_FROM) {
        ++seen.unchangedByMinimum;
        return {{line}, false};
    }
    if (line.size() > lineByteLimit(mode)) {
        ++seen.failedAtBytes;
        return {{}, true};
    }
    const std::vector<Unit> units = unitsOf(line, mode, tables);
    const std::vector<int64_t> widthBefore = widthsBefore(units);
    const int least = static_cast<int>(min);
    const int most = static_cast<int>(max);
    // A maximum 32768 or more above the minimum takes a line wider than the minimum whole, as one
    // piece, and an empty line after it; the piece counts toward the limit as any other does.
    if (max - min >= NEGATIVE_FROM) {
        if (widthBefore.back() <= least) {
            ++seen.lastPieces;
            return {{line}, false};
        }
        ++seen.wholeByWindow;
        if (units.size() > LARGEST_POSITION) {
            ++seen.failedAtPositions;
            return {{}, true};
        }
        return {{line, ""}, false};
    }
    LinePieces cut;
    std::size_t rest = 0;     // the first unit of the rest
    std::size_t counted = 0;  // the units the pieces before the rest took, and their blanks
    while (true) {
        // Step 1: a rest of MIN or less is the last piece, as it is, and is not counted.
        if (widthBefore.back() - widthBefore[rest] <= least) {
            ++seen.lastPieces;
            seen.emptyLastPieces += rest == units.size();
            cut.pieces.push_back(bytesOf(line, units, rest, units.size()));
            seen.linesPast32767Units += units.size() > LARGEST_POSITION;
            return cut;
        }
        std::size_t next = 0;  // where the next rest begins
        if (const std::optional<std::size_t> blank = breakOf(units, rest, least, most, &seen)) {
            // Step 2: the piece is the units before the blank; that blank alone is dropped.
            ++seen.breaks;
            cut.pieces.push_back(bytesOf(line, units, rest, *blank));
            next = *blank + 1;
        } else {
            // Step 3: the longest run of whole units at most MAX wide, then every blank after it
            // dropped.
            ++seen.hardCuts;
            std::size_t end = rest;
            int width = 0;
            while (end < units.size() && width + units[end].width <= most) {
                width += units[end].width;
                ++end;
            }
            seen.zeroWidthKeptAtCut += end > rest && units[end - 1].width == 0 && width == most;
            seen.wideBeganNextPiece += width == most - 1 && end < units.size();
            cut.pieces.push_back(bytesOf(line, units, rest, end));
            next = end;
            while (next < units.size() && units[next].blank) {
                ++next;
            }
            seen.blanksDroppedToEnd += next > end && next == units.size();
        }
        // Limits: the units each piece takes and the blanks dropped after it, in 16 bits.
        counted += next - rest;
        if (counted > LARGEST_POSITION) {
            ++seen.failedAtPositions;
            return {{}, true};
        }
        rest = next;
    }
}

CountingPrediction predictCounting(const std::optional<std::string>& variable, uint32_t min,
                                   uint32_t max, const std::string& input,
                                   const UnicodeTables& tables, Steps* steps) {
    CountingPrediction run;
    // doc/counting.md, ZEMBAL_COUNT: exactly one of the three words; anything else is bytes,
    // after one line on standard error that names the value.
    if (variable && *variable == "characters") {
        run.mode = CountingMode::CHARACTERS;
    } else if (variable && *variable == "columns") {
        run.mode = CountingMode::COLUMNS;
    } else if (variable && *variable != "bytes") {
        run.errors = "zembal: ZEMBAL_COUNT='" + *variable +
                     "' is not bytes, characters or columns; bytes are counted\n";
    }
    // The README's How a line is cut: every input line, the last one without a newline too, as
    // an empty line and then its pieces, one a line; an input of no bytes has no line.
    for (std::size_t start = 0; start < input.size();) {
        std::size_t end = input.find('\n', start);
        end = end == std::string::npos ? input.size() : end;
        run.lineStarts.push_back(start);
        run.outputStarts.push_back(run.output.size());
        const LinePieces cut =
            piecesOf(input.substr(start, end - start), run.mode, min, max, tables, steps);
        if (cut.fails) {
            // Limits: the run ends after the lines before it, nothing of this one written.
            run.output += "Some unhandled exception happened\n";
            run.status = 255;
            return run;
        }
        run.output += "\n";
        for (const std::string& piece : cut.pieces) {
            run.output += piece + "\n";
        }
        start = end + 1;
    }
    return run;
}

}  // namespace zembal::test
