// zembal: reflows every line of a text into pieces between a minimum and a maximum length.
//
// The run: the command line is parsed; a failed one is answered with the error report, help
// with the usage text. Otherwise it becomes a request, with what the environment adds: the
// version line, the input, the two lengths and the threads. The version line is written when
// asked for, the input opened, and the lines reflowed, on one thread or several, into the run's
// one output. Everything runs inside one guard, which answers every way a run can end early with
// its fixed last line and a failed run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "chunked.hpp"
#include "cmdline.hpp"
#include "failures.hpp"
#include "lineloop.hpp"
#include "output.hpp"
#include "platform.hpp"
#include "report.hpp"
#include "settings.hpp"

namespace {

using namespace zembal;

// The fixed texts are arrays, not strings made at start-up: a process under an address-space
// limit too low to make them would end before the guard could answer.
constexpr std::string_view VERSION_TEXT =
    sizeof(void*) == 8 ? "Morvane (tesk) v1.0 Beta (64 bit)" : "Morvane (tesk) v1.0 Beta (32 bit)";
// Lines 20 to 24 begin with a tab; line 15 ends with a space; line 16 holds the byte 0x96.
constexpr std::string_view USAGE_TEXT =
    "Use format:\n"
    "zembal [version and/or min/max parameters] [file name]\n"
    "or\n"
    "zembal help parameter\n"
    "\n"
    "Parameters:\n"
    "_File name_ - Any allowed filename by OS. This parameter can be only the last one.\n"
    "   If filename absent, a standard input stream is used.\n"
    "_Version parameter_ - it points that the program version must be displayed.\n"
    "   Possible values: -VERSION, -VER and -V (allowed with double prefix '--'). Its place is irrelevant; it could be in any place.\n"
    "_Help parameter_ - it pointd to display a program usage.\n"
    "  HELP parameter must be single and can not be used with any other parameter or filename. Possible values: -HELP, -H and ?.\n"
    "_min/max parameters_ - these are -MIN ir -MAX parameters having numeral values, only positive and not equal to zero. MAX value must be greater than MIN.\n"
    "   If parameter names were used than their order is irrelevant. Values are placed after '=' or ':' (for example., -MIN=88 or -MAX:99).\n"
    "   It is allowed to use numeral values directly, but then they must follow one after other and to be provided both (not any parameters between them): \n"
    "   a first value means MIN and second - MAX value. Allowed only one of of MIN and MAX parameter \x96 if they are repeated, the error is reported.\n"
    "   If MIN and MAX are skipped than  default values are used: MIN=72 and MAX=80\n"
    "\n"
    "Examples:\n"
    "\tzembal -version\n"
    "\tzembal --help\n"
    "\tzembal -min=66 file.txt\n"
    "\tzembal -min:84 -max:99 -version file.txt\n"
    "\tzembal -version 86 95 file.txt\n"
    "\n"
    "All parameters start by single '-' or two '--'. So 'zembal -h' and 'zembal --h' are the same. The exception is the help parameter,\n"
    "as it can be simple '?' without prefix '-' (but it could be). Any parameter could be in lowercase or uppercase (or their mix).";

constexpr int EXIT_FAILED = -1;

// What an accepted command line asks of the run, with what the environment adds to it.
struct RunRequest {
    bool versionRequested;  // the version line before the text
    std::string fileName;   // the input file; empty: standard input
    int16_t wrapMin;        // the lengths, as the wrapper takes them
    int16_t wrapMax;
    Settings settings;  // from the environment
};

// The low 16 bits of a length, read as a signed number: lengths from 32768 to 65534 become
// negative.
int16_t narrowLength(uint32_t length) {
    return static_cast<int16_t>(static_cast<uint16_t>(length));
}

// Writes each of `warnings`' lines to standard error, whether or not they can be written: nothing
// depends on them.
void warn(const std::string& warnings) {
    (void)std::fwrite(warnings.data(), 1, warnings.size(), stderr);
}

// The run an accepted command line asks for. The environment is read here, once, and a value it
// refuses is named on standard error before anything else is written.
RunRequest requestOf(const ParameterSet& parameters) {
    std::string warnings;
    const Settings settings =
        settingsFrom(std::getenv("ZEMBAL_THREADS"), std::getenv("ZEMBAL_COUNT"), warnings);
    warn(warnings);
    return {parameters.status.versionRequested, parameters.status.fileName,
            narrowLength(parameters.minLength), narrowLength(parameters.maxLength), settings};
}

// The input of a run, the named file or standard input, and how far the run has got in it. A
// regular file on standard input is shared with whoever reads it next (`{ zembal; cat; } <
// file`), so the run leaves its offset behind the bytes it used: on success the end of the
// input it wrote, after a failure the end of the failing line, never past the bytes read.
class RunInput {
public:
    // Takes standard input for an empty name, else opens the named file; false where that cannot
    // be opened as a text to read (it does not exist, is a directory, may not be read).
    bool open(const std::string& fileName) {
        if (fileName.empty()) {
            source_ = &platform::InputFile::standardInput();
        } else {
            if (!inputFile_.open(fileName)) {
                return false;
            }
            source_ = &inputFile_;
        }
        regular_ = source_->regularFile();
        shared_ = fileName.empty() && regular_;
        return true;
    }

