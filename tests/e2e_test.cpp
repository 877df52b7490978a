// End-to-end cases: the real program, its arguments and input, the bytes it writes and its
// exit status. The same table runs against the 64-bit and the 32-bit build; only the version
// banner names the width.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "address_space_limit.hpp"
#include "bytes.hpp"
#include "e2e_fixtures.hpp"
#include "run_program.hpp"
#include "usage_text.hpp"

namespace zembal::test {
namespace {

// `text` with every CR LF of the Windows builds' text mode as the newline it stands for.
std::string withoutCrLf(const std::string& text) {
    std::string translated;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text.compare(at, 2, "\r\n") != 0) {
            translated += text[at];
        }
    }
    return translated;
}

// A device that refuses every write with "no space left" (Linux and the BSDs have one).
#define SKIP_WITHOUT_DEV_FULL()                                                      \
    do {                                                                             \
        if (::access("/dev/full", W_OK) != 0) {                                      \
            GTEST_SKIP() << "this system has no /dev/full to stand for a full disk"; \
        }                                                                            \
    } while (false)

struct EndToEndCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    std::string output;
    int status;
    // Where Windows differs: its output before the line ends are translated, where text mode
    // reads the input otherwise (CR LF as a newline, Ctrl-Z as the end), and cases that a
    // Windows command line cannot hold (at most 32767 characters).
    std::optional<std::string> windowsOutput = std::nullopt;
    bool posixOnly = false;
};
constexpr bool POSIX_ONLY = true;

// Shown in a parameterised test's name and by ctest.
void PrintTo(const EndToEndCase& c, std::ostream* out) {
    *out << c.name;
}

// The test's name for a case of a table: its name with every byte but letters and digits as _.
std::string caseName(const ::testing::TestParamInfo<EndToEndCase>& info) {
    return asTestName(info.param.name);
}

// Runs the case and checks what it wrote; a case that only a POSIX system can run is skipped,
// and so reported, on Windows.
void expectRun(EndToEndCase c, const std::vector<std::string>& environment = {}) {
    if (ON_WINDOWS) {
        if (c.posixOnly) {
            GTEST_SKIP() << "needs what only a POSIX system has";
        }
        c.output = withCrLf(c.windowsOutput.value_or(c.output));
    }
    Invocation invocation;
    invocation.arguments = c.arguments;
    invocation.input = c.input;
    invocation.directory = fixtures().directory();
    invocation.environment = environment;
    const RunResult run = runProgram(PROGRAM, invocation);
    SCOPED_TRACE(std::string(c.name) + ": " + commandLine(c.arguments) + " < " +
                 printable(c.input, 80));
    EXPECT_FALSE(run.timedOut);
    EXPECT_TRUE(sameBytes(c.output, run.output));
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.errors, "");
}

const std::string UNHANDLED = "Some unhandled exception happened\n";

const std::vector<EndToEndCase> REFLOW_CASES = {
    {"empty input", {}, "", "", 0},
    {"one empty line", {}, "\n", "\n\n", 0},
    {"last line without a newline", {}, "abc", "\nabc\n", 0},
    {"second line without a newline", {}, "abc\ndef", "\nabc\n\ndef\n", 0},
    {"framing", {}, "hello\nworld\n", "\nhello\n\nworld\n", 0},
    {"empty lines between", {}, "a\n\n\nb\n", "\na\n\n\n\n\n\nb\n", 0},
    {"75 bytes without blanks", {}, repeat(75, 'x') + "\n", "\n" + repeat(75, 'x') + "\n\n", 0},
    {"100 bytes without blanks",
     {},
     repeat(100, 'x') + "\n",
     "\n" + repeat(80, 'x') + "\n" + repeat(20, 'x') + "\n",
     0},
    {"prose",
     {},
     "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt "
     "ut labore et dolore magna aliqua. Ut enim ad minim veniam.\n",
     "\nLorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor\n"
     "incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam.\n",
     0},
    {"CRLF line ends keep their CR",
     {},
     "abc\r\ndef\r\n",
     "\nabc\r\n\ndef\r\n",
     0,
     "\nabc\n\ndef\n"},
    {"NUL bytes and high bytes", {}, bytes("a\0b\xff\x80\n"), bytes("\na\0b\xff\x80\n"), 0},
    {"a Ctrl-Z byte",
     {},
     "ab\x1a"
     "cd\nef\n",
     "\nab\x1a"
     "cd\n\nef\n",
     0,
     "\nab\n"},  // the end of a text stream there
    {"lone carriage returns", {}, "a\rb\r\r\nc\n", "\na\rb\r\r\n\nc\n", 0, "\na\rb\r\n\nc\n"},
    {"a line of 32767 bytes",
     {},
     repeat(32767, 'a') + "\n",
     [] {
         std::string wrapped = "\n";
         for (int piece = 0; piece < 409; ++piece) {
             wrapped += repeat(80, 'a') + "\n";
         }
         return wrapped + repeat(47, 'a') + "\n";
     }(),
     0},
    {"a line of 40000 bytes after shorter lines",
     {},
     "one\ntwo\n" + repeat(40000, 'a') + "\nthree\n",
     "\none\n\ntwo\n" + UNHANDLED,
     FAILED},
    {"a line of 40000 bytes without a newline",
     {},
     "one\n" + repeat(40000, 'a'),
     "\none\n" + UNHANDLED,
     FAILED},
    {"a line of 40000 bytes first", {}, repeat(40000, 'a') + "\n", UNHANDLED, FAILED},
    {"a line of 10 MiB", {}, "one\n" + repeat(10 << 20, 'a') + "\n", "\none\n" + UNHANDLED, FAILED},
};

