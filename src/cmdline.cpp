// The command line. Each argument is first classified by itself: "?", a help or version name,
// a named length with its value, or a free argument (a bare number or the file name). Then the
// rules between the arguments are applied in a fixed order, and the first one that fails is the
// one reported: an error found in an argument, repeated parameters, the bare pair of lengths and
// the file name, and last the two rules on the lengths.
#include "cmdline.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace zembal {
namespace {

// Upper-cases the ASCII letters only; no locale is consulted, every other byte stays.
std::string upperCaseAscii(std::string text) {
    for (char& byte : text) {
        if (byte >= 'a' && byte <= 'z') {
            byte = static_cast<char>(byte - 'a' + 'A');
        }
    }
    return text;
}

// The number of leading dashes that count as the prefix: at most two.
std::size_t prefixLength(const std::string& text) {
    if (text.compare(0, 2, "--") == 0) {
        return 2;
    }
    return text.compare(0, 1, "-") == 0 ? 1 : 0;
}

bool isSeparator(char byte) {
    return byte == '=' || byte == ':';
}

}  // namespace

ParameterSet::ParameterSet(int32_t argumentCount) {
    status.argumentCount = static_cast<int16_t>(argumentCount);
}

std::optional<ArgumentRecord> ParameterSet::findRecordByError(ErrorCode code) const {
    for (const ArgumentRecord& record : arguments) {
        if (record.errorCode == code) {
            return record;
        }
    }
    return std::nullopt;
}

uint16_t ParameterSet::countRecordsOfKind(ParamKind kind) const {
    uint16_t count = 0;
    for (const ArgumentRecord& record : arguments) {
        if (record.kind == kind) {
            ++count;
        }
    }
    return count;
}

std::string ParameterSet::joinTextsOfKind(ParamKind kind) const {
    std::string joined;
    for (const ArgumentRecord& record : arguments) {
        if (record.kind == kind) {
            if (!joined.empty()) {
                joined += "; ";
            }
            joined += record.text;
        }
    }
    return joined;
}

bool ParameterSet::hasRecordOfKind(ParamKind kind) const {
    for (const ArgumentRecord& record : arguments) {
        if (record.kind == kind) {
            return true;
        }
    }
    return false;
}

bool ParameterSet::classifyArgument(ArgumentRecord& record, int16_t position) {
    if (record.text == "?") {
        record.kind = ParamKind::KIND_HELP;
        status.helpRequested = true;
        return true;
    }
    const std::size_t prefix = prefixLength(record.text);
    if (prefix == 0) {
        return classifyFreeWithoutPrefix(record, position);
    }
    const std::string rest = record.text.substr(prefix);
    for (std::size_t row = 0; row < PARAMETER_NAMES.names.size(); ++row) {
        const std::string_view name = PARAMETER_NAMES.names[row];
        const ParamKind kind = PARAMETER_NAMES.kinds[row];
        if (upperCaseAscii(rest.substr(0, name.size())) != name) {
            continue;
        }
        if (kind == ParamKind::KIND_MIN || kind == ParamKind::KIND_MAX) {
            // A length needs a separator and at least one byte of value; without them the
            // argument is no parameter at all.
            if (rest.size() < name.size() + 2 || !isSeparator(rest[name.size()])) {
                break;
            }
            return classifyValue(record, rest.substr(name.size() + 1), kind);
        }
        if (rest.size() == name.size()) {
            record.kind = kind;
            (kind == ParamKind::KIND_HELP ? status.helpRequested : status.versionRequested) = true;
            return true;
        }
    }
    return classifyFreeWithPrefix(record, position);
}

bool ParameterSet::classifyValue(ArgumentRecord& record, const std::string& valueText,
                                 ParamKind kind) {
    if (!isNumericText(valueText)) {
        // Of the classifier's codes only this one is also the set's at once; validation makes the
        // first argument's code the set's, whichever it is.
        record.errorCode = ErrorCode::ERR_NOT_NUMERIC;
        status.errorCode = ErrorCode::ERR_NOT_NUMERIC;
        return false;
    }
    const int32_t value = textToNumber(valueText);
    record.value = value;
    // Stored before the range test: the set keeps a rejected value too.
    (kind == ParamKind::KIND_MIN ? minLength : maxLength) = static_cast<uint32_t>(value);
    record.kind = kind;
    return checkRange(record, value);
}

bool ParameterSet::classifyFreeWithPrefix(ArgumentRecord& record, int16_t position) {
    if (status.firstFreePosition == -1) {
        status.fileName = record.text;
        status.firstFreePosition = position;
        if (isNumericText(record.text)) {
            record.value = textToNumber(record.text);
        }
        return true;
    }
    record.kind = ParamKind::KIND_UNKNOWN;
    record.errorCode = ErrorCode::ERR_UNKNOWN_PARAMETER;
    return false;
}

bool ParameterSet::classifyFreeWithoutPrefix(ArgumentRecord& record, int16_t position) {
    if (status.firstFreePosition == -1) {
        status.firstFreePosition = position;
        if (isNumericText(record.text)) {
            record.value = textToNumber(record.text);
        }
        return true;
    }
    if (!isNumericText(record.text)) {
        return true;
    }
    record.value = textToNumber(record.text);
    return checkRange(record, record.value);
}

bool ParameterSet::checkRange(ArgumentRecord& record, int32_t value) {
    if (value < 0) {
        record.errorCode = ErrorCode::ERR_NEGATIVE_VALUE;
    } else if (value > LARGEST_LENGTH) {
        record.errorCode = ErrorCode::ERR_VALUE_TOO_BIG;
    } else {
        return true;
    }
    return false;
}

