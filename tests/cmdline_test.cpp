#include "cmdline.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytes.hpp"

namespace zembal {
namespace {

using test::printable;

// A kind in words.
std::string kindWord(ParamKind kind) {
    switch (kind) {
        case ParamKind::KIND_UNKNOWN:
            return "unknown";
        case ParamKind::KIND_FILE:
            return "file";
        case ParamKind::KIND_HELP:
            return "help";
        case ParamKind::KIND_VERSION:
            return "version";
        case ParamKind::KIND_MIN:
            return "min";
        case ParamKind::KIND_MAX:
            return "max";
        default:
            return std::to_string(static_cast<int>(kind));
    }
}

// The same for a failure's kind, which may be none.
std::string kindWord(std::optional<ParamKind> kind) {
    return kind ? kindWord(*kind) : "none";
}

// The members of `after` that differ from `before`, as "name=value" words.
std::string changes(const ParameterSet& before, const ParameterSet& after) {
    std::string changed;
    const auto note = [&changed](const std::string& word) {
        changed += (changed.empty() ? "" : " ") + word;
    };
    if (after.minLength != before.minLength) {
        note("minLength=" + std::to_string(after.minLength));
    }
    if (after.maxLength != before.maxLength) {
        note("maxLength=" + std::to_string(after.maxLength));
    }
    if (after.status.fileName != before.status.fileName) {
        note("fileName=" + after.status.fileName);
    }
    if (after.status.firstFreePosition != before.status.firstFreePosition) {
        note("firstFreePosition=" + std::to_string(after.status.firstFreePosition));
    }
    if (after.status.helpRequested != before.status.helpRequested) {
        note("helpRequested");
    }
    if (after.status.versionRequested != before.status.versionRequested) {
        note("versionRequested");
    }
    if (after.status.errorCode != before.status.errorCode) {
        note("errorCode=" + std::to_string(numberOf(after.status.errorCode)));
    }
    if (after.status.failed() != before.status.failed()) {
        note("failed");
    }
    if (after.status.errorKind != before.status.errorKind) {
        note("errorKind=" + kindWord(after.status.errorKind));
    }
    return changed;
}

constexpr int32_t NONE = -1;                   // a record's value when it has no number
constexpr ErrorCode OK = ErrorCode::ERR_NONE;  // a record's code when it has no error

struct ClassifyCase {
    std::string text;
    bool afterFreeArgument;  // a free argument (at position 1) came before this one
    ParamKind kind;
    ErrorCode code;  // in the record
    int32_t value;
    bool result;
    std::string changes;  // what the set holds afterwards that it did not before
};

// Every argument is classified at position 5.
const std::vector<ClassifyCase> CLASSIFY_CASES = {
    // Help: the bare question mark, and through the name table with a prefix.
    {"?", false, ParamKind::KIND_HELP, OK, NONE, true, "helpRequested"},
    {"?", true, ParamKind::KIND_HELP, OK, NONE, true, "helpRequested"},
    {"-?", false, ParamKind::KIND_HELP, OK, NONE, true, "helpRequested"},
    {"--?", false, ParamKind::KIND_HELP, OK, NONE, true, "helpRequested"},
    {"??", false, ParamKind::KIND_UNKNOWN, OK, NONE, true, "firstFreePosition=5"},
    {"?x", false, ParamKind::KIND_UNKNOWN, OK, NONE, true, "firstFreePosition=5"},
    {"-h", false, ParamKind::KIND_HELP, OK, NONE, true, "helpRequested"},
    {"--Help", false, ParamKind::KIND_HELP, OK, NONE, true, "helpRequested"},
    {"-hElP", false, ParamKind::KIND_HELP, OK, NONE, true, "helpRequested"},
    {"-HELP", true, ParamKind::KIND_HELP, OK, NONE, true, "helpRequested"},
    // Version.
    {"-V", false, ParamKind::KIND_VERSION, OK, NONE, true, "versionRequested"},
    {"-ver", false, ParamKind::KIND_VERSION, OK, NONE, true, "versionRequested"},
    {"--Version", true, ParamKind::KIND_VERSION, OK, NONE, true, "versionRequested"},
    {"-vErSiOn", false, ParamKind::KIND_VERSION, OK, NONE, true, "versionRequested"},
    // A name must make up the whole rest; otherwise the argument is free, and with a prefix
    // the first free argument is the file name.
    {"-HE", false, ParamKind::KIND_UNKNOWN, OK, NONE, true, "fileName=-HE firstFreePosition=5"},
    {"-HELPS", false, ParamKind::KIND_UNKNOWN, OK, NONE, true,
     "fileName=-HELPS firstFreePosition=5"},
    {"-VERS", false, ParamKind::KIND_UNKNOWN, OK, NONE, true, "fileName=-VERS firstFreePosition=5"},
    {"---HELP", false, ParamKind::KIND_UNKNOWN, OK, NONE, true,
     "fileName=---HELP firstFreePosition=5"},
    {"-H=1", false, ParamKind::KIND_UNKNOWN, OK, NONE, true, "fileName=-H=1 firstFreePosition=5"},
    {"--", false, ParamKind::KIND_UNKNOWN, OK, NONE, true, "fileName=-- firstFreePosition=5"},
    {"-HE", true, ParamKind::KIND_UNKNOWN, ErrorCode::ERR_UNKNOWN_PARAMETER, NONE, false, ""},
    {"-x", true, ParamKind::KIND_UNKNOWN, ErrorCode::ERR_UNKNOWN_PARAMETER, NONE, false, ""},
    {"-", true, ParamKind::KIND_UNKNOWN, ErrorCode::ERR_UNKNOWN_PARAMETER, NONE, false, ""},
    // Only ASCII letters are upper-cased.
    {"-v\xc3\xa9r", false, ParamKind::KIND_UNKNOWN, OK, NONE, true,
     "fileName=-v\xc3\xa9r firstFreePosition=5"},
    {"-m\xc4\xb1n=5", false, ParamKind::KIND_UNKNOWN, OK, NONE, true,
     "fileName=-m\xc4\xb1n=5 firstFreePosition=5"},
    // Named lengths.
    {"-MIN=66", false, ParamKind::KIND_MIN, OK, 66, true, "minLength=66"},
    {"-min:66", false, ParamKind::KIND_MIN, OK, 66, true, "minLength=66"},
    {"--Min=66", true, ParamKind::KIND_MIN, OK, 66, true, "minLength=66"},
    {"-MAX:99", false, ParamKind::KIND_MAX, OK, 99, true, "maxLength=99"},
    {"-mAx=1", false, ParamKind::KIND_MAX, OK, 1, true, "maxLength=1"},
    {"-MIN=+73", false, ParamKind::KIND_MIN, OK, 73, true, "minLength=73"},
    {"-MIN=0073", false, ParamKind::KIND_MIN, OK, 73, true, "minLength=73"},
    {"-MIN=-0", false, ParamKind::KIND_MIN, OK, 0, true, "minLength=0"},
    {"-MIN=0", false, ParamKind::KIND_MIN, OK, 0, true, "minLength=0"},
    {"-MAX=65534", false, ParamKind::KIND_MAX, OK, 65534, true, "maxLength=65534"},
    // Out of range: the value is kept in the record and, as its 32 bits, in the length.
    {"-MIN=-5", false, ParamKind::KIND_MIN, ErrorCode::ERR_NEGATIVE_VALUE, -5, false,
     "minLength=4294967291"},
    {"-MAX=65535", false, ParamKind::KIND_MAX, ErrorCode::ERR_VALUE_TOO_BIG, 65535, false,
     "maxLength=65535"},
    {"-MAX=2147483648", false, ParamKind::KIND_MAX, ErrorCode::ERR_VALUE_TOO_BIG, 2147483647, false,
     "maxLength=2147483647"},
    {"-MAX=99999999999999999999", false, ParamKind::KIND_MAX, ErrorCode::ERR_VALUE_TOO_BIG,
     2147483647, false, "maxLength=2147483647"},
    {"-MIN=-2147483649", false, ParamKind::KIND_MIN, ErrorCode::ERR_NEGATIVE_VALUE,
     std::numeric_limits<int32_t>::min(), false, "minLength=2147483648"},
    // A value that is not a number.
    {"-MIN=abc", false, ParamKind::KIND_UNKNOWN, ErrorCode::ERR_NOT_NUMERIC, NONE, false,
     "errorCode=3 failed"},
    {"-MIN=6.5", false, ParamKind::KIND_UNKNOWN, ErrorCode::ERR_NOT_NUMERIC, NONE, false,
     "errorCode=3 failed"},
    {"-MIN==6", false, ParamKind::KIND_UNKNOWN, ErrorCode::ERR_NOT_NUMERIC, NONE, false,
     "errorCode=3 failed"},
    {"-MIN=6x", false, ParamKind::KIND_UNKNOWN, ErrorCode::ERR_NOT_NUMERIC, NONE, false,
     "errorCode=3 failed"},
    {"-MIN= 6", false, ParamKind::KIND_UNKNOWN, ErrorCode::ERR_NOT_NUMERIC, NONE, false,
     "errorCode=3 failed"},
    {"-MIN=1e3", false, ParamKind::KIND_UNKNOWN, ErrorCode::ERR_NOT_NUMERIC, NONE, false,
     "errorCode=3 failed"},
    {"-MAX=--5", true, ParamKind::KIND_UNKNOWN, ErrorCode::ERR_NOT_NUMERIC, NONE, false,
     "errorCode=3 failed"},
    // Without separator and value a length name is no parameter.
    {"-MIN", false, ParamKind::KIND_UNKNOWN, OK, NONE, true, "fileName=-MIN firstFreePosition=5"},
    {"-MIN=", false, ParamKind::KIND_UNKNOWN, OK, NONE, true, "fileName=-MIN= firstFreePosition=5"},
    {"-MAX:", false, ParamKind::KIND_UNKNOWN, OK, NONE, true, "fileName=-MAX: firstFreePosition=5"},
    {"-MINIMUM=5", false, ParamKind::KIND_UNKNOWN, OK, NONE, true,
     "fileName=-MINIMUM=5 firstFreePosition=5"},
    {"-MIN5", false, ParamKind::KIND_UNKNOWN, OK, NONE, true, "fileName=-MIN5 firstFreePosition=5"},
    {"-MIN", true, ParamKind::KIND_UNKNOWN, ErrorCode::ERR_UNKNOWN_PARAMETER, NONE, false, ""},
    {"-MINIMUM=5", true, ParamKind::KIND_UNKNOWN, ErrorCode::ERR_UNKNOWN_PARAMETER, NONE, false,
     ""},
    // Free arguments with a prefix: a number is kept as the value, with no range test.
    {"-5", false, ParamKind::KIND_UNKNOWN, OK, -5, true, "fileName=-5 firstFreePosition=5"},
    {"-1", false, ParamKind::KIND_UNKNOWN, OK, NONE, true, "fileName=-1 firstFreePosition=5"},
    {"-70000", false, ParamKind::KIND_UNKNOWN, OK, -70000, true,
     "fileName=-70000 firstFreePosition=5"},
    {"-5", true, ParamKind::KIND_UNKNOWN, ErrorCode::ERR_UNKNOWN_PARAMETER, NONE, false, ""},
    // Free arguments without a prefix: the first one is not range-tested, later ones are.
    {"66", false, ParamKind::KIND_UNKNOWN, OK, 66, true, "firstFreePosition=5"},
    {"70000", false, ParamKind::KIND_UNKNOWN, OK, 70000, true, "firstFreePosition=5"},
    {"file.txt", false, ParamKind::KIND_UNKNOWN, OK, NONE, true, "firstFreePosition=5"},
    {"99", true, ParamKind::KIND_UNKNOWN, OK, 99, true, ""},
    {"+99", true, ParamKind::KIND_UNKNOWN, OK, 99, true, ""},
    {"0", true, ParamKind::KIND_UNKNOWN, OK, 0, true, ""},
    {"65534", true, ParamKind::KIND_UNKNOWN, OK, 65534, true, ""},
    {"65535", true, ParamKind::KIND_UNKNOWN, ErrorCode::ERR_VALUE_TOO_BIG, 65535, false, ""},
    {"2147483648", true, ParamKind::KIND_UNKNOWN, ErrorCode::ERR_VALUE_TOO_BIG, 2147483647, false,
     ""},
    {"abc", true, ParamKind::KIND_UNKNOWN, OK, NONE, true, ""},
    {"+-5", true, ParamKind::KIND_UNKNOWN, OK, NONE, true, ""},
};

// A set as the parse has it when it reaches position 5.
ParameterSet setBefore(bool afterFreeArgument) {
    ParameterSet set(7);
    if (afterFreeArgument) {
        set.status.firstFreePosition = 1;
    }
    return set;
}

TEST(ClassifyArgument, CasesTable) {
    for (const ClassifyCase& c : CLASSIFY_CASES) {
        SCOPED_TRACE(printable(c.text) + (c.afterFreeArgument ? " after a free argument" : ""));
        const ParameterSet before = setBefore(c.afterFreeArgument);
        ParameterSet set = before;
        ArgumentRecord record;
        record.position = 5;
        record.text = c.text;
        EXPECT_EQ(set.classifyArgument(record, 5), c.result);
        EXPECT_EQ(record.kind, c.kind);
        EXPECT_EQ(record.errorCode, c.code);
        EXPECT_EQ(record.value, c.value);
        EXPECT_EQ(record.text, c.text);
        EXPECT_EQ(record.position, 5);
        EXPECT_EQ(changes(before, set), c.changes);
    }
}

TEST(NumericText, SignAndDigitsOnly) {
    for (const char* text : {"", "+", "-", "0", "-0", "+12", "0072", "99999999999999999999"}) {
        EXPECT_TRUE(isNumericText(text)) << text;
    }
    for (const char* text : {" 1", "1 ", "1.5", "1e3", "--1", "+-1", "0x10", "abc", "١"}) {
        EXPECT_FALSE(isNumericText(text)) << text;
    }
}

TEST(TextToNumber, TruncatesToThirtyTwoBits) {
    const std::vector<std::pair<const char*, int32_t>> cases = {
        {"0", 0},
        {"-0", 0},
        {"+17", 17},
        {"0072", 72},
        {"65535", 65535},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"4294967296", 2147483647},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"-2147483649", std::numeric_limits<int32_t>::min()},
        {"123456789012345678901234567890", 2147483647}};
    for (const auto& [text, number] : cases) {
        EXPECT_EQ(textToNumber(text), number) << text;
    }
    EXPECT_EQ(textToNumber(std::string(308, '9')), 2147483647);  // still within a double
    EXPECT_THROW(textToNumber(std::string(309, '9')), std::out_of_range);
    EXPECT_THROW(textToNumber(""), std::invalid_argument);
    EXPECT_THROW(textToNumber("-"), std::invalid_argument);
}