class Reflow : public ::testing::TestWithParam<EndToEndCase> {};
TEST_P(Reflow, WritesTheBytesOfTheCase) {
    expectRun(GetParam());
}
INSTANTIATE_TEST_SUITE_P(EndToEnd, Reflow, ::testing::ValuesIn(REFLOW_CASES), caseName);

// With the default lengths, a line whose blanks all lie in its first 72 bytes: hard cuts of 80
// bytes while more than 72 are left.
std::string cutHard(const std::string& line) {
    std::string wrapped;
    std::size_t at = 0;
    for (; at + 72 < line.size(); at += 80) {
        wrapped += line.substr(at, 80) + "\n";
    }
    return at < line.size() ? wrapped + line.substr(at) : wrapped;
}

// Numbered lines of 0 to 399 letters after the number, about 4 MiB in all, and what the
// default lengths make of them.
struct Text {
    std::string input;
    std::string wrapped;
};
const Text& numberedLines() {
    static const Text text = [] {
        Text made;
        for (int line = 0; line < 20000; ++line) {
            const std::string bytes =
                "line " + std::to_string(line) + " " + repeat(line % 400, 'w');
            made.input += bytes + "\n";
            made.wrapped += "\n" + cutHard(bytes) + "\n";
        }
        return made;
    }();
    return text;
}

TEST(EndToEnd, LargeInputIsWrittenCompletely) {
    Invocation invocation;
    invocation.input = numberedLines().input;
    const RunResult run = runProgram(PROGRAM, invocation);
    EXPECT_TRUE(sameBytes(onPlatform(numberedLines().wrapped), run.output));
    EXPECT_EQ(run.status, 0);
}

// (On Windows too, where a Linux /dev/full stands for a full disk under wine.)
TEST(EndToEnd, WriteErrorIsAFailure) {
    SKIP_WITHOUT_DEV_FULL();
    for (const std::string& input :
         {std::string("hello\n"), repeat(3 << 20, 'a') + "\n", std::string()}) {
        Invocation invocation;
        invocation.input = input;
        invocation.outputPath = "/dev/full";
        const RunResult run = runProgram(PROGRAM, invocation);
        EXPECT_EQ(run.status, input.empty() ? 0 : FAILED) << printable(input, 40);
        EXPECT_EQ(run.errors, "");
    }
}

TEST(EndToEnd, ReadErrorIsAFailure) {
    SKIP_ON_WINDOWS();
    Invocation invocation;
    invocation.inputPath = "/";  // a directory: reading it fails
    const RunResult run = runProgram(PROGRAM, invocation);
    EXPECT_EQ(run.output, UNHANDLED);
    EXPECT_EQ(run.status, FAILED);
}

// With standard input closed, reading it fails; a named file is read as ever, though it then
// opens as descriptor 0.
TEST(EndToEnd, ClosedStandardInput) {
    SKIP_ON_WINDOWS();
    const std::vector<EndToEndCase> cases = {
        {"no file: a failure", {}, "", UNHANDLED, FAILED},
        {"a named file", {"two.txt"}, "", "\nfirst line\n\nsecond line\n", 0},
    };
    for (const EndToEndCase& c : cases) {
        Invocation invocation;
        invocation.arguments = c.arguments;
        invocation.directory = fixtures().directory();
        invocation.inputClosed = true;
        const RunResult run = runProgram(PROGRAM, invocation);
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameBytes(c.output, run.output));
        EXPECT_EQ(run.status, c.status);
    }
}

// With standard output closed, every write fails: a run with anything to write fails, one with
// nothing to write does not. A named file then opens as descriptor 1, read only, so the output
// can never land in it.
TEST(EndToEnd, ClosedStandardOutput) {
    SKIP_ON_WINDOWS();
    const std::vector<EndToEndCase> cases = {
        {"a line to write", {}, "hello\n", "", FAILED},   {"the help", {"-h"}, "", "", FAILED},
        {"an error report", {"-x", "y"}, "", "", FAILED}, {"nothing to write", {}, "", "", 0},
        {"a named file", {"two.txt"}, "", "", FAILED},
    };
    for (const EndToEndCase& c : cases) {
        Invocation invocation;
        invocation.arguments = c.arguments;
        invocation.input = c.input;
        invocation.directory = fixtures().directory();
        invocation.outputClosed = true;
        const RunResult run = runProgram(PROGRAM, invocation);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.errors, "");
    }
    std::ifstream file(fixtures().path("two.txt"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "first line\nsecond line\n");
}

