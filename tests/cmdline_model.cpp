// The model follows the steps of doc/command-line.md, "How the arguments are read" (cited below
// as "doc/command-line.md, step N"), in their order, each in a function of its own, and writes the
// program's fixed texts itself. It shares nothing with the program's sources: where the two
// disagree, the document is what the disagreement shows wrong.
#include "cmdline_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "usage_text.hpp"

namespace zembal::test {
namespace {

const std::string UNHANDLED = "Some unhandled exception happened\n";
constexpr int FAILED = 255;
constexpr int64_t LARGEST_LENGTH = 65534;

// The run ends with "Some unhandled exception happened" (doc/command-line.md, step 3).
struct RunEnds {};

// A report of the Errors table: "KLAIDA: " and the code, then the message cut after 511 bytes,
// then a newline (doc/command-line.md, Errors).
Prediction report(int code, const std::string& message) {
    return {"KLAIDA: " + std::to_string(code) + "\n" + message.substr(0, 511) + "\n", FAILED,
            "error " + std::to_string(code)};
}

// Where no argument is named: help beside another, more than 32766 arguments (doc/command-line.md,
// Errors).
Prediction tooManyUnnamed() {
    return report(6, "Undefined error reason. Error: Too many parameters");
}

// The reports that quote an argument as typed, `text` (doc/command-line.md, Errors, codes 3, 6, 7,
// 8, 9).
Prediction quoting(int code, const std::string& text) {
    switch (code) {
        case 3:
            return report(3, "Not numerial value of parameter: " + text);
        case 6:
            return report(6, "Too many parameters. The last auxiliary parameter '" + text + "'");
        case 7:
            return report(7,
                          "Requires two numerical values (for min and max lengths), but provided "
                          "only one '" +
                              text + "'");
        case 8:
            return report(8, "Value of '" + text + "' parameter is zero");
        default:
            return report(9, "Unrecognized parameter '" + text + "'");
    }
}

enum class Shape { HELP, VERSION, NAMED_MIN, NAMED_MAX, FREE };

// One argument as steps 2 and 3 leave it.
struct Argument {
    std::string text;
    Shape shape = Shape::FREE;
    std::optional<int64_t> number;  // a number read from it (doc/command-line.md, step 3)
    int error = 0;                  // an error that step 2 found in it
};

// doc/command-line.md, step 3: an optional sign, then nothing but digits (none needed).
bool isNumber(const std::string& text) {
    std::size_t at = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') {
            return false;
        }
    }
    return true;
}

// doc/command-line.md, step 3: reading a number. The empty text, a lone sign and a number
// beyond the range of a double end the run; the rest is held to 32 bits.
int64_t readNumber(const std::string& text) {
    if (text.empty() || text == "+" || text == "-") {
        throw RunEnds{};
    }
    const double value = std::strtod(text.c_str(), nullptr);
    if (std::isinf(value)) {
        throw RunEnds{};
    }
    if (value >= 2147483648.0) {
        return 2147483647;
    }
    if (value <= -2147483649.0) {
        return -2147483648LL;
    }
    return static_cast<int64_t>(value);  // the text is an integer: nothing to truncate
}

std::string upperCase(std::string text) {
    for (char& byte : text) {
        if (byte >= 'a' && byte <= 'z') {
            byte = static_cast<char>(byte - 'a' + 'A');
        }
    }
    return text;
}

// The arguments after steps 2 and 3, and what they set.
struct Classified {
    std::vector<Argument> arguments;
    std::optional<std::size_t> firstFree;
    std::string fileName;  // the file name step 2 takes from a first free argument with a dash
};

// doc/command-line.md, step 2, the named length: its value read, range-checked, or error 3.
void classifyNamedLength(Argument& argument, const std::string& value) {
    if (!isNumber(value)) {
        argument.error = 3;
        return;
    }
    argument.number = readNumber(value);
    if (*argument.number < 0) {
        argument.error = 1;
    } else if (*argument.number > LARGEST_LENGTH) {
        argument.error = 2;
    }
}

