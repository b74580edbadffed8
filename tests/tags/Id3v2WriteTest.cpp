// Writing the store back as a version 2.3 tag: in place or by rewriting the
// file, frames the user did not edit kept byte for byte, and a file that is
// never damaged or lost.
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ProgramDir.h"
#include "tags/io/TagFileIo.h"
#include "tags/cMP3ID3v1.h"
#include "tags/cMP3ID3v2.h"
#include "tests/tags/TagTestUtil.h"

using namespace tagtest;

namespace {
// The Source every expected LastError carries: the program's name followed by ".cMP3ID3v2".
QString source() { return platform::programName() + ".cMP3ID3v2"; }

// Tells an in-place write from a rewrite. Writing into the open file keeps the inode, while a new
// file renamed over the path gets another one. If stat fails, the zero-initialised struct yields
// 0.
ino_t inodeOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_ino;
}

// A version 2.3 tag as other programs write it: binary frames, UTF-16 texts,
// described comments, a frame with flags, and padding.
QByteArray richFrames()
{
    // 700 bytes of i * 7 cut to a char. The picture therefore holds zero bytes and bytes above
    // 0x7F, which any text conversion would disturb.
    QByteArray picture;
    for (int i = 0; i < 700; ++i)
        picture.append(char(i * 7));
    // Eleven frames in all: two comments (one with a description, one without), a TLEN flagged
    // 0x4000, and a genre in the "(number)name" form.
    return frame(3, "TIT2", latin1Text("Old title")) + frame(3, "TPE1", utf16Text(QString::fromUtf8("\xc3\x86r\xc3\xb8"))) +
           frame(3, "APIC", QByteArray("\0image/jpeg\0\x03" "cover\0", 19) + picture) +
           frame(3, "PRIV", QByteArray("WM/Provider\0A\0M\0G\0\0\0", 20)) +
           frame(3, "COMM", QByteArray("\0engiTunNORM\0 0000036C 000003E6", 31)) +
           frame(3, "COMM", QByteArray("\0eng\0My comment\0", 16)) +
           frame(3, "TXXX", QByteArray("\0replaygain_track_gain\0-1.02 dB", 31)) +
           frame(3, "WXXX", QByteArray("\0home\0http://example.com", 24)) + frame(3, "PCNT", QByteArray("\0\0\0\x2A", 4)) +
           frame(3, "TLEN", latin1Text("216000"), 0x4000) + frame(3, "TCON", latin1Text("(17)Hard"));
}

// One file on disk: its path, its audio and ID3v1 parts, and every byte as first written. The
// checks compare against these to prove that nothing outside the tag moved.
struct Fixture {
    QString path;
    QByteArray audio;
    QByteArray v1;
    QByteArray original;
};

// Lays out the tag bytes, then MPEG audio, then an ID3v1 block. An empty tagBytes gives a file
// with no ID3v2 tag. Cases that reuse a name overwrite the previous file of that name.
Fixture makeFile(const QString& name, const QByteArray& tagBytes, int audioFrames = 8)
{
    Fixture f;
    f.audio = mpegAudio(audioFrames, 7);
    f.v1 = v1Block("v1 title", "v1 artist", "", "2000", "", 17);
    f.original = tagBytes + f.audio + f.v1;
    f.path = writeFile(name, f.original);
    return f;
}

// The file after the tag space: the audio and the ID3v1 block.
void expectAudioKept(const Fixture& f, const QByteArray& now, qint64 space)
{
    // now.mid(space) is everything after the tag space. It must equal the audio plus the ID3v1
    // block exactly, so a wrong space, or a byte written past it, fails here.
    EXPECT_EQ(now.mid(int(space)), f.audio + f.v1) << "the audio bytes after the tag are unchanged";
}

// Drops every frame with editedId from both lists and compares the rest pairwise in order. An
// untouched frame that was reordered, reflagged or re-encoded fails. The size ASSERT only returns
// from this helper, not from the calling test.
void expectSameFramesExcept(const RawTag& before, const RawTag& after, const QByteArray& editedId)
{
    std::vector<RawFrame> a, b;
    for (const auto& f : before.frames)
        if (f.id != editedId)
            a.push_back(f);
    for (const auto& f : after.frames)
        if (f.id != editedId)
            b.push_back(f);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_TRUE(a[i] == b[i]) << "frame " << i << " " << a[i].id.constData() << " changed";
}

// Takes the place of rename through tagio::setRenameFunction and fails the POSIX way: -1 with
// errno set. The test expects this EIO to surface as error 57, "Device I/O error".
int failingRename(const char*, const char*)
{
    errno = EIO;
    return -1;
}

// How many times the installed sync function has run since a case reset it.
int g_syncs = 0;
// When true, watchedSync reports failure without syncing, so a flush failure can be shown to fail
// the whole write.
bool g_syncFails = false;
// Installed with tagio::setSyncFunction. It counts the call, then either fails with EIO or passes
// the descriptor to the real fsync.
int watchedSync(int fd)
{
    ++g_syncs;
    if (g_syncFails) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}
} // namespace

// A file without a tag gets a fresh 2048-byte tag space in front of its audio. An empty store
// still gets the full space.
TEST(Id3v2Write, ANewTagTakesTwoKilobytesInFrontOfTheFile)
{
    const QByteArray audio = mpegAudio(5);
    const QString path = writeFile("new.mp3", audio);
    cMP3ID3v2 t;
    ASSERT_TRUE(t.setMP3File(path));
    t.AddTag("TIT2", "Song");
    ASSERT_TRUE(t.Update());
    // Update writes the file but does not refresh what setMP3File found, so HasID3v2Tag still
    // reports no tag.
    EXPECT_FALSE(t.HasID3v2Tag()) << "Update does not re-read";

    const QByteArray bytes = readFile(path);
    ASSERT_EQ(bytes.size(), audio.size() + 2048);
    // The synchsafe size bytes 0x0F 0x76 give 15 * 128 + 118 = 2038: the 2048-byte space less the
    // 10-byte header. TIT2 follows with size 5 (the encoding byte plus "Song"), two zero flag
    // bytes, and encoding byte 0 for Latin-1.
    const QByteArray expected = QByteArray("ID3\x03\0\0\0\0\x0F\x76", 10) + "TIT2" + QByteArray("\0\0\0\x05\0\0\0", 7) + "Song";
    EXPECT_EQ(bytes.left(expected.size()), expected);
    // Every byte after the frame, up to offset 2048, must be zero padding.
    EXPECT_EQ(bytes.mid(expected.size(), 2048 - expected.size()), QByteArray(2048 - expected.size(), '\0'));
    EXPECT_EQ(bytes.mid(2048), audio);

    // A second object reads the file anew, proving the written tag parses as version 3 with
    // exactly one frame.
    cMP3ID3v2 r;
    ASSERT_TRUE(r.setMP3File(path));
    EXPECT_TRUE(r.HasID3v2Tag());
    EXPECT_EQ(r.ID3v2TagVersion(), 3);
    EXPECT_EQ(r.Title(), "Song");
    EXPECT_EQ(r.FrameCount(), 1);

    // An empty store still writes a header and the closing zero bytes.
    const QString emptyPath = writeFile("emptystore.mp3", audio);
    cMP3ID3v2 e;
    ASSERT_TRUE(e.setMP3File(emptyPath));
    ASSERT_TRUE(e.Update());
    const QByteArray eb = readFile(emptyPath);
    // Same header and size as the titled tag: an empty store takes the same 2048-byte space.
    EXPECT_EQ(eb.left(10), QByteArray("ID3\x03\0\0\0\0\x0F\x76", 10));
    EXPECT_EQ(eb.mid(10, 2038), QByteArray(2038, '\0'));
}

