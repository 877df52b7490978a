// zembal: reflows every line of a text into pieces between a minimum and a maximum length.
#include <cstdint>
#include <new>
#include <string>

#include "lineloop.hpp"
#include "output.hpp"
#include "platform.hpp"

namespace {

using namespace zembal;

constexpr int16_t DEFAULT_MIN_LENGTH = 72;
constexpr int16_t DEFAULT_MAX_LENGTH = 80;

const std::string VERSION_TEXT =
    sizeof(void*) == 8 ? "Morvane (tesk) v1.0 Beta (64 bit)" : "Morvane (tesk) v1.0 Beta (32 bit)";
platform::InputFile inputFile;  // the named input file, once one is opened
bool readFromFile = false;      // the lines come from inputFile, not standard input
int16_t wrapMin = 0;
int16_t wrapMax = 0;

constexpr int EXIT_FAILED = -1;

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

// Reads the lines from the input file or standard input and writes them wrapped.
void runLines(Output& out) {
    platform::InputFile& input = readFromFile ? inputFile : platform::InputFile::standardInput();
    runLineLoop([&input](char* buffer, std::size_t size) { return input.read(buffer, size); },
                out, wrapMin, wrapMax);
}

}  // namespace

int main() {
    Output& out = Output::standard();
    try {
        wrapMin = DEFAULT_MIN_LENGTH;
        wrapMax = DEFAULT_MAX_LENGTH;
        runLines(out);
        out.flush();
        return 0;
    } catch (const OutputError&) {
        return EXIT_FAILED;
    } catch (const std::bad_alloc&) {
        return failWith(out, "No memory to run program");
    } catch (...) {
        return failWith(out, "Some unhandled exception happened");
    }
}
