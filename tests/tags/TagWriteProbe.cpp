// A tag write in a process of its own, for the tests that kill it part way
// and the tests that run two at once:
//   tag_write_probe <file> <change> <step> [<text> [ready]]
// change: "titles" (a new title in both tags), "grow" (the ID3v2 tag outgrows
// its space), "v2" (a new ID3v2 title only), "grow-v2" (the same, the ID3v2
// tag outgrowing its space), "v1" (a new ID3v1 title only) or "grow-artist"
// (a new artist in both tags, the ID3v2 tag outgrowing its space). text: the new title or artist, in place of "New v1 title" and "New
// v2 title". With step > 0 the process kills itself (SIGKILL) when the write
// reaches that step; with 0 it writes to the end and prints "steps <n>". It
// prints "writing" just before the write starts; with "ready", once it has
// read the tags it prints "ready" and waits for a line on its input first.
// A write that fails prints its error and exits with 1. Before it reads the
// tags it puts right what a cut write left, as an open in the editor does;
// each notice that recovery leaves is printed as "notice: <text>".
// With KELVANE_TEST_NO_XATTR set it stands for a filesystem without extended
// attributes.
//
// KELVANE_TEST_PIECE_SIZE=<bytes> and KELVANE_TEST_LARGEST_COPY=<bytes> set
// the size of the pieces a write goes in and the size of the largest file
// a change that keeps its layout is copied for, as the tests set them in
// their own process.
//
// With KELVANE_TEST_MOUNT=<folder> set, that folder stands for the top
// folder of a drive mounted there, whose UUID is KELVANE_TEST_MOUNT_UUID
// (none when it is empty) and whose filesystem type KELVANE_TEST_MOUNT_TYPE.
// With KELVANE_TEST_NO_CHOWN set it stands for a filesystem that keeps no
// owner or permissions (FUSE FAT).
//
//   tag_write_probe <file> hold <flock|lockf|kelvane>
// takes that kind of lock on the file, prints "held" and keeps it until a
// line comes on its input.
//
//   tag_write_probe <file> recover <step>
// puts right what cut writes left, as the program's start does, killing
// itself at that step of it (0: to the end); prints "steps <n>" and the
// notices.
//
//   tag_write_probe serve
// runs each request that comes on its input as a line of tab-separated
// fields: NAME=value fields first (the environment of the request:
// XDG_CONFIG_HOME and every KELVANE_TEST_ variable, the server's own ones
// dropped), then the arguments of one of the forms above. Each request runs
// in a process forked from this one, which is what the first forms' own
// process would be, without the start of a new program. The request's
// process prints "pid <n>" first, then its output as it comes; once it is
// gone this prints "\x1e" "err <length>" and a line break, its error output,
// then "\x1e" "end exit <code>" or "\x1e" "end signal <number>" and a line
// break.
#include <QString>
#include <QStringList>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tags/TagUpdate.h"
#include "tags/cMP3ID3v1.h"
#include "tags/cMP3ID3v2.h"
#include "tags/io/TagDrive.h"
#include "tags/io/TagFileIo.h"
#include "tags/io/TagWriteLock.h"
#include "tags/write/TagChange.h"
#include "tags/write/TagKept.h"
#include "tags/write/TagMarks.h"
#include "tags/write/TagRecovery.h"

