// Micro-benchmark of the scan, the wrapper and the Unicode walks on varied lines: each run
// handles a few MiB of different lines, as the program does, so that branch prediction cannot
// learn one line by heart. Reports bytes per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "corpus.hpp"
#include "scan.hpp"
#include "unicode.hpp"
#include "wrap.hpp"

namespace {

using zembal::SCAN_BLOCK;

// Lines of a text, each with the stops of its own, laid out as the line loop has them: one
// text with the lines one after the other, and its maps.
struct Lines {
    std::string text;
    std::vector<std::size_t> starts;  // and one more: the end of the last line, plus one
    std::vector<zembal::MapWord> newlines;
    std::vector<zembal::MapWord> stops;
    bool nulBytes = false;
};

using zembal::bench::CorpusKind;

// About `size` bytes of the benchmarks' lines of `kind`.
Lines makeLines(CorpusKind kind, std::size_t size) {
    Lines lines;
    zembal::bench::Random random;
    while (lines.text.size() < size) {
        lines.starts.push_back(lines.text.size());
        zembal::bench::appendLine(lines.text, random, kind);
    }
    lines.starts.push_back(lines.text.size());
    const std::size_t blocks = zembal::blocksOf(lines.text.size());
    lines.text = zembal::paddedForWrap(std::move(lines.text));
    lines.newlines.resize(blocks + 1);  // a word more that the wrapper may read
    lines.stops.resize(blocks + 1);
    lines.nulBytes =
        zembal::scanBlocks(lines.text.data(), blocks, lines.newlines.data(), lines.stops.data());
    return lines;
}

// Wraps every line of `kind` into one output, as the line loop does.
void wrapLines(benchmark::State& state, CorpusKind kind, int16_t min, int16_t max) {
    const Lines lines = makeLines(kind, 4 << 20);
    std::vector<char> out(zembal::wrappedLengthBound(lines.text.size()) + zembal::WRAP_SLACK);
    for (auto _ : state) {
        char* to = out.data();
        for (std::size_t line = 0; line + 1 < lines.starts.size(); ++line) {
            const std::size_t start = lines.starts[line];
            const std::size_t length = lines.starts[line + 1] - 1 - start;
            to += zembal::wrapInto(lines.text.data() + start, length,
                                   zembal::StopMap{lines.stops.data(), start, lines.nulBytes}, min,
                                   max, to);
        }
        benchmark::DoNotOptimize(to);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lines.starts.back()));
}

// Prose, text without a blank (hard cuts only) and short lines at the usual lengths; the
// shortest pieces (a newline for every second byte); a wide window, whose search runs far.
BENCHMARK_CAPTURE(wrapLines, Prose, CorpusKind::PROSE, 72, 80);
BENCHMARK_CAPTURE(wrapLines, NoBlanks, CorpusKind::NO_BLANKS, 72, 80);
BENCHMARK_CAPTURE(wrapLines, ShortLines, CorpusKind::SHORT, 72, 80);
BENCHMARK_CAPTURE(wrapLines, SmallestLengths, CorpusKind::PROSE, 1, 2);
BENCHMARK_CAPTURE(wrapLines, WideWindow, CorpusKind::NO_BLANKS, 2, 3000);

// The scan alone: the maps of the prose text.
void BM_Scan(benchmark::State& state) {
    const Lines lines = makeLines(CorpusKind::PROSE, 4 << 20);
    const std::size_t blocks = lines.newlines.size();
    std::vector<zembal::MapWord> newlines(blocks), stops(blocks);
    for (auto _ : state) {
        zembal::scanBlocks(lines.text.data(), blocks, newlines.data(), stops.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blocks * SCAN_BLOCK));
}
BENCHMARK(BM_Scan);

// Text for the counting modes. LITHUANIAN: words of ASCII letters, one letter in six a two-byte
// one (ą č ę ė į š ų ū ž and their capitals), one character in seven a space. CJK: three-byte
// ideographs, one character in 28 a three-byte comma or full stop, one in 200 a space.
enum class UnicodeText { LITHUANIAN, CJK };

// About `size` bytes of lines of `kind`, each of 1 to 800 characters.
Lines makeUnicodeLines(UnicodeText kind, std::size_t size) {
    static const char* const LETTERS[] = {"ą", "č", "ę", "ė", "į", "š", "ų", "ū", "ž",
                                          "Ą", "Č", "Ę", "Ė", "Į", "Š", "Ų", "Ū", "Ž"};
    Lines lines;
    zembal::bench::Random random;
    while (lines.text.size() < size) {
        lines.starts.push_back(lines.text.size());
        const uint32_t characters = 1 + random.upTo(799);
        for (uint32_t i = 0; i < characters; ++i) {
            if (kind == UnicodeText::LITHUANIAN) {
                const uint32_t pick = random.upTo(41);
                if (pick < 6) {
                    lines.text += ' ';
                } else if (pick < 12) {
                    lines.text += LETTERS[random.upTo(17)];
                } else {
                    lines.text += static_cast<char>('a' + random.upTo(25));
                }
            } else {
                const uint32_t pick = random.upTo(199);
                if (pick == 0) {
                    lines.text += ' ';
                } else if (pick < 8) {
                    lines.text += pick < 6 ? "，" : "。";
                } else {
                    const uint32_t code = 0x4E00 + random.upTo(0x51FF);  // to U+9FFF
                    lines.text += static_cast<char>(0xE0 | code >> 12);
                    lines.text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
                    lines.text += static_cast<char>(0x80 | (code & 0x3F));
                }
            }
        }
        lines.text += '\n';
    }
    lines.starts.push_back(lines.text.size());
    return lines;
}

// The columns of the `length` bytes at `text`, by clusters, or by characters where `characters`
// is true. The sum is a local of its own: one that the caller's memory could hold would have to
// be stored at every unit, since the text is read as bytes, which may alias anything.
std::size_t columnsOf(const char* text, std::size_t length, bool characters) {
    std::size_t columns = 0;
    const auto add = [&](std::size_t, std::size_t, unsigned width) { columns += width; };
    if (characters) {
        zembal::unicode::forEachCharacter(text, length, add);
    } else {
        zembal::unicode::forEachCluster(text, length, add);
    }
    return columns;
}

// Walks every line of `kind` by clusters, or by characters where `characters` is true, adding
// up the widths as the counting modes will.
void walkLines(benchmark::State& state, UnicodeText kind, bool characters) {
    const Lines lines = makeUnicodeLines(kind, 4 << 20);
    for (auto _ : state) {
        std::size_t columns = 0;
        for (std::size_t line = 0; line + 1 < lines.starts.size(); ++line) {
            const std::size_t start = lines.starts[line];
            const std::size_t length = lines.starts[line + 1] - 1 - start;
            columns += columnsOf(lines.text.data() + start, length, characters);
        }
        benchmark::DoNotOptimize(columns);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lines.starts.back()));
}

BENCHMARK_CAPTURE(walkLines, ClustersLithuanian, UnicodeText::LITHUANIAN, false);
BENCHMARK_CAPTURE(walkLines, CharactersLithuanian, UnicodeText::LITHUANIAN, true);
BENCHMARK_CAPTURE(walkLines, ClustersCjk, UnicodeText::CJK, false);
BENCHMARK_CAPTURE(walkLines, CharactersCjk, UnicodeText::CJK, true);

}  // namespace

BENCHMARK_MAIN();
