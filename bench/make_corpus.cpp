// Writes a deterministic corpus for the throughput benchmark to standard output.
//
//   make_corpus KIND BYTES
//
// KIND is "prose", "short" or "noblanks", the kinds of bench/corpus.hpp. The same KIND and BYTES
// always give the same bytes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "corpus.hpp"

using zembal::bench::CorpusKind;

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_corpus prose|short|noblanks BYTES\n");
        return 2;
    }
    const std::string name = argv[1];
    if (name != "prose" && name != "short" && name != "noblanks") {
        std::fprintf(stderr, "make_corpus: unknown kind %s\n", argv[1]);
        return 2;
    }
    const CorpusKind kind = name == "prose"   ? CorpusKind::PROSE
                            : name == "short" ? CorpusKind::SHORT
                                              : CorpusKind::NO_BLANKS;
    const unsigned long long total = std::strtoull(argv[2], nullptr, 10);
    zembal::bench::Random random;
    std::string block;
    unsigned long long written = 0;
    while (written < total) {
        block.clear();
        while (block.size() < (1u << 20)) {
            zembal::bench::appendLine(block, random, kind);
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
