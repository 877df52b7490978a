#include "run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace zembal::test {
namespace {

// The command line that runs `program`: behind the words of `runUnder` or, when that is empty,
// of programRunner(), so that every case can run under a checker or an emulator.
std::vector<std::string> commandFor(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    const std::string& runUnder = "") {
    std::vector<std::string> command;
    std::string word;
    for (const char byte : (runUnder.empty() ? programRunner() : runUnder) + ' ') {
        if (byte != ' ') {
            word += byte;
        } else if (!word.empty()) {
            command.push_back(word);
            word.clear();
        }
    }
    command.push_back(program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// A status from waitpid as a shell shows it: the exit status, or 128 and the signal's number.
int shellStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Becomes `command`, looked up on PATH.
[[noreturn]] void execute(const std::vector<std::string>& command);

[[noreturn]] void failInChild(const char* what) {
    const std::string message =
        std::string("cannot run the program: ") + what + ": " + std::strerror(errno) + "\n";
    (void)!::write(STDERR_FILENO, message.data(), message.size());
    ::_exit(127);
}

void redirect(const std::string& path, int flags, int target) {
    const int handle = ::open(path.c_str(), flags, 0644);
    if (handle < 0 || ::dup2(handle, target) < 0) {
        failInChild(path.c_str());
    }
    ::close(handle);
}

// In the child: wires up standard input and output, then becomes the program.
[[noreturn]] void startChild(const std::string& program, const Invocation& invocation, int input[2],
                             int output[2], int errors[2]) {
    std::signal(SIGPIPE, SIG_DFL);
    if (!invocation.directory.empty() && ::chdir(invocation.directory.c_str()) != 0) {
        failInChild("chdir");
    }
    if (invocation.inputClosed || invocation.outputClosed) {
        // A preloaded library (faketime, as reprotest runs the build) would open a file at the
        // program's start and get the closed descriptor; the program is to find it closed.
        ::unsetenv("LD_PRELOAD");
    }
    if (invocation.inputClosed) {
        ::close(STDIN_FILENO);
    } else if (!invocation.inputPath.empty()) {
        redirect(invocation.inputPath, O_RDONLY, STDIN_FILENO);
    } else {
        ::dup2(input[0], STDIN_FILENO);
    }
    if (invocation.outputClosed) {
        ::close(STDOUT_FILENO);
    } else if (!invocation.outputPath.empty()) {
        redirect(invocation.outputPath, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
    } else {
        ::dup2(output[1], STDOUT_FILENO);
    }
    ::dup2(errors[1], STDERR_FILENO);
    if (invocation.nonBlockingInput) {
        ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    }
    if (invocation.nonBlockingOutput) {
        ::fcntl(STDOUT_FILENO, F_SETFL, ::fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    }
    for (int* pipe : {input, output, errors}) {
        ::close(pipe[0]);
        ::close(pipe[1]);
    }
    if (invocation.userId >= 0 && (::setgid(static_cast<gid_t>(invocation.userId)) != 0 ||
                                   ::setuid(static_cast<uid_t>(invocation.userId)) != 0)) {
        failInChild("setuid");
    }
    if (invocation.addressSpaceLimit > 0) {
        ::unsetenv("LD_PRELOAD");  // a preloaded library (faketime) would take part of the limit
        const rlimit limit{invocation.addressSpaceLimit, invocation.addressSpaceLimit};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) {
            failInChild("setrlimit");
        }
    }
    // The number of threads and the counting mode are the case's to set: either from the
    // caller's environment would change what some cases test.
    ::unsetenv("ZEMBAL_THREADS");
    ::unsetenv("ZEMBAL_COUNT");
    for (const std::string& entry : invocation.environment) {
        ::putenv(const_cast<char*>(entry.c_str()));
    }
    if (invocation.direct) {
        std::vector<std::string> command{program};
        command.insert(command.end(), invocation.arguments.begin(), invocation.arguments.end());
        execute(command);
    }
    execute(commandFor(program, invocation.arguments, invocation.runUnder));
}

void execute(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    failInChild(argv[0]);
}

// Reads what is ready, up to `limit` bytes, into `into`, of which only the last `kept` bytes
// stay; returns the count.
std::size_t drain(int handle, std::string& into, bool& open, std::size_t kept = std::string::npos,
                  std::size_t limit = 65536) {
    char buffer[65536];
    const ssize_t got = ::read(handle, buffer, std::min(limit, sizeof buffer));
    if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
        if (into.size() > kept) {
            into.erase(0, into.size() - kept);
        }
        return static_cast<std::size_t>(got);
    }
    if (got == 0 || errno != EINTR) {
        open = false;
    }
    return 0;
}

// A pipe whose ends are closed in the child once it runs the program (pipe2 is not everywhere).
void makePipe(int ends[2]) {
    if (::pipe(ends) != 0 || ::fcntl(ends[0], F_SETFD, FD_CLOEXEC) != 0 ||
        ::fcntl(ends[1], F_SETFD, FD_CLOEXEC) != 0) {
        std::abort();
    }
}

using Clock = std::chrono::steady_clock;

// The input's parts in order and how far they are written: the first at once, each later one
// once the one before is written and its wait has passed. The writing end is closed after the
// last part, so that the program sees the end of its input.
class InputFeed {
public:
    explicit InputFeed(const Invocation& invocation) {
        parts_.push_back({0, invocation.input});
        parts_.insert(parts_.end(), invocation.laterInput.begin(), invocation.laterInput.end());
        startPart();
    }
    InputFeed(const InputFeed&) = delete;
    InputFeed& operator=(const InputFeed&) = delete;
    ~InputFeed() { close(); }

    // Writes into `handle`, made non-blocking, from now on; closes it at once when all is written.
    void writeTo(int handle) {
        handle_ = handle;
        ::fcntl(handle_, F_SETFL, O_NONBLOCK);
        if (done()) {
            close();
        }
    }
    bool writing() const { return handle_ >= 0; }
    // True when bytes are due and there is a handle to write them to.
    bool due() const { return writing() && !done() && Clock::now() >= readyAt_; }
    // How long a wait for the program may last before the next part is due, `longest` at the
    // most (none once it is due).
    std::chrono::milliseconds untilDue(std::chrono::milliseconds longest) const {
        if (!writing() || done()) {
            return longest;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(readyAt_ - Clock::now());
        return std::max(std::chrono::milliseconds(0), std::min(left, longest));
    }
    int handle() const { return handle_; }
    std::size_t sent() const { return sent_; }

    // Writes what the handle takes of the part that is due.
    void writeSome() {
        const std::string& bytes = parts_[part_].bytes;
        const ssize_t written = ::write(handle_, bytes.data() + offset_, bytes.size() - offset_);
        if (written < 0) {
            if (errno != EAGAIN && errno != EINTR) {
                close();  // the program has gone
            }
            return;
        }
        offset_ += static_cast<std::size_t>(written);
        sent_ += static_cast<std::size_t>(written);
        if (offset_ == bytes.size()) {
            ++part_;
            startPart();
            if (done()) {
                close();
            }
        }
    }

    // Closes the writing end; nothing more is written.
    void close() {
        if (handle_ >= 0) {
            ::close(handle_);
            handle_ = -1;
        }
        part_ = parts_.size();
    }

private:
    bool done() const { return part_ == parts_.size(); }

    // Starts the next part with bytes in it, due once its wait from now has passed.
    void startPart() {
        offset_ = 0;
        while (!done() && parts_[part_].bytes.empty()) {
            ++part_;
        }
        if (!done()) {
            readyAt_ = Clock::now() + std::chrono::milliseconds(parts_[part_].afterMilliseconds);
        }
    }

    std::vector<LaterInput> parts_;
    std::size_t part_ = 0;
    std::size_t offset_ = 0;
    std::size_t sent_ = 0;
    Clock::time_point readyAt_;
    int handle_ = -1;
};

// The size of the pipe whose end is `handle`, 0 where the system does not tell.
int pipeSize([[maybe_unused]] int handle) {
#ifdef F_GETPIPE_SZ
    const int size = ::fcntl(handle, F_GETPIPE_SZ);
    return size > 0 ? size : 0;
#else
    return 0;
#endif
}

}  // namespace

std::string programRunner() {
    const char* const chosen = std::getenv("ZEMBAL_RUN_UNDER");
    return chosen != nullptr ? chosen : ZEMBAL_EMULATOR;
}

bool setPipeSize([[maybe_unused]] int handle, [[maybe_unused]] int size) {
#ifdef F_SETPIPE_SZ
    return ::fcntl(handle, F_SETPIPE_SZ, size) >= size;
#else
    return false;
#endif
}

RunResult runProgram(const std::string& program, const Invocation& invocation, int seconds) {
    std::signal(SIGPIPE, SIG_IGN);
    int input[2], output[2], errors[2];
    for (int* ends : {input, output, errors}) {
        makePipe(ends);
    }
    // The test asks only for sizes that it has found this system takes.
    if ((invocation.outputPipeSize > 0 && !setPipeSize(output[0], invocation.outputPipeSize)) ||
        (invocation.inputPipeSize > 0 && !setPipeSize(input[1], invocation.inputPipeSize))) {
        std::abort();
    }
    const bool throughFifo = !invocation.inputFifo.empty();
    if (throughFifo) {
        ::unlink(invocation.inputFifo.c_str());
        if (::mkfifo(invocation.inputFifo.c_str(), 0600) != 0) {
            std::abort();
        }
    }
    const pid_t child = ::fork();
    if (child == 0) {
        startChild(program, invocation, input, output, errors);
    }
    ::close(input[0]);
    ::close(output[1]);
    ::close(errors[1]);

    RunResult run;
    InputFeed feed(invocation);
    if (throughFifo) {
        ::close(input[1]);  // standard input is empty
    } else {
        feed.writeTo(input[1]);
    }
    bool fifoOpened = false;
    bool outputOpen = true, errorsOpen = true;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (outputOpen || errorsOpen) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            run.timedOut = true;
            ::kill(child, SIGKILL);
            break;
        }
        // The FIFO's writing end opens once the program has a reader waiting there; until then
        // the open is tried again every few milliseconds.
        if (throughFifo && !fifoOpened && run.outputSize >= invocation.fifoAfterOutput) {
            const int handle = ::open(invocation.inputFifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (handle >= 0) {
                fifoOpened = true;
                feed.writeTo(handle);
            } else {
                left = std::min(left, std::chrono::milliseconds(10));
            }
        }
        // A part that is due waits for the handle to take it; one that is not yet due bounds the
        // wait. Asked once, so that a part falling due in between is not waited past.
        const bool writeDue = feed.due();
        const auto wait = writeDue ? left : feed.untilDue(left);
        pollfd ready[3] = {{outputOpen ? output[0] : -1, POLLIN, 0},
                           {errorsOpen ? errors[0] : -1, POLLIN, 0},
                           {writeDue ? feed.handle() : -1, POLLOUT, 0}};
        if (::poll(ready, 3, static_cast<int>(wait.count())) < 0) {
            continue;
        }
        if (ready[0].revents != 0) {
            run.outputSize += drain(output[0], run.output, outputOpen, invocation.outputKept,
                                    invocation.outputReadSize);
            if (invocation.outputReadPauseMilliseconds > 0) {
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(invocation.outputReadPauseMilliseconds));
            }
        }
        if (ready[1].revents != 0) {
            drain(errors[0], run.errors, errorsOpen);
        }
        if (ready[2].revents != 0) {
            feed.writeSome();
        }
    }
    run.inputSent = feed.sent();
    feed.close();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.outputPipeSize = pipeSize(output[0]);
    ::close(output[0]);
    ::close(errors[0]);
    if (throughFifo) {
        ::unlink(invocation.inputFifo.c_str());
    }
    run.status = shellStatus(status);
    return run;
}

}  // namespace zembal::test

