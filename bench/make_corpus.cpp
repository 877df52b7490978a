// Writes a deterministic corpus for the throughput benchmark to standard output.
//
//   make_corpus KIND BYTES
//
// KIND is "prose" (15% empty lines, the others of 1 to 1600 characters around a mean of 400,
// words of 1 to 12 letters, now and then a tab between two), "short" (lines of 0 to 70
// characters, which need no wrapping) or "noblanks" (lines of 100 to 5000 letters, hard cuts
// only). The same KIND and BYTES always give the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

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

// The length of the next line of `kind`.
uint32_t lineLength(Random& random, const std::string& kind) {
    if (kind == "short") {
        return random.upTo(70);
    }
    if (kind == "noblanks") {
        return 100 + random.upTo(4900);
    }
    if (random.upTo(99) < 15) {
        return 0;
    }
    return 1 + random.upTo(799) * random.upTo(799) / 400;  // a mean of about 400
}

void appendLine(std::string& out, Random& random, const std::string& kind) {
    const uint32_t length = lineLength(random, kind);
    const std::size_t start = out.size();
    if (kind == "noblanks") {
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

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_corpus prose|short|noblanks BYTES\n");
        return 2;
    }
    const std::string kind = argv[1];
    if (kind != "prose" && kind != "short" && kind != "noblanks") {
        std::fprintf(stderr, "make_corpus: unknown kind %s\n", argv[1]);
        return 2;
    }
    const unsigned long long total = std::strtoull(argv[2], nullptr, 10);
    Random random;
    std::string block;
    unsigned long long written = 0;
    while (written < total) {
        block.clear();
        while (block.size() < (1u << 20)) {
            appendLine(block, random, kind);
        }
        const std::size_t size = total - written < block.size()
                                     ? static_cast<std::size_t>(total - written)
                                     : block.size();
        if (std::fwrite(block.data(), 1, size, stdout) != size) {
            return 1;
        }
        written += size;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