// The outcome of a parse in words: "MIN MAX file=NAME" (or "stdin") with "+help" and
// "+version", or "error CODE kind KIND" (or "no kind") with the texts of the records marked with
// an error. A parse gives no failure the file's kind (only a file that cannot be opened has it),
// so an error kind of 0 is read as "no kind".
std::string outcome(const ParameterSet& set) {
    if (!set.status.failed()) {
        std::string words =
            std::to_string(set.minLength) + " " + std::to_string(set.maxLength) +
            (set.status.fileName.empty() ? " stdin" : " file=" + set.status.fileName);
        return words + (set.status.helpRequested ? " +help" : "") +
               (set.status.versionRequested ? " +version" : "");
    }
    std::string words =
        "error " + std::to_string(numberOf(set.status.errorCode)) +
        (set.status.errorKind ? " kind " + kindWord(*set.status.errorKind) : " no kind");
    std::string marked;
    for (const ArgumentRecord& record : set.arguments) {
        if (record.errorCode != ErrorCode::ERR_NONE) {
            marked += (marked.empty() ? " marked " : ", ") + record.text + "=" +
                      std::to_string(numberOf(record.errorCode));
        }
    }
    return words + marked;
}

ParameterSet parse(const std::vector<std::string>& arguments) {
    std::vector<const char*> argv{"zembal"};
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    argv.push_back(nullptr);
    return parseCommandLine(static_cast<int32_t>(arguments.size() + 1), argv.data());
}