// Each case starts from a tag of exactly oldSpace bytes and writes one title, giving an image of
// 25 + n bytes. Worked numbers: 25 + 2975 = 3000 fits 4096. 25 + 2022 = 2047 fits 2048. 25 + 2023
// = 2048 merely equals the space, so the file is rewritten with 4096. 25 + 200 = 225 outgrows 100
// and takes the minimum 2048. 25 + 5000 = 5025 rounds up to 6144, three times 2048.
TEST(Id3v2Write, SpaceChoice)
{
    // Images of 10 + (11 + n) + 4 bytes for one TIT2 of n characters.
    const struct {
        const char* name;
        // 0 means the file starts with the audio and has no tag.
        int oldSpace;   // 0: no tag
        int textLength; // title characters
        int newSpace;   // expected space after writing
        // Whether the file keeps its inode, i.e. is written into rather than replaced.
        bool inPlace;
    } cases[] = {
        {"fits into 4096", 4096, 2975, 4096, true},
        {"one byte short of the old space", 2048, 2022, 2048, true},
        {"exactly the old space does not fit", 2048, 2023, 4096, false},
        {"a small tag grows to 2048", 100, 200, 2048, false},
        {"a large image takes the next multiple of 2048", 2048, 5000, 6144, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray old;
        if (c.oldSpace) {
            // A TXXX of filler 'S' bytes. The padding passed to tag() is computed so that header,
            // frame and padding together take exactly oldSpace bytes.
            const QByteArray stale = frame(3, "TXXX", QByteArray(c.oldSpace - 30, 'S'));
            old = tag(3, stale, c.oldSpace - 10 - stale.size());
        }
        const Fixture f = makeFile("space.mp3", old);
        const ino_t inode = inodeOf(f.path);
        cMP3ID3v2 t;
        ASSERT_TRUE(t.setMP3File(f.path));
        // With the filler frame removed, any 'S' left in the new space would be stale bytes of the
        // old tag. The padding check below catches them.
        t.RemoveFrame("TXXX");
        t.setTitle(QString(c.textLength, 't'));
        ASSERT_TRUE(t.Update()) << t.LastError().Description.toStdString();

        const QByteArray now = readFile(f.path);
        const RawTag written = readV23(now);
        ASSERT_TRUE(written.found);
        EXPECT_EQ(written.space(), c.newSpace);
        // The file grows or shrinks by exactly the change of space; the audio and ID3v1 block keep
        // their length.
        EXPECT_EQ(now.size(), f.original.size() - c.oldSpace + c.newSpace);
        EXPECT_EQ(inodeOf(f.path) == inode, c.inPlace);
        expectAudioKept(f, now, c.newSpace);
        // The 10-byte tag header plus 11 frame bytes (frame header and encoding byte) plus n
        // characters. The range checked starts here, so the 4 closing zero bytes lie inside the
        // part that must be zero.
        const int image = 10 + 11 + c.textLength;
        EXPECT_EQ(now.mid(image, c.newSpace - image), QByteArray(c.newSpace - image, '\0'))
            << "the rest of the space is zero padding, no stale bytes";
        ASSERT_EQ(written.frames.size(), 1u);
        // n characters plus the leading encoding byte.
        EXPECT_EQ(written.frames[0].data.size(), c.textLength + 1);
    }
}

// Covers the size bytes of a long frame, identifiers Update skips, and identifiers or values it
// refuses before touching the file.
TEST(Id3v2Write, SizeBytesAndIdentifiers)
{
    const QByteArray audio = mpegAudio(2);
    {
        const QString path = writeFile("long.mp3", audio);
        cMP3ID3v2 t;
        ASSERT_TRUE(t.setMP3File(path));
        t.setTitle(QString(300, 'x'));
        // "ID3X" is accepted by AddTag but never written. The three TXXX calls give three frames,
        // so the tag holds TIT2 plus three TXXX.
        t.AddTag("ID3X", "skipped");
        t.AddTag("TXXX", "one");
        t.AddTag("TXXX", "two");
        t.AddTag("TXXX", "three");
        ASSERT_TRUE(t.Update());
        const QByteArray bytes = readFile(path);
        // Bytes 14 to 17 are the TIT2 size, after the 10-byte tag header and the 4-byte
        // identifier. Version 2.3 frame sizes are plain big-endian: 0x01 * 256 + 0x2D = 301, the
        // encoding byte plus 300 characters.
        EXPECT_EQ(bytes.mid(14, 4), QByteArray("\0\0\x01\x2D", 4)) << "content size 301";
        const RawTag written = readV23(bytes);
        ASSERT_EQ(written.frames.size(), 4u);
        EXPECT_EQ(framesWithId(written, "TXXX").size(), 3u);
        EXPECT_TRUE(framesWithId(written, "ID3X").empty());
    }
    // Too short, lowercase, and containing a blank. Each makes Update fail with error 5 and leaves
    // the file byte-identical.
    for (const QString& bad : {QStringLiteral("XY"), QStringLiteral("abcd"), QStringLiteral("T T2")}) {
        SCOPED_TRACE(bad.toStdString());
        const QString path = writeFile("bad.mp3", audio);
        cMP3ID3v2 t;
        ASSERT_TRUE(t.setMP3File(path));
        t.AddTag(bad, "a");
        EXPECT_FALSE(t.Update());
        EXPECT_EQ(t.LastError().Number, 5);
        EXPECT_EQ(t.LastError().Source, source());
        EXPECT_EQ(readFile(path), audio);
    }
    {
        // A play counter must be a number.
        const QString path = writeFile("counter.mp3", audio);
        cMP3ID3v2 t;
        ASSERT_TRUE(t.setMP3File(path));
        // A counter that is not a number fails with error 13, again before any byte is written.
        t.setPlayCounter("lots");
        EXPECT_FALSE(t.Update());
        EXPECT_EQ(t.LastError().Number, 13);
        EXPECT_EQ(readFile(path), audio);
    }
}

// Frames the user did not edit keep their bytes and flags, whatever they hold.
TEST(Id3v2Write, UntouchedFramesAreWrittenBackByteForByte)
{
    // 600 bytes of padding, so every later write in this test fits in place.
    const QByteArray original = tag(3, richFrames(), 600);
    const Fixture f = makeFile("rich.mp3", original);
    const RawTag before = readV23(f.original);
    ASSERT_EQ(before.frames.size(), 11u);

    cMP3ID3v2 t;
    ASSERT_TRUE(t.setMP3File(f.path));
    EXPECT_EQ(t.Comment(), "My comment");
    EXPECT_EQ(t.Artist(), QString::fromUtf8("\xc3\x86r\xc3\xb8"));
    // The only WXXX carries the description "home", and LinkTo reads only an undescribed link.
    EXPECT_EQ(t.LinkTo(), "") << "the only link has a description";
    // PCNT holds 0x2A, read back as "42".
    EXPECT_EQ(t.PlayCounter(), "42");
    // "(17)Hard" splits into the number 17 and the name "Hard".
    EXPECT_EQ(t.Genre(), 17);
    EXPECT_EQ(t.OtherGenreName(), "Hard");

    // Giving every field the value it holds changes nothing at all.
    t.setTitle(t.Title());
    t.setArtist(t.Artist());
    t.setAlbum(t.Album());
    t.setYear(t.Year());
    t.setComment(t.Comment());
    t.setTrack(t.Track());
    t.setOriginalArtist(t.OriginalArtist());
    t.setCopyright(t.Copyright());
    t.setEncodedBy(t.EncodedBy());
    t.setLinkTo(t.LinkTo());
    t.setLyrics(t.Lyrics());
    t.setGenre(t.Genre());
    t.setOtherGenreName(t.OtherGenreName());
    t.setPlayCounter(t.PlayCounter());
    ASSERT_TRUE(t.Update());
    // Whole-file equality means no frame was re-encoded. That includes those read through fields:
    // the UTF-16 artist, the genre, the counter.
    EXPECT_EQ(readFile(f.path), f.original);

    // One field edited: only its frame changes.
    t.setTitle("New title");
    ASSERT_TRUE(t.Update());
    QByteArray now = readFile(f.path);
    RawTag after = readV23(now);
    // An unchanged space means the edit was written in place.
    EXPECT_EQ(after.space(), before.space());
    expectAudioKept(f, now, after.space());
    expectSameFramesExcept(before, after, "TIT2");
    ASSERT_EQ(framesWithId(after, "TIT2").size(), 1u);
    // Latin-1 encoding byte plus nine characters: 10 bytes.
    EXPECT_EQ(framesWithId(after, "TIT2")[0].data, QByteArray("\0New title", 10));

    // The comment edits the comment without a description and leaves iTunes data alone.
    const RawTag titled = after;
    cMP3ID3v2 c;
    ASSERT_TRUE(c.setMP3File(f.path));
    c.setComment("Changed");
    ASSERT_TRUE(c.Update());
    after = readV23(readFile(f.path));
    auto comments = framesWithId(after, "COMM");
    ASSERT_EQ(comments.size(), 2u);
    // The iTunNORM comment has a description, so it stays first and byte-identical.
    EXPECT_EQ(comments[0], framesWithId(before, "COMM")[0]);
    // The undescribed comment keeps its language "eng" and empty description: 1 + 3 + 1 + 7 = 12
    // bytes.
    EXPECT_EQ(comments[1].data, QByteArray("\0eng\0Changed", 12));
    expectSameFramesExcept(titled, after, "COMM");

    // An empty value removes its frame; the described comment stays.
    cMP3ID3v2 e;
    ASSERT_TRUE(e.setMP3File(f.path));
    e.setComment("");
    e.setTitle("");
    ASSERT_TRUE(e.Update());
    after = readV23(readFile(f.path));
    comments = framesWithId(after, "COMM");
    ASSERT_EQ(comments.size(), 1u);
    // Only the described iTunes comment remains, with its original bytes.
    EXPECT_EQ(comments[0], framesWithId(before, "COMM")[0]);
    EXPECT_TRUE(framesWithId(after, "TIT2").empty());
}

// Version 2.4 and 2.2 tags come out as version 2.3 tags that hold the same frames.
TEST(Id3v2Write, OtherVersionsAreWrittenAsVersion23)
{
    // The title holds a character beyond Latin-1, so version 2.3 must write it in UTF-16.
    const QString title = QString::fromUtf8("T\xc3\xaftle \xe6\x9d\xb1");
    const QByteArray text = latin1Text("Compressed");
    // qCompress puts a 4-byte length in front of its zlib stream. mid(4) keeps only the stream,
    // the form a compressed frame carries.
    const QByteArray z = qCompress(text).mid(4);
    QByteArray v24frames = frame(4, "TIT2", QByteArray(1, '\x03') + title.toUtf8()) +
                           frame(4, "TPE1", QByteArray("\x01\xFF\x00\xFE" "A\0", 6), 0x0002) + // unsynchronised
                           frame(4, "TALB", synchsafe(quint32(text.size())) + z, 0x0009) +        // compressed
                           frame(4, "TCON", latin1Text("13")) + frame(4, "TPE2", latin1Text(QByteArray("A\0B", 3))) +
                           frame(4, "COMM", QByteArray("\x03" "eng\0", 5) + title.toUtf8()) +
                           frame(4, "TSOP", latin1Text("Sort"), 0x4000);
    // 200 bytes of padding leave room for the 2.3 image to go in place.
    const QByteArray v24 = tag(4, v24frames, 200);
    const Fixture f = makeFile("v24.mp3", v24);

    cMP3ID3v2 t;
    ASSERT_TRUE(t.setMP3File(f.path));
    ASSERT_EQ(t.ID3v2TagVersion(), 4);
    EXPECT_EQ(t.Title(), title);
    EXPECT_EQ(t.Artist(), "A");
    EXPECT_EQ(t.Album(), "Compressed");
    EXPECT_EQ(t.Comment(), title);
    // The year edit forces a write; every other frame must come out in its 2.3 form.
    t.setYear("2001");
    ASSERT_TRUE(t.Update());

    const QByteArray now = readFile(f.path);
    const RawTag w = readV23(now);
    EXPECT_EQ(w.version, 3);
    EXPECT_EQ(w.space(), v24.size()) << "written in place";
    expectAudioKept(f, now, w.space());
    // The title's UTF-16LE bytes, low byte first, as they follow an FF FE mark.
    QByteArray utf16;
    for (const QChar ch : title)
        utf16.append(char(ch.unicode() & 0xFF)).append(char(ch.unicode() >> 8));
    // The expected frames in order. TPE1 loses the zero unsynchronisation inserted (FF 00 FE
    // becomes FF FE) and its flag. TALB keeps its zlib stream but takes the 2.3 compression flag
    // 0x0080 and a plain big-endian length. "13" becomes "(13)". TSOP's 0x4000 status bit becomes
    // 0x8000, where 2.3 keeps it. The added TYER comes last.
    const std::vector<std::pair<QByteArray, std::pair<quint16, QByteArray>>> expected = {
        {"TIT2", {0, QByteArray("\x01\xFF\xFE", 3) + utf16}},
        {"TPE1", {0, QByteArray("\x01\xFF\xFE" "A\0", 5)}},
        {"TALB", {0x0080, be32(quint32(text.size())) + z}},
        {"TCON", {0, latin1Text("(13)")}},
        {"TPE2", {0, latin1Text(QByteArray("A\0B", 3))}},
        {"COMM", {0, QByteArray("\x01" "eng\xFF\xFE\0\0", 8) + QByteArray("\xFF\xFE", 2) + utf16}},
        {"TSOP", {0x8000, latin1Text("Sort")}},
        {"TYER", {0, latin1Text("2001")}},
    };
    ASSERT_EQ(w.frames.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first.constData());
        EXPECT_EQ(w.frames[i].id, expected[i].first);
        EXPECT_EQ(w.frames[i].flags, expected[i].second.first);
        EXPECT_EQ(w.frames[i].data, expected[i].second.second);
    }

    cMP3ID3v2 r;
    ASSERT_TRUE(r.setMP3File(f.path));
    EXPECT_EQ(r.Title(), title);
    EXPECT_EQ(r.Album(), "Compressed");
    // The genre written as "(13)" reads back as number 13.
    EXPECT_EQ(r.Genre(), 13);

    // Version 2.2: a picture names its type as version 2.3 does.
    const QByteArray v22 = tag(2, frame(2, "TT2", latin1Text("T")) + frame(2, "PIC", QByteArray("\0JPG\x03\0\xFF\xD8", 8)) +
                                      frame(2, "CRM", "opaque"), 50);
    // Version 2.2 tag with 50 bytes of padding.
    const Fixture g = makeFile("v22.mp3", v22);
    cMP3ID3v2 s;
    ASSERT_TRUE(s.setMP3File(g.path));
    s.setArtist("A");
    ASSERT_TRUE(s.Update());
    const RawTag w22 = readV23(readFile(g.path));
    // TIT2, APIC, XCRM, and the added TPE1.
    ASSERT_EQ(w22.frames.size(), 4u);
    EXPECT_EQ(w22.frames[1].id, "APIC");
    // Encoding 0, "image/jpeg" for the 2.2 image format, its terminator, picture type 3, the empty
    // description's terminator, then the data.
    EXPECT_EQ(w22.frames[1].data, QByteArray("\0image/jpeg\0\x03\0\xFF\xD8", 16));
    // A 2.2 frame without a 2.3 counterpart keeps its content under its three-letter id prefixed
    // with X.
    EXPECT_EQ(w22.frames[2].id, "XCRM");
    EXPECT_EQ(w22.frames[2].data, "opaque");
}

