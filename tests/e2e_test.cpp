// End-to-end cases: the real program, its arguments and input, the bytes it writes and its
// exit status. The same table runs against the 64-bit and the 32-bit build.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bytes.hpp"
#include "run_program.hpp"

namespace zembal::test {
namespace {

const std::string PROGRAM = ZEMBAL_BINARY;
constexpr int FAILED = 255;  // the exit status -1 as a shell sees it

std::string repeat(std::size_t count, char byte) { return std::string(count, byte); }

template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

struct EndToEndCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    std::string output;
    int status;
};

void expectRun(const EndToEndCase& c) {
    Invocation invocation;
    invocation.arguments = c.arguments;
    invocation.input = c.input;
    const RunResult run = runProgram(PROGRAM, invocation);
    std::string arguments;
    for (const std::string& argument : c.arguments) {
        arguments += " " + printable(argument, 60);
    }
    SCOPED_TRACE(std::string(c.name) + ": zembal" + arguments + " < " + printable(c.input, 80));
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
    {"100 bytes without blanks", {}, repeat(100, 'x') + "\n",
     "\n" + repeat(80, 'x') + "\n" + repeat(20, 'x') + "\n", 0},
    {"prose", {},
     "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt "
     "ut labore et dolore magna aliqua. Ut enim ad minim veniam.\n",
     "\nLorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor\n"
     "incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam.\n", 0},
    {"CRLF line ends keep their CR", {}, "abc\r\ndef\r\n", "\nabc\r\n\ndef\r\n", 0},
    {"NUL bytes and high bytes", {}, bytes("a\0b\xff\x80\n"), bytes("\na\0b\xff\x80\n"), 0},
    {"a line of 32767 bytes", {}, repeat(32767, 'a') + "\n", [] {
         std::string wrapped = "\n";
         for (int piece = 0; piece < 409; ++piece) {
             wrapped += repeat(80, 'a') + "\n";
         }
         return wrapped + repeat(47, 'a') + "\n";
     }(), 0},
    {"a line of 40000 bytes after shorter lines", {}, "one\ntwo\n" + repeat(40000, 'a') + "\nthree\n",
     "\none\n\ntwo\n" + UNHANDLED, FAILED},
    {"a line of 40000 bytes without a newline", {}, "one\n" + repeat(40000, 'a'),
     "\none\n" + UNHANDLED, FAILED},
    {"a line of 40000 bytes first", {}, repeat(40000, 'a') + "\n", UNHANDLED, FAILED},
    {"a line of 10 MiB", {}, "one\n" + repeat(10 << 20, 'a') + "\n", "\none\n" + UNHANDLED,
     FAILED},
};

TEST(EndToEnd, Reflow) {
    for (const EndToEndCase& c : REFLOW_CASES) {
        expectRun(c);
    }
}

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

TEST(EndToEnd, LargeInputIsWrittenCompletely) {
    std::string input, expected;
    for (int line = 0; line < 20000; ++line) {
        const std::string text = "line " + std::to_string(line) + " " + repeat(line % 400, 'w');
        input += text + "\n";
        expected += "\n" + cutHard(text) + "\n";
    }
    Invocation invocation;
    invocation.input = input;
    const RunResult run = runProgram(PROGRAM, invocation);
    EXPECT_TRUE(sameBytes(expected, run.output));
    EXPECT_EQ(run.status, 0);
}

TEST(EndToEnd, WriteErrorIsAFailure) {
    for (const std::string& input : {std::string("hello\n"), repeat(3 << 20, 'a') + "\n", std::string()}) {
        Invocation invocation;
        invocation.input = input;
        invocation.outputPath = "/dev/full";
        const RunResult run = runProgram(PROGRAM, invocation);
        EXPECT_EQ(run.status, input.empty() ? 0 : FAILED) << printable(input, 40);
        EXPECT_EQ(run.errors, "");
    }
}

TEST(EndToEnd, ReadErrorIsAFailure) {
    Invocation invocation;
    invocation.inputPath = "/";  // a directory: reading it fails
    const RunResult run = runProgram(PROGRAM, invocation);
    EXPECT_EQ(run.output, UNHANDLED);
    EXPECT_EQ(run.status, FAILED);
}

TEST(EndToEnd, ClosedStandardInputIsAFailure) {
    Invocation invocation;
    invocation.inputClosed = true;
    const RunResult run = runProgram(PROGRAM, invocation);
    EXPECT_EQ(run.output, UNHANDLED);
    EXPECT_EQ(run.status, FAILED);
}

}  // namespace
}  // namespace zembal::test
