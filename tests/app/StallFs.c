// A file system that stands for a share that stops answering: it shows the
// files and folders of a folder read-only, except that a name starting
// "stall-stat-", "stall-open-" or "stall-read-" never answers a look at it,
// an open or a read, a look at a name starting "fail-" fails with EIO (a
// share that answers with an error), and a name starting "stall-later-" is
// the folder's file of that name, which may also be made, written and
// renamed (to another such name), until the folder holds a file
// ".stalled", from then on one whose reads and writes never answer (a share
// that stops while a file is in use; a look at it still answers), or whose
// looks never answer too for a name starting "stall-later-stat-". A name
// holding "stall-write-" is an empty file that may be created and opened
// for writing (nothing else may), and whose writes never answer (a share
// that stops while a file is written to it). Each such stalled request that
// arrives is written as a line "<what> <path>" (what: stat, open, read,
// create, write, rename) to the log file before it waits, so a test knows
// when it came. It waits
// until the process that asked dies (as a share's client lets a killed
// process go: the kernel interrupts the request), then fails with EINTR, or
// until the file system is ended (SIGTERM, SIGINT, SIGHUP, or the death of
// the process that started it), then fails with EIO and the file system
// unmounts.
//
//   stall_fs <folder> <log file> <mount point> [fuse options...]
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

static char g_folder[PATH_MAX];
static char g_log[PATH_MAX];

static const char* nameOf(const char* path)
{
    const char* name = strrchr(path, '/');
    return name ? name + 1 : path;
}

// A "stall-later-" name: the folder's file, whose reads may stop.
static int later(const char* path) { return strncmp(nameOf(path), "stall-later-", 12) == 0; }

// The share has stopped for the "stall-later-" names.
static int stoppedLater(void)
{
    char p[PATH_MAX + 16];
    snprintf(p, sizeof p, "%s/.stalled", g_folder);
    return access(p, F_OK) == 0;
}

// A "stall-later-" name's writes: the backing folder's, until the share stops.
static int writable(const char* path) { return later(path) && !stoppedLater(); }

// The part of path the stall is for, or NULL.
static const char* stallOf(const char* path)
{
    const char* name = nameOf(path);
    if (strncmp(name, "stall-stat-", 11) == 0)
        return "stat";
    if (strncmp(name, "stall-open-", 11) == 0)
        return "open";
    if (strncmp(name, "stall-read-", 11) == 0)
        return "read";
    if (later(path) && stoppedLater())
        return strncmp(name, "stall-later-stat-", 17) == 0 ? "stat" : "read";
    return NULL;
}

static int stall(const char* what, const char* path)
{
    FILE* log = fopen(g_log, "a");
    if (log) {
        fprintf(log, "%s %s\n", what, path);
        fclose(log);
    }
    struct fuse_session* se = fuse_get_session(fuse_get_context()->fuse);
    while (!fuse_session_exited(se)) {
        if (fuse_interrupted())
            return -EINTR;
        usleep(20 * 1000);
    }
    return -EIO;
}

// The signal an interrupted request's thread gets (libfuse's default):
// taken here, it only cuts the wait short.
static void onInterrupt(int sig) { (void)sig; }

static void backing(const char* path, char* out)
{
    snprintf(out, PATH_MAX, "%s%s", g_folder, path);
}

static int failsLook(const char* path)
{
    const char* name = strrchr(path, '/');
    return strncmp(name ? name + 1 : path, "fail-", 5) == 0;
}

// A file written to the share: its writes stall.
static int writeStalls(const char* path) { return strstr(nameOf(path), "stall-write-") != NULL; }

