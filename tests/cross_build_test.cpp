// The same random command lines and inputs through two builds: this one and the one named by
// ZEMBAL_OTHER_BUILD, of the other width or run under an emulator. Run by the test scripts with
// the other build at hand, not by ctest.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "e2e_fixtures.hpp"
#include "run_program.hpp"

namespace zembal::test {
namespace {

// A random command line and input, the same for every run with the same seed.
struct RandomCase {
    std::vector<std::string> arguments;
    std::string input;
    std::vector<std::string> environment;
};

RandomCase randomCase(std::mt19937& random) {
    const std::vector<std::string> lengths = {
        "0",     "1",     "2",     "5",  "9",  "40", "72",          "80",  "32767", "32768",
        "40000", "65534", "65535", "-1", "-0", "+7", "99999999999", "abc", "",      "7.5"};
    const std::vector<std::string> words = {"-v",      "--VER",    "-h",          "?",   "-x",
                                            "two.txt", "crlf.txt", "missing.txt", "dir", "-5",
                                            "80",      "%s",       "--",          "-MIN"};
    const auto pick = [&random](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    RandomCase c;
    const int count = std::uniform_int_distribution<int>(0, 4)(random);
    for (int i = 0; i < count; ++i) {
        switch (std::uniform_int_distribution<int>(0, 3)(random)) {
            case 0:
                c.arguments.push_back("-min=" + pick(lengths));
                break;
            case 1:
                c.arguments.push_back("--MAX:" + pick(lengths));
                break;
            case 2:
                c.arguments.push_back(pick(lengths));
                break;
            default:
                c.arguments.push_back(pick(words));
                break;
        }
    }
    const std::string alphabet =
        std::string("abcdefgh  \t\r", 12) + std::string(1, '\0') + "\x80\xff";
    // Each counting mode, and UTF-8 for the others: characters of two, three and four bytes,
    // a mark, a joiner, a flag's half, a selector, a lead cut short; the tables and the decoding
    // must read no word in the processor's byte order.
    const std::vector<std::string> counts = {"", "", "bytes", "characters", "columns", "Columns"};
    const std::string counting = pick(counts);
    if (!counting.empty()) {
        c.environment.push_back("ZEMBAL_COUNT=" + counting);
    }
    const std::vector<std::string> characters = {"a",
                                                 " ",
                                                 "\t",
                                                 "\xc4\x85",
                                                 "\xe6\xbc\xa2",
                                                 "\xe4\xb7\x80",
                                                 "\xcc\x81",
                                                 "\xe2\x80\x8d",
                                                 "\xf0\x9f\x87\xb1",
                                                 "\xef\xb8\x8f",
                                                 "\xe6\xbc",
                                                 "\x80",
                                                 "\xed\xa0\x80"};
    const bool utf8 = !counting.empty() && std::uniform_int_distribution<int>(0, 2)(random) != 0;
    const int lines = std::uniform_int_distribution<int>(0, 6)(random);
    for (int line = 0; line < lines; ++line) {
        const std::size_t length =
            std::uniform_int_distribution<int>(0, 3)(random) == 0
                ? std::uniform_int_distribution<std::size_t>(0, 70000)(random)
                : std::uniform_int_distribution<std::size_t>(0, 200)(random);
        if (utf8) {
            for (std::size_t at = 0; at < length / 2; ++at) {
                c.input += pick(characters);
            }
        } else {
            c.input += randomText(random, length, alphabet);
        }
        if (line + 1 < lines || std::uniform_int_distribution<int>(0, 1)(random) == 1) {
            c.input += '\n';
        }
    }
    return c;
}

std::string withoutWidth(std::string output) {
    for (const char* width : {"(64 bit)", "(32 bit)"}) {
        for (std::size_t at; (at = output.find(width)) != std::string::npos;) {
            output.replace(at, std::strlen(width), "(N bit)");
        }
    }
    return output;
}

// Runs random cases against this build and the build named by ZEMBAL_OTHER_BUILD (the other
// width, or another processor's build run under ZEMBAL_OTHER_RUN_UNDER); both must give the
// same bytes, but for the banner, and the same status. ZEMBAL_CROSS_ROUNDS sets the number of
// cases (400).
TEST(CrossBuild, SameBytesAndStatusAsTheOtherBuild) {
    const std::string other = fromEnvironment("ZEMBAL_OTHER_BUILD", "");
    if (other.empty()) {
        GTEST_SKIP() << "ZEMBAL_OTHER_BUILD names no other build";
    }
    const std::string otherRunUnder = fromEnvironment("ZEMBAL_OTHER_RUN_UNDER", "");
    const int rounds = std::stoi(fromEnvironment("ZEMBAL_CROSS_ROUNDS", "400"));
    std::mt19937 random(20261222);
    for (int round = 0; round < rounds; ++round) {
        const RandomCase c = randomCase(random);
        Invocation invocation;
        invocation.arguments = c.arguments;
        invocation.input = c.input;
        invocation.directory = fixtures().directory();
        invocation.environment = c.environment;
        const RunResult mine = runProgram(PROGRAM, invocation);
        invocation.runUnder = otherRunUnder;
        const RunResult theirs = runProgram(other, invocation);
        SCOPED_TRACE("round " + std::to_string(round) + ": " +
                     (c.environment.empty() ? "" : c.environment[0] + " ") +
                     commandLine(c.arguments) + " < " + printable(c.input, 80));
        ASSERT_TRUE(sameBytes(withoutWidth(theirs.output), withoutWidth(mine.output)));
        ASSERT_EQ(mine.status, theirs.status);
    }
}

}  // namespace
}  // namespace zembal::test
