// End-to-end cases of a large regular file, which the program wraps on several threads: for any
// ZEMBAL_THREADS the bytes and the status of the run that reads the same bytes from a pipe, in
// order, on one thread; the variable's values that are not numbers of threads; standard input
// that is such a file, read from its offset on and left at its end.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "address_space_limit.hpp"
#include "bytes.hpp"
#include "e2e_fixtures.hpp"
#include "run_program.hpp"

namespace zembal::test {
namespace {

// About `size` bytes of prose: lines of 0 to 600 characters, words of 1 to 12 letters, now and
// then a tab, a NUL byte or a CR.
std::string prose(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size) {
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 600)(random);
        const std::size_t start = text.size();
        while (text.size() - start < length) {
            const unsigned pick = std::uniform_int_distribution<unsigned>(0, 999)(random);
            text += pick < 150   ? ' '
                    : pick < 152 ? '\t'
                    : pick < 153 ? '\0'
                    : pick < 154 ? '\r'
                                 : static_cast<char>('a' + pick % 26);
        }
        text += '\n';
    }
    return text;
}

// Writes a file that the cases read into the fixtures' directory, the first time it is asked for.
void writeLargeFile(const std::string& name, const std::string& content) {
    static std::vector<std::string> written;
    if (std::find(written.begin(), written.end(), name) == written.end()) {
        fixtures().write(name, content);
        written.push_back(name);
    }
}

const std::size_t LARGE = 17 << 20;  // past the size from which threads are used

// Under valgrind or an emulator a run takes many times as long: one case, on one number of
// threads, and on one thread.
const bool SLOW_RUNNER = !programRunner().empty();

struct LargeCase {
    const char* name;
    std::string content;
    std::vector<std::string> arguments;  // before the file name
};

// The run in order: the same bytes through a pipe, which is read on one thread.
RunResult inOrder(const LargeCase& c) {
    Invocation invocation;
    invocation.arguments = c.arguments;
    invocation.input = c.content;
    invocation.directory = fixtures().directory();
    return runProgram(PROGRAM, invocation, 300);
}

RunResult onThreads(const LargeCase& c, const std::string& file, const std::string& threads) {
    Invocation invocation;
    invocation.arguments = c.arguments;
    invocation.arguments.push_back(file);
    invocation.directory = fixtures().directory();
    if (!threads.empty()) {
        invocation.environment = {"ZEMBAL_THREADS=" + threads};
    }
    return runProgram(PROGRAM, invocation, 300);
}

std::vector<LargeCase> largeCases() {
    std::string longLine = prose(LARGE / 2, 2);
    longLine += std::string(70000, 'x') + "\n" + prose(LARGE / 2, 3);
    std::string lastWithoutNewline = prose(LARGE, 4);
    lastWithoutNewline += "the last line, without a newline";
    if (SLOW_RUNNER) {
        return {{"prose, the version line first", prose(LARGE, 1), {"-v"}}};
    }
    return {
        {"prose, the version line first", prose(LARGE, 1), {"-v"}},
        {"prose in short pieces", prose(LARGE, 5), {"5", "10"}},
        {"a line too long to wrap in the middle", longLine, {}},
        {"a last line without a newline", lastWithoutNewline, {"-min=30", "-max=31"}},
        {"only newlines", std::string(LARGE, '\n'), {}},
        {"a negative minimum: every line as it is", prose(LARGE, 6), {"-min=40000", "-max=40001"}},
    };
}

TEST(Threads, SameBytesAndStatusWhateverTheThreads) {
    int number = 0;
    for (const LargeCase& c : largeCases()) {
        const std::string file = "large-" + std::to_string(number++) + ".txt";
        writeLargeFile(file, c.content);
        const RunResult expected = inOrder(c);
        const std::vector<std::string> counts = SLOW_RUNNER
                                                    ? std::vector<std::string>{"7"}
                                                    : std::vector<std::string>{"1", "2", "7", ""};
        for (const std::string& threads : counts) {
            const RunResult run = onThreads(c, file, threads);
            SCOPED_TRACE(std::string(c.name) + ", ZEMBAL_THREADS=" + threads);
            EXPECT_FALSE(run.timedOut);
            EXPECT_TRUE(sameBytes(expected.output, run.output));
            EXPECT_EQ(run.status, expected.status);
            EXPECT_EQ(run.errors, "");
        }
    }
}

