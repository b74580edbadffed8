// Reading ID3v2 tags of versions 2.2 to 2.4 into the store and the fields.
#include <gtest/gtest.h>

#include "id3/Id3v2Fields.h"
#include "tags/cMP3ID3v2.h"
#include "tests/tags/TagTestUtil.h"

using namespace tagtest;

namespace {
// Lists identifiers by position, 1 to FrameCount. Each identifier appears once however many frames
// carry it, as the TIT2 pair in FieldsFromTheirFrames shows.
QStringList frameList(cMP3ID3v2& t)
{
    QStringList ids;
    for (int i = 1; i <= t.FrameCount(); ++i)
        ids << t.Frame(i);
    return ids;
}

// Puts the tag before two frames of audio and reads the file. The ASSERT needs a void helper, and
// on failure it ends only this helper, not the calling test.
void readTag(cMP3ID3v2& t, const QByteArray& tagBytes, const QString& name = "read.mp3")
{
    ASSERT_TRUE(t.setMP3File(writeFile(name, tagBytes + mpegAudio(2))));
}
} // namespace

// A parenthesised number gives the genre, and text after it becomes the other name. A bare name,
// or a number such as 300, 256 or -1, gives 255 and keeps the text, while 123 is taken with an
// empty name.
TEST(Id3v2Read, GenreTextsGiveNumberAndName)
{
    const struct {
        QByteArray text;
        int genre;
        QString other;
    } cases[] = {
        {"(17)", 17, "Rock"},    {"(17)Hard", 17, "Hard"}, {"(17)X", 17, "X"},        {"(9)", 9, "Metal"},
        {"Rock", 255, "Rock"},   {"(RX)", 255, "(RX)"},    {"(300)", 255, "(300)"},  {"(123)", 123, ""},
        {"13", 13, "Pop"},       {"123", 123, ""},         {")5(", 255, ")5("},      {"()", 255, "()"},
        {"256", 255, "256"},     {"(-1)", 255, "(-1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.constData());
        cMP3ID3v2 t;
        // TCON is the only frame, so Genre and OtherGenreName come from its text alone.
        readTag(t, tag(3, frame(3, "TCON", latin1Text(c.text)), 20));
        EXPECT_EQ(t.Genre(), c.genre);
        EXPECT_EQ(t.OtherGenreName(), c.other);
    }
}

TEST(Id3v2Read, TextEncodings)
{
    // Text with a Latin-1 letter and a character outside Latin-1, so each encoding must carry more
    // than ASCII.
    const QString text = QString::fromUtf8("Caf\xc3\xa9 \xe6\x9d\xb1");
    // Encoding byte 2 is followed by each character as high byte then low byte, with no byte order
    // mark; encoding byte 3 is followed by the UTF-8 bytes.
    QByteArray utf16be(1, '\x02'), utf8(1, '\x03');
    for (const QChar c : text)
        utf16be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    utf8.append(text.toUtf8());
    const struct {
        const char* name;
        int version;
        QByteArray content;
        QString title;
    } cases[] = {
        {"Latin-1", 3, latin1Text("Caf\xE9"), QString::fromUtf8("Caf\xc3\xa9")},
        {"UTF-16, little-endian mark", 3, utf16Text(text), text},
        {"UTF-16, big-endian mark", 3, utf16Text(text, true), text},
        {"UTF-16 with terminator", 3, utf16Text(text) + QByteArray(2, '\0'), text},
        {"UTF-16BE", 4, utf16be, text},
        {"UTF-8", 4, utf8, text},
        {"values separated by a zero byte (2.3)", 3, latin1Text(QByteArray("A\0B", 3)), "A/B"},
        {"several values (2.4)", 4, latin1Text(QByteArray("A\0B\0", 4)), "A/B"},
        {"no encoding byte", 3, "Plain", "Plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cMP3ID3v2 t;
        // Each row is read from a tag of its own version, so encodings 2 and 3 are tried only in
        // 2.4 tags.
        readTag(t, tag(c.version, frame(c.version, "TIT2", c.content), 10));
        EXPECT_EQ(t.Title(), c.title);
    }
}

// Lyrics and link show the first tag without a description, its text alone;
// the comment shows every comment without one, joined.
TEST(Id3v2Read, DescribedFramesShowTheirTextAlone)
{
    // Four COMM frames (one described, two plain, and one UTF-16 with an empty description), a
    // USLT, and two WXXX of which only the second has no description.
    const QByteArray frames =
        frame(3, "COMM", QByteArray("\0engiTunNORM\0 00000A", 20)) + frame(3, "COMM", QByteArray("\0eng\0first", 10)) +
        frame(3, "COMM", QByteArray("\0deu\0second", 11)) + frame(3, "USLT", QByteArray("\0eng\0Words", 10)) +
        frame(3, "WXXX", QByteArray("\0named\0http://named", 19)) + frame(3, "WXXX", QByteArray("\0\0http://plain", 14)) +
        frame(3, "COMM", utf16Text("x").left(1) + "eng" + QByteArray("\xFF\xFE\0\0", 4) + utf16Text("wide").mid(1));
    cMP3ID3v2 t;
    readTag(t, tag(3, frames, 30));
    // The three comments without a description are joined in file order, each after a zero
    // character and CR LF; the described one is left out.
    EXPECT_EQ(t.Comment(), QString("first") + QChar(0) + "\r\nsecond" + QChar(0) + "\r\nwide");
    EXPECT_EQ(t.Lyrics(), "Words");
    // LinkTo takes the WXXX without a description even though a described one comes first.
    EXPECT_EQ(t.LinkTo(), "http://plain");
    // TagsInFrame counts all four COMM frames, the described one too.
    EXPECT_EQ(t.TagsInFrame("COMM"), 4);

    cMP3ID3v2 only;
    readTag(only, tag(3, frame(3, "COMM", QByteArray("\0engiTunNORM\0 00000A", 20)), 10));
    EXPECT_EQ(only.Comment(), "") << "a described comment is not the comment";

    cMP3ID3v2 bare;
    readTag(bare, tag(3, frame(3, "USLT", QByteArray("\0\0La la la", 10)), 10));
    EXPECT_EQ(bare.Lyrics(), "La la la") << "lyrics without language and description";

    cMP3ID3v2 wide;
    readTag(wide, tag(3, frame(3, "COMM", utf16Text("x").left(1) + "eng" + QByteArray("\xFF\xFE\0\0", 4) +
                                              utf16Text("wide").mid(1)), 10));
    EXPECT_EQ(wide.Comment(), "wide");
}

TEST(Id3v2Read, FieldsFromTheirFrames)
{
    // Fifteen frames: TIT2 twice, a WOAR ending in a zero byte, a five-byte PCNT, and a PRIV that
    // no field shows.
    const QByteArray frames =
        frame(3, "TIT2", latin1Text("First")) + frame(3, "TIT2", latin1Text("Second")) +
        frame(3, "TPE1", latin1Text("Artist")) + frame(3, "TALB", latin1Text("Album")) +
        frame(3, "TYER", latin1Text("1999")) + frame(3, "TRCK", latin1Text("4/9")) +
        frame(3, "TENC", latin1Text("Enc")) + frame(3, "TOPE", latin1Text("Orig")) +
        frame(3, "TCOM", latin1Text("Comp")) + frame(3, "TCOP", latin1Text("Copy")) +
        frame(3, "WOAF", "http://audio") + frame(3, "WOAR", QByteArray("http://artist\0", 14)) +
        frame(3, "WCOM", "http://buy") + frame(3, "PCNT", QByteArray("\0\0\x01\x00\x05", 5)) +
        frame(3, "PRIV", QByteArray("owner\0\x01\x02", 8));
    cMP3ID3v2 t;
    // With 0 as tag's third argument, the last frame, PRIV, ends exactly at the tag size.
    readTag(t, tag(3, frames, 0));
    EXPECT_TRUE(t.HasID3v2Tag());
    EXPECT_EQ(t.ID3v2TagVersion(), 3);
    EXPECT_EQ(t.TagVersion(), 3);
    EXPECT_EQ(t.TagsInFrame("TIT2"), 2);
    EXPECT_EQ(t.Title(), "First/Second") << "several frames show every value";
    EXPECT_EQ(t.Artist(), "Artist");
    EXPECT_EQ(t.Album(), "Album");
    EXPECT_EQ(t.Year(), "1999");
    EXPECT_EQ(t.Track(), "4/9");
    EXPECT_EQ(t.EncodedBy(), "Enc");
    EXPECT_EQ(t.OriginalArtist(), "Orig");
    EXPECT_EQ(t.Composer(), "Comp");
    EXPECT_EQ(t.Copyright(), "Copy");
    EXPECT_EQ(t.AudioURL(), "http://audio");
    // The zero byte after the WOAR address is not part of the link shown.
    EXPECT_EQ(t.ArtistURL(), "http://artist");
    EXPECT_EQ(t.BuyURL(), "http://buy");
    // The PCNT bytes 00 00 01 00 05 are read as one big-endian number: 0x010005 = 65536 + 5 =
    // 65541.
    EXPECT_EQ(t.PlayCounter(), "65541");
    // No TCON frame, so the genre is 255.
    EXPECT_EQ(t.Genre(), 255);
    EXPECT_EQ(frameList(t), QStringList({"TIT2", "TPE1", "TALB", "TYER", "TRCK", "TENC", "TOPE", "TCOM", "TCOP",
                                         "WOAF", "WOAR", "WCOM", "PCNT", "PRIV"}))
        << "the last frame ends exactly at the tag size and is read";

    // A new file starts over.
    ASSERT_TRUE(t.setMP3File(writeFile("plain.mp3", mpegAudio(1))));
    // setMP3File on a file without a tag clears every field and frame of the file before.
    EXPECT_FALSE(t.HasID3v2Tag());
    EXPECT_EQ(t.ID3v2TagVersion(), 0);
    EXPECT_EQ(t.FrameCount(), 0);
    EXPECT_EQ(t.Title() + t.Artist() + t.Lyrics() + t.OtherGenreName() + t.PlayCounter(), "");
    EXPECT_EQ(t.Genre(), 255);
}

TEST(Id3v2Read, Version22FramesTakeVersion23Identifiers)
{
    const QByteArray frames = frame(2, "TT2", latin1Text("Title")) + frame(2, "TP1", latin1Text("Artist")) +
                              frame(2, "TYE", latin1Text("2011")) + frame(2, "COM", QByteArray("\0eng\0Note", 9)) +
                              frame(2, "TP2", latin1Text("Band")) + frame(2, "PIC", QByteArray("\0PNG\x03\0\x89PNG", 10)) +
                              frame(2, "ZZZ", "kept") + frame(2, "TCO", latin1Text("(8)"));
    cMP3ID3v2 t;
    readTag(t, tag(2, frames, 12));
    EXPECT_EQ(t.ID3v2TagVersion(), 2);
    EXPECT_EQ(frameList(t), QStringList({"TIT2", "TPE1", "TYER", "COMM", "TPE2", "APIC", "XZZZ", "TCON"}));
    EXPECT_EQ(t.Title(), "Title");
    EXPECT_EQ(t.Artist(), "Artist");
    EXPECT_EQ(t.Year(), "2011");
    EXPECT_EQ(t.Comment(), "Note");
    // A TCO of (8) gives genre 8 and the name Jazz, as the same text would in 2.3.
    EXPECT_EQ(t.Genre(), 8);
    EXPECT_EQ(t.OtherGenreName(), "Jazz");
}

TEST(Id3v2Read, Version24Frames)
{
    // 200 bytes of content, its size written synchsafe as 0, 0, 1, 72.
    const QByteArray longText = latin1Text(QByteArray(199, 'x'));
    // One encoding byte plus 199 letters makes 200 bytes. A synchsafe size keeps 7 bits per byte,
    // so 200 = 1 × 128 + 72 gives the bytes 0, 0, 1, 72.
    QByteArray v24 = frame(4, "TIT2", longText);
    ASSERT_EQ(v24.mid(4, 4), QByteArray("\0\0\x01\x48", 4));
    // A plain (not synchsafe) size, as some writers put into 2.4 tags.
    const QByteArray picture(300, '\xAB');
    const QByteArray apicContent = QByteArray("\0image/png\0\x03\0", 13) + picture;
    // Identifier, a four-byte big-endian size, two flag bytes, then the content. The 313 content
    // bytes are sized plainly, which differs from the synchsafe form because 313 is above 127.
    const QByteArray apic = "APIC" + be32(quint32(apicContent.size())) + QByteArray(2, '\0') + apicContent;
    ASSERT_NE(apic.mid(4, 4), synchsafe(quint32(apicContent.size())));
    const QByteArray frames = v24 + apic + frame(4, "TPE1", latin1Text("After")) +
                              frame(4, "TDRC", latin1Text("2004-05-06")) + frame(4, "TCON", latin1Text("13"));
    cMP3ID3v2 t;
    readTag(t, tag(4, frames, 40));
    EXPECT_EQ(t.Title(), QString(199, 'x'));
    // TPE1 after the APIC is found, so the reader sized the APIC correctly despite its plain size.
    EXPECT_EQ(frameList(t), QStringList({"TIT2", "APIC", "TPE1", "TDRC", "TCON"}));
    EXPECT_EQ(t.Artist(), "After");
    EXPECT_EQ(t.Year(), "2004-05-06") << "version 2.4 keeps the year in its recording time";
    EXPECT_EQ(t.Genre(), 13);
    EXPECT_EQ(t.OtherGenreName(), "Pop");

    cMP3ID3v2 both;
    // With both TYER and TDRC in a 2.4 tag, Year gives the TYER text.
    readTag(both, tag(4, frame(4, "TYER", latin1Text("1999")) + frame(4, "TDRC", latin1Text("2004")), 10));
    EXPECT_EQ(both.Year(), "1999");
}

// Unsynchronisation, extended headers and footers are undone before frames are read.
TEST(Id3v2Read, HeaderFlags)
{
    // The U+00FF characters put 0xFF bytes into the frame, so unsynchronisation has bytes to
    // change.
    const QByteArray ffText = utf16Text(QString::fromUtf8("\xc3\xbf\xc3\xbf y"), false); // FF FE FF 00 FF 00 ...
    // Unsynchronises as ID3v2 does: a zero byte goes after each 0xFF that is last, or is followed
    // by zero, or by a byte of 0xE0 or above.
    auto unsync = [](const QByteArray& in) {
        QByteArray out;
        for (int i = 0; i < in.size(); ++i) {
            out.append(in[i]);
            if (quint8(in[i]) == 0xFF && (i + 1 == in.size() || quint8(in[i + 1]) == 0 || quint8(in[i + 1]) >= 0xE0))
                out.append('\0');
        }
        return out;
    };
    const QString expected = QString::fromUtf8("\xc3\xbf\xc3\xbf y");
    const QByteArray plainFrames = frame(3, "TIT2", ffText) + frame(3, "TPE1", latin1Text("Artist"));

    // A 2.3 extended header of size 6 with six zero bytes. The 2.4 one is a synchsafe size of 6, a
    // flag byte count of 1, and no flags.
    const QByteArray ext23 = be32(6) + QByteArray(6, '\0');
    const QByteArray ext24 = synchsafe(6) + QByteArray("\x01\x00", 2);
    // Frame flag 0x0002 marks only this frame as unsynchronised, as 2.4 allows.
    QByteArray v24unsyncFrame = frame(4, "TIT2", unsync(ffText), 0x0002);
    QByteArray v24footer = tag(4, frame(4, "TIT2", ffText) + frame(4, "TPE1", latin1Text("Artist")), 10, 0x10);
    // A 2.4 footer repeats header bytes 3 to 9 (version, flags, size) after 3DI; header flag 0x10
    // says it is there.
    v24footer += "3DI" + v24footer.mid(3, 7);

    const struct {
        const char* name;
        QByteArray tagBytes;
    } cases[] = {
        {"2.3, whole tag unsynchronised", tag(3, unsync(plainFrames + QByteArray(8, '\0')), 0, 0x80)},
        {"2.3, extended header", tag(3, ext23 + plainFrames, 10, 0x40)},
        {"2.3, unsynchronised extended header", tag(3, unsync(ext23 + plainFrames), 4, 0xC0)},
        {"2.4, frame unsynchronised", tag(4, v24unsyncFrame + frame(4, "TPE1", latin1Text("Artist")), 10)},
        {"2.4, tag unsynchronised",
         tag(4, frame(4, "TIT2", unsync(ffText)) + frame(4, "TPE1", latin1Text("Artist")), 10, 0x80)},
        {"2.4, extended header", tag(4, ext24 + frame(4, "TIT2", ffText) + frame(4, "TPE1", latin1Text("Artist")), 5, 0x40)},
        {"2.4, footer", v24footer},
        {"2.4, data length and group byte",
         tag(4, frame(4, "TIT2", QByteArray(1, '\x07') + synchsafe(quint32(ffText.size())) + ffText, 0x0041) +
                    frame(4, "TPE1", latin1Text("Artist")), 10)},
    };
    // In every layout the flag's work is undone before frames are read, so each row gives the same
    // two frames and the same title.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cMP3ID3v2 t;
        readTag(t, c.tagBytes);
        EXPECT_TRUE(t.HasID3v2Tag());
        EXPECT_EQ(t.Title(), expected);
        EXPECT_EQ(t.Artist(), "Artist");
        EXPECT_EQ(frameList(t), QStringList({"TIT2", "TPE1"}));
    }
}

// A tag is taken only at the start of the file with a header that holds together.
TEST(Id3v2Read, OnlyAValidHeaderAtTheStartIsATag)
{
    // A good tag to damage: byte 8 with its high bit set is no synchsafe size byte, and byte 3 set
    // to 5 or 1 is a version the reader refuses.
    const QByteArray good = tag(3, frame(3, "TIT2", latin1Text("T")), 10);
    QByteArray badSize = good;
    badSize[8] = char(0x80);
    QByteArray tooLong = tag(3, frame(3, "TIT2", latin1Text("T")), 10);
    // A synchsafe size of 100000 reaches past the end of the file.
    tooLong.replace(6, 4, synchsafe(100000));
    QByteArray v5 = good;
    v5[3] = 5;
    QByteArray v1 = good;
    v1[3] = 1;
    const struct {
        const char* name;
        QByteArray bytes;
        bool found;
    } cases[] = {
        {"at the start", good + mpegAudio(2), true},
        {"after 20 other bytes", QByteArray(20, 'x') + good + mpegAudio(2), false},
        {"inside the audio, beyond the first 4096 bytes", mpegAudio(10) + good, false},
        {"across the end of the first 4096 bytes", mpegAudio(9).left(4094) + good, false},
        {"a size byte with its high bit", badSize + mpegAudio(2), false},
        {"a size past the end of the file: read as far as the file goes", tooLong + mpegAudio(2), true},
        {"version 5", v5 + mpegAudio(2), false},
        {"version 1", v1 + mpegAudio(2), false},
        {"only the letters", QByteArray("ID3"), false},
        {"an empty file", QByteArray(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cMP3ID3v2 t;
        // setMP3File succeeds in each row, even for an empty file: finding no tag is no error.
        ASSERT_TRUE(t.setMP3File(writeFile("find.mp3", c.bytes)));
        EXPECT_EQ(t.HasID3v2Tag(), c.found);
        EXPECT_EQ(t.ID3v2TagVersion(), c.found ? 3 : 0);
        EXPECT_EQ(t.Title(), c.found ? "T" : "");
        EXPECT_EQ(t.FrameCount(), c.found ? 1 : 0);
    }
}

TEST(Id3v2Read, DamagedFramesEndTheReadingAndKeepWhatCameBefore)
{
    // Two good frames, then damage of one kind; only those two must be listed.
    const QByteArray first = frame(3, "TIT2", latin1Text("T")) + frame(3, "TPE1", latin1Text("A"));
    QByteArray overrun = frame(3, "TALB", latin1Text("Album"));
    // The TALB frame's size is set to 5000, past the end of the tag.
    overrun.replace(4, 4, be32(5000));
    const struct {
        const char* name;
        QByteArray tagBytes;
    } cases[] = {
        {"a frame running past the tag", tag(3, first + overrun, 0)},
        {"bytes that are no frame identifier", tag(3, first + "t!x?" + QByteArray(20, '\x01'), 0)},
        {"zero padding", tag(3, first + QByteArray(100, '\0'), 0)},
        {"padding too short for a frame header", tag(3, first + "TAL", 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cMP3ID3v2 t;
        readTag(t, c.tagBytes);
        EXPECT_EQ(frameList(t), QStringList({"TIT2", "TPE1"}));
    }
}

// A frame whose identifier no version allows, in a header whose size fits
// the tag, is stepped over: the frames after it are read, and an Update
// writes them without it (readers that stop at it would miss them).
TEST(Id3v2Read, FramesNamedAsNoVersionAllowsAreSteppedOver)
{
    // text wraps latin1Text in a frame of the given version and identifier.
    const auto text = [](int v, const QByteArray& id, const QByteArray& t) { return frame(v, id, latin1Text(t)); };
    const struct {
        const char* name;
        int version;
        QByteArray frames;
        quint8 flags;
    } cases[] = {
        {"first", 3, text(3, "Date", "2009") + text(3, "TIT2", "Title") + text(3, "TPE1", "Artist"), 0},
        {"in the middle", 3, text(3, "TIT2", "Title") + text(3, "date", "2009") + text(3, "TPE1", "Artist"), 0},
        {"with bytes beyond ASCII", 3,
         text(3, "TIT2", "Title") + frame(3, QByteArray("\x01\xFFz!", 4), "\x01\x02") + text(3, "TPE1", "Artist"), 0},
        {"in a 2.4 tag", 4, text(4, "TIT2", "Title") + text(4, "Date", "2009") + text(4, "TPE1", "Artist"), 0},
        {"in a 2.2 tag", 2, text(2, "TT2", "Title") + text(2, "Dat", "2009") + text(2, "TP1", "Artist"), 0},
        {"none, in a 2.2 tag flagged as compressed whose frames are plain", 2,
         text(2, "TT2", "Title") + text(2, "TP1", "Artist"), 0x40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cMP3ID3v2 t;
        // A padding of 20 and the row's header flags. In the flagged 2.2 row, plain frames must be
        // read despite the compression flag.
        readTag(t, tag(c.version, c.frames, 20, c.flags));
        EXPECT_EQ(frameList(t), QStringList({"TIT2", "TPE1"}));
        EXPECT_EQ(t.Title(), "Title");
        EXPECT_EQ(t.Artist(), "Artist");

        t.setAlbum("Album");
        // The file is written as 2.3. readV23 then shows only TIT2, TPE1 and the new TALB, so the
        // stepped-over frame is dropped.
        ASSERT_TRUE(t.Update()) << t.LastError().Description.toStdString();
        const RawTag w = readV23(readFile(t.MP3File()));
        ASSERT_EQ(w.frames.size(), 3u);
        EXPECT_EQ(w.frames[0], (RawFrame{"TIT2", 0, latin1Text("Title")}));
        EXPECT_EQ(w.frames[1], (RawFrame{"TPE1", 0, latin1Text("Artist")}));
        EXPECT_EQ(w.frames[2], (RawFrame{"TALB", 0, latin1Text("Album")}));
    }
}

TEST(Id3v2Read, CompressedAndEncryptedFrames)
{
    const QByteArray text = latin1Text("Compressed title");
    // qCompress puts the length as four big-endian bytes before the zlib data; mid(4) leaves the
    // bare stream.
    const QByteArray z = qCompress(text).mid(4); // a zlib stream
    const struct {
        const char* name;
        QByteArray tagBytes;
        QString title;
    } cases[] = {
        {"2.3 compressed", tag(3, frame(3, "TIT2", be32(quint32(text.size())) + z, 0x0080), 10), "Compressed title"},
        {"2.4 compressed", tag(4, frame(4, "TIT2", synchsafe(quint32(text.size())) + z, 0x0009), 10),
         "Compressed title"},
        {"2.3 encrypted", tag(3, frame(3, "TIT2", QByteArray(1, '\x80') + text, 0x0040), 10), ""},
        {"2.3 compressed, broken stream", tag(3, frame(3, "TIT2", be32(100) + "garbage", 0x0080), 10), ""},
    };
    // 2.3 flag 0x0080 compresses with a four-byte plain size first; 2.4 flags 0x0009 compress with
    // a synchsafe data length; 0x0040 encrypts with one method byte. An encrypted frame or a
    // broken stream shows an empty title, yet the frame is still counted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cMP3ID3v2 t;
        readTag(t, c.tagBytes);
        EXPECT_EQ(t.TagsInFrame("TIT2"), 1);
        EXPECT_EQ(t.Title(), c.title);
    }
}

TEST(Id3v2Read, AFileThatCannotBeReadRaisesAndResets)
{
    cMP3ID3v2 t;
    readTag(t, tag(3, frame(3, "USLT", QByteArray("\0eng\0Words", 10)) + frame(3, "TCON", latin1Text("(3)")), 10));
    ASSERT_EQ(t.Lyrics(), "Words");
    const QString missing = tempFolder() + "/missing.mp3";
    // A failed read resets the store: lyrics and frames go empty and the genre goes to 255, while
    // MP3File keeps the path given.
    EXPECT_FALSE(t.setMP3File(missing));
    EXPECT_EQ(t.LastError().Number, 53);
    EXPECT_EQ(t.LastError().Description, "File not found");
    EXPECT_EQ(t.MP3File(), missing);
    EXPECT_EQ(t.FrameCount(), 0);
    EXPECT_EQ(t.Lyrics(), "");
    EXPECT_EQ(t.Genre(), 255);
    EXPECT_FALSE(t.HasID3v2Tag());

    EXPECT_FALSE(t.setMP3File(tempFolder()));
    EXPECT_EQ(t.LastError().Number, 75);
}

// Read piece by piece for the wanted frames alone, a tag gives them as the
// whole reading does and never asks for the bytes of the others (a large
// picture), but where version 2.3 unsynchronises the whole tag.
TEST(Id3v2Read, PieceByPieceStepsOverTheFramesNotWanted)
{
    // A picture of 100014 bytes; whether that many bytes were handed out tells whether the picture
    // was read.
    const QByteArray picture = QByteArray("\0image/jpeg\0\3\0", 14) + QByteArray(100000, '\x55');
    // frames(version, sizes) builds the frames in the layout of version sizes, so frames(4, 3)
    // gives a 2.4 tag frames with plain 2.3 sizes; 2.2 uses its own identifiers.
    auto frames = [&](int version, int sizes) {
        if (version == 2)
            return frame(2, "TT2", latin1Text("Title")) + frame(2, "PIC", QByteArray("\0JPG\3\0", 6) + picture.mid(14)) +
                   frame(2, "TXX", latin1Text(QByteArray("d\0v", 3))) + frame(2, "TP1", latin1Text("Artist"));
        return frame(sizes, "TIT2", latin1Text("Title")) + frame(sizes, "APIC", picture) +
               frame(sizes, "TXXX", latin1Text(QByteArray("d\0v", 3))) + frame(sizes, "TPE1", latin1Text("Artist"));
    };
    const struct {
        const char* name;
        QByteArray tagBytes;
        bool pictureRead;
    } cases[] = {
        {"version 2.2", tag(2, frames(2, 2), 50), false},
        {"version 2.3", tag(3, frames(3, 3), 50), false},
        {"version 2.3, extended header", tag(3, be32(6) + QByteArray(6, '\0') + frames(3, 3), 50, 0x40), false},
        {"version 2.4, extended header", tag(4, synchsafe(6) + QByteArray("\1\0", 2) + frames(4, 4), 50, 0x40),
         false},
        {"version 2.4 with plain sizes", tag(4, frames(4, 3), 50), false},
        {"version 2.3 unsynchronised as a whole", tag(3, frames(3, 3), 50, 0x80), true},
    };
    // TYER is wanted but absent, so no frame may appear for it.
    const QStringList wanted = {"TIT2", "TPE1", "TYER"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto header = id3v2::parseHeader(c.tagBytes.constData(), c.tagBytes.size());
        ASSERT_TRUE(header);
        // Positions asked of read count from the end of the 10-byte header.
        const QByteArray body = c.tagBytes.mid(id3v2::kHeaderSize);
        qint64 given = 0;
        // Each call hands out bytes from the body and adds their number to given.
        const auto read = [&](qint64 pos, qint64 length) {
            const QByteArray bytes = body.mid(pos, length);
            given += bytes.size();
            return bytes;
        };
        // Given a reader and a list of wanted identifiers, parseFrames returns only the wanted
        // frames, in file order.
        const auto got = id3v2::parseFrames(*header, read, wanted);
        QStringList ids, texts;
        for (const auto& f : got) {
            ids << f.id;
            texts << f.entry.text;
        }
        EXPECT_EQ(ids, QStringList({"TIT2", "TPE1"}));
        EXPECT_EQ(texts, QStringList({"Title", "Artist"}));
        QStringList whole;
        // The same frames read from the whole body, filtered to the wanted identifiers, must give
        // the same texts.
        for (const auto& f : id3v2::parseFrames(*header, body))
            if (wanted.contains(f.id))
                whole << f.entry.text;
        EXPECT_EQ(texts, whole);
        // Only the row with the whole 2.3 tag unsynchronised may hand out at least the picture's
        // size; every other row must stay below it.
        EXPECT_EQ(given >= picture.size(), c.pictureRead) << given << " bytes read";
    }
}

namespace {
// The frames with the wanted identifiers as the audio sources read them:
// piece by piece, each field through fieldText.
QString pieceByPiece(const QByteArray& tagBytes, const QString& id)
{
    // A header that does not parse gives <no tag>, a text no field here could show.
    const auto header = id3v2::parseHeader(tagBytes.constData(), tagBytes.size());
    if (!header)
        return QStringLiteral("<no tag>");
    const QByteArray body = tagBytes.mid(id3v2::kHeaderSize);
    const auto read = [&](qint64 pos, qint64 length) { return body.mid(pos, length); };
    // fieldText forms one field's text from the frames read piece by piece for the five wanted
    // identifiers.
    return id3v2::fieldText(id3v2::parseFrames(*header, read, {"TIT2", "TPE1", "TALB", "COMM", "TENC"}), id);
}

// A three-letter 2.2 identifier plus a zero byte, used as a four-byte identifier.
QByteArray padded22(const char* id) { return QByteArray(id, 3).append('\0'); }
} // namespace

// Some writers start a version 2.3 (or 2.4) tag with version 2.2 identifiers
// padded with a zero byte: each is the frame it names, not the padding.
TEST(Id3v2Read, PaddedVersion22IdentifiersAreTheFramesTheyName)
{
    // Five padded 2.2 identifiers and a real TIT2 last; each padded one must be read as its 2.3
    // frame.
    auto frames = [](int v) {
        return frame(v, padded22("TP1"), latin1Text("Artist")) + frame(v, padded22("TP2"), latin1Text("Album Artist")) +
               frame(v, padded22("TAL"), latin1Text("Album")) +
               frame(v, padded22("COM"), QByteArray("\0eng\0Comments", 13)) +
               frame(v, padded22("TEN"), latin1Text("iTunes v7.6")) + frame(v, "TIT2", latin1Text("Title"));
    };
    // A picture whose size some writers put plainly into a 2.4 tag: the
    // padded identifier after it tells which reading of the size is right.
    const QByteArray picture = QByteArray("\0image/png\0\x03\0", 13) + QByteArray(300, '\xAB');
    // An APIC of 313 content bytes with a plain size, which in a 2.4 tag would also parse as a
    // different synchsafe number.
    const QByteArray plainPicture = "APIC" + be32(quint32(picture.size())) + QByteArray(2, '\0') + picture;
    const struct {
        const char* name;
        QByteArray tagBytes;
        QStringList ids;
    } cases[] = {
        {"version 2.3", tag(3, frames(3), 64), {"TPE1", "TPE2", "TALB", "COMM", "TENC", "TIT2"}},
        {"version 2.4", tag(4, frames(4), 64), {"TPE1", "TPE2", "TALB", "COMM", "TENC", "TIT2"}},
        {"version 2.4, after a plainly sized picture", tag(4, plainPicture + frames(4), 64),
         {"APIC", "TPE1", "TPE2", "TALB", "COMM", "TENC", "TIT2"}},
        {"an identifier not in the table", tag(3, frame(3, padded22("TZZ"), latin1Text("z")) + frames(3), 0),
         {"XTZZ", "TPE1", "TPE2", "TALB", "COMM", "TENC", "TIT2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cMP3ID3v2 t;
        readTag(t, c.tagBytes);
        EXPECT_EQ(frameList(t), c.ids);
        // Each field is paired with its identifier and checked both through the store and piece by
        // piece.
        const std::pair<const char*, QString> fields[] = {{"TPE1", t.Artist()},
                                                          {"TALB", t.Album()},
                                                          {"COMM", t.Comment()},
                                                          {"TENC", t.EncodedBy()},
                                                          {"TIT2", t.Title()}};
        const char* const shown[] = {"Artist", "Album", "Comments", "iTunes v7.6", "Title"};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(fields[i].second, shown[i]) << fields[i].first;
            EXPECT_EQ(pieceByPiece(c.tagBytes, fields[i].first), shown[i]) << fields[i].first;
        }

        // The version 2.3 image of the store carries each frame under its
        // version 2.3 identifier, its content as read.
        QByteArray image;
        // BuildTagImage turns the store into a 2.3 tag image.
        ASSERT_TRUE(t.BuildTagImage(image));
        // Bytes 6 to 9 get the image length less the 10-byte header as a synchsafe size, so
        // readV23 reads exactly the frames built.
        id3v2::writeSynchsafe(image.data() + 6, quint32(image.size() - id3v2::kHeaderSize));
        const RawTag written = readV23(image);
        QStringList ids;
        for (const RawFrame& f : written.frames)
            ids << QString::fromLatin1(f.id);
        EXPECT_EQ(ids, c.ids);
        // TPE2 and COMM must carry exactly the content bytes that were read.
        ASSERT_EQ(framesWithId(written, "TPE2").size(), 1u);
        EXPECT_EQ(framesWithId(written, "TPE2")[0].data, latin1Text("Album Artist"));
        ASSERT_EQ(framesWithId(written, "COMM").size(), 1u);
        EXPECT_EQ(framesWithId(written, "COMM")[0].data, QByteArray("\0eng\0Comments", 13));
    }
}

// A field shows every value its frames hold, in the order stored, joined
// with "/": several frames of one identifier, and values separated by zero
// bytes in any version. A closing terminator is no value of its own.
TEST(Id3v2Read, EveryValueOfAFieldShows)
{
    // A UTF-16 text, a two-byte zero, then the second text without its first three bytes (its
    // encoding byte and byte order mark).
    auto utf16 = [](const QString& a, const QString& b) { return utf16Text(a) + QByteArray(2, '\0') + utf16Text(b).mid(3); };
    const struct {
        const char* name;
        int version;
        QByteArray frames;
        QString artist;
    } cases[] = {
        {"two frames (2.3)", 3, frame(3, "TPE1", latin1Text("piman")) + frame(3, "TPE1", latin1Text("jzig")),
         "piman/jzig"},
        {"two frames (2.4)", 4, frame(4, "TPE1", latin1Text("piman")) + frame(4, "TPE1", latin1Text("jzig")),
         "piman/jzig"},
        {"two frames (2.2)", 2, frame(2, "TP1", latin1Text("piman")) + frame(2, "TP1", latin1Text("jzig")),
         "piman/jzig"},
        {"two frames, other frames between", 3,
         frame(3, "TPE1", latin1Text("piman")) + frame(3, "TIT2", latin1Text("T")) +
             frame(3, "TPE1", latin1Text("jzig")),
         "piman/jzig"},
        {"an empty frame beside one with a value", 3,
         frame(3, "TPE1", latin1Text("")) + frame(3, "TPE1", latin1Text("jzig")), "jzig"},
        {"zero-separated values (2.3)", 3, frame(3, "TPE1", latin1Text(QByteArray("artist6\0artist7", 15))),
         "artist6/artist7"},
        {"zero-separated values, UTF-16 (2.3)", 3, frame(3, "TPE1", utf16("artist6", "artist7")), "artist6/artist7"},
        {"zero-separated values (2.2)", 2, frame(2, "TP1", latin1Text(QByteArray("artist6\0artist7", 15))),
         "artist6/artist7"},
        {"values and frames together", 3,
         frame(3, "TPE1", latin1Text(QByteArray("a\0b", 3))) + frame(3, "TPE1", latin1Text("c")), "a/b/c"},
        {"several values (2.4)", 4, frame(4, "TPE1", latin1Text(QByteArray("artist6\0artist7", 15))),
         "artist6/artist7"},
        {"several values, UTF-8 with a terminator (2.4)", 4, frame(4, "TPE1", QByteArray("\x03x\0y\0", 5)), "x/y"},
        {"a closing terminator (2.3)", 3, frame(3, "TPE1", latin1Text(QByteArray("artist6\0", 8))), "artist6"},
        {"a closing terminator, UTF-16 (2.3)", 3, frame(3, "TPE1", utf16Text("artist6") + QByteArray(2, '\0')),
         "artist6"},
        {"a closing terminator (2.2)", 2, frame(2, "TP1", latin1Text(QByteArray("artist6\0", 8))), "artist6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the store and the piece-by-piece path must give the same joined text from this one
        // tag.
        const QByteArray tagBytes = tag(c.version, c.frames, 16);
        cMP3ID3v2 t;
        readTag(t, tagBytes);
        EXPECT_EQ(t.Artist(), c.artist);
        EXPECT_EQ(pieceByPiece(tagBytes, "TPE1"), c.artist);
    }
}

// The editor sets every box it shows on Apply, each to the text it showed
// when the user left it alone: a field of several values or frames keeps
// them all, byte for byte; a field the user changed becomes one frame.
TEST(Id3v2Read, AnUntouchedFieldOfSeveralValuesKeepsThemOnUpdate)
{
    // Two TPE1 frames with a TIT2 between them, a TALB of two zero-separated values, and a TCOM
    // with a closing terminator.
    const QByteArray frames = frame(3, "TPE1", latin1Text("piman")) + frame(3, "TIT2", latin1Text("Title")) +
                              frame(3, "TPE1", latin1Text("jzig")) +
                              frame(3, "TALB", latin1Text(QByteArray("album6\0album7", 13))) +
                              frame(3, "TCOM", latin1Text(QByteArray("c1\0c2\0", 6)));
    const QByteArray audio = mpegAudio(3);
    const QString path = writeFile("values.mp3", tag(3, frames, 100) + audio);
    // The frames as stored before the update, for a byte-for-byte comparison after it.
    const RawTag before = readV23(readFile(path));

    cMP3ID3v2 t;
    ASSERT_TRUE(t.setMP3File(path));
    ASSERT_EQ(t.Artist(), "piman/jzig");
    ASSERT_EQ(t.Album(), "album6/album7");
    ASSERT_EQ(t.Composer(), "c1/c2");
    // Each box is set to the text it showed, as the editor does on Apply.
    t.setArtist(t.Artist());
    t.setTitle(t.Title());
    t.setAlbum(t.Album());
    t.setComposer(t.Composer());
    t.setTrack(t.Track());
    ASSERT_TRUE(t.Update()) << t.LastError().Description.toStdString();
    const QByteArray after = readFile(path);
    EXPECT_TRUE(after.endsWith(audio));
    const RawTag written = readV23(after);
    // Update keeps every frame, with none merged into another.
    EXPECT_EQ(written.frames.size(), before.frames.size());
    for (const char* id : {"TPE1", "TIT2", "TALB", "TCOM"}) // grouped by identifier, each group in file order
        EXPECT_TRUE(framesWithId(written, id) == framesWithId(before, id)) << id;

    cMP3ID3v2 edit;
    ASSERT_TRUE(edit.setMP3File(path));
    EXPECT_EQ(edit.Artist(), "piman/jzig");
    // A changed artist becomes one TPE1 holding the typed text, slashes included, while the
    // untouched TALB keeps its zero-separated bytes.
    edit.setArtist("piman/jzig/new");
    ASSERT_TRUE(edit.Update());
    const RawTag edited = readV23(readFile(path));
    ASSERT_EQ(framesWithId(edited, "TPE1").size(), 1u);
    EXPECT_EQ(framesWithId(edited, "TPE1")[0].data, latin1Text("piman/jzig/new"));
    EXPECT_EQ(framesWithId(edited, "TALB")[0].data, latin1Text(QByteArray("album6\0album7", 13)));
    cMP3ID3v2 again;
    ASSERT_TRUE(again.setMP3File(path));
    EXPECT_EQ(again.Artist(), "piman/jzig/new");
    EXPECT_EQ(again.Album(), "album6/album7");
}

// Several comments are joined in file order, each after a zero character and
// CR LF, whatever their language; a comment with a description (a player's
// data) is no part of it and hides none of them. Version 2.2 tags too.
TEST(Id3v2Read, SeveralCommentsAreJoinedInFileOrder)
{
    // The separator the store puts before each joined comment after the first.
    const QString sep = QString(QChar(0)) + "\r\n";
    // Comments in three languages, one with a description, and one with empty text.
    const QByteArray first("\0eng\0first", 10), second("\0deu\0second", 11), third("\0fra\0third", 10);
    const QByteArray described("\0engiTunNORM\0 00000A", 20), empty("\0eng\0", 5);
    const struct {
        const char* name;
        int version;
        QList<QByteArray> comments;
        QString shown;
    } cases[] = {
        {"two languages", 3, {first, second}, "first" + sep + "second"},
        {"three, version 2.4", 4, {first, second, third}, "first" + sep + "second" + sep + "third"},
        {"a described one first", 3, {described, first, second}, "first" + sep + "second"},
        {"a described one between", 3, {first, described, second}, "first" + sep + "second"},
        {"an empty one between", 3, {first, empty, second}, "first" + sep + "second"},
        {"version 2.2", 2, {first, second}, "first" + sep + "second"},
        {"one", 3, {second}, "second"},
        {"only a described one", 3, {described}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray frames;
        for (const QByteArray& comment : c.comments)
            frames += frame(c.version, c.version == 2 ? "COM" : "COMM", comment);
        frames += frame(c.version, c.version == 2 ? "TT2" : "TIT2", latin1Text("Title"));
        cMP3ID3v2 t;
        readTag(t, tag(c.version, frames, 10));
        EXPECT_EQ(t.Comment(), c.shown);
        // TagsInFrame counts every comment frame under COMM, the described and empty ones too,
        // even in a 2.2 tag.
        EXPECT_EQ(t.TagsInFrame("COMM"), c.comments.size());
        EXPECT_EQ(t.Title(), "Title");
    }
}
