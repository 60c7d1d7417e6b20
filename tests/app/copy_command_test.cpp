// The 'copy' command as a user runs it: what it copies and keeps, what it
// refuses, entries changed between the comparison and the copy, runs killed
// at several points, and a full or failing disk (through the fault shim).
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "run_program.h"
#include "temp_dir.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// The environment that has the fault shim fail as `faults` says, and `more`.
std::vector<std::string> with_faults(const std::string& faults,
                                     std::vector<std::string> more = {}) {
    more.insert(more.begin(), {std::string("LD_PRELOAD=") + FAULT_SHIM, "DIRCOMP_FAULTS=" + faults,
                               "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"});
    return more;
}

struct timespec mtime_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mtim;
}
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}
void set_mtime(const fs::path& p, long sec, long nsec) {
    struct timespec ts[2] = {{sec, nsec}, {sec, nsec}};
    ::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

// Every name in `dir`, at every depth, that the program gives its temporary files.
std::vector<std::string> temps_below(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().find(".tmp-") != std::string::npos)
            out.push_back(e.path().string());
    return out;
}

class CopyCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(a);
        fs::create_directories(b);
    }
    // dircomp on this test's working directory, with `env` (NAME=VALUE words).
    RunResult dircomp(const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}) {
        std::vector<std::string> cmd = {DIRCOMP_EXE, "--work", (tmp / "work").string()};
        cmd.insert(cmd.end(), args.begin(), args.end());
        RunOptions o;
        o.env = env;
        return run_program(cmd, o);
    }
    // Starts `dircomp copy --yes ARGS a b` with `env`, not waiting; its output
    // and error go to the files out and err.
    pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        std::vector<std::string> cmd = {DIRCOMP_EXE, "--work", (tmp / "work").string(), "copy",
                                        "--yes"};
        cmd.insert(cmd.end(), args.begin(), args.end());
        cmd.push_back(a.string());
        cmd.push_back(b.string());
        RunOptions o;
        o.env = env;
        o.out_file = tmp / "out";
        o.err_file = tmp / "err";
        return start_program(cmd, o);
    }
    RunResult copy(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
        args.insert(args.begin(), "copy");
        args.push_back(a.string());
        args.push_back(b.string());
        return dircomp(args, env);
    }

    TempDir tmp;
    fs::path a = tmp / "a", b = tmp / "b";
};