// A value that is no number of threads is named in one line on standard error, and the run goes
// on with the default; only runs that read input read the variable.
TEST(Threads, ValuesThatAreNoNumberOfThreadsAreNamedAndPassedOver) {
    const std::string content = prose(LARGE, 7);
    writeLargeFile("large-values.txt", content);
    const RunResult expected = inOrder({"", content, {}});
    struct ValueCase {
        std::string value;
        bool warned;
    };
    const std::vector<ValueCase> all = {
        {"0", false},
        {"1", false},
        {"1024", false},
        {"007", false},
        {"", true},
        {"abc", true},
        {"-1", true},
        {"1025", true},
        {"2x", true},
        {" 2", true},
        {"4294967297", true},  // 2^32 + 1, which a 32-bit count would take for 1
        {"4294968320", true},  // 2^32 + 1024
        {"99999999999999999999", true},
    };
    const std::vector<ValueCase> values =
        SLOW_RUNNER ? std::vector<ValueCase>{all[0], all[5]} : all;
    for (const ValueCase& v : values) {
        Invocation invocation;
        invocation.arguments = {"large-values.txt"};
        invocation.directory = fixtures().directory();
        invocation.environment = {"ZEMBAL_THREADS=" + v.value};
        const RunResult run = runProgram(PROGRAM, invocation, 300);
        SCOPED_TRACE("ZEMBAL_THREADS='" + v.value + "'");
        EXPECT_TRUE(sameBytes(expected.output, run.output));
        EXPECT_EQ(run.status, 0);
        const std::string warning = "zembal: ZEMBAL_THREADS='" + v.value +
                                    "' is not a number from 0 to 1024; the default is used\n";
        // Standard error is a text stream on Windows too: its newline is written as CR LF.
        const std::string written =
            ON_WINDOWS ? warning.substr(0, warning.size() - 1) + "\r\n" : warning;
        EXPECT_EQ(run.errors, v.warned ? written : "");
    }
    // Help and a failed command line read no input, and no variable.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-h"}, std::vector<std::string>{"-min=0", "x"}}) {
        Invocation invocation;
        invocation.arguments = arguments;
        invocation.environment = {"ZEMBAL_THREADS=abc"};
        EXPECT_EQ(runProgram(PROGRAM, invocation).errors, "") << arguments[0];
    }
    // A command line accepted for a run reads it before anything else, also where the input then
    // cannot be opened.
    {
        Invocation invocation;
        invocation.arguments = {"-v", "missing.txt"};
        invocation.directory = fixtures().directory();
        invocation.environment = {"ZEMBAL_THREADS=abc"};
        const RunResult run = runProgram(PROGRAM, invocation);
        const std::string warning =
            "zembal: ZEMBAL_THREADS='abc' is not a number from 0 to 1024; the default is used\n";
        EXPECT_EQ(run.errors,
                  ON_WINDOWS ? warning.substr(0, warning.size() - 1) + "\r\n" : warning);
        EXPECT_EQ(run.status, FAILED);
        EXPECT_EQ(run.output.substr(0, 17), "Current version: ");
        EXPECT_NE(run.output.find("KLAIDA: 20"), std::string::npos);
    }
}

// Standard input that is a large regular file is read from where it stands, as `head` leaves it,
// and is left behind the last byte read.
TEST(Threads, StandardInputFileFromItsOffsetToItsEnd) {
    SKIP_ON_WINDOWS();
    if (!programRunner().empty()) {
        GTEST_SKIP() << "the shell runs the program itself, under no runner";
    }
    const std::string content = prose(LARGE + 4096, 8);
    writeLargeFile("large-stdin.txt", content);
    const std::string rest = content.substr(content.find('\n') + 1);
    const RunResult expected = inOrder({"", rest, {}});
    for (const std::string threads : {"1", "3"}) {
        Invocation invocation;
        invocation.arguments = {"-c", "{ head -n 1 >/dev/null; ZEMBAL_THREADS=" + threads + " '" +
                                          PROGRAM + "'; cat; } < large-stdin.txt"};
        invocation.directory = fixtures().directory();
        invocation.direct = true;
        const RunResult run = runProgram("/bin/sh", invocation, 300);
        SCOPED_TRACE("ZEMBAL_THREADS=" + threads);
        EXPECT_TRUE(sameBytes(expected.output, run.output));  // and cat found nothing left
        EXPECT_EQ(run.status, 0);
    }
}