std::string usageText() {
    std::string text;
    for (const std::string& line : USAGE_LINES) {
        text += line + "\n";
    }
    return text;
}

const std::string HELP = VERSION_LINE + usageText();

// The usage text as the program writes it after the version line: 27 lines, 1690 bytes before
// the newline that ends the last one.
TEST(EndToEnd, UsageTextIsTheDocumentedOne) {
    Invocation invocation;
    invocation.arguments = {"-h"};
    const RunResult run = runProgram(PROGRAM, invocation);
    std::string usage =
        run.output.substr(std::min(run.output.size(), onPlatform(VERSION_LINE).size()));
    if (ON_WINDOWS) {
        usage = withoutCrLf(usage);
    }
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 27);
    EXPECT_EQ(usage.size(), 1690u + 1u);
    EXPECT_EQ(run.status, 0);
}

const std::string TWO_LINES = "\nfirst line\n\nsecond line\n";
const std::string WAITING = "this input is never read\n";

const std::vector<EndToEndCase> RUN_MODE_CASES = {
    // Help, whatever waits on standard input.
    {"help", {"-h"}, WAITING, HELP, 0},
    {"help, long name", {"--HELP"}, WAITING, HELP, 0},
    {"help, question mark", {"?"}, "", HELP, 0},
    {"help, prefixed question mark", {"--?"}, WAITING, HELP, 0},
    // The version line comes before the reflowed text, and before an error 20.
    {"version", {"-v"}, "hello\n", VERSION_LINE + "\nhello\n", 0},
    {"version, no input", {"--Version"}, "", VERSION_LINE, 0},
    {"version and file", {"-ver", "two.txt"}, WAITING, VERSION_LINE + TWO_LINES, 0},
    {"file and version", {"86", "95", "two.txt", "-v"}, WAITING, VERSION_LINE + TWO_LINES, 0},
    {"version, missing file",
     {"-v", "missing.txt"},
     WAITING,
     VERSION_LINE + cannotOpen("missing.txt"),
     FAILED},
    // Input files.
    {"file", {"two.txt"}, WAITING, TWO_LINES, 0},
    {"empty file", {"empty.txt"}, WAITING, "", 0},
    {"file without a last newline", {"no-newline.txt"}, "", "\nfirst\n\nlast without newline\n", 0},
    {"file with CRLF line ends", {"crlf.txt"}, "", "\none\r\n\ntwo\r\n", 0, "\none\n\ntwo\n"},
    {"file with NUL and high bytes", {"binary.bin"}, "", bytes("\nnul\0byte \x80\xff\n"), 0},
    {"file named by a dash and a number", {"-5"}, "", "\ndash five\n", 0},
    {"file after a negative number", {"-5", "80"}, "", "\neighty\n", 0},
    {"file named with percent signs", {"%s%n.txt"}, "", "\npercent\n", 0},
    {"absolute path", {fixtures().path("two.txt")}, "", TWO_LINES, 0},
    {"missing file", {"missing.txt"}, WAITING, cannotOpen("missing.txt"), FAILED},
    {"missing file with percent signs", {"%s%x%n"}, WAITING, cannotOpen("%s%x%n"), FAILED},
    {"directory", {"dir"}, WAITING, cannotOpen("dir"), FAILED},
    {"path through a file", {"two.txt/x"}, WAITING, cannotOpen("two.txt/x"), FAILED},
    {"missing file named like a parameter", {"-x"}, WAITING, cannotOpen("-x"), FAILED},
    // Lengths.
    {"named lengths",
     {"-min=10", "-max:15", "long.txt"},
     "",
     "\nLorem ipsum\ndolor sit amet,\nconsectetur\nadipiscing\nelit, sed do\neiusmod tempor\n"
     "incididunt\nut labore et\ndolore magna\naliqua.\n",
     0},
    {"bare lengths",
     {"10", "15"},
     "Lorem ipsum dolor sit amet\n",
     "\nLorem ipsum\ndolor sit amet\n\n",
     0},
    {"lengths from 32768 reach the wrapper negative: lines unchanged",
     {"-min=40000", "-max=40001"},
     repeat(100, 'x') + "\n" + repeat(50000, 'y') + "\n",
     "\n" + repeat(100, 'x') + "\n\n" + repeat(50000, 'y') + "\n",
     0},
    // Lines of 128 KiB and more that come back unchanged are written as they arrive.
    {"a long unchanged line, the last without a newline",
     {"-min=40000", "-max=40001"},
     repeat(131072, 'x'),
     "\n" + repeat(131072, 'x') + "\n",
     0},
    {"a long unchanged line between others",
     {"-min=40000", "-max=40001"},
     "a\n" + repeat(300000, 'y') + "\nb",
     "\na\n\n" + repeat(300000, 'y') + "\n\nb\n",
     0},
    {"a negative window: one piece",
     {"-min=5", "-max=40000"},
     "abcdefghijkl\nabc\n",
     "\nabcdefghijkl\n\n\nabc\n",
     0},
    {"a window that wraps around",
     {"-min=30000", "-max=40000"},
     repeat(30005, 'a') + " bc\n",
     "\n" + repeat(30005, 'a') + "\nbc\n",
     0},
    {"the largest lengths", {"-min=65533", "-max=65534"}, "abc\n", "\nabc\n", 0},
    {"the smallest lengths", {"1", "2"}, "ab cd\n", "\nab\ncd\n\n", 0},
    // Every error code from a real command line.
    {"1: negative minimum",
     {"-min=-5"},
     WAITING,
     report(1, "Negative value '-5' of parameter 'MIN' '"),
     FAILED},
    {"1: negative maximum",
     {"--MAX:-2147483649"},
     WAITING,
     report(1, "Negative value '-2147483648' of parameter 'MAX' '"),
     FAILED},
    {"2: maximum too big",
     {"-max=65535"},
     WAITING,
     report(2, "Too big value '65535' of parameter 'MAX' "),
     FAILED},
    {"2: minimum far too big",
     {"-min=99999999999"},
     WAITING,
     report(2, "Too big value '2147483647' of parameter 'MIN' "),
     FAILED},
    {"2: second bare number",
     {"5", "70000"},
     WAITING,
     report(2, "Too big value '70000' of parameter 'MAX' "),
     FAILED},
    {"2: the first of two",
     {"-MAX=70000", "-MAX=90"},
     WAITING,
     report(2, "Too big value '70000' of parameter 'MAX' "),
     FAILED},
    {"3: not numeric",
     {"-min=abc"},
     WAITING,
     report(3, "Not numerial value of parameter: -min=abc"),
     FAILED},
    {"3: a decimal point",
     {"-v", "-MAX:7.5", "two.txt"},
     WAITING,
     report(3, "Not numerial value of parameter: -MAX:7.5"),
     FAILED},
    {"6: help with a file",
     {"-h", "two.txt"},
     WAITING,
     report(6, "Undefined error reason. Error: Too many parameters"),
     FAILED},
    {"6: bare pair after a named minimum",
     {"-min=5", "86", "95"},
     WAITING,
     report(6, "Too many parameters. The last auxiliary parameter '86'"),
     FAILED},
    {"6: bare pair before a named maximum",
     {"86", "95", "-max=99"},
     WAITING,
     report(6, "Too many parameters. The last auxiliary parameter '95'"),
     FAILED},
    {"7: pair incomplete",
     {"86", "two.txt"},
     WAITING,
     report(7,
            "Requires two numerical values (for min and max lengths), but provided only one '86'"),
     FAILED},
    {"8: zero minimum",
     {"-min=0"},
     WAITING,
     report(8, "Value of '-min=0' parameter is zero"),
     FAILED},
    {"8: zero in the bare pair",
     {"0", "80"},
     WAITING,
     report(8, "Value of '0' parameter is zero"),
     FAILED},
    {"8: negative zero",
     {"-MAX=-0"},
     WAITING,
     report(8, "Value of '-MAX=-0' parameter is zero"),
     FAILED},
    {"9: unknown parameter",
     {"-x", "two.txt"},
     WAITING,
     report(9, "Unrecognized parameter '-x'"),
     FAILED},
    {"9: file not last",
     {"two.txt", "86", "95"},
     WAITING,
     report(9, "Unrecognized parameter 'two.txt'"),
     FAILED},
    // -1 marks "no value", so a free -1 is no number; -2 is passed over (above).
    {"9: a free -1 before a file name",
     {"-1", "two.txt"},
     WAITING,
     report(9, "Unrecognized parameter '-1'"),
     FAILED},
    {"9: percent signs",
     {"%s%n%x", "b"},
     WAITING,
     report(9, "Unrecognized parameter '%s%n%x'"),
     FAILED},
    {"9: an argument of 600 bytes",
     {"-" + repeat(599, 'q'), "two.txt"},
     WAITING,
     report(9, "Unrecognized parameter '-" + repeat(486, 'q')),
     FAILED},
    {"10: minimum not below maximum",
     {"-min=90"},
     WAITING,
     report(10, "Conflicting values of MIN and MAX parameters. MIN=90, o MAX=80"),
     FAILED},
    {"10: first bare number too big",
     {"70000", "80"},
     WAITING,
     report(10, "Conflicting values of MIN and MAX parameters. MIN=70000, o MAX=80"),
     FAILED},
    {"11: help twice",
     {"-h", "?"},
     WAITING,
     report(11, "Parameter allowed only once. HELP occurs more then one time: -h; ?"),
     FAILED},
    {"12: version twice",
     {"-v", "--VERSION", "two.txt"},
     WAITING,
     report(12, "Parameter allowed only once. VERSION occurs more then one time: -v; --VERSION"),
     FAILED},
    {"13: minimum twice",
     {"-MIN=10", "--min:20"},
     WAITING,
     report(13, "Parameter allowed only once. MIN occurs more then one time: -MIN=10; --min:20"),
     FAILED},
    {"14: maximum twice",
     {"-max=9", "--MAX:12"},
     WAITING,
     report(14, "Parameter allowed only once. MAX occurs more then one time: -max=9; --MAX:12"),
     FAILED},
    {"20: a file name of 600 bytes",
     {repeat(600, 'n')},
     WAITING,
     report(20, ("Can open the file '" + repeat(600, 'n')).substr(0, 511)),
     FAILED},
    {"20: a file name of 100000 bytes",
     {repeat(100000, 'n')},
     WAITING,
     report(20, ("Can open the file '" + repeat(600, 'n')).substr(0, 511)),
     FAILED,
     std::nullopt,
     POSIX_ONLY},
    {"9: an argument of 100000 bytes",
     {"-" + repeat(99999, 'q'), "two.txt"},
     WAITING,
     report(9, "Unrecognized parameter '-" + repeat(486, 'q')),
     FAILED,
     std::nullopt,
     POSIX_ONLY},
    {"3: a value with format conversions",
     {"-min=%n%s%x"},
     WAITING,
     report(3, "Not numerial value of parameter: -min=%n%s%x"),
     FAILED},
    // A number the conversion cannot take ends the run through the guard.
    {"a lone dash", {"-"}, WAITING, UNHANDLED, FAILED},
    {"an empty argument", {""}, WAITING, UNHANDLED, FAILED},
    {"a value that is only a sign", {"-min=+"}, WAITING, UNHANDLED, FAILED},
    {"a number of 400 digits", {"-max=" + repeat(400, '9')}, WAITING, UNHANDLED, FAILED},
    {"a bare number of 400 digits", {"5", repeat(400, '9')}, WAITING, UNHANDLED, FAILED},
};

