// End-to-end cases of the counting modes: with ZEMBAL_COUNT unset, bytes, characters or columns,
// the bytes the program writes for lines that tell the modes apart, read from a pipe, from a named
// file and from standard input that is a file; the values that are none of the three, each named
// in one line on standard error where a ZEMBAL_THREADS that is no number is named, and bytes
// counted; and a large file wrapped on several threads with the bytes of one thread in each mode.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "e2e_fixtures.hpp"
#include "run_program.hpp"

namespace zembal::test {
namespace {

// Letters of two bytes (ą č ę ė į š ų ū ž), wide characters of three (漢 字), a combining acute
// accent (U+0301, 0 columns), a flag (two regional indicators, 2 columns), a family of three
// joined by ZWJ (five characters, 2 columns).
const std::string A = "\xc4\x85", C = "\xc4\x8d", E = "\xc4\x99", E_DOT = "\xc4\x97";
const std::string I = "\xc4\xaf", S = "\xc5\xa1", U = "\xc5\xb3", U_BAR = "\xc5\xab";
const std::string Z = "\xc5\xbe";
const std::string HAN = "\xe6\xbc\xa2", ZI = "\xe5\xad\x97";
const std::string ACUTE = "\xcc\x81";
const std::string FLAG = "\xf0\x9f\x87\xb1\xf0\x9f\x87\xb9";
const std::string ZWJ = "\xe2\x80\x8d";
const std::string MAN = "\xf0\x9f\x91\xa8", WOMAN = "\xf0\x9f\x91\xa9", GIRL = "\xf0\x9f\x91\xa7";
const std::string FAMILY = MAN + ZWJ + WOMAN + ZWJ + GIRL;

// ąčęėį šųūž: 10 characters, 19 bytes, its blank the 6th character and the 11th byte.
const std::string LITHUANIAN = A + C + E + E_DOT + I + " " + S + U + U_BAR + Z;
// What 3 and 5 make of it, in bytes (cut inside its letters) and in characters or columns.
const std::string LITHUANIAN_IN_BYTES = "\n" + LITHUANIAN.substr(0, 5) + "\n" +
                                        LITHUANIAN.substr(5, 5) + "\n" + LITHUANIAN.substr(11, 5) +
                                        "\n" + LITHUANIAN.substr(16) + "\n";
const std::string LITHUANIAN_IN_UNITS =
    "\n" + A + C + E + E_DOT + I + "\n" + S + U + U_BAR + Z + "\n\n";

// `count` words "žąsys" (5 characters, 7 bytes) with a space between each two.
std::string geese(int count) {
    std::string words;
    for (int word = 0; word < count; ++word) {
        words += (word > 0 ? " " : "") + Z + A + "sys";
    }
    return words;
}

const std::string CJK = HAN + ZI + HAN + ZI + HAN + ZI;  // 6 characters, 18 bytes, 12 columns
const std::string FLAGS = FLAG + FLAG + "ab";
const std::string JOINED = FAMILY + "abc";
const std::string CUT_SHORT = HAN + ZI + "\xe6\xbc";  // a sequence cut short by the input's end

struct CountingCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    std::string bytes;  // written with ZEMBAL_COUNT unset or bytes
    std::string characters;
    std::string columns;
};

// Shown in a parameterised test's name and by ctest.
void PrintTo(const CountingCase& c, std::ostream* out) {
    *out << c.name;
}

std::string caseName(const ::testing::TestParamInfo<CountingCase>& info) {
    return asTestName(info.param.name);
}

const std::vector<CountingCase> COUNTING_CASES = {
    {"a Lithuanian line: bytes cut inside its letters",
     {"3", "5"},
     LITHUANIAN + "\n",
     LITHUANIAN_IN_BYTES,
     LITHUANIAN_IN_UNITS,
     LITHUANIAN_IN_UNITS},
    // 71 characters, 95 bytes: whole in characters and columns; in bytes the blank at the 80th
    // byte is a break.
    {"Lithuanian words at the default lengths",
     {},
     geese(12) + "\n",
     "\n" + geese(10) + "\n" + geese(2) + "\n",
     "\n" + geese(12) + "\n",
     "\n" + geese(12) + "\n"},
    {"a CJK line: 2 columns a character",
     {"3", "5"},
     CJK + "\n",
     "\n" + CJK.substr(0, 5) + "\n" + CJK.substr(5, 5) + "\n" + CJK.substr(10, 5) + "\n" +
         CJK.substr(15) + "\n",
     "\n" + HAN + ZI + HAN + ZI + HAN + "\n" + ZI + "\n",
     "\n" + HAN + ZI + "\n" + HAN + ZI + "\n" + HAN + ZI + "\n\n"},
    {"a combining mark: parted in bytes and characters, kept in columns",
     {"3", "5"},
     "abcde" + ACUTE + "fg\n",
     "\nabcde\n" + ACUTE + "fg\n\n",
     "\nabcde\n" + ACUTE + "fg\n",
     "\nabcde" + ACUTE + "\nfg\n"},
    {"a mark on a space: a blank but in columns",
     {"3", "5"},
     "abcd " + ACUTE + "efgh\n",
     "\nabcd\n" + ACUTE + "efg\nh\n",
     "\nabcd\n" + ACUTE + "efgh\n\n",
     "\nabcd " + ACUTE + "\nefgh\n\n"},
    {"flags: two characters, one cluster of 2 columns",
     {"1", "3"},
     FLAGS + "\n",
     "\n" + FLAGS.substr(0, 3) + "\n" + FLAGS.substr(3, 3) + "\n" + FLAGS.substr(6, 3) + "\n" +
         FLAGS.substr(9, 3) + "\n" + FLAGS.substr(12, 3) + "\n" + FLAGS.substr(15) + "\n\n",
     "\n" + FLAG + FLAG.substr(0, 4) + "\n" + FLAG.substr(4) + "ab\n\n",
     "\n" + FLAG + "\n" + FLAG + "a\nb\n"},
    {"an emoji sequence joined by ZWJ: five characters, one cluster",
     {"2", "4"},
     JOINED + "\n",
     "\n" + JOINED.substr(0, 4) + "\n" + JOINED.substr(4, 4) + "\n" + JOINED.substr(8, 4) + "\n" +
         JOINED.substr(12, 4) + "\n" + JOINED.substr(16, 4) + "\nc\n",
     "\n" + MAN + ZWJ + WOMAN + ZWJ + "\n" + GIRL + "abc\n\n",
     "\n" + FAMILY + "ab\nc\n"},
    {"ill-formed bytes among letters: one unit each, passed through",
     {"2", "3"},
     A + "\xff" + C + "\x80" + "d\n",
     "\n" + A + "\xff\n" + C + "\x80\nd\n",
     "\n" + A + "\xff" + C + "\n\x80" + "d\n",
     "\n" + A + "\xff" + C + "\n\x80" + "d\n"},
    {"an overlong form and a surrogate: a unit a byte in every mode",
     {"2", "3"},
     "\xc0\x80\xed\xa0\x80"
     "ab\n",
     "\n\xc0\x80\xed\n\xa0\x80"
     "a\nb\n",
     "\n\xc0\x80\xed\n\xa0\x80"
     "a\nb\n",
     "\n\xc0\x80\xed\n\xa0\x80"
     "a\nb\n"},
    {"a NUL byte ends the search for a blank",
     {"2", "5"},
     bytes("ab\0 ") + A + C + "d\n",
     "\n" + bytes("ab\0 \xc4\n\x85\xc4\x8d") + "d\n\n",
     "\n" + bytes("ab\0 ") + A + "\n" + C + "d\n",
     "\n" + bytes("ab\0 ") + A + "\n" + C + "d\n"},
    {"a last line without a newline",
     {"3", "5"},
     "abc\n" + LITHUANIAN,
     "\nabc\n" + LITHUANIAN_IN_BYTES,
     "\nabc\n" + LITHUANIAN_IN_UNITS,
     "\nabc\n" + LITHUANIAN_IN_UNITS},
    {"a last line cut short inside a character",
     {"1", "2"},
     CUT_SHORT,
     "\n" + CUT_SHORT.substr(0, 2) + "\n" + CUT_SHORT.substr(2, 2) + "\n" + CUT_SHORT.substr(4, 2) +
         "\n" + CUT_SHORT.substr(6) + "\n\n",
     "\n" + HAN + ZI + "\n\xe6\xbc\n\n",
     "\n" + HAN + "\n" + ZI + "\n\xe6\xbc\n\n"},
    {"the version line, then the lines",
     {"-v", "3", "5"},
     LITHUANIAN + "\n",
     VERSION_LINE + LITHUANIAN_IN_BYTES,
     VERSION_LINE + LITHUANIAN_IN_UNITS,
     VERSION_LINE + LITHUANIAN_IN_UNITS},
    // A minimum of 32768 or more is negative in 16 bits: every line as it is, trailing blanks
    // and all.
    {"lengths from 32768: every line as it is",
     {"-min=40000", "-max=40001"},
     LITHUANIAN + "  \n" + CJK + "\n",
     "\n" + LITHUANIAN + "  \n\n" + CJK + "\n",
     "\n" + LITHUANIAN + "  \n\n" + CJK + "\n",
     "\n" + LITHUANIAN + "  \n\n" + CJK + "\n"},
    // A window 32768 or more wide is negative: a line wider than the minimum is one piece, then
    // the empty line of a piece that ends at the line's end. Five letters are 10 bytes.
    {"a negative window: one piece",
     {"-min=5", "-max=40000"},
     LITHUANIAN + " \n" + A + C + E + E_DOT + I + "\n",
     "\n" + LITHUANIAN + " \n\n\n" + A + C + E + E_DOT + I + "\n\n",
     "\n" + LITHUANIAN + " \n\n\n" + A + C + E + E_DOT + I + "\n",
     "\n" + LITHUANIAN + " \n\n\n" + A + C + E + E_DOT + I + "\n"},
};

// Under valgrind or an emulator a run takes many times as long: fewer ways in, fewer values.
const bool SLOW_RUNNER = !programRunner().empty();

// How the input reaches the program.
enum class Source { PIPE, NAMED_FILE, STANDARD_INPUT_FILE };
const std::vector<Source> SOURCES =
    SLOW_RUNNER
        ? std::vector<Source>{Source::PIPE, Source::NAMED_FILE}
        : std::vector<Source>{Source::PIPE, Source::NAMED_FILE, Source::STANDARD_INPUT_FILE};

const char* nameOf(Source source) {
    return source == Source::PIPE         ? "from a pipe"
           : source == Source::NAMED_FILE ? "from a named file"
                                          : "on standard input from a file";
}

// A run of `arguments` on `input`, which comes from `source`, with `environment`.
RunResult runOn(const std::vector<std::string>& arguments, const std::string& input, Source source,
                const std::vector<std::string>& environment) {
    Invocation invocation;
    invocation.arguments = arguments;
    invocation.directory = fixtures().directory();
    invocation.environment = environment;
    if (source == Source::PIPE) {
        invocation.input = input;
    } else {
        fixtures().write("counting-input.txt", input);
        if (source == Source::NAMED_FILE) {
            invocation.arguments.push_back("counting-input.txt");
        } else {
            invocation.inputPath = fixtures().path("counting-input.txt");
        }
    }
    return runProgram(PROGRAM, invocation);
}

class Counting : public ::testing::TestWithParam<CountingCase> {};

// Each mode's bytes, whichever way the input comes; unset is bytes; nothing on standard error.
TEST_P(Counting, WritesTheBytesOfEachMode) {
    const CountingCase& c = GetParam();
    struct Setting {
        const char* name;
        std::vector<std::string> environment;
        const std::string& expected;
    };
    const std::vector<Setting> settings = {
        {"ZEMBAL_COUNT unset", {}, c.bytes},
        {"ZEMBAL_COUNT=bytes", {"ZEMBAL_COUNT=bytes"}, c.bytes},
        {"ZEMBAL_COUNT=characters", {"ZEMBAL_COUNT=characters"}, c.characters},
        {"ZEMBAL_COUNT=columns", {"ZEMBAL_COUNT=columns"}, c.columns},
    };
    for (const Source source : SOURCES) {
        for (const Setting& setting : settings) {
            const RunResult run = runOn(c.arguments, c.input, source, setting.environment);
            SCOPED_TRACE(std::string(c.name) + ", " + setting.name + ", " + nameOf(source) + ": " +
                         commandLine(c.arguments) + " < " + printable(c.input, 80));
            EXPECT_FALSE(run.timedOut);
            EXPECT_TRUE(sameBytes(onPlatform(setting.expected), run.output));
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.errors, "");
        }
    }
}
INSTANTIATE_TEST_SUITE_P(EndToEnd, Counting, ::testing::ValuesIn(COUNTING_CASES), caseName);

