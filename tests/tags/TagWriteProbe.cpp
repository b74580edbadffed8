// A tag write in a process of its own, for the tests that kill it part way
// and the tests that run two at once:
//   tag_write_probe <file> <change> <step> [<text> [ready]]
// change: "titles" (a new title in both tags), "grow" (the ID3v2 tag outgrows
// its space), "v2" (a new ID3v2 title only), "v1" (a new ID3v1 title only) or
// "grow-artist" (a new artist in both tags, the ID3v2 tag outgrowing its
// space). text: the new title or artist, in place of "New v1 title" and "New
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
// With KELVANE_TEST_MOUNT=<folder> set, that folder stands for the top
// folder of a drive mounted there, whose UUID is KELVANE_TEST_MOUNT_UUID.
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
#include <QString>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "tags/TagChange.h"
#include "tags/TagFileIo.h"
#include "tags/TagUpdate.h"
#include "tags/cMP3ID3v1.h"
#include "tags/cMP3ID3v2.h"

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
tagio::Filesystem testMount(const QString& folder)
{
    if (folder == g_mount || folder.startsWith(g_mount + QLatin1Char('/')))
        return {g_mount, 0x4B56, 1000, 4096, g_mountUuid};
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
} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsEmpty("KELVANE_TEST_NO_XATTR"))
        tagio::setExtendedAttributesUsable(false);
    if (!qEnvironmentVariableIsEmpty("KELVANE_TEST_NO_CHOWN"))
        tagio::setOwnerAndModeUsable(false);
    if (!qEnvironmentVariableIsEmpty("KELVANE_TEST_MOUNT")) {
        g_mount = qEnvironmentVariable("KELVANE_TEST_MOUNT");
        g_mountUuid = qgetenv("KELVANE_TEST_MOUNT_UUID");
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
    const bool withV1 = std::strcmp(change, "v2") != 0;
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
    if (artist || std::strcmp(change, "grow") == 0)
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
