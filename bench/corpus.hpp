// The benchmarks' text: lines of five kinds from a generator with a fixed sequence, so that the
// same kind and size give the same bytes on every machine. bench/make_corpus.cpp writes them as
// the throughput benchmark's corpora; bench/wrap_benchmark.cpp wraps them line by line.
#pragma once

#include <cstdint>
#include <string>

namespace zembal::bench {

// A small, fast generator with a fixed sequence (xorshift64*).
struct Random {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint32_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<uint32_t>((state * 0x2545F4914F6CDD1Dull) >> 32);
    }
    uint32_t upTo(uint32_t largest) { return next() % (largest + 1); }
};

// PROSE: 15% empty lines, the others of 1 to 1600 characters around a mean of 400, words of 1 to
// 12 letters, now and then a tab between two. SHORT: lines of 0 to 70 characters, which need no
// wrapping. NO_BLANKS: lines of 100 to 5000 letters, hard cuts only. The UTF-8 kinds, for the
// counting modes, have PROSE's empty lines and lengths, counted in characters: LITHUANIAN, words
// of 1 to 12 Latin letters of which about a third are the two-byte letters of Lithuanian, now and
// then a tab between two; CJK, three-byte characters of U+4E00 to U+9FFF with a space after every
// 20 to 60 of them.
enum class CorpusKind { PROSE, SHORT, NO_BLANKS, LITHUANIAN, CJK };

// The length of the next line of `kind`.
inline uint32_t lineLength(Random& random, CorpusKind kind) {
    if (kind == CorpusKind::SHORT) {
        return random.upTo(70);
    }
    if (kind == CorpusKind::NO_BLANKS) {
        return 100 + random.upTo(4900);
    }
    if (random.upTo(99) < 15) {
        return 0;
    }
    return 1 + random.upTo(799) * random.upTo(799) / 400;  // a mean of about 400
}

// The UTF-8 encoding of the letters of Lithuanian that are not in ASCII: ą č ę ė į š ų ū ž.
constexpr const char* LITHUANIAN_LETTERS[] = {"\xC4\x85", "\xC4\x8D", "\xC4\x99",
                                              "\xC4\x97", "\xC4\xAF", "\xC5\xA1",
                                              "\xC5\xB3", "\xC5\xAB", "\xC5\xBE"};

// Appends the UTF-8 encoding of `code`, from U+0800 to U+FFFF (three bytes), to `out`.
inline void appendThreeBytes(std::string& out, uint32_t code) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
}

// Appends the next line of a UTF-8 `kind` (LITHUANIAN or CJK) to `out`, its newline included:
// the line's length drawn as PROSE's, in characters.
inline void appendUtf8Line(std::string& out, Random& random, CorpusKind kind) {
    const uint32_t length = lineLength(random, kind);
    uint32_t characters = 0;
    while (characters < length) {
        const uint32_t word = kind == CorpusKind::CJK ? 20 + random.upTo(40) : 1 + random.upTo(11);
        for (uint32_t i = 0; i < word && characters < length; ++i, ++characters) {
            if (kind == CorpusKind::CJK) {
                appendThreeBytes(out, 0x4E00 + random.upTo(0x9FFF - 0x4E00));
            } else if (random.upTo(2) == 0) {
                out += LITHUANIAN_LETTERS[random.upTo(8)];
            } else {
                out += static_cast<char>('a' + random.upTo(25));
            }
        }
        if (characters < length) {
            out += kind == CorpusKind::LITHUANIAN && random.upTo(49) == 0 ? '\t' : ' ';
            ++characters;
        }
    }
    out += '\n';
}

// Appends the next line of `kind` to `out`, its newline included.
inline void appendLine(std::string& out, Random& random, CorpusKind kind) {
    if (kind == CorpusKind::LITHUANIAN || kind == CorpusKind::CJK) {
        appendUtf8Line(out, random, kind);
        return;
    }
    const uint32_t length = lineLength(random, kind);
    const std::size_t start = out.size();
    if (kind == CorpusKind::NO_BLANKS) {
        while (out.size() - start < length) {
            out += static_cast<char>('a' + random.upTo(25));
        }
    } else {
        while (out.size() - start < length) {
            const uint32_t word = 1 + random.upTo(11);
            for (uint32_t i = 0; i < word && out.size() - start < length; ++i) {
                out += static_cast<char>('a' + random.upTo(25));
            }
            if (out.size() - start < length) {
                out += random.upTo(49) == 0 ? '\t' : ' ';
            }
        }
    }
    out += '\n';
}

}  // namespace zembal::bench