struct ParseCase {
    std::vector<std::string> arguments;
    std::string outcome;
};

const std::vector<ParseCase> PARSE_CASES = {
    {{}, "72 80 stdin"},
    {{"86", "95", "file.txt"}, "86 95 file=file.txt"},
    {{"86", "95"}, "86 95 stdin"},
    {{"86"}, "72 80 file=86"},
    {{"file.txt"}, "72 80 file=file.txt"},
    {{"-min=5", "file.txt"}, "5 80 file=file.txt"},
    {{"-min=66", "notes.txt"}, "66 80 file=notes.txt"},
    {{"-v", "file.txt"}, "72 80 file=file.txt +version"},
    {{"-h"}, "72 80 stdin +help"},
    {{"?"}, "72 80 stdin +help"},
    {{"86", "95", "a", "b"}, "86 95 file=a"},
    {{"-x"}, "72 80 file=-x"},
    {{"-H=1"}, "72 80 file=-H=1"},
    {{"-MINIMUM=5"}, "72 80 file=-MINIMUM=5"},
    {{"-5", "80"}, "72 80 file=80"},
    {{"-5", "80", "90"}, "72 80 file=80"},
    {{"-5", "-v"}, "72 80 file=-5 +version"},
    {{"86", "95", "file.txt", "-v"}, "86 95 file=file.txt +version"},
    {{"86", "95", "-v"}, "86 95 stdin +version"},
    {{"-min:84", "-max:99", "-version", "file.txt"}, "84 99 file=file.txt +version"},
    {{"-version", "86", "95", "file.txt"}, "86 95 file=file.txt +version"},
    {{"-min=5", "-max=10", "86"}, "5 10 file=86"},
    {{"-min=5", "-max=65534"}, "5 65534 stdin"},
    {{"1", "65534"}, "1 65534 stdin"},
    {{"-max=100", "-min=99"}, "99 100 stdin"},
    // The file is not the last argument, or an unknown parameter follows a free argument.
    {{"file.txt", "86", "95"}, "error 9 kind unknown marked file.txt=9"},
    {{"file.txt", "-min=5"}, "error 9 kind unknown marked file.txt=9"},
    {{"a", "b", "c"}, "error 9 kind unknown marked a=9"},
    {{"-x", "file.txt"}, "error 9 kind unknown marked -x=9"},
    {{"-MINIMUM=5", "file.txt"}, "error 9 kind unknown marked -MINIMUM=5=9"},
    {{"file.txt", "-x"}, "error 9 kind unknown marked -x=9"},
    {{"5", "-3"}, "error 9 kind unknown marked -3=9"},
    {{"86", "-5"}, "error 9 kind unknown marked -5=9"},
    {{"-1", "80"}, "error 9 kind unknown marked -1=9"},
    {{"a", "-"}, "error 9 kind unknown marked -=9"},
    // The bare pair.
    {{"86", "file.txt"}, "error 7 no kind marked 86=7"},
    {{"86", "-max=95"}, "error 7 no kind marked 86=7"},
    {{"86", "-v"}, "error 7 no kind marked 86=7"},
    {{"-min=5", "86", "95"}, "error 6 no kind marked 86=6"},
    {{"86", "95", "-min=5"}, "error 6 no kind marked 86=6"},
    {{"86", "95", "-max=99"}, "error 6 no kind marked 95=6"},
    // Help stands alone.
    {{"-h", "file.txt"}, "error 6 kind help"},
    {{"-v", "-h"}, "error 6 kind help"},
    {{"?", "-v"}, "error 6 kind help"},
    {{"-h", "-h"}, "error 11 kind help"},
    {{"?", "?"}, "error 11 kind help"},
    {{"-h", "--HELP", "x"}, "error 11 kind help"},
    // Repeats.
    {{"-v", "-version"}, "error 12 kind version"},
    {{"-v", "-V", "-ver"}, "error 12 kind version"},
    {{"-min=3", "-min=4"}, "error 13 kind min"},
    {{"-max=9", "--MAX:12"}, "error 14 kind max"},
    {{"-min=3", "-min=4", "-max=9", "-max=12"}, "error 13 kind min"},
    // Errors found in an argument come first; the earliest one decides.
    {{"5", "70000"}, "error 2 kind unknown marked 70000=2"},
    {{"-min=-5"}, "error 1 kind min marked -min=-5=1"},
    {{"-max=65535"}, "error 2 kind max marked -max=65535=2"},
    {{"-MAX=70000", "-MAX=90"}, "error 2 kind max marked -MAX=70000=2"},
    {{"-min=abc", "-max=-5"}, "error 3 kind unknown marked -min=abc=3, -max=-5=1"},
    {{"-max=-5", "-min=abc"}, "error 1 kind max marked -max=-5=1, -min=abc=3"},
    {{"-h", "-h", "-min=x"}, "error 3 kind unknown marked -min=x=3"},
    {{"65534", "65535"}, "error 2 kind unknown marked 65535=2"},
    // The rules on the lengths come last.
    {{"-min=0"}, "error 8 no kind"},
    {{"-min=-0", "-max=5"}, "error 8 no kind"},
    {{"0", "80"}, "error 8 no kind"},
    {{"80", "0"}, "error 8 no kind"},
    {{"0", "0"}, "error 8 no kind"},
    {{"-min=90"}, "error 10 no kind"},
    {{"72", "72"}, "error 10 no kind"},
    {{"-min=5", "-max=5"}, "error 10 no kind"},
    {{"70000", "80"}, "error 10 no kind"},
    {{"-max=50"}, "error 10 no kind"},
};

