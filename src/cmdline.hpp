// The command line as data: the parameter set, the classifier of one argument, and the parse
// with the rules that tie the arguments together. Nothing here prints; failures are codes in
// the set.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zembal {

using ParamKind = int16_t;
using ErrorCode = int16_t;

// What an argument was recognised as.
constexpr ParamKind KIND_UNKNOWN = -1;  // a free argument, not classified
constexpr ParamKind KIND_FILE = 0;
constexpr ParamKind KIND_HELP = 1;
constexpr ParamKind KIND_VERSION = 2;
constexpr ParamKind KIND_MIN = 3;
constexpr ParamKind KIND_MAX = 4;
// The error kind of a set that has not failed, and of the failures that concern no kind (6 marked
// on an argument, 7, 8 and 10): the 0 that a set starts with. It is KIND_FILE's number, so only
// the failure tells the two apart; the report reads no kind for these failures.
constexpr ParamKind KIND_NOT_SET = 0;

constexpr ErrorCode ERR_NONE = 0;
constexpr ErrorCode ERR_NEGATIVE_VALUE = 1;
constexpr ErrorCode ERR_VALUE_TOO_BIG = 2;
constexpr ErrorCode ERR_NOT_NUMERIC = 3;
constexpr ErrorCode ERR_TOO_MANY_PARAMETERS = 6;
constexpr ErrorCode ERR_PAIR_INCOMPLETE = 7;
constexpr ErrorCode ERR_ZERO_VALUE = 8;
constexpr ErrorCode ERR_UNKNOWN_PARAMETER = 9;
constexpr ErrorCode ERR_MIN_MAX_CONFLICT = 10;
constexpr ErrorCode ERR_REPEATED_HELP = 11;
constexpr ErrorCode ERR_REPEATED_VERSION = 12;
constexpr ErrorCode ERR_REPEATED_MIN = 13;
constexpr ErrorCode ERR_REPEATED_MAX = 14;
constexpr ErrorCode ERR_CANNOT_OPEN_FILE = 20;

constexpr uint32_t DEFAULT_MIN_LENGTH = 72;
constexpr uint32_t DEFAULT_MAX_LENGTH = 80;

// The largest length the command line accepts.
constexpr int32_t LARGEST_LENGTH = 65534;
// Argument positions and the argument count are 16-bit numbers: the program name and at most
// 32766 arguments.
constexpr int32_t LARGEST_ARGUMENT_COUNT = 32767;

// The recognised parameter names, upper case, in the order the classifier tries them, and the
// kind of each. A shorter name comes before the longer ones it begins, and "?" stands among the
// help names for its prefixed spellings "-?" and "--?".
struct ParameterNames {
    std::array<std::string_view, 8> names;
    std::array<ParamKind, 8> kinds;
};
inline constexpr ParameterNames PARAMETER_NAMES = {
    {"H", "HELP", "?", "V", "VER", "VERSION", "MIN", "MAX"},
    {KIND_HELP, KIND_HELP, KIND_HELP, KIND_VERSION, KIND_VERSION, KIND_VERSION, KIND_MIN, KIND_MAX},
};

// One argument as typed, and what it was recognised as.
struct ArgumentRecord {
    int16_t position = 0;            // 1 for the first argument after the program name
    ParamKind kind = KIND_UNKNOWN;   // until recognised
    ErrorCode errorCode = ERR_NONE;  // the failure found in this very argument
    std::string text;                // the whole argument, prefix and value included
    int32_t value = -1;              // the argument's number; -1 when it has none
};

// The outcome of the parse, the flags and the file name.
struct ParseStatus {
    int16_t argumentCount = 0;       // entries of the argument vector, the program name included
    ErrorCode errorCode = ERR_NONE;  // the failure's code
    bool failed = false;
    ParamKind errorKind = KIND_NOT_SET;  // what the failure concerns, where the report names it
    int16_t firstFreePosition = -1;      // position of the first free argument; -1 while none
    bool helpRequested = false;
    bool versionRequested = false;
    std::string fileName;  // empty: standard input
};

// The parsed command line: one record per argument in command-line order, the two lengths and
// the status. A plain value: copies are deep and share nothing.
struct ParameterSet {
    // The kinds again, as members that travel with every set; the classifier and the validation
    // compare against these.
    static constexpr ParamKind KIND_UNKNOWN = zembal::KIND_UNKNOWN;
    static constexpr ParamKind KIND_FILE = zembal::KIND_FILE;
    static constexpr ParamKind KIND_HELP = zembal::KIND_HELP;
    static constexpr ParamKind KIND_VERSION = zembal::KIND_VERSION;
    static constexpr ParamKind KIND_MIN = zembal::KIND_MIN;
    static constexpr ParamKind KIND_MAX = zembal::KIND_MAX;

    ParseStatus status;
    uint32_t minLength = DEFAULT_MIN_LENGTH;  // a rejected negative value is kept as its bits
    uint32_t maxLength = DEFAULT_MAX_LENGTH;
    std::vector<ArgumentRecord> arguments;

    ParameterSet() = default;
    // A set with its defaults for a command line of `argumentCount` entries.
    explicit ParameterSet(int32_t argumentCount);

    // A copy of the first record, in command-line order, that carries `code`.
    std::optional<ArgumentRecord> findRecordByError(ErrorCode code) const;
    uint16_t countRecordsOfKind(ParamKind kind) const;
    // The texts of the records of `kind`, in command-line order, with "; " between them.
    std::string joinTextsOfKind(ParamKind kind) const;
    bool hasRecordOfKind(ParamKind kind) const;

    // Decides what one argument is by itself and writes it into `record` and the set. Returns
    // false when it found an error in the argument. Throws what textToNumber throws.
    bool classifyArgument(ArgumentRecord& record, int16_t position);

    // Applies the rules between the arguments once all are classified; the first rule that
    // fails decides the set's error.
    void validateArguments();

private:
    void failWith(ErrorCode code, ParamKind kind);
    void failOnRecord(ArgumentRecord& record, ErrorCode code);
    bool classifyValue(ArgumentRecord& record, const std::string& valueText, ParamKind kind);
    bool classifyFreeWithPrefix(ArgumentRecord& record, int16_t position);
    bool classifyFreeWithoutPrefix(ArgumentRecord& record, int16_t position);
    bool checkRange(ArgumentRecord& record, int32_t value);
    void validateFreeArguments();
    void applyLengthRules();

    friend ParameterSet parseCommandLine(int32_t argc, const char* const* argv);
};

// True for an optional sign followed by nothing but decimal digits; the empty text and a lone
// sign count as numeric.
bool isNumericText(std::string text);

// The number in `text`, read as a decimal in the "C" locale and truncated toward zero to 32
// bits: numbers below -2147483648 give -2147483648, numbers of 2147483648 or more 2147483647.
// Throws std::invalid_argument when there is no number to read (the empty text, a lone sign)
// and std::out_of_range for a number beyond the range of a double.
int32_t textToNumber(std::string text);

// Classifies and validates the whole argument vector, program name included.
ParameterSet parseCommandLine(int32_t argc, const char* const* argv);

}  // namespace zembal
