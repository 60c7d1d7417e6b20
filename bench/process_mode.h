// The whole-process mode of the comparison benchmark: `dircomp compare` timed
// as a user waits for it, process against process, beside rsync on the same
// pair, with medians of alternating runs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

struct ProcessOptions {
    std::string dircomp;               // the executable measured
    std::string before;                // another build to measure beside it (optional)
    std::vector<std::size_t> sizes;    // entries a side
    std::vector<std::string> places;   // "tmpfs", "disk": where the fixture lives
    std::vector<std::string> caches;   // "warm", "cold"
    int runs = 5;                      // runs of each program (alternating)
    bool choices = true;               // the field choices against the defaults
    bool startup = true;               // --version and two empty directories against /bin/true
    std::filesystem::path disk_root;   // on disk: working directories, output, disk fixtures
    std::filesystem::path tmpfs_root;  // on tmpfs: the tmpfs fixtures
};

// Runs the process mode and prints its tables; returns the number of runs that
// did not end with the expected exit status.
int run_process_mode(const ProcessOptions& o);

// Makes the pair of directories of N entries the comparison benchmark uses
// (kept between runs, a ".done" marker beside each).
void make_pair(const std::filesystem::path& a, const std::filesystem::path& b, std::size_t n);

}  // namespace bench