// A tag header that does not start the file is part of the audio. The new tag goes in front, and
// the fake tag bytes stay untouched inside the audio.
TEST(Id3v2Write, TheLettersID3InsideTheAudioAreNeverWrittenOver)
{
    const QByteArray fake = tag(3, frame(3, "TIT2", latin1Text("fake")), 10);
    const QByteArray audio = mpegAudio(3) + fake + mpegAudio(3, 5);
    const QString path = writeFile("fake.mp3", audio);
    cMP3ID3v2 t;
    ASSERT_TRUE(t.setMP3File(path));
    EXPECT_FALSE(t.HasID3v2Tag());
    t.setTitle("Real");
    ASSERT_TRUE(t.Update());
    const QByteArray now = readFile(path);
    // From offset 2048 on, the whole original file follows, fake header included.
    EXPECT_EQ(now.mid(2048), audio);
}

TEST(Id3v2Write, GrowingKeepsPermissionsAndLeavesNoTemporaryFile)
{
    // A 100-byte space: the 3000-character title (25 + 3000 = 3025 bytes) forces a rewrite into
    // 4096.
    const Fixture f = makeFile("perm.mp3", tag(3, frame(3, "TIT2", latin1Text("T")), 100));
    ASSERT_EQ(::chmod(QFile::encodeName(f.path).constData(), 0640), 0);
    const QString link = tempFolder() + "/link.mp3";
    QFile::remove(link); // left by an earlier run of this test in the same process
    // Created before the folder snapshot, so the link is part of the entries that must be there
    // afterwards.
    ASSERT_EQ(::symlink(QFile::encodeName(f.path).constData(), QFile::encodeName(link).constData()), 0);
    const QStringList entriesBefore = folderEntries(tempFolder());

    cMP3ID3v2 t;
    // Opened through the link, the rewrite must replace the file it points at, not the link.
    ASSERT_TRUE(t.setMP3File(link));
    t.setTitle(QString(3000, 'L'));
    ASSERT_TRUE(t.Update());

    EXPECT_TRUE(QFileInfo(link).isSymLink()) << "the link still points at the file";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(f.path).constData(), &st), 0);
    // The new file takes the old mode bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Same entries as before: the temporary file of the rewrite is gone.
    EXPECT_EQ(folderEntries(tempFolder()), entriesBefore);
    const QByteArray now = readFile(f.path);
    EXPECT_EQ(readV23(now).space(), 4096);
    expectAudioKept(f, now, 4096);
}

TEST(Id3v2Write, AFailedRewriteLeavesTheOriginal)
{
    // A 100-byte space, so the 3000-character title needs a rewrite and reaches the rename.
    const Fixture f = makeFile("fail.mp3", tag(3, frame(3, "TIT2", latin1Text("T")), 100));
    const QStringList entriesBefore = folderEntries(tempFolder());

    // The rename that would put the new file in place fails.
    {
        cMP3ID3v2 t;
        ASSERT_TRUE(t.setMP3File(f.path));
        t.setTitle(QString(3000, 'x'));
        // The rename is swapped only around Update and restored before any check. A failing
        // expectation can then never leave later tests with the failing rename.
        const auto previous = tagio::setRenameFunction(&failingRename);
        const bool ok = t.Update();
        tagio::setRenameFunction(previous);
        EXPECT_FALSE(ok);
        EXPECT_EQ(t.LastError().Number, 57);
        EXPECT_EQ(t.LastError().Source, source());
        EXPECT_EQ(t.LastError().Description, "Device I/O error");
        EXPECT_EQ(readFile(f.path), f.original);
        // The temporary file is removed after the failed rename.
        EXPECT_EQ(folderEntries(tempFolder()), entriesBefore);
    }
    // Writing the new file fails part way (the file size limit).
    {
        cMP3ID3v2 t;
        ASSERT_TRUE(t.setMP3File(f.path));
        t.setTitle(QString(3000, 'x'));
        // Ignoring SIGXFSZ keeps the process alive when a write passes the limit. The write fails
        // with EFBIG instead, and Update must report it.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit limited = old;
        // The limit lies past the new 4096-byte tag space, so writing the new file fails part way
        // rather than at once.
        limited.rlim_cur = 4096 + 1000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        const bool ok = t.Update();
        // The old limit is restored right after Update, before any check can stop the test.
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_FALSE(ok);
        // Error 61, while the original file and the folder stay as they were.
        EXPECT_EQ(t.LastError().Number, 61);
        EXPECT_EQ(readFile(f.path), f.original);
        EXPECT_EQ(folderEntries(tempFolder()), entriesBefore);
    }
}