class RunModes : public ::testing::TestWithParam<EndToEndCase> {};
TEST_P(RunModes, WritesTheBytesOfTheCase) {
    expectRun(GetParam());
}
INSTANTIATE_TEST_SUITE_P(EndToEnd, RunModes, ::testing::ValuesIn(RUN_MODE_CASES), caseName);

TEST(EndToEnd, LocaleInTheEnvironmentChangesNothing) {
    const std::vector<EndToEndCase> cases = {
        {"named lengths",
         {"-mIn=10", "-MaX:15"},
         "Lorem ipsum dolor sit amet\n",
         "\nLorem ipsum\ndolor sit amet\n\n",
         0},
        {"upper-casing", {"-vErsIon"}, "", VERSION_LINE, 0},
        {"numbers",
         {"-min=1000000"},
         "",
         report(2, "Too big value '1000000' of parameter 'MIN' "),
         FAILED},
    };
    for (const char* locale : {"C.UTF-8", "tr_TR.UTF-8", "de_DE.UTF-8"}) {
        for (const EndToEndCase& c : cases) {
            expectRun(c, {std::string("LC_ALL=") + locale, std::string("LANG=") + locale});
        }
    }
}

// Cases that need more of the runner than bytes in and bytes out: input that a writer holds
// back, ends that do not block, a named pipe whose writer comes late, the output pipe's size.
struct StreamCase {
    const char* name;
    Invocation invocation;
    std::string output;
    int status;
    // The program answers before it has more than this much input: it does not wait for the
    // rest.
    std::size_t inputSentAtMost = std::string::npos;
    int outputPipeSize = 0;  // the output pipe's size after the run, where the system tells
};