// doc/command-line.md, step 2, the free arguments: the first kept (and, with a dash, taken as the
// file name until step 4.4 finds another); a later one with a dash is error 9, one without a dash
// above 65534 error 2.
void classifyFree(Classified& line, std::size_t index, bool dash) {
    Argument& argument = line.arguments[index];
    if (!line.firstFree) {
        line.firstFree = index;
        if (dash) {
            line.fileName = argument.text;
        }
        if (isNumber(argument.text)) {
            argument.number = readNumber(argument.text);
        }
    } else if (dash) {
        argument.error = 9;
    } else if (isNumber(argument.text)) {
        argument.number = readNumber(argument.text);
        if (*argument.number > LARGEST_LENGTH) {
            argument.error = 2;
        }
    }
}

// doc/command-line.md, step 2: each argument by its shape, from the first to the last.
Classified classifyAll(const std::vector<std::string>& texts) {
    Classified line;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        line.arguments.push_back(Argument{texts[index], Shape::FREE, std::nullopt, 0});
        Argument& argument = line.arguments.back();
        const std::string& text = argument.text;
        if (text == "?") {
            argument.shape = Shape::HELP;
            continue;
        }
        const std::size_t prefix = text.compare(0, 2, "--") == 0 ? 2 : text.compare(0, 1, "-") == 0;
        if (prefix == 0) {
            classifyFree(line, index, false);
            continue;
        }
        const std::string rest = upperCase(text.substr(prefix));
        if (rest == "H" || rest == "HELP" || rest == "?") {
            argument.shape = Shape::HELP;
        } else if (rest == "V" || rest == "VER" || rest == "VERSION") {
            argument.shape = Shape::VERSION;
        } else if ((rest.compare(0, 3, "MIN") == 0 || rest.compare(0, 3, "MAX") == 0) &&
                   rest.size() >= 5 && (rest[3] == '=' || rest[3] == ':')) {
            argument.shape = rest.compare(0, 3, "MIN") == 0 ? Shape::NAMED_MIN : Shape::NAMED_MAX;
            classifyNamedLength(argument, text.substr(prefix + 4));
        } else {
            classifyFree(line, index, true);
        }
    }
    return line;
}

std::size_t countOf(const Classified& line, Shape shape) {
    std::size_t count = 0;
    for (const Argument& argument : line.arguments) {
        count += argument.shape == shape;
    }
    return count;
}

// doc/command-line.md, step 4.3 (and 4.2): "Parameter allowed only once", the kind named and
// every argument of it quoted with "; " between them.
Prediction repeated(const Classified& line, Shape shape, int code, const std::string& name) {
    std::string texts;
    for (const Argument& argument : line.arguments) {
        if (argument.shape == shape) {
            texts += (texts.empty() ? "" : "; ") + argument.text;
        }
    }
    return report(code,
                  "Parameter allowed only once. " + name + " occurs more then one time: " + texts);
}

// doc/command-line.md, step 4.1: the first argument with an error of step 2 decides.
std::optional<Prediction> firstArgumentError(const Classified& line) {
    for (const Argument& argument : line.arguments) {
        if (argument.error == 1 || argument.error == 2) {
            const std::string name = argument.shape == Shape::NAMED_MIN ? "MIN" : "MAX";
            const std::string value = std::to_string(*argument.number);
            return argument.error == 1
                       ? report(1, "Negative value '" + value + "' of parameter '" + name + "' '")
                       : report(2, "Too big value '" + value + "' of parameter '" + name + "' ");
        }
        if (argument.error != 0) {
            return quoting(argument.error, argument.text);
        }
    }
    return std::nullopt;
}

// What step 4 leaves for the run: the lengths, the file name and the flags.
struct Accepted {
    int64_t min = 72;
    int64_t max = 80;
    std::string fileName;
    bool help = false;
    bool version = false;
};

// The first free argument after `index`, if any.
std::optional<std::size_t> nextFree(const Classified& line, std::size_t index) {
    for (std::size_t at = index + 1; at < line.arguments.size(); ++at) {
        if (line.arguments[at].shape == Shape::FREE) {
            return at;
        }
    }
    return std::nullopt;
}