void ParameterSet::fail(ErrorCode code, std::optional<ParamKind> kind) {
    status.errorCode = code;
    status.errorKind = kind;
}

void ParameterSet::failOnRecord(ArgumentRecord& record, ErrorCode code) {
    record.errorCode = code;
    status.errorCode = code;
}

void ParameterSet::validateArguments() {
    if (status.argumentCount <= 0) {
        return;
    }
    for (const ArgumentRecord& record : arguments) {
        if (record.errorCode != ErrorCode::ERR_NONE) {
            fail(record.errorCode, record.kind);
            return;
        }
    }
    const uint16_t helps = countRecordsOfKind(ParamKind::KIND_HELP);
    if (helps >= 2) {
        fail(ErrorCode::ERR_REPEATED_HELP, ParamKind::KIND_HELP);
    } else if (helps == 1 && status.argumentCount > 2) {
        fail(ErrorCode::ERR_TOO_MANY_PARAMETERS, ParamKind::KIND_HELP);
    } else if (countRecordsOfKind(ParamKind::KIND_VERSION) >= 2) {
        fail(ErrorCode::ERR_REPEATED_VERSION, ParamKind::KIND_VERSION);
    } else if (countRecordsOfKind(ParamKind::KIND_MIN) >= 2) {
        fail(ErrorCode::ERR_REPEATED_MIN, ParamKind::KIND_MIN);
    } else if (countRecordsOfKind(ParamKind::KIND_MAX) >= 2) {
        fail(ErrorCode::ERR_REPEATED_MAX, ParamKind::KIND_MAX);
    } else {
        validateFreeArguments();
    }
}

// The free arguments: the first one, unless it is the last argument, must be a number; one of
// 0 or more opens the bare pair with the argument after it, a negative one is passed over. The
// next free argument after that is the file, and nothing behind it is looked at.
void ParameterSet::validateFreeArguments() {
    for (std::size_t i = 0; i < arguments.size();) {
        ArgumentRecord& record = arguments[i];
        if (record.kind != ParamKind::KIND_UNKNOWN) {
            ++i;
            continue;
        }
        if (record.position != status.firstFreePosition || i + 1 == arguments.size()) {
            record.kind = ParamKind::KIND_FILE;
            status.fileName = record.text;
            return;
        }
        // -1 is the one mark of "no value", so a free argument of -1 counts as not numeric, the
        // same as a word: `-1 80` fails on '-1', where `-2 80` passes -2 over and opens "80".
        if (record.value == -1) {
            failOnRecord(record, ErrorCode::ERR_UNKNOWN_PARAMETER);
            status.errorKind = ParamKind::KIND_UNKNOWN;
            return;
        }
        if (record.value < 0) {
            ++i;
            continue;
        }
        ArgumentRecord& second = arguments[i + 1];
        if (hasRecordOfKind(ParamKind::KIND_MIN)) {
            failOnRecord(record, ErrorCode::ERR_TOO_MANY_PARAMETERS);
        } else if (second.value < 0 || second.kind != ParamKind::KIND_UNKNOWN) {
            failOnRecord(record, ErrorCode::ERR_PAIR_INCOMPLETE);
        } else if (hasRecordOfKind(ParamKind::KIND_MAX)) {
            failOnRecord(second, ErrorCode::ERR_TOO_MANY_PARAMETERS);
        } else {
            record.kind = ParamKind::KIND_MIN;
            minLength = static_cast<uint32_t>(record.value);
            second.kind = ParamKind::KIND_MAX;
            maxLength = static_cast<uint32_t>(second.value);
            i += 2;
            continue;
        }
        return;
    }
}

void ParameterSet::applyLengthRules() {
    if (minLength == 0 || maxLength == 0) {
        fail(ErrorCode::ERR_ZERO_VALUE, std::nullopt);
    } else if (minLength >= maxLength) {
        fail(ErrorCode::ERR_MIN_MAX_CONFLICT, std::nullopt);
    }
}

bool isNumericText(std::string text) {
    std::size_t at = 0;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        at = 1;
    }
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') {
            return false;
        }
    }
    return true;
}

int32_t textToNumber(std::string text) {
    // The program never sets a locale, so strtod reads in the "C" locale whatever the
    // environment says.
    const char* const begin = text.c_str();
    char* stop = nullptr;
    errno = 0;
    const double number = std::strtod(begin, &stop);
    if (stop == begin || std::isnan(number)) {
        throw std::invalid_argument("no number in the text \"" + text + "\"");
    }
    if (errno == ERANGE && std::isinf(number)) {
        throw std::out_of_range("the number \"" + text + "\" is beyond the range of a double");
    }
    if (number >= 2147483648.0) {
        return std::numeric_limits<int32_t>::max();
    }
    if (number <= -2147483648.0) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(number);
}

ParameterSet parseCommandLine(int32_t argc, const char* const* argv) {
    ParameterSet set(argc);
    if (argc > LARGEST_ARGUMENT_COUNT) {
        // Positions would not fit in 16 bits: refused as a whole, no argument is looked at.
        set.fail(ErrorCode::ERR_TOO_MANY_PARAMETERS, ParamKind::KIND_UNKNOWN);
        return set;
    }
    for (int16_t position = 1; position < argc; ++position) {
        ArgumentRecord record;
        record.position = position;
        record.text = argv[position];
        set.classifyArgument(record, position);
        set.arguments.push_back(std::move(record));
    }
    set.validateArguments();
    if (!set.status.failed()) {
        set.applyLengthRules();
    }
    return set;
}

}  // namespace zembal
