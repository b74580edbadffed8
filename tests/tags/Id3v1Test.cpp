// The ID3v1 block at the end of a file: layout, texts, placement, errors.
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <csignal>
#include <functional>

#include "platform/ProgramDir.h"
#include "id3/Id3v1Block.h"
#include "tags/cMP3ID3v1.h"
#include "tests/tags/TagTestUtil.h"

using namespace tagtest;

namespace {
// Source that each error of cMP3ID3v1 reports: the program's name, a dot, then the class name.
// Every error check below compares against it.
QString source() { return platform::programName() + ".cMP3ID3v1"; }
} // namespace

// Writes all seven fields into a file that has no block. It checks the 128 appended bytes one by
// one, then reads them back through a second object, so both the written layout and the reader's
// trimming are covered.
TEST(Id3v1, WritesTheTrackLayoutWithTextsCutOrBlankPadded)
{
    // One row per write: the texts given to the setters, the fields as they must stand in the
    // block, and what Title and Comment give once read back.
    struct Case {
        const char* name;
        QString title, artist, album, year, comment;
        quint8 track, genre;
        // The title sits at bytes 3 to 32, the year at 93 to 96 and the comment at 97 to 124. The
        // comment field is 28 bytes because bytes 125 and 126 hold a zero and the track.
        QByteArray titleField, yearField, commentField; // as stored
        QString titleRead, commentRead;
    } cases[] = {
        {"short texts are blank padded", "AB", "Art", "Alb", "1999", "c", 7, 17, "AB" + QByteArray(28, ' '), "1999",
         "c" + QByteArray(27, ' '), "AB", "c"},
        {"long texts are cut", QString(35, 'T'), "a", "b", "20245", QString(40, 'C'), 1, 0, QByteArray(30, 'T'), "2024",
         QByteArray(28, 'C'), QString(30, 'T'), QString(28, 'C')},
        {"leading blanks do not survive a read", "  Lead", "", "", "", "  x  ", 0, 255,
         "  Lead" + QByteArray(24, ' '), "    ", "  x  " + QByteArray(23, ' '), "Lead", "x"},
        // Readers take byte 126 as the track: a longer comment never spills into it.
        {"a 29-character comment without a track", "T", "", "", "", QString(29, 'y'), 0, 1, "T" + QByteArray(29, ' '),
         "    ", QByteArray(28, 'y'), "T", QString(28, 'y')},
        {"a 30-character comment without a track", "T", "", "", "", QString(28, 'y') + "zz", 0, 1,
         "T" + QByteArray(29, ' '), "    ", QByteArray(28, 'y'), "T", QString(28, 'y')},
        {"what Latin-1 cannot hold becomes ?", QString::fromUtf8("Caf\xc3\xa9 \xe6\x9d\xb1"), "", "", "", "", 2, 3,
         "Caf\xe9 ?" + QByteArray(24, ' '), "    ", QByteArray(28, ' '), QString::fromUtf8("Caf\xc3\xa9 ?"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three frames of audio, which the block must follow without changing them.
        const QByteArray audio = mpegAudio(3);
        const QString path = writeFile("v1.mp3", audio);
        cMP3ID3v1 w;
        ASSERT_TRUE(w.setMP3File(path));
        // A file of audio alone has no block yet, so the write below appends a block rather than
        // replacing one.
        EXPECT_FALSE(w.HasID3v1Tag());
        w.setTitle(c.title);
        w.setArtist(c.artist);
        w.setAlbum(c.album);
        w.setYear(c.year);
        w.setComment(c.comment);
        w.setTrack(c.track);
        w.setGenre(c.genre);
        // The error's description goes into the failure message, so a failed write shows its
        // reason.
        ASSERT_TRUE(w.Update()) << w.LastError().Description.toStdString();
        // The flag still reflects the read of the bare file; only a new setMP3File would see the
        // block just written.
        EXPECT_FALSE(w.HasID3v1Tag()) << "Update does not re-read";

        const QByteArray bytes = readFile(path);
        // Exactly one block is appended: the file grows by 128 bytes, and its first audio.size()
        // bytes are the audio as written.
        ASSERT_EQ(bytes.size(), audio.size() + 128);
        EXPECT_EQ(bytes.left(audio.size()), audio);
        const QByteArray block = bytes.right(128);
        EXPECT_EQ(block.left(3), "TAG");
        EXPECT_EQ(block.mid(3, 30), c.titleField);
        EXPECT_EQ(block.mid(93, 4), c.yearField);
        EXPECT_EQ(block.mid(97, 28), c.commentField);
        // Byte 125 is written as zero in every row, even with track 0, so the comment never runs
        // into the track byte.
        EXPECT_EQ(block[125], '\0');
        EXPECT_EQ(quint8(block[126]), c.track);
        EXPECT_EQ(quint8(block[127]), c.genre);

        // A second object reads the file fresh, so what it shows comes from the bytes, not from
        // the writer's fields.
        cMP3ID3v1 r;
        ASSERT_TRUE(r.setMP3File(path));
        EXPECT_TRUE(r.HasID3v1Tag());
        EXPECT_EQ(r.Title(), c.titleRead);
        EXPECT_EQ(r.Comment(), c.commentRead);
        EXPECT_EQ(r.Track(), c.track);
        EXPECT_EQ(r.Genre(), c.genre);
    }
}

// A hand-built block with a zero inside the title, and blanks and a tab around the artist, to see
// where the reader stops and what it trims.
TEST(Id3v1, ReadsFieldsAndStripsZerosAndBlanks)
{
    QByteArray block = v1Block(QByteArray("AB\0CD", 5), "  Artist\t ", "Album", "2001", "Comment", 9);
    // A zero at 125 and a nonzero 126 make this a block with a track, here 12. Genre 9 is
    // v1Block's last argument.
    block[125] = 0;
    block[126] = 12;
    const QString path = writeFile("read.mp3", mpegAudio(2) + block);
    cMP3ID3v1 r;
    ASSERT_TRUE(r.setMP3File(path));
    EXPECT_TRUE(r.HasID3v1Tag());
    EXPECT_EQ(r.Title(), "AB") << "a text ends at its first zero byte";
    EXPECT_EQ(r.Artist(), "Artist\t") << "only blanks are trimmed";
    EXPECT_EQ(r.Album(), "Album");
    EXPECT_EQ(r.Year(), "2001");
    EXPECT_EQ(r.Comment(), "Comment");
    EXPECT_EQ(r.Track(), 12);
    EXPECT_EQ(r.Genre(), 9);
    // MP3File gives back the path exactly as it was passed to setMP3File.
    EXPECT_EQ(r.MP3File(), path);
}

// Fields are padded with zero bytes: a text ends at its field's first zero
// byte, whatever an older text left after it. The block has a track byte
// when byte 125 is zero and byte 126 is not.
TEST(Id3v1, ATextEndsAtItsFirstZeroByte)
{
    // Thirty comment bytes whose first zero is the eighth byte. Index 28, which lands on block
    // byte 125, is not zero, so this block has no track and the comment ends at that first zero:
    // TunNORM.
    const QByteArray tunNorm("TunNORM\0 0000080E 00000AA9 00\x02", 30);
    const struct {
        const char* name;
        QByteArray title, comment30;
        QString titleRead, commentRead;
        quint8 track;
    } cases[] = {
        {"stale bytes after the zero, ending in a control byte", "Title", tunNorm, "Title", "TunNORM", 0},
        {"a title with leftovers", QByteArray("Now\0Then\x01", 9), "", "Now", "", 0},
        {"a blank before the zero", QByteArray(" Now \0x", 7), "", "Now", "", 0},
        {"a zero at the start", QByteArray("\0Old title", 10), "", "", "", 0},
        {"a track after leftovers", "T", QByteArray("Note\0old\x03", 9) + QByteArray(19, 'z') + QByteArray("\0\x07", 2),
         "T", "Note", 7},
        {"a full 28-byte comment and a track", "T", QByteArray(28, 'c') + QByteArray("\0\x09", 2), "T",
         QString(28, 'c'), 9},
        {"zeros at 125 and 126: no track", "T", QByteArray("Note", 4), "T", "Note", 0},
        {"no zero at 125: a 30-byte comment", "T", QByteArray(29, 'c') + "\x05", "T", QString(29, 'c') + "\x05", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // comment30 fills bytes 97 to 126, so its last two bytes decide the track. In the row of
        // 28 'c' then zero and 9, byte 125 is zero and byte 126 is 9, giving track 9.
        const QByteArray block = v1Block(c.title, "Artist", "Album", "2001", c.comment30, 12);
        ASSERT_EQ(block.size(), 128);
        // parseBlock reads the raw 128 bytes without a file. The same bytes are then read through
        // cMP3ID3v1, and both readings must agree.
        const auto fields = id3v1::parseBlock(block.constData());
        ASSERT_TRUE(fields);
        EXPECT_EQ(fields->title, c.titleRead);
        EXPECT_EQ(fields->comment, c.commentRead);
        EXPECT_EQ(fields->track, c.track);
        EXPECT_EQ(fields->artist, "Artist");
        EXPECT_EQ(fields->genre, 12);

        cMP3ID3v1 r;
        ASSERT_TRUE(r.setMP3File(writeFile("zeros.mp3", mpegAudio(2) + block)));
        EXPECT_EQ(r.Title(), c.titleRead);
        EXPECT_EQ(r.Comment(), c.commentRead);
        EXPECT_EQ(r.Track(), c.track);
        EXPECT_EQ(r.Year(), "2001");
    }
}

// A block already at the end is overwritten where it stands. The file keeps its size of audio plus
// 128, and the fields not set (artist, genre) come back as they were.
TEST(Id3v1, UpdatesAnExistingBlockInPlace)
{
    const QByteArray audio = mpegAudio(4);
    const QString path = writeFile("inplace.mp3", audio + v1Block("Old", "Old", "Old", "1900", "Old", 1));
    cMP3ID3v1 t;
    ASSERT_TRUE(t.setMP3File(path));
    t.setTitle("New");
    t.setTrack(5);
    ASSERT_TRUE(t.Update());
    const QByteArray bytes = readFile(path);
    ASSERT_EQ(bytes.size(), audio.size() + 128);
    EXPECT_EQ(bytes.left(audio.size()), audio);
    cMP3ID3v1 r;
    ASSERT_TRUE(r.setMP3File(path));
    EXPECT_EQ(r.Title(), "New");
    EXPECT_EQ(r.Artist(), "Old");
    EXPECT_EQ(r.Track(), 5);
    EXPECT_EQ(r.Genre(), 1);
}

// A block of the older layout (other programs') holds a 30-character comment
// and no track: it reads so, and keeps its bytes through a write of another
// field; a track or comment written takes the layout with a track byte, the
// comment cut to 28 characters.
TEST(Id3v1, TheOlderLayoutKeepsItsCommentUntilATrackOrCommentIsWritten)
{
    // Thirty digits fill bytes 97 to 126 with no zero at 125, which is the layout without a track.
    const QByteArray comment30 = "123456789012345678901234567890";
    const QByteArray audio = mpegAudio(2);
    const QByteArray old = v1Block("T", "A", "B", "1999", comment30, 4);
    const QString path = writeFile("v10.mp3", audio + old);
    cMP3ID3v1 t;
    ASSERT_TRUE(t.setMP3File(path));
    EXPECT_EQ(t.Comment(), QString::fromLatin1(comment30));
    EXPECT_EQ(t.Track(), 0);

    // Changing only the title must leave bytes 97 to 127 alone, so the 30-character comment
    // survives the write.
    t.setTitle("Changed");
    ASSERT_TRUE(t.Update());
    QByteArray block = readFile(path).right(128);
    EXPECT_EQ(block.mid(97), old.mid(97)) << "the comment as it was";
    cMP3ID3v1 r;
    ASSERT_TRUE(r.setMP3File(path));
    EXPECT_EQ(r.Comment(), QString::fromLatin1(comment30));
    EXPECT_EQ(r.Title(), "Changed");
    EXPECT_EQ(r.Track(), 0);

    // Setting a track switches to the layout with a track byte. The comment is cut to its first 28
    // bytes, byte 125 becomes zero and byte 126 takes 3.
    r.setTrack(3);
    ASSERT_TRUE(r.Update());
    block = readFile(path).right(128);
    EXPECT_EQ(block.mid(97, 28), comment30.left(28));
    EXPECT_EQ(block[125], '\0');
    EXPECT_EQ(block[126], '\3');

    cMP3ID3v1 c;
    // The file is written again under the same name, so path holds a fresh copy of the old block
    // for the comment case.
    ASSERT_TRUE(c.setMP3File(writeFile("v10.mp3", audio + old)));
    c.setComment("new");
    ASSERT_TRUE(c.Update());
    block = readFile(path).right(128);
    // A new comment also takes the track layout: it is blank-padded to 28 bytes, with zero at 125
    // and, since no track was set, zero at 126.
    EXPECT_EQ(block.mid(97, 28), "new" + QByteArray(25, ' '));
    EXPECT_EQ(block[125], '\0');
    EXPECT_EQ(block[126], '\0') << "no track";
}

// A write of a block the file holds writes the fields that no longer hold
// what it held; every other field keeps its bytes: zeros after its text,
// blanks before it, letters of another code page, a genre without a name.
TEST(Id3v1, AFieldLeftAloneKeepsItsBytes)
{
    // A block whose artist holds bytes beyond ASCII, whose album starts with blanks, with genre
    // 200 and track 7. Fields left alone must come back byte for byte.
    QByteArray read = v1Block("Title", "\xb1\xe8\xb0\xc7", "  Album", "1999", "note", 200);
    read[125] = 0;
    read[126] = 7;
    // with returns the read block with bytes replaced from offset at, so each row states only the
    // bytes its edit changes.
    const auto with = [&](int at, const QByteArray& bytes) {
        QByteArray b = read;
        b.replace(at, bytes.size(), bytes);
        return b;
    };
    const struct {
        const char* name;
        std::function<void(cMP3ID3v1&)> edit;
        QByteArray written;
    } cases[] = {
        {"nothing", [](cMP3ID3v1&) {}, read},
        {"each field set to what it holds",
         [](cMP3ID3v1& t) {
             // Setting a field to the text just read counts as no edit, even for the album, whose
             // read text lost its leading blanks.
             t.setTitle(t.Title());
             t.setArtist(t.Artist());
             t.setAlbum(t.Album());
             t.setComment(t.Comment());
             t.setGenre(t.Genre());
         },
         read},
        {"a title", [](cMP3ID3v1& t) { t.setTitle("New"); }, with(3, "New" + QByteArray(27, ' '))},
        {"an album", [](cMP3ID3v1& t) { t.setAlbum("Albums"); }, with(63, "Albums" + QByteArray(24, ' '))},
        {"a genre", [](cMP3ID3v1& t) { t.setGenre(17); }, with(127, "\x11")},
        {"a track: the comment with it", [](cMP3ID3v1& t) { t.setTrack(9); },
         with(97, "note" + QByteArray(24, ' ') + QByteArray("\0\x09", 2))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray audio = mpegAudio(2);
        const QString path = writeFile("kept.mp3", audio + read);
        cMP3ID3v1 t;
        ASSERT_TRUE(t.setMP3File(path));
        c.edit(t);
        // HasEdits is true exactly when the bytes to be written differ from the bytes read.
        EXPECT_EQ(t.HasEdits(), c.written != read);
        ASSERT_TRUE(t.Update()) << t.LastError().Description.toStdString();
        // The whole file is compared: the audio unchanged and the block exactly as the row
        // expects.
        EXPECT_EQ(readFile(path), audio + c.written);
    }
}

// A block counts only when upper-case TAG opens the last 128 bytes of a file longer than 128
// bytes.
TEST(Id3v1, FindsABlockOnlyAsTheLastBlockOfALongerFile)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool found;
    } cases[] = {
        {"lower-case letters are no tag", QByteArray(72, 'x') + "tag" + QByteArray(125, ' '), false},
        {"a file of exactly one block", v1Block("T", "", "", "", "", 1), false},
        {"a block one byte before the end", mpegAudio(1) + v1Block("T", "", "", "", "", 1) + "x", false},
        {"a block at the end", mpegAudio(1) + v1Block("T", "", "", "", "", 1), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cMP3ID3v1 t;
        ASSERT_TRUE(t.setMP3File(writeFile("find.mp3", c.bytes)));
        EXPECT_EQ(t.HasID3v1Tag(), c.found);
        EXPECT_EQ(t.Title(), c.found ? "T" : "");
        // With no block found, the texts are empty and the genre is 255.
        EXPECT_EQ(t.Genre(), c.found ? 1 : 255);
    }

    // The lower-case block is audio to the writer: a new block is appended.
    const QString path = writeFile("lower.mp3", QByteArray(72, 'x') + "tag" + QByteArray(125, ' '));
    cMP3ID3v1 t;
    ASSERT_TRUE(t.setMP3File(path));
    ASSERT_TRUE(t.Update());
    // To the writer the lower-case file is 72 + 3 + 125 = 200 bytes of audio, so Update appends a
    // block and the file becomes 200 + 128 = 328 bytes.
    EXPECT_EQ(QFileInfo(path).size(), 328);
}

TEST(Id3v1, StateBeforeAndAfterReads)
{
    cMP3ID3v1 fresh;
    // A new object gives genre 0, while a read of a file without a block gives 255; the two states
    // differ.
    EXPECT_EQ(fresh.Genre(), 0);
    EXPECT_EQ(fresh.Track(), 0);
    EXPECT_FALSE(fresh.HasID3v1Tag());
    EXPECT_EQ(fresh.MP3File(), "");

    cMP3ID3v1 t;
    ASSERT_TRUE(t.setMP3File(writeFile("tagged.mp3", mpegAudio(1) + v1Block("T", "A", "B", "2000", "C", 5))));
    // Reading a second file drops every field of the first, tagged one.
    ASSERT_TRUE(t.setMP3File(writeFile("plain.mp3", mpegAudio(1))));
    EXPECT_FALSE(t.HasID3v1Tag());
    EXPECT_EQ(t.Genre(), 255);
    EXPECT_EQ(t.Track(), 0);
    EXPECT_EQ(t.Title() + t.Artist() + t.Album() + t.Year() + t.Comment(), "");
}

TEST(Id3v1, RaisesNumberedErrorsAndLeavesFilesAlone)
{
    // The missing file and the missing folder are never created; setMP3File on each fails with its
    // own number and text.
    const QString missing = tempFolder() + "/missing.mp3";
    const QString empty = writeFile("empty.mp3", QByteArray());
    const QString tiny = writeFile("tiny.mp3", v1Block("T", "", "", "", "", 1));

    cMP3ID3v1 t;
    t.setTitle("x");
    EXPECT_FALSE(t.setMP3File(missing));
    EXPECT_EQ(t.LastError().Number, 53);
    EXPECT_EQ(t.LastError().Source, source());
    EXPECT_EQ(t.LastError().Description, "File not found");
    // A title set before a failed setMP3File is cleared by it, and the genre becomes 255, as after
    // any read that finds no block.
    EXPECT_EQ(t.Title(), "");
    EXPECT_EQ(t.Genre(), 255);
    EXPECT_FALSE(t.setMP3File(tempFolder() + "/no/such.mp3"));
    EXPECT_EQ(t.LastError().Number, 76);
    EXPECT_EQ(t.LastError().Description, "Path not found");

    struct Case {
        const char* name;
        QString path;
        qint32 number;
        QString description;
    } cases[] = {
        {"missing file: never created", missing, -2147217407, missing + " is not a valid MP3 file."},
        {"empty file", empty, -2147217407, empty + " is not a valid MP3 file."},
        {"a file no longer than one block", tiny, -2147217407, tiny + " is not a valid MP3 file."},
        {"a folder", tempFolder(), 75, "Path/File access error"},
        {"no path", QString(), 52, "Bad file name or number"},
        {"missing folder: never created", tempFolder() + "/no/such.mp3", -2147217407,
         tempFolder() + "/no/such.mp3 is not a valid MP3 file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cMP3ID3v1 w;
        // The result is not checked because for some rows setMP3File fails; the row's error is the
        // one Update raises afterwards.
        w.setMP3File(c.path);
        w.setTitle("Title");
        const QByteArray before = readFile(c.path);
        EXPECT_FALSE(w.Update());
        EXPECT_EQ(w.LastError().Number, c.number);
        EXPECT_EQ(w.LastError().Source, source());
        EXPECT_EQ(w.LastError().Description, c.description);
        // Whatever the failure, the file's bytes before and after Update must match.
        EXPECT_EQ(readFile(c.path), before);
    }
    // Update on the missing path must not have created the file.
    EXPECT_FALSE(QFile::exists(missing));

    // A success clears the error.
    cMP3ID3v1 ok;
    // A failed read leaves an error, which the next successful setMP3File clears.
    ok.setMP3File(missing);
    ASSERT_TRUE(ok.LastError().isError());
    ASSERT_TRUE(ok.setMP3File(writeFile("ok.mp3", mpegAudio(1))));
    EXPECT_FALSE(ok.LastError().isError());
}

// A write the disk refuses is reported and leaves no half block.
TEST(Id3v1, AFailedAppendIsReportedAndUndone)
{
    const QByteArray audio = mpegAudio(2);
    const QString path = writeFile("limit.mp3", audio);
    cMP3ID3v1 t;
    ASSERT_TRUE(t.setMP3File(path));
    t.setTitle("Title");

    // SIGXFSZ is ignored so that writing past the file size limit fails with an error instead of
    // ending the test process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limited = old;
    // The limit is 50 bytes past the audio, so the 128-byte block cannot fit and the append fails
    // partway.
    limited.rlim_cur = rlim_t(audio.size() + 50);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool ok = t.Update();
    // The old limit is restored before any check, so later writes in the test run are not capped.
    setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_FALSE(ok);
    EXPECT_EQ(t.LastError().Number, 61);
    EXPECT_EQ(t.LastError().Source, source());
    // The file is back to the audio alone, with no part of the block left behind.
    EXPECT_EQ(readFile(path), audio);
}