TEST(ParseCommandLine, CasesTable) {
    for (const ParseCase& c : PARSE_CASES) {
        std::string typed;
        for (const std::string& argument : c.arguments) {
            typed += " " + argument;
        }
        EXPECT_EQ(outcome(parse(c.arguments)), c.outcome) << "zembal" << typed;
    }
}

// A record in words: its position, its kind, its text as typed, "=VALUE" where it has a number
// and "code CODE" where it carries an error.
std::string recordWords(const ArgumentRecord& record) {
    return std::to_string(record.position) + " " + kindWord(record.kind) + " " + record.text +
           (record.value != NONE ? " =" + std::to_string(record.value) : "") +
           (record.errorCode != ErrorCode::ERR_NONE
                ? " code " + std::to_string(numberOf(record.errorCode))
                : "");
}

std::vector<std::string> recordsInWords(const ParameterSet& set) {
    std::vector<std::string> words;
    for (const ArgumentRecord& record : set.arguments) {
        words.push_back(recordWords(record));
    }
    return words;
}

TEST(ParseCommandLine, RecordsEveryArgumentInOrder) {
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"86", "95", "file.txt", "-v"},
         {"1 min 86 =86", "2 max 95 =95", "3 file file.txt", "4 version -v"}},
        {{"-min=5", "86", "95"},
         {"1 min -min=5 =5", "2 unknown 86 =86 code 6", "3 unknown 95 =95"}},
        // Validation stops at the first marked record: -x stays a free argument.
        {{"-x", "-MIN=abc", "?"}, {"1 unknown -x", "2 unknown -MIN=abc code 3", "3 help ?"}},
    };
    for (const auto& [arguments, records] : cases) {
        const ParameterSet set = parse(arguments);
        EXPECT_EQ(set.status.argumentCount, static_cast<int16_t>(arguments.size() + 1));
        EXPECT_EQ(recordsInWords(set), records) << arguments[0];
    }
}