Invocation piped(std::vector<std::string> arguments, std::string input,
                 std::vector<LaterInput> later = {}) {
    Invocation invocation;
    invocation.arguments = std::move(arguments);
    invocation.input = std::move(input);
    invocation.laterInput = std::move(later);
    return invocation;
}

// The program's standard input does not block: its reads answer "not yet" until text comes.
Invocation withNonBlockingInput(Invocation invocation) {
    invocation.nonBlockingInput = true;
    return invocation;
}

// Its standard output does not block either, and is read slowly, so that the pipe fills and
// writes take part of what they are handed.
Invocation withSlowNonBlockingOutput(Invocation invocation) {
    invocation.nonBlockingOutput = true;
    invocation.outputReadSize = 16384;
    invocation.outputReadPauseMilliseconds = 1;
    return invocation;
}

// The input comes through the named pipe "fifo", whose writer opens it once `afterOutput` bytes
// of output have arrived.
Invocation throughFifo(Invocation invocation, std::size_t afterOutput) {
    invocation.inputFifo = fixtures().path("fifo");
    invocation.fifoAfterOutput = afterOutput;
    return invocation;
}

Invocation withOutputPipeOf(Invocation invocation, int size) {
    invocation.outputPipeSize = size;
    return invocation;
}

// Short lines of about 200 KB in all, and what comes out of them.
const Text& shortLines() {
    static const Text text = [] {
        Text made;
        for (int line = 0; made.input.size() < 200000; ++line) {
            const std::string bytes = "short line " + std::to_string(line);
            made.input += bytes + "\n";
            made.wrapped += "\n" + bytes + "\n";
        }
        return made;
    }();
    return text;
}

// True when this system lets a pipe be set to `size` bytes.
bool pipesTake(int size) {
    int ends[2];
    if (::pipe(ends) != 0) {
        return false;
    }
    const bool taken = setPipeSize(ends[0], size);
    ::close(ends[0]);
    ::close(ends[1]);
    return taken;
}

