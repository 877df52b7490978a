// The error report. Every message line is made by one bounded formatting call into a buffer of
// MESSAGE_BUFFER_SIZE bytes, so it is cut after 511 bytes without a mark. Texts from the command
// line only ever fill "%s" placeholders of the fixed formats below, each in a block of its own
// from toCString, made after the header is out: where memory runs out for one, the header stands
// and std::bad_alloc ends the run, as it ends any other.
//
// The header's word "KLAIDA" and every format below are the program's fixed texts, which scripts
// match: they are kept byte for byte as the program has always written them, spellings such as
// "numerial", "Can open the file", "extual" and "more then one time" included, and so is the
// byte 0xEB that ends the fallback text of code 8.
#include "report.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace zembal {
namespace {

struct FreeBlock {
    void operator()(char* block) const { std::free(block); }
};
// A block from toCString, freed once the formatting call that reads it has returned, and also
// when the next block of the same message cannot be made.
using CText = std::unique_ptr<char, FreeBlock>;

using MessageBuffer = char[MESSAGE_BUFFER_SIZE];

// The fallback line for a message whose details are missing; returns false for the report.
bool writeFallback(MessageBuffer& message, const char* reason) {
    std::snprintf(message, MESSAGE_BUFFER_SIZE, "Undefined error reason. Error: %s", reason);
    return false;
}

// Codes 1 and 2: the value of the argument that failed the range test, and the length it named.
bool formatRangeError(const ParameterSet& set, MessageBuffer& message) {
    const ErrorCode code = set.status.errorCode;
    const std::optional<ArgumentRecord> record = set.findRecordByError(code);
    // Only the classifier raises these codes, always on a record; -1 stands in for "no value".
    const int32_t value = record ? record->value : -1;
    const char* name = set.status.errorKind == ParamKind::KIND_MIN ? "MIN" : "MAX";
    if (code == ErrorCode::ERR_NEGATIVE_VALUE) {
        std::snprintf(message, MESSAGE_BUFFER_SIZE, "Negative value '%d' of parameter '%s' '",
                      static_cast<int>(value), name);
    } else {
        std::snprintf(message, MESSAGE_BUFFER_SIZE, "Too big value '%u' of parameter '%s' ",
                      static_cast<unsigned>(static_cast<uint32_t>(value)), name);
    }
    return true;
}

// Codes 3, 6, 7 and 9: the text of the first argument marked with the code.
bool formatMarkedArgument(const ParameterSet& set, MessageBuffer& message) {
    const ErrorCode code = set.status.errorCode;
    const std::optional<ArgumentRecord> record = set.findRecordByError(code);
    const char* reason = code == ErrorCode::ERR_NOT_NUMERIC ? "Not numerical value of parameter"
                         : code == ErrorCode::ERR_TOO_MANY_PARAMETERS ? "Too many parameters"
                         : code == ErrorCode::ERR_PAIR_INCOMPLETE
                             ? "Required two numerical parameters, but provided only one"
                             : "Unknown parameter";
    if (!record) {
        return writeFallback(message, reason);
    }
    const CText text(toCString(record->text));
    if (code == ErrorCode::ERR_NOT_NUMERIC) {
        std::snprintf(message, MESSAGE_BUFFER_SIZE, "Not numerial value of parameter: %s",
                      text.get());
    } else if (code == ErrorCode::ERR_TOO_MANY_PARAMETERS) {
        std::snprintf(message, MESSAGE_BUFFER_SIZE,
                      "Too many parameters. The last auxiliary parameter '%s'", text.get());
    } else if (code == ErrorCode::ERR_PAIR_INCOMPLETE) {
        std::snprintf(message, MESSAGE_BUFFER_SIZE,
                      "Requires two numerical values (for min and max lengths), but provided only "
                      "one '%s'",
                      text.get());
    } else {
        std::snprintf(message, MESSAGE_BUFFER_SIZE, "Unrecognized parameter '%s'", text.get());
    }
    return true;
}

// Code 8: no argument carries it, so the first length whose value is 0 is named.
bool formatZeroValue(const ParameterSet& set, MessageBuffer& message) {
    for (const ArgumentRecord& record : set.arguments) {
        const bool isLength =
            record.kind == ParamKind::KIND_MIN || record.kind == ParamKind::KIND_MAX;
        if (isLength && record.value == 0) {
            const CText text(toCString(record.text));
            std::snprintf(message, MESSAGE_BUFFER_SIZE, "Value of '%s' parameter is zero",
                          text.get());
            return true;
        }
    }
    // Its last byte is 0xEB (the letter e with a dot in the Baltic code page Windows-1257, e with
    // a diaeresis in Latin-1), with which this fixed text has always ended.
    return writeFallback(message, "Value of parameter is zero\xEB");
}

// Codes 11 to 14: the kind that was repeated and every argument of that kind.
bool formatRepeated(const ParameterSet& set, MessageBuffer& message) {
    const std::optional<ParamKind> kind = set.status.errorKind;
    const std::string name = kind ? kindName(*kind) : "";
    if (name.empty()) {
        std::snprintf(message, MESSAGE_BUFFER_SIZE,
                      "Undefined repeated parameter. Error %s: ", "Repeated parameter");
        return false;
    }
    const CText nameText(toCString(name));
    const CText joined(toCString(set.joinTextsOfKind(*kind)));
    std::snprintf(message, MESSAGE_BUFFER_SIZE,
                  "Parameter allowed only once. %s occurs more then one time: %s", nameText.get(),
                  joined.get());
    return true;
}

bool formatCannotOpen(const std::string& fileName, MessageBuffer& message) {
    if (fileName.empty()) {
        return writeFallback(message, "Can not open a file");
    }
    const CText text(toCString(fileName));
    std::snprintf(message, MESSAGE_BUFFER_SIZE,
                  "Can open the file '%s'. File does not exist, no access, it not extual or for "
                  "other reason",
                  text.get());
    return true;
}

// Writes the message line for the set's code into `message`; false when it fell back.
bool formatMessage(const ParameterSet& set, MessageBuffer& message) {
    switch (set.status.errorCode) {
        case ErrorCode::ERR_NEGATIVE_VALUE:
        case ErrorCode::ERR_VALUE_TOO_BIG:
            return formatRangeError(set, message);
        case ErrorCode::ERR_NOT_NUMERIC:
        case ErrorCode::ERR_TOO_MANY_PARAMETERS:
        case ErrorCode::ERR_PAIR_INCOMPLETE:
        case ErrorCode::ERR_UNKNOWN_PARAMETER:
            return formatMarkedArgument(set, message);
        case ErrorCode::ERR_ZERO_VALUE:
            return formatZeroValue(set, message);
        case ErrorCode::ERR_MIN_MAX_CONFLICT:
            std::snprintf(message, MESSAGE_BUFFER_SIZE,
                          "Conflicting values of MIN and MAX parameters. MIN=%d, o MAX=%d",
                          static_cast<int>(static_cast<int32_t>(set.minLength)),
                          static_cast<int>(static_cast<int32_t>(set.maxLength)));
            return true;
        case ErrorCode::ERR_REPEATED_HELP:
        case ErrorCode::ERR_REPEATED_VERSION:
        case ErrorCode::ERR_REPEATED_MIN:
        case ErrorCode::ERR_REPEATED_MAX:
            return formatRepeated(set, message);
        case ErrorCode::ERR_CANNOT_OPEN_FILE:
            return formatCannotOpen(set.status.fileName, message);
        default:
            std::snprintf(message, MESSAGE_BUFFER_SIZE, "Undefined error : Error code=%d",
                          static_cast<int>(numberOf(set.status.errorCode)));
            return false;
    }
}

}  // namespace

