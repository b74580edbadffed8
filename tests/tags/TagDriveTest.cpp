// The drive a journal's file lay on, told from others and found again: two
// drives are one by their UUID, else their f_fsid, else their size; a drive
// away is looked for in the mount table, by its UUID's device, its device or
// its f_fsid, and a folder is taken only where that drive is mounted.
#include <QDir>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <vector>

#include "tags/io/TagDrive.h"
#include "tests/tags/TagTestUtil.h"

using namespace tagtest;

namespace {

tagio::Filesystem drive(const char* root, const QByteArray& uuid, quint64 fsid, quint64 blocks = 1000)
{
    tagio::Filesystem fs;
    fs.root = QString::fromLatin1(root);
    fs.type = 0x4B56;
    fs.blocks = blocks;
    fs.blockSize = 4096;
    fs.uuid = uuid;
    fs.fsid = fsid;
    return fs;
}

// What statfs answers, folder by folder, in place of the system.
struct FakeStatfs {
    struct Answer {
        QByteArray path;
        quint64 fsid;
    };
    static inline std::vector<Answer> answers;
    static inline QStringList asked;

    static int call(const char* path, struct statfs* out)
    {
        asked += QFile::decodeName(path);
        for (const Answer& a : answers)
            if (a.path == path) {
                std::memset(out, 0, sizeof *out);
                out->f_type = 0x4B56;
                out->f_blocks = 1000;
                out->f_bsize = 4096;
                const quint32 words[2] = {quint32(a.fsid), quint32(a.fsid >> 32)};
                std::memcpy(&out->f_fsid, words, sizeof words);
                return 0;
            }
        errno = ENOENT;
        return -1;
    }
};

// The drives below stand for the machine's through the lookups and the
// mount table a test gives; each test gets the machine's back.
class TagDrive : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeStatfs::answers.clear();
        FakeStatfs::asked.clear();
    }
    void TearDown() override
    {
        tagio::setFilesystemLookup(nullptr);
        tagio::setMountsLookup(nullptr);
        tagio::setMountTable(QString());
        tagio::setStatfsFunction(nullptr);
    }
    // A mount table of these lines ("<major:minor> <root> <mount folder> - <type> <source>").
    void useMountTable(const QStringList& lines)
    {
        QStringList table;
        int id = 30;
        for (const QString& l : lines) {
            const QStringList f = l.split(' ');
            table += QStringLiteral("%1 1 %2 %3 %4 rw,relatime shared:1 - %5 %6 rw")
                         .arg(id++)
                         .arg(f[0], f[1], f[2], f[4], f[5]);
        }
        tagio::setMountTable(writeFile(QStringLiteral("mountinfo"), table.join('\n').toUtf8() + '\n'));
    }
};

} // namespace

// Two drives are one where what names them agrees: the UUID where both have
// one, else the f_fsid where both know it, else the size. A UUID one of them
// lacks (listed at one time, not at another) decides nothing.
TEST_F(TagDrive, TwoDrivesAreOneByTheirUuidElseTheirFsidElseTheirSize)
{
    const struct {
        const char* what;
        tagio::Filesystem a, b;
        bool same;
    } cases[] = {
        {"the same UUID", drive("/a", "U1", 7), drive("/b", "U1", 8), true},
        {"other UUIDs, the same f_fsid and size", drive("/a", "U1", 7), drive("/a", "U2", 7), false},
        {"a UUID on one side only, the same f_fsid", drive("/a", "U1", 7), drive("/a", "", 7), true},
        {"a UUID on one side only, other f_fsids", drive("/a", "", 7), drive("/a", "U1", 8), false},
        {"no UUIDs, other f_fsids, the same size", drive("/a", "", 7), drive("/a", "", 8), false},
        {"no UUIDs, the same f_fsid, another size (a pool)", drive("/a", "", 7, 1000), drive("/a", "", 7, 900), true},
        {"nothing names either, the same size", drive("/a", "", 0), drive("/b", "", 0), true},
        {"nothing names either, another size", drive("/a", "", 0, 1000), drive("/b", "", 0, 900), false},
        {"an f_fsid on one side only, the same size", drive("/a", "", 7), drive("/a", "", 0), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a.sameDrive(c.b), c.same);
        EXPECT_EQ(c.b.sameDrive(c.a), c.same);
    }
    tagio::Filesystem other = drive("/a", "U1", 7);
    other.type = 0x4d44;
    EXPECT_FALSE(drive("/a", "U1", 7).sameDrive(other)) << "another type of filesystem";
}

namespace {
// The drive the journal knew, away from /media/a; another drive is mounted
// at /media/b and the journal's own at /media/c.
tagio::Filesystem lookupAway(const QString& folder)
{
    const auto under = [&](const char* root) {
        return folder == QLatin1String(root) || folder.startsWith(QLatin1String(root) + '/');
    };
    if (under("/media/b"))
        return drive("/media/b", "OTHER", 0);
    if (under("/media/c"))
        return drive("/media/c", "MINE", 0);
    return drive("/", "ROOT", 0, 1);
}
QStringList mountsBothFirstTheOther(const tagio::Filesystem&) { return {"/media/b", "/media/c"}; }
QStringList mountsOnlyTheOther(const tagio::Filesystem&) { return {"/media/b"}; }
} // namespace

// A drive away from where the journal saw it is found where it is mounted
// now, and at no folder where another drive is mounted, even one the mount
// table names for it.
TEST_F(TagDrive, ADriveIsFoundOnlyWhereItIsMounted)
{
    tagio::setFilesystemLookup(&lookupAway);
    const tagio::Filesystem mine = drive("/media/a", "MINE", 0);
    tagio::setMountsLookup(&mountsBothFirstTheOther);
    EXPECT_EQ(tagio::pathOnDrive(mine, "/media/a/music/x.mp3"), QStringLiteral("/media/c/music/x.mp3"));
    tagio::setMountsLookup(&mountsOnlyTheOther);
    EXPECT_EQ(tagio::pathOnDrive(mine, "/media/a/music/x.mp3"), QString())
        << "a folder where another drive is mounted was taken for the journal's drive";
}