TEST_F(CopyCommandTest, CopiesWhatIsMissingKeepingKindModeAndTimes) {
    write_file(a / "plain", "plain bytes");
    fs::permissions(a / "plain", fs::perms(0640));
    set_mtime(a / "plain", 1000000000, 123456789);
    fs::create_symlink("plain", a / "link");
    set_mtime(a / "link", 1100000000, 5);
    fs::create_directories(a / "tree" / "empty");
    write_file(a / "tree" / "inner", std::string(70000, 'z'));
    fs::permissions(a / "tree" / "empty", fs::perms(0750));
    set_mtime(a / "tree" / "empty", 1200000000, 999999999);
    fs::permissions(a / "tree", fs::perms(0555));  // read-only: its contents go in first
    set_mtime(a / "tree", 1300000000, 1);
    // Names of every odd byte, invalid UTF-8 among them.
    std::vector<std::string> odd;
    for (int c = 1; c < 256; ++c)
        if (c != '/' && !(c >= '0' && c <= '9') && !(c >= 'A' && c <= 'Z') &&
            !(c >= 'a' && c <= 'z'))
            odd.push_back(std::string("odd") + static_cast<char>(c) + "\xc3");
    for (const auto& n : odd) write_file(a / n, n);
    ASSERT_EQ(::mkfifo((a / "fifo").c_str(), 0600), 0);
    write_file(b / "only-in-b", "kept");

    auto r = copy({"-r", "--yes", "--verbose"});
    EXPECT_EQ(r.status, 1) << r.err;  // the FIFO is skipped
    // Each file named; no progress line where standard error is no terminal.
    EXPECT_NE(r.err.find("dircomp: copied tree/inner\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("fifo: a special file"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(b / "plain"), "plain bytes");
    EXPECT_EQ(mode_of(b / "plain"), 0640u);
    EXPECT_EQ(mtime_of(b / "plain").tv_nsec, 123456789);
    EXPECT_EQ(mtime_of(b / "plain").tv_sec, 1000000000);
    ASSERT_TRUE(fs::is_symlink(b / "link"));
    EXPECT_EQ(fs::read_symlink(b / "link"), "plain");
    EXPECT_EQ(mtime_of(b / "link").tv_sec, 1100000000);
    EXPECT_TRUE(fs::is_directory(b / "tree" / "empty"));
    EXPECT_EQ(mode_of(b / "tree" / "empty"), 0750u);
    EXPECT_EQ(mtime_of(b / "tree" / "empty").tv_nsec, 999999999);
    EXPECT_EQ(mode_of(b / "tree"), 0555u);
    EXPECT_EQ(mtime_of(b / "tree").tv_sec, 1300000000);
    EXPECT_EQ(read_file(b / "tree" / "inner"), std::string(70000, 'z'));
    for (const auto& n : odd) EXPECT_EQ(read_file(b / n), n) << n;
    EXPECT_FALSE(fs::exists(fs::symlink_status(b / "fifo")));
    EXPECT_EQ(read_file(b / "only-in-b"), "kept");
    EXPECT_TRUE(temps_below(b).empty());

    // Run again, with nothing left to copy.
    fs::remove(a / "fifo");
    const auto before = mtime_of(b / "tree" / "inner");
    r = copy({"-r", "--yes"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("to copy: 0 entries"), std::string::npos) << r.out;
    EXPECT_EQ(mtime_of(b / "tree" / "inner").tv_nsec, before.tv_nsec);
    fs::permissions(b / "tree", fs::perms(0755));
    fs::permissions(a / "tree", fs::perms(0755));
}

TEST_F(CopyCommandTest, PlansButDoesNotActUnasked) {
    write_file(a / "new", "n");
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        int status;
    } cases[] = {
        {"dry run with something to do", {"--dry-run"}, 1},
        {"no terminal and no --yes", {}, 2},
    };
    for (const auto& c : cases) {
        const auto r = copy(c.flags);
        EXPECT_EQ(r.status, c.status) << c.name << r.err;
        EXPECT_NE(r.out.find("copy    1 B\tnew"), std::string::npos) << c.name << r.out;
        EXPECT_NE(r.out.find("to copy: 1 entries (1 B)"), std::string::npos) << c.name;
        EXPECT_FALSE(fs::exists(b / "new")) << c.name;
    }
    write_file(b / "new", "n");
    set_mtime(a / "new", 1000, 0);
    set_mtime(b / "new", 1000, 0);
    EXPECT_EQ(copy({"--dry-run"}).status, 0);
}

TEST_F(CopyCommandTest, ReplacesAChangedEntryOnlyWhenAskedAndNeverANewerOne) {
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        long target_mtime;  // the source's is 2000
        bool replaced;
        int status;
    } cases[] = {
        {"changed entries not asked for", {}, 1000, false, 0},
        {"older target", {"--changed"}, 1000, true, 0},
        {"newer target", {"--changed"}, 3000, false, 1},
        {"newer target, --replace-newer", {"--changed", "--replace-newer"}, 3000, true, 0},
    };
    for (const auto& c : cases) {
        write_file(a / "f", "source, longer");
        set_mtime(a / "f", 2000, 0);
        write_file(b / "f", "target");
        set_mtime(b / "f", c.target_mtime, 0);
        std::vector<std::string> flags = c.flags;
        flags.push_back("--yes");
        const auto r = copy(flags);
        EXPECT_EQ(r.status, c.status) << c.name << r.err;
        EXPECT_EQ(read_file(b / "f"), c.replaced ? "source, longer" : "target") << c.name;
        if (c.status == 1) {
            EXPECT_NE(r.out.find("newer in the target"), std::string::npos) << r.out;
        }
    }
}

// What --changed replaces is the changed list as `compare --changes` prints
// it, also where names are paired by a key and differ in their letters.
TEST_F(CopyCommandTest, ReplacesWhatTheChangedListPairs) {
    write_file(a / "same", "new, longer");
    write_file(b / "same", "old");
    write_file(a / "Letters", "new, longer");
    write_file(b / "letters", "old");
    write_file(a / "missing", "m");
    for (const char* n : {"same", "Letters", "missing"}) set_mtime(a / n, 2000, 0);
    for (const char* n : {"same", "letters"}) set_mtime(b / n, 1000, 0);

    std::vector<std::string> args = {"compare",  "--names", "nocase",   "--lists", "changed",
                                     "--format", "csv",     a.string(), b.string()};
    const auto listed = dircomp(args);
    std::set<std::string> in_list;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("changed,", 0) == 0 && line.find(",one,") != std::string::npos)
            in_list.insert(line.substr(8, line.find(',', 8) - 8));
    EXPECT_EQ(in_list, (std::set<std::string>{"Letters", "same"})) << listed.out;

    auto r = copy({"--names", "nocase", "--changed", "--dry-run"});
    std::set<std::string> planned;
    std::istringstream plan(r.out);
    for (std::string line; std::getline(plan, line);)
        if (line.rfind("replace ", 0) == 0) {
            const auto tab = line.find('\t');
            planned.insert(line.substr(tab + 1, line.find(' ', tab) - tab - 1));
        }
    EXPECT_EQ(planned, in_list) << r.out;

    r = copy({"--names", "nocase", "--changed", "--yes"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(read_file(b / "same"), "new, longer");
    EXPECT_EQ(read_file(b / "letters"), "new, longer");  // under the target's name
    EXPECT_FALSE(fs::exists(b / "Letters"));
    EXPECT_EQ(read_file(b / "missing"), "m");
}

// The copy waits on a FIFO after its plan; the test changes an entry there.
TEST_F(CopyCommandTest, SkipsWhatChangedBetweenThePlanAndTheCopy) {
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        bool target_before;
        std::function<void(const fs::path&, const fs::path&)> change;
        std::string target_after;  // "" for absent
    } cases[] = {
        {"source rewritten",
         {},
         false,
         [](const fs::path& s, const fs::path&) { write_file(s, "rewritten, longer"); },
         ""},
        {"target appeared",
         {},
         false,
         [](const fs::path&, const fs::path& t) { write_file(t, "theirs"); },
         "theirs"},
        {"replaced target rewritten",
         {"--changed"},
         true,
         [](const fs::path&, const fs::path& t) { write_file(t, "edited"); },
         "edited"},
    };
    const fs::path fifo = tmp / "hold";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& c : cases) {
        write_file(a / "f", "source");
        set_mtime(a / "f", 2000, 0);
        fs::remove(b / "f");
        if (c.target_before) {
            write_file(b / "f", "old");
            set_mtime(b / "f", 1000, 0);
        }
        const pid_t pid = spawn(c.flags, {"DIRCOMP_TEST_HOLD_BEFORE_COPY=" + fifo.string()});
        const int w = ::open(fifo.c_str(), O_WRONLY);  // the plan is made by now
        ASSERT_GE(w, 0);
        c.change(a / "f", b / "f");
        ::close(w);
        int st = 0;
        ::waitpid(pid, &st, 0);
        EXPECT_EQ(WEXITSTATUS(st), 1) << c.name << read_file(tmp / "err");
        EXPECT_NE(read_file(tmp / "err").find("since the comparison"), std::string::npos)
            << c.name << read_file(tmp / "err");
        if (c.target_after.empty())
            EXPECT_FALSE(fs::exists(b / "f")) << c.name;
        else
            EXPECT_EQ(read_file(b / "f"), c.target_after) << c.name;
        EXPECT_TRUE(temps_below(b).empty()) << c.name;
    }
}