// `count` copies of `text`.
std::string times(std::size_t count, const std::string& text) {
    std::string copies;
    for (std::size_t at = 0; at < count; ++at) {
        copies += text;
    }
    return copies;
}

// Positions count the mode's units, and a line is held by them: 32790 letters of two bytes are
// more bytes than can be wrapped, but as characters or columns 409 pieces of 80 and 70 letters
// left, the positions short of 32767; 20000 letters with three marks each (140000 bytes) are
// 80000 characters, past the positions, but 20000 clusters. A line that cannot be wrapped fails
// the run after the lines before it.
TEST(Counting, LinesAsLongAsTheirUnitsAllow) {
    const std::string letters = times(32790, A);
    const std::string marked = times(20000, "e" + ACUTE + ACUTE + ACUTE);
    const std::string failed = "\none\nSome unhandled exception happened\n";
    const struct {
        const char* name;
        std::string line;
        const char* mode;
        std::string output;  // after the first line's
        int status;
    } cases[] = {
        {"letters of two bytes", letters, "bytes", failed, FAILED},
        {"letters of two bytes", letters, "characters",
         "\none\n\n" + times(409, times(80, A) + "\n") + times(70, A) + "\n\nafter\n", 0},
        {"letters of two bytes", letters, "columns",
         "\none\n\n" + times(409, times(80, A) + "\n") + times(70, A) + "\n\nafter\n", 0},
        {"letters with marks", marked, "bytes", failed, FAILED},
        {"letters with marks", marked, "characters", failed, FAILED},
        {"letters with marks", marked, "columns",
         "\none\n\n" + times(249, times(80, "e" + ACUTE + ACUTE + ACUTE) + "\n") +
             times(80, "e" + ACUTE + ACUTE + ACUTE) + "\n\n\nafter\n",
         0},
    };
    for (const auto& c : cases) {
        const RunResult run = runOn({}, "one\n" + c.line + "\nafter\n", Source::PIPE,
                                    {"ZEMBAL_COUNT=" + std::string(c.mode)});
        SCOPED_TRACE(std::string(c.name) + ", ZEMBAL_COUNT=" + c.mode);
        EXPECT_FALSE(run.timedOut);
        EXPECT_TRUE(sameBytes(onPlatform(c.output), run.output));
        EXPECT_EQ(run.status, c.status);
    }
}

