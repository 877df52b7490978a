// The Unicode layer of the counting modes: UTF-8 decoded a unit at a time, the properties of a
// code point from tables that src/unicode_tables.py generates from Unicode's data, extended
// grapheme clusters (UAX #29) and their widths in terminal columns.
//
// A line is walked left to right in units: a well-formed UTF-8 sequence, or one byte of an
// ill-formed one. Each unit costs one decode, one lookup of its property byte (two loads: the
// block of the code point, then the byte in it) and one step of a small state machine whose
// table says both whether the unit begins a cluster and what to remember of it; a unit of class
// Other, most of any text, takes the step without the table. ASCII skips even that where it
// can: an ASCII byte followed by another is a cluster of its own, since no ASCII byte but CR
// before LF joins the next, and nothing before it holds on to it but a Prepend or CR.
//
// The hot loops branch on what a text predicts (ASCII or not, the length of a sequence) rather
// than compute every case without a branch: a length looked up from the byte would make each
// unit wait for the load of the one before it.
//
// Nothing here allocates, consults a locale or reads a byte past the text it is given, and every
// table is an array of single bytes, so the answers are the same on every processor and width.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zembal::unicode {

// The version of Unicode's data that the tables were made from; the generated source checks it.
constexpr std::string_view UNICODE_VERSION = "15.0.0";

// One unit of UTF-8 text: a well-formed sequence of table 3-7 of the Unicode Standard, or one
// byte of an ill-formed one (a stray continuation byte, C0, C1 or F5..FF, an overlong form, a
// surrogate, a value past U+10FFFF, a sequence cut short). An ill-formed sequence is taken a
// byte at a time, each a unit of its own, and decoding goes on at the next byte: so every byte
// of the text belongs to exactly one unit, and a text that is UTF-8 but for one bad byte loses
// only that byte.
struct CodePoint {
    char32_t value;   // the code point; for an ill-formed byte, the byte (0x80..0xFF)
    uint8_t length;   // the bytes it takes: 1 to 4 (1 for an ill-formed byte)
    bool wellFormed;  // false for an ill-formed byte
};

// A unit as the walks below take it: the bytes it takes, and a key to look its properties up
// by, which is its code point, or PAST_CODE_SPACE plus the byte for an ill-formed byte, so that
// the lookup needs no test of which it is.
struct KeyedUnit {
    char32_t key;
    uint32_t length;
};

// Where a key starts that stands for an ill-formed byte: one past the last code point.
constexpr char32_t PAST_CODE_SPACE = 0x110000;

// decodeKeyed() of a unit of four bytes or an ill-formed one, out of the hot loops.
KeyedUnit decodeKeyedRare(const char* text, std::size_t left);

// Decodes the unit at `text`, of which `left` (1 or more) bytes are readable; reads no byte past
// them. A sequence is taken whole or not at all: cut short or broken anywhere, it yields its
// first byte alone. Sequences of one to three bytes, all that most text holds, are decoded here,
// small enough to be inlined in a loop; the rest in a call. The checks are those of table 3-7
// done on the value: the continuation bytes at once (each XOR 0x80 is below 0x40 exactly for
// 80..BF, so their OR is), then the value against the range of its length, which rules out the
// overlong forms and the surrogates without a branch for each lead byte.
inline KeyedUnit decodeKeyed(const char* text, std::size_t left) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const uint32_t first = bytes[0];
    if (first < 0x80) {
        return {first, 1};
    }
    if (first - 0xC2 < 0xE0 - 0xC2 && left >= 2) {  // C0 and C1 begin only overlong forms
        const uint32_t second = bytes[1] ^ 0x80u;
        if (second < 0x40) {
            return {(first & 0x1Fu) << 6 | second, 2};
        }
    } else if ((first & 0xF0) == 0xE0 && left >= 3) {
        const uint32_t second = bytes[1] ^ 0x80u, third = bytes[2] ^ 0x80u;
        const uint32_t value = (first & 0x0Fu) << 12 | second << 6 | third;
        if ((second | third) < 0x40 && value >= 0x800 && value - 0xD800 >= 0x800) {
            return {value, 3};
        }
    }
    return decodeKeyedRare(text, left);
}

// Decodes the unit at `text`, of which `left` (1 or more) bytes are readable, as decodeKeyed()
// does, reading no byte past them; an ill-formed byte comes back as its own value.
inline CodePoint decodeUtf8(const char* text, std::size_t left) {
    const KeyedUnit unit = decodeKeyed(text, left);
    const bool wellFormed = unit.key < PAST_CODE_SPACE;
    return {wellFormed ? unit.key : unit.key - PAST_CODE_SPACE, static_cast<uint8_t>(unit.length),
            wellFormed};
}

