// The benchmarks' text: lines of three kinds from a generator with a fixed sequence, so that the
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
// wrapping. NO_BLANKS: lines of 100 to 5000 letters, hard cuts only.
enum class CorpusKind { PROSE, SHORT, NO_BLANKS };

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

// Appends the next line of `kind` to `out`, its newline included.
inline void appendLine(std::string& out, Random& random, CorpusKind kind) {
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
