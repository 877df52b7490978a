#include "unicode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "unit_lines.hpp"

namespace zembal::unicode {
namespace {

using test::printable;

// The UTF-8 of the scalar value `c`, by the bit patterns of table 3-6; empty for a surrogate or
// a value past U+10FFFF, which have none. Written apart from the decoder, to check it against.
std::string encoded(char32_t c) {
    return (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? std::string() : test::utf8Of(c);
}

// The UTF-8 of the scalar values `codes`, one after the other.
std::string utf8(std::initializer_list<char32_t> codes) {
    std::string out;
    for (const char32_t c : codes) {
        out += encoded(c);
    }
    return out;
}

// A copy of `text` on the heap with no byte after it, so that a read past the text is a
// sanitizer's report. (An empty text still gets a block, of no bytes.)
class ExactCopy {
public:
    explicit ExactCopy(const std::string& text)
        : bytes_(new char[text.size()]), size_(text.size()) {
        std::memcpy(bytes_.get(), text.data(), text.size());
    }
    // The copy's first byte.
    const char* data() const { return bytes_.get(); }
    // The number of bytes in the copy.
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_;
};

// A unit as the tests write them: its value, its length and whether it is well-formed.
struct Unit {
    char32_t value;
    unsigned length;
    bool wellFormed;
    // True when both are the same unit.
    bool operator==(const Unit& other) const {
        return value == other.value && length == other.length && wellFormed == other.wellFormed;
    }
};

// Writes `unit` as U+XXXX/length, or as the ill-formed byte and its length.
std::ostream& operator<<(std::ostream& out, const Unit& unit) {
    std::ostringstream value;
    value << std::hex << std::uppercase << static_cast<uint32_t>(unit.value);
    return out << (unit.wellFormed ? "U+" : "ill-formed 0x") << value.str() << "/" << unit.length;
}

// The units that decoding `text` from its first byte to its last gives, from a copy of it that
// ends where it ends.
std::vector<Unit> unitsOf(const std::string& text) {
    const ExactCopy copy(text);
    std::vector<Unit> units;
    for (std::size_t at = 0; at < copy.size();) {
        const CodePoint unit = decodeUtf8(copy.data() + at, copy.size() - at);
        units.push_back({unit.value, unit.length, unit.wellFormed});
        at += unit.length;
    }
    return units;
}

// An ill-formed byte's unit.
Unit bad(unsigned byte) {
    return {static_cast<char32_t>(byte), 1, false};
}

// A well-formed unit of `length` bytes.
Unit good(char32_t value, unsigned length) {
    return {value, length, true};
}

struct DecodeCase {
    const char* what;
    std::string text;
    std::vector<Unit> units;
};

// Every kind of ill-formed input: each of its bytes a unit of its own, and decoding going on at
// the next byte, so that what follows a bad byte is found as it would be alone.
TEST(Decode, IllFormedInputs) {
    const std::vector<DecodeCase> cases = {
        {"a stray continuation byte", "\x80", {bad(0x80)}},
        {"the last continuation byte", "\xBF", {bad(0xBF)}},
        {"continuation bytes after a whole sequence",
         "\xC3\xA9\x80\x80",
         {good(0xE9, 2), bad(0x80), bad(0x80)}},
        {"overlong NUL", "\xC0\x80", {bad(0xC0), bad(0x80)}},
        {"overlong two bytes, the largest", "\xC1\xBF", {bad(0xC1), bad(0xBF)}},
        {"overlong three bytes", "\xE0\x80\x80", {bad(0xE0), bad(0x80), bad(0x80)}},
        {"overlong three bytes, the largest", "\xE0\x9F\xBF", {bad(0xE0), bad(0x9F), bad(0xBF)}},
        {"the first surrogate", "\xED\xA0\x80", {bad(0xED), bad(0xA0), bad(0x80)}},
        {"the last surrogate", "\xED\xBF\xBF", {bad(0xED), bad(0xBF), bad(0xBF)}},
        {"overlong four bytes", "\xF0\x80\x80\x80", {bad(0xF0), bad(0x80), bad(0x80), bad(0x80)}},
        {"overlong four bytes, the largest",
         "\xF0\x8F\xBF\xBF",
         {bad(0xF0), bad(0x8F), bad(0xBF), bad(0xBF)}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", {bad(0xF4), bad(0x90), bad(0x80), bad(0x80)}},
        {"lead byte F5", "\xF5\x80\x80\x80", {bad(0xF5), bad(0x80), bad(0x80), bad(0x80)}},
        {"lead bytes F5 to FF",
         "\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF",
         {bad(0xF5), bad(0xF6), bad(0xF7), bad(0xF8), bad(0xF9), bad(0xFA), bad(0xFB), bad(0xFC),
          bad(0xFD), bad(0xFE), bad(0xFF)}},
        {"two bytes cut short by the end", "a\xC3", {good('a', 1), bad(0xC3)}},
        {"three bytes cut short after one", "\xE4", {bad(0xE4)}},
        {"three bytes cut short after two", "\xE4\xB8", {bad(0xE4), bad(0xB8)}},
        {"four bytes cut short after three", "\xF0\x9F\x98", {bad(0xF0), bad(0x9F), bad(0x98)}},
        {"a lead byte followed by ASCII",
         "\xC3"
         "A",
         {bad(0xC3), good('A', 1)}},
        {"three bytes broken by ASCII in the third",
         "\xE4\xB8"
         "A",
         {bad(0xE4), bad(0xB8), good('A', 1)}},
        {"four bytes broken by ASCII in the fourth",
         "\xF0\x9F\x98"
         "A",
         {bad(0xF0), bad(0x9F), bad(0x98), good('A', 1)}},
        {"a lead byte followed by a lead byte", "\xC3\xC3\xA9", {bad(0xC3), good(0xE9, 2)}},
        {"a three-byte lead before a whole two-byte sequence",
         "\xE4\xC3\xA9",
         {bad(0xE4), good(0xE9, 2)}},
        {"continuation byte C0 out of range", "\xC3\xC0", {bad(0xC3), bad(0xC0)}},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(unitsOf(c.text), c.units) << c.what << ": " << printable(c.text);
    }
}

// Both sides of every edge of table 3-7: the last and first code point of each length, around
// the surrogates, and the last code point.
TEST(Decode, EdgesOfTheWellFormedRanges) {
    const std::vector<DecodeCase> cases = {
        {"NUL", std::string(1, '\0'), {good(0, 1)}},
        {"U+007F, the last of one byte", "\x7F", {good(0x7F, 1)}},
        {"U+0080, the first of two bytes", "\xC2\x80", {good(0x80, 2)}},
        {"U+07FF, the last of two bytes", "\xDF\xBF", {good(0x7FF, 2)}},
        {"U+0800, the first of three bytes", "\xE0\xA0\x80", {good(0x800, 3)}},
        {"U+0FFF, the last after E0", "\xE0\xBF\xBF", {good(0xFFF, 3)}},
        {"U+1000, the first after E1", "\xE1\x80\x80", {good(0x1000, 3)}},
        {"U+D7FF, the last before the surrogates", "\xED\x9F\xBF", {good(0xD7FF, 3)}},
        {"U+E000, the first after the surrogates", "\xEE\x80\x80", {good(0xE000, 3)}},
        {"U+FFFF, the last of three bytes", "\xEF\xBF\xBF", {good(0xFFFF, 3)}},
        {"U+10000, the first of four bytes", "\xF0\x90\x80\x80", {good(0x10000, 4)}},
        {"U+3FFFF, the last after F0", "\xF0\xBF\xBF\xBF", {good(0x3FFFF, 4)}},
        {"U+40000, the first after F1", "\xF1\x80\x80\x80", {good(0x40000, 4)}},
        {"U+FFFFF, the last before F4", "\xF3\xBF\xBF\xBF", {good(0xFFFFF, 4)}},
        {"U+100000, the first after F4", "\xF4\x80\x80\x80", {good(0x100000, 4)}},
        {"U+10FFFF, the last code point", "\xF4\x8F\xBF\xBF", {good(0x10FFFF, 4)}},
        {"one of each length",
         "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80",
         {good('a', 1), good(0xE9, 2), good(0x4E2D, 3), good(0x1F600, 4)}},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(unitsOf(c.text), c.units) << c.what << ": " << printable(c.text);
    }
}

// Every scalar value decodes from its encoding, alone and from a copy that ends with it.
TEST(Decode, EveryScalarValue) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const std::string text = encoded(c);
        if (text.empty()) {
            continue;  // a surrogate
        }
        const CodePoint unit = decodeUtf8(text.data(), text.size());
        ASSERT_TRUE(unit.wellFormed && unit.value == c && unit.length == text.size())
            << "U+" << std::hex << static_cast<uint32_t>(c);
    }
}

// The unit that the bytes `text` begin with, by the definition: the first 1 to 4 bytes where they
// are the encoding of a scalar value, of the length their first byte announces; else the first
// byte alone, ill-formed.
Unit referenceUnit(const std::string& text) {
    const unsigned first = static_cast<unsigned char>(text[0]);
    const unsigned length = first < 0x80 ? 1 : first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
    if (first >= 0x80 && first < 0xC0) {
        return bad(first);
    }
    if (length > text.size()) {
        return bad(first);
    }
    char32_t value = length == 1 ? first : first & (0x7F >> length);
    for (unsigned i = 1; i < length; ++i) {
        value = value << 6 | (static_cast<unsigned char>(text[i]) & 0x3F);
    }
    if (encoded(value) != text.substr(0, length)) {
        return bad(first);
    }
    return good(value, length);
}

// Every first and second byte, with third and fourth bytes at the edges of the continuation
// range, against the definition: no lead byte, range or length may be off by one.
TEST(Decode, EveryLeadAndSecondByte) {
    const unsigned edges[] = {0x00, 0x7F, 0x80, 0x81, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    for (unsigned first = 0; first < 256; ++first) {
        for (unsigned second = 0; second < 256; ++second) {
            for (const unsigned third : edges) {
                for (const unsigned fourth : edges) {
                    const std::string text = {static_cast<char>(first), static_cast<char>(second),
                                              static_cast<char>(third), static_cast<char>(fourth)};
                    const CodePoint unit = decodeUtf8(text.data(), text.size());
                    ASSERT_EQ((Unit{unit.value, unit.length, unit.wellFormed}), referenceUnit(text))
                        << printable(text);
                }
            }
        }
    }
}

// Every sequence of every length, cut short at each byte by the end of a copy that ends there:
// nothing past the end is read (the sanitizers' builds would report it), and a sequence cut
// short is its first byte, ill-formed.
TEST(Decode, CutShortByTheEndOfTheText) {
    for (unsigned first = 0; first < 256; ++first) {
        for (unsigned second = 0; second < 256; ++second) {
            const std::string whole = {static_cast<char>(first), static_cast<char>(second), '\x80',
                                       '\x80'};
            for (std::size_t left = 1; left <= whole.size(); ++left) {
                const ExactCopy copy(whole.substr(0, left));
                const CodePoint unit = decodeUtf8(copy.data(), copy.size());
                ASSERT_EQ((Unit{unit.value, unit.length, unit.wellFormed}),
                          referenceUnit(whole.substr(0, left)))
                    << printable(whole.substr(0, left));
            }
        }
    }
}

struct PropertiesCase {
    const char* what;
    char32_t code;
    unsigned width;
    GraphemeBreak breakClass;
    bool extendedPictographic;
    bool emoji;
};

// The width rules, first to last, with the edges of each, and the other properties of the code
// points that the cluster rules turn on.
TEST(Properties, OfCodePoints) {
    using G = GraphemeBreak;
    const std::vector<PropertiesCase> cases = {
        // Controls are 1 wide.
        {"NUL", 0x0000, 1, G::Control, false, false},
        {"tab", 0x0009, 1, G::Control, false, false},
        {"line feed", 0x000A, 1, G::LF, false, false},
        {"carriage return", 0x000D, 1, G::CR, false, false},
        {"DEL", 0x007F, 1, G::Control, false, false},
        {"the first C1 control", 0x0080, 1, G::Control, false, false},
        {"the last C1 control", 0x009F, 1, G::Control, false, false},
        // The soft hyphen is a format character, but 1 wide.
        {"soft hyphen", 0x00AD, 1, G::Control, false, false},
        // Nonspacing and enclosing marks and format characters are 0 wide.
        {"combining acute accent", 0x0301, 0, G::Extend, false, false},
        {"combining enclosing keycap", 0x20E3, 0, G::Extend, false, false},
        {"zero width space", 0x200B, 0, G::Control, false, false},
        {"zero width joiner", 0x200D, 0, G::ZWJ, false, false},
        {"variation selector 16", 0xFE0F, 0, G::Extend, false, false},
        {"byte order mark", 0xFEFF, 0, G::Control, false, false},
        {"Arabic number sign, a format character", 0x0600, 0, G::Prepend, false, false},
        {"an emoji modifier, wide but Extend", 0x1F3FB, 2, G::Extend, false, true},
        // A wide mark is a mark first.
        {"ideographic level tone mark, a wide mark", 0x302A, 0, G::Extend, false, false},
        {"combining katakana voiced sound mark, a wide mark", 0x3099, 0, G::Extend, false, false},
        // A spacing mark is 1 wide.
        {"Devanagari sign visarga", 0x0903, 1, G::SpacingMark, false, false},
        // Hangul: initials wide, medial vowels and finals 0 wide, syllables wide.
        {"Hangul choseong kiyeok", 0x1100, 2, G::L, false, false},
        {"the last wide Hangul initial", 0x115F, 2, G::L, false, false},
        {"the first Hangul medial vowel", 0x1160, 0, G::V, false, false},
        {"Hangul jongseong kiyeok", 0x11A8, 0, G::T, false, false},
        {"the last Hangul final", 0x11FF, 0, G::T, false, false},
        {"Ethiopic syllable ha, after the Hangul jamo", 0x1200, 1, G::Other, false, false},
        {"unassigned before the extended medials", 0xD7AF, 1, G::Other, false, false},
        {"the first extended Hangul medial", 0xD7B0, 0, G::V, false, false},
        {"the last extended Hangul final", 0xD7FB, 0, G::T, false, false},
        {"unassigned, in the range of the medials and finals", 0xD7FF, 0, G::Other, false, false},
        {"Hangul syllable ga", 0xAC00, 2, G::LV, false, false},
        {"Hangul syllable gag", 0xAC01, 2, G::LVT, false, false},
        // East Asian Wide and Fullwidth are 2 wide.
        {"CJK ideograph", 0x4E2D, 2, G::Other, false, false},
        {"the first CJK Extension B ideograph", 0x20000, 2, G::Other, false, false},
        {"unassigned in plane 2, listed as wide", 0x2FFFD, 2, G::Other, false, false},
        {"fullwidth A", 0xFF21, 2, G::Other, false, false},
        {"ideographic space", 0x3000, 2, G::Other, false, false},
        {"grinning face", 0x1F600, 2, G::Other, true, true},
        // Everything else is 1 wide: ambiguous, halfwidth, unassigned, private use.
        {"plus-minus, ambiguous", 0x00B1, 1, G::Other, false, false},
        {"Greek alpha, ambiguous", 0x03B1, 1, G::Other, false, false},
        {"halfwidth katakana a", 0xFF71, 1, G::Other, false, false},
        {"letter a with ogonek", 0x0105, 1, G::Other, false, false},
        {"unassigned in the Greek block", 0x0378, 1, G::Other, false, false},
        {"unassigned in plane 4", 0x40000, 1, G::Other, false, false},
        {"private use", 0xE000, 1, G::Other, false, false},
        {"the last code point", 0x10FFFF, 1, G::Other, false, false},
        {"a surrogate, which GraphemeBreakProperty.txt does not list", 0xD800, 1, G::Other, false,
         false},
        // Emoji and pictographs.
        {"copyright sign", 0x00A9, 1, G::Other, true, true},
        {"digit one, an emoji in a keycap", 0x0031, 1, G::Other, false, true},
        {"number sign", 0x0023, 1, G::Other, false, true},
        {"heavy black heart", 0x2764, 1, G::Other, true, true},
        {"regional indicator A", 0x1F1E6, 1, G::RegionalIndicator, false, true},
        {"regional indicator Z", 0x1F1FF, 1, G::RegionalIndicator, false, true},
        {"unassigned, reserved as a pictograph", 0x1FAF9, 1, G::Other, true, false},
        {"the last reserved pictograph", 0x1FFFD, 1, G::Other, true, false},
        // Past the code space: an ill-formed unit.
        {"past U+10FFFF", 0x110000, 1, G::Control, false, false},
        {"the largest value", 0xFFFFFFFF, 1, G::Control, false, false},
    };
    for (const PropertiesCase& c : cases) {
        const Properties p = propertiesOf(c.code);
        EXPECT_EQ(p.width(), c.width) << c.what;
        EXPECT_EQ(widthOf(c.code), c.width) << c.what;
        EXPECT_EQ(p.breakClass(), c.breakClass) << c.what;
        EXPECT_EQ(p.extendedPictographic(), c.extendedPictographic) << c.what;
        EXPECT_EQ(p.emoji(), c.emoji) << c.what;
    }
}

// The lookup's answer for every code point is the byte the generator made for it: the hash of
// them all is the one the generator wrote, on whatever processor this runs.
TEST(Properties, EveryCodePointAsGenerated) {
    uint32_t hash = 0x811C9DC5;
    for (char32_t c = 0; c < PAST_CODE_SPACE; ++c) {
        hash = (hash ^ propertyByteOf(c)) * 0x01000193;
    }
    EXPECT_EQ(hash, PROPERTY_DIGEST);
}

// What the fast paths take of ASCII without a lookup: every ASCII byte 1 wide and of a class
// that neither joins what comes before it nor (but CR) what comes after it.
TEST(Properties, AsciiAsTheFastPathsTakeIt) {
    for (char32_t c = 0; c < 0x80; ++c) {
        const Properties p = propertiesOf(c);
        EXPECT_EQ(p.width(), 1u) << c;
        EXPECT_TRUE(p.breakClass() == GraphemeBreak::Other ||
                    p.breakClass() == GraphemeBreak::Control ||
                    p.breakClass() == GraphemeBreak::CR || p.breakClass() == GraphemeBreak::LF)
            << c;
        EXPECT_FALSE(p.extendedPictographic()) << c;
    }
}

// A cluster as forEachCluster reports it.
struct Cluster {
    std::string bytes;
    unsigned width;
    // True when both have the same bytes and width.
    bool operator==(const Cluster& other) const {
        return bytes == other.bytes && width == other.width;
    }
};

// Writes `cluster` as its bytes, escaped, and its width.
std::ostream& operator<<(std::ostream& out, const Cluster& cluster) {
    return out << "\"" << printable(cluster.bytes) << "\"/" << cluster.width;
}

// The clusters that forEachCluster finds in `text`, from a copy that ends where it ends.
std::vector<Cluster> clustersOf(const std::string& text) {
    const ExactCopy copy(text);
    std::vector<Cluster> clusters;
    std::size_t next = 0;
    forEachCluster(copy.data(), copy.size(),
                   [&](std::size_t begin, std::size_t end, unsigned width) {
                       EXPECT_EQ(begin, next) << "a gap or an overlap before a cluster";
                       EXPECT_LT(begin, end);
                       next = end;
                       clusters.push_back({text.substr(begin, end - begin), width});
                   });
    EXPECT_EQ(next, text.size()) << "clusters end before the text";
    return clusters;
}

// The clusters of `text` found unit by unit with ClusterBreaks and ClusterWidth alone, without
// the fast path of forEachCluster.
std::vector<Cluster> clustersUnitByUnit(const std::string& text) {
    std::vector<Cluster> clusters;
    ClusterBreaks breaks;
    ClusterWidth width;
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint unit = decodeUtf8(text.data() + at, text.size() - at);
        const Properties p = propertiesOf(unit);
        if (breaks.startsCluster(unit, p) && at > 0) {
            clusters.back().width = width.width();
            width.reset();
            clusters.push_back({"", 0});
        } else if (at == 0) {
            clusters.push_back({"", 0});
        }
        width.add(unit, p);
        clusters.back().bytes.append(text, at, unit.length);
        at += unit.length;
    }
    if (!clusters.empty()) {
        clusters.back().width = width.width();
    }
    return clusters;
}

struct ClusterCase {
    const char* what;
    std::vector<Cluster> clusters;  // the text is all of them, one after the other
};

// Clusters and their widths: each width rule's representatives and edges, as clusters and among
// others, and the places where the fast path of ASCII must give way to the rules.
TEST(Clusters, BoundariesAndWidths) {
    const std::vector<ClusterCase> cases = {
        {"ASCII letters, each alone", {{"a", 1}, {"b", 1}, {"c", 1}}},
        {"NUL, a control", {{"a", 1}, {std::string(1, '\0'), 1}, {"b", 1}}},
        {"tab and carriage return, controls", {{"\t", 1}, {"\r", 1}, {"x", 1}}},
        {"CR LF, one cluster", {{"a", 1}, {"\r\n", 1}, {"b", 1}}},
        {"CR at the end", {{"a", 1}, {"\r", 1}}},
        {"a mark after CR is a cluster of its own", {{"\r", 1}, {utf8({0x0301}), 0}}},
        {"a mark after a tab is a cluster of its own", {{"\t", 1}, {utf8({0x0301}), 0}}},
        {"DEL and a C1 control", {{"\x7F", 1}, {utf8({0x85}), 1}}},
        {"soft hyphen", {{"a", 1}, {utf8({0xAD}), 1}, {"b", 1}}},
        {"a letter and a combining mark", {{"a", 1}, {utf8({'e', 0x0301}), 1}}},
        {"a letter with marks after ASCII", {{"x", 1}, {utf8({'e', 0x0301, 0x0323}), 1}}},
        {"a lone mark at the start", {{utf8({0x0301}), 0}, {"a", 1}}},
        {"zero width space, a control", {{"a", 1}, {utf8({0x200B}), 0}, {"b", 1}}},
        {"zero width joiner after a letter", {{utf8({'a', 0x200D}), 1}, {"b", 1}}},
        {"a lone zero width joiner", {{utf8({0x200D}), 0}}},
        {"Lithuanian letters", {{utf8({0x0105}), 1}, {"z", 1}, {utf8({0x0161}), 1}, {" ", 1}}},
        {"a spacing mark", {{utf8({0x0915, 0x093F}), 1}, {utf8({0x0915}), 1}}},
        {"a Prepend joins an ASCII letter", {{utf8({0x0600, 'a'}), 1}, {"b", 1}}},
        {"a Prepend does not join a tab", {{utf8({0x0600}), 0}, {"\t", 1}, {"b", 1}}},
        {"a Prepend at the end", {{"a", 1}, {utf8({0x0600}), 0}}},
        {"two Prepends join a letter", {{utf8({0x0600, 0x0600, '1'}), 1}, {"2", 1}}},
        {"a Hangul L V T syllable", {{utf8({0x1100, 0x1161, 0x11A8}), 2}, {"a", 1}}},
        {"Hangul LV then T", {{utf8({0xAC00, 0x11A8}), 2}, {utf8({0xAC00}), 2}}},
        {"Hangul LVT then V", {{utf8({0xAC01}), 2}, {utf8({0x1161}), 0}}},
        {"a lone medial vowel", {{utf8({0x1160}), 0}, {"a", 1}}},
        {"a lone final", {{"a", 1}, {utf8({0x11FF}), 0}}},
        {"a medial vowel and a final", {{utf8({0x1160, 0x11FF}), 0}}},
        {"extended medials and finals", {{utf8({0x1100, 0xD7B0, 0xD7FB}), 2}, {utf8({0xD7B0}), 0}}},
        {"a CJK ideograph", {{utf8({0x4E2D}), 2}, {utf8({0x6587}), 2}, {"a", 1}}},
        {"a fullwidth form", {{utf8({0xFF21}), 2}}},
        {"an ambiguous character", {{utf8({0x00B1}), 1}}},
        {"a wide mark after an ideograph", {{utf8({0x4E00, 0x302A}), 2}}},
        {"a wide mark alone", {{utf8({0x302A}), 0}}},
        {"a flag", {{utf8({0x1F1F1, 0x1F1F9}), 2}}},
        {"a lone regional indicator", {{utf8({0x1F1F1}), 1}, {"a", 1}}},
        {"three regional indicators: a flag and one more",
         {{utf8({0x1F1F1, 0x1F1F9}), 2}, {utf8({0x1F1E6}), 1}}},
        {"four regional indicators: two flags",
         {{utf8({0x1F1F1, 0x1F1F9}), 2}, {utf8({0x1F1E6, 0x1F1F9}), 2}}},
        {"regional indicators apart are not a flag",
         {{utf8({0x1F1F1, 0x0301}), 1}, {utf8({0x1F1F9}), 1}}},
        {"a heart", {{utf8({0x2764}), 1}, {"a", 1}}},
        {"a heart with U+FE0F", {{utf8({0x2764, 0xFE0F}), 2}, {"a", 1}}},
        {"U+FE0F after a mark, not after the emoji", {{utf8({0x2764, 0x0301, 0xFE0F}), 1}}},
        {"U+FE0F after a letter", {{utf8({'a', 0xFE0F}), 1}}},
        {"a keycap", {{utf8({'1', 0xFE0F, 0x20E3}), 2}, {"2", 1}}},
        {"a keycap without U+FE0F", {{utf8({'1', 0x20E3}), 1}}},
        {"an emoji with a skin tone", {{utf8({0x1F44D, 0x1F3FD}), 2}}},
        {"a family, joined by ZWJ",
         {{utf8({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}), 2}, {"a", 1}}},
        {"ZWJ between a letter and a pictograph does not join",
         {{utf8({'a', 0x200D}), 1}, {utf8({0x1F600}), 2}}},
        {"ZWJ after a pictograph and marks joins", {{utf8({0x2764, 0xFE0F, 0x200D, 0x1F525}), 2}}},
        {"an ill-formed byte", {{"a", 1}, {"\xFF", 1}, {"b", 1}}},
        {"an ill-formed byte between a letter and its mark",
         {{"a", 1}, {"\x80", 1}, {utf8({0x0301}), 0}}},
        {"a sequence cut short at the end", {{utf8({0x4E2D}), 2}, {"\xE4", 1}, {"\xB8", 1}}},
        {"a lead byte before ASCII", {{"\xC3", 1}, {"a", 1}, {"b", 1}}},
        {"a Prepend before an ill-formed byte", {{utf8({0x0600}), 0}, {"\xC3", 1}}},
    };
    for (const ClusterCase& c : cases) {
        std::string text;
        for (const Cluster& cluster : c.clusters) {
            text += cluster.bytes;
        }
        EXPECT_EQ(clustersOf(text), c.clusters) << c.what << ": " << printable(text);
        EXPECT_EQ(clustersUnitByUnit(text), c.clusters) << c.what << ": " << printable(text);
    }
}

// ClusterBreaks takes a unit of class Other (not pictographic) without its table, as one that
// begins a cluster unless a Prepend is before it and leaves state Other: the table that the
// rules make must say the same in every state.
TEST(Clusters, ShortcutForOtherAgreesWithTheRules) {
    for (unsigned state = 0; state < CLUSTER_STATES; ++state) {
        const unsigned step = CLUSTER_STEPS[state * CLUSTER_INPUTS + 0];
        EXPECT_EQ(step >> 1, static_cast<unsigned>(GraphemeBreak::Other)) << "state " << state;
        EXPECT_EQ((step & 1) != 0, state != static_cast<unsigned>(GraphemeBreak::Prepend))
            << "state " << state;
    }
}

// An empty text has no cluster and no character.
TEST(Clusters, EmptyText) {
    int calls = 0;
    forEachCluster("", 0, [&](std::size_t, std::size_t, unsigned) { ++calls; });
    forEachCharacter("", 0, [&](std::size_t, std::size_t, unsigned) { ++calls; });
    EXPECT_EQ(calls, 0);
}

// Pieces of text that the rules treat in every way: ASCII of each kind, marks, joiners,
// Prepends, Hangul jamo, regional indicators, pictographs, emoji and broken sequences.
const std::vector<std::string> PIECES = {
    "a",
    "b",
    " ",
    "\t",
    "\r",
    "\n",
    std::string(1, '\0'),
    "1",
    "#",
    "\x7F",
    utf8({0x0105}),
    utf8({0x0301}),
    utf8({0x200D}),
    utf8({0x200B}),
    utf8({0x0600}),
    utf8({0x0903}),
    utf8({0x1100}),
    utf8({0x1161}),
    utf8({0x11A8}),
    utf8({0xAC00}),
    utf8({0xAC01}),
    utf8({0x1F1E6}),
    utf8({0x1F1F9}),
    utf8({0x1F468}),
    utf8({0x2764}),
    utf8({0xFE0F}),
    utf8({0x20E3}),
    utf8({0x1F3FD}),
    utf8({0x4E2D}),
    utf8({0x302A}),
    "\xFF",
    "\x80",
    "\xE4\xB8",
    "\xC3",
    "\xF0\x9F\x98",
};

// Random texts of those pieces: forEachCluster, with its fast path, finds what the state
// machine finds unit by unit.
TEST(Clusters, FastPathAgreesWithTheRules) {
    std::mt19937 random(29);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int pieces = static_cast<int>(random() % 24);
        for (int i = 0; i < pieces; ++i) {
            text += PIECES[random() % PIECES.size()];
        }
        ASSERT_EQ(clustersOf(text), clustersUnitByUnit(text)) << printable(text);
    }
}

// A unit as forEachCharacter reports it: its bytes and width.
using Character = Cluster;

// The units that forEachCharacter finds in `text`, from a copy that ends where it ends.
std::vector<Character> charactersOf(const std::string& text) {
    const ExactCopy copy(text);
    std::vector<Character> characters;
    std::size_t next = 0;
    forEachCharacter(copy.data(), copy.size(),
                     [&](std::size_t begin, std::size_t end, unsigned width) {
                         EXPECT_EQ(begin, next) << "a gap or an overlap before a character";
                         next = end;
                         characters.push_back({text.substr(begin, end - begin), width});
                     });
    EXPECT_EQ(next, text.size()) << "characters end before the text";
    return characters;
}

// Characters: each code point or ill-formed byte alone, with its own width, whatever cluster it
// is in.
TEST(Characters, UnitsAndWidths) {
    const std::vector<ClusterCase> cases = {
        {"ASCII and controls", {{"a", 1}, {"\t", 1}, {std::string(1, '\0'), 1}, {"\r", 1}}},
        {"a letter and its mark", {{"e", 1}, {utf8({0x0301}), 0}}},
        {"a flag", {{utf8({0x1F1F1}), 1}, {utf8({0x1F1F9}), 1}}},
        {"a heart with U+FE0F", {{utf8({0x2764}), 1}, {utf8({0xFE0F}), 0}}},
        {"Hangul jamo", {{utf8({0x1100}), 2}, {utf8({0x1161}), 0}, {utf8({0x11A8}), 0}}},
        {"CJK and fullwidth", {{utf8({0x4E2D}), 2}, {utf8({0xFF21}), 2}}},
        {"ill-formed bytes", {{"\xE4", 1}, {"\xB8", 1}, {"a", 1}, {"\xFF", 1}}},
        {"an emoji", {{utf8({0x1F600}), 2}, {utf8({0x1F1E6}), 1}}},
    };
    for (const ClusterCase& c : cases) {
        std::string text;
        for (const Character& character : c.clusters) {
            text += character.bytes;
        }
        EXPECT_EQ(charactersOf(text), c.clusters) << c.what << ": " << printable(text);
    }
}

// Random texts: forEachCharacter, with its fast path, gives the decoder's units with widthOf's
// widths.
TEST(Characters, AgreeWithTheDecoder) {
    std::mt19937 random(31);
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        const int pieces = static_cast<int>(random() % 24);
        for (int i = 0; i < pieces; ++i) {
            text += PIECES[random() % PIECES.size()];
        }
        std::vector<Character> expected;
        for (std::size_t at = 0; at < text.size();) {
            const CodePoint unit = decodeUtf8(text.data() + at, text.size() - at);
            expected.push_back({text.substr(at, unit.length), widthOf(unit)});
            at += unit.length;
        }
        ASSERT_EQ(charactersOf(text), expected) << printable(text);
    }
}