// The Grapheme_Cluster_Break property, numbered as the generated tables store it.
enum class GraphemeBreak : uint8_t {
    Other,
    CR,
    LF,
    Control,
    Extend,
    ZWJ,
    RegionalIndicator,
    Prepend,
    SpacingMark,
    L,
    V,
    T,
    LV,
    LVT,
};

// The number of GraphemeBreak values.
constexpr unsigned GRAPHEME_BREAK_CLASSES = 14;

// Where the tables put each property in a code point's byte.
constexpr uint8_t PROPERTY_BREAK_CLASS = 0x0F;  // the GraphemeBreak value
constexpr uint8_t PROPERTY_EXTENDED_PICTOGRAPHIC = 0x10;
constexpr unsigned PROPERTY_WIDTH_SHIFT = 5;  // two bits of width from there
constexpr uint8_t PROPERTY_EMOJI = 0x80;

// What the counting modes need to know of a code point, as the tables pack it in one byte: one
// register to pass on, whose five low bits are all that the cluster rules take of a unit.
class Properties {
public:
    // The properties that the byte `bits` packs.
    constexpr explicit Properties(uint8_t bits) : bits_(bits) {}

    // The width in terminal columns: 0, 1 or 2.
    constexpr unsigned width() const { return (bits_ >> PROPERTY_WIDTH_SHIFT) & 3u; }
    // The Grapheme_Cluster_Break property.
    constexpr GraphemeBreak breakClass() const {
        return static_cast<GraphemeBreak>(bits_ & PROPERTY_BREAK_CLASS);
    }
    // The Extended_Pictographic property.
    constexpr bool extendedPictographic() const {
        return (bits_ & PROPERTY_EXTENDED_PICTOGRAPHIC) != 0;
    }
    // The Emoji property: a character that U+FE0F after it shows as an emoji.
    constexpr bool emoji() const { return (bits_ & PROPERTY_EMOJI) != 0; }
    // The byte itself.
    constexpr uint8_t bits() const { return bits_; }

private:
    uint8_t bits_;
};

// The tables, in src/unicode_tables.cpp. A code point's property byte is
// PROPERTY_BLOCKS[PROPERTY_FIRST_STAGE[codePoint >> PROPERTY_BLOCK_SHIFT] << PROPERTY_BLOCK_SHIFT
// | (codePoint & low bits)]. The first stage has one entry past the code space, for
// PAST_CODE_SPACE and anything above it: the byte of an ill-formed unit.
constexpr unsigned PROPERTY_BLOCK_SHIFT = 8;
constexpr std::size_t PROPERTY_FIRST_STAGE_SIZE = (PAST_CODE_SPACE >> PROPERTY_BLOCK_SHIFT) + 1;
extern const uint8_t PROPERTY_FIRST_STAGE[PROPERTY_FIRST_STAGE_SIZE];
extern const uint8_t PROPERTY_BLOCKS[];
// The 32-bit FNV-1a hash of the property bytes of U+0000 to U+10FFFF in order, as the generator
// made them: the tests hash the lookup's answers again, so that a fault in the lookup on any
// processor shows.
extern const uint32_t PROPERTY_DIGEST;

// The property byte of `codePoint`; any value past U+10FFFF gets an ill-formed unit's. The
// clamp is a comparison and a conditional move, not a branch.
inline uint8_t propertyByteOf(char32_t codePoint) {
    const uint32_t block = std::min<uint32_t>(codePoint >> PROPERTY_BLOCK_SHIFT,
                                              static_cast<uint32_t>(PROPERTY_FIRST_STAGE_SIZE - 1));
    const uint32_t low = codePoint & ((1u << PROPERTY_BLOCK_SHIFT) - 1);
    return PROPERTY_BLOCKS[static_cast<uint32_t>(PROPERTY_FIRST_STAGE[block])
                               << PROPERTY_BLOCK_SHIFT |
                           low];
}

// The properties of `codePoint`. A value past U+10FFFF, which is none, has those of an
// ill-formed unit: a Control, 1 wide, neither pictograph nor emoji.
inline Properties propertiesOf(char32_t codePoint) {
    return Properties(propertyByteOf(codePoint));
}