namespace {
long g_steps = 0;
long g_killAt = 0;

void countStep()
{
    ++g_steps;
    if (g_killAt > 0 && g_steps == g_killAt)
        std::raise(SIGKILL);
}
void printNotices()
{
    for (const QString& n : tagio::takeRecoveryNotices())
        std::printf("notice: %s\n", qPrintable(n));
    std::fflush(stdout);
}

QString g_mount;
QByteArray g_mountUuid;
quint64 g_mountType = 0x4B56;
tagio::Filesystem testMount(const QString& folder)
{
    if (folder == g_mount || folder.startsWith(g_mount + QLatin1Char('/')))
        return {g_mount, g_mountType, 1000, 4096, g_mountUuid};
    return {QStringLiteral("/"), 1, 1, 1, {}};
}

int recover(long killAt)
{
    g_killAt = killAt;
    tagio::setStepHook(&countStep);
    tagio::recoverPendingWrites();
    tagio::setStepHook(nullptr);
    std::printf("steps %ld\n", g_steps);
    printNotices();
    return 0;
}

int hold(const char* path, const char* kind)
{
    tagio::File kelvane;
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return 3;
    bool held = false;
    if (std::strcmp(kind, "flock") == 0)
        held = ::flock(fd, LOCK_EX) == 0;
    else if (std::strcmp(kind, "lockf") == 0)
        held = ::lockf(fd, F_LOCK, 0) == 0;
    else if (std::strcmp(kind, "kelvane") == 0)
        held = tagio::lockForWrite(kelvane, QString::fromLocal8Bit(path)) == 0;
    if (!held)
        return 3;
    std::printf("held\n");
    std::fflush(stdout);
    char line[16];
    (void)std::fgets(line, sizeof line, stdin);
    return 0;
}
int run(int argc, char** argv)
{
    if (!qEnvironmentVariableIsEmpty("KELVANE_TEST_NO_XATTR"))
        tagio::setExtendedAttributesUsable(false);
    if (!qEnvironmentVariableIsEmpty("KELVANE_TEST_PIECE_SIZE"))
        tagio::setPieceSize(qEnvironmentVariableIntValue("KELVANE_TEST_PIECE_SIZE"));
    if (!qEnvironmentVariableIsEmpty("KELVANE_TEST_LARGEST_COPY"))
        tagio::setLargestCopy(qEnvironmentVariableIntValue("KELVANE_TEST_LARGEST_COPY"));
    if (!qEnvironmentVariableIsEmpty("KELVANE_TEST_NO_CHOWN"))
        tagio::setOwnerAndModeUsable(false);
    if (!qEnvironmentVariableIsEmpty("KELVANE_TEST_MOUNT")) {
        g_mount = qEnvironmentVariable("KELVANE_TEST_MOUNT");
        g_mountUuid = qgetenv("KELVANE_TEST_MOUNT_UUID");
        if (!qEnvironmentVariableIsEmpty("KELVANE_TEST_MOUNT_TYPE"))
            g_mountType = qgetenv("KELVANE_TEST_MOUNT_TYPE").toULongLong();
        tagio::setFilesystemLookup(&testMount);
    }
    if (argc == 4 && std::strcmp(argv[2], "hold") == 0)
        return hold(argv[1], argv[3]);
    if (argc == 4 && std::strcmp(argv[2], "recover") == 0)
        return recover(std::atol(argv[3]));
    if (argc < 4 || argc > 6)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    const char* change = argv[2];
    g_killAt = std::atol(argv[3]);
    tagio::recoverPendingWrites(path);
    printNotices();

    cMP3ID3v1 v1;
    cMP3ID3v2 v2;
    const bool withV1 = std::strcmp(change, "v2") != 0 && std::strcmp(change, "grow-v2") != 0;
    const bool withV2 = std::strcmp(change, "v1") != 0;
    if ((withV1 && !v1.setMP3File(path)) || (withV2 && !v2.setMP3File(path)))
        return 3;
    const QString text = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();
    const bool artist = std::strcmp(change, "grow-artist") == 0;
    if (artist) {
        v1.setArtist(text);
        v2.setArtist(text);
    } else {
        v1.setTitle(text.isEmpty() ? QStringLiteral("New v1 title") : text);
        v2.setTitle(text.isEmpty() ? QStringLiteral("New v2 title") : text);
    }
    if (artist || std::strcmp(change, "grow") == 0 || std::strcmp(change, "grow-v2") == 0)
        v2.setLyrics(QString(6000, QLatin1Char('g')));

    if (argc > 5 && std::strcmp(argv[5], "ready") == 0) {
        std::printf("ready\n");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 2;
    }

    tagio::setStepHook(&countStep);
    std::printf("writing\n");
    std::fflush(stdout);
    const TagError e = tagio::updateTags(withV1 ? &v1 : nullptr, withV2 ? &v2 : nullptr);
    printNotices();
    if (e.isError()) {
        std::fprintf(stderr, "%s(%d)\n", qPrintable(e.Description), e.Number);
        return 1;
    }
    std::printf("steps %ld\n", g_steps);
    return 0;
}

extern "C" char** environ;

// The variables a request brings its own values of.
bool requestVariable(const std::string& name)
{
    return name == "XDG_CONFIG_HOME" || name.rfind("KELVANE_TEST_", 0) == 0;
}

// One request in a process of its own; this process touches no file of the
// tags' before it forks, so each request starts as a new program would.
void serveOne(const std::string& line)
{
    std::vector<std::string> fields;
    for (size_t from = 0;;) {
        const size_t tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos)
            break;
        from = tab + 1;
    }
    size_t first = 0;
    while (first < fields.size()) {
        const std::string& f = fields[first];
        const size_t eq = f.find('=');
        if (eq == std::string::npos || eq == 0 || f.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") != eq)
            break;
        ++first;
    }
    const int errors = ::memfd_create("probe-stderr", MFD_CLOEXEC);
    std::fflush(nullptr);
    const pid_t pid = errors < 0 ? -1 : ::fork();
    if (pid == 0) {
        const int none = ::open("/dev/null", O_RDONLY);
        ::dup2(none, 0);
        ::dup2(errors, 2);
        std::vector<std::string> drop;
        for (char** e = environ; e && *e; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            if (requestVariable(name))
                drop.push_back(name);
        }
        for (const std::string& name : drop)
            ::unsetenv(name.c_str());
        for (size_t i = 0; i < first; ++i) {
            const size_t eq = fields[i].find('=');
            ::setenv(fields[i].substr(0, eq).c_str(), fields[i].substr(eq + 1).c_str(), 1);
        }
        std::printf("pid %d\n", int(::getpid()));
        std::fflush(stdout);
        std::vector<char*> argv{const_cast<char*>("tag_write_probe")};
        for (size_t i = first; i < fields.size(); ++i)
            argv.push_back(fields[i].data());
        argv.push_back(nullptr);
        const int rc = run(int(argv.size()) - 1, argv.data());
        std::fflush(nullptr);
        ::_exit(rc);
    }
    int status = 0;
    if (pid > 0)
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    std::string err;
    if (errors >= 0) {
        char buffer[4096];
        ssize_t n;
        for (off_t at = 0; (n = ::pread(errors, buffer, sizeof buffer, at)) > 0; at += n)
            err.append(buffer, size_t(n));
        ::close(errors);
    } else {
        err = "the request's process could not be started\n";
    }
    std::printf("\x1e" "err %zu\n", err.size());
    std::fwrite(err.data(), 1, err.size(), stdout);
    if (pid > 0 && WIFSIGNALED(status))
        std::printf("\x1e" "end signal %d\n", WTERMSIG(status));
    else
        std::printf("\x1e" "end exit %d\n", pid > 0 ? WEXITSTATUS(status) : 127);
    std::fflush(stdout);
}

int serve()
{
    std::string line;
    for (int c; (c = std::getchar()) != EOF;) {
        if (c != '\n') {
            line += char(c);
            continue;
        }
        serveOne(line);
        line.clear();
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "serve") == 0)
        return serve();
    return run(argc, argv);
}
