// Runs a program as a user's shell would: arguments, standard input, standard output captured.
#pragma once

#include <string>
#include <vector>

namespace zembal::test {

// Bytes written to the program's input once the bytes before them are written and
// `afterMilliseconds` more have passed: a writer that holds the rest back.
struct LaterInput {
    int afterMilliseconds;
    std::string bytes;
};

struct Invocation {
    std::vector<std::string> arguments;          // after the program name
    std::string input;                           // written to standard input, which is then closed
    std::string inputPath;                       // when set, standard input is this file instead
    std::string outputPath;                      // when set, standard output goes to this file
    std::string directory;                       // when set, the working directory
    std::vector<std::string> environment;        // NAME=value entries added to the environment
    bool inputClosed = false;                    // run with no standard input at all
    bool outputClosed = false;                   // and with no standard output
    int userId = -1;                             // when set (and run as root), run as this user
    std::string runUnder;                        // when set, the runner instead of programRunner()
    bool direct = false;                         // run the program itself, under no runner
    std::size_t outputKept = std::string::npos;  // keep only this many last bytes of the output
    std::vector<LaterInput> laterInput;          // after `input`; the input stays open until then
    // When set, a named pipe made at this path takes the input instead of standard input (which
    // is then empty). Its writing end is opened once `fifoAfterOutput` bytes of output have
    // arrived, so that the program waits in its open until then.
    std::string inputFifo;
    std::size_t fifoAfterOutput = 0;
    bool nonBlockingInput = false;        // the program's standard input is a non-blocking pipe
    bool nonBlockingOutput = false;       // and its standard output
    std::size_t outputReadSize = 65536;   // the program's output is read this many bytes at most
    int outputReadPauseMilliseconds = 0;  // at a time, with this pause after each read
    int outputPipeSize = 0;               // when set, the size the output pipe gets first
    int inputPipeSize = 0;                // and the input pipe
    // When set, the program's address space is limited to this many bytes, so that it runs out
    // of memory (only for a program run under no runner: the limit would bind the runner).
    std::size_t addressSpaceLimit = 0;
};

struct RunResult {
    std::string output;          // standard output, unless it went to a file (the last bytes of it)
    std::size_t outputSize = 0;  // all the bytes that came on standard output
    std::string errors;          // standard error
    int status = -1;             // the exit status as a shell sees it (0 to 255, 128 + signal)
    bool timedOut = false;
    std::size_t inputSent = 0;  // the bytes of input written before the program ended
    int outputPipeSize = 0;     // the output pipe's size after the run; 0 where unknown
};

// The command that the program under test runs under, words split by spaces: ZEMBAL_RUN_UNDER
// where that is set (such as "valgrind --error-exitcode=99 -q"), else the emulator of a cross
// build (such as "qemu-aarch64-static -L /usr/aarch64-linux-gnu"), else none.
std::string programRunner();

// Gives the pipe whose end is `handle` at least `size` bytes; false where the system refuses.
bool setPipeSize(int handle, int size);

// Runs `program` and waits for it, at most `seconds`; a program still running then is killed.
RunResult runProgram(const std::string& program, const Invocation& invocation, int seconds = 60);

}  // namespace zembal::test

namespace zembal::test {

// A program that runs while the test talks to it through its standard input and output.
class RunningProgram {
public:
    // Starts `program` with `arguments` and the NAME=value entries of `environment` added to its
    // environment.
    RunningProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment = {});
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    ~RunningProgram();

    void write(const std::string& text);
    // Reads until `size` bytes have arrived in all, or `seconds` have passed; returns all bytes.
    std::string readUntil(std::size_t size, int seconds);
    void closeInput();
    // Stops reading the program's output, as a reader that goes away early does.
    void closeOutput();
    // Waits for the program to end; returns its exit status as a shell sees it.
    int wait();
    // The same, for at most `seconds`; -1 when it is still running then.
    int waitFor(int seconds);
    // The process started: the program's own, or its runner's where one runs it.
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string received_;
};

}  // namespace zembal::test
