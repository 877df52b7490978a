// A model of zembal's command line and of what a run writes, made from the documents alone:
// doc/command-line.md's "How the arguments are read" step by step, the reports of its Errors
// table and its "Lengths past 32767", and the README's "How a line is cut" for the reflowed text.
// It predicts, for a command line run in a directory of known files with a known standard input,
// the whole standard output and the exit status, so that the tests can hold the program to the
// rules the documents state.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zembal::test {

// The files a run finds in its working directory, by name.
struct ModelDirectory {
    std::map<std::string, std::string> files;  // regular files that can be read, and their bytes
    std::set<std::string> directories;
};

struct Prediction {
    std::string output;  // all of standard output
    int status = 0;      // the exit status as a shell sees it
    // What the run came to, for a test of the random command lines' reach: "error N",
    // "exception", "help", "file" or "standard input" (the text reflowed), "version" before it.
    std::string outcome;
};

// What zembal writes and how it exits for `arguments` (after the program name), run in
// `directory` with `input` on standard input; `width` is the build's, "64" or "32".
Prediction predictRun(const std::vector<std::string>& arguments, const ModelDirectory& directory,
                      const std::string& input, const std::string& width);

// `text` reflowed as the README's "How a line is cut" says, with the lengths of an accepted
// command line (1 <= min < max <= 65534).
std::string reflowByTheTable(const std::string& text, uint32_t min, uint32_t max);

}  // namespace zembal::test
