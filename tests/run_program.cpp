#include "run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace zembal::test {
namespace {

// The command line that runs `program`: behind the words of `runUnder` or, when that is empty,
// of ZEMBAL_RUN_UNDER, when that is set (such as "valgrind --error-exitcode=99 -q" or
// "qemu-aarch64-static -L /usr/aarch64-linux-gnu"), so that every case can run under a checker
// or an emulator.
std::vector<std::string> commandFor(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    const std::string& runUnder = "") {
    std::vector<std::string> command;
    const char* under = runUnder.empty() ? std::getenv("ZEMBAL_RUN_UNDER") : runUnder.c_str();
    if (under != nullptr) {
        std::string word;
        for (const char* at = under;; ++at) {
            if (*at == ' ' || *at == '\0') {
                if (!word.empty()) {
                    command.push_back(word);
                }
                word.clear();
                if (*at == '\0') {
                    break;
                }
            } else {
                word += *at;
            }
        }
    }
    command.push_back(program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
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
    if (invocation.inputClosed) {
        ::close(STDIN_FILENO);
    } else if (!invocation.inputPath.empty()) {
        redirect(invocation.inputPath, O_RDONLY, STDIN_FILENO);
    } else {
        ::dup2(input[0], STDIN_FILENO);
    }
    if (!invocation.outputPath.empty()) {
        redirect(invocation.outputPath, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
    } else {
        ::dup2(output[1], STDOUT_FILENO);
    }
    ::dup2(errors[1], STDERR_FILENO);
    for (int* pipe : {input, output, errors}) {
        ::close(pipe[0]);
        ::close(pipe[1]);
    }
    if (invocation.userId >= 0 && (::setgid(static_cast<gid_t>(invocation.userId)) != 0 ||
                                   ::setuid(static_cast<uid_t>(invocation.userId)) != 0)) {
        failInChild("setuid");
    }
    for (const std::string& entry : invocation.environment) {
        ::putenv(const_cast<char*>(entry.c_str()));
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

// Reads what is ready into `into`, of which only the last `kept` bytes stay; returns the count.
std::size_t drain(int handle, std::string& into, bool& open, std::size_t kept = std::string::npos) {
    char buffer[65536];
    const ssize_t got = ::read(handle, buffer, sizeof buffer);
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

}  // namespace

RunResult runProgram(const std::string& program, const Invocation& invocation, int seconds) {
    std::signal(SIGPIPE, SIG_IGN);
    int input[2], output[2], errors[2];
    for (int* ends : {input, output, errors}) {
        makePipe(ends);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        startChild(program, invocation, input, output, errors);
    }
    ::close(input[0]);
    ::close(output[1]);
    ::close(errors[1]);

    RunResult run;
    std::size_t written = 0;
    bool inputOpen = true, outputOpen = true, errorsOpen = true;
    if (invocation.input.empty()) {
        ::close(input[1]);
        inputOpen = false;
    } else {
        ::fcntl(input[1], F_SETFL, O_NONBLOCK);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (outputOpen || errorsOpen) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timedOut = true;
            ::kill(child, SIGKILL);
            break;
        }
        pollfd ready[3] = {{outputOpen ? output[0] : -1, POLLIN, 0},
                           {errorsOpen ? errors[0] : -1, POLLIN, 0},
                           {inputOpen ? input[1] : -1, POLLOUT, 0}};
        if (::poll(ready, 3, static_cast<int>(left.count())) < 0) {
            continue;
        }
        if (ready[0].revents != 0) {
            run.outputSize += drain(output[0], run.output, outputOpen, invocation.outputKept);
        }
        if (ready[1].revents != 0) {
            drain(errors[0], run.errors, errorsOpen);
        }
        if (inputOpen && ready[2].revents != 0) {
            const ssize_t sent = ::write(input[1], invocation.input.data() + written,
                                         invocation.input.size() - written);
            if (sent > 0) {
                written += static_cast<std::size_t>(sent);
            }
            if ((sent < 0 && errno != EAGAIN && errno != EINTR) ||
                written == invocation.input.size()) {
                ::close(input[1]);
                inputOpen = false;
            }
        }
    }
    if (inputOpen) {
        ::close(input[1]);
    }
    ::close(output[0]);
    ::close(errors[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace zembal::test

namespace zembal::test {

RunningProgram::RunningProgram(const std::string& program,
                               const std::vector<std::string>& arguments) {
    std::signal(SIGPIPE, SIG_IGN);
    int input[2], output[2];
    makePipe(input);
    makePipe(output);
    pid_ = ::fork();
    if (pid_ == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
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
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace zembal::test
