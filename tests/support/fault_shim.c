/* Fault injection for tests: preloaded (LD_PRELOAD) into a process, it makes
 * chosen calls fail with a chosen errno, as a full disk or a failing device
 * would. DIRCOMP_FAULTS holds rules separated by ';', each
 *
 *     CALL:ERRNO:TEXT[:AFTER]
 *
 * CALL is one of
 *     getdents  reading a directory (getdents64, directly or through syscall(),
 *               readdir); TEXT is matched against the directory's path
 *     stat      examining an entry (statx, fstatat, stat, lstat); TEXT against
 *               the entry's path
 *     follow    examining an entry through its links only (statx and fstatat
 *               without AT_SYMLINK_NOFOLLOW, stat): the entry itself stays
 *               examinable by lstat
 *     write     writing to a file (write, pwrite, pwritev, writev, ftruncate,
 *               fallocate, copy_file_range); TEXT against the file's path
 *     stdout    writing to standard output (write to descriptor 1, which the
 *               write rules leave alone); TEXT against what it is
 *               ("/dir/file", "pipe:[N]")
 *     fsync     flushing a file (fsync, fdatasync) or a file's whole file system
 *               (syncfs, TEXT against the path of the descriptor given)
 *     rename    renaming (rename, renameat, renameat2); TEXT against the target
 *     create    creating a file (open/openat with O_CREAT or O_TMPFILE); TEXT
 *               against the path
 *     open      opening anything (open, open64, openat, with or without O_CREAT)
 *     read      reading a file (read, pread, pread64, readv, preadv,
 *               copy_file_range)
 *     close     closing a descriptor (the descriptor is closed all the same, as
 *               the kernel does on EIO)
 *     link      a second name (link, linkat); TEXT against the new name
 *     corrupt   not a failure: after a write to a file (write, pwrite,
 *               copy_file_range) that succeeded, the file's first byte is
 *               turned to its complement, as a bad disk or cable would; ERRNO
 *               is ignored
 * ERRNO is ENOSPC, EIO, EACCES, ENOENT, EROFS or a number, or STALL, which
 * makes the call wait for ever (for a test to signal the process there), or
 * PAUSE, which makes it wait until the file DIRCOMP_FAULTS_RESUME names exists
 * and then fail once with EINTR, as a call a signal interrupted (for a test
 * that signals the process there and sees what it does next), or
 * (getdents only) REWIND, which lets one call through and then sets the
 * directory back to its start, so that its entries come again, as a directory
 * changed while it is read may give some of them twice; TEXT is matched
 * anywhere in the path, letters in any case (empty matches every path; a TEXT
 * ending in '$' matches only at the path's end); AFTER
 * lets that many matching calls through before the rule fails them. A fifth
 * field "once" fails only the first call after those, and lets every later one
 * through: a fault that passes, where without it the rule fails every call
 * from then on.
 *
 * With DIRCOMP_FAULTS_STALLED=FILE the shim makes FILE when a call reaches a
 * STALL, for a test to know the process is there.
 *
 * With DIRCOMP_FAULTS_COUNT=FILE the shim writes, when the process exits, how
 * many calls of each kind it saw ("read 812" a line), for a sweep that fails
 * each call at each position in turn.
 *
 * Built without sanitizers; a test that preloads it into a sanitized program
 * sets ASAN_OPTIONS=verify_asan_link_order=0. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

enum call {
    C_GETDENTS,
    C_STAT,
    C_WRITE,
    C_FSYNC,
    C_RENAME,
    C_CREATE,
    C_FOLLOW,
    C_OPEN,
    C_READ,
    C_CLOSE,
    C_LINK,
    C_STDOUT,
    C_CORRUPT,
    C_COUNT
};
static const char* names[C_COUNT] = {"getdents", "stat",   "write",  "fsync", "rename",
                                     "create",   "follow", "open",   "read",  "close",
                                     "link",     "stdout", "corrupt"};

struct rule {
    enum call call;
    int err;
    char text[256];
    long after;
    int once;
    int fired;
};

static long seen[C_COUNT];
static int counting = -1;

#define REWIND (-2)
#define PAUSE (-3)

static struct rule rules[16];
static int n_rules = -1;

static int errno_of(const char* s) {
    if (!strcmp(s, "ENOSPC")) return ENOSPC;
    if (!strcmp(s, "EIO")) return EIO;
    if (!strcmp(s, "EACCES")) return EACCES;
    if (!strcmp(s, "ENOENT")) return ENOENT;
    if (!strcmp(s, "EROFS")) return EROFS;
    if (!strcmp(s, "STALL")) return -1;
    if (!strcmp(s, "PAUSE")) return PAUSE;
    if (!strcmp(s, "REWIND")) return REWIND;
    return atoi(s);
}

static int call_of(const char* s) {
    for (int i = 0; i < C_COUNT; ++i)
        if (!strcmp(s, names[i])) return i;
    return -1;
}

static void load_rules(void) {
    if (n_rules >= 0) return;
    n_rules = 0;
    const char* env = getenv("DIRCOMP_FAULTS");
    if (!env) return;
    char buf[4096];
    snprintf(buf, sizeof buf, "%s", env);
    char* save = NULL;
    for (char* r = strtok_r(buf, ";", &save); r && n_rules < 16; r = strtok_r(NULL, ";", &save)) {
        char* f[5] = {0};
        int n = 0;
        char* p = r;
        f[n++] = p;
        while (*p && n < 5) {
            if (*p == ':') {
                *p = 0;
                f[n++] = p + 1;
            }
            ++p;
        }
        if (n < 3) continue;
        int c = call_of(f[0]);
        if (c < 0) continue;
        struct rule* ru = &rules[n_rules++];
        ru->call = (enum call)c;
        ru->err = errno_of(f[1]);
        snprintf(ru->text, sizeof ru->text, "%s", f[2]);
        ru->after = n > 3 ? atol(f[3]) : 0;
        ru->once = n > 4 && !strcmp(f[4], "once");
    }
}

static void write_counts(void) {
    const char* file = getenv("DIRCOMP_FAULTS_COUNT");
    FILE* out = file ? fopen(file, "w") : NULL;
    if (!out) return;
    for (int i = 0; i < C_COUNT; ++i) fprintf(out, "%s %ld\n", names[i], seen[i]);
    fclose(out);
}

static void count(enum call c) {
    if (counting < 0) {
        counting = getenv("DIRCOMP_FAULTS_COUNT") != NULL;
        if (counting) atexit(write_counts);
    }
    if (counting) __atomic_add_fetch(&seen[c], 1, __ATOMIC_RELAXED);
}

/* TEXT anywhere in the path, letters in any case; a TEXT ending in '$' only at
 * the path's end ("/work$": the directory, not the files in it). */