    platform::InputFile& source() { return *source_; }

    // Positioned reads of the input, which leave its offset alone.
    PositionedReader positionedReader() {
        return [this](char* buffer, std::size_t size, uint64_t offset) {
            return source_->readAt(buffer, size, offset);
        };
    }

    // The input is left for whoever reads it next: its offset tells where that one begins.
    bool shared() const { return shared_; }

    // Where the run starts reading, and the bytes left behind it when the input is a regular file
    // that positioned reads may read.
    uint64_t start() const { return regular_ ? regular_->offset : 0; }
    std::optional<uint64_t> bytesLeft() const {
        if (!regular_) {
            return std::nullopt;
        }
        return regular_->size > regular_->offset ? regular_->size - regular_->offset : 0;
    }

    // Kept up to date by the loops, counted from start().
    InputProgress progress;
    // What became of a run on threads, where one was tried.
    ChunkedRun chunked;

    // The run has written all it read, or its output failed: the offset goes behind the lines it
    // handed to the output.
    void leaveBehindWritten() {
        if (shared_) {
            source_->seekTo(start() + progress.written);
        }
    }

    // A line could not be wrapped, a read failed or memory ran out: the offset goes behind the
    // failing line, read on to its end where the run stopped inside it.
    void leaveBehindFailingLine() {
        if (!shared_) {
            return;
        }
        uint64_t at = start() + progress.written;
        if (progress.read > progress.written) {
            at = endOfLine(at);
        }
        source_->seekTo(at);
    }

private:
    // The offset behind the newline that ends the line at `at`, or where the input ends or a
    // read fails first.
    uint64_t endOfLine(uint64_t at) {
        const PositionedReader read = positionedReader();
        char bytes[4096];
        for (;;) {
            const ReadToNewline got = readToNewline(read, bytes, sizeof bytes, at);
            at += got.count;
            if (got.newline || got.count < sizeof bytes) {
                return at;
            }
        }
    }

