// Fuzz target for the command line: the fuzzer's bytes, cut at NUL and newline bytes, are the
// arguments after the program name. Every argument vector must give either an accepted set with
// 1 <= minimum < maximum < 65535, or a failed one whose report is exactly two lines: "KLAIDA: "
// with the code, and a message of at most 511 bytes. A number too long or too short to convert
// may end the parse with its exception, as it ends the program's run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "cmdline.hpp"
#include "output.hpp"
#include "report.hpp"
#include "support.hpp"

namespace {

using zembal::test::require;

std::vector<std::string> argumentsFrom(const uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size && arguments.size() <= 64; ++i) {
        if (data[i] == '\0' || data[i] == '\n') {
            arguments.emplace_back();
        } else {
            arguments.back() += static_cast<char>(data[i]);
        }
    }
    return arguments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::vector<std::string> arguments = argumentsFrom(data, size);
    std::vector<const char*> argv{"zembal"};
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    argv.push_back(nullptr);

    zembal::ParameterSet set;
    try {
        set = zembal::parseCommandLine(static_cast<int32_t>(argv.size() - 1), argv.data());
    } catch (const std::invalid_argument&) {
        return 0;
    } catch (const std::out_of_range&) {
        return 0;
    }
    if (!set.status.failed()) {
        require(set.minLength >= 1 && set.minLength < set.maxLength && set.maxLength < 65535);
        return 0;
    }
    zembal::test::Capture captured;
    zembal::Output out = captured.output();
    zembal::reportError(set, out);
    const std::string& report = captured.written;
    const std::string header =
        "KLAIDA: " + std::to_string(zembal::numberOf(set.status.errorCode)) + "\n";
    require(report.compare(0, header.size(), header) == 0);
    const std::string message = report.substr(header.size());
    require(!message.empty() && message.back() == '\n');
    require(message.find('\n') == message.size() - 1);
    require(message.size() - 1 <= 511);
    return 0;
}