// A write error stops every thread: the run ends at once with the failure, and never hangs. To a
// full disk, and to a closed standard output (where the named file opens as descriptor 1).
TEST(Threads, WriteErrorEndsTheRun) {
    SKIP_ON_WINDOWS();
    const std::string content = prose(LARGE, 9);
    writeLargeFile("large-full.txt", content);
    for (const bool closed : {false, true}) {
        if (!closed && ::access("/dev/full", W_OK) != 0) {
            continue;  // no /dev/full here to stand for a full disk
        }
        Invocation invocation;
        invocation.arguments = {"large-full.txt"};
        invocation.directory = fixtures().directory();
        invocation.outputPath = closed ? "" : "/dev/full";
        invocation.outputClosed = closed;
        invocation.environment = {"ZEMBAL_THREADS=4"};
        const RunResult run = runProgram(PROGRAM, invocation, 60);
        SCOPED_TRACE(closed ? "standard output closed" : "/dev/full");
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, FAILED);
        EXPECT_EQ(run.errors, "");
    }
}

// A write error on standard input that is a file leaves it where one thread leaves it, behind the
// lines handed to the output, whole lines, wherever the reads had got to: the next reader starts
// at a line, the same one on any number of threads.
TEST(Threads, WriteErrorLeavesStandardInputWhereOneThreadLeavesIt) {
    SKIP_ON_WINDOWS();
    if (::access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full here to stand for a full disk";
    }
    if (!programRunner().empty()) {
        GTEST_SKIP() << "the shell runs the program itself, under no runner";
    }
    const std::string content = prose(LARGE, 11);
    writeLargeFile("large-full-stdin.txt", content);
    std::string oneThread;
    for (const std::string threads : {"1", "3", "0"}) {
        Invocation invocation;
        invocation.arguments = {"-c", "{ ZEMBAL_THREADS=" + threads + " '" + PROGRAM +
                                          "' >/dev/full; cat; } < large-full-stdin.txt"};
        invocation.directory = fixtures().directory();
        invocation.direct = true;
        const RunResult run = runProgram("/bin/sh", invocation, 300);
        SCOPED_TRACE("ZEMBAL_THREADS=" + threads);
        ASSERT_LE(run.output.size(), content.size());
        const std::size_t left = content.size() - run.output.size();
        EXPECT_TRUE(left == 0 || content[left - 1] == '\n') << "left at byte " << left;
        EXPECT_TRUE(sameBytes(content.substr(left), run.output));
        if (threads == "1") {
            oneThread = run.output;
            EXPECT_LT(run.output.size(), content.size()) << "one thread read a block first";
        } else {
            EXPECT_EQ(run.output.size(), oneThread.size()) << "left elsewhere than one thread";
        }
    }
}

// A run killed by SIGPIPE, its reader gone, leaves standard input where its reads stopped, as the
// documents say: one thread behind its last read, past the lines it wrote; a run on threads,
// whose workers read at their own offsets, where it was at the start.
TEST(Threads, DeathBySigpipeLeavesStandardInputWhereTheReadsStopped) {
    SKIP_ON_WINDOWS();
    if (!programRunner().empty()) {
        GTEST_SKIP() << "the shell runs the program itself, under no runner";
    }
    const std::string content = prose(LARGE, 13);
    writeLargeFile("large-sigpipe.txt", content);
    for (const std::string threads : {"1", "3", "0"}) {
        Invocation invocation;
        invocation.arguments = {"-c", "{ ZEMBAL_THREADS=" + threads + " '" + PROGRAM +
                                          "' | head -c 10 >/dev/null; cat; } < large-sigpipe.txt"};
        invocation.directory = fixtures().directory();
        invocation.direct = true;
        const RunResult run = runProgram("/bin/sh", invocation, 300);
        SCOPED_TRACE("ZEMBAL_THREADS=" + threads);
        ASSERT_LE(run.output.size(), content.size());
        const std::size_t offset = content.size() - run.output.size();  // where it was left
        EXPECT_TRUE(sameBytes(content.substr(offset), run.output));
        if (threads == "1") {
            EXPECT_GT(offset, 0u) << "one thread read before it wrote";
            EXPECT_LT(offset, content.size() / 2) << "one thread reads little ahead of its output";
        } else {
            EXPECT_EQ(offset, 0u) << "the threads moved the offset";
        }
    }
}