// The properties of `unit`: its code point's, or an ill-formed unit's.
inline Properties propertiesOf(const CodePoint& unit) {
    return propertiesOf(unit.wellFormed ? unit.value : PAST_CODE_SPACE);
}

// The width of `codePoint` in terminal columns, by the first rule that applies: a control (Cc)
// 1; U+00AD SOFT HYPHEN 1; a nonspacing or enclosing mark (Mn, Me) or a format character (Cf) 0;
// a Hangul medial vowel or final consonant (U+1160..U+11FF, U+D7B0..U+D7FF) 0; East Asian Wide
// or Fullwidth 2; anything else 1. A value past U+10FFFF is 1.
inline unsigned widthOf(char32_t codePoint) {
    return propertiesOf(codePoint).width();
}

// The width of `unit`: its code point's, or 1 for an ill-formed byte.
inline unsigned widthOf(const CodePoint& unit) {
    return propertiesOf(unit).width();
}

// The cluster break state machine. A state is what the rules need of the text before the next
// unit: the class of the unit before (states 0 to 13, numbered as GraphemeBreak), and in four
// more states the context that GB11 and GB12/GB13 look back at. An input is the five low bits of
// a unit's property byte: its class and whether it is Extended_Pictographic.
// CLUSTER_STEPS[state * CLUSTER_INPUTS + input] is the next state times 2, plus 1 where the unit
// begins a cluster; src/unicode.cpp makes it from the rules.
enum ClusterState : uint8_t {
    // An even number of regional indicators before, the last just before: the next one begins a
    // new flag. (State RegionalIndicator is an odd number: the next one completes a flag.)
    CLUSTER_AFTER_FLAG = GRAPHEME_BREAK_CLASSES,
    CLUSTER_AFTER_PICTOGRAPH,         // an Extended_Pictographic just before (of class Other)
    CLUSTER_AFTER_PICTOGRAPH_EXTEND,  // a pictograph, then Extend, the last just before
    CLUSTER_AFTER_PICTOGRAPH_ZWJ,     // a pictograph, Extend*, then ZWJ just before
    CLUSTER_STATES,
};
constexpr unsigned CLUSTER_INPUTS = 32;
static_assert((PROPERTY_BREAK_CLASS | PROPERTY_EXTENDED_PICTOGRAPHIC) == CLUSTER_INPUTS - 1,
              "the inputs are the low bits of a property byte");
extern const std::array<uint8_t, CLUSTER_STATES * CLUSTER_INPUTS> CLUSTER_STEPS;

// Finds the boundaries of extended grapheme clusters by the rules of UAX #29 of Unicode 15.0
// (GB1 to GB13 and GB999, with GB9a, GB9b and GB11; not GB9c nor any rule that later versions
// added), fed the units of one whole text (a line) one at a time, left to right. An ill-formed
// byte has the properties of a Control, so it is a cluster of its own, with boundaries before
// and after it.
class ClusterBreaks {
public:
    // True when `unit`, whose properties are `properties` (those propertiesOf(unit) gives),
    // begins a cluster: always for the first unit of the text.
    bool startsCluster([[maybe_unused]] const CodePoint& unit, Properties properties) {
        return startsCluster(properties);
    }

    // startsCluster() of a unit of properties `properties`.
    bool startsCluster(Properties properties) {
        const unsigned input = properties.bits() & (CLUSTER_INPUTS - 1);
        // Most of any text is of class Other, not pictographic: it joins only a Prepend before
        // it, and leaves state Other. Taken by a branch that such text predicts, it spares the
        // lookup whose result the next unit's lookup would wait for.
        if (input == static_cast<unsigned>(GraphemeBreak::Other)) {
            const bool starts = state_ != static_cast<uint8_t>(GraphemeBreak::Prepend);
            state_ = static_cast<uint8_t>(GraphemeBreak::Other);
            return starts;
        }
        const uint8_t step = CLUSTER_STEPS[state_ * CLUSTER_INPUTS + input];
        state_ = step >> 1;
        return (step & 1) != 0;
    }

    // True when an ASCII byte other than CR, with an ASCII byte after it, would be a cluster of
    // its own here: unless a Prepend or CR came just before, the rules break on both sides of
    // it. (A control breaks on both sides whatever came before; a letter or space joins a
    // Prepend before it, LF joins CR.)
    bool asciiStandsAlone() const {
        return state_ != static_cast<uint8_t>(GraphemeBreak::Prepend) &&
               state_ != static_cast<uint8_t>(GraphemeBreak::CR);
    }