// doc/command-line.md, step 4.4: the free arguments from the first, F. Fills in the pair and
// the file name, or gives the error.
std::optional<Prediction> freeArguments(const Classified& line, Accepted& accepted,
                                        std::vector<std::size_t>& lengthArguments) {
    if (!line.firstFree) {
        return std::nullopt;  // no free argument: standard input
    }
    const std::size_t first = *line.firstFree;
    const Argument& f = line.arguments[first];
    if (first + 1 == line.arguments.size()) {
        accepted.fileName = f.text;  // the last argument: the file name, whatever it looks like
        return std::nullopt;
    }
    if (!f.number || *f.number == -1) {
        return quoting(9, f.text);
    }
    if (*f.number < 0) {
        // Passed over: the next free argument is the file name, else F still is, from step 2.
        const std::optional<std::size_t> file = nextFree(line, first);
        accepted.fileName = file ? line.arguments[*file].text : line.fileName;
        return std::nullopt;
    }
    const std::size_t second = first + 1;
    const Argument& s = line.arguments[second];
    if (countOf(line, Shape::NAMED_MIN) > 0) {
        return quoting(6, f.text);
    }
    if (s.shape != Shape::FREE || !s.number) {
        return quoting(7, f.text);
    }
    if (countOf(line, Shape::NAMED_MAX) > 0) {
        return quoting(6, s.text);
    }
    accepted.min = *f.number;
    accepted.max = *s.number;
    lengthArguments.push_back(first);
    lengthArguments.push_back(second);
    // The next free argument after the pair is the file name; without one, standard input.
    if (const std::optional<std::size_t> file = nextFree(line, second)) {
        accepted.fileName = line.arguments[*file].text;
    }
    return std::nullopt;
}

// doc/command-line.md, step 4, the checks in their order; the first that fails is reported.
std::optional<Prediction> check(const Classified& line, Accepted& accepted) {
    if (std::optional<Prediction> failed = firstArgumentError(line)) {
        return failed;
    }
    const std::size_t helps = countOf(line, Shape::HELP);
    if (helps >= 2) {
        return repeated(line, Shape::HELP, 11, "HELP");
    }
    if (helps == 1 && line.arguments.size() > 1) {
        return tooManyUnnamed();
    }
    accepted.help = helps == 1;
    if (countOf(line, Shape::VERSION) >= 2) {
        return repeated(line, Shape::VERSION, 12, "VERSION");
    }
    accepted.version = countOf(line, Shape::VERSION) == 1;
    if (countOf(line, Shape::NAMED_MIN) >= 2) {
        return repeated(line, Shape::NAMED_MIN, 13, "MIN");
    }
    if (countOf(line, Shape::NAMED_MAX) >= 2) {
        return repeated(line, Shape::NAMED_MAX, 14, "MAX");
    }
    // Step 2: a named length gives its value as the length. The arguments that gave a length,
    // in command-line order, are kept for error 8 (step 4.5).
    std::vector<std::size_t> lengthArguments;
    for (std::size_t at = 0; at < line.arguments.size(); ++at) {
        const Shape shape = line.arguments[at].shape;
        if (shape == Shape::NAMED_MIN || shape == Shape::NAMED_MAX) {
            (shape == Shape::NAMED_MIN ? accepted.min : accepted.max) = *line.arguments[at].number;
            lengthArguments.push_back(at);
        }
    }
    if (std::optional<Prediction> failed = freeArguments(line, accepted, lengthArguments)) {
        return failed;
    }
    // Step 4.5: a zero length, quoting the first argument that gave one; then MIN below MAX.
    if (accepted.min == 0 || accepted.max == 0) {
        std::size_t first = line.arguments.size();
        for (const std::size_t at : lengthArguments) {
            if (*line.arguments[at].number == 0 && at < first) {
                first = at;
            }
        }
        return quoting(8, line.arguments[first].text);
    }
    if (accepted.min >= accepted.max) {
        return report(10, "Conflicting values of MIN and MAX parameters. MIN=" +
                              std::to_string(accepted.min) +
                              ", o MAX=" + std::to_string(accepted.max));
    }
    return std::nullopt;
}