static int fsGetattr(const char* path, struct stat* st, struct fuse_file_info* fi)
{
    (void)fi;
    if (failsLook(path))
        return -EIO;
    if (writeStalls(path)) {
        memset(st, 0, sizeof *st);
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        return 0;
    }
    const char* s = stallOf(path);
    if (s && strcmp(s, "stat") == 0)
        return stall("stat", path);
    if (s && !later(path)) {
        memset(st, 0, sizeof *st);
        st->st_mode = S_IFREG | 0444;
        st->st_nlink = 1;
        st->st_size = 64 * 1024;
        return 0;
    }
    char p[PATH_MAX];
    backing(path, p);
    return lstat(p, st) == 0 ? 0 : -errno;
}

static int fsOpendir(const char* path, struct fuse_file_info* fi)
{
    char p[PATH_MAX];
    backing(path, p);
    DIR* d = opendir(p);
    if (!d)
        return -errno;
    fi->fh = (uint64_t)(uintptr_t)d;
    return 0;
}

static int fsReleasedir(const char* path, struct fuse_file_info* fi)
{
    (void)path;
    closedir((DIR*)(uintptr_t)fi->fh);
    return 0;
}

// The names of the backing folder with their attributes, as a share lists
// them, except for a name whose look stalls or fails: that one is listed
// without them, so whoever needs its kind must look at it. (A name listed without
// its attributes gets no entry from the listing: its first look is a lookup,
// which may hold the folder's other lookups and listings while it waits.)
static int fsReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                     enum fuse_readdir_flags flags)
{
    (void)path;
    DIR* d = (DIR*)(uintptr_t)fi->fh;
    seekdir(d, offset);
    for (const struct dirent* e; (e = readdir(d));) {
        const off_t next = telldir(d);
        const char* s = stallOf(e->d_name);
        struct stat st;
        int listed;
        if ((s && strcmp(s, "stat") == 0) || failsLook(e->d_name) ||
            fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            listed = fill(buf, e->d_name, NULL, next, 0);
        else
            listed = fill(buf, e->d_name, &st, next, (flags & FUSE_READDIR_PLUS) ? FUSE_FILL_DIR_PLUS : 0);
        if (listed != 0)
            break;
    }
    return 0;
}

static int fsOpen(const char* path, struct fuse_file_info* fi)
{
    if (writeStalls(path)) {
        fi->fh = (uint64_t)-1;
        fi->direct_io = 1;
        return 0;
    }
    if ((fi->flags & O_ACCMODE) != O_RDONLY) {
        if (later(path) && stoppedLater())
            return stall("open", path);
        if (!writable(path))
            return -EROFS;
    }
    const char* s = stallOf(path);
    if (s && strcmp(s, "open") == 0)
        return stall("open", path);
    if (s) {
        fi->fh = (uint64_t)-1;
        fi->direct_io = 1;
        return 0;
    }
    char p[PATH_MAX];
    backing(path, p);
    const int fd = open(p, (fi->flags & (O_ACCMODE | O_TRUNC | O_APPEND)) | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int fsRead(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi)
{
    if (fi->fh == (uint64_t)-1 || stallOf(path))
        return stall("read", path);
    const ssize_t n = pread((int)fi->fh, buf, size, offset);
    return n < 0 ? -errno : (int)n;
}

// Whether a request that writes path may go on (0), or what it gives: a
// stopped share's request waits; a name that is no "stall-later-" one is
// read-only.
static int writeGate(const char* what, const char* path)
{
    if (later(path) && stoppedLater())
        return stall(what, path);
    return writable(path) ? 0 : -EROFS;
}

static int fsCreate(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    if (writeStalls(path)) {
        fi->fh = (uint64_t)-1;
        fi->direct_io = 1;
        return 0;
    }
    const int gate = writeGate("create", path);
    if (gate)
        return gate;
    char p[PATH_MAX];
    backing(path, p);
    const int fd = open(p, fi->flags | O_CLOEXEC, mode);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int fsWrite(const char* path, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi)
{
    if (writeStalls(path))
        return stall("write", path);
    const int gate = writeGate("write", path);
    if (gate)
        return gate;
    const ssize_t n = pwrite((int)fi->fh, buf, size, offset);
    return n < 0 ? -errno : (int)n;
}

static int fsFsync(const char* path, int dataOnly, struct fuse_file_info* fi)
{
    if (later(path) && stoppedLater())
        return stall("write", path);
    if (fi->fh == (uint64_t)-1)
        return 0;
    return (dataOnly ? fdatasync((int)fi->fh) : fsync((int)fi->fh)) == 0 ? 0 : -errno;
}

static int fsChmod(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    const int gate = writeGate("write", path);
    if (gate)
        return gate;
    char p[PATH_MAX];
    backing(path, p);
    return (fi && fi->fh != (uint64_t)-1 ? fchmod((int)fi->fh, mode) : chmod(p, mode)) == 0 ? 0 : -errno;
}

static int fsRename(const char* from, const char* to, unsigned int flags)
{
    int gate = writeGate("rename", from);
    if (!gate)
        gate = writeGate("rename", to);
    if (gate)
        return gate;
    char a[PATH_MAX], b[PATH_MAX];
    backing(from, a);
    backing(to, b);
    if (flags & RENAME_NOREPLACE) {
        struct stat st;
        if (lstat(b, &st) == 0)
            return -EEXIST;
    } else if (flags) {
        return -EINVAL;
    }
    return rename(a, b) == 0 ? 0 : -errno;
}

static int fsTruncate(const char* path, off_t size, struct fuse_file_info* fi)
{
    if (writeStalls(path))
        return 0;
    const int gate = writeGate("write", path);
    if (gate)
        return gate;
    char p[PATH_MAX];
    backing(path, p);
    return (fi && fi->fh != (uint64_t)-1 ? ftruncate((int)fi->fh, size) : truncate(p, size)) == 0 ? 0 : -errno;
}

static int fsRelease(const char* path, struct fuse_file_info* fi)
{
    (void)path;
    if (fi->fh != (uint64_t)-1)
        close((int)fi->fh);
    return 0;
}

// A look that waits must not hold the looks at other names of the folder
// (where the library does not pass that on to the kernel, the listing's
// attributes spare the other names their lookup), and a request whose
// process dies is interrupted.
static void* fsInit(struct fuse_conn_info* conn, struct fuse_config* cfg)
{
    cfg->intr = 1;
    if (conn->capable & FUSE_CAP_PARALLEL_DIROPS)
        conn->want |= FUSE_CAP_PARALLEL_DIROPS;
    // Every listing gives the names' attributes, not only a first one.
    conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
    return NULL;
}

static const struct fuse_operations kOperations = {
    .init = fsInit,
    .getattr = fsGetattr,
    .open = fsOpen,
    .read = fsRead,
    .truncate = fsTruncate,
    .release = fsRelease,
    .create = fsCreate,
    .write = fsWrite,
    .fsync = fsFsync,
    .chmod = fsChmod,
    .rename = fsRename,
    .opendir = fsOpendir,
    .readdir = fsReaddir,
    .releasedir = fsReleasedir,
};

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s <folder> <log file> <mount point> [fuse options...]\n", argv[0]);
        return 2;
    }
    // The test that started it may die without ending it: it ends then too.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1)
        return 1;
    if (!realpath(argv[1], g_folder) || !realpath(argv[2], g_log)) {
        perror("stall_fs");
        return 2;
    }
    struct sigaction interrupt;
    memset(&interrupt, 0, sizeof interrupt);
    interrupt.sa_handler = onInterrupt;
    sigaction(SIGUSR1, &interrupt, NULL);
    // fuse_main's arguments: the program, the mount point, in the foreground,
    // then the caller's options.
    char* args[64];
    int n = 0;
    args[n++] = argv[0];
    args[n++] = argv[3];
    args[n++] = "-f";
    for (int i = 4; i < argc && n < 63; ++i)
        args[n++] = argv[i];
    args[n] = NULL;
    return fuse_main(n, args, &kOperations, NULL);
}