// Under an address-space limit the threaded run takes what it needs before it reads, and where
// it cannot have it runs with fewer threads or on one: wherever one thread runs, every number
// of threads runs too, with the same bytes. Below that, the run ends as one thread ends it: the
// lines before, whole, then "No memory to run program", and the failure; never a crash.
TEST(Threads, WhereOneThreadRunsUnderAMemoryLimitEveryThreadCountRuns) {
    SKIP_UNLESS_ADDRESS_SPACE_CAN_BE_LIMITED();
    const std::string content = prose(LARGE, 10);
    writeLargeFile("large-memory.txt", content);
    const std::string expected = inOrder({"", content, {}}).output;
    const auto runAt = [](std::size_t kibibytes, const std::string& threads) {
        Invocation invocation;
        invocation.arguments = {"large-memory.txt"};
        invocation.directory = fixtures().directory();
        invocation.environment = {"ZEMBAL_THREADS=" + threads};
        invocation.addressSpaceLimit = kibibytes << 10;
        return runProgram(PROGRAM, invocation, 60);
    };
    // The least address space in which one thread runs, found by halving: 4 MiB is too little
    // for any run, 256 MiB enough for every one.
    std::size_t tooLittle = 4 << 10;
    std::size_t enough = 256 << 10;
    while (enough - tooLittle > 16) {
        const std::size_t middle = (tooLittle + enough) / 2;
        (runAt(middle, "1").status == 0 ? enough : tooLittle) = middle;
    }
    const std::string noMemory = "No memory to run program\n";
    // Just below, where one thread answers with "No memory to run program" (much lower, the C++
    // runtime cannot even make the exception), and from there up to where every thread runs.
    const std::size_t below = enough - 256;
    const bool belowAnswers = runAt(below, "1").status == FAILED;
    for (const std::size_t kibibytes : {below, enough, enough + 1024, enough + 3072, enough + 8192,
                                        enough + 20480, enough + 40960}) {
        if (kibibytes == below && !belowAnswers) {
            continue;
        }
        for (const std::string threads : {"0", "16", "64", "1024"}) {
            const RunResult run = runAt(kibibytes, threads);
            SCOPED_TRACE("address space of " + std::to_string(kibibytes) + " KiB (one thread " +
                         "runs from " + std::to_string(enough) + "), ZEMBAL_THREADS=" + threads);
            EXPECT_FALSE(run.timedOut);
            if (kibibytes >= enough) {
                EXPECT_EQ(run.status, 0) << run.errors;
                EXPECT_TRUE(sameBytes(expected, run.output));
                continue;
            }
            if (run.status == 0) {
                EXPECT_TRUE(sameBytes(expected, run.output));
                continue;
            }
            ASSERT_EQ(run.status, FAILED) << run.errors;
            ASSERT_GE(run.output.size(), noMemory.size());
            const std::size_t written = run.output.size() - noMemory.size();
            EXPECT_EQ(run.output.substr(written), noMemory);
            EXPECT_TRUE(sameBytes(expected.substr(0, written), run.output.substr(0, written)));
            EXPECT_TRUE(written == 0 || expected[written - 1] == '\n')
                << "a line cut at " << written;
        }
    }
}

// A large file with a line too long to wrap `at` bytes in, and where that line ends.
struct FailingFile {
    std::string content;
    std::size_t failingEnd;
};

FailingFile failingFileAt(std::size_t at, unsigned seed) {
    FailingFile file{prose(at, seed), 0};
    file.content += std::string(70000, 'x') + "\n";
    file.failingEnd = file.content.size();
    file.content += prose(LARGE - at, seed + 1);
    return file;
}

// The same with the line too long to wrap last, of `length` bytes and `ending` behind them.
FailingFile failingLastLine(unsigned seed, std::size_t length, const std::string& ending) {
    FailingFile file{prose(LARGE, seed) + std::string(length, 'x') + ending, 0};
    file.failingEnd = file.content.size();
    return file;
}

