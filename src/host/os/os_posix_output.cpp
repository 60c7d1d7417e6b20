// Standard output for a program's whole output: written in full, or cut back.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os.h"

namespace host::os {

OutputStart standard_output_start() {
    OutputStart s;
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return s;
    s.regular = true;
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    const off_t at = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
    if (flags >= 0 && (flags & O_APPEND) != 0) {
        s.offset = st.st_size;  // every write goes to the end
        s.at_end = true;
    } else if (at >= 0) {
        s.offset = at;
        s.at_end = at >= st.st_size;
    }
    return s;
}

Status write_standard_output(std::string_view bytes, std::size_t& done) {
    done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Another program made the descriptor non-blocking: wait for room.
            struct pollfd p = {STDOUT_FILENO, POLLOUT, 0};
            if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
        }
        return Error{"Cannot write to standard output", std::strerror(errno)};
    }
    return {};
}

bool cut_standard_output(const OutputStart& start, std::uint64_t written) {
    if (!start.regular || !start.at_end) return false;
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) != 0 ||
        static_cast<std::uint64_t>(st.st_size) > static_cast<std::uint64_t>(start.offset) + written)
        return false;
    if (::ftruncate(STDOUT_FILENO, start.offset) != 0) return false;
    // Where the file is not opened for appending, its offset is past the cut.
    ::lseek(STDOUT_FILENO, start.offset, SEEK_SET);
    return true;
}

}  // namespace host::os