// The line on standard error for a value of ZEMBAL_COUNT that is none of the three, and for one
// of ZEMBAL_THREADS that is no number; standard error is a text stream on Windows too.
std::string countingWarning(const std::string& value) {
    return onPlatform("zembal: ZEMBAL_COUNT='" + value +
                      "' is not bytes, characters or columns; bytes are counted\n");
}
std::string threadsWarning(const std::string& value) {
    return onPlatform("zembal: ZEMBAL_THREADS='" + value +
                      "' is not a number from 0 to 1024; the default is used\n");
}

// Every other value, other cases and the empty one among them, is named in one line on standard
// error, as it is, and the run counts bytes, whichever way the input comes.
TEST(Counting, OtherValuesAreNamedAndBytesAreCounted) {
    struct Value {
        std::string value;
        bool posixOnly = false;  // Windows hands a program its environment in its code page
    };
    const std::vector<Value> values = {
        {""},      {"Bytes"},     {"COLUMNS"},  {"Characters"},    {" characters"}, {"characters "},
        {"chars"}, {"column"},    {"byte"},     {"utf-8"},         {"it's"},        {"'"},
        {"a\nb"},  {"columns\n"}, {"columns="}, {"bytes,columns"}, {A + C, true}};
    for (const Value& v : values) {
        if (ON_WINDOWS && v.posixOnly) {
            continue;
        }
        for (const Source source : SLOW_RUNNER ? std::vector<Source>{Source::PIPE} : SOURCES) {
            const RunResult run =
                runOn({"3", "5"}, LITHUANIAN + "\n", source, {"ZEMBAL_COUNT=" + v.value});
            SCOPED_TRACE("ZEMBAL_COUNT='" + printable(v.value) + "', " + nameOf(source));
            EXPECT_TRUE(sameBytes(onPlatform(LITHUANIAN_IN_BYTES), run.output));
            EXPECT_EQ(run.status, 0);
            EXPECT_TRUE(sameBytes(countingWarning(v.value), run.errors));
        }
    }
}