// Waits (a minute at most) until the file exists.
bool wait_for(const fs::path& file) {
    for (int i = 0; i < 6000 && !fs::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(file);
}

// Every regular file below `dir` not of a temporary name, with its bytes.
std::map<std::string, std::string> real_files(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename().string().find(".tmp-") == std::string::npos)
            out[fs::relative(e.path(), dir).string()] = read_file(e.path());
    return out;
}

// A run killed while files are on their way leaves none of them in part
// under its real name; the next run removes the temporaries and copies them
// whole.
TEST_F(CopyCommandTest, AKilledRunLeavesOnlyATemporaryThatTheNextRunRemoves) {
    const std::string big(3 << 20, 'b');
    struct Case {
        const char* name;
        const char* rule;
    } cases[] = {
        {"making the temporary", "create:STALL:.big.tmp-"},
        {"writing it", "write:STALL:.big.tmp-"},
        {"flushing the batch", "fsync:STALL:/b/"},
        {"renaming it", "rename:STALL:/b/big"},
    };
    const fs::path stalled = tmp / "stalled";
    for (const auto& c : cases) {
        fs::remove_all(b);
        fs::create_directories(b);
        fs::remove(stalled);
        write_file(a / "a0", "first");
        write_file(a / "big", big);
        const pid_t pid = spawn(
            {}, with_faults(c.rule, {"DIRCOMP_FAULTS_STALLED=" + fs::path(stalled).string()}));
        EXPECT_TRUE(wait_for(stalled)) << c.name;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        for (const auto& [name, bytes] : real_files(b))
            EXPECT_EQ(bytes, read_file(a / name)) << c.name << ": " << name << " is in part";
        EXPECT_FALSE(fs::exists(b / "big")) << c.name;
        const auto r = copy({"--yes"});
        EXPECT_EQ(r.status, 0) << c.name << r.err;
        EXPECT_EQ(read_file(b / "big"), big) << c.name;
        EXPECT_EQ(read_file(b / "a0"), "first") << c.name;
        EXPECT_TRUE(temps_below(b).empty()) << c.name;
    }
}

