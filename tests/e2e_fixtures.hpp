// What the end-to-end tests share: the program under test, the directory of input files
// that every case runs in, the fixed texts and the line ends the program writes, and how a
// command line is shown in a failure.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "bytes.hpp"

namespace zembal::test {

// The program this build made, unless ZEMBAL_PROGRAM names another one. ZEMBAL_WINDOWS says
// that it is a Windows build (run under wine through ZEMBAL_RUN_UNDER), and ZEMBAL_WIDTH the
// width its banner names.
inline std::string fromEnvironment(const char* name, const std::string& otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : otherwise;
}
inline const std::string PROGRAM = fromEnvironment("ZEMBAL_PROGRAM", ZEMBAL_BINARY);
inline const bool ON_WINDOWS = !fromEnvironment("ZEMBAL_WINDOWS", "").empty();
inline const std::string WIDTH = fromEnvironment("ZEMBAL_WIDTH", std::to_string(sizeof(void*) * 8));
inline constexpr int FAILED = 255;  // the exit status -1 as a shell sees it

// For a test that needs what only POSIX systems have (/dev/full, a shell, named pipes, signals,
// users, command lines longer than Windows allows).
#define SKIP_ON_WINDOWS()                                         \
    do {                                                          \
        if (ON_WINDOWS) {                                         \
            GTEST_SKIP() << "needs what only a POSIX system has"; \
        }                                                         \
    } while (false)

// A new directory under $TMPDIR (/tmp where that is not set) whose name begins with `prefix`;
// the empty text, and the reason in `error`, where it cannot be made.
inline std::string makeTemporaryDirectory(const std::string& prefix, std::string& error) {
    std::string pattern = fromEnvironment("TMPDIR", "/tmp") + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) {
        error = "cannot make a directory like " + pattern + ": " + std::strerror(errno);
        return "";
    }
    return pattern;
}

// A directory of input files that every case runs in. Where it cannot be made, every test that
// asks for it fails with the reason, and nothing is written.
class Fixtures {
public:
    Fixtures() : directory_(makeTemporaryDirectory("zembal-e2e", error_)) {
        if (directory_.empty()) {
            return;
        }
        ::chmod(directory_.c_str(), 0755);  // open to the user that some cases run as
        write("two.txt", "first line\nsecond line\n");
        write("empty.txt", "");
        write("no-newline.txt", "first\nlast without newline");
        write("crlf.txt", "one\r\ntwo\r\n");
        write("binary.bin", bytes("nul\0byte \x80\xff\n"));
        write("long.txt",
              "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod "
              "tempor incididunt ut labore et dolore magna aliqua.\n");
        write("%s%n.txt", "percent\n");
        write("-5", "dash five\n");
        write("80", "eighty\n");
        ::mkdir((directory_ + "/dir").c_str(), 0755);
    }
    ~Fixtures() {
        if (!directory_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(directory_, ignored);
        }
    }

    const std::string& directory() const {
        failTheTestWithout();
        return directory_;
    }
    std::string path(const std::string& name) const {
        failTheTestWithout();
        return directory_ + "/" + name;
    }

    void write(const std::string& name, const std::string& content) const {
        failTheTestWithout();
        if (!directory_.empty()) {
            std::ofstream(path(name), std::ios::binary) << content;
        }
    }

private:
    // Fails the test that runs, if any, when there is no directory. (The cases' tables ask for
    // paths before any test runs; their tests ask again.)
    void failTheTestWithout() const {
        if (directory_.empty() &&
            ::testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
            ADD_FAILURE() << error_;
        }
    }

    std::string error_;
    std::string directory_;
};

inline const Fixtures& fixtures() {
    static const Fixtures files;
    return files;
}

// What a case expects on Windows: its output after the text-mode translation of line ends.
inline std::string withCrLf(const std::string& text) {
    std::string translated;
    for (const char byte : text) {
        translated += byte == '\n' ? "\r\n" : std::string(1, byte);
    }
    return translated;
}

// `expected` as the program under test writes it.
inline std::string onPlatform(const std::string& expected) {
    return ON_WINDOWS ? withCrLf(expected) : expected;
}

inline const std::string VERSION_LINE =
    "Current version: Morvane (tesk) v1.0 Beta (" + WIDTH + " bit)\n";

// The error report of `code` with `message`.
inline std::string report(int code, const std::string& message) {
    return "KLAIDA: " + std::to_string(code) + "\n" + message + "\n";
}

// The report of an input file named `name` that cannot be opened.
inline std::string cannotOpen(const std::string& name) {
    return report(20, "Can open the file '" + name +
                          "'. File does not exist, no access, it not extual or for other reason");
}

inline std::string commandLine(const std::vector<std::string>& arguments) {
    std::string typed = "zembal";
    for (std::size_t i = 0; i < arguments.size() && i < 8; ++i) {
        typed += " " + printable(arguments[i], 60);
    }
    if (arguments.size() > 8) {
        typed += " ... (" + std::to_string(arguments.size()) + " arguments)";
    }
    return typed;
}
}  // namespace zembal::test