    // Takes an ASCII byte for which asciiStandsAlone() was true, without its class: with another
    // ASCII byte after it, the state after it matters only in being neither Prepend nor CR.
    void skipAscii() { state_ = static_cast<uint8_t>(GraphemeBreak::Other); }

private:
    // The start of a text breaks as after a control (GB1 as GB4).
    uint8_t state_ = static_cast<uint8_t>(GraphemeBreak::Control);
};

// The width of one cluster in terminal columns, its units added one at a time: 2 where it holds
// a pair of regional indicators (a flag) or where U+FE0F (emoji presentation) directly follows a
// character of the Emoji property (a heart with U+FE0F, a keycap such as 1 U+FE0F U+20E3), since
// terminals draw those as emoji; otherwise the width of its widest code point. An ill-formed
// byte is 1 wide.
class ClusterWidth {
public:
    // Adds `unit`, whose properties are `properties` (those propertiesOf(unit) gives), to the
    // cluster.
    void add(const CodePoint& unit, Properties properties) { add(unit.value, properties); }

    // Adds a unit of value or key `value` and properties `properties` to the cluster.
    void add(char32_t value, Properties properties) {
        const bool indicator = properties.breakClass() == GraphemeBreak::RegionalIndicator;
        // Two regional indicators in one cluster are next to each other: one joins the unit
        // before it only where that is a regional indicator (GB12, GB13) or a Prepend (GB9b),
        // and no Prepend joins a regional indicator before it.
        const bool emojiWide = (indicator & indicatorBefore_) | ((value == 0xFE0F) & emojiBefore_);
        widest_ = std::max(widest_, emojiWide ? 2u : properties.width());
        indicatorBefore_ = indicator;
        emojiBefore_ = properties.emoji();
    }

    // The width of the units added since the start or the last reset().
    unsigned width() const { return widest_; }

    // Begins the next cluster.
    void reset() { *this = ClusterWidth(); }

private:
    unsigned widest_ = 0;           // the widest unit, or 2 for a flag or an emoji with U+FE0F
    bool indicatorBefore_ = false;  // the last unit was a regional indicator
    bool emojiBefore_ = false;      // the last unit had the Emoji property
};

// Calls visit(begin, end, width) for each extended grapheme cluster of the `length` bytes at
// `text`, in order, with its offsets from `text` and its width in columns. Reads no byte past
// the text and allocates nothing.
template <typename Visit>
void forEachCluster(const char* text, std::size_t length, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    ClusterBreaks breaks;
    ClusterWidth width;
    std::size_t start = 0;  // the first byte of the cluster that the next unit may join
    std::size_t at = 0;
    while (at < length) {
        if (bytes[at] < 0x80 && bytes[at] != '\r' && at + 1 < length && bytes[at + 1] < 0x80 &&
            breaks.asciiStandsAlone()) {
            if (start < at) {
                visit(start, at, width.width());
                width.reset();
            }
            // A run of ASCII: each byte but CR with an ASCII byte after it is a cluster of its
            // own, 1 wide. The last byte of the run goes through the rules with what follows.
            do {
                visit(at, at + 1, 1u);
                ++at;
            } while (at + 1 < length && bytes[at + 1] < 0x80 && bytes[at] != '\r');
            breaks.skipAscii();
            start = at;
            continue;
        }
        const KeyedUnit unit = decodeKeyed(text + at, length - at);
        const Properties properties = propertiesOf(unit.key);
        if (breaks.startsCluster(properties) && start < at) {
            visit(start, at, width.width());
            width.reset();
            start = at;
        }
        width.add(unit.key, properties);
        at += unit.length;
    }
    if (start < length) {
        visit(start, length, width.width());
    }
}

// Calls visit(begin, end, width) for each unit (a code point or an ill-formed byte) of the
// `length` bytes at `text`, in order, with its offsets from `text` and its width in columns.
// Reads no byte past the text and allocates nothing.
template <typename Visit>
void forEachCharacter(const char* text, std::size_t length, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t at = 0;
    while (at < length) {
        if (bytes[at] < 0x80) {
            visit(at, at + 1, 1u);  // every ASCII byte, the controls too, is 1 wide
            ++at;
            continue;
        }
        const KeyedUnit unit = decodeKeyed(text + at, length - at);
        visit(at, at + unit.length, widthOf(unit.key));
        at += unit.length;
    }
}

}  // namespace zembal::unicode