// A failing run on standard input that is a file leaves it behind the failing line, on any number
// of threads: the next reader gets the lines after it, none that the run wrote and none that it
// did not.
TEST(Threads, FailingRunLeavesStandardInputBehindTheFailingLine) {
    SKIP_ON_WINDOWS();
    if (SLOW_RUNNER) {
        GTEST_SKIP() << "the shell runs the program itself, under no runner";
    }
    struct Place {
        const char* name;
        const char* fileName;
        FailingFile file;
    };
    for (const Place& place : {
             Place{"early", "large-failing-early.txt", failingFileAt(6, 11)},
             Place{"late", "large-failing-late.txt", failingFileAt(15 << 20, 11)},
             Place{"last, with no newline", "large-failing-last.txt",
                   failingLastLine(11, 70000, "")},
             // The search for the line's end reads 4096 bytes at a time from the line's start:
             // its newline is the one byte of its last read.
             Place{"last, its newline alone in a read", "large-failing-last-newline.txt",
                   failingLastLine(11, 17 * 4096, "\n")},
         }) {
        const FailingFile& file = place.file;
        const std::string name = place.fileName;
        writeLargeFile(name, file.content);
        for (const std::string threads : {"1", "2", "7"}) {
            Invocation invocation;
            invocation.arguments = {"-c", "{ head -c 3 >/dev/null; ZEMBAL_THREADS=" + threads +
                                              " '" + PROGRAM + "' >/dev/null; cat; } < " + name};
            invocation.directory = fixtures().directory();
            invocation.direct = true;
            const RunResult run = runProgram("/bin/sh", invocation, 300);
            SCOPED_TRACE(std::string("a failing line ") + place.name +
                         ", ZEMBAL_THREADS=" + threads);
            EXPECT_TRUE(sameBytes(file.content.substr(file.failingEnd), run.output));
        }
    }
}

// The threads of a run that waits on a reader which has read its first bytes and no more: a large
// file is wrapped on several by default (and for a ZEMBAL_THREADS that is no number), in every
// counting mode, where the process may run on two processors or more, and on the one with
// ZEMBAL_THREADS=1, as the same bytes from a pipe are.
TEST(Threads, ALargeFileIsWrappedOnSeveralThreadsByDefault) {
    SKIP_ON_WINDOWS();
    if (!programRunner().empty()) {
        GTEST_SKIP() << "the threads counted would be the runner's";
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) {
        GTEST_SKIP() << "one processor: the default is one thread";
    }
    writeLargeFile("large-threads.txt", prose(LARGE, 12));
    const auto threadsOf = [](int pid) {
        std::error_code error;
        std::size_t count = 0;
        for (std::filesystem::directory_iterator
                 task("/proc/" + std::to_string(pid) + "/task", error),
             end;
             !error && task != end; task.increment(error)) {
            ++count;
        }
        return count;
    };
    struct Case {
        const char* name;
        const char* environment;  // before the program, in the shell that execs it
        bool several;
    };
    for (const Case& c :
         {Case{"the default", "", true},
          Case{"a value that is no number: the default", "ZEMBAL_THREADS=many ", true},
          Case{"ZEMBAL_THREADS=1", "ZEMBAL_THREADS=1 ", false},
          Case{"the default, counting characters", "ZEMBAL_COUNT=characters ", true},
          Case{"the default, counting columns", "ZEMBAL_COUNT=columns ", true},
          Case{"ZEMBAL_THREADS=1, counting columns", "ZEMBAL_THREADS=1 ZEMBAL_COUNT=columns ",
               false}}) {
        // The shell execs the program, which keeps its process; its warning goes nowhere.
        RunningProgram program("/bin/sh",
                               {"-c", std::string(c.environment) + "exec '" + PROGRAM + "' '" +
                                          fixtures().path("large-threads.txt") + "' 2>/dev/null"});
        program.closeInput();
        ASSERT_FALSE(program.readUntil(1, 60).empty());
        // The run is under way: its threads started before it read, and the output pipe that
        // nobody reads now holds it until the end.
        std::size_t threads = threadsOf(program.pid());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (c.several && threads < 2 && std::chrono::steady_clock::now() < deadline) {
            ::usleep(10000);
            threads = threadsOf(program.pid());
        }
        SCOPED_TRACE(c.name);
        if (c.several) {
            EXPECT_GE(threads, 2u);
        } else {
            EXPECT_EQ(threads, 1u);
        }
        program.closeOutput();
        EXPECT_NE(program.waitFor(60), -1);
    }
}

