// Running another program with an input: all of it reaches a program that
// reads it, beside the output it writes meanwhile, and one that ends
// without reading it ends nothing here.
#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "host/os/os.h"
#include "temp_dir.h"

namespace host::os {

namespace {

std::string many_bytes() {
    std::string s(3 * 1000 * 1000, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 % 251);
    return s;
}

}  // namespace

TEST(RunProcessTest, TheInputReachesAProgramThatAnswersWhileItReads) {
    const std::string in = many_bytes();
    std::string got;
    auto r = run_process(
        {"cat"},
        [&](std::string_view c) {
            got.append(c);
            return Status();
        },
        in);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 0);
    EXPECT_EQ(got.size(), in.size());
    EXPECT_TRUE(got == in);
}

TEST(RunProcessTest, AProgramThatLeavesItsInputUnreadEndsNothingHere) {
    // One that closes its input and goes on a while, so that the writes
    // here meet a pipe nobody reads, and one that ends at once.
    const std::pair<const char*, int> cases[] = {{"exec 0<&-; sleep 0.3; exit 3", 3},
                                                 {"exit 1", 1}};
    for (const auto& [script, status] : cases) {
        SCOPED_TRACE(script);
        auto r = run_process(
            {"sh", "-c", script}, [](std::string_view) { return Status(); }, many_bytes());
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->status, status);
    }
    // Without an input, standard input is empty rather than this process's.
    std::string got = "unset";
    auto r = run_process({"wc", "-c"}, [&](std::string_view c) {
        got = std::string(c);
        return Status();
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(got, "0\n");
}

// A program is ended with what it started: a stop or a silence ends the
// program and its process group, and says which. The shell starts a sleep
// that writes its process id, then waits for it.
TEST(RunProcessTest, AStopOrASilenceEndsTheProgramWithItsProcessGroup) {
    struct Case {
        const char* name;
        bool by_stop;
    } cases[] = {{"stopped", true}, {"silent", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir tmp;
        const std::string pid_file = (tmp / "pid").string();
        std::atomic<bool> stop{false};
        std::thread stopper;
        if (c.by_stop)
            stopper = std::thread([&] {
                while (!std::filesystem::exists(pid_file))
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                stop = true;
            });
        ProcessLimits limits;
        limits.stop = &stop;
        limits.idle_seconds = c.by_stop ? 0 : 1;
        auto r = run_process(
            {"sh", "-c", "sleep 60 & echo $! > " + pid_file + "; wait"},
            [](std::string_view) { return Status(); }, std::nullopt, limits);
        if (stopper.joinable()) stopper.join();
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->stopped, c.by_stop);
        EXPECT_EQ(r->idle, !c.by_stop);
        pid_t sleeper = 0;
        std::ifstream(pid_file) >> sleeper;
        ASSERT_GT(sleeper, 0);
        // Its parent is gone: it is gone, or a zombie that nobody has reaped
        // yet (in a container, process 1 may never).
        auto ended = [&] {
            std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
            std::string pid, name, state;
            if (!(stat >> pid >> name >> state)) return true;
            return state == "Z";
        };
        bool gone = false;
        for (int k = 0; k < 100 && !gone; ++k) {
            gone = ended();
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(gone) << "the sleep the program started was ended too";
    }
}

}  // namespace host::os
