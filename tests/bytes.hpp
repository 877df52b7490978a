// Byte strings in test failures: shown escaped and, when they differ, as hex dumps.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace zembal::test {

// `count` copies of `byte`.
inline std::string repeat(std::size_t count, char byte) {
    return std::string(count, byte);
}

// A string literal with all its bytes, NUL bytes included.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

// `length` bytes, each drawn from `alphabet` with equal odds.
std::string randomText(std::mt19937& random, std::size_t length, const std::string& alphabet);

// `text` as a test's name, which takes letters, digits and _ only: every other byte becomes _.
std::string asTestName(std::string text);

// `bytes` with every byte outside printable ASCII escaped, cut to about `limit` characters.
std::string printable(const std::string& bytes, std::size_t limit = 400);

// A hex dump of `bytes` around their first difference from `other`.
std::string hexAround(const std::string& bytes, const std::string& other);

// Succeeds when `actual` equals `expected`; otherwise shows both as text and hex.
::testing::AssertionResult sameBytes(const std::string& expected, const std::string& actual);

}  // namespace zembal::test