namespace zembal::test {

RunningProgram::RunningProgram(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment) {
    std::signal(SIGPIPE, SIG_IGN);
    int input[2], output[2];
    makePipe(input);
    makePipe(output);
    pid_ = ::fork();
    if (pid_ == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        // The default threads and bytes, whatever the caller's environment.
        ::unsetenv("ZEMBAL_THREADS");
        ::unsetenv("ZEMBAL_COUNT");
        for (const std::string& entry : environment) {
            ::putenv(const_cast<char*>(entry.c_str()));  // the child's own copy, kept to its exec
        }
        execute(commandFor(program, arguments));
    }
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    output_ = output[0];
}

RunningProgram::~RunningProgram() {
    closeInput();
    closeOutput();
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

void RunningProgram::write(const std::string& text) {
    (void)!::write(input_, text.data(), text.size());
}

std::string RunningProgram::readUntil(std::size_t size, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool open = true;
    while (open && received_.size() < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd ready{output_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) > 0) {
            drain(output_, received_, open);
        }
    }
    return received_;
}

void RunningProgram::closeInput() {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
}

void RunningProgram::closeOutput() {
    if (output_ >= 0) {
        ::close(output_);
        output_ = -1;
    }
}

int RunningProgram::waitFor(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return shellStatus(status);
        }
        ::usleep(10000);
    }
    return -1;
}

int RunningProgram::wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return shellStatus(status);
}

}  // namespace zembal::test