// The warning comes where that of ZEMBAL_THREADS comes: only from a command line accepted for a
// run, before anything is read or written, the version line and the report of an input file
// that cannot be opened too; the threads' warning first where both are refused. Help and a
// failed command line read neither variable.
TEST(Counting, TheWarningComesWhereTheThreadsWarningComes) {
    struct WarningCase {
        const char* name;
        std::vector<std::string> environment;
        std::vector<std::string> arguments;
        std::string output;
        int status;
        std::string errors;
    };
    const std::vector<WarningCase> cases = {
        {"both refused: the threads' first",
         {"ZEMBAL_THREADS=abc", "ZEMBAL_COUNT=chars"},
         {"3", "5"},
         LITHUANIAN_IN_BYTES,
         0,
         threadsWarning("abc") + countingWarning("chars")},
        {"the threads refused, the mode taken",
         {"ZEMBAL_THREADS=abc", "ZEMBAL_COUNT=columns"},
         {"3", "5"},
         LITHUANIAN_IN_UNITS,
         0,
         threadsWarning("abc")},
        {"the version line",
         {"ZEMBAL_COUNT=chars"},
         {"-v", "3", "5"},
         VERSION_LINE + LITHUANIAN_IN_BYTES,
         0,
         countingWarning("chars")},
        {"an input file that cannot be opened",
         {"ZEMBAL_COUNT=chars"},
         {"-v", "missing.txt"},
         VERSION_LINE + cannotOpen("missing.txt"),
         FAILED,
         countingWarning("chars")},
        {"help", {"ZEMBAL_COUNT=chars"}, {"-h"}, "", 0, ""},
        {"a failed command line",
         {"ZEMBAL_COUNT=chars"},
         {"-min=90"},
         report(10, "Conflicting values of MIN and MAX parameters. MIN=90, o MAX=80"),
         FAILED,
         ""},
        {"a failed command line, both refused",
         {"ZEMBAL_THREADS=abc", "ZEMBAL_COUNT=chars"},
         {"-min=0", "x"},
         report(8, "Value of '-min=0' parameter is zero"),
         FAILED,
         ""},
    };
    for (const WarningCase& c : cases) {
        Invocation invocation;
        invocation.arguments = c.arguments;
        invocation.input = LITHUANIAN + "\n";
        invocation.directory = fixtures().directory();
        invocation.environment = c.environment;
        const RunResult run = runProgram(PROGRAM, invocation);
        SCOPED_TRACE(std::string(c.name) + ": " + commandLine(c.arguments));
        if (!c.output.empty()) {
            EXPECT_TRUE(sameBytes(onPlatform(c.output), run.output));
        }
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(sameBytes(c.errors, run.errors));
    }
}