// A reader that leaves once it has the first bytes, when a line fails right after the first: the
// lines before the failure and its message leave in one write, on any number of threads, so the
// run ends with its own failure, never by the signal of a closed pipe.
TEST(Threads, ReaderThatLeavesEarlySeesTheFailure) {
    SKIP_ON_WINDOWS();
    const FailingFile file = failingFileAt(7, 12);
    writeLargeFile("large-failing-second.txt", file.content);
    const std::vector<std::string> counts =
        SLOW_RUNNER ? std::vector<std::string>{"6"} : std::vector<std::string>{"1", "2", "6", "0"};
    for (const std::string& threads : counts) {
        RunningProgram program(PROGRAM, {fixtures().path("large-failing-second.txt")},
                               {"ZEMBAL_THREADS=" + threads});
        program.closeInput();
        EXPECT_GE(program.readUntil(8, 60).size(), 8u);
        program.closeOutput();
        EXPECT_EQ(program.waitFor(60), FAILED) << "ZEMBAL_THREADS=" << threads;
    }
}

// Standard output that is a regular file at its end (`>`, a new file) is written at positions by
// every worker: the file holds the bytes of a run in order, and its offset stands behind them, so
// that what is written next follows; the status too. The same for a file opened for appending
// (`>>`) and one whose offset stands elsewhere (`1<>`), which the run writes in order.
TEST(Threads, ARegularFileOnStandardOutputHoldsTheRunsBytesAndItsOffsetIsBehindThem) {
    SKIP_ON_WINDOWS();
    if (SLOW_RUNNER) {
        GTEST_SKIP() << "the shell runs the program itself, under no runner";
    }
    const std::string content = prose(LARGE, 13);
    writeLargeFile("large-to-file.txt", content);
    const FailingFile failing = failingFileAt(LARGE / 2, 14);
    writeLargeFile("large-to-file-failing.txt", failing.content);
    struct Sink {
        const char* name;
        const char* redirection;  // of the run's standard output, into out.txt
        const char* before;       // what out.txt holds before
    };
    for (const Sink& sink : {Sink{"a new file", ">", ""}, Sink{"a file emptied", ">", "old\n"},
                             Sink{"a file appended to", ">>", "old lines\n"},
                             Sink{"a file written from its start", "1<>", "old lines\n"}}) {
        for (const std::string file : {"large-to-file.txt", "large-to-file-failing.txt"}) {
            const std::string input = file == "large-to-file.txt" ? content : failing.content;
            const RunResult expected = inOrder({"", input, {"-v"}});
            for (const std::string threads : {"1", "2", "7", "0"}) {
                Invocation invocation;
                invocation.arguments = {
                    "-c", "printf '" + std::string(sink.before) + "' > out.txt; { ZEMBAL_THREADS=" +
                              threads + " '" + PROGRAM + "' -v " + file + "; echo \"end $?\"; } " +
                              sink.redirection + " out.txt; cat out.txt; rm out.txt"};
                invocation.directory = fixtures().directory();
                invocation.direct = true;
                const RunResult run = runProgram("/bin/sh", invocation, 300);
                SCOPED_TRACE(std::string(sink.name) + ", " + file + ", ZEMBAL_THREADS=" + threads);
                std::string wanted =
                    expected.output + "end " + std::to_string(expected.status) + "\n";
                if (std::string(sink.redirection) == ">>") {
                    wanted = sink.before + wanted;
                }
                EXPECT_TRUE(sameBytes(wanted, run.output));
            }
        }
    }
}

// A write into a regular file that fails (here past a limit on the file's size, its signal
// ignored) ends the run with status 255: the file holds the run's bytes up to where the first
// write failed, as one thread leaves it, and standard input that is a file is left where one
// thread leaves it.
TEST(Threads, AWriteThatFailsIntoAFileLeavesWhatOneThreadLeaves) {
    SKIP_ON_WINDOWS();
    if (SLOW_RUNNER) {
        GTEST_SKIP() << "the shell runs the program itself, under no runner";
    }
    const std::string content = prose(LARGE, 15);
    writeLargeFile("large-file-limit.txt", content);
    const std::string expected = inOrder({"", content, {}}).output;
    const std::size_t limit = 4096 * 512;  // ulimit -f counts blocks of 512 bytes
    std::string oneThread;
    for (const std::string threads : {"1", "2", "7", "0"}) {
        Invocation invocation;
        invocation.arguments = {
            "-c", "trap '' XFSZ; ulimit -f 4096; { ZEMBAL_THREADS=" + threads + " '" + PROGRAM +
                      "' > out.txt; echo \"status $?\"; cat | wc -c; } < large-file-limit.txt; " +
                      "cat out.txt; rm out.txt"};
        invocation.directory = fixtures().directory();
        invocation.direct = true;
        const RunResult run = runProgram("/bin/sh", invocation, 300);
        SCOPED_TRACE("ZEMBAL_THREADS=" + threads);
        const std::size_t firstLine = run.output.find('\n');
        const std::size_t secondLine = run.output.find('\n', firstLine + 1);
        ASSERT_NE(secondLine, std::string::npos);
        EXPECT_EQ(run.output.substr(0, firstLine), "status 255");
        const std::string left = run.output.substr(firstLine + 1, secondLine - firstLine - 1);
        EXPECT_TRUE(sameBytes(expected.substr(0, limit), run.output.substr(secondLine + 1)));
        if (threads == "1") {
            oneThread = left;
        } else {
            EXPECT_EQ(left, oneThread) << "standard input left elsewhere than one thread leaves it";
        }
    }
}

