// Runs programs for the throughput benchmark and times them, with no shell between: a run is
// timed from just before the program is spawned to just after it has been waited for, so that
// the benchmark's own start-up is not in the figures.
//
//   timed_runs together [-t SECONDS] OUTPUT INPUT... -- PROGRAM [ARGUMENT...]
//   timed_runs alternate [-t SECONDS] [-l LINE] COUNT PROGRAM [ARGUMENT...] -- PROGRAM
//   [ARGUMENT...]
//
// together starts PROGRAM once for each INPUT, all at once, each with that file as its standard
// input and OUTPUT (created, or truncated as `>` does) as its standard output, and waits for
// them all. It prints one line: the wall seconds from the first start to the last end, the user
// and the system seconds of them all (their threads and children included), and the largest
// peak resident set among them, in KiB, as the kernel counts it for each (what GNU time's %M
// shows).
//
// alternate runs the two programs in turn (the first, the second, the first...) COUNT times each,
// after ten runs of each that are not counted, with /dev/null as standard output and as standard
// input, or with LINE and a newline on a pipe as standard input where -l gives it. It prints the
// median wall time of each, in microseconds, on one line.
//
// The programs are found on the PATH and get this program's environment. Every run must end
// with status 0. The whole call is bounded: past SECONDS (600 by default) every program still
// running is killed and the call fails. Exit status 0, 1 for a failed or killed run, 2 for a
// wrong command line.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The runs of alternate that warm the caches and are not counted, of each program.
constexpr int WARM_UP_RUNS = 10;

// Set by SIGALRM, when the call's time is up.
volatile sig_atomic_t timeUp = 0;

void onAlarm(int) {
    timeUp = 1;
}

// Arms the bound of the whole call: SIGALRM after `seconds`, which interrupts a wait.
void boundCall(unsigned seconds) {
    struct sigaction action {};
    action.sa_handler = onAlarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the wait returns EINTR
    sigaction(SIGALRM, &action, nullptr);
    alarm(seconds);
}

// Seconds on the monotonic clock.
double now() {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// Prints `message` and the reason of errno on standard error and exits with status 1.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "timed_runs: %s: %s\n", message.c_str(), std::strerror(errno));
    std::exit(1);
}

