// Writes a deterministic corpus for the throughput benchmark to standard output.
//
//   make_corpus KIND BYTES
//
// KIND is "prose", "short", "noblanks", "lithuanian" or "cjk", the kinds of bench/corpus.hpp. The
// same KIND and BYTES always give the same bytes; the UTF-8 kinds may end inside a character.
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>

#include "corpus.hpp"

using zembal::bench::CorpusKind;

namespace {

// The kinds by the names KIND takes.
constexpr std::pair<const char*, CorpusKind> KIND_NAMES[] = {
    {"prose", CorpusKind::PROSE},
    {"short", CorpusKind::SHORT},
    {"noblanks", CorpusKind::NO_BLANKS},
    {"lithuanian", CorpusKind::LITHUANIAN},
    {"cjk", CorpusKind::CJK},
};

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_corpus prose|short|noblanks|lithuanian|cjk BYTES\n");
        return 2;
    }
    const std::string name = argv[1];
    const auto* named = std::begin(KIND_NAMES);
    while (named != std::end(KIND_NAMES) && name != named->first) {
        ++named;
    }
    if (named == std::end(KIND_NAMES)) {
        std::fprintf(stderr, "make_corpus: unknown kind %s\n", argv[1]);
        return 2;
    }
    const CorpusKind kind = named->second;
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