// A memory cgroup of its own with a limit of `limit` bytes, where this process may make one: in
// cgroup v1's memory hierarchy, or in cgroup v2 with its memory controller; removed with it. A
// process joins it by writing its id into procs().
class MemoryGroup {
public:
    explicit MemoryGroup(uint64_t limit) {
        static int made = 0;
        const std::string name =
            "zembal-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(made++);
        for (const auto& [base, limitFile] :
             {std::pair<std::string, std::string>{"/sys/fs/cgroup/memory", "memory.limit_in_bytes"},
              std::pair<std::string, std::string>{"/sys/fs/cgroup", "memory.max"}}) {
            const std::string path = base + "/" + name;
            if (::mkdir(path.c_str(), 0755) != 0) {
                continue;
            }
            std::ofstream(path + "/" + limitFile) << limit;
            std::ifstream written(path + "/" + limitFile);
            uint64_t set = 0;
            if (written >> set && set == limit) {
                path_ = path;
                return;
            }
            ::rmdir(path.c_str());
        }
    }
    MemoryGroup(const MemoryGroup&) = delete;
    MemoryGroup& operator=(const MemoryGroup&) = delete;
    ~MemoryGroup() {
        if (!path_.empty()) {
            ::rmdir(path_.c_str());
        }
    }

    bool made() const { return !path_.empty(); }
    std::string procs() const { return path_ + "/cgroup.procs"; }

private:
    std::string path_;
};

// Under a memory cgroup's limit (docker's --memory, systemd's MemoryMax), which ends a process
// that passes it instead of failing an allocation, the threaded run plans within the limit less
// what the process takes: wherever one thread runs, every number of threads runs too, with the
// same bytes, and is never killed. On a file of newlines, whose output is twice its size.
TEST(Threads, WhereOneThreadRunsInAMemoryCgroupEveryThreadCountRuns) {
    SKIP_ON_WINDOWS();
    if (SLOW_RUNNER) {
        GTEST_SKIP() << "the shell runs the program itself, under no runner";
    }
    if (UNDER_A_SANITIZER) {
        GTEST_SKIP() << "a sanitizer's memory is not the run's plan";
    }
    if (!MemoryGroup(64 << 20).made()) {
        GTEST_SKIP() << "no memory cgroup can be made here (it takes root and a writable cgroupfs)";
    }
    const std::string content(LARGE, '\n');
    writeLargeFile("large-newlines.txt", content);
    const std::string expected = inOrder({"", content, {}}).output;
    const auto runIn = [](uint64_t limit, const std::string& threads) {
        const MemoryGroup group(limit);
        Invocation invocation;
        invocation.arguments = {"-c", "echo $$ > " + group.procs() +
                                          " && exec env ZEMBAL_THREADS=" + threads + " '" +
                                          PROGRAM + "' large-newlines.txt"};
        invocation.directory = fixtures().directory();
        invocation.direct = true;
        return runProgram("/bin/sh", invocation, 120);
    };
    for (const uint64_t mebibytes : {4, 6, 8, 10, 12, 16, 20, 24, 32}) {
        const uint64_t limit = mebibytes << 20;
        if (runIn(limit, "1").status != 0) {
            continue;  // too little for one thread
        }
        for (const std::string threads : {"0", "2", "3", "7", "16", "1024"}) {
            const RunResult run = runIn(limit, threads);
            SCOPED_TRACE("a limit of " + std::to_string(mebibytes) +
                         " MiB, ZEMBAL_THREADS=" + threads);
            EXPECT_EQ(run.status, 0) << "137: killed for passing the limit";
            EXPECT_TRUE(sameBytes(expected, run.output));
        }
    }
}

}  // namespace
}  // namespace zembal::test
