// The program against the model of its command line (cmdline_model.hpp), which is made from the
// documents alone: random command lines and the command lines that doc/command-line.md and the
// manual page discuss, each run in a directory of known files with a known standard input, must
// give the bytes and the exit status the model predicts. A difference shows the command line, the
// bytes wanted and the bytes got; the document and the model are then what is to be put right.
#include "cmdline_model.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "bytes.hpp"
#include "e2e_fixtures.hpp"
#include "run_program.hpp"
#include "sanitizers.hpp"

namespace zembal::test {
namespace {

// Files for every case: names that look like parameters and numbers among them, and texts whose
// lines every rule of the cut table meets (blanks at and after the cuts, tabs, a NUL byte, a CR,
// an empty line, hard cuts, a last line without a newline), none too long for the wrapper.
ModelDirectory modelFiles() {
    ModelDirectory files;
    files.files = {
        {"a.txt", "alpha\n"},
        {"b.txt", "beta\n"},
        {"notes.txt",
         "The quick brown fox jumps over the lazy dog while the farmer sleeps under the old oak "
         "tree in the afternoon sun of a long summer.\n"},
        {"mixed.txt",
         "one two three four five six seven eight nine ten eleven twelve thirteen fourteen\n"
         "\n"
         "tabs\tand  double  spaces\there,   then " +
             repeat(90, 'w') +
             " and\t\t the end \n"
             "a NUL" +
             repeat(1, '\0') +
             "byte in a line long enough to be cut somewhere after it, twice or more\n"
             "carriage return at the end\r\n"
             "runs \t of\t\t blanks   and \t\t\t tabs \t after \t\t words of one to nine: a bb ccc "
             "dddd\t\teeeee ffffff  ggggggg \t hhhhhhhh\t \t iiiiiiiii \t \t\n" +
             repeat(300, 'x') + "\nlast line without a newline, wrapped by small lengths"},
        {"empty.txt", ""},
        {"-", "named by a dash\n"},
        {"+", "named by a plus\n"},
        {"--", "named by two dashes\n"},
        {"-5", "named by a negative number\n"},
        {"-1", "named minus one\n"},
        {"-x", "named like a parameter\n"},
        {"-min=", "named like a length without a value\n"},
        {"0", "named zero\n"},
        {"80", "named eighty\n"},
        {"65534", "named by the largest length\n"},
        {"70000", "named by a number too big for a length\n"},
        {"??", "named by two question marks\n"},
    };
    files.directories = {"dir"};
    return files;
}

const ModelDirectory& files() {
    static const ModelDirectory made = modelFiles();
    return made;
}

const std::string STANDARD_INPUT =
    "standard input, a first line of words long enough to be wrapped by the default lengths\n"
    "and\ta second  one\n";

// The files above in a directory of their own, removed with it.
class ModelDirectoryOnDisk {
public:
    ModelDirectoryOnDisk() {
        char pattern[] = "/tmp/zembal-model-XXXXXX";
        path_ = ::mkdtemp(pattern);
        for (const auto& [name, content] : files().files) {
            std::ofstream(path_ + "/" + name, std::ios::binary) << content;
        }
        for (const std::string& name : files().directories) {
            ::mkdir((path_ + "/" + name).c_str(), 0755);
        }
    }
    ModelDirectoryOnDisk(const ModelDirectoryOnDisk&) = delete;
    ModelDirectoryOnDisk& operator=(const ModelDirectoryOnDisk&) = delete;
    ~ModelDirectoryOnDisk() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const ModelDirectoryOnDisk& directoryOnDisk() {
    static const ModelDirectoryOnDisk made;
    return made;
}

// A command line as a shell would take it, every argument quoted and in full.
std::string typed(const std::vector<std::string>& arguments) {
    std::string line = "zembal";
    for (const std::string& argument : arguments) {
        line += " '";
        for (const char byte : argument) {
            line += byte == '\'' ? std::string("'\\''") : std::string(1, byte);
        }
        line += "'";
    }
    return line;
}

// Runs `arguments` and holds the output and the status to the model's.
::testing::AssertionResult asTheModelSays(const std::vector<std::string>& arguments) {
    Invocation invocation;
    invocation.arguments = arguments;
    invocation.input = STANDARD_INPUT;
    invocation.directory = directoryOnDisk().path();
    const RunResult run = runProgram(PROGRAM, invocation, 20);
    const Prediction wanted = predictRun(arguments, files(), STANDARD_INPUT, WIDTH);
    const ::testing::AssertionResult bytes = sameBytes(wanted.output, run.output);
    if (bytes && run.status == wanted.status && !run.timedOut && run.errors.empty()) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "\n"
            << typed(arguments) << "\n  the model: " << wanted.outcome << ", status "
            << wanted.status << "; the program: status " << run.status
            << (run.timedOut ? " (timed out)" : "");
    if (!bytes) {
        failure << bytes.message();
    }
    if (!run.errors.empty()) {
        failure << "\n  and on standard error: " << printable(run.errors);
    }
    return failure;
}

// The random command lines.

template <typename T>
const T& pick(std::mt19937& random, const std::vector<T>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
}

bool chance(std::mt19937& random, double odds) {
    return std::uniform_real_distribution<double>(0, 1)(random) < odds;
}

// `name` with each letter in upper or lower case at random.
std::string anyCase(std::mt19937& random, std::string name) {
    for (char& byte : name) {
        if (byte >= 'a' && byte <= 'z' && chance(random, 0.5)) {
            byte = static_cast<char>(byte - 'a' + 'A');
        }
    }
    return name;
}

// One dash or two mostly, three or none now and then.
std::string prefix(std::mt19937& random) {
    const double draw = std::uniform_real_distribution<double>(0, 1)(random);
    return draw < 0.5 ? "-" : draw < 0.9 ? "--" : draw < 0.96 ? "---" : "";
}

const std::string DIGITS_309_FITS = "1" + repeat(308, '0');
const std::string DIGITS_309_ALMOST = "17" + repeat(307, '9');
const std::string DIGITS_309_BEYOND = "18" + repeat(307, '0');
const std::string NINES_309 = repeat(309, '9');
// 2^1024 - 2^970: the smallest number that a double cannot hold, and the one below it.
const std::string DOUBLE_BOUND =
    "17976931348623158079372897140530341507993413271003782693617377898044496829276475"
    "09466490179775872070963302864166928879109465555478519404026306574886715058206819"
    "08902000708383676273854845817711531764475730270069855571366959622842914819860834"
    "936475292719074168444365510704342711559699508093042880177904174497792";
const std::string BELOW_DOUBLE_BOUND = DOUBLE_BOUND.substr(0, 308) + "1";

// The words of `text`, split at its spaces.
std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// A number where the rules have their edges: around 0, 32767, 65535 and 2^31, with signs and
// leading zeros, and of 309 digits on either side of a double's range; or a small length.
std::string number(std::mt19937& random) {
    static const std::vector<std::string> EDGES = [] {
        std::vector<std::string> edges = wordsOf(
            "0 -0 +0 00 1 -1 +1 -01 2 -2 32766 32767 32768 +32768 -32768 65533 65534 65535 65536 "
            "+65535 -65535 2147483647 2147483648 -2147483648 -2147483649 4294967296 0000000066 "
            "-0000000005");
        for (const std::string& digits : {DIGITS_309_FITS, DIGITS_309_ALMOST, DIGITS_309_BEYOND,
                                          NINES_309, DOUBLE_BOUND, BELOW_DOUBLE_BOUND}) {
            edges.insert(edges.end(), {digits, "-" + digits, "+" + digits});
        }
        return edges;
    }();
    if (chance(random, 0.5)) {
        return std::to_string(std::uniform_int_distribution<int>(1, 120)(random));
    }
    return pick(random, EDGES);
}

// A value after "=" or ":": a number, or a text that is none or that reads as none.
std::string value(std::mt19937& random) {
    static const std::vector<std::string> OTHERS = {"",   "+",   "-",   "7x", "abc", "6.5",
                                                    " 6", "--5", "+-5", "=6", "1e3", "0x10"};
    return chance(random, 0.85) ? number(random) : pick(random, OTHERS);
}

std::string helpOrVersion(std::mt19937& random) {
    static const std::vector<std::string> NAMES = {"h",       "help",     "?",   "v",  "ver",
                                                   "version", "h",        "v",   "he", "helps",
                                                   "vers",    "versions", "h=1", "vx"};
    if (chance(random, 0.15)) {
        return pick(random, std::vector<std::string>{"?", "?", "??", "?x"});
    }
    return prefix(random) + anyCase(random, pick(random, NAMES));
}

// A named length mostly, with "=" or ":", and now and then a name or a separator that is none.
std::string namedLength(std::mt19937& random, const std::string& name) {
    static const std::vector<std::string> SEPARATORS = {"=", ":", "=", ":",  "=", ":",
                                                        "=", ":", "",  "==", ";"};
    return prefix(random) + anyCase(random, name) + pick(random, SEPARATORS) + value(random);
}

std::string namedLength(std::mt19937& random) {
    static const std::vector<std::string> NAMES = {"min", "max", "min",     "max", "min",
                                                   "max", "mi",  "minimum", "maxi"};
    return namedLength(random, pick(random, NAMES));
}

std::string fileName(std::mt19937& random) {
    static const std::vector<std::string> NAMES = {
        "a.txt", "b.txt", "notes.txt", "mixed.txt", "mixed.txt", "empty.txt", "missing.txt",
        "dir",   "-",     "+",         "--",        "-5",        "-1",        "-6",
        "-x",    "-min=", "0",         "80",        "65534",     "70000",     "??",
        "./-5",  "./-",   "./-6",      "a.txt/",    "",          "--width=60"};
    return pick(random, NAMES);
}

// A command line as people type them: help alone now and then; otherwise the version now and
// then, the lengths named or bare, a file name, in some order; and often one change: an
// argument more, one repeated or one left out.
std::vector<std::string> plausibleLine(std::mt19937& random) {
    if (chance(random, 0.06)) {
        // Help, alone or twice.
        static const std::vector<std::string> HELP = {"h", "help", "?"};
        std::vector<std::string> line;
        for (int count = chance(random, 0.3) ? 2 : 1; count > 0; --count) {
            line.push_back(
                chance(random, 0.2) ? "?" : prefix(random) + anyCase(random, pick(random, HELP)));
        }
        return line;
    }
    std::vector<std::string> line;
    if (chance(random, 0.4)) {
        line.push_back(prefix(random) + anyCase(random, pick(random, std::vector<std::string>{
                                                                         "v", "ver", "version"})));
    }
    const double lengths = std::uniform_real_distribution<double>(0, 1)(random);
    if (lengths < 0.35) {
        line.push_back(number(random));
        line.push_back(number(random));
    } else if (lengths < 0.75) {
        if (chance(random, 0.7)) {
            line.push_back(namedLength(random, "min"));
        }
        if (chance(random, 0.7)) {
            line.push_back(namedLength(random, "max"));
        }
        if (chance(random, 0.2)) {
            // One of them again, with a value that passes on its own.
            line.push_back(prefix(random) + anyCase(random, chance(random, 0.5) ? "min=" : "max:") +
                           std::to_string(std::uniform_int_distribution<int>(1, 120)(random)));
        }
    }
    if (chance(random, 0.7)) {
        line.push_back(fileName(random));
    }
    if (chance(random, 0.3) && !line.empty()) {
        const std::size_t at =
            std::uniform_int_distribution<std::size_t>(0, line.size() - 1)(random);
        const std::size_t to =
            std::uniform_int_distribution<std::size_t>(0, line.size() - 1)(random);
        std::swap(line[at], line[to]);
    }
    const double change = std::uniform_real_distribution<double>(0, 1)(random);
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, line.size())(random);
    const auto insert = [&line, at](const std::string& argument) {
        line.insert(line.begin() + static_cast<std::ptrdiff_t>(at), argument);
    };
    if (change < 0.12) {
        insert(helpOrVersion(random));
    } else if (change < 0.24) {
        insert(fileName(random));
    } else if (change < 0.4) {
        insert(namedLength(random));
    } else if (change < 0.5 && at < line.size()) {
        insert(line[at]);  // a parameter given twice, a number or a name that comes again
    } else if (change < 0.6 && at < line.size()) {
        line.erase(line.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return line;
}

// Up to a dozen arguments of any kind, fewer more often.
std::vector<std::string> anyLine(std::mt19937& random) {
    static const std::vector<int> COUNTS = {0, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 5, 6, 7, 8, 10, 12};
    std::vector<std::string> line;
    for (int count = pick(random, COUNTS); count > 0; --count) {
        switch (std::uniform_int_distribution<int>(0, 4)(random)) {
            case 0:
                line.push_back(helpOrVersion(random));
                break;
            case 1:
                line.push_back(namedLength(random));
                break;
            case 2:
                line.push_back(number(random));
                break;
            case 3:
                line.push_back(fileName(random));
                break;
            default:
                line.push_back(line.empty() || chance(random, 0.5) ? fileName(random)
                                                                   : pick(random, line));
                break;
        }
    }
    return line;
}

std::vector<std::string> randomLine(std::mt19937& random) {
    return chance(random, 0.7) ? plausibleLine(random) : anyLine(random);
}

// The random command lines are run in shards, each with a seed of its own, so that ctest runs
// them side by side. Under an emulator or a sanitizer each run takes ten times as long or more;
// a tenth of the lines keeps those builds' tests as short.
constexpr int SHARDS = 12;
constexpr int LINES_A_SHARD = 900;

int linesAShard() {
#if defined(ZEMBAL_ASAN) || defined(ZEMBAL_TSAN)
    const bool slowRuns = true;
#else
    const bool slowRuns = !programRunner().empty();
#endif
    return slowRuns ? LINES_A_SHARD / 10 : LINES_A_SHARD;
}

uint32_t seedOf(int shard) {
    return 20261226u + static_cast<uint32_t>(shard);
}

class RandomCommandLines : public ::testing::TestWithParam<int> {};

TEST_P(RandomCommandLines, WriteWhatTheModelPredicts) {
    if (ON_WINDOWS) {
        GTEST_SKIP() << "the model's files have names Windows does not take";
    }
    std::mt19937 random(seedOf(GetParam()));
    int differences = 0;
    for (int round = 0; round < linesAShard() && differences < 3; ++round) {
        const std::vector<std::string> line = randomLine(random);
        const ::testing::AssertionResult result = asTheModelSays(line);
        EXPECT_TRUE(result) << "shard " << GetParam() << ", line " << round;
        differences += !result;
    }
}

INSTANTIATE_TEST_SUITE_P(Model, RandomCommandLines, ::testing::Range(0, SHARDS));

// The random lines reach every outcome often enough for a difference there to be found: each
// error code, the exception, help, and the text reflowed from a file and from standard input,
// with and without the version line. (The model alone: no program is run.)
TEST(RandomCommandLinesReach, EveryOutcome) {
    std::map<std::string, int> outcomes;
    for (int shard = 0; shard < SHARDS; ++shard) {
        std::mt19937 random(seedOf(shard));
        for (int round = 0; round < LINES_A_SHARD; ++round) {
            ++outcomes[predictRun(randomLine(random), files(), STANDARD_INPUT, "64").outcome];
        }
    }
    std::string seen;
    for (const auto& [outcome, count] : outcomes) {
        seen += "\n  " + outcome + ": " + std::to_string(count);
    }
    for (const char* outcome :
         {"error 1",  "error 2",           "error 3",       "error 6",
          "error 7",  "error 8",           "error 9",       "error 10",
          "error 11", "error 12",          "error 13",      "error 14",
          "error 20", "version, error 20", "exception",     "help",
          "file",     "standard input",    "version, file", "version, standard input"}) {
        EXPECT_GE(outcomes[outcome], 30) << outcome << " is too rare among:" << seen;
    }
}

// The command lines doc/command-line.md and the manual page discuss, those where their earlier
// rules were wrong among them, and the edges of each rule.
const std::vector<std::vector<std::string>> DISCUSSED = {
    // The version line comes before error 20 only.
    {"-v", "-min=90"},
    {"-v", "missing.txt"},
    {"-v", "dir"},
    {"-v", "-min=-3"},
    {"-v", "-h"},
    // A parameter after a lone file name; after a bare pair it counts.
    {"a.txt", "-v"},
    {"notes.txt", "-min=66"},
    {"60", "70", "a.txt", "-v"},
    {"-v", "a.txt"},
    {"60", "70", "a.txt", "-min=5"},
    // Numbers in the file name's place and after it are range-checked.
    {"-5", "70000"},
    {"-5", "65534"},
    {"22", "47", "a.txt", "70000"},
    {"22", "47", "a.txt", "65534"},
    {"5", "8", "70000"},
    {"5", "8", "65535"},
    {"70000", "80"},
    // A lone "-", "+", empty or 309-digit free argument, also where a file of that name exists.
    {"-"},
    {"+"},
    {""},
    {"./-"},
    {DIGITS_309_BEYOND},
    {DIGITS_309_FITS},
    {"a.txt", "-"},
    {"a.txt", "+"},
    {"a.txt", ""},
    // Dash-leading names after a bare pair or a passed-over number.
    {"5", "8", "-6"},
    {"-5", "-6"},
    {"5", "8", "./-5"},
    {"-5", "-v"},
    {"-5", "80"},
    {"-5", "60", "70"},
    // Empty values and named lengths without one.
    {"-min="},
    {"-min=", "a.txt"},
    {"-min", "a.txt"},
    {"-min=+"},
    {"-min=-"},
    {"-min=7x"},
    {"-MIN==5"},
    // A negative second bare number.
    {"10", "-5", "a.txt"},
    // Codes 6 and 7, and the argument their message names.
    {"5", "-min=3", "a.txt"},
    {"5", "-max=90", "a.txt"},
    {"5", "10", "-max=90", "a.txt"},
    {"-max=90", "5", "10", "a.txt"},
    {"60", "a.txt"},
    {"60", "-v"},
    // The first error in argument order wins, and the exception wins over all.
    {"-min=-3", "-max=7x"},
    {"-max=7x", "-min=-3"},
    {"-h", "-min=-5"},
    {"-h", "-h", "-v"},
    {"-h", "-v", "-v"},
    {"-min=0", "-max=100000"},
    {"-min=0", "-max=100"},
    {"-max=7x", "+"},
    {"-min=abc", "-"},
    // The shapes of help, version and the named lengths.
    {"?"},
    {"-?"},
    {"---?"},
    {"??"},
    {"--hElP"},
    {"---help"},
    {"-HELPS"},
    {"-Ver", "a.txt"},
    {"-vers", "a.txt"},
    {"--MIN:3", "-max=5", "mixed.txt"},
    {"-H=1"},
    // -1 is no number; -2 is passed over; the reading of large numbers.
    {"-1", "a.txt"},
    {"-2", "a.txt"},
    {"-1"},
    {"-max=2147483647"},
    {"-max=2147483648"},
    {"-max=-2147483648"},
    {"-max=-2147483649"},
    {"-min=" + DIGITS_309_ALMOST},
    {"-min=" + DIGITS_309_BEYOND},
    {"-min=" + BELOW_DOUBLE_BOUND},
    {"-min=" + DOUBLE_BOUND},
    {"-max=-" + BELOW_DOUBLE_BOUND},
    {"-max=-" + DOUBLE_BOUND},
    {"-min=+72", "-max=0080", "notes.txt"},
    // Errors 1 and 2 show the number as read, not as typed.
    {"-max=+070000"},
    {"-min=-007"},
    {"5", "8", "+070000"},
    {"-max=065534", "a.txt"},
    // Several kinds repeated: the first in the order help, version, minimum, maximum.
    {"-max=3", "-max=4", "-v", "-v"},
    {"-max=3", "-max=4", "-min=1", "-min=2"},
    {"-max=1", "-max=2", "-v", "-v", "-h", "-h"},
    {"-v", "-v", "-h"},
    {"-v", "-v", "-min=-1"},
    // A message cut after 511 bytes, and one of 511 bytes.
    {"-min=x" + std::string(471, '0') + "y"},
    {"-min=x" + std::string(472, '0') + "y"},
    // Zero lengths and the order of the two.
    {"0", "10", "a.txt"},
    {"1", "10", "a.txt"},
    {"-max=0", "-min=0"},
    {"-0", "80"},
    {"72", "72"},
    {"72", "73", "mixed.txt"},
    // Lengths past 32767.
    {"-min=5", "-max=32772", "mixed.txt"},
    {"-min=5", "-max=32773", "mixed.txt"},
    {"-min=7", "-max=32768", "mixed.txt"},
    {"-min=32767", "-max=32768", "mixed.txt"},
    {"-min=32768", "-max=32769", "mixed.txt"},
    {"-min=40000", "-max=40001"},
    {"3", "5", "mixed.txt"},
    {"1", "2", "mixed.txt"},
};

TEST(DiscussedCommandLines, WriteWhatTheModelPredicts) {
    if (ON_WINDOWS) {
        GTEST_SKIP() << "the model's files have names Windows does not take";
    }
    for (const std::vector<std::string>& line : DISCUSSED) {
        EXPECT_TRUE(asTheModelSays(line));
    }
}

// More arguments than the count allows: the model's step 1 against the program's.
TEST(DiscussedCommandLines, MoreArgumentsThanTheCountAllows) {
    if (ON_WINDOWS) {
        GTEST_SKIP() << "a Windows command line holds fewer";
    }
    EXPECT_TRUE(asTheModelSays(std::vector<std::string>(32767, "a.txt")));
    EXPECT_TRUE(asTheModelSays(std::vector<std::string>(32766, "a.txt")));
}

}  // namespace
}  // namespace zembal::test