TEST(ParseCommandLine, WithoutArgumentsGivesTheDefaults) {
    const ParameterSet set = parse({});
    EXPECT_TRUE(set.arguments.empty());
    EXPECT_EQ(set.minLength, 72u);
    EXPECT_EQ(set.maxLength, 80u);
    EXPECT_EQ(set.status.firstFreePosition, -1);
    EXPECT_EQ(set.status.fileName, "");
    EXPECT_FALSE(set.status.failed());
    EXPECT_EQ(set.status.errorCode, ErrorCode::ERR_NONE);
    EXPECT_EQ(set.status.errorKind, std::nullopt);
    EXPECT_FALSE(set.status.helpRequested);
    EXPECT_FALSE(set.status.versionRequested);
    EXPECT_EQ(outcome(parseCommandLine(0, nullptr)), "72 80 stdin");
}

// A text that passes the numeric test but that the conversion cannot take ends the parse with
// the conversion's exception, named or bare, as the first free argument or after one.
TEST(ParseCommandLine, NumberConversionFailuresLeaveTheParse) {
    const std::string digits400(400, '9');
    const std::vector<std::vector<std::string>> noNumber = {
        {"-MIN=+"}, {"-MIN=-"}, {"a", "-MAX:+"}, {"-"}, {"+"}, {""}, {"a", ""}, {"a", "+"}};
    for (const std::vector<std::string>& arguments : noNumber) {
        EXPECT_THROW(parse(arguments), std::invalid_argument) << printable(arguments.back());
    }
    const std::vector<std::vector<std::string>> beyondADouble = {
        {"-MIN=" + digits400},
        {"a", "-MAX:-" + digits400},
        {"-x", "-min=" + std::string(400, '1')},
        {digits400},
        {"a", digits400},
        {"-" + digits400}};
    for (const std::vector<std::string>& arguments : beyondADouble) {
        EXPECT_THROW(parse(arguments), std::out_of_range)
            << arguments.size() << " arguments, the last " << arguments.back().substr(0, 8);
    }
}