#ifdef ZEMBAL_GRAPHEME_BREAK_TEST
// One line of GraphemeBreakTest.txt: its code points, and before each and after the last
// whether a boundary (÷) or none (×) is there.
struct ConformanceCase {
    int lineNumber;
    std::string line;
    std::vector<char32_t> codes;
    std::vector<bool> boundaries;  // codes.size() + 1 of them
};

// The cases of the file at `path`, or a failure where it cannot be read or is of another
// version than the tables.
std::vector<ConformanceCase> conformanceCases(const std::string& path) {
    std::ifstream file(path);
    std::vector<ConformanceCase> cases;
    if (!file) {
        ADD_FAILURE() << "cannot read " << path;
        return cases;
    }
    std::string line;
    int lineNumber = 0;
    bool versionSeen = false;
    const std::string boundary = "\xC3\xB7", noBoundary = "\xC3\x97";  // ÷ and ×
    while (std::getline(file, line)) {
        ++lineNumber;
        if (lineNumber == 1) {
            versionSeen = line.find("GraphemeBreakTest-" + std::string(UNICODE_VERSION) + ".txt") !=
                          std::string::npos;
        }
        std::istringstream fields(line.substr(0, line.find('#')));
        ConformanceCase c{lineNumber, line, {}, {}};
        std::string field;
        while (fields >> field) {
            if (field == boundary || field == noBoundary) {
                c.boundaries.push_back(field == boundary);
            } else {
                c.codes.push_back(static_cast<char32_t>(std::stoul(field, nullptr, 16)));
            }
        }
        if (c.codes.empty() && c.boundaries.empty()) {
            continue;
        }
        if (c.boundaries.size() != c.codes.size() + 1) {
            ADD_FAILURE() << path << ":" << lineNumber << ": cannot read: " << line;
            continue;
        }
        cases.push_back(c);
    }
    EXPECT_TRUE(versionSeen) << path << " is not GraphemeBreakTest-" << UNICODE_VERSION << ".txt";
    return cases;
}

