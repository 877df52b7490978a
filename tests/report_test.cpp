/*
 * Checks the bytes and the answer that the error reports give for parameter sets with an error
 * code. A table pairs sets with the second line expected and the bool returned, and a captured
 * output shows both what was written and in which pieces, as the header has to go out before the
 * message. The report made from a file name alone is held against the one made from a set. The
 * last test runs the copying code in a child process short of address space, where the failed copy
 * has to surface as std::bad_alloc after the header is written.
 */
#include "report.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "limited_child.hpp"
#include "sanitizers.hpp"
#include "support.hpp"

namespace zembal {
namespace {

using test::record;
using test::sameBytes;

// One set and what its report should give. The header line is not part of a row, since the test
// builds it from the set's code.
struct ReportCase {
    const char* name;
    ParameterSet set;
    std::string message;  // the second line, without its newline
    // In the table, true goes with a message that names what the set holds, and false with those
    // that begin with "Undefined": an unknown code, or a known one whose argument, kind or file
    // name is not there.
    bool result;
};

// A set that failed with the code numbered `code`, concerning `errorKind`.
ParameterSet failed(int16_t code, std::optional<ParamKind> errorKind,
                    std::vector<ArgumentRecord> records = {}, uint32_t minLength = 72,
                    uint32_t maxLength = 80, std::string fileName = "") {
    // The status and the lengths are written after setOf, so they hold whatever it put there. They
    // are not derived from the records, which lets a row combine values that contradict each
    // other.
    ParameterSet set = test::setOf(std::move(records));
    // The cast lets numbers through that name no error, such as -3, 15 and 32767, to reach the
    // message for undefined errors.
    set.status.errorCode = static_cast<ErrorCode>(code);
    set.status.errorKind = errorKind;
    set.status.fileName = std::move(fileName);
    set.minLength = minLength;
    set.maxLength = maxLength;
    return set;
}

// Longer than the 511 bytes a message can have, so any message that quotes it is cut. Defined
// above the table because the table's initialization reads it.
const std::string LONG_TEXT = std::string(600, 'p');

// A record's second argument is its mark: the report looks for the record whose mark equals the
// set's code. Messages are compared byte for byte, so their spelling, quotes and spaces have to
// stay in step with the report's own text. Too big values are printed unsigned: -5 becomes 2^32 -
// 5 = 4294967291, and the -1 of an unmarked set 4294967295. In the cut row, "Unrecognized
// parameter '" takes 24 bytes, which leaves 511 - 24 = 487 of the argument and no room for the
// closing quote.
const std::vector<ReportCase> REPORT_CASES = {
    {"negative code", failed(-3, std::nullopt), "Undefined error : Error code=-3", false},
    {"unknown code", failed(15, std::nullopt), "Undefined error : Error code=15", false},
    {"largest code", failed(32767, std::nullopt), "Undefined error : Error code=32767", false},
    // 1 and 2: the value of the marked record, the name from the error kind.
    {"negative minimum",
     failed(1, ParamKind::KIND_MIN, {record(ParamKind::KIND_MIN, 1, "-MIN=-5", -5)}, -5u),
     "Negative value '-5' of parameter 'MIN' '", true},
    {"negative, other kind",
     failed(1, ParamKind::KIND_UNKNOWN, {record(ParamKind::KIND_UNKNOWN, 1, "x", -7)}),
     "Negative value '-7' of parameter 'MAX' '", true},
    {"too big maximum",
     failed(2, ParamKind::KIND_MAX, {record(ParamKind::KIND_MAX, 2, "-MAX=65535", 65535)}),
     "Too big value '65535' of parameter 'MAX' ", true},
    {"too big bare number",
     failed(2, ParamKind::KIND_UNKNOWN,
            {record(ParamKind::KIND_MIN, 0, "5", 5),
             record(ParamKind::KIND_UNKNOWN, 2, "70000", 70000)},
            72, 99),
     "Too big value '70000' of parameter 'MAX' ", true},
    {"too big minimum, first marked record",
     failed(2, ParamKind::KIND_MIN,
            {record(ParamKind::KIND_MIN, 2, "-MIN=70000", 70000),
             record(ParamKind::KIND_MIN, 2, "-MIN=90000", 90000)},
            90000),
     "Too big value '70000' of parameter 'MIN' ", true},
    {"too big, unsigned",
     failed(2, ParamKind::KIND_MAX, {record(ParamKind::KIND_MAX, 2, "-MAX=-1", -5)}),
     "Too big value '4294967291' of parameter 'MAX' ", true},
    // With no record marked, -1 (no value) is what they name.
    {"negative, unmarked",
     failed(1, ParamKind::KIND_MIN, {record(ParamKind::KIND_MIN, 0, "-MIN=-5", -5)}),
     "Negative value '-1' of parameter 'MIN' '", true},
    {"too big, unmarked", failed(2, ParamKind::KIND_MAX),
     "Too big value '4294967295' of parameter 'MAX' ", true},
    // 3, 6, 7 and 9: the marked argument's text, or a fallback.
    {"not numeric",
     failed(3, ParamKind::KIND_UNKNOWN, {record(ParamKind::KIND_UNKNOWN, 3, "-MIN=abc")}),
     "Not numerial value of parameter: -MIN=abc", true},
    {"not numeric, unmarked", failed(3, ParamKind::KIND_UNKNOWN),
     "Undefined error reason. Error: Not numerical value of parameter", false},
    {"too many",
     failed(6, std::nullopt,
            {record(ParamKind::KIND_UNKNOWN, 0, "-min=5"),
             record(ParamKind::KIND_UNKNOWN, 6, "86", 86)}),
     "Too many parameters. The last auxiliary parameter '86'", true},
    {"too many, unmarked", failed(6, ParamKind::KIND_HELP, {record(ParamKind::KIND_HELP, 0, "-h")}),
     "Undefined error reason. Error: Too many parameters", false},
    {"pair incomplete", failed(7, std::nullopt, {record(ParamKind::KIND_UNKNOWN, 7, "86", 86)}),
     "Requires two numerical values (for min and max lengths), but provided only one '86'", true},
    {"pair incomplete, unmarked", failed(7, std::nullopt),
     "Undefined error reason. Error: Required two numerical parameters, but provided only one",
     false},
    {"unknown parameter",
     failed(9, ParamKind::KIND_UNKNOWN, {record(ParamKind::KIND_UNKNOWN, 9, "-x")}),
     "Unrecognized parameter '-x'", true},
    {"unknown parameter, unmarked", failed(9, ParamKind::KIND_UNKNOWN),
     "Undefined error reason. Error: Unknown parameter", false},
    {"an argument of 600 bytes is cut after 511",
     failed(9, ParamKind::KIND_UNKNOWN, {record(ParamKind::KIND_UNKNOWN, 9, LONG_TEXT)}),
     "Unrecognized parameter '" + LONG_TEXT.substr(0, 487), true},
    {"percent signs are printed as they stand",
     failed(9, ParamKind::KIND_UNKNOWN, {record(ParamKind::KIND_UNKNOWN, 9, "%s%n%x%d%%")}),
     "Unrecognized parameter '%s%n%x%d%%'", true},
    // 8: the first length whose value is 0.
    {"zero",
     failed(
         8, std::nullopt,
         {record(ParamKind::KIND_UNKNOWN, 0, "0", 0), record(ParamKind::KIND_MAX, 0, "-max=9", 9),
          record(ParamKind::KIND_MIN, 0, "-MIN=0", 0),
          record(ParamKind::KIND_MAX, 0, "--max:0", 0)},
         0, 0),
     "Value of '-MIN=0' parameter is zero", true},
    {"zero, no such length", failed(8, std::nullopt, {record(ParamKind::KIND_UNKNOWN, 0, "0", 0)}),
     "Undefined error reason. Error: Value of parameter is zero\xEB", false},
    // 10: the two lengths.
    {"conflict", failed(10, std::nullopt, {}, 80, 72),
     "Conflicting values of MIN and MAX parameters. MIN=80, o MAX=72", true},
    {"conflict, large", failed(10, std::nullopt, {}, 70000, 80),
     "Conflicting values of MIN and MAX parameters. MIN=70000, o MAX=80", true},
    // 11 to 14: the kind comes from the error kind, not from the code.
    {"repeated minimum",
     failed(13, ParamKind::KIND_MIN,
            {record(ParamKind::KIND_MIN, 0, "-MIN=10", 10),
             record(ParamKind::KIND_MAX, 0, "-max=30", 30),
             record(ParamKind::KIND_MIN, 0, "--min:20", 20)}),
     "Parameter allowed only once. MIN occurs more then one time: -MIN=10; --min:20", true},
    {"repeated help",
     failed(11, ParamKind::KIND_HELP,
            {record(ParamKind::KIND_HELP, 0, "-h"), record(ParamKind::KIND_HELP, 0, "?")}),
     "Parameter allowed only once. HELP occurs more then one time: -h; ?", true},
    {"repeated version",
     failed(
         12, ParamKind::KIND_VERSION,
         {record(ParamKind::KIND_VERSION, 0, "-v"), record(ParamKind::KIND_VERSION, 0, "--VER")}),
     "Parameter allowed only once. VERSION occurs more then one time: -v; --VER", true},
    {"repeated maximum named by kind",
     failed(14, ParamKind::KIND_MIN,
            {record(ParamKind::KIND_MIN, 0, "-min=1", 1),
             record(ParamKind::KIND_MAX, 0, "-max=2", 2)}),
     "Parameter allowed only once. MIN occurs more then one time: -min=1", true},
    {"repeated, no kind name",
     failed(11, ParamKind::KIND_UNKNOWN, {record(ParamKind::KIND_HELP, 0, "-h")}),
     "Undefined repeated parameter. Error Repeated parameter: ", false},
    {"repeated, kind of the file", failed(12, ParamKind::KIND_FILE),
     "Undefined repeated parameter. Error Repeated parameter: ", false},
    {"repeated, texts cut after 511 bytes",
     failed(13, ParamKind::KIND_MIN,
            {record(ParamKind::KIND_MIN, 0, LONG_TEXT), record(ParamKind::KIND_MIN, 0, "b")}),
     ("Parameter allowed only once. MIN occurs more then one time: " + LONG_TEXT).substr(0, 511),
     true},
    // 20: the file name.
    {"cannot open", failed(20, ParamKind::KIND_FILE, {}, 72, 80, "notes.txt"),
     "Can open the file 'notes.txt'. File does not exist, no access, it not extual or for other reason",
     true},
    {"cannot open, percent", failed(20, ParamKind::KIND_FILE, {}, 72, 80, "100%s.txt"),
     "Can open the file '100%s.txt'. File does not exist, no access, it not extual or for other reason",
     true},
    {"cannot open, no name", failed(20, ParamKind::KIND_FILE),
     "Undefined error reason. Error: Can not open a file", false},
    {"cannot open, long name", failed(20, ParamKind::KIND_FILE, {}, 72, 80, LONG_TEXT),
     ("Can open the file '" + LONG_TEXT).substr(0, 511), true},
};

using test::Capture;

// Some rows turn on which records are picked. For zero, the "0" of unknown kind and "-max=9" are
// passed over, and "-MIN=0" is named before "--max:0". For a repeated MIN, "-MIN=10" and
// "--min:20" are joined by "; " and the "-max=30" between them is left out. Code 14 with the kind
// KIND_MIN lists the MIN records, so the kind decides and not the number.
TEST(ReportError, CasesTable) {
    for (const ReportCase& c : REPORT_CASES) {
        SCOPED_TRACE(c.name);
        // A new capture for each row, so that what it holds comes from one report.
        Capture captured;
        Output out = captured.output();
        EXPECT_EQ(reportError(c.set, out), c.result);
        // The code is printed as a signed decimal number: -3 gives "KLAIDA: -3".
        const std::string header =
            "KLAIDA: " + std::to_string(numberOf(c.set.status.errorCode)) + "\n";
        // Compares the whole output, so anything written after the message's newline fails as
        // well.
        EXPECT_TRUE(sameBytes(header + c.message + "\n", captured.written));
        // ASSERT, because the next line reads the first element. A wrong number of flushes
        // therefore ends the test with the remaining rows not run.
        ASSERT_EQ(captured.flushes.size(), 2u);
        EXPECT_EQ(captured.flushes[0], header);  // the header goes out on its own, first
        // Checks the table and not the report: an expected message must fit the buffer with one
        // byte left for the NUL. The cut rows reach the bound exactly, at 511.
        EXPECT_LE(c.message.size(), MESSAGE_BUFFER_SIZE - 1);
    }
}

// A set whose code is 0 has not failed, whatever else it holds.
TEST(ReportError, SetThatHasNotFailedWritesNothing) {
    Capture captured;
    Output out = captured.output();
    // A marked record and a kind are there on purpose: with code 9 this set gives "Unrecognized
    // parameter '-x'", so the code alone keeps the report silent.
    const ParameterSet set =
        failed(0, ParamKind::KIND_UNKNOWN, {record(ParamKind::KIND_UNKNOWN, 9, "-x")});
    EXPECT_FALSE(set.status.failed());
    // True although nothing is written, so the result does not tell whether there was output.
    EXPECT_TRUE(reportError(set, out));
    EXPECT_EQ(captured.written, "");
}

// Error 20 from the file name alone, as the set of a failed open would give it.
TEST(ReportCannotOpen, NamesTheFileAsTheSetsReportDoes) {
    // A plain name, one with a percent sign that must not act as a format, an empty one that gets
    // the fallback text, and one long enough to be cut.
    for (const std::string& name :
         {std::string("notes.txt"), std::string("100%s.txt"), std::string(""), LONG_TEXT}) {
        // Keeps the trace short for the name of 600 bytes. On the empty name substr(0, 20) is
        // valid and gives an empty string.
        SCOPED_TRACE(name.substr(0, 20));
        Capture fromName, fromSet;
        Output nameOut = fromName.output(), setOut = fromSet.output();
        const bool named = reportCannotOpen(name, nameOut);
        EXPECT_EQ(named, reportError(failed(20, ParamKind::KIND_FILE, {}, 72, 80, name), setOut));
        // Without a name the report has nothing to name and answers false, as in the table's row
        // without a name.
        EXPECT_EQ(named, !name.empty());
        // Comparing the flushes covers both the bytes and the way they are split between header
        // and message.
        EXPECT_EQ(fromName.flushes, fromSet.flushes);
    }
}

TEST(KindName, NamesTheFourParameterKinds) {
    // The casts make kinds that have no name of their own here, among them both ends of the 16-bit
    // range. For these, as for KIND_UNKNOWN and KIND_FILE, an empty name is expected, and on it
    // rests the table's "Undefined repeated parameter" message.
    const std::vector<std::pair<ParamKind, std::string>> cases = {
        {ParamKind::KIND_HELP, "HELP"},     {ParamKind::KIND_VERSION, "VERSION"},
        {ParamKind::KIND_MIN, "MIN"},       {ParamKind::KIND_MAX, "MAX"},
        {ParamKind::KIND_UNKNOWN, ""},      {ParamKind::KIND_FILE, ""},
        {static_cast<ParamKind>(5), ""},    {static_cast<ParamKind>(-32768), ""},
        {static_cast<ParamKind>(32767), ""}};
    for (const auto& [kind, name] : cases) {
        EXPECT_EQ(kindName(kind), name) << static_cast<int>(kind);
    }
}

TEST(ToCString, CopiesTheBytesAndAddsANul) {
    // The length 3 is given because the constructor would otherwise stop at the NUL inside the
    // literal. The copy has to carry that NUL along, so it must go by the text's size and not by
    // strlen.
    for (const std::string& text : {std::string(), std::string("abc"), std::string("a\0b", 3)}) {
        char* block = toCString(text);
        // For the empty text this compares no bytes, and the check of the NUL below is what tests
        // it.
        EXPECT_EQ(std::memcmp(block, text.data(), text.size()), 0);
        EXPECT_EQ(block[text.size()], '\0');
        // The caller owns the block and gives it back with free, not delete[]. The checks above
        // are EXPECTs, so this line is reached even when one fails.
        std::free(block);
    }
}

// What a child that has no room left for a copy answers.
enum ChildAnswer { THREW = 0, DID_NOT_THROW = 1, WROTE_OTHER_BYTES = 2 };

// Hands `attempt` a text of 64 MiB in a child whose address space then has no room for a copy
// of it, and returns the child's answer (see inChildWithAddressSpace).
int answerWithoutRoomForACopy(ChildAnswer (*attempt)(std::string)) {
    // Built before the child's limit is in force, as afterwards there would be no room for it.
    std::string text(64u << 20, 't');
    // 16 MiB is far less than the 64 MiB a second copy needs, yet leaves room for small
    // allocations such as the header. The text is moved into attempt: copying it would throw while
    // the parameter is made, outside the try block inside attempt.
    return test::inChildWithAddressSpace(16u << 20, [&] { return attempt(std::move(text)); });
}

// toCString answers a failed allocation with std::bad_alloc, never with a null block; and the
// report, whose message needs such a copy, has its header out before the exception leaves it.
TEST(ToCString, NoRoomForTheCopy) {
#if defined(ZEMBAL_ASAN) || defined(ZEMBAL_TSAN)
    GTEST_SKIP() << "the sanitizer reserves more address space than any low limit allows";
#endif
    // The lambdas capture nothing, so they convert to plain function pointers. All they need comes
    // in as the text, and all they find goes out as the answer.
    const struct {
        const char* name;
        ChildAnswer (*attempt)(std::string);
    } cases[] = {
        {"toCString",
         [](std::string text) {
             try {
                 std::free(toCString(text));  // a view of the text: only its own copy is made
             } catch (const std::bad_alloc&) {
                 return THREW;
             }
             return DID_NOT_THROW;
         }},
        {"the report of a file name that cannot be copied",
         [](std::string text) {
             // The capture lives in the child along with the report, so what was written has to be
             // judged there and turned into a number.
             Capture captured;
             Output out = captured.output();
             try {
                 // The text is moved into failed and from there into the set, so building the set
                 // needs no second block of 64 MiB. If it did, the exception would come before the
                 // report started, with nothing written, and the answer would be
                 // WROTE_OTHER_BYTES.
                 reportError(failed(20, ParamKind::KIND_FILE, {}, 72, 80, std::move(text)), out);
             } catch (const std::bad_alloc&) {
                 // The exception alone is not enough: the complete header and nothing after it
                 // must have been written.
                 return captured.written == "KLAIDA: 20\n" ? THREW : WROTE_OTHER_BYTES;
             }
             return DID_NOT_THROW;
         }},
        {"the report of error 20 from a file name that cannot be copied",
         [](std::string text) {
             Capture captured;
             Output out = captured.output();
             try {
                 // Here the name is passed as it is. A copy made before the header went out would
                 // leave the capture empty and show as WROTE_OTHER_BYTES.
                 reportCannotOpen(text, out);
             } catch (const std::bad_alloc&) {
                 return captured.written == "KLAIDA: 20\n" ? THREW : WROTE_OTHER_BYTES;
             }
             return DID_NOT_THROW;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a child and a text of its own, so a limit or a failed allocation in one
        // does not touch the next.
        const int answer = answerWithoutRoomForACopy(c.attempt);
        if (answer == test::NO_LIMIT) {
            // Leaves the whole test and not just this case, since a system that does not hold the
            // limit would not do so for the others either.
            GTEST_SKIP() << "this system does not hold a process to a limit on its address space";
        }
        EXPECT_EQ(answer, THREW) << "1: the copy was made against the limit; 2: the report wrote "
                                    "other bytes than its header; above 128: a signal";
    }
}

}  // namespace
}  // namespace zembal
