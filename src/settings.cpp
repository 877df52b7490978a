/*
 * Turns the raw texts of two settings into typed values: settingsFrom passes each to its parser,
 * and an empty result keeps the default and appends a warning.
 */
#include "settings.hpp"

namespace zembal {

std::optional<unsigned> parseThreads(const std::string& value) {
    // Without this test the loop would be skipped and empty text accepted as 0.
    if (value.empty()) {
        return std::nullopt;
    }
    unsigned number = 0;
    for (const char digit : value) {
        if (digit < '0' || digit > '9') {
            return std::nullopt;
        }
        number = number * 10 + static_cast<unsigned>(digit - '0');
        // Checked after each digit: "1025" passes at 102 and is refused at 1025, while leading
        // zeros are harmless, so "0008" gives 8.
        if (number > MOST_THREADS) {  // and so never past what an unsigned holds
            return std::nullopt;
        }
    }
    return number;
}

std::string threadsWarning(const std::string& value) {
    // The closing newline lets settingsFrom append warnings back to back.
    return "zembal: ZEMBAL_THREADS='" + value + "' is not a number from 0 to " +
           std::to_string(MOST_THREADS) + "; the default is used\n";
}

std::optional<CountingMode> parseCounting(const std::string& value) {
    if (value == "bytes") {
        return CountingMode::BYTES;
    }
    if (value == "characters") {
        return CountingMode::CHARACTERS;
    }
    if (value == "columns") {
        return CountingMode::COLUMNS;
    }
    return std::nullopt;
}

std::string countingWarning(const std::string& value) {
    return "zembal: ZEMBAL_COUNT='" + value +
           "' is not bytes, characters or columns; bytes are counted\n";
}

Settings settingsFrom(const char* threads, const char* counting, std::string& warnings) {
    Settings settings;
    if (threads != nullptr) {
        // Tests for a parsed number, not a nonzero one: "0" is accepted without a warning.
        if (const std::optional<unsigned> asked = parseThreads(threads)) {
            settings.threadsAsked = *asked;
        } else {
            warnings += threadsWarning(threads);
        }
    }
    // Null keeps the default silently, whereas an empty text is refused and warned about.
    if (counting != nullptr) {
        if (const std::optional<CountingMode> mode = parseCounting(counting)) {
            settings.counting = *mode;
        } else {
            warnings += countingWarning(counting);
        }
    }
    return settings;
}

}  // namespace zembal