// SIGTERM while a file is being written: that file is abandoned and its
// temporary removed, what was already written goes in place, nothing more is
// begun, and the run says it stopped.
TEST_F(CopyCommandTest, SigtermStopsAfterTheFileInHand) {
    write_file(a / "a0", "first");
    write_file(a / "big", std::string(1 << 20, 'b'));
    const fs::path stalled = tmp / "stalled", resume = tmp / "resume";
    const pid_t pid = spawn(
        {}, with_faults("write:PAUSE:.big.tmp-", {"DIRCOMP_FAULTS_STALLED=" + stalled.string(),
                                                  "DIRCOMP_FAULTS_RESUME=" + resume.string()}));
    ASSERT_TRUE(wait_for(stalled));
    // a0 is copied beside big: the stop comes once its bytes are in its
    // temporary, so that it is a file in hand, not one still to begin.
    auto a0_written = [&] {
        for (const auto& e : fs::directory_iterator(b))
            if (e.path().filename().string().rfind(".a0.tmp-", 0) == 0 && e.file_size() == 5)
                return true;
        return fs::exists(b / "a0");
    };
    for (int i = 0; i < 6000 && !a0_written(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(a0_written());
    ::kill(pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    write_file(resume, "");
    int st = 0;
    ::waitpid(pid, &st, 0);
    const std::string err = read_file(tmp / "err");
    EXPECT_TRUE(WIFEXITED(st)) << err;
    EXPECT_EQ(WEXITSTATUS(st), 130) << err;
    EXPECT_NE(err.find("stopped"), std::string::npos) << err;
    EXPECT_EQ(read_file(b / "a0"), "first");
    EXPECT_FALSE(fs::exists(b / "big"));
    EXPECT_TRUE(temps_below(b).empty());
}

TEST_F(CopyCommandTest, AFullDiskStopsTheRunAndAFailingDiskFailsOnlyItsFiles) {
    // More files than are copied at once: a run that went on would name them all.
    for (int i = 0; i < 300; ++i) write_file(a / ("f" + std::to_string(1000 + i)), "x");
    auto r = copy({"--yes"}, with_faults("write:ENOSPC:/b/"));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("full"), std::string::npos) << r.err;
    std::size_t named = 0;
    for (auto k = r.err.find("cannot copy"); k != std::string::npos;
         k = r.err.find("cannot copy", k + 1))
        ++named;
    EXPECT_GE(named, 1u) << r.err;
    // At most the files in flight when the first write failed (16 threads at most), far
    // fewer than a batch.
    EXPECT_LT(named, 100u) << "the run went on";
    EXPECT_TRUE(fs::is_empty(b));

    fs::remove_all(a);
    fs::create_directories(a);
    for (const char* n : {"f1", "f2", "f3"}) write_file(a / n, std::string(5000, n[1]));
    struct Case {
        const char* name;
        const char* rule;
        const char* failing;
    } cases[] = {
        {"a source that cannot be read", "read:EIO:/a/f2", "f2"},
        // The batch's flush fails, then the flush of f1 alone.
        {"a copy the disk cannot store", "fsync:EIO:/b/.f1.tmp-", "f1"},
    };
    for (const auto& c : cases) {
        fs::remove_all(b);
        fs::create_directories(b);
        r = copy({"--yes"}, with_faults(c.rule));
        EXPECT_EQ(r.status, 2) << c.name << r.err;
        EXPECT_NE(r.err.find(std::string("cannot copy '") + c.failing + "'"), std::string::npos)
            << c.name << r.err;
        for (const char* n : {"f1", "f2", "f3"}) {
            if (std::string(n) == c.failing) continue;
            EXPECT_EQ(read_file(b / n), read_file(a / n)) << c.name << n;
        }
        EXPECT_FALSE(fs::exists(b / c.failing)) << c.name;
        EXPECT_TRUE(temps_below(b).empty()) << c.name;
    }
}

// With contents compared, a copy that does not read back as its source (here
// a byte turned over as it was written) is removed and fails the run.
TEST_F(CopyCommandTest, AVerifiedCopyThatReadsBackWrongIsRemoved) {
    write_file(a / "good", "good bytes");
    write_file(a / "bad", "bad bytes");
    auto r =
        copy({"--fields", "name,size,content", "--yes"}, with_faults("corrupt:0:/b/.bad.tmp-"));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("cannot copy 'bad': the copy does not read back"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(b / "bad"));
    EXPECT_EQ(read_file(b / "good"), "good bytes");
    EXPECT_TRUE(temps_below(b).empty());
}

}  // namespace