// With standard error on standard output, the warnings come before every byte of the output: the
// version line, a report, the lines.
TEST(Counting, TheWarningsComeBeforeTheOutput) {
    SKIP_ON_WINDOWS();
    if (!programRunner().empty()) {
        GTEST_SKIP() << "the shell runs the program itself, under no runner";
    }
    const std::string both = threadsWarning("abc") + countingWarning("chars");
    const struct {
        std::string arguments;
        std::string output;
    } cases[] = {
        {"-v missing.txt", both + VERSION_LINE + cannotOpen("missing.txt")},
        {"-v 3 5", both + VERSION_LINE + LITHUANIAN_IN_BYTES},
        {"3 5", both + LITHUANIAN_IN_BYTES},
        {"-min=90", report(10, "Conflicting values of MIN and MAX parameters. MIN=90, o MAX=80")},
    };
    for (const auto& c : cases) {
        Invocation invocation;
        invocation.arguments = {"-c", "exec '" + PROGRAM + "' " + c.arguments + " 2>&1"};
        invocation.input = LITHUANIAN + "\n";
        invocation.directory = fixtures().directory();
        invocation.environment = {"ZEMBAL_THREADS=abc", "ZEMBAL_COUNT=chars"};
        invocation.direct = true;
        const RunResult run = runProgram("/bin/sh", invocation);
        SCOPED_TRACE("zembal " + c.arguments + " 2>&1");
        EXPECT_TRUE(sameBytes(c.output, run.output));
        EXPECT_EQ(run.errors, "");
    }
}

