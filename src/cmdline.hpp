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

// What an argument was recognised as. The numbers are fixed: tests and messages name them.
enum class ParamKind : int16_t {
    KIND_UNKNOWN = -1,  // a free argument, not classified
    KIND_FILE = 0,
    KIND_HELP = 1,
    KIND_VERSION = 2,
    KIND_MIN = 3,
    KIND_MAX = 4,
};

// Why a command line, or the opening of its input file, failed; the number is the one the report
// shows.
enum class ErrorCode : int16_t {
    ERR_NONE = 0,
    ERR_NEGATIVE_VALUE = 1,
    ERR_VALUE_TOO_BIG = 2,
    ERR_NOT_NUMERIC = 3,
    ERR_TOO_MANY_PARAMETERS = 6,
    ERR_PAIR_INCOMPLETE = 7,
    ERR_ZERO_VALUE = 8,
    ERR_UNKNOWN_PARAMETER = 9,
    ERR_MIN_MAX_CONFLICT = 10,
    ERR_REPEATED_HELP = 11,
    ERR_REPEATED_VERSION = 12,
    ERR_REPEATED_MIN = 13,
    ERR_REPEATED_MAX = 14,
    ERR_CANNOT_OPEN_FILE = 20,
};

// The code's number, as the report's header writes it.
constexpr int16_t numberOf(ErrorCode code) {
    return static_cast<int16_t>(code);
}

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
    {ParamKind::KIND_HELP, ParamKind::KIND_HELP, ParamKind::KIND_HELP, ParamKind::KIND_VERSION,
     ParamKind::KIND_VERSION, ParamKind::KIND_VERSION, ParamKind::KIND_MIN, ParamKind::KIND_MAX},
};

// One argument as typed, and what it was recognised as.
struct ArgumentRecord {
    int16_t position = 0;                       // 1 for the first argument after the program name
    ParamKind kind = ParamKind::KIND_UNKNOWN;   // until recognised
    ErrorCode errorCode = ErrorCode::ERR_NONE;  // the failure found in this very argument
    std::string text;                           // the whole argument, prefix and value included
    int32_t value = -1;                         // the argument's number; -1 when it has none
};

// The outcome of the parse, the flags and the file name.
struct ParseStatus {
    int16_t argumentCount = 0;  // entries of the argument vector, the program name included
    ErrorCode errorCode = ErrorCode::ERR_NONE;  // the failure's code, once the parse has failed
    // What the failure concerns, for the failures whose report names a kind; nothing for those
    // that concern none (6 marked on an argument, 7, 8 and 10).
    std::optional<ParamKind> errorKind;
    int16_t firstFreePosition = -1;  // position of the first free argument; -1 while none
    bool helpRequested = false;
    bool versionRequested = false;
    std::string fileName;  // empty: standard input

    // The parse has failed: it holds the code of its failure.
    bool failed() const { return errorCode != ErrorCode::ERR_NONE; }
};

// The parsed command line: one record per argument in command-line order, the two lengths and
// the status. A plain value: copies are deep and share nothing.
struct ParameterSet {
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
    // The set fails with `code`, concerning `kind` or no kind.
    void fail(ErrorCode code, std::optional<ParamKind> kind);
    // The set fails with `code`, and `record` carries it: the argument its report quotes.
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
