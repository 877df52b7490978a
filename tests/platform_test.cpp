// The processor count, read from stand-ins for /proc/self and /sys/fs/cgroup: the affinity mask,
// cgroup v1 and v2 quotas, a group nested in a limited one, and files that are missing or say
// something else. The input's handles and its read errors, the address space left, threads.
#include "platform.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "limited_child.hpp"
#include "sanitizers.hpp"

namespace zembal {
namespace {

// A directory of its own under TMPDIR, removed with the test's end.
class TemporaryDirectory {
public:
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and pattern holds the real
    // name only after the call. On failure path_ stays empty and the test is marked as failed.
    // ADD_FAILURE does not end the test, and the ASSERT macros cannot be used in a constructor.
    TemporaryDirectory() {
        const char* base = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. Otherwise the pattern would begin with
        // "/zembal-platform-" and put the directory at the root of the file system.
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                              "/zembal-platform-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot make a directory like " << pattern;
            return;
        }
        path_ = pattern;
    }
    // Not copyable, because the destructor removes the tree: of two objects with one path, the
    // first to end would delete the files under the other.
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    ~TemporaryDirectory() {
        // The overload that takes an error code does not report failures by throwing, which a
        // destructor must not let out. A tree that cannot be removed stays behind without failing
        // the test.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::string& path() const { return path_; }

    // Writes `content` into the file at `name` under the directory, making the directories on
    // the way.
    void write(const std::string& name, const std::string& content) const {
        // The name may hold slashes, as in "a/b/cpu.max". Directories that exist already are no
        // error, so several files can share a parent.
        const std::filesystem::path file = path_ + "/" + name;
        std::filesystem::create_directories(file.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement, and
        // the code under test can read the content at once.
        std::ofstream(file) << content;
    }

private:
    std::string path_;
};

// The count expected where the files give no usable answer. hardware_concurrency may answer 0 when
// it does not know, hence the floor of one. This constant and the strings below must stay above
// the tables that use them, since globals of one source file are initialized in the order they are
// defined.
const unsigned COUNTED = std::max(1u, std::thread::hardware_concurrency());

struct ProcessorCase {
    const char* name;
    // Files under the stand-in for /proc/self ("status", "cgroup") and for /sys/fs/cgroup.
    std::vector<std::pair<std::string, std::string>> process;
    // Names are relative to the mount, so a group's path is part of them: "a/b/cpu.max" is the v2
    // quota of group /a/b, and "cpu/cpu.cfs_quota_us" the v1 quota of the root group under the cpu
    // controller.
    std::vector<std::pair<std::string, std::string>> cgroups;
    // The expected count: the lesser of the affinity mask and the quota, and COUNTED where neither
    // can be read.
    unsigned processors;
};

const std::string V2 = "0::/\n";
// Version 1 controllers beside a v2 line. Only the cpu line leads to a quota; cpuset and cpuacct
// share its first letters and must not be taken for it.
const std::string HYBRID = "3:cpuset:/\n2:cpuacct:/\n1:cpu:/\n0::/\n";

// A list counts its members: "0-3,8,10-11" is 4 + 1 + 2 = 7. One bad item voids the whole mask, so
// "0-3,x" gives COUNTED and not 4. A quota is divided by its period and rounded up, to at least
// one: 150000 / 100000 is 1.5 and gives 2, 20000 / 100000 gives 1. The mask still caps it: 800000
// / 100000 is 8, but 0-3 leaves 4. A quota that cannot be used counts as none, so the mask of 8
// stands.
const std::vector<ProcessorCase> PROCESSOR_CASES = {
    {"nothing to read", {}, {}, COUNTED},
    {"an affinity mask of one range", {{"status", "Name:\tz\nCpus_allowed_list:\t0-14\n"}}, {}, 15},
    {"an affinity mask of ranges and single processors",
     {{"status", "Cpus_allowed_list:\t0-3,8,10-11\n"}},
     {},
     7},
    {"a single processor", {{"status", "Cpus_allowed_list:\t5\n"}}, {}, 1},
    {"an affinity mask that is no list", {{"status", "Cpus_allowed_list:\t0-x\n"}}, {}, COUNTED},
    {"a range backwards", {{"status", "Cpus_allowed_list:\t7-3\n"}}, {}, COUNTED},
    {"a range that is no list behind one that is",
     {{"status", "Cpus_allowed_list:\t0-3,x\n"}},
     {},
     COUNTED},
    {"a range of 2^20 processors", {{"status", "Cpus_allowed_list:\t0-1048575\n"}}, {}, 1048576},
    {"a range of more: no mask", {{"status", "Cpus_allowed_list:\t0-1048576\n"}}, {}, COUNTED},
    {"v2, no quota",
     {{"status", "Cpus_allowed_list:\t0-7\n"}, {"cgroup", V2}},
     {{"cpu.max", "max 100000\n"}},
     8},
    {"v2, a quota of two",
     {{"status", "Cpus_allowed_list:\t0-7\n"}, {"cgroup", V2}},
     {{"cpu.max", "200000 100000\n"}},
     2},
    {"v2, a quota rounded up",
     {{"status", "Cpus_allowed_list:\t0-7\n"}, {"cgroup", V2}},
     {{"cpu.max", "150000 100000\n"}},
     2},
    {"v2, less than one processor",
     {{"status", "Cpus_allowed_list:\t0-7\n"}, {"cgroup", V2}},
     {{"cpu.max", "20000 100000\n"}},
     1},
    {"v2, a quota above the affinity mask",
     {{"status", "Cpus_allowed_list:\t0-3\n"}, {"cgroup", V2}},
     {{"cpu.max", "800000 100000\n"}},
     4},
    {"v2, the process's own group",
     {{"status", "Cpus_allowed_list:\t0-7\n"}, {"cgroup", "0::/user.slice/run.scope\n"}},
     {{"user.slice/run.scope/cpu.max", "300000 100000\n"}},
     3},
    {"v2, a group nested in a limited one",
     {{"status", "Cpus_allowed_list:\t0-7\n"}, {"cgroup", "0::/a/b\n"}},
     {{"a/cpu.max", "300000 100000\n"}, {"a/b/cpu.max", "max 100000\n"}},
     3},
    {"v2, the tighter of a group and the one above",
     {{"status", "Cpus_allowed_list:\t0-7\n"}, {"cgroup", "0::/a/b\n"}},
     {{"a/cpu.max", "300000 100000\n"}, {"a/b/cpu.max", "100000 100000\n"}},
     1},
    {"v2, a group the mount does not hold (a container's root)",
     {{"status", "Cpus_allowed_list:\t0-7\n"}, {"cgroup", "0::/host/container\n"}},
     {{"cpu.max", "200000 100000\n"}},
     2},
    {"v2, a quota that is no number",
     {{"status", "Cpus_allowed_list:\t0-7\n"}, {"cgroup", V2}},
     {{"cpu.max", "abc 100000\n"}},
     8},
    {"v2, a quota without its period",
     {{"status", "Cpus_allowed_list:\t0-7\n"}, {"cgroup", V2}},
     {{"cpu.max", "200000\n"}},
     8},
    {"v2, a period of 18 digits",
     {{"status", "Cpus_allowed_list:\t0-7\n"}, {"cgroup", V2}},
     {{"cpu.max", "200000 100000000000000000\n"}},
     1},
    {"v2, a period of 19 digits: no number",
     {{"status", "Cpus_allowed_list:\t0-7\n"}, {"cgroup", V2}},
     {{"cpu.max", "200000 1000000000000000000\n"}},
     8},
    {"v2, a period of zero",
     {{"status", "Cpus_allowed_list:\t0-7\n"}, {"cgroup", V2}},
     {{"cpu.max", "200000 0\n"}},
     8},
    {"v2, a negative quota",
     {{"status", "Cpus_allowed_list:\t0-7\n"}, {"cgroup", V2}},
     {{"cpu.max", "-200000 100000\n"}},
     8},
    {"v1, a quota of the cpu controller mounted with cpuacct",
     {{"status", "Cpus_allowed_list:\t0-7\n"}, {"cgroup", "5:cpu,cpuacct:/g\n0::/\n"}},
     {{"cpu,cpuacct/g/cpu.cfs_quota_us", "250000\n"},
      {"cpu,cpuacct/g/cpu.cfs_period_us", "100000\n"}},
     3},
    {"v1, no quota",
     {{"status", "Cpus_allowed_list:\t0-7\n"}, {"cgroup", HYBRID}},
     {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
     8},
    {"v1, the cpu controller on its own",
     {{"status", "Cpus_allowed_list:\t0-7\n"}, {"cgroup", HYBRID}},
     {{"cpu/cpu.cfs_quota_us", "200000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
     2},
    {"v1, a controller whose name only begins with cpu",
     {{"status", "Cpus_allowed_list:\t0-7\n"}, {"cgroup", "3:cpuset:/\n"}},
     {{"cpuset/cpu.cfs_quota_us", "200000\n"}, {"cpuset/cpu.cfs_period_us", "100000\n"}},
     8},
    {"v1, a quota without its period",
     {{"status", "Cpus_allowed_list:\t0-7\n"}, {"cgroup", HYBRID}},
     {{"cpu/cpu.cfs_quota_us", "200000\n"}},
     8},
    {"a quota where the affinity mask cannot be read",
     {{"cgroup", V2}},
     {{"cpu.max", "100000 100000\n"}},
     1},
    {"v2, a quota above a mask of one processor",
     {{"status", "Cpus_allowed_list:\t5\n"}, {"cgroup", V2}},
     {{"cpu.max", "200000 100000\n"}},
     1},
    {"v2, a quota of zero: one processor",
     {{"status", "Cpus_allowed_list:\t0-7\n"}, {"cgroup", V2}},
     {{"cpu.max", "0 100000\n"}},
     1},
    {"v2, a quota of more processors than a count holds, not wrapped around",
     {{"status", "Cpus_allowed_list:\t0-3\n"}, {"cgroup", V2}},
     {{"cpu.max", "4294967297 1\n"}},
     4},
    {"v2, a quota of 2^20 processors or more, with a mask of more",
     {{"status", "Cpus_allowed_list:\t0-1048575,2000000-3048575\n"}, {"cgroup", V2}},
     {{"cpu.max", "1099511627776 1\n"}},
     1048576},
    {"v2, a group path that is not absolute: not read",
     {{"status", "Cpus_allowed_list:\t0-7\n"}, {"cgroup", "0::relative\n"}},
     {{"relative/cpu.max", "200000 100000\n"}},
     8},
    {"lines of the cgroup file that name no group",
     {{"status", "Cpus_allowed_list:\t0-7\n"}, {"cgroup", "garbage\n0:\n"}},
     {{"cpu.max", "200000 100000\n"}},
     8},
};

// The large rows guard the arithmetic. 4294967297 is 2^32 + 1, which would wrap to 1 in 32 bits,
// while the mask's 4 is expected. A quota of 2^40 with a period of 1 is held to 2^20 = 1048576,
// although the mask of that row has two ranges of 2^20, 2097152 processors in all.
TEST(Processors, AffinityAndQuotas) {
    for (const ProcessorCase& c : PROCESSOR_CASES) {
        // A new directory for each row, so that no file of one row can answer for the next.
        TemporaryDirectory directory;
        for (const auto& [name, content] : c.process) {
            directory.write("proc/" + name, content);
        }
        for (const auto& [name, content] : c.cgroups) {
            directory.write("cgroup/" + name, content);
        }
        // EXPECT lets the rows after a failed one run, and the row's name tells which one failed.
        EXPECT_EQ(platform::processorsIn(directory.path() + "/proc", directory.path() + "/cgroup"),
                  c.processors)
            << c.name;
    }
}

struct MemoryCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> process;  // under the stand-in /proc/self
    std::vector<std::pair<std::string, std::string>> cgroups;  // under the stand-in /sys/fs/cgroup
    // In bytes. No value means that no limit was found, which is not the same as a limit of 0.
    std::optional<uint64_t> limit;
};

// The process is in /jobs/one for the memory controller, so its limits are under memory/jobs/one,
// memory/jobs and memory. The cpu line has to be passed over.
const std::string V1_MEMORY = "5:memory:/jobs/one\n3:cpu,cpuacct:/\n";
// This is 2^63 - 4096, the largest signed 64-bit number rounded down to a page of 4096 bytes. It
// has to be read as no limit and not handed on as a size.
const std::string NO_V1_LIMIT = "9223372036854771712\n";  // what the kernel writes for none

// The group and those above it are looked at up to the mount, and the least limit binds: with
// "max" on a/b/c, 10485760 on a/b and 20971520 on a, the answer is 10485760. A level without a
// file is passed over, as memory/jobs is in the row of the v1 group's limit. A sibling is not on
// the way up, so the 1048576 of other.scope does not count and 12582912 is expected. Where v1 and
// v2 both give a limit, 50000000 and 40000000, the less is taken.
const std::vector<MemoryCase> MEMORY_CASES = {
    {"nothing to read", {}, {}, std::nullopt},
    {"v2, no limit", {{"cgroup", "0::/a\n"}}, {{"a/memory.max", "max\n"}}, std::nullopt},
    {"v2, the group's limit",
     {{"cgroup", "0::/a\n"}},
     {{"a/memory.max", "16777216\n"}},
     uint64_t{16777216}},
    {"v2, a limit above the group binds it",
     {{"cgroup", "0::/a/b/c\n"}},
     {{"a/b/c/memory.max", "max\n"},
      {"a/b/memory.max", "10485760\n"},
      {"a/memory.max", "20971520\n"}},
     uint64_t{10485760}},
    {"v2, the least of the group's and those above",
     {{"cgroup", "0::/a/b\n"}},
     {{"a/b/memory.max", "6291456\n"}, {"a/memory.max", "10485760\n"}},
     uint64_t{6291456}},
    {"v2, groups with names of several letters, and a sibling's limit, which binds none above",
     {{"cgroup", "0::/user.slice/user-1000.slice/run-7.scope\n"}},
     {{"user.slice/user-1000.slice/run-7.scope/memory.max", "max\n"},
      {"user.slice/user-1000.slice/other.scope/memory.max", "1048576\n"},
      {"user.slice/user-1000.slice/memory.max", "max\n"},
      {"user.slice/memory.max", "12582912\n"}},
     uint64_t{12582912}},
    {"v2, the root group, which has no limit file", {{"cgroup", "0::/\n"}}, {}, std::nullopt},
    {"v2, a limit that is no number",
     {{"cgroup", "0::/a\n"}},
     {{"a/memory.max", "lots\n"}},
     std::nullopt},
    {"v1, no limit",
     {{"cgroup", V1_MEMORY}},
     {{"memory/jobs/one/memory.limit_in_bytes", NO_V1_LIMIT},
      {"memory/jobs/memory.limit_in_bytes", NO_V1_LIMIT},
      {"memory/memory.limit_in_bytes", NO_V1_LIMIT}},
     std::nullopt},
    {"v1, the group's limit",
     {{"cgroup", V1_MEMORY}},
     {{"memory/jobs/one/memory.limit_in_bytes", "33554432\n"},
      {"memory/memory.limit_in_bytes", NO_V1_LIMIT}},
     uint64_t{33554432}},
    {"v1, a limit above the group",
     {{"cgroup", V1_MEMORY}},
     {{"memory/jobs/one/memory.limit_in_bytes", NO_V1_LIMIT},
      {"memory/jobs/memory.limit_in_bytes", "8388608\n"}},
     uint64_t{8388608}},
    {"v1, memory beside another controller",
     {{"cgroup", "7:blkio,memory:/x\n"}},
     {{"blkio,memory/x/memory.limit_in_bytes", "4194304\n"}},
     uint64_t{4194304}},
    {"v1, a controller whose name only begins with memory",
     {{"cgroup", "7:memorylike:/x\n"}},
     {{"memorylike/x/memory.limit_in_bytes", "4194304\n"}},
     std::nullopt},
    {"v1 and v2 at once: the less",
     {{"cgroup", "5:memory:/g\n0::/g\n"}},
     {{"memory/g/memory.limit_in_bytes", "50000000\n"}, {"g/memory.max", "40000000\n"}},
     uint64_t{40000000}},
    {"a cpu limit is no memory limit",
     {{"cgroup", "3:cpu:/g\n"}},
     {{"cpu/g/memory.limit_in_bytes", "4194304\n"}},
     std::nullopt},
};

TEST(Memory, LimitsOfTheGroups) {
    for (const MemoryCase& c : MEMORY_CASES) {
        TemporaryDirectory directory;
        for (const auto& [name, content] : c.process) {
            directory.write("proc/" + name, content);
        }
        for (const auto& [name, content] : c.cgroups) {
            directory.write("cgroup/" + name, content);
        }
        // Optionals are compared here, so an answer of 0 bytes does not pass where no limit is
        // expected.
        EXPECT_EQ(platform::memoryLimitIn(directory.path() + "/proc", directory.path() + "/cgroup"),
                  c.limit)
            << c.name;
    }
}

// The memory left under an address-space limit: the limit less what the process has taken, and
// none once it has taken more than the limit (a memory cgroup of this process may only lower it).
TEST(Memory, LeftUnderAnAddressSpaceLimit) {
#if defined(ZEMBAL_ASAN) || defined(ZEMBAL_TSAN)
    GTEST_SKIP() << "the sanitizer ends the process where an allocation fails";
#endif
    // What the child found, handed back as a number. The failure message at the end of the test
    // spells these numbers out, so the two have to be changed together.
    enum Answer { RIGHT = 0, OTHER_ROOM = 1, NO_ROOM_KNOWN = 2, ROOM_PAST_THE_LIMIT = 3 };
    const int answer = test::inChildWithAddressSpace(256u << 20, [] {
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        // Counted just before memoryLeft is asked, so that little can be mapped between the two.
        const uint64_t taken = test::addressSpaceTaken();
        const std::optional<uint64_t> left = platform::memoryLeft();
        if (!left) {
            return NO_ROOM_KNOWN;
        }
        // A page either way, should the calls between have moved the count.
        const uint64_t expected = static_cast<uint64_t>(limit.rlim_cur) - taken;
        const std::optional<uint64_t> byGroup =
            platform::memoryLimitIn("/proc/self", "/sys/fs/cgroup");
        // A group whose limit is under the expected room may lower the answer, so then the lower
        // bound below is dropped. With 200 MiB expected and a group limit of 100 MiB, an answer of
        // 90 MiB passes; without the group it would be OTHER_ROOM. The upper bound holds either
        // way.
        const bool groupBinds = byGroup && *byGroup < expected;
        // A running process has memory mapped, so a count of 0 means that it could not be taken
        // and the comparison would show nothing. The page is added to *left and not taken from
        // expected, since these are unsigned numbers and a difference below 0 would wrap to a huge
        // one.
        if (taken == 0 || *left > expected + 4096 || (!groupBinds && *left + 4096 < expected)) {
            return OTHER_ROOM;
        }
        // The system accepts a limit below what is already mapped: nothing is unmapped, but
        // further growth fails. This has to be the child's last step, as allocations after it may
        // fail.
        const rlimit below{1u << 20, 1u << 20};  // less than the process has taken
        // Limit less taken would be negative here and, unsigned, wrap to an enormous room. Exactly
        // 0 is expected; an answer without a value is unequal to it too and counts as a failure.
        if (::setrlimit(RLIMIT_AS, &below) != 0 || platform::memoryLeft() != uint64_t{0}) {
            return ROOM_PAST_THE_LIMIT;
        }
        return RIGHT;
    });
    // Asked before the answer is judged, because NO_LIMIT says nothing about memoryLeft.
    if (answer == test::NO_LIMIT) {
        GTEST_SKIP() << "this system does not hold a process to a limit on its address space";
    }
    EXPECT_EQ(answer, RIGHT) << "1: another room; 2: none known; 3: room past the limit";
}

// A thread runs what it is started with, on a stack of the size asked for or the system's least,
// and is started once; join waits for its end.
TEST(Thread, RunsOnceAndIsJoined) {
    // 0 is below any system's least stack, so it tests that the size is raised; the other is 64
    // KiB.
    for (const std::size_t stackSize : {std::size_t{0}, std::size_t{64} << 10}) {
        // A plain int is enough: it is read after join, which orders the thread's write before the
        // read. It is declared before the thread so that it outlives it.
        int runs = 0;
        platform::Thread thread;
        const auto run = [](void* context) { ++*static_cast<int*>(context); };
        EXPECT_TRUE(thread.start(run, &runs, stackSize)) << stackSize;
        // Refused whether the first run is still going or has ended, since join has not been
        // called yet. Had it run again, the count below could be 2.
        EXPECT_FALSE(thread.start(run, &runs, stackSize)) << "started twice";
        thread.join();
        EXPECT_EQ(runs, 1) << stackSize;
    }
}

// The handle the next file opened gets: the lowest one free.
int nextHandle() {
    // POSIX gives out the lowest free number, so the one obtained and closed here is the one the
    // next open gets, as long as nothing else opens or closes a file in between.
    const int handle = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(handle);
    // The number is already closed: it is a forecast to compare with, not a handle to read from.
    return handle;
}

bool isOpen(int handle) {
    // F_GETFD only reads the descriptor's flags, and fails with -1 on a number that is not open.
    return ::fcntl(handle, F_GETFD) != -1;
}

// A named file is closed with its input; one that is refused (a directory) is closed at once.
TEST(InputFile, LeavesNoHandleOpen) {
    TemporaryDirectory directory;
    directory.write("file", "a line\n");
    // One forecast serves both inputs below, since the first has given its number back by the time
    // the second opens.
    const int handle = nextHandle();
    {
        platform::InputFile input;
        ASSERT_TRUE(input.open(directory.path() + "/file"));
        ASSERT_TRUE(input.good());
        // Shows that the forecast was right. Without it, the checks that the handle is closed
        // would also pass on a wrong number.
        EXPECT_TRUE(isOpen(handle));
    }
    EXPECT_FALSE(isOpen(handle)) << "a named file";
    {
        platform::InputFile input;
        // A directory can be opened for reading, so the refusal comes after the system has given
        // out a handle, which then has to be closed.
        EXPECT_FALSE(input.open(directory.path()));
        EXPECT_FALSE(input.good());
        // Checked while the input still exists, so it is open that must have closed the handle,
        // not the destructor.
        EXPECT_FALSE(isOpen(handle)) << "a directory";
    }
}

// Reads that fail answer -1: an input that did not open, and a file whose bytes cannot be read
// (the process's own memory at address 0, which nothing maps).
TEST(InputFile, ReadErrorsAnswerMinusOne) {
    char buffer[16];
    platform::InputFile notOpen;
    EXPECT_FALSE(notOpen.open("/nonexistent/zembal"));
    EXPECT_FALSE(notOpen.good());
    EXPECT_EQ(notOpen.read(buffer, sizeof buffer), -1);
    EXPECT_EQ(notOpen.readAt(buffer, sizeof buffer, 0), -1);
    platform::InputFile memory;
    // The open has to succeed, or the -1 below would come from an input that is not open, the case
    // tested above.
    ASSERT_TRUE(memory.open("/proc/self/mem"));
    ASSERT_TRUE(memory.good());
    // A newly opened file is read from offset 0, so this read and the readAt after it both ask for
    // address 0.
    EXPECT_EQ(memory.read(buffer, sizeof buffer), -1);
    EXPECT_EQ(memory.readAt(buffer, sizeof buffer, 0), -1);
}

}  // namespace
}  // namespace zembal
