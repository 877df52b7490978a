// Runs a program as a user's shell would: arguments, standard input, standard output captured.
#pragma once

#include <string>
#include <vector>

namespace zembal::test {

struct Invocation {
    std::vector<std::string> arguments;      // after the program name
    std::string input;                       // written to standard input, which is then closed
    std::string inputPath;                   // when set, standard input is this file instead
    std::string outputPath;                  // when set, standard output goes to this file
    std::string directory;                   // when set, the working directory
    std::vector<std::string> environment;    // NAME=value entries added to the environment
    bool inputClosed = false;                // run with no standard input at all
    int userId = -1;                         // when set (and run as root), run as this user
};

struct RunResult {
    std::string output;  // standard output, unless it went to a file
    std::string errors;  // standard error
    int status = -1;     // the exit status as a shell sees it (0 to 255, 128 + signal)
    bool timedOut = false;
};

// Runs `program` and waits for it, at most `seconds`; a program still running then is killed.
RunResult runProgram(const std::string& program, const Invocation& invocation, int seconds = 60);

}  // namespace zembal::test
