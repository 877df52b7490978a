/*
 * Makes random and name-safe strings for tests, and explains how two byte strings differ. A
 * comparison that fails puts both strings into its message twice: escaped and cut short from the
 * start, then as hex rows around the first difference, which the cut text may not reach.
 */
#include "bytes.hpp"

#include <algorithm>
#include <cstdio>

namespace zembal::test {

// The distribution includes both its ends, hence the - 1; `alphabet` must hold at least one byte.
std::string randomText(std::mt19937& random, std::size_t length, const std::string& alphabet) {
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text(length, '\0');
    for (char& byte : text) {
        byte = alphabet[pick(random)];
    }
    return text;
}

std::string asTestName(std::string text) {
    for (char& byte : text) {
        const bool alphanumeric = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                  (byte >= '0' && byte <= '9');
        if (!alphanumeric) {
            byte = '_';
        }
    }
    return text;
}

std::string printable(const std::string& bytes, std::size_t limit) {
    std::string shown = "\"";
    for (const char c : bytes) {
        // Tested before each byte against the escaped length, opening quote included, so an escape
        // is never split but may run up to three characters past `limit`.
        if (shown.size() >= limit) {
            shown += "...";
            break;
        }
        // Unsigned, so that %02x shows a byte such as 0x80 as 80 and not with its sign extended.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '\t') {
            shown += "\\t";
        } else if (byte == '\\' || byte == '"') {
            shown += '\\';
            shown += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown + "\" (" + std::to_string(bytes.size()) + " bytes)";
}

std::string hexAround(const std::string& bytes, const std::string& other) {
    const auto first = std::mismatch(bytes.begin(), bytes.end(), other.begin(), other.end());
    // Stops at the end of the shorter string, so when one is a prefix of the other, `at` is the
    // shorter length.
    const std::size_t at = static_cast<std::size_t>(first.first - bytes.begin());
    // Up to three rows lead to the difference: for `at` 100, (100 - 32) / 16 * 16 is 64, and byte
    // 100 is in the third row, 96.
    const std::size_t from = at < 32 ? 0 : (at - 32) / 16 * 16;
    std::string dump;
    for (std::size_t row = from; row < bytes.size() && row < from + 80; row += 16) {
        char line[96];
        int used = std::snprintf(line, sizeof line, "%08zx ", row);
        for (std::size_t i = row; i < row + 16 && i < bytes.size(); ++i) {
            used += std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used),
                                  " %02x", static_cast<unsigned char>(bytes[i]));
        }
        dump += line;
        dump += '\n';
    }
    return "first difference at byte " + std::to_string(at) + ":\n" + dump;
}

::testing::AssertionResult sameBytes(const std::string& expected, const std::string& actual) {
    if (expected == actual) {
        return ::testing::AssertionSuccess();
    }
    // Both dumps find the same offset and so start at the same row.
    return ::testing::AssertionFailure()
           << "\n  wanted: " << printable(expected) << "\n     got: " << printable(actual)
           << "\n  wanted " << hexAround(expected, actual) << "     got "
           << hexAround(actual, expected);
}

}  // namespace zembal::test