constexpr int MEBIBYTE = 1 << 20;

std::vector<StreamCase> streamCases() {
    std::vector<StreamCase> cases = {
        {"a line too long to wrap fails before the rest of it comes",
         piped({}, "one\n" + repeat(70000, 'a'), {{5000, repeat(100000, 'a') + "\nafter\n"}}),
         "\none\n" + UNHANDLED, FAILED, 4 + 70000},
        {"a non-blocking input is waited on until text comes",
         withNonBlockingInput(piped({}, "first\n", {{500, "second\n"}})), "\nfirst\n\nsecond\n", 0},
        {"a non-blocking output read slowly takes all of it in order",
         withSlowNonBlockingOutput(piped({}, numberedLines().input)), numberedLines().wrapped, 0},
        {"a named pipe is read like a file", throughFifo(piped({"fifo"}, "through a pipe\n"), 0),
         "\nthrough a pipe\n", 0},
        // The version line goes out before the program opens the named pipe and waits there for
        // a writer, who comes only once it has the line.
        {"the version line comes before the input is opened",
         throughFifo(piped({"-v", "fifo"}, "through a pipe\n"), VERSION_LINE.size()),
         VERSION_LINE + "\nthrough a pipe\n", 0},
        {"the output pipe grows to 1 MiB", piped({}, "hello\n"), "\nhello\n", 0, std::string::npos,
         MEBIBYTE},
    };
    // The first part streams out as one long unchanged line; the second arrives in one read
    // (the input pipe holds all of it), so the output holds the line's end while the short
    // lines claim more room behind it than the output has.
    if (pipesTake(MEBIBYTE)) {
        Invocation invocation = piped({"-min=40000", "-max=40001"}, repeat(131072, 'x'),
                                      {{300, repeat(70000, 'x') + "\n" + shortLines().input}});
        invocation.inputPipeSize = MEBIBYTE;
        cases.push_back({"the output grows while it holds bytes", invocation,
                         "\n" + repeat(201072, 'x') + "\n" + shortLines().wrapped, 0});
    }
    // A smaller pipe than 1 MiB grows; a larger one is never shrunk.
    for (const int size : {256 * 1024, 2 * MEBIBYTE}) {
        if (pipesTake(size)) {
            cases.push_back({"an output pipe of another size",
                             withOutputPipeOf(piped({}, "a\n"), size), "\na\n", 0,
                             std::string::npos, std::max(size, MEBIBYTE)});
        }
    }
    return cases;
}

TEST(EndToEnd, Streams) {
    SKIP_ON_WINDOWS();
    for (const StreamCase& c : streamCases()) {
        Invocation invocation = c.invocation;
        invocation.directory = fixtures().directory();
        const RunResult run = runProgram(PROGRAM, invocation, 30);
        SCOPED_TRACE(std::string(c.name) + ": " + commandLine(invocation.arguments));
        EXPECT_FALSE(run.timedOut);
        EXPECT_TRUE(sameBytes(c.output, run.output));
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.errors, "");
        EXPECT_LE(run.inputSent, c.inputSentAtMost);
        if (c.outputPipeSize != 0 && run.outputPipeSize != 0) {
            EXPECT_EQ(run.outputPipeSize, c.outputPipeSize);
        }
    }
}

TEST(EndToEnd, StandardInputByName) {
    SKIP_ON_WINDOWS();
    Invocation invocation;
    invocation.arguments = {"/dev/stdin"};
    invocation.input = "named stdin\n";
    const RunResult run = runProgram(PROGRAM, invocation);
    EXPECT_EQ(run.output, "\nnamed stdin\n");
    EXPECT_EQ(run.status, 0);
}

// A file that exists but cannot be read. Root reads every file, so as root the program runs as
// the user nobody, from a copy in the fixtures' directory: the build may lie in a checkout that
// only its owner can enter.
TEST(EndToEnd, UnreadableFileCannotBeOpened) {
    SKIP_ON_WINDOWS();
    const std::string locked = fixtures().path("locked.txt");
    fixtures().write("locked.txt", "secret\n");
    ::chmod(locked.c_str(), 0);
    const bool asRoot = ::geteuid() == 0;
    const std::string program = asRoot ? fixtures().path("zembal-copy") : PROGRAM;
    if (asRoot) {
        std::filesystem::copy_file(PROGRAM, program,
                                   std::filesystem::copy_options::overwrite_existing);
        ::chmod(program.c_str(), 0755);
    }
    Invocation invocation;
    invocation.arguments = {"locked.txt"};
    invocation.directory = fixtures().directory();
    invocation.userId = asRoot ? 65534 : -1;
    const RunResult run = runProgram(program, invocation);
    ::unlink(locked.c_str());
    if (asRoot) {
        ::unlink(program.c_str());
    }
    // 126 and 127: the shell's and valgrind's answers to a program they cannot run.
    if ((run.status == 126 || run.status == 127) && run.output.empty()) {
        GTEST_SKIP() << "the user nobody cannot run the program here (status " << run.status
                     << "): " << run.errors;
    }
    EXPECT_TRUE(sameBytes(cannotOpen("locked.txt"), run.output));
    EXPECT_EQ(run.status, FAILED);
}

