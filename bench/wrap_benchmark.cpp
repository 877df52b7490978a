// Micro-benchmark of the wrapper on typical and worst-case lines.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "wrap.hpp"

namespace {

// Words of 1 to 12 letters, the same for every run.
std::string proseLine(std::size_t length) {
    std::string line;
    unsigned state = 12345;
    while (line.size() < length) {
        state = state * 1103515245u + 12345u;
        const std::size_t word = 1 + (state >> 16) % 12;
        line.append(word, static_cast<char>('a' + (state >> 8) % 26));
        line += ' ';
    }
    line.resize(length);
    return line;
}

void wrapInto(benchmark::State& state, const std::string& line, int16_t min, int16_t max) {
    const std::string padded = line + std::string(zembal::WRAP_SLACK, '\0');
    std::vector<char> out(zembal::wrappedLengthBound(line.size()) + zembal::WRAP_SLACK);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            zembal::wrapInto(padded.data(), line.size(), min, max, out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

void BM_ProseLine(benchmark::State& state) {
    wrapInto(state, proseLine(static_cast<std::size_t>(state.range(0))), 72, 80);
}
BENCHMARK(BM_ProseLine)->Arg(100)->Arg(1000)->Arg(32767);

void BM_ShortLine(benchmark::State& state) {
    wrapInto(state, proseLine(60), 72, 80);
}
BENCHMARK(BM_ShortLine);

void BM_NoBlanks(benchmark::State& state) {
    wrapInto(state, std::string(static_cast<std::size_t>(state.range(0)), 'x'), 72, 80);
}
BENCHMARK(BM_NoBlanks)->Arg(1000)->Arg(32767);

// The shortest pieces: a newline for every second byte.
void BM_SmallestLengths(benchmark::State& state) {
    wrapInto(state, proseLine(32767), 1, 2);
}
BENCHMARK(BM_SmallestLengths);

// A wide window with blanks far apart: the search runs long.
void BM_WideWindow(benchmark::State& state) {
    std::string line(32767, 'x');
    for (std::size_t at = 5000; at < line.size(); at += 5000) {
        line[at] = ' ';
    }
    wrapInto(state, line, 2, 30000);
}
BENCHMARK(BM_WideWindow);

// The wrapper's own interface: a copy of the line in, a new text out.
void BM_WrapLine(benchmark::State& state) {
    const std::string line = proseLine(1000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(zembal::wrapLine(line, 72, 80));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_WrapLine);

}  // namespace

BENCHMARK_MAIN();
