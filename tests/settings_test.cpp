#include "settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zembal {
namespace {

TEST(Settings, ThreadsAskedForAreANumberFromZeroTo1024) {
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
    for (const auto& [value, threads] : cases) {
        EXPECT_EQ(parseThreads(value), threads) << "'" << value << "'";
    }
    EXPECT_EQ(
        threadsWarning("many"),
        "zembal: ZEMBAL_THREADS='many' is not a number from 0 to 1024; the default is used\n");
}

// The environment's values as a run takes them: unset is the default, and a refused value is the
// default after its warning.
TEST(Settings, FromTheEnvironmentsValues) {
    const struct {
        const char* threads;
        unsigned threadsAsked;
        std::string warnings;
    } cases[] = {
        {nullptr, 0, ""},
        {"0", 0, ""},
        {"7", 7, ""},
        {"", 0, "zembal: ZEMBAL_THREADS='' is not a number from 0 to 1024; the default is used\n"},
        {"1025", 0,
         "zembal: ZEMBAL_THREADS='1025' is not a number from 0 to 1024; the default is used\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threads ? std::string("'") + c.threads + "'" : "unset");
        std::string warnings = "before\n";
        const Settings settings = settingsFrom(c.threads, warnings);
        EXPECT_EQ(settings.threadsAsked, c.threadsAsked);
        EXPECT_EQ(warnings, "before\n" + c.warnings);
    }
}

}  // namespace
}  // namespace zembal