// A file larger than 4 GiB read by name: every build reads files of any size. The file is
// sparse, one line of NUL bytes ending in a short text, and comes back unchanged with a minimum
// of 32768 or more, so it streams through in constant memory.
TEST(EndToEnd, FileLargerThanFourGibibytes) {
    SKIP_ON_WINDOWS();
    if (programRunner().find("valgrind") != std::string::npos) {
        GTEST_SKIP() << "4 GiB take too long under valgrind; the file offsets do not depend on it";
    }
    const std::string path = fixtures().path("large.txt");
    const std::string end = "the end of a large file\n";
    const off_t size = (off_t(4) << 30) + (off_t(1) << 20);
    static_assert(sizeof(off_t) == 8, "the tests need 64-bit file offsets too");
    fixtures().write("large.txt", "");
    if (::truncate(path.c_str(), size) != 0) {
        GTEST_SKIP() << "the file system here takes no file of " << size << " bytes";
    }
    { std::ofstream(path, std::ios::binary | std::ios::app) << end; }
    Invocation invocation;
    invocation.arguments = {"-min=40000", "-max=40001", path};
    invocation.outputKept = end.size() + 1;
    const RunResult run = runProgram(PROGRAM, invocation, 600);
    ::unlink(path.c_str());
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.outputSize, static_cast<std::size_t>(size) + end.size() + 1);
    EXPECT_EQ(run.output, std::string(1, '\0') + end);
    EXPECT_EQ(run.status, 0);
}

// The command line holds at most 32767 entries: the program name and 32766 arguments.
TEST(EndToEnd, ArgumentCountLimit) {
    SKIP_ON_WINDOWS();
    std::vector<std::string> arguments = {"86", "95", "two.txt"};
    arguments.resize(32766, "x");
    expectRun({"32767 entries", arguments, "", TWO_LINES, 0});
    arguments.push_back("x");
    expectRun({"32768 entries", arguments, WAITING,
               report(6, "Undefined error reason. Error: Too many parameters"), FAILED});
}

TEST(EndToEnd, HelpAndErrorsToAFullDisk) {
    SKIP_WITHOUT_DEV_FULL();
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-h"}, {"-x", "y"}, {"-v"}, {"missing.txt"}}) {
        Invocation invocation;
        invocation.arguments = arguments;
        invocation.directory = fixtures().directory();
        invocation.outputPath = "/dev/full";
        const RunResult run = runProgram(PROGRAM, invocation);
        EXPECT_EQ(run.status, FAILED) << commandLine(arguments);
    }
}

// Memory that runs out while the report is made: the header stands, then "No memory to run
// program" and the failure; never a crash. The program runs under ever larger limits on its
// address space, from too low for it to start to enough for the whole report of a file name of
// 100000 bytes, whose copies for the message need some 200 KB: from the first run that writes
// anything on, each writes "No memory to run program", the header and that line, or the whole
// report, and at least one limit must strike after the header.
TEST(EndToEnd, OutOfMemoryWhileReportingLeavesTheHeader) {
    SKIP_UNLESS_ADDRESS_SPACE_CAN_BE_LIMITED();
    const std::string name = repeat(100000, 'n');
    const std::string header = "KLAIDA: 20\n";
    const std::string noMemory = "No memory to run program\n";
    const std::string whole = cannotOpen(name).substr(0, header.size() + 511) + "\n";
    bool started = false;  // a run has written something
    int afterTheHeader = 0;
    bool wholeReport = false;
    for (std::size_t kibibytes = 1024; !wholeReport && kibibytes <= 65536; kibibytes += 32) {
        Invocation invocation;
        invocation.arguments = {name};
        invocation.directory = fixtures().directory();
        invocation.addressSpaceLimit = kibibytes << 10;
        const RunResult run = runProgram(PROGRAM, invocation, 30);
        SCOPED_TRACE("address space of " + std::to_string(kibibytes) + " KiB");
        ASSERT_FALSE(run.timedOut);
        if (run.output.empty() && !started) {
            // Too little for the loader (127) or the C++ runtime, whose first exception then
            // finds no room (an abort, in any program), to start the program.
            continue;
        }
        started = true;
        EXPECT_EQ(run.status, FAILED) << run.errors;
        EXPECT_EQ(run.errors, "");
        if (run.output == whole) {
            wholeReport = true;
        } else if (run.output == header + noMemory) {
            ++afterTheHeader;
        } else {
            EXPECT_TRUE(sameBytes(noMemory, run.output));
        }
    }
    EXPECT_TRUE(wholeReport) << "no limit up to 64 MiB was enough for the report";
    EXPECT_GT(afterTheHeader, 0);
}