// A tag write counts as done only once it is on disk: every way of writing
// flushes the file, and a flush that fails is a failed write.
TEST(Id3v2Write, EveryTagWriteIsOnDiskBeforeItSucceeds)
{
    // Three ways of writing: a version 2 tag in place, a version 2 tag by rewriting, and the ID3v1
    // block in place.
    const struct {
        const char* name;
        std::function<bool(const QString& path)> write;
    } cases[] = {
        {"version 2 in place", [](const QString& path) {
             cMP3ID3v2 t;
             t.setMP3File(path);
             // "short" fits the 200 bytes of padding, so this write stays in place.
             t.setTitle("short");
             return t.Update();
         }},
        {"version 2 rewritten", [](const QString& path) {
             cMP3ID3v2 t;
             t.setMP3File(path);
             // 3000 characters outgrow the space and force a rewrite.
             t.setTitle(QString(3000, 'r'));
             return t.Update();
         }},
        {"version 1 in place", [](const QString& path) {
             cMP3ID3v1 t;
             t.setMP3File(path);
             t.setTitle("v1");
             return t.Update();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each way runs twice: once with a working sync, once with a failing one.
        for (const bool fails : {false, true}) {
            // A fresh fixture each run, since the previous write changed the file.
            const Fixture f = makeFile("sync.mp3", tag(3, frame(3, "TIT2", latin1Text("Title")), 200));
            g_syncs = 0;
            g_syncFails = fails;
            const auto previous = tagio::setSyncFunction(&watchedSync);
            const bool ok = c.write(f.path);
            tagio::setSyncFunction(previous);
            g_syncFails = false;
            // At least one sync per write. Update succeeds exactly when the sync did not fail.
            EXPECT_GE(g_syncs, 1);
            EXPECT_EQ(ok, !fails);
        }
    }
}

TEST(Id3v2Write, FilesThatCannotTakeATag)
{
    // A path that does not exist and must not be created by Update.
    const QString missing = tempFolder() + "/missing.mp3";
    const QString empty = writeFile("empty.mp3", QByteArray());
    const struct {
        const char* name;
        QString path;
        qint32 number;
        QString description;
    } cases[] = {
        {"a missing file is not created", missing, -2147217407, missing + " is not a valid MP3 file."},
        {"an empty file gets no tag", empty, -2147217407, empty + " is not a valid MP3 file."},
        {"a folder", tempFolder(), 75, "Path/File access error"},
        {"no path", QString(), 52, "Bad file name or number"},
    };
    // Every case fails the same way: the file is left alone, and the error comes from this class.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cMP3ID3v2 t;
        t.setMP3File(c.path);
        t.setTitle("x");
        EXPECT_FALSE(t.Update());
        EXPECT_EQ(t.LastError().Number, c.number);
        EXPECT_EQ(t.LastError().Source, source());
        EXPECT_EQ(t.LastError().Description, c.description);
    }
    // Update neither created the missing file nor wrote a tag into the empty one.
    EXPECT_FALSE(QFile::exists(missing));
    EXPECT_EQ(QFileInfo(empty).size(), 0);

    // Root ignores permission bits, so the read-only case only holds for other users.
    if (::geteuid() != 0) {
        const QString ro = writeFile("ro.mp3", mpegAudio(1));
        ::chmod(QFile::encodeName(ro).constData(), 0444);
        cMP3ID3v2 t;
        // Reading the read-only file still works; only Update fails, with error 70.
        ASSERT_TRUE(t.setMP3File(ro));
        t.setTitle("x");
        EXPECT_FALSE(t.Update());
        EXPECT_EQ(t.LastError().Number, 70);
        EXPECT_EQ(t.LastError().Description, "Permission denied");
    }
}

// A version 2.4 tag with a footer: the footer's bytes belong to the space written over.
TEST(Id3v2Write, AFooterIsPartOfTheOldSpace)
{
    // Flag 0x10 in a version 2.4 header marks a footer. The next line appends it: "3DI" and a copy
    // of the header's version, flag and size bytes, 10 bytes in all.
    QByteArray v24 = tag(4, frame(4, "TIT2", latin1Text("Title")), 300, 0x10);
    v24 += "3DI" + v24.mid(3, 7);
    const Fixture f = makeFile("footer.mp3", v24);
    cMP3ID3v2 t;
    ASSERT_TRUE(t.setMP3File(f.path));
    ASSERT_EQ(t.Title(), "Title");
    t.setArtist("Artist");
    ASSERT_TRUE(t.Update());
    const QByteArray now = readFile(f.path);
    // Same file size: the 2.3 tag fills the old space, footer bytes included.
    EXPECT_EQ(now.size(), f.original.size());
    const RawTag w = readV23(now);
    EXPECT_EQ(w.space(), v24.size());
    EXPECT_EQ(w.frames.size(), 2u);
    // No footer mark is left inside the new tag space.
    EXPECT_FALSE(now.left(int(w.space())).contains("3DI"));
    expectAudioKept(f, now, w.space());
}

// A joined comment goes back as a comment frame each, never as one frame with
// a zero inside: those it keeps keep their bytes, a changed one keeps its
// language, added ones take languages no other comment has (one comment per
// language and description), described comments stay, and reading the file
// again gives the same text in the same order.
TEST(Id3v2Write, AJoinedCommentIsWrittenAsSeveralCommentFrames)
{
    // The separator Comment() puts between the texts of several comment frames: a zero character,
    // then CR LF.
    const QString sep = QString(QChar(0)) + "\r\n";
    // Has a description, so it never joins the comment value and keeps its bytes and place.
    const RawFrame itunes{"COMM", 0, QByteArray("\0engiTunNORM\0 0000036C", 22)};
    const RawFrame first{"COMM", 0, QByteArray("\0eng\0first", 10)};
    const RawFrame second{"COMM", 0, QByteArray("\0deu\0second", 11)};
    // Builds an undescribed COMM in the given language.
    const auto comm = [](const char* language, const QByteArray& text) {
        return RawFrame{"COMM", 0, QByteArray(1, '\0') + language + QByteArray(1, '\0') + text};
    };
    const QByteArray audio = mpegAudio(3);
    // File order: first, iTunes, second, with 64 bytes of padding.
    const QString path = writeFile("comments.mp3", tag(3, frame(3, "COMM", first.data) + frame(3, "COMM", itunes.data) +
                                                             frame(3, "COMM", second.data), 64) + audio);
    const struct {
        const char* name;
        QString value;
        std::vector<RawFrame> frames; // the COMM frames after the write, in order
    } cases[] = {
        {"unchanged", "first" + sep + "second", {first, itunes, second}},
        {"the second changed", "first" + sep + "other", {first, itunes, comm("deu", "other")}},
        {"the first changed", "other" + sep + "second", {comm("eng", "other"), itunes, second}},
        {"one more", "first" + sep + "second" + sep + "third", {first, itunes, second, comm("und", "third")}},
        {"two more",
         "first" + sep + "second" + sep + "third" + sep + "fourth",
         {first, itunes, second, comm("und", "third"), comm("qaa", "fourth")}},
        {"one before", "zero" + sep + "first" + sep + "second", {comm("und", "zero"), first, itunes, second}},
        {"the first gone", "second", {itunes, second}},
        {"the second gone", "first", {first, itunes}},
        {"none", "", {itunes}},
    };
    // Read once; each case starts from a fresh copy of these bytes.
    const QByteArray original = readFile(path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = writeFile("comments-case.mp3", original);
        cMP3ID3v2 t;
        ASSERT_TRUE(t.setMP3File(file));
        ASSERT_EQ(t.Comment(), "first" + sep + "second");
        t.setComment(c.value);
        if (QString(c.name) != "unchanged")
            t.setTitle("Edited"); // a write that builds the tag anew
        ASSERT_TRUE(t.Update()) << t.LastError().Description.toStdString();
        const QByteArray now = readFile(file);
        const RawTag after = readV23(now);
        ASSERT_TRUE(after.found);
        // The COMM frames must match in number, order, flags and bytes.
        EXPECT_EQ(framesWithId(after, "COMM"), c.frames);
        for (const RawFrame& f : framesWithId(after, "COMM"))
            EXPECT_FALSE(f.data.contains(QByteArray("\0\r\n", 3))) << "a comment frame holds several";
        // The audio at the end of the file is intact.
        EXPECT_EQ(now.right(audio.size()), audio);
        cMP3ID3v2 again;
        ASSERT_TRUE(again.setMP3File(file));
        // Reading the file again gives exactly the value set, separators and order included.
        EXPECT_EQ(again.Comment(), c.value);
    }
}

// Some encoders keep the comment in a user text frame named "comment": the
// field shows it where no comment frame holds one, and an edit replaces it
// there (no second comment beside it); emptied, it is gone. Other user texts stay.
TEST(Id3v2Write, ACommentInAUserTextFrameIsEditedWhereItLies)
{
    // An unrelated user text that must survive both cases unchanged.
    const RawFrame other{"TXXX", 0, QByteArray("\0key\0value", 10)};
    // No COMM frame exists, so the TXXX described "Comment" is where the comment field reads from.
    const QByteArray original = tag(3, frame(3, "TXXX", other.data) + frame(3, "TXXX", QByteArray("\0Comment\0old", 12)) +
                                           frame(3, "TIT2", latin1Text("t")),
                                    32) +
                                mpegAudio(3);
    const struct {
        const char* name;
        QString value;
        std::vector<RawFrame> txxx;
    } cases[] = {
        {"edited", "new text", {other, {"TXXX", 0, QByteArray("\0Comment\0new text", 17)}}},
        {"emptied", "", {other}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = writeFile("user-comment.mp3", original);
        cMP3ID3v2 t;
        ASSERT_TRUE(t.setMP3File(file));
        // "old" comes from the TXXX, because no comment frame holds a comment.
        ASSERT_EQ(t.Comment(), "old");
        t.setComment(c.value);
        ASSERT_TRUE(t.Update()) << t.LastError().Description.toStdString();
        const RawTag after = readV23(readFile(file));
        // Edited, the text replaces "old" in the same TXXX, description kept. Emptied, that TXXX
        // is gone and only the other remains.
        EXPECT_EQ(framesWithId(after, "TXXX"), c.txxx);
        // No COMM is added beside the user text.
        EXPECT_TRUE(framesWithId(after, "COMM").empty());
        cMP3ID3v2 again;
        ASSERT_TRUE(again.setMP3File(file));
        EXPECT_EQ(again.Comment(), c.value);
    }
}

namespace {
// Encoding byte 3, which is UTF-8 in version 2.4, then the text's UTF-8 bytes.
QByteArray utf8Text(const QString& text) { return QByteArray(1, '\x03') + text.toUtf8(); }
// Latin-1 strings, each after the encoding byte and separated by zero bytes.
QByteArray latin1Values(const QByteArrayList& values) { return QByteArray(1, '\0') + values.join('\0'); }
// Big-endian UTF-16 with no byte-order mark, the form that encoding 2 of version 2.4 carries.
QByteArray utf16Be(const QString& text)
{
    QByteArray out;
    for (const QChar c : text)
        out.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    return out;
}
// Little-endian UTF-16 after an FF FE mark. An empty string gives just the 2-byte mark.
QByteArray utf16Le(const QString& text)
{
    QByteArray out("\xFF\xFE", 2);
    for (const QChar c : text)
        out.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return out;
}
// A volume adjustment: identification, then channel type, gain (in 1/512 dB)
// and a 16-bit peak for each channel.
QByteArray rva2(const QByteArray& id, std::initializer_list<std::tuple<quint8, qint16, quint16>> channels)
{
    // The identification and its zero terminator come before the channels.
    QByteArray out = id + '\0';
    for (const auto& [type, gain, peak] : channels) {
        // The gain's 16-bit two's complement goes high byte first. 0x10 says the peak that follows
        // takes 16 bits.
        out.append(char(type)).append(char(quint16(gain) >> 8)).append(char(gain & 0xFF)).append('\x10');
        out.append(char(peak >> 8)).append(char(peak & 0xFF));
    }
    return out;
}
} // namespace

// A store that did not come from the whole tag the file holds is never
// written over that tag: the file is left as it is and the message says why.
TEST(Id3v2Write, ATagNotReadWholeIsLeftAsItIs)
{
    const QByteArray frames = frame(3, "TIT2", latin1Text("Title")) + frame(3, "TPE1", latin1Text("Artist"));
    // The fixed end of the refusal message; the reason goes in front of it.
    const QString refused = ". A new tag would lose what that one holds, so the file is as it was.";
    const struct {
        const char* name;
        QByteArray bytes;
        QString why;
        bool readFirst; // the tag is read; else the read fails, and the tag comes after it
    } cases[] = {
        {"an extended header that does not fit the tag", tag(3, be32(5000) + frames, 10, 0x40),
         "the extended header of its ID3v2 tag runs past the end of the tag", true},
        {"a tag that could not be read", tag(3, frames, 10), "its ID3v2 tag could not be read", false},
    };
    // First case: the extended-header flag 0x40 with a declared size of 5000 inside a small tag;
    // setMP3File reads the tag but Update refuses. Second case: the read fails, then the tag
    // appears, so the store never held it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Fixture f = makeFile("unread.mp3", c.bytes);
        cMP3ID3v2 t;
        if (!c.readFirst)
            QFile::remove(f.path);
        EXPECT_EQ(t.setMP3File(f.path), c.readFirst);
        if (!c.readFirst)
            writeFile("unread.mp3", f.original);
        t.setAlbum("Album");
        EXPECT_FALSE(t.Update());
        // Error 75 in both cases, and the file keeps every byte.
        EXPECT_EQ(t.LastError().Number, 75);
        // The message names the path, says it was not written, gives the reason, then the refusal
        // text.
        EXPECT_EQ(t.LastError().Description, f.path + " was not written: " + c.why + refused);
        EXPECT_EQ(readFile(f.path), f.original);
    }
}

// After an Update the object holds what it wrote: the frames in their
// version 2.3 forms and the fields a new read gives, so that a second Update
// changes nothing.
TEST(Id3v2Write, AnObjectKeptAfterUpdateHoldsWhatItWrote)
{
    // Every frame changes form on the way to 2.3. TDRC splits into year, day and time. TIPL
    // becomes IPLS, and TMOO becomes a user text. The UTF-8 artist takes another encoding.
    const Fixture f = makeFile("kept.mp3", tag(4, frame(4, "TDRC", utf8Text("2004-05-06T12:34")) +
                                                      frame(4, "TIPL", latin1Values({"producer", "P"})) +
                                                      frame(4, "TMOO", utf8Text("Calm")) +
                                                      frame(4, "TPE1", utf8Text(QString::fromUtf8("\xc3\x84"))),
                                                  20));
    cMP3ID3v2 t;
    ASSERT_TRUE(t.setMP3File(f.path));
    t.setTitle("Title");
    t.AddTag("USLT", ""); // an empty lyrics text: in UTF-16, whose byte-order mark readers see
    ASSERT_TRUE(t.Update()) << t.LastError().Description.toStdString();
    const QByteArray written = readFile(f.path);
    const auto lyrics = framesWithId(readV23(written), "USLT");
    ASSERT_EQ(lyrics.size(), 1u);
    // Encoding 1 and "eng", then a mark and two-byte terminator for the empty description, then a
    // mark and terminator for the empty text: 1 + 3 + 4 + 4 = 12 bytes.
    EXPECT_EQ(lyrics[0].data, QByteArray("\x01" "eng\xFF\xFE\0\0\xFF\xFE\0\0", 12));

    cMP3ID3v2 fresh;
    ASSERT_TRUE(fresh.setMP3File(f.path));
    // Lists each frame id with its value count, then five fields, so the kept object and a fresh
    // reader compare whole.
    const auto frameTexts = [](cMP3ID3v2& x) {
        QStringList out;
        for (int i = 1; i <= x.FrameCount(); ++i)
            out << x.Frame(i) + ":" + QString::number(x.TagsInFrame(x.Frame(i)));
        out << x.Title() << x.Artist() << x.Year() << x.Lyrics() << x.Comment();
        return out;
    };
    EXPECT_EQ(frameTexts(t), frameTexts(fresh));
    // After Update the kept object holds no TDRC, only the TDAT that was written.
    EXPECT_EQ(t.TagsInFrame("TDRC"), 0);
    EXPECT_EQ(t.TagsInFrame("TDAT"), 1);
    EXPECT_EQ(t.ID3v2TagVersion(), 4) << "the version stays the one read";
    // A second Update writes the same bytes again.
    ASSERT_TRUE(t.Update());
    EXPECT_EQ(readFile(f.path), written);
}

// Version 2.4 frames are written in the forms version 2.3 holds them; the
// frames 2.3 has pass byte for byte.
TEST(Id3v2Write, Version24FramesTakeTheirVersion23Forms)
{
    // z is a single zero byte; u3 is the UTF-8 encoding byte of version 2.4.
    const QByteArray z(1, '\0'), u3("\x03");
    // An undescribed UTF-8 comment, later stored compressed.
    const QByteArray compressedComment = u3 + "eng" + z + "K\xc3\xb6";
    // 200 characters plus the encoding byte make 201 bytes, above 127. The synchsafe size of the
    // 2.4 sub-frame and the plain size of the 2.3 one therefore differ in their bytes.
    const QByteArray longTitle(200, 't');
    // Element id "ch1" with its terminator, then 16 bytes of times and offsets carried unchanged.
    const QByteArray chapterHead = QByteArray("ch1\0", 4) + QByteArray("\0\0\0\0\0\0\x03\xE8\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 16);
    // Element id "toc" with its terminator, a flags byte, an entry count and the child id "ch1".
    const QByteArray tocHead = QByteArray("toc\0\x03\x01" "ch1\0", 10);
    // Dates: "2004-05-06T12:34:56" gives TYER "2004", TDAT "0605" (day, then month) and TIME
    // "1234" (seconds dropped). A missing day or missing minutes stops the split there. A blank
    // may stand for the T. Text that is no time stamp goes whole into TYER, and of several values
    // only the first counts. A TYER of another year keeps TDRC as read.
    const struct {
        const char* name;
        int version;
        // TIPL and TMCL merge into one IPLS where TIPL stood, in Latin-1. A role without a person
        // gets an empty partner so later pairs stay pairs. Beside an IPLS, both pass. TDRL, TMOO,
        // TPRO, TDEN and TDTG become named user texts, unless a user text of that name, in any
        // case, is already there.
        QByteArray frames;
        // setYear("2005-03-04T05:06") gives TYER "2005", TDAT "0403" and TIME "0506". In a 2.3
        // tag, "2005-03-04" replaces TDAT and drops TIME. A bare year drops the old day and time,
        // which belonged to the old year.
        std::function<void(cMP3ID3v2&)> edit;
        // RVA2 "track": gain -768 / 512 = -1.50 dB, and peak 0x7333 = 29491, / 32768 = 0.899994.
        // For "Album": 1152 / 512 = 2.25 dB and 0x8000 / 32768 = 1.000000. A ReplayGain text
        // already present is kept and not written twice. Other channels or identifications pass
        // unchanged.
        std::vector<RawFrame> written;
    } cases[] = {
        {"a year", 4, frame(4, "TDRC", latin1Text("2004")), {}, {{"TYER", 0, latin1Text("2004")}}},
        {"a date and a time",
         4,
         frame(4, "TIT2", latin1Text("T")) + frame(4, "TDRC", utf8Text("2004-05-06T12:34:56")) +
             frame(4, "TALB", latin1Text("A")),
         {},
         {{"TIT2", 0, latin1Text("T")},
          {"TYER", 0, latin1Text("2004")},
          {"TDAT", 0, latin1Text("0605")},
          {"TIME", 0, latin1Text("1234")},
          {"TALB", 0, latin1Text("A")}}},
        {"a month without its day", 4, frame(4, "TDRC", latin1Text("2004-05")), {}, {{"TYER", 0, latin1Text("2004")}}},
        {"an hour without its minutes",
         4,
         frame(4, "TDRC", latin1Text("2004-05-06T12")),
         {},
         {{"TYER", 0, latin1Text("2004")}, {"TDAT", 0, latin1Text("0605")}}},
        {"a blank for the T",
         4,
         frame(4, "TDRC", latin1Text("2004-05-06 12:34")),
         {},
         {{"TYER", 0, latin1Text("2004")}, {"TDAT", 0, latin1Text("0605")}, {"TIME", 0, latin1Text("1234")}}},
        {"no time stamp", 4, frame(4, "TDRC", latin1Text("Summer 1999")), {}, {{"TYER", 0, latin1Text("Summer 1999")}}},
        {"several times: the first", 4, frame(4, "TDRC", latin1Values({"2001", "2002-03-04"})), {},
         {{"TYER", 0, latin1Text("2001")}}},
        {"a year of its own beside the date: the date is kept as it was read",
         4,
         frame(4, "TYER", latin1Text("1999")) + frame(4, "TDRC", latin1Text("2004-05-06")),
         {},
         {{"TYER", 0, latin1Text("1999")}, {"TDRC", 0, latin1Text("2004-05-06")}}},
        {"the same year beside the date: the day is added",
         4,
         frame(4, "TYER", latin1Text("2004")) + frame(4, "TDRC", latin1Text("2004-05-06")),
         {},
         {{"TYER", 0, latin1Text("2004")}, {"TDAT", 0, latin1Text("0605")}}},
        {"the original release time", 4, frame(4, "TDOR", utf8Text("1966-08-01")), {},
         {{"TORY", 0, latin1Text("1966")}}},
        {"people and musicians make one list, where the first stood",
         4,
         frame(4, "TIPL", latin1Values({"producer", "P", "mix", "M"})) + frame(4, "TIT2", latin1Text("T")) +
             frame(4, "TMCL", utf8Text(QString::fromUtf8("guitar") + QChar(0) + QString::fromUtf8("G\xc3\xb6"))),
         {},
         {{"IPLS", 0, latin1Values({"producer", "P", "mix", "M", "guitar", QByteArray("G\xf6")})},
          {"TIT2", 0, latin1Text("T")}}},
        {"a role without its person", 4, frame(4, "TIPL", latin1Text("producer")), {},
         {{"IPLS", 0, latin1Values({"producer", ""})}}},
        {"a role without its person before the musicians: their pairs stay pairs",
         4,
         frame(4, "TIPL", latin1Values({"producer", "P", "engineer"})) + frame(4, "TMCL", latin1Values({"guitar", "G"})),
         {},
         {{"IPLS", 0, latin1Values({"producer", "P", "engineer", "", "guitar", "G"})}}},
        {"a list of 2.3 beside them: all pass",
         4,
         frame(4, "IPLS", latin1Values({"a", "b"})) + frame(4, "TIPL", latin1Values({"c", "d"})),
         {},
         {{"IPLS", 0, latin1Values({"a", "b"})}, {"TIPL", 0, latin1Values({"c", "d"})}}},
        {"times, mood and production notice become user texts",
         4,
         frame(4, "TDRL", latin1Text("2005-01-02")) + frame(4, "TMOO", utf8Text("Calm")) +
             frame(4, "TPRO", latin1Text("2005 Label")) + frame(4, "TDEN", latin1Text("2005")) +
             frame(4, "TDTG", latin1Text("2006-01-01T10:00")),
         {},
         {{"TXXX", 0, latin1Values({"RELEASEDATE", "2005-01-02"})},
          {"TXXX", 0, latin1Values({"MOOD", "Calm"})},
          {"TXXX", 0, latin1Values({"PRODUCEDNOTICE", "2005 Label"})},
          {"TXXX", 0, latin1Values({"ENCODINGTIME", "2005"})},
          {"TXXX", 0, latin1Values({"TAGGINGDATE", "2006-01-01T10:00"})}}},
        {"a mood beside a user text of that name",
         4,
         frame(4, "TXXX", latin1Values({"mood", "Sad"})) + frame(4, "TMOO", latin1Text("Calm")),
         {},
         {{"TXXX", 0, latin1Values({"mood", "Sad"})}}},
        {"a track's volume adjustment: the ReplayGain texts",
         4,
         frame(4, "RVA2", rva2("track", {{1, -768, 0x7333}})) + frame(4, "RVA2", rva2("Album", {{1, 1152, 0x8000}})),
         {},
         {{"TXXX", 0, latin1Values({"replaygain_track_gain", "-1.50 dB"})},
          {"TXXX", 0, latin1Values({"replaygain_track_peak", "0.899994"})},
          {"TXXX", 0, latin1Values({"replaygain_album_gain", "2.25 dB"})},
          {"TXXX", 0, latin1Values({"replaygain_album_peak", "1.000000"})}}},
        {"a ReplayGain text beside it is not written twice",
         4,
         frame(4, "TXXX", latin1Values({"REPLAYGAIN_TRACK_GAIN", "-1.49 dB"})) +
             frame(4, "RVA2", rva2("track", {{1, -768, 0x7333}})),
         {},
         {{"TXXX", 0, latin1Values({"REPLAYGAIN_TRACK_GAIN", "-1.49 dB"})},
          {"TXXX", 0, latin1Values({"replaygain_track_peak", "0.899994"})}}},
        {"other volume adjustments pass",
         4,
         frame(4, "RVA2", rva2("track", {{1, -768, 0x7333}, {2, 5, 0x1000}})) +
             frame(4, "RVA2", rva2("normalize", {{1, 100, 0x1000}})),
         {},
         {{"RVA2", 0, rva2("track", {{1, -768, 0x7333}, {2, 5, 0x1000}})},
          {"RVA2", 0, rva2("normalize", {{1, 100, 0x1000}})}}},
        {"seek frame, seek points and signature are left out; equalisation passes",
         4,
         frame(4, "SEEK", be32(5000)) + frame(4, "ASPI", QByteArray(12, '\1')) + frame(4, "SIGN", "\x01sig") +
             frame(4, "EQU2", QByteArray("\x01" "eq\0\x01\x00\x00\x10", 8)),
         {},
         {{"EQU2", 0, QByteArray("\x01" "eq\0\x01\x00\x00\x10", 8)}}},
        {"genres", 4,
         frame(4, "TCON", latin1Text("17")) + frame(4, "TCON", latin1Values({"17", "Hard"})) +
             frame(4, "TCON", latin1Values({"Shoegaze", "13", "9"})) + frame(4, "TCON", latin1Text("RX")) +
             frame(4, "TCON", latin1Values({"Rock", "Pop"})) + frame(4, "TCON", latin1Text("Rock")),
         {},
         {{"TCON", 0, latin1Text("(17)")},
          {"TCON", 0, latin1Text("(17)Hard")},
          {"TCON", 0, latin1Text("(13)(9)Shoegaze")},
          {"TCON", 0, latin1Text("(RX)")},
          {"TCON", 0, latin1Values({"Rock", "Pop"})},
          {"TCON", 0, latin1Text("Rock")}}},
        {"several values: / where 2.3 separates by it, else each a string with its own byte-order mark",
         4,
         frame(4, "TPE1", latin1Values({"A", "B"})) + frame(4, "TOPE", utf8Text(QString("C") + QChar(0) + "D")) +
             frame(4, "TPE2", utf8Text(QString::fromUtf8("\xc3\x84") + QChar(0) + QString::fromUtf8("\xe6\x9d\xb1"))) +
             frame(4, "TXXX", utf8Text(QString("desc") + QChar(0) + "a" + QChar(0) + "b")) +
             frame(4, "TPE3", latin1Values({"x", "y"})),
         {},
         {{"TPE1", 0, latin1Text("A/B")},
          {"TOPE", 0, latin1Text("C/D")},
          {"TPE2", 0, "\x01" + utf16Le(QString::fromUtf8("\xc3\x84")) + QByteArray(2, '\0') +
                            utf16Le(QString::fromUtf8("\xe6\x9d\xb1"))},
          {"TXXX", 0, latin1Values({"desc", "a", "b"})},
          {"TPE3", 0, latin1Values({"x", "y"})}}},
        {"sort orders and the set subtitle pass",
         4,
         frame(4, "TSOP", latin1Text("P")) + frame(4, "TSOA", latin1Text("A")) + frame(4, "TSOT", latin1Text("T")) +
             frame(4, "TSST", latin1Text("S")),
         {},
         {{"TSOP", 0, latin1Text("P")}, {"TSOA", 0, latin1Text("A")}, {"TSOT", 0, latin1Text("T")},
          {"TSST", 0, latin1Text("S")}}},
        {"a chapter's frames in the layout of 2.3",
         4,
         frame(4, "CHAP", chapterHead + frame(4, "TIT2", utf8Text(longTitle)) + frame(4, "TDRC", latin1Text("2001"))) +
             frame(4, "CTOC", tocHead + frame(4, "TIT2", latin1Text("Contents"))),
         {},
         {{"CHAP", 0, chapterHead + frame(3, "TIT2", latin1Text(longTitle)) + frame(3, "TYER", latin1Text("2001"))},
          {"CTOC", 0, tocHead + frame(3, "TIT2", latin1Text("Contents"))}}},
        {"a chapter whose frames do not hold together passes",
         4,
         frame(4, "CHAP", chapterHead + "TIT2\x7F\x7F\x7F\x7F"),
         {},
         {{"CHAP", 0, chapterHead + "TIT2\x7F\x7F\x7F\x7F"}}},
        {"a year given as a date replaces the recording time",
         4,
         frame(4, "TDRC", latin1Text("2004-05-06")) + frame(4, "TIT2", latin1Text("T")),
         [](cMP3ID3v2& t) { t.setYear("2005-03-04T05:06"); },
         {{"TIT2", 0, latin1Text("T")},
          {"TYER", 0, latin1Text("2005")},
          {"TDAT", 0, latin1Text("0403")},
          {"TIME", 0, latin1Text("0506")}}},
        {"a year given as a date replaces the day and time of 2.3",
         3,
         frame(3, "TYER", latin1Text("1999")) + frame(3, "TDAT", latin1Text("0101")) +
             frame(3, "TIME", latin1Text("1200")),
         [](cMP3ID3v2& t) { t.setYear("2005-03-04"); },
         {{"TYER", 0, latin1Text("2005")}, {"TDAT", 0, latin1Text("0403")}}},
        {"a year alone takes the day and time of 2.3 with the old year",
         3,
         frame(3, "TYER", latin1Text("2015")) + frame(3, "TDAT", latin1Text("0706")) +
             frame(3, "TIME", latin1Text("1230")) + frame(3, "TIT2", latin1Text("T")),
         [](cMP3ID3v2& t) { t.setYear("2021"); },
         {{"TIT2", 0, latin1Text("T")}, {"TYER", 0, latin1Text("2021")}}},
        {"a year alone replaces the recording time whole",
         4,
         frame(4, "TDRC", latin1Text("2015-07-06T12:30")),
         [](cMP3ID3v2& t) { t.setYear("2021"); },
         {{"TYER", 0, latin1Text("2021")}}},
        {"texts of other frames in UTF-8 or UTF-16BE: Latin-1 where they fit",
         4,
         frame(4, "GEOB", u3 + "text/plain" + z + "f\xc3\xafle" + z + "D\xc3\xabsc" + z + "pay" + z + "load") +
             frame(4, "SYLT", u3 + "eng\x02\x01" + "S" + z + "a\xc3\xaf" + z + be32(1000) + "b" + z + be32(2000)) +
             frame(4, "USER", u3 + "eng" + "T\xc3\xa9rms") +
             frame(4, "COMM", "\x02" + QByteArray("deu") + utf16Be("D") + z + z + utf16Be("K\xc3\xb6")) +
             frame(4, "USLT", u3 + "eng" + z + "words" + z) + frame(4, "USLT", u3 + "eng" + z) +
             frame(4, "OWNE", u3 + "USD1" + z + "20200101" + "S\xc3\xab") +
             frame(4, "COMR", u3 + "USD1" + z + "20301231" + "http://c" + z + "\x01" + "S\xc3\xab" + z + "D" + z +
                                  "image/png" + z + "\x89PNG"),
         {},
         {{"GEOB", 0, z + "text/plain" + z + "f\xefle" + z + "D\xebsc" + z + "pay" + z + "load"},
          {"SYLT", 0, z + "eng\x02\x01" + "S" + z + "a\xef" + z + be32(1000) + "b" + z + be32(2000)},
          {"USER", 0, z + "eng" + "T\xe9rms"},
          {"COMM", 0, z + "deu" + "D" + z + "K\xf6"},
          {"USLT", 0, z + "eng" + z + "words"},
          {"USLT", 0, "\x01" + QByteArray("eng") + utf16Le("") + z + z + utf16Le("") + z + z},
          {"OWNE", 0, z + "USD1" + z + "20200101" + "S\xeb"},
          {"COMR", 0, z + "USD1" + z + "20301231" + "http://c" + z + "\x01" + "S\xeb" + z + "D" + z + "image/png" + z +
                          "\x89PNG"}}},
        {"texts beyond Latin-1: UTF-16 with byte-order marks",
         4,
         frame(4, "GEOB", u3 + "x/y" + z + "\xe6\x9d\xb1" + z + z + "data") +
             frame(4, "USER", u3 + "eng" + "\xe6\x9d\xb1"),
         {},
         {{"GEOB", 0, "\x01" + QByteArray("x/y") + z + utf16Le(QString::fromUtf8("\xe6\x9d\xb1")) + z + z +
                          utf16Le("") + z + z + "data"},
          {"USER", 0, "\x01" + QByteArray("eng") + utf16Le(QString::fromUtf8("\xe6\x9d\xb1"))}}},
        {"a compressed frame in UTF-8: written in its 2.3 form, uncompressed",
         4,
         frame(4, "COMM", synchsafe(quint32(compressedComment.size())) + qCompress(compressedComment).mid(4), 0x0009),
         {},
         {{"COMM", 0, z + "eng" + z + "K\xf6"}}},
        {"2.4 frames in a 2.3 tag take their forms too (a date of another year than the tag's as it was "
         "read); 2.3 frames keep their bytes",
         3,
         frame(3, "TDRC", latin1Text("2004-05-06")) + frame(3, "TYER", latin1Text("1999-01-01"), 0x4000) +
             frame(3, "TPE1", latin1Values({"A", "B"})) + frame(3, "TCON", latin1Text("17")),
         {},
         {{"TDRC", 0, latin1Text("2004-05-06")},
          {"TYER", 0x4000, latin1Text("1999-01-01")},
          {"TPE1", 0, latin1Values({"A", "B"})},
          {"TCON", 0, latin1Text("17")}}},
    };
    // Each case is written to a fresh file with 64 bytes of padding after its frames.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Fixture f = makeFile("v23form.mp3", tag(c.version, c.frames, 64));
        cMP3ID3v2 t;
        ASSERT_TRUE(t.setMP3File(f.path));
        // The case must read the version it was built for.
        ASSERT_EQ(t.ID3v2TagVersion(), c.version);
        if (c.edit)
            c.edit(t);
        // Without an edit, Update alone converts the frames.
        ASSERT_TRUE(t.Update()) << t.LastError().Description.toStdString();
        const QByteArray now = readFile(f.path);
        const RawTag w = readV23(now);
        // Every case comes out as version 2.3, whatever version was read.
        ASSERT_EQ(w.version, 3);
        expectAudioKept(f, now, w.space());
        ASSERT_EQ(w.frames.size(), c.written.size());
        for (size_t i = 0; i < c.written.size(); ++i) {
            SCOPED_TRACE(c.written[i].id.constData());
            EXPECT_EQ(w.frames[i].id, c.written[i].id);
            EXPECT_EQ(w.frames[i].flags, c.written[i].flags);
            EXPECT_EQ(w.frames[i].data, c.written[i].data);
        }
    }
}

// A version 2.3 tag has room for one year, its own: the day and time of a
// recording time of another year are never written beside it, whether the
// time was read from a version 2.3 or 2.4 tag or given to the store by a
// program; a day the tag holds beside its year stays as it was.
TEST(Id3v2Write, NoDayIsWrittenBesideAnotherYear)
{
    const struct {
        const char* name;
        int version;
        QByteArray frames;
        std::function<void(cMP3ID3v2&)> edit;
        // Only the TDAT and TIME frames the write produced, in file order.
        std::vector<RawFrame> dayAndTime; // the TDAT and TIME frames written
    } cases[] = {
        {"a recording time of another year in a 2.3 tag", 3,
         frame(3, "TYER", latin1Text("2004")) + frame(3, "TDRC", latin1Text("2005-03-01T10:20")),
         [](cMP3ID3v2& t) { t.setTitle("New"); }, {}},
        {"a recording time of another year in a 2.4 tag", 4,
         frame(4, "TYER", latin1Text("2004")) + frame(4, "TDRC", latin1Text("2005-03-01T10:20")),
         [](cMP3ID3v2& t) { t.setTitle("New"); }, {}},
        {"a recording time of another year a program gave", 3, frame(3, "TYER", latin1Text("2004")),
         [](cMP3ID3v2& t) { t.AddTag("TDRC", "2005-03-01T10:20"); }, {}},
        {"the tag's own day beside it", 3,
         frame(3, "TYER", latin1Text("2004")) + frame(3, "TDAT", latin1Text("0605")) +
             frame(3, "TDRC", latin1Text("2005-03-01T10:20")),
         [](cMP3ID3v2& t) { t.setTitle("New"); }, {{"TDAT", 0, latin1Text("0605")}}},
        {"a recording time of the tag's year", 3,
         frame(3, "TYER", latin1Text("2004")) + frame(3, "TDRC", latin1Text("2004-03-01T10:20")),
         [](cMP3ID3v2& t) { t.setTitle("New"); },
         {{"TDAT", 0, latin1Text("0103")}, {"TIME", 0, latin1Text("1020")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Fixture f = makeFile("dated.mp3", tag(c.version, c.frames, 64));
        cMP3ID3v2 t;
        ASSERT_TRUE(t.setMP3File(f.path));
        // The title edits only force a write; the TDRC added by AddTag is a recording time the
        // store was given rather than read.
        c.edit(t);
        ASSERT_TRUE(t.Update()) << t.LastError().Description.toStdString();
        const RawTag w = readV23(readFile(f.path));
        std::vector<RawFrame> dayAndTime;
        for (const RawFrame& x : w.frames)
            if (x.id == "TDAT" || x.id == "TIME")
                dayAndTime.push_back(x);
        // For "2004-03-01T10:20" in a tag of year 2004: TDAT "0103" (day 01, month 03) and TIME
        // "1020". Where the years differ, nothing is written.
        EXPECT_EQ(dayAndTime, c.dayAndTime);
        const auto years = framesWithId(w, "TYER");
        // Exactly one TYER, and it still holds 2004: the recording time's year never replaces it.
        ASSERT_EQ(years.size(), 1u);
        EXPECT_EQ(years[0].data, latin1Text("2004"));
    }
}

// Addresses beyond ASCII are written in their URI form; ASCII ones as given.
TEST(Id3v2Write, AddressesAreWrittenInTheirUriForm)
{
    const struct {
        const char* name;
        QString address;
        // The bytes that follow, unchanged, in WOAR and after the description in WXXX.
        QByteArray written;
    } cases[] = {
        {"ASCII stays as given", "http://Example.com/A b?x=%41", "http://Example.com/A b?x=%41"},
        {"host in punycode, path percent-encoded", QString::fromUtf8("http://Ex\xc3\xa4mple.com/p\xc3\xa4th#\xc3\xa4"),
         "http://xn--exmple-cua.com/p%C3%A4th#%C3%A4"},
        {"letters beyond Latin-1", QString::fromUtf8("https://example.com/\xe6\x9d\xb1\xe4\xba\xac"),
         "https://example.com/%E6%9D%B1%E4%BA%AC"},
        {"no scheme", QString::fromUtf8("www.m\xc3\xbcnchen.de/\xc3\xa4"), "www.xn--mnchen-3ya.de/%C3%A4"},
        {"no address at all", QString::fromUtf8("Mein K\xc3\xbcnstler"), "Mein K%C3%BCnstler"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No ID3v2 tag at first, so a new tag is written in front.
        const Fixture f = makeFile("url.mp3", QByteArray());
        cMP3ID3v2 t;
        ASSERT_TRUE(t.setMP3File(f.path));
        // The same address goes to WOAR and to the undescribed WXXX.
        t.setArtistURL(c.address);
        t.setLinkTo(c.address);
        ASSERT_TRUE(t.Update());
        const RawTag w = readV23(readFile(f.path));
        ASSERT_EQ(framesWithId(w, "WOAR").size(), 1u);
        // WOAR holds only the address bytes, with no encoding byte.
        EXPECT_EQ(framesWithId(w, "WOAR")[0].data, c.written);
        ASSERT_EQ(framesWithId(w, "WXXX").size(), 1u);
        // Encoding 0 and the terminator of the empty description make the two leading zero bytes.
        EXPECT_EQ(framesWithId(w, "WXXX")[0].data, QByteArray(2, '\0') + c.written);
    }
}

// Every text a version 2.4 frame holds takes an encoding version 2.3 has:
// in text frames the table does not list or no version defines, and in
// frames of bytes whose layout names texts, compressed ones too (written
// uncompressed then). Bytes around the texts stay as they are.
TEST(Id3v2Write, EveryTextOfAVersion24FrameTakesAVersion23Encoding)
{
    const QByteArray z(1, '\0'), u3("\x03");
    const QString east = QString::fromUtf8("\xe6\x9d\xb1");
    // A 2.4 compressed content: its uncompressed length as a synchsafe data-length indicator, then
    // the zlib stream without qCompress's 4-byte prefix. Used with flags 0x0009.
    const auto compressed = [](const QByteArray& content) {
        return synchsafe(quint32(content.size())) + qCompress(content).mid(4); // a zlib stream
    };
    // A PNG signature and chunk start, then 300 bytes of i * 13. These begin with a zero byte and
    // include bytes above 0x7F, so treating picture data as text would change it.
    QByteArray picture("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    for (int i = 0; i < 300; ++i)
        picture.append(char(i * 13));
    // The Latin-1 form: encoding 0, MIME type and terminator, picture type 3, the description at
    // one byte per character and its terminator, then the picture.
    const QByteArray latin1Picture = z + "image/png" + z + "\x03" + "C\xf6ver" + z + picture;
    // MIME type, file name and description in UTF-8. The object data "pay\0load" holds a zero byte
    // that must not be taken for a terminator.
    const QByteArray geob = u3 + "text/plain" + z + "f\xc3\xafle" + z + "D\xc3\xabsc" + z + "pay" + z + "load";
    const struct {
        const char* name;
        QByteArray frames;
        // Unlisted text frames turn Latin-1 where their text fits, or UTF-16 with a mark per
        // value. WXXX converts only its description; the address bytes stay, lone 0xC3 included. A
        // compressed frame with text to change comes out uncompressed with flags 0. A compressed
        // Latin-1 picture stays compressed, taking 0x0080 and a plain length.
        std::vector<RawFrame> written;
    } cases[] = {
        {"text frames no version defines",
         frame(4, "GRP1", utf8Text(QString::fromUtf8("Gr\xc3\xb6up"))) + frame(4, "GRP1", "\x02" + utf16Be("G")) +
             frame(4, "MVNM", utf8Text(QString::fromUtf8("M\xc3\xb6vement"))) + frame(4, "MVIN", utf8Text("1/3")),
         {{"GRP1", 0, latin1Text("Gr\xf6up")},
          {"GRP1", 0, latin1Text("G")},
          {"MVNM", 0, latin1Text("M\xf6vement")},
          {"MVIN", 0, latin1Text("1/3")}}},
        {"the people list of 2.3 in a 2.4 tag",
         frame(4, "IPLS", utf8Text(QString("producer") + QChar(0) + QString::fromUtf8("P\xc3\xb6"))),
         {{"IPLS", 0, latin1Values({"producer", "P\xf6"})}}},
        {"a link's description", frame(4, "WXXX", u3 + "D\xc3\xabsc" + z + "http://x.example/\xc3"),
         {{"WXXX", 0, z + "D\xebsc" + z + "http://x.example/\xc3"}}},
        {"a text frame the table does not list, values beyond Latin-1",
         frame(4, "TXYZ", utf8Text(east + QChar(0) + "b")),
         {{"TXYZ", 0, "\x01" + utf16Le(east) + z + z + utf16Le("b")}}},
        {"a picture: MIME type, picture type and data as they are",
         frame(4, "APIC", u3 + "image/png" + z + "\x03" + "C\xc3\xb6ver" + z + picture),
         {{"APIC", 0, latin1Picture}}},
        {"a picture described beyond Latin-1",
         frame(4, "APIC", u3 + "image/png" + z + "\x03" + east.toUtf8() + z + picture),
         {{"APIC", 0, "\x01" + QByteArray("image/png") + z + "\x03" + utf16Le(east) + z + z + picture}}},
        {"a picture without a description",
         frame(4, "APIC", "\x02" + QByteArray("image/jpeg") + z + z + z + z + picture),
         {{"APIC", 0, z + "image/jpeg" + z + z + z + picture}}},
        {"a compressed picture in UTF-8: its 2.3 form, uncompressed",
         frame(4, "APIC", compressed(u3 + "image/png" + z + "\x03" + "C\xc3\xb6ver" + z + picture), 0x0009),
         {{"APIC", 0, latin1Picture}}},
        {"a compressed object in UTF-8", frame(4, "GEOB", compressed(geob), 0x0009),
         {{"GEOB", 0, z + "text/plain" + z + "f\xefle" + z + "D\xebsc" + z + "pay" + z + "load"}}},
        {"a compressed text frame no version defines", frame(4, "MVNM", compressed(utf8Text(east)), 0x0009),
         {{"MVNM", 0, "\x01" + utf16Le(east)}}},
        {"a compressed picture in Latin-1 stays compressed",
         frame(4, "APIC", compressed(latin1Picture), 0x0009),
         {{"APIC", 0x0080, be32(quint32(latin1Picture.size())) + qCompress(latin1Picture).mid(4)}}},
    };
    // Worked case without a description: the source has encoding 2, MIME, its terminator, type 0
    // and a two-byte terminator. The written form has encoding 0, MIME, terminator, type 0 and a
    // one-byte terminator.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Fixture f = makeFile("v24texts.mp3", tag(4, c.frames, 64));
        cMP3ID3v2 t;
        ASSERT_TRUE(t.setMP3File(f.path));
        ASSERT_TRUE(t.Update()) << t.LastError().Description.toStdString();
        const QByteArray now = readFile(f.path);
        const RawTag w = readV23(now);
        ASSERT_EQ(w.version, 3);
        expectAudioKept(f, now, w.space());
        const std::vector<RawFrame>& written = w.frames;
        ASSERT_EQ(written.size(), c.written.size());
        for (size_t i = 0; i < c.written.size(); ++i) {
            SCOPED_TRACE(c.written[i].id.constData());
            EXPECT_EQ(written[i].id, c.written[i].id);
            EXPECT_EQ(written[i].flags, c.written[i].flags);
            // Compared as hex strings so a mismatch prints readable bytes.
            EXPECT_EQ(written[i].data.toHex().toStdString(), c.written[i].data.toHex().toStdString());
        }
    }
}