std::string kindName(ParamKind kind) {
    switch (kind) {
        case ParamKind::KIND_HELP:
            return "HELP";
        case ParamKind::KIND_VERSION:
            return "VERSION";
        case ParamKind::KIND_MIN:
            return "MIN";
        case ParamKind::KIND_MAX:
            return "MAX";
        default:
            return "";
    }
}

char* toCString(std::string_view text) {
    char* block = static_cast<char*>(std::malloc(text.size() + 1));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(block, text.data(), text.size());
    block[text.size()] = '\0';
    return block;
}

namespace {

// Writes the report's header for `code`, flushed, so that it stands even if making the message
// fails; then the message that `format` makes. Returns what `format` returns.
template <typename Format>
bool writeReport(ErrorCode code, Output& out, const Format& format) {
    out.writeLine("KLAIDA: " + std::to_string(numberOf(code)));
    out.flush();
    MessageBuffer message;
    const bool full = format(message);
    out.writeLine(message);
    out.flush();
    return full;
}

}  // namespace

bool reportError(const ParameterSet& set, Output& out) {
    if (!set.status.failed()) {
        return true;
    }
    return writeReport(set.status.errorCode, out,
                       [&set](MessageBuffer& message) { return formatMessage(set, message); });
}

bool reportCannotOpen(const std::string& fileName, Output& out) {
    return writeReport(ErrorCode::ERR_CANNOT_OPEN_FILE, out, [&fileName](MessageBuffer& message) {
        return formatCannotOpen(fileName, message);
    });
}

}  // namespace zembal
