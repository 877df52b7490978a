// The examples of every document, run as they stand against the program this build made, so
// that neither the documents nor the program can change alone. The documents are the one list
// that CMake gives (ZEMBAL_DOCUMENTS): the README, doc/*.md, BUILDING.md, CONTRIBUTING.md and the
// manual page.
//
// In a Markdown document an example is a ```console block; in the manual page, an .EX/.EE block,
// read after its roff escapes are undone. In both, a line "$ COMMAND" is a command for /bin/sh, the
// lines after it up to the next command are what it writes on standard output, and a last line
// "[exit status N]" is its exit status, 0 where there is none. The commands of a block run one
// after another in a directory of their own that holds the fixtures below, with `zembal` on the
// PATH standing for the program under test, in the default counting mode unless the command sets
// ZEMBAL_COUNT itself (`ZEMBAL_COUNT=columns zembal 5 10`). A version line naming "(64 bit)" names
// the width of the build under test instead.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "bytes.hpp"
#include "e2e_fixtures.hpp"
#include "run_program.hpp"

namespace zembal::test {
namespace {

struct Example {
    std::string command;
    std::string output;
    int status = 0;
};

struct ExampleBlock {
    std::string document;
    std::string section;  // the heading it stands under
    int index = 0;        // among the section's blocks, from 1
    int line = 0;         // of its first command
    std::vector<Example> examples;
};

// The files every block finds in its directory: the Before text of the README, and two short
// files for the examples that name several.
const std::vector<std::pair<std::string, std::string>> FIXTURES = {
    {"notes.txt",
     "The quick brown fox jumps over the lazy dog while the farmer sleeps under the old oak tree "
     "in the afternoon sun of a long summer.\n"},
    {"a.txt", "alpha\n"},
    {"b.txt", "beta\n"},
};

std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A manual page's line as a reader sees it: the escapes the page uses in its examples undone.
std::string withoutRoffEscapes(const std::string& line) {
    static const std::vector<std::pair<std::string, std::string>> ESCAPES = {
        {"\\-", "-"},  {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\(rs", "\\"},
        {"\\e", "\\"}, {"\\&", ""},    {"\\ ", " "},
    };
    std::string plain;
    for (std::size_t at = 0; at < line.size();) {
        bool replaced = false;
        for (const auto& [escape, text] : ESCAPES) {
            if (line.compare(at, escape.size(), escape) == 0) {
                plain += text;
                at += escape.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            plain += line[at++];
        }
    }
    return plain;
}

// Gathers the commands of one block's lines, from `first` on, into `block`.
void readBlock(const std::vector<std::string>& lines, std::size_t first, std::size_t end,
               ExampleBlock& block) {
    static const std::string STATUS = "[exit status ";
    for (std::size_t at = first; at < end; ++at) {
        const std::string& line = lines[at];
        if (line.compare(0, 2, "$ ") == 0) {
            if (block.examples.empty()) {
                block.line = static_cast<int>(at + 1);
            }
            block.examples.push_back({line.substr(2), "", 0});
        } else if (block.examples.empty()) {
            throw std::runtime_error(block.document + ":" + std::to_string(at + 1) +
                                     ": output before any command");
        } else if (line.compare(0, STATUS.size(), STATUS) == 0 && line.back() == ']') {
            block.examples.back().status = std::stoi(line.substr(STATUS.size()));
        } else {
            block.examples.back().output += line + "\n";
        }
    }
}

// The heading that each line of a Markdown text stands under: the last line of "#" signs and a
// title before it, outside the code blocks (whose comments begin with "#" too).
std::vector<std::string> markdownSections(const std::vector<std::string>& lines) {
    std::vector<std::string> sections;
    std::string section;
    bool inCode = false;
    for (const std::string& line : lines) {
        if (line.compare(0, 3, "```") == 0) {
            inCode = !inCode;
        } else if (!inCode && line.compare(0, 1, "#") == 0) {
            section = line.substr(std::min(line.find_first_not_of('#') + 1, line.size()));
        }
        sections.push_back(section);
    }
    return sections;
}

// The same for a manual page: the last .SH or .SS line's title, without its quotes.
std::vector<std::string> manualSections(const std::vector<std::string>& lines) {
    std::vector<std::string> sections;
    std::string section;
    for (const std::string& line : lines) {
        if (line.compare(0, 4, ".SH ") == 0 || line.compare(0, 4, ".SS ") == 0) {
            section.clear();
            for (const char byte : line.substr(4)) {
                if (byte != '"') {
                    section += byte;
                }
            }
        }
        sections.push_back(section);
    }
    return sections;
}

// The blocks between the lines `opening` and `closing`, with `plain` making a line what a
// reader sees, each with its section and its place among the section's blocks.
std::vector<ExampleBlock> blocksOf(const std::string& document, std::vector<std::string> lines,
                                   const std::string& opening, const std::string& closing,
                                   std::string (*plain)(const std::string&),
                                   const std::vector<std::string>& sections) {
    for (std::string& line : lines) {
        line = plain(line);
    }
    std::vector<ExampleBlock> blocks;
    std::map<std::string, int> blocksInSection;
    for (std::size_t at = 0; at < lines.size(); ++at) {
        if (lines[at] != opening) {
            continue;
        }
        std::size_t end = at + 1;
        while (end < lines.size() && lines[end] != closing) {
            ++end;
        }
        ExampleBlock block{document, sections[at], 0, 0, {}};
        readBlock(lines, at + 1, end, block);
        if (!block.examples.empty()) {
            block.index = ++blocksInSection[block.section];
            blocks.push_back(block);
        }
        at = end;
    }
    return blocks;
}

std::string asItStands(const std::string& line) {
    return line;
}

// The documents whose examples run, as paths from the source directory, in CMake's order.
std::vector<std::string> documents() {
    std::vector<std::string> paths;
    std::istringstream list(ZEMBAL_DOCUMENTS);
    for (std::string path; std::getline(list, path, ',');) {
        paths.push_back(path);
    }
    return paths;
}

bool isManualPage(const std::string& path) {
    return path.size() > 2 && path.compare(path.size() - 2, 2, ".1") == 0;
}

// The example blocks of the document at `path`: a manual page's .EX/.EE blocks, a Markdown
// document's ```console blocks.
std::vector<ExampleBlock> blocksOfDocument(const std::string& path) {
    const std::vector<std::string> lines = linesOf(std::string(ZEMBAL_SOURCE_DIR) + "/" + path);
    if (isManualPage(path)) {
        return blocksOf(path, lines, ".EX", ".EE", withoutRoffEscapes, manualSections(lines));
    }
    return blocksOf(path, lines, "```console", "```", asItStands, markdownSections(lines));
}

std::vector<ExampleBlock> allBlocks() {
    std::vector<ExampleBlock> blocks;
    for (const std::string& path : documents()) {
        const std::vector<ExampleBlock> own = blocksOfDocument(path);
        blocks.insert(blocks.end(), own.begin(), own.end());
    }
    return blocks;
}

// `expected` as the build under test writes it: its own width in the version line.
std::string forThisBuild(std::string expected) {
    const std::string documented = "(64 bit)", own = "(" + WIDTH + " bit)";
    for (std::size_t at = 0; (at = expected.find(documented, at)) != std::string::npos;) {
        expected.replace(at, documented.size(), own);
        at += own.size();
    }
    return expected;
}

// A directory with the fixtures and a bin/zembal that runs the program under test, under
// programRunner() where there is one; removed with it. Where it cannot be made, its path is empty
// and error() tells why.
class ExampleDirectory {
public:
    ExampleDirectory() : directory_(makeTemporaryDirectory("zembal-docs", error_)) {
        if (directory_.empty()) {
            return;
        }
        for (const auto& [name, content] : FIXTURES) {
            std::ofstream(directory_ + "/" + name, std::ios::binary) << content;
        }
        ::mkdir(bin().c_str(), 0755);
        const std::string runner = bin() + "/zembal";
        std::ofstream(runner) << "#!/bin/sh\nexec " << programRunner() << " '" << PROGRAM
                              << "' \"$@\"\n";
        ::chmod(runner.c_str(), 0755);
    }
    ExampleDirectory(const ExampleDirectory&) = delete;
    ExampleDirectory& operator=(const ExampleDirectory&) = delete;
    ~ExampleDirectory() {
        if (!directory_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(directory_, ignored);
        }
    }

    const std::string& path() const { return directory_; }
    std::string bin() const { return directory_ + "/bin"; }
    const std::string& error() const { return error_; }

private:
    std::string error_;
    std::string directory_;
};

// Shown by ctest: where the block stands.
void PrintTo(const ExampleBlock& block, std::ostream* out) {
    *out << block.document << ":" << block.line;
}

class DocumentExample : public ::testing::TestWithParam<ExampleBlock> {};

TEST_P(DocumentExample, WritesWhatTheDocumentShows) {
    if (ON_WINDOWS) {
        GTEST_SKIP() << "the documents show what the POSIX builds write";
    }
    const ExampleBlock& block = GetParam();
    // The counting mode is the example's to set: one from the caller's environment would change
    // the bytes that the examples of the default mode show (the runner leaves ZEMBAL_THREADS out
    // the same way).
    ::unsetenv("ZEMBAL_COUNT");
    const ExampleDirectory directory;
    ASSERT_FALSE(directory.path().empty()) << directory.error();
    for (const Example& example : block.examples) {
        Invocation invocation;
        invocation.arguments = {"-c", example.command};
        invocation.directory = directory.path();
        invocation.environment = {
            "PATH=" + directory.bin() + ":" + fromEnvironment("PATH", "/usr/bin:/bin"), "LC_ALL=C"};
        invocation.direct = true;
        const RunResult run = runProgram("/bin/sh", invocation);
        SCOPED_TRACE(block.document + ":" + std::to_string(block.line) + ": $ " + example.command);
        EXPECT_FALSE(run.timedOut);
        EXPECT_TRUE(sameBytes(forThisBuild(example.output), run.output));
        EXPECT_EQ(run.status, example.status);
        EXPECT_EQ(run.errors, "");
    }
}

// The test's name: the document, the section and the block's place in it, such as
// README_md_Command_line_2, which an edit elsewhere in the document leaves as it is.
std::string blockName(const ::testing::TestParamInfo<ExampleBlock>& info) {
    return asTestName(info.param.document + "_" + info.param.section + "_" +
                      std::to_string(info.param.index));
}

INSTANTIATE_TEST_SUITE_P(Documents, DocumentExample, ::testing::ValuesIn(allBlocks()), blockName);

// The reading itself: a document that lost its examples, or markup the reader does not take,
// would leave the table above empty or short without failing it. The fewest blocks each document
// holds; CONTRIBUTING.md shows commands of its own, none of them the program's.
const std::map<std::string, int> FEWEST_BLOCKS = {
    {"README.md", 6},          {"doc/command-line.md", 15}, {"doc/counting.md", 15},
    {"doc/performance.md", 4}, {"BUILDING.md", 1},          {"CONTRIBUTING.md", 0},
    {"man/zembal.1", 5},
};

TEST(DocumentExamples, EveryDocumentHasThem) {
    std::map<std::string, int> counted;
    for (const ExampleBlock& block : allBlocks()) {
        ++counted[block.document];
    }
    for (const std::string& path : documents()) {
        const auto fewest = FEWEST_BLOCKS.find(path);
        ASSERT_NE(fewest, FEWEST_BLOCKS.end())
            << path << " is a document the table of the fewest blocks does not know";
        EXPECT_GE(counted[path], fewest->second) << path;
    }
}

// The list CMake gives holds every document the table names, and so the build depends on each.
TEST(DocumentExamples, EveryDocumentIsListed) {
    const std::vector<std::string> listed = documents();
    for (const auto& [path, fewest] : FEWEST_BLOCKS) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), path), listed.end())
            << path << " is not among the documents CMake lists";
    }
}

// Every ```console block of a Markdown document is read: one that holds no command would be left
// out of the table without a word.
TEST(DocumentExamples, NoConsoleBlockIsEmpty) {
    for (const std::string& path : documents()) {
        if (isManualPage(path)) {
            continue;
        }
        const std::vector<std::string> lines = linesOf(std::string(ZEMBAL_SOURCE_DIR) + "/" + path);
        int opened = 0;
        for (const std::string& line : lines) {
            opened += line == "```console";
        }
        int read = 0;
        for (const ExampleBlock& block : blocksOfDocument(path)) {
            read += !block.examples.empty();
        }
        EXPECT_EQ(read, opened) << path;
    }
}

TEST(DocumentExamples, RoffEscapesAreUndone) {
    EXPECT_EQ(withoutRoffEscapes(R"($ printf \(aqa\ebn\(aq | zembal \-v \&.)"),
              R"($ printf 'a\bn' | zembal -v .)");
}

}  // namespace
}  // namespace zembal::test