namespace {
QStringList g_mountFolders;
// The drives of the mount table below, each at its folder; the one at
// /media/bound is its folder /music.
tagio::Filesystem lookupMounted(const QString& folder)
{
    for (const QString& m : g_mountFolders)
        if (folder == m || folder.startsWith(m + '/')) {
            tagio::Filesystem fs = drive("", "", m == "/media/bound" ? 0 : 0x1234'5678'9abc'def0ull);
            fs.root = m;
            if (m == "/media/bound")
                fs.inside = "/music";
            return fs;
        }
    return drive("/", "", 1, 1);
}
} // namespace

// The mount table gives each mount's device, the folder of its filesystem
// that is mounted and where: a drive away is found at its folder by the
// device it was mounted under, and where the system lists no UUIDs (no
// udev), by its f_fsid, asked of the mounts of block devices only.
TEST_F(TagDrive, TheMountTableFindsADriveByItsDeviceOrItsFsid)
{
    tagio::setStatfsFunction(&FakeStatfs::call);
    tagio::setFilesystemLookup(&lookupMounted);
    g_mountFolders = {"/media/stick", "/media/bound", "/media/net", "/media/renumbered"};
    useMountTable({"8:17 / /media/stick - vfat /dev/sdb1", "8:33 /music /media/bound - ext4 /dev/sdc1",
                   "0:50 / /media/net - nfs4 server:/export", "8:49 / /media/renumbered - ext4 /dev/sdd1"});
    FakeStatfs::answers = {{"/media/net", 0x1234'5678'9abc'def0ull}, {"/media/renumbered", 0x1234'5678'9abc'def0ull}};

    // Found by the device it was mounted under: the folder it is mounted at,
    // and below the folder of it that is mounted there.
    tagio::Filesystem bound = drive("/old", "", 0);
    bound.device = makedev(8, 33);
    bound.inside = "/";
    EXPECT_EQ(tagio::pathOnDrive(bound, "/old/music/x.mp3"), QStringLiteral("/media/bound/x.mp3"));

    // Mounted under another device now, with no UUID to find it by: its f_fsid.
    tagio::Filesystem renumbered = drive("/old", "", 0x1234'5678'9abc'def0ull);
    renumbered.device = makedev(8, 99);
    EXPECT_EQ(tagio::pathOnDrive(renumbered, "/old/x.mp3"), QStringLiteral("/media/renumbered/x.mp3"));
    EXPECT_FALSE(FakeStatfs::asked.contains("/media/net")) << "a network mount was asked";
}

namespace {
// Another stick of the same size and type as the journal's, mounted at
// /media/other; nothing names either (FAT: no UUID listed, f_fsid the
// device number).
tagio::Filesystem lookupAnotherStick(const QString& folder)
{
    if (folder == "/media/other" || folder.startsWith("/media/other/"))
        return drive("/media/other", "", 0);
    return drive("/", "", 1, 1);
}
} // namespace

// A drive whose f_fsid said nothing when the journal saw it (FAT gives its
// device number there), plugged in again under another device number: no
// f_fsid finds it. Another drive whose f_fsid says nothing either is not
// taken for it, though nothing tells the two apart there but the device.
TEST_F(TagDrive, ADriveWithoutAnFsidIsNotFoundByOne)
{
    tagio::setStatfsFunction(&FakeStatfs::call);
    tagio::setFilesystemLookup(&lookupAnotherStick);
    useMountTable({"8:17 / /media/other - vfat /dev/sdb1"});
    FakeStatfs::answers = {{"/media/other", quint64(makedev(8, 17))}};
    tagio::Filesystem stick = drive("/media/stick", "", 0);
    stick.device = makedev(8, 99);
    EXPECT_EQ(tagio::pathOnDrive(stick, "/media/stick/x.mp3"), QString())
        << "a drive without an f_fsid was found by another's missing one";
}

// What the machine's lookup reads: the folder of a filesystem mounted at a
// folder (not the folder it is mounted at), and f_fsid only where it says
// more than the device number (FAT and XFS give the device number there,
// which changes when the drive is plugged in again).
TEST_F(TagDrive, TheMachinesLookupReadsTheMountedFolderAndAnFsidThatNamesTheDrive)
{
    const QString folder = tempFolder();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    const tagio::Filesystem real = tagio::filesystemOf(folder);
    ASSERT_FALSE(real.root.isEmpty());
    useMountTable({QStringLiteral("%1:%2 /inner %3 - ext4 /dev/vdz").arg(major(st.st_dev)).arg(minor(st.st_dev)).arg(real.root)});
    tagio::setStatfsFunction(&FakeStatfs::call);
    const QByteArray root = QFile::encodeName(real.root);
    for (const quint64 fsid : {quint64(st.st_dev), quint64(0x0102'0304'0506'0708ull)}) {
        SCOPED_TRACE(fsid == quint64(st.st_dev) ? "f_fsid is the device number" : "f_fsid names the drive");
        FakeStatfs::answers = {{root, fsid}};
        const tagio::Filesystem fs = tagio::filesystemOf(folder);
        EXPECT_EQ(fs.root, real.root);
        EXPECT_EQ(fs.inside, QStringLiteral("/inner"));
        EXPECT_EQ(fs.fsid, fsid == quint64(st.st_dev) ? 0 : fsid);
    }
}
