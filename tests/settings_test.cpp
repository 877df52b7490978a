/*
 * Checks how text settings become a thread count and a counting mode, and the exact wording of the
 * warnings for refused values. The first two tests run the single-value parsers over tables in
 * which nullopt means refused. The last passes both raw values to settingsFrom together and
 * compares the resulting settings and the warning text it adds.
 */
#include "settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zembal {
namespace {

TEST(Settings, ThreadsAskedForAreANumberFromZeroTo1024) {
    // The large values catch a parser that checks the range only after overflow: 4294967297 is
    // 2^32 + 1 and would wrap to 1 in 32 bits, while 18446744073709552640 is 2^64 + 1024 and would
    // wrap to 1024 in 64. The 28-character 1024 rules out a limit on length, as leading zeros are
    // accepted.
    const std::vector<std::pair<std::string, std::optional<unsigned>>> cases = {
        {"0", 0u},
        {"1", 1u},
        {"007", 7u},
        {"9", 9u},
        {"1019", 1019u},
        {"1024", 1024u},
        {"0000000000000000000000001024", 1024u},
        {"1025", std::nullopt},
        {"4294967297", std::nullopt},
        {"4294968320", std::nullopt},
        {"18446744073709552640", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+2", std::nullopt},
        {" 2", std::nullopt},
        {"2x", std::nullopt},
        {"/", std::nullopt},  // the characters either side of the digits
        {":", std::nullopt},
        {"many", std::nullopt},
    };
    // The quotes in the message make a leading or trailing space visible when a row fails.
    for (const auto& [value, threads] : cases) {
        EXPECT_EQ(parseThreads(value), threads) << "'" << value << "'";
    }
    EXPECT_EQ(
        threadsWarning("many"),
        "zembal: ZEMBAL_THREADS='many' is not a number from 0 to 1024; the default is used\n");
}

TEST(Settings, CountingIsBytesCharactersOrColumnsExactly) {
    // Names match whole and in lower case: neither a prefix nor a surrounding space is tolerated.
    const std::vector<std::pair<std::string, std::optional<CountingMode>>> cases = {
        {"bytes", CountingMode::BYTES},
        {"characters", CountingMode::CHARACTERS},
        {"columns", CountingMode::COLUMNS},
        {"", std::nullopt},
        {"Bytes", std::nullopt},
        {"COLUMNS", std::nullopt},
        {"column", std::nullopt},
        {"characters ", std::nullopt},
        {" bytes", std::nullopt},
        {"chars", std::nullopt},
        {"utf-8", std::nullopt},
    };
    for (const auto& [value, mode] : cases) {
        EXPECT_EQ(parseCounting(value), mode) << "'" << value << "'";
    }
    EXPECT_EQ(countingWarning("Columns"),
              "zembal: ZEMBAL_COUNT='Columns' is not bytes, characters or columns; bytes are "
              "counted\n");
}

// The environment's values as a run takes them: unset is the default, and a refused value is the
// default after its warning, the threads' first.
TEST(Settings, FromTheEnvironmentsValues) {
    const std::string threadsRefused =
        "zembal: ZEMBAL_THREADS='' is not a number from 0 to 1024; the default is used\n";
    const std::string countingRefused =
        "zembal: ZEMBAL_COUNT='x' is not bytes, characters or columns; bytes are counted\n";
    const struct {
        // Null stands for an unset variable.
        const char* threads;
        const char* counting;
        // A 0 here comes from an unset, a refused or an explicit "0" value alike; only the
        // warnings tell a refusal apart.
        unsigned threadsAsked;
        CountingMode mode;
        std::string warnings;
    } cases[] = {
        {nullptr, nullptr, 0, CountingMode::BYTES, ""},
        {"0", "bytes", 0, CountingMode::BYTES, ""},
        {"7", "columns", 7, CountingMode::COLUMNS, ""},
        {nullptr, "characters", 0, CountingMode::CHARACTERS, ""},
        {"", nullptr, 0, CountingMode::BYTES, threadsRefused},
        {"1025", nullptr, 0, CountingMode::BYTES,
         "zembal: ZEMBAL_THREADS='1025' is not a number from 0 to 1024; the default is used\n"},
        {"3", "x", 3, CountingMode::BYTES, countingRefused},
        {"", "x", 0, CountingMode::BYTES, threadsRefused + countingRefused},
    };
    for (const auto& c : cases) {
        // A std::string cannot be built from a null pointer, so unset values get a label.
        SCOPED_TRACE(std::string(c.threads ? c.threads : "(unset)") + ", " +
                     (c.counting ? c.counting : "(unset)"));
        // Text already present shows that settingsFrom appends to the string and does not
        // overwrite it.
        std::string warnings = "before\n";
        const Settings settings = settingsFrom(c.threads, c.counting, warnings);
        EXPECT_EQ(settings.threadsAsked, c.threadsAsked);
        EXPECT_EQ(settings.counting, c.mode);
        EXPECT_EQ(warnings, "before\n" + c.warnings);
    }
}

}  // namespace
}  // namespace zembal