// Unicode's own test of the cluster rules, every line and every boundary and non-boundary in
// it: through forEachCluster where the code points have a UTF-8 form, and through ClusterBreaks
// unit by unit for every line (the only way for a surrogate, should a version of the file have
// one).
TEST(Clusters, GraphemeBreakTestFile) {
    const std::vector<ConformanceCase> cases = conformanceCases(ZEMBAL_GRAPHEME_BREAK_TEST);
    EXPECT_GT(cases.size(), 600u) << "fewer lines than the file of 15.0.0 has";
    for (const ConformanceCase& c : cases) {
        SCOPED_TRACE(std::string(ZEMBAL_GRAPHEME_BREAK_TEST) + ":" + std::to_string(c.lineNumber) +
                     ": " + c.line);
        ClusterBreaks breaks;
        for (std::size_t i = 0; i < c.codes.size(); ++i) {
            const CodePoint unit{c.codes[i], 1, true};
            EXPECT_EQ(breaks.startsCluster(unit, propertiesOf(c.codes[i])), c.boundaries[i])
                << "before code point " << i;
        }
        std::string text;
        std::vector<bool> expected;  // for each byte offset and the end: a boundary there
        bool encodable = true;
        for (std::size_t i = 0; i < c.codes.size(); ++i) {
            const std::string bytes = encoded(c.codes[i]);
            encodable = encodable && !bytes.empty();
            expected.push_back(c.boundaries[i]);
            expected.resize(expected.size() + bytes.size() - 1, false);
            text += bytes;
        }
        if (!encodable) {
            continue;
        }
        expected.push_back(true);
        std::vector<bool> found(text.size() + 1, false);
        const ExactCopy copy(text);
        forEachCluster(copy.data(), copy.size(), [&](std::size_t begin, std::size_t end, unsigned) {
            found[begin] = true;
            found[end] = true;
        });
        EXPECT_EQ(found, expected);
    }
}
#endif

}  // namespace
}  // namespace zembal::unicode