// doc/command-line.md, step 5: help, the version line, error 20, the text reflowed.
Prediction run(const Accepted& accepted, const ModelDirectory& directory, const std::string& input,
               const std::string& width) {
    const std::string versionLine =
        "Current version: Morvane (tesk) v1.0 Beta (" + width + " bit)\n";
    if (accepted.help) {
        std::string usage;
        for (const std::string& line : USAGE_LINES) {
            usage += line + "\n";
        }
        return {versionLine + usage, 0, "help"};
    }
    Prediction prediction;
    prediction.output = accepted.version ? versionLine : "";
    const std::string before = accepted.version ? "version, " : "";
    const std::string* text = &input;
    if (!accepted.fileName.empty()) {
        // A name with "./" before it names the same file; a directory is no file to read.
        std::string name = accepted.fileName;
        while (name.compare(0, 2, "./") == 0) {
            name.erase(0, 2);
        }
        const auto file = directory.files.find(name);
        if (file == directory.files.end()) {
            Prediction failed = report(20, "Can open the file '" + accepted.fileName +
                                               "'. File does not exist, no access, it not extual "
                                               "or for other reason");
            failed.output = prediction.output + failed.output;
            failed.outcome = before + failed.outcome;
            return failed;
        }
        text = &file->second;
    }
    prediction.output += reflowByTheTable(*text, static_cast<uint32_t>(accepted.min),
                                          static_cast<uint32_t>(accepted.max));
    prediction.outcome = before + (accepted.fileName.empty() ? "standard input" : "file");
    return prediction;
}

bool isBlank(char byte) {
    return byte == ' ' || byte == '\t';
}

// The pieces of one line: README.md, How a line is cut (the table), with doc/command-line.md,
// Lengths past 32767, for the lengths the wrapper sees in 16 bits.
std::vector<std::string> piecesOf(std::string rest, std::size_t min, std::size_t max) {
    if (min >= 32768) {
        return {rest};  // every line unchanged
    }
    const bool wholeLine = max - min >= 32768;  // the window is negative in 16 bits
    std::vector<std::string> pieces;
    while (rest.size() > min) {
        if (wholeLine) {
            pieces.push_back(rest);
            rest.clear();
            continue;
        }
        // A space or tab among the characters MIN+1 to MAX, before any NUL byte among them.
        std::optional<std::size_t> blank;
        for (std::size_t at = min; at < max && at < rest.size() && rest[at] != '\0'; ++at) {
            if (isBlank(rest[at])) {
                blank = at;
                break;
            }
        }
        if (blank) {
            pieces.push_back(rest.substr(0, *blank));
            rest.erase(0, *blank + 1);
        } else {
            const std::size_t cut = std::min(max, rest.size());
            pieces.push_back(rest.substr(0, cut));
            std::size_t after = cut;
            while (after < rest.size() && isBlank(rest[after])) {
                ++after;
            }
            rest.erase(0, after);
        }
    }
    pieces.push_back(rest);  // the last piece, as it is: possibly the empty rest
    return pieces;
}

}  // namespace

std::string reflowByTheTable(const std::string& text, uint32_t min, uint32_t max) {
    std::string output;
    // README.md, How a line is cut: every input line, the last one without a newline too, as an
    // empty line and then its pieces, one a line.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        output += "\n";
        for (const std::string& piece : piecesOf(text.substr(start, end - start), min, max)) {
            output += piece + "\n";
        }
        start = end + 1;
    }
    return output;
}

Prediction predictRun(const std::vector<std::string>& arguments, const ModelDirectory& directory,
                      const std::string& input, const std::string& width) {
    // doc/command-line.md, step 1: the count.
    if (arguments.size() > 32766) {
        return tooManyUnnamed();
    }
    Classified line;
    try {
        line = classifyAll(arguments);  // steps 2 and 3
    } catch (const RunEnds&) {
        return {UNHANDLED, FAILED, "exception"};
    }
    Accepted accepted;
    if (std::optional<Prediction> failed = check(line, accepted)) {
        return *failed;  // step 5: the report alone
    }
    return run(accepted, directory, input, width);
}

}  // namespace zembal::test
