// zembal: reflows every line of a text into pieces between a minimum and a maximum length.
//
// The run: the command line is parsed; a failed one is answered with the error report, help
// with the usage text. Otherwise the version line is written when asked for, the lengths and
// the input are set up, and the line loop reflows the input. Everything runs inside one guard,
// which turns an exception into a last line of output and a failed run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "chunked.hpp"
#include "cmdline.hpp"
#include "lineloop.hpp"
#include "output.hpp"
#include "platform.hpp"
#include "report.hpp"

namespace {

using namespace zembal;

const std::string VERSION_TEXT =
    sizeof(void*) == 8 ? "Morvane (tesk) v1.0 Beta (64 bit)" : "Morvane (tesk) v1.0 Beta (32 bit)";
platform::InputFile inputFile;  // the named input file, once one is opened
bool readFromFile = false;      // the lines come from inputFile, not standard input
int16_t wrapMin = 0;
int16_t wrapMax = 0;
int16_t openStatus = 1;  // -1 once the named input file could not be opened

// Lines 20 to 24 begin with a tab; line 15 ends with a space; line 16 holds the byte 0x96.
const std::string USAGE_TEXT =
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

void writeVersionLine(Output& out) {
    out.writeLine("Current version: " + VERSION_TEXT);
    out.flush();
}

// The low 16 bits of a length, read as a signed number.
int16_t narrowLength(uint32_t length) {
    return static_cast<int16_t>(static_cast<uint16_t>(length));
}

// Tests and opens the named input file; sets openStatus to -1 when that fails.
void openInputFile(const std::string& fileName) {
    if (!platform::pathExists(fileName)) {
        openStatus = -1;
        return;
    }
    inputFile.open(fileName);
    if (!inputFile.good()) {
        openStatus = -1;
    }
    readFromFile = true;
}

// Acts on the parsed command line. Returns the exit status when the run ends here, or nothing
// when the line loop is to run, with the lengths and the input set up.
std::optional<int> runModes(ParameterSet& parameters, Output& out) {
    if (parameters.status.failed) {
        reportError(parameters, out);
        return EXIT_FAILED;
    }
    if (parameters.status.helpRequested) {
        writeVersionLine(out);
        out.writeLine(USAGE_TEXT);
        out.flush();
        return 0;
    }
    if (parameters.status.versionRequested) {
        writeVersionLine(out);
    }
    wrapMin = narrowLength(parameters.minLength);
    wrapMax = narrowLength(parameters.maxLength);
    if (!parameters.status.fileName.empty()) {
        openInputFile(parameters.status.fileName);
    }
    if (openStatus == -1) {
        parameters.status.failed = true;
        parameters.status.errorCode = ERR_CANNOT_OPEN_FILE;
        parameters.status.errorKind = parameters.KIND_FILE;
        reportError(parameters, out);
        return EXIT_FAILED;
    }
    return std::nullopt;
}

// A regular file with more bytes than this left to read is wrapped on several threads: below it,
// starting them costs more than they win (measured: 8 threads take as long as one on 16 MiB of
// prose, 1.4 times less on 32 MiB, 3 ms more on anything up to 8 MiB).
constexpr uint64_t CHUNKED_THRESHOLD = 16 << 20;
// The most threads that wrap by default. Measured on 15 processors, every thread up to 15 still
// took time off a run to /dev/null (8 threads: 0.53 to 0.62 of cat's time, 15: 0.45 to 0.53);
// into a pipe or a file the one writer is the bound whatever the count. Past 16 the pool of
// MOST_JOBS chunks would leave a worker less than one and a half chunks in hand. The memory is
// bounded by that pool, not by the threads.
constexpr unsigned DEFAULT_MOST_THREADS = 16;
constexpr unsigned MOST_THREADS = 1024;

// The threads asked for by ZEMBAL_THREADS: a number from 1 to MOST_THREADS; 0 (the default),
// when it is unset or 0; and for any other value 0 too, after a line on standard error that
// names the value (whether or not that line can be written: nothing depends on it).
unsigned threadsAskedFor() {
    const char* const value = std::getenv("ZEMBAL_THREADS");
    if (value == nullptr) {
        return 0;
    }
    const std::string text = value;
    unsigned long number = 0;
    bool valid = !text.empty() && text.size() <= 16;
    for (const char digit : text) {
        valid = valid && digit >= '0' && digit <= '9';
        number = valid ? number * 10 + static_cast<unsigned>(digit - '0') : 0;
    }
    if (!valid || number > MOST_THREADS) {
        const std::string warning = "zembal: ZEMBAL_THREADS='" + text +
                                    "' is not a number from 0 to 1024; the default is used\n";
        (void)std::fwrite(warning.data(), 1, warning.size(), stderr);
        return 0;
    }
    return static_cast<unsigned>(number);
}

// The threads that wrap a large regular file: as asked for, else one a processor up to
// DEFAULT_MOST_THREADS.
unsigned threadsToUse() {
    const unsigned asked = threadsAskedFor();
    return asked > 0 ? asked : std::min(platform::availableProcessors(), DEFAULT_MOST_THREADS);
}

// Wraps `input`, a regular file with more than CHUNKED_THRESHOLD bytes left, on `threads`
// threads, and leaves its offset behind the last byte read, as reading it in order would.
// Returns false, having read nothing, where no thread could be started.
bool runChunked(platform::InputFile& input, uint64_t offset, unsigned threads) {
    uint64_t end = offset;
    struct LeaveOffsetAtEnd {
        platform::InputFile& input;
        const uint64_t& end;
        ~LeaveOffsetAtEnd() { input.seekTo(end); }
    } leave{input, end};
    return runChunkedLoop([&input](char* buffer, std::size_t size,
                                   uint64_t at) { return input.readAt(buffer, size, at); },
                          offset, platform::writeStandardOutput, wrapMin, wrapMax,
                          chunkedOptionsFor(threads), end);
}

// Reads the lines from the input file or standard input and writes them wrapped: a large regular
// file on several threads, where positioned reads can read it and a line may be wrapped (with a
// negative minimum every line comes back unchanged, at the speed of a copy, and may be of any
// length), everything else in order on this thread.
void runLines(Output& out) {
    platform::InputFile& input = readFromFile ? inputFile : platform::InputFile::standardInput();
    if (platform::POSITIONED_READS) {
        const unsigned threads = threadsToUse();  // in every run that reads, for its warning
        const std::optional<platform::InputFile::RegularFile> file = input.regularFile();
        const bool large =
            file && file->size > file->offset && file->size - file->offset > CHUNKED_THRESHOLD;
        if (large && threads > 1 && wrapMin >= 0 && runChunked(input, file->offset, threads)) {
            return;
        }
    }
    runLineLoop([&input](char* buffer, std::size_t size) { return input.read(buffer, size); }, out,
                wrapMin, wrapMax);
}

// Writes `message` as the last line of a failed run and returns its exit status. Standard
// output may be what failed, so a failure to write the message changes nothing.
int failWith(Output& out, const char* message) {
    try {
        out.writeLine(message);
        out.flush();
    } catch (...) {
    }
    return EXIT_FAILED;
}

}  // namespace

int main(int argc, char* argv[]) {
    platform::prepareStandardOutput();
    Output& out = Output::standard();
    try {
        ParameterSet parameters = parseCommandLine(argc, argv);
        int status = 0;
        if (const std::optional<int> ended = runModes(parameters, out)) {
            status = *ended;
        } else {
            runLines(out);
        }
        out.flush();
        return status;
    } catch (const OutputError&) {
        return EXIT_FAILED;
    } catch (const std::bad_alloc&) {
        return failWith(out, "No memory to run program");
    } catch (...) {
        return failWith(out, "Some unhandled exception happened");
    }
}
