// A model of zembal's counting modes made from the documents alone: doc/counting.md (ZEMBAL_COUNT,
// the units and widths, the rule of the pieces step by step, lengths past 32767 and the limits),
// with the README's "How a line is cut" and doc/command-line.md's "Lengths past 32767" for the
// framing of the lines and the lengths the wrapper sees. It decodes UTF-8 itself, cuts clusters by
// UAX #29 of Unicode 15.0 itself and gives widths itself, from the Unicode Character Database's
// files read when the model starts, so that the tests can hold the program's own tables and
// wrapper to what the documents say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zembal::test {

enum class CountingMode { BYTES, CHARACTERS, COLUMNS };

// The value of Grapheme_Cluster_Break (GraphemeBreakProperty.txt), Other where none is listed.
enum GraphemeBreak : uint8_t {
    GB_OTHER,
    GB_CR,
    GB_LF,
    GB_CONTROL,
    GB_EXTEND,
    GB_ZWJ,
    GB_REGIONAL_INDICATOR,
    GB_PREPEND,
    GB_SPACING_MARK,
    GB_L,
    GB_V,
    GB_T,
    GB_LV,
    GB_LVT,
};

// What the model knows of each code point, from the files of the Unicode Character Database.
struct CodePointData {
    uint8_t width = 1;  // doc/counting.md, Widths: 0, 1 or 2
    GraphemeBreak graphemeBreak = GB_OTHER;
    bool emoji = false;         // emoji-data.txt: Emoji
    bool pictographic = false;  // emoji-data.txt: Extended_Pictographic
};

class UnicodeTables {
public:
    // Reads UnicodeData.txt, EastAsianWidth.txt, auxiliary/GraphemeBreakProperty.txt and
    // emoji/emoji-data.txt from `directory`; throws std::runtime_error where one cannot be read.
    explicit UnicodeTables(const std::string& directory);

    const CodePointData& of(uint32_t codePoint) const { return table_[codePoint]; }

private:
    std::vector<CodePointData> table_;  // indexed by code point, U+0000 to U+10FFFF
};

// One character of a line as doc/counting.md, "UTF-8, decoded strictly", reads it: a well-formed
// sequence of table 3-7, or one byte of an ill-formed one.
struct Character {
    std::size_t begin = 0;  // its bytes in the line, [begin, end)
    std::size_t end = 0;
    uint32_t codePoint = 0;  // where well-formed
    bool illFormed = false;
};

std::vector<Character> decodeStrictly(const std::string& bytes);

// A character's part in the cluster rules: its Grapheme_Cluster_Break and Extended_Pictographic.
struct BreakClass {
    GraphemeBreak graphemeBreak = GB_OTHER;
    bool pictographic = false;
};

// For each of `classes`, whether a cluster begins at it, by UAX #29 of Unicode 15.0 (GB1 to
// GB13 and GB999) over the whole sequence at once.
std::vector<bool> clusterStarts(const std::vector<BreakClass>& classes);

// The class of one character: an ill-formed byte counts as a control (doc/counting.md, Clusters).
BreakClass breakClassOf(const Character& character, const UnicodeTables& tables);

// One unit of a line in a mode (doc/counting.md, ZEMBAL_COUNT), with its width.
struct Unit {
    std::size_t begin = 0;  // its bytes in the line, [begin, end)
    std::size_t end = 0;
    int width = 1;
    bool blank = false;  // exactly one space or one tab
    bool nul = false;    // exactly the byte 0
};

std::vector<Unit> unitsOf(const std::string& line, CountingMode mode, const UnicodeTables& tables);

// Which way of doc/counting.md the model went, counted over the lines it cut: for a test that
// the random lines reach every step.
struct Steps {
    std::size_t lastPieces = 0;           // step 1, the rest of MIN or less
    std::size_t breaks = 0;               // step 2, at a blank
    std::size_t stopsAtNul = 0;           // step 2, a NUL byte before any blank
    std::size_t hardCuts = 0;             // step 3
    std::size_t zeroWidthKeptAtCut = 0;   // step 3, units of width 0 right after the MAX-th column
    std::size_t wideBeganNextPiece = 0;   // step 3, a piece MAX - 1 wide
    std::size_t blanksDroppedToEnd = 0;   // step 3, the dropped blanks reach the line's end
    std::size_t emptyLastPieces = 0;      // nothing left, written as the last piece
    std::size_t unchangedByMinimum = 0;   // Lengths past 32767: a minimum of 32768 or more
    std::size_t wholeByWindow = 0;        // and a maximum 32768 or more above the minimum
    std::size_t failedAtPositions = 0;    // Limits: the count would pass 32767
    std::size_t failedAtBytes = 0;        // Limits: the line loop's limit of bytes
    std::size_t linesPast32767Units = 0;  // wrapped without failing, though that long
};

// The pieces of one line (without its newline), or that it fails.
struct LinePieces {
    std::vector<std::string> pieces;
    bool fails = false;
};

// `line` cut by doc/counting.md's "The rule of the pieces", with the lengths of an accepted
// command line (1 <= min < max <= 65534), as the wrapper sees them in 16 bits.
LinePieces piecesOf(const std::string& line, CountingMode mode, uint32_t min, uint32_t max,
                    const UnicodeTables& tables, Steps* steps = nullptr);

// The line loop's limit of a line's bytes in `mode` (doc/counting.md, Limits).
std::size_t lineByteLimit(CountingMode mode);

struct CountingPrediction {
    std::string output;  // all of standard output
    std::string errors;  // all of standard error
    int status = 0;      // the exit status as a shell sees it
    CountingMode mode = CountingMode::BYTES;
    // Per input line that was cut or failed, in order: where it begins in the input and where
    // its output begins in `output`; a failing line is the last.
    std::vector<std::size_t> lineStarts;
    std::vector<std::size_t> outputStarts;
};

// What a run writes and how it exits with `variable` as ZEMBAL_COUNT (unset where empty
// optional), the lengths of an accepted command line, and `input` on standard input.
CountingPrediction predictCounting(const std::optional<std::string>& variable, uint32_t min,
                                   uint32_t max, const std::string& input,
                                   const UnicodeTables& tables, Steps* steps = nullptr);

}  // namespace zembal::test