static int matches(const char* path, const char* text) {
    const size_t n = strlen(text);
    if (n == 0) return 1;
    if (text[n - 1] != '$') return strcasestr(path, text) != NULL;
    const size_t p = strlen(path);
    return p >= n - 1 && strncasecmp(path + p - (n - 1), text, n - 1) == 0;
}

/* The errno the rules give this call on this path, or 0 to let it through. */
/* Waits until `file` exists, looking at it past the stat rules. */
static void wait_for(const char* file) {
    struct stat st;
    while (file && syscall(SYS_newfstatat, AT_FDCWD, file, &st, 0) != 0) {
        struct timespec ten_ms = {0, 10000000};
        nanosleep(&ten_ms, NULL);
    }
}

static int fault(enum call c, const char* path) {
    load_rules();
    count(c);
    for (int i = 0; i < n_rules; ++i) {
        struct rule* r = &rules[i];
        if (r->call != c || !path) continue;
        if (!matches(path, r->text)) continue;
        /* Calls come from several threads: each position is taken once. */
        if (__atomic_fetch_sub(&r->after, 1, __ATOMIC_SEQ_CST) > 0) continue;
        if (r->once && __atomic_exchange_n(&r->fired, 1, __ATOMIC_SEQ_CST)) continue;
        if (r->err == -1 || r->err == PAUSE) {
            const char* stalled = getenv("DIRCOMP_FAULTS_STALLED");
            if (stalled)
                close((int)syscall(SYS_openat, AT_FDCWD, stalled, O_WRONLY | O_CREAT | O_CLOEXEC,
                                   0600));
        }
        while (r->err == -1) pause();
        if (r->err == PAUSE) {
            wait_for(getenv("DIRCOMP_FAULTS_RESUME"));
            r->err = 0; /* once */
            return EINTR;
        }
        const int e = r->err;
        if (e == REWIND) r->err = 0; /* once */
        return e;
    }
    return 0;
}