    platform::InputFile inputFile_;  // the named input file, once one is opened
    platform::InputFile* source_ = nullptr;
    std::optional<platform::InputFile::RegularFile> regular_;  // as it stood when opened
    bool shared_ = false;  // standard input, a regular file: its offset is left for the next
};

void writeVersionLine(Output& out) {
    constexpr std::string_view LEAD = "Current version: ";
    out.write(LEAD.data(), LEAD.size());
    out.writeLine(VERSION_TEXT);
    out.flush();
}

// Standard output as a file for a run on threads to write at positions, where it is a regular
// file at its end (platform::standardOutputFileEnd); nothing elsewhere.
std::optional<OutputFile> standardOutputFile() {
    const std::optional<uint64_t> end = platform::standardOutputFileEnd();
    if (!end) {
        return std::nullopt;
    }
    return OutputFile{*end, platform::writeStandardOutputAt, platform::seekStandardOutput};
}

// Reads a large regular file on several threads, where the plan says so and the memory and
// threads it needs can be had; returns whether it did. After a failed output, a shared input is
// left where one thread would have left it.
bool runOnThreads(const RunRequest& request, RunInput& input, Output& out) {
    const std::optional<ChunkedPlan> plan = planChunkedRun(
        input.bytesLeft(), request.wrapMin, request.settings.threadsAsked,
        platform::availableProcessors, platform::memoryLeft, request.settings.counting);
    if (!plan) {
        return false;
    }
    const PositionedReader read = input.positionedReader();
    const std::optional<OutputFile> file = standardOutputFile();
    try {
        runChunkedLoop(read, input.start(), out, file ? &*file : nullptr, request.wrapMin,
                       request.wrapMax, *plan, input.progress, input.chunked);
    } catch (const OutputFailed&) {
        if (input.shared()) {
            input.progress = progressInOrder(read, input.start(), request.wrapMin, request.wrapMax,
                                             input.chunked.accepted, request.settings.counting);
        }
        throw;
    }
    return input.chunked.ran;
}

// Reads the lines of the input and writes them wrapped to `out`: a large regular file on
// several threads where it can be, everything else in order on this thread.
void runLines(const RunRequest& request, RunInput& input, Output& out) {
    if (runOnThreads(request, input, out)) {
        return;
    }
    platform::InputFile& source = input.source();
    runLineLoop([&source](char* buffer, std::size_t size) { return source.read(buffer, size); },
                out, request.wrapMin, request.wrapMax, input.progress, request.settings.counting);
}

// Runs what an accepted command line asks for: the version line when asked for, then the
// reflow of the input, or the report of an input file that cannot be opened. Returns the exit
// status.
int runRequest(const RunRequest& request, RunInput& input, Output& out) {
    if (request.versionRequested) {
        writeVersionLine(out);
    }
    if (!input.open(request.fileName)) {
        reportCannotOpen(request.fileName, out);
        return EXIT_FAILED;
    }
    runLines(request, input, out);
    out.flush();
    input.leaveBehindWritten();
    return 0;
}

// Acts on the parsed command line: the error report, help, or the run it asks for. Returns the
// exit status.
int runModes(const ParameterSet& parameters, RunInput& input, Output& out) {
    if (parameters.status.failed()) {
        reportError(parameters, out);
        return EXIT_FAILED;
    }
    if (parameters.status.helpRequested) {
        writeVersionLine(out);
        out.writeLine(USAGE_TEXT);
        out.flush();
        return 0;
    }
    return runRequest(requestOf(parameters), input, out);
}

// The last lines of a run that ended early, by how it ended: the program's fixed texts.
constexpr std::string_view NO_MEMORY = "No memory to run program";
constexpr std::string_view UNHANDLED = "Some unhandled exception happened";

// The last line that answers `failure`, or nothing where standard output is what failed.
std::optional<std::string_view> lastLineFor(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const OutputFailed&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return NO_MEMORY;
    } catch (const LineTooLong&) {
        return UNHANDLED;
    } catch (const InputUnreadable&) {
        return UNHANDLED;
    } catch (...) {
        // The command line's numbers that cannot be read (std::invalid_argument,
        // std::out_of_range), and whatever else the run could not foresee.
        return UNHANDLED;
    }
}

// Answers a run that ended early with `failure`: its last line, which may not be writable either
// (standard output may be what failed), and its input left behind the failing line, or behind
// what was written where the output failed. Returns the exit status.
int answerFailure(const std::exception_ptr& failure, RunInput& input, Output& out) {
    const std::optional<std::string_view> lastLine = lastLineFor(failure);
    if (!lastLine) {
        input.leaveBehindWritten();
        return EXIT_FAILED;
    }
    try {
        out.writeLine(*lastLine);
        out.flush();
    } catch (...) {
    }
    input.leaveBehindFailingLine();
    return EXIT_FAILED;
}

}  // namespace

int main(int argc, char* argv[]) {
    platform::prepareStandardOutput();
    Output& out = Output::standard();
    RunInput input;
    try {
        const ParameterSet parameters = parseCommandLine(argc, argv);
        return runModes(parameters, input, out);
    } catch (...) {
        const int status = answerFailure(std::current_exception(), input, out);
        if (input.chunked.left) {
            // Workers that a failed run let go may wait in reads for a long time: the process's
            // end ends them, without waiting.
            std::_Exit(status);
        }
        return status;
    }
}