TEST(ParseCommandLine, ArgumentCountLimit) {
    // 32767 entries: the program name and 32766 arguments are all classified.
    std::vector<std::string> arguments = {"86", "95", "file.txt"};
    arguments.resize(32766, "more");
    const ParameterSet accepted = parse(arguments);
    EXPECT_EQ(outcome(accepted), "86 95 file=file.txt");
    EXPECT_EQ(accepted.arguments.size(), 32766u);
    EXPECT_EQ(accepted.arguments.back().position, 32766);

    // One more is refused as a whole, before any argument is looked at.
    arguments.push_back("-x");
    const ParameterSet refused = parse(arguments);
    EXPECT_EQ(outcome(refused), "error 6 kind unknown");
    EXPECT_TRUE(refused.arguments.empty());
    arguments.push_back("-");  // would throw if it were classified
    EXPECT_EQ(outcome(parse(arguments)), "error 6 kind unknown");
}

TEST(ParameterSetQueries, OnAnEmptySet) {
    const ParameterSet set(1);
    EXPECT_EQ(set.countRecordsOfKind(ParamKind::KIND_MIN), 0);
    EXPECT_FALSE(set.hasRecordOfKind(ParamKind::KIND_UNKNOWN));
    EXPECT_EQ(set.joinTextsOfKind(ParamKind::KIND_MIN), "");
    EXPECT_FALSE(set.findRecordByError(ErrorCode::ERR_NONE).has_value());
}