// About `size` bytes of lines of 0 to 300 pieces of text as people write it: words of ASCII and
// Lithuanian letters, CJK, marks, flags, emoji joined by ZWJ, now and then a tab, a NUL byte, a
// CR or an ill-formed byte; the last line without a newline.
std::string utf8Prose(std::size_t size, unsigned seed) {
    const std::vector<std::string> parts = {"the",
                                            "and",
                                            " ",
                                            " ",
                                            " ",
                                            " ",
                                            Z + A + "sys",
                                            "g" + E_DOT + "r" + E_DOT,
                                            S + "altinio",
                                            "vanden" + I,
                                            HAN + ZI,
                                            HAN + HAN + ZI + HAN,
                                            "e" + ACUTE,
                                            FLAG,
                                            FAMILY,
                                            "\t",
                                            std::string(1, '\0'),
                                            "\rx",
                                            "\xff",
                                            "\xe6\xbc",
                                            "\x80"};
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> pick(0, parts.size() - 1);
    std::string text;
    while (text.size() < size) {
        const std::size_t count = std::uniform_int_distribution<std::size_t>(0, 300)(random);
        for (std::size_t at = 0; at < count; ++at) {
            text += parts[pick(random)];
        }
        text += '\n';
    }
    return text + HAN + " the last line";
}

// A file large enough to be wrapped on several threads (past 16 MiB), of such lines, with a line
// of 30000 wide characters across the edge of two chunks of 384 KiB near its end (the 44th and
// the 45th of the 46 a run reads): 90000 bytes, more than bytes can wrap, but 30000
// characters and 60000 columns. The run on threads, from the file named and from standard input
// that is the file, writes what one thread writes, and ends with the same status, in each mode:
// bytes fail at the long line, characters and columns wrap it.
TEST(Counting, ALargeFileOnThreadsGivesTheBytesOfOneThreadInEachMode) {
    std::string content = utf8Prose(17 << 20, 33);
    const std::size_t chunk = 384 << 10;
    content.insert(content.find('\n', 44 * chunk - 30000) + 1, times(30000, HAN) + "\n");
    fixtures().write("large-counting.txt", content);
    struct Mode {
        const char* name;
        int status;
    };
    const std::vector<Mode> modes =
        SLOW_RUNNER ? std::vector<Mode>{{"characters", 0}, {"columns", 0}}
                    : std::vector<Mode>{{"bytes", FAILED}, {"characters", 0}, {"columns", 0}};
    std::vector<std::string> outputs;
    for (const Mode& mode : modes) {
        const auto runWith = [&mode](const std::string& threads, bool onStandardInput) {
            Invocation invocation;
            if (onStandardInput) {
                invocation.inputPath = fixtures().path("large-counting.txt");
            } else {
                invocation.arguments = {"large-counting.txt"};
            }
            invocation.directory = fixtures().directory();
            invocation.environment = {"ZEMBAL_COUNT=" + std::string(mode.name)};
            if (!threads.empty()) {
                invocation.environment.push_back("ZEMBAL_THREADS=" + threads);
            }
            return runProgram(PROGRAM, invocation, 300);
        };
        const RunResult oneThread = runWith("1", false);
        EXPECT_FALSE(oneThread.timedOut);
        EXPECT_EQ(oneThread.status, mode.status) << mode.name;
        EXPECT_EQ(oneThread.errors, "");
        const std::vector<std::pair<std::string, bool>> runs =
            SLOW_RUNNER
                ? std::vector<std::pair<std::string, bool>>{{"7", false}}
                : std::vector<std::pair<std::string, bool>>{{"", false}, {"4", false}, {"4", true}};
        for (const auto& [threads, onStandardInput] : runs) {
            const RunResult run = runWith(threads, onStandardInput);
            SCOPED_TRACE(std::string("ZEMBAL_COUNT=") + mode.name + ", ZEMBAL_THREADS=" + threads +
                         (onStandardInput ? ", on standard input" : ", named"));
            EXPECT_FALSE(run.timedOut);
            EXPECT_TRUE(sameBytes(oneThread.output, run.output));
            EXPECT_EQ(run.status, oneThread.status);
            EXPECT_EQ(run.errors, "");
        }
        outputs.push_back(oneThread.output);
    }
    // The modes do count otherwise: each writes other bytes.
    for (std::size_t at = 1; at < outputs.size(); ++at) {
        EXPECT_TRUE(outputs[at - 1] != outputs[at]) << modes[at - 1].name << ", " << modes[at].name;
    }
}

}  // namespace
}  // namespace zembal::test