static const char* fd_path(int fd, char* buf, size_t n) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t k = readlink(link, buf, n - 1);
    if (k < 0) return NULL;
    buf[k] = 0;
    return buf;
}

static const char* at_path(int dirfd, const char* name, char* buf, size_t n) {
    if (!name) return NULL;
    if (name[0] == '/' || dirfd == AT_FDCWD) return name;
    char dir[4096];
    if (!fd_path(dirfd, dir, sizeof dir)) return name;
    snprintf(buf, n, "%s/%s", dir, name);
    return buf;
}

static int fd_fault(enum call c, int fd) {
    load_rules();
    if (n_rules == 0) {
        count(c);
        return 0;
    }
    char buf[4096];
    return fault(c, fd_path(fd, buf, sizeof buf));
}

/* Whether a corrupt rule takes this write to `fd`. */
static int corrupts(int fd) {
    load_rules();
    int any = 0;
    for (int i = 0; i < n_rules; ++i) any |= rules[i].call == C_CORRUPT;
    if (!any) return 0;
    char buf[4096];
    const char* path = fd_path(fd, buf, sizeof buf);
    for (int i = 0; i < n_rules && path; ++i) {
        struct rule* r = &rules[i];
        if (r->call != C_CORRUPT || !matches(path, r->text)) continue;
        if (__atomic_fetch_sub(&r->after, 1, __ATOMIC_SEQ_CST) > 0) continue;
        if (r->once && __atomic_exchange_n(&r->fired, 1, __ATOMIC_SEQ_CST)) continue;
        return 1;
    }
    return 0;
}

#define REAL(name)                        \
    static __typeof__(name)* real_##name; \
    if (!real_##name) real_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

#define FAIL_IF(e)      \
    do {                \
        int e_ = (e);   \
        if (e_) {       \
            errno = e_; \
            return -1;  \
        }               \
    } while (0)

static void corrupt(int fd) {
    REAL(pread);
    REAL(pwrite);
    unsigned char c;
    if (real_pread(fd, &c, 1, 0) != 1) return;
    c ^= 0xff;
    (void)!real_pwrite(fd, &c, 1, 0);
}

long syscall(long number, ...) {
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (int i = 0; i < 6; ++i) a[i] = va_arg(ap, long);
    va_end(ap);
    const int e = number == SYS_getdents64 ? fd_fault(C_GETDENTS, (int)a[0]) : 0;
    if (e != REWIND) FAIL_IF(e);
    REAL(syscall);
    long k = real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
    if (e == REWIND && k > 0) lseek((int)a[0], 0, SEEK_SET);
    return k;
}

ssize_t getdents64(int fd, void* buf, size_t n) {
    const int e = fd_fault(C_GETDENTS, fd);
    if (e != REWIND) FAIL_IF(e);
    REAL(getdents64);
    ssize_t k = real_getdents64(fd, buf, n);
    if (e == REWIND && k > 0) lseek(fd, 0, SEEK_SET);
    return k;
}

struct dirent* readdir(DIR* d) {
    int e = fd_fault(C_GETDENTS, dirfd(d));
    if (e > 0) { /* a REWIND is for getdents64 only */
        errno = e;
        return NULL;
    }
    REAL(readdir);
    return real_readdir(d);
}

struct dirent64* readdir64(DIR* d) {
    int e = fd_fault(C_GETDENTS, dirfd(d));
    if (e > 0) { /* a REWIND is for getdents64 only */
        errno = e;
        return NULL;
    }
    REAL(readdir64);
    return real_readdir64(d);
}

int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* sx) {
    char buf[8192];
    FAIL_IF(fault(C_STAT, at_path(dirfd, path, buf, sizeof buf)));
    if (!(flags & AT_SYMLINK_NOFOLLOW))
        FAIL_IF(fault(C_FOLLOW, at_path(dirfd, path, buf, sizeof buf)));
    REAL(statx);
    return real_statx(dirfd, path, flags, mask, sx);
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
    char buf[8192];
    if (path[0]) FAIL_IF(fault(C_STAT, at_path(dirfd, path, buf, sizeof buf)));
    if (path[0] && !(flags & AT_SYMLINK_NOFOLLOW))
        FAIL_IF(fault(C_FOLLOW, at_path(dirfd, path, buf, sizeof buf)));
    REAL(fstatat);
    return real_fstatat(dirfd, path, st, flags);
}