// The four queries walk the records in command-line order; the texts of a kind are joined with
// "; " between every two.
TEST(ParameterSetQueries, WalkTheRecordsInOrder) {
    const ParameterSet set =
        parse({"-MIN=88", "-x", "-h", "-min:84", "-y", "?", "-max=90", "--HELP", "-z"});
    ASSERT_EQ(outcome(set), "error 9 kind unknown marked -y=9, -z=9");
    const struct {
        ParamKind kind;
        uint16_t count;
        const char* joined;
    } kinds[] = {
        {ParamKind::KIND_HELP, 3, "-h; ?; --HELP"}, {ParamKind::KIND_MIN, 2, "-MIN=88; -min:84"},
        {ParamKind::KIND_MAX, 1, "-max=90"},        {ParamKind::KIND_UNKNOWN, 3, "-x; -y; -z"},
        {ParamKind::KIND_VERSION, 0, ""},           {ParamKind::KIND_FILE, 0, ""},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE("kind " + kindWord(k.kind));
        EXPECT_EQ(set.countRecordsOfKind(k.kind), k.count);
        EXPECT_EQ(set.hasRecordOfKind(k.kind), k.count > 0);
        EXPECT_EQ(set.joinTextsOfKind(k.kind), k.joined);
    }
    const struct {
        ErrorCode code;
        int index;  // of the record found; -1 for none
    } errors[] = {
        {ErrorCode::ERR_UNKNOWN_PARAMETER, 4},  // the first of two
        {ErrorCode::ERR_NONE, 0},               // every record starts without one: the first record
        {ErrorCode::ERR_NOT_NUMERIC, -1},
    };
    for (const auto& e : errors) {
        const std::optional<ArgumentRecord> found = set.findRecordByError(e.code);
        const std::string expected =
            e.index < 0 ? "none" : recordWords(set.arguments[static_cast<std::size_t>(e.index)]);
        EXPECT_EQ(found ? recordWords(*found) : "none", expected) << "code " << numberOf(e.code);
    }
}

}  // namespace
}  // namespace zembal
