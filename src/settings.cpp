#include "settings.hpp"

namespace zembal {

std::optional<unsigned> parseThreads(const std::string& value) {
    if (value.empty()) {
        return std::nullopt;
    }
    unsigned number = 0;
    for (const char digit : value) {
        if (digit < '0' || digit > '9') {
            return std::nullopt;
        }
        number = number * 10 + static_cast<unsigned>(digit - '0');
        if (number > MOST_THREADS) {  // and so never past what an unsigned holds
            return std::nullopt;
        }
    }
    return number;
}

std::string threadsWarning(const std::string& value) {
    return "zembal: ZEMBAL_THREADS='" + value + "' is not a number from 0 to " +
           std::to_string(MOST_THREADS) + "; the default is used\n";
}

Settings settingsFrom(const char* threads, std::string& warnings) {
    Settings settings;
    if (threads != nullptr) {
        if (const std::optional<unsigned> asked = parseThreads(threads)) {
            settings.threadsAsked = *asked;
        } else {
            warnings += threadsWarning(threads);
        }
    }
    return settings;
}

}  // namespace zembal