// Starts `program` (its name and arguments) with `input` and `output`, descriptors of this
// process, as its standard input and output; its process id. With `copied`, by fork and exec: the
// child's peak resident set then counts from a copy of this small process's own pages, as under
// GNU time, where a spawn that shares this process's memory until the exec (posix_spawn) hands
// the kernel all of it as the child's first peak; without, by posix_spawn, which starts sooner.
pid_t start(const std::vector<char*>& program, int input, int output, bool copied) {
    pid_t child = 0;
    if (copied) {
        child = fork();
        if (child == 0) {
            dup2(input, 0);
            dup2(output, 1);
            execvp(program[0], program.data());
            std::fprintf(stderr, "timed_runs: cannot start %s: %s\n", program[0],
                         std::strerror(errno));
            _exit(127);
        }
        if (child < 0) {
            fail("fork");
        }
        return child;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    const int error = posix_spawnp(&child, program[0], &actions, nullptr, program.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        errno = error;
        fail(std::string("cannot start ") + program[0]);
    }
    return child;
}

// Waits for the programs in `children`, adding their processor time to `user` and `system` and
// keeping the largest peak resident set in `peakKib`. Kills them all and fails where one ends
// with another status than 0, or where the call's time runs out.
void waitFor(std::vector<pid_t> children, double& user, double& system, long& peakKib) {
    while (!children.empty()) {
        int status = 0;
        rusage usage{};
        const pid_t child = wait4(-1, &status, 0, &usage);
        if (child < 0 && errno == EINTR && !timeUp) {
            continue;
        }
        if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            const int error = errno;
            for (const pid_t running : children) {
                if (running != child) {
                    kill(running, SIGKILL);
                }
            }
            while (wait(nullptr) > 0) {
            }
            if (timeUp) {
                std::fprintf(stderr, "timed_runs: the runs took too long; killed\n");
            } else if (child > 0) {
                std::fprintf(stderr, "timed_runs: a run ended with %s %d\n",
                             WIFEXITED(status) ? "status" : "signal",
                             WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
            } else {
                errno = error;
                fail("wait");
            }
            std::exit(1);
        }
        children.erase(std::find(children.begin(), children.end(), child));
        user += static_cast<double>(usage.ru_utime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
        system += static_cast<double>(usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
        peakKib = std::max(peakKib, usage.ru_maxrss);
    }
}

// Opens `path` with `flags`, or fails.
int openOrFail(const char* path, int flags) {
    const int handle = open(path, flags | O_CLOEXEC, 0666);
    if (handle < 0) {
        fail(std::string("cannot open ") + path);
    }
    return handle;
}

// The words from `from` up to "--" or the end, with a null pointer after them, as a program's
// name and arguments.
std::vector<char*> programAt(char** from, char** end) {
    std::vector<char*> program(from, std::find(from, end, std::string("--")));
    program.push_back(nullptr);
    return program;
}

// together: `arguments` are OUTPUT INPUT... -- PROGRAM [ARGUMENT...].
int together(char** arguments, char** end) {
    char** const dashes = std::find(arguments, end, std::string("--"));
    if (end - arguments < 4 || dashes - arguments < 2 || dashes + 1 == end) {
        return 2;
    }
    const std::vector<char*> program = programAt(dashes + 1, end);
    const int output = openOrFail(arguments[0], O_WRONLY | O_CREAT | O_TRUNC);
    std::vector<int> inputs;
    for (char** input = arguments + 1; input != dashes; ++input) {
        inputs.push_back(openOrFail(*input, O_RDONLY));
    }
    std::vector<pid_t> children;
    const double started = now();
    for (const int input : inputs) {
        children.push_back(start(program, input, output, true));
    }
    double user = 0;
    double system = 0;
    long peakKib = 0;
    waitFor(children, user, system, peakKib);
    const double wall = now() - started;
    std::printf("%.6f %.6f %.6f %ld\n", wall, user, system, peakKib);
    return 0;
}

// The median of `values`.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One timed run of `program` with /dev/null as standard output and `line` (where it is not null)
// on a pipe as standard input, else /dev/null; its wall seconds.
double timedRun(const std::vector<char*>& program, const char* line, int devNull) {
    int input = devNull;
    if (line != nullptr) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            fail("pipe");
        }
        const std::string text = std::string(line) + "\n";
        if (write(ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            fail("write to the pipe");
        }
        close(ends[1]);
        input = ends[0];
    }
    double user = 0;
    double system = 0;
    long peakKib = 0;
    const double started = now();
    const pid_t child = start(program, input, devNull, false);
    waitFor({child}, user, system, peakKib);
    const double wall = now() - started;
    if (input != devNull) {
        close(input);
    }
    return wall;
}

// alternate: `arguments` are [-l LINE] COUNT PROGRAM [ARGUMENT...] -- PROGRAM [ARGUMENT...].
int alternate(char** arguments, char** end) {
    const char* line = nullptr;
    if (end - arguments >= 2 && std::string(arguments[0]) == "-l") {
        line = arguments[1];
        arguments += 2;
    }
    char** const dashes = std::find(arguments, end, std::string("--"));
    const int count = end - arguments >= 1 ? std::atoi(arguments[0]) : 0;
    if (count < 1 || dashes - arguments < 2 || dashes + 1 == end) {
        return 2;
    }
    const std::vector<char*> programs[2] = {programAt(arguments + 1, end),
                                            programAt(dashes + 1, end)};
    const int devNull = openOrFail("/dev/null", O_RDWR);
    std::vector<double> walls[2];
    for (int run = 0; run < WARM_UP_RUNS + count; ++run) {
        for (int which = 0; which < 2; ++which) {
            const double wall = timedRun(programs[which], line, devNull);
            if (run >= WARM_UP_RUNS) {
                walls[which].push_back(wall);
            }
        }
    }
    std::printf("%.1f %.1f\n", median(walls[0]) * 1e6, median(walls[1]) * 1e6);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    char** arguments = argv + 2;
    char** const end = argv + argc;
    unsigned seconds = 600;
    if (end - arguments >= 2 && std::string(arguments[0]) == "-t") {
        seconds = static_cast<unsigned>(std::strtoul(arguments[1], nullptr, 10));
        arguments += 2;
    }
    const std::string mode = argc >= 2 ? argv[1] : "";
    int status = 2;
    if (seconds > 0 && (mode == "together" || mode == "alternate")) {
        boundCall(seconds);
        status = mode == "together" ? together(arguments, end) : alternate(arguments, end);
    }
    if (status == 2) {
        std::fprintf(stderr,
                     "usage: timed_runs together [-t SECONDS] OUTPUT INPUT... -- PROGRAM [ARG...]\n"
                     "       timed_runs alternate [-t SECONDS] [-l LINE] COUNT PROGRAM [ARG...] -- "
                     "PROGRAM [ARG...]\n");
    }
    return status;
}
