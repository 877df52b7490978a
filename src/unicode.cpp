// What is kept out of the hot loops: the decoding of four-byte and ill-formed sequences, and the
// cluster break rules of UAX #29 (Unicode 15.0) as the table of ClusterBreaks' state machine.
// The rules are written once, as functions of what a state remembers, and the table is made from
// them at compile time, so the machine takes a unit in one lookup and the rules stay readable.
#include "unicode.hpp"

namespace zembal::unicode {
namespace {

using G = GraphemeBreak;

// What the rules look back at before the next unit.
struct Context {
    GraphemeBreak before;  // the class of the unit just before
    // GB11: 1 after \p{Extended_Pictographic} Extend*, 2 after \p{Extended_Pictographic} Extend*
    // ZWJ, else 0.
    uint8_t pictograph;
    // GB12, GB13: an odd number of regional indicators runs up to the unit just before.
    bool oddIndicators;
};

// The context that `state` stands for.
constexpr Context contextOf(unsigned state) {
    switch (state) {
        case CLUSTER_AFTER_FLAG:
            return {G::RegionalIndicator, 0, false};
        case CLUSTER_AFTER_PICTOGRAPH:
            return {G::Other, 1, false};
        case CLUSTER_AFTER_PICTOGRAPH_EXTEND:
            return {G::Extend, 1, false};
        case CLUSTER_AFTER_PICTOGRAPH_ZWJ:
            return {G::ZWJ, 2, false};
        default:
            return {static_cast<GraphemeBreak>(state), 0,
                    state == static_cast<unsigned>(G::RegionalIndicator)};
    }
}

// True when `g` is one of the classes that GB4 and GB5 break around.
constexpr bool isControlLike(GraphemeBreak g) {
    return g == G::Control || g == G::CR || g == G::LF;
}

// True when the rules put no boundary between the text before, of context `c`, and a unit of
// class `next` that is Extended_Pictographic where `pictographic` is true. The rules in their
// order; the first that decides, decides.
constexpr bool joins(Context c, GraphemeBreak next, bool pictographic) {
    const GraphemeBreak b = c.before;
    if (b == G::CR && next == G::LF) {
        return true;  // GB3
    }
    if (isControlLike(b) || isControlLike(next)) {
        return false;  // GB4, GB5
    }
    if (b == G::L && (next == G::L || next == G::V || next == G::LV || next == G::LVT)) {
        return true;  // GB6
    }
    if ((b == G::LV || b == G::V) && (next == G::V || next == G::T)) {
        return true;  // GB7
    }
    if ((b == G::LVT || b == G::T) && next == G::T) {
        return true;  // GB8
    }
    if (next == G::Extend || next == G::ZWJ) {
        return true;  // GB9
    }
    if (next == G::SpacingMark) {
        return true;  // GB9a
    }
    if (b == G::Prepend) {
        return true;  // GB9b
    }
    if (c.pictograph == 2 && pictographic) {
        return true;  // GB11
    }
    if (b == G::RegionalIndicator && next == G::RegionalIndicator && c.oddIndicators) {
        return true;  // GB12, GB13
    }
    return false;  // GB999
}

// The state after a unit of class `next` (pictographic where `pictographic` is true) in the
// context `c`.
constexpr unsigned stateAfter(Context c, GraphemeBreak next, bool pictographic) {
    if (next == G::RegionalIndicator) {
        const bool odd = !(c.before == G::RegionalIndicator && c.oddIndicators);
        return odd ? static_cast<unsigned>(G::RegionalIndicator)
                   : static_cast<unsigned>(CLUSTER_AFTER_FLAG);
    }
    if (pictographic) {
        // The tables' generator checks that every pictograph is of class Other.
        return CLUSTER_AFTER_PICTOGRAPH;
    }
    if (c.pictograph == 1 && next == G::Extend) {
        return CLUSTER_AFTER_PICTOGRAPH_EXTEND;
    }
    if (c.pictograph == 1 && next == G::ZWJ) {
        return CLUSTER_AFTER_PICTOGRAPH_ZWJ;
    }
    return static_cast<unsigned>(next);
}

// The whole table: for every state and input, the next state times 2, plus 1 where the unit
// begins a cluster. Inputs past the classes (never fed) begin a cluster and go to state Other.
constexpr std::array<uint8_t, CLUSTER_STATES * CLUSTER_INPUTS> clusterSteps() {
    std::array<uint8_t, CLUSTER_STATES * CLUSTER_INPUTS> steps{};
    for (unsigned state = 0; state < CLUSTER_STATES; ++state) {
        for (unsigned input = 0; input < CLUSTER_INPUTS; ++input) {
            const unsigned klass = input & PROPERTY_BREAK_CLASS;
            const bool pictographic = (input & PROPERTY_EXTENDED_PICTOGRAPHIC) != 0;
            uint8_t step = 1;
            if (klass < GRAPHEME_BREAK_CLASSES) {
                const auto next = static_cast<GraphemeBreak>(klass);
                const Context c = contextOf(state);
                step = static_cast<uint8_t>(stateAfter(c, next, pictographic) << 1 |
                                            (joins(c, next, pictographic) ? 0 : 1));
            }
            steps[state * CLUSTER_INPUTS + input] = step;
        }
    }
    return steps;
}

static_assert(CLUSTER_STATES * 2 <= 256, "a step holds the next state in 7 bits");
static_assert(GRAPHEME_BREAK_CLASSES <= PROPERTY_BREAK_CLASS + 1);

}  // namespace

KeyedUnit decodeKeyedRare(const char* text, std::size_t left) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const uint32_t first = bytes[0];
    const KeyedUnit illFormed{PAST_CODE_SPACE + first, 1};
    // Four bytes: F0..F4 and three continuation bytes, of a value from U+10000 to U+10FFFF
    // (F0 80..8F is overlong, F4 90..BF past the code space). Anything else that reaches here
    // is ill-formed.
    if (first < 0xF0 || first > 0xF4 || left < 4) {
        return illFormed;
    }
    const uint32_t second = bytes[1] ^ 0x80u, third = bytes[2] ^ 0x80u, fourth = bytes[3] ^ 0x80u;
    const uint32_t value = (first & 0x07u) << 18 | second << 12 | third << 6 | fourth;
    if ((second | third | fourth) >= 0x40 || value < 0x10000 || value > 0x10FFFF) {
        return illFormed;
    }
    return {value, 4};
}

const std::array<uint8_t, CLUSTER_STATES* CLUSTER_INPUTS> CLUSTER_STEPS = clusterSteps();

}  // namespace zembal::unicode