// An address space too small for the run: below what the loader needs the process is ended by
// SIGSEGV or the loader's status 127, a little above that the C++ runtime aborts (134), then the
// run answers "No memory to run program" with status 255, never silently, and from a few MiB on
// it runs. The limits where each begins depend on the build and the C library; the answers do
// not.
TEST(EndToEnd, TooLittleAddressSpaceForTheRunIsNeverSilent) {
    SKIP_UNLESS_ADDRESS_SPACE_CAN_BE_LIMITED();
    const std::string noMemory = "No memory to run program\n";
    bool answered = false;  // "No memory to run program"
    bool ran = false;
    for (std::size_t kibibytes = 1024; !ran && kibibytes <= 65536; kibibytes += 16) {
        Invocation invocation;
        invocation.input = "hi\n";
        invocation.addressSpaceLimit = kibibytes << 10;
        const RunResult run = runProgram(PROGRAM, invocation, 30);
        SCOPED_TRACE("address space of " + std::to_string(kibibytes) + " KiB: status " +
                     std::to_string(run.status) + ", " + printable(run.errors, 100));
        ASSERT_FALSE(run.timedOut);
        if (run.status == FAILED) {
            EXPECT_TRUE(sameBytes(noMemory, run.output));
            answered = true;
        } else if (run.status == 0) {
            EXPECT_TRUE(sameBytes("\nhi\n", run.output));
            ran = true;
        } else {
            EXPECT_TRUE(run.status == 128 + 11 || run.status == 127 || run.status == 128 + 6);
            EXPECT_EQ(run.output, "");
        }
    }
    EXPECT_TRUE(answered) << "no limit was answered with \"No memory to run program\"";
    EXPECT_TRUE(ran) << "no limit up to 64 MiB was enough for the run";
}

// Memory that runs out at the start, on standard input that is a file: where it runs out before
// the first read the run used none of it, and the next reader gets all of it; where it runs out
// with the first line in hand, that is the failing line, and the next reader gets the rest. Only
// zembal runs under the limit, from too low for it to start to enough for the whole run.
TEST(EndToEnd, OutOfMemoryAtTheStartLeavesStandardInputBehindWhatItUsed) {
    SKIP_UNLESS_ADDRESS_SPACE_CAN_BE_LIMITED();
    const std::string content = "first\nsecond\n";
    fixtures().write("before-any-line.txt", content);
    const std::string noMemory = "No memory to run program\n";
    const std::string afterTheFirstLine = "second\n";
    int failedBeforeReading = 0;
    bool ran = false;
    for (std::size_t kibibytes = 1024; !ran && kibibytes <= 65536; kibibytes += 32) {
        Invocation invocation;
        invocation.arguments = {"-c", "{ (ulimit -v " + std::to_string(kibibytes) + "; exec '" +
                                          PROGRAM + "'); cat; } < before-any-line.txt"};
        invocation.directory = fixtures().directory();
        invocation.direct = true;
        const RunResult run = runProgram("/bin/sh", invocation, 30);
        SCOPED_TRACE("address space of " + std::to_string(kibibytes) + " KiB");
        ASSERT_FALSE(run.timedOut);
        if (run.output.compare(0, noMemory.size(), noMemory) == 0) {
            const std::string left = run.output.substr(noMemory.size());
            failedBeforeReading += left == content ? 1 : 0;
            EXPECT_TRUE(left == content || left == afterTheFirstLine) << left;
        }
        ran = run.output == "\nfirst\n\nsecond\n";
    }
    EXPECT_TRUE(ran) << "no limit up to 64 MiB was enough for the run";
    EXPECT_GT(failedBeforeReading, 0) << "no limit struck before the first read";
}

// Each line's output must arrive before the program has the next line, as when a user types
// into it or it reads `tail -f`. The time-out is generous: this is about promptness, not speed.
TEST(EndToEnd, EveryLineIsAnsweredBeforeTheNext) {
    RunningProgram running(PROGRAM, {"-v", "-min=5", "-max=10"});
    std::string expected = VERSION_LINE;
    const auto arrived = [&running, &expected] {
        return running.readUntil(onPlatform(expected).size(), 30) == onPlatform(expected);
    };
    EXPECT_TRUE(arrived());
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"first line here", "first\nline here\n"},
        {"", ""},
        {"short", "short"},
        {"third line, the last", "third\nline,\nthe last\n"}};
    for (const auto& [line, wrapped] : lines) {
        running.write(line + "\n");
        expected += "\n" + wrapped + "\n";
        ASSERT_TRUE(arrived()) << "no answer to " << line;
    }
    running.closeInput();
    EXPECT_TRUE(arrived());
    EXPECT_EQ(running.wait(), 0);
}

// A reader that goes away early, like `zembal big.txt | head -c 100`, ends the program at once
// through the broken pipe.
TEST(EndToEnd, ReaderThatLeavesEarlyEndsTheRun) {
    SKIP_ON_WINDOWS();
    std::string big;
    for (int line = 0; line < 200000; ++line) {
        big +=
            "a line of text that is long enough to be wrapped at the default lengths, some more words\n";
    }
    fixtures().write("big.txt", big);
    RunningProgram running(PROGRAM, {fixtures().path("big.txt")});
    EXPECT_GE(running.readUntil(100, 30).size(), 100u);
    running.closeOutput();
    EXPECT_EQ(running.waitFor(30), 128 + SIGPIPE);
}

}  // namespace
}  // namespace zembal::test