int stat(const char* path, struct stat* st) {
    FAIL_IF(fault(C_STAT, path));
    FAIL_IF(fault(C_FOLLOW, path));
    REAL(stat);
    return real_stat(path, st);
}

int lstat(const char* path, struct stat* st) {
    FAIL_IF(fault(C_STAT, path));
    REAL(lstat);
    return real_lstat(path, st);
}

ssize_t write(int fd, const void* b, size_t n) {
    if (fd > 2) FAIL_IF(fd_fault(C_WRITE, fd));
    if (fd == 1) FAIL_IF(fd_fault(C_STDOUT, fd));
    REAL(write);
    const ssize_t k = real_write(fd, b, n);
    if (k > 0 && fd > 2 && corrupts(fd)) corrupt(fd);
    return k;
}

ssize_t pwrite(int fd, const void* b, size_t n, off_t off) {
    FAIL_IF(fd_fault(C_WRITE, fd));
    REAL(pwrite);
    const ssize_t k = real_pwrite(fd, b, n, off);
    if (k > 0 && corrupts(fd)) corrupt(fd);
    return k;
}

ssize_t pwrite64(int fd, const void* b, size_t n, off64_t off) {
    FAIL_IF(fd_fault(C_WRITE, fd));
    REAL(pwrite64);
    return real_pwrite64(fd, b, n, off);
}

ssize_t writev(int fd, const struct iovec* v, int n) {
    if (fd > 2) FAIL_IF(fd_fault(C_WRITE, fd));
    REAL(writev);
    return real_writev(fd, v, n);
}

ssize_t pwritev(int fd, const struct iovec* v, int n, off_t off) {
    FAIL_IF(fd_fault(C_WRITE, fd));
    REAL(pwritev);
    return real_pwritev(fd, v, n, off);
}

int ftruncate(int fd, off_t len) {
    FAIL_IF(fd_fault(C_WRITE, fd));
    REAL(ftruncate);
    return real_ftruncate(fd, len);
}

int fallocate(int fd, int mode, off_t off, off_t len) {
    FAIL_IF(fd_fault(C_WRITE, fd));
    REAL(fallocate);
    return real_fallocate(fd, mode, off, len);
}

int posix_fallocate(int fd, off_t off, off_t len) {
    int e = fd_fault(C_WRITE, fd);
    if (e) return e;
    REAL(posix_fallocate);
    return real_posix_fallocate(fd, off, len);
}

int fsync(int fd) {
    FAIL_IF(fd_fault(C_FSYNC, fd));
    REAL(fsync);
    return real_fsync(fd);
}

int syncfs(int fd) {
    FAIL_IF(fd_fault(C_FSYNC, fd));
    REAL(syncfs);
    return real_syncfs(fd);
}

int fdatasync(int fd) {
    FAIL_IF(fd_fault(C_FSYNC, fd));
    REAL(fdatasync);
    return real_fdatasync(fd);
}

int rename(const char* from, const char* to) {
    FAIL_IF(fault(C_RENAME, to));
    REAL(rename);
    return real_rename(from, to);
}

int renameat(int fd1, const char* from, int fd2, const char* to) {
    char buf[8192];
    FAIL_IF(fault(C_RENAME, at_path(fd2, to, buf, sizeof buf)));
    REAL(renameat);
    return real_renameat(fd1, from, fd2, to);
}

int renameat2(int fd1, const char* from, int fd2, const char* to, unsigned flags) {
    char buf[8192];
    FAIL_IF(fault(C_RENAME, at_path(fd2, to, buf, sizeof buf)));
    REAL(renameat2);
    return real_renameat2(fd1, from, fd2, to, flags);
}

static int creating(int flags) { return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE; }

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (creating(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = (mode_t)va_arg(ap, int);
        va_end(ap);
        FAIL_IF(fault(C_CREATE, path));
    }
    FAIL_IF(fault(C_OPEN, path));
    REAL(open);
    return real_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (creating(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = (mode_t)va_arg(ap, int);
        va_end(ap);
        FAIL_IF(fault(C_CREATE, path));
    }
    FAIL_IF(fault(C_OPEN, path));
    REAL(open64);
    return real_open64(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (creating(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = (mode_t)va_arg(ap, int);
        va_end(ap);
        char buf[8192];
        FAIL_IF(fault(C_CREATE, at_path(dirfd, path, buf, sizeof buf)));
    }
    char buf[8192];
    FAIL_IF(fault(C_OPEN, at_path(dirfd, path, buf, sizeof buf)));
    REAL(openat);
    return real_openat(dirfd, path, flags, mode);
}

int mkostemp(char* tmpl, int flags) {
    FAIL_IF(fault(C_CREATE, tmpl));
    REAL(mkostemp);
    return real_mkostemp(tmpl, flags);
}

int mkstemp(char* tmpl) {
    FAIL_IF(fault(C_CREATE, tmpl));
    REAL(mkstemp);
    return real_mkstemp(tmpl);
}

/* A copy in the kernel reads the one file and writes the other. */
ssize_t copy_file_range(int in, off64_t* in_off, int out, off64_t* out_off, size_t n,
                        unsigned flags) {
    FAIL_IF(fd_fault(C_READ, in));
    FAIL_IF(fd_fault(C_WRITE, out));
    REAL(copy_file_range);
    const ssize_t k = real_copy_file_range(in, in_off, out, out_off, n, flags);
    if (k > 0 && corrupts(out)) corrupt(out);
    return k;
}

ssize_t read(int fd, void* b, size_t n) {
    if (fd > 2) FAIL_IF(fd_fault(C_READ, fd));
    REAL(read);
    return real_read(fd, b, n);
}

ssize_t pread(int fd, void* b, size_t n, off_t off) {
    FAIL_IF(fd_fault(C_READ, fd));
    REAL(pread);
    return real_pread(fd, b, n, off);
}

ssize_t pread64(int fd, void* b, size_t n, off64_t off) {
    FAIL_IF(fd_fault(C_READ, fd));
    REAL(pread64);
    return real_pread64(fd, b, n, off);
}

ssize_t readv(int fd, const struct iovec* v, int n) {
    if (fd > 2) FAIL_IF(fd_fault(C_READ, fd));
    REAL(readv);
    return real_readv(fd, v, n);
}

ssize_t preadv(int fd, const struct iovec* v, int n, off_t off) {
    FAIL_IF(fd_fault(C_READ, fd));
    REAL(preadv);
    return real_preadv(fd, v, n, off);
}

/* The descriptor is gone whatever close says, as after the kernel's EIO. */
int close(int fd) {
    const int e = fd > 2 ? fd_fault(C_CLOSE, fd) : 0;
    REAL(close);
    const int k = real_close(fd);
    FAIL_IF(e);
    return k;
}

int link(const char* from, const char* to) {
    FAIL_IF(fault(C_LINK, to));
    REAL(link);
    return real_link(from, to);
}

int linkat(int fd1, const char* from, int fd2, const char* to, int flags) {
    char buf[8192];
    FAIL_IF(fault(C_LINK, at_path(fd2, to, buf, sizeof buf)));
    REAL(linkat);
    return real_linkat(fd1, from, fd2, to, flags);
}
