// Independent readers and writers as peers: what Kelvane writes, TagLib and
// mutagen read back; what they write, Kelvane reads and rewrites without
// losing a frame.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/urllinkframe.h>

#include "id3/Id3v2Reader.h"
#include "tags/cMP3ID3v1.h"
#include "tags/cMP3ID3v2.h"
#include "tests/support/TestEnv.h"
#include "tests/tags/TagTestUtil.h"

using namespace tagtest;

namespace {

// Converts a TagLib string to a QString through UTF-8 (toCString(true) yields UTF-8), so
// characters outside Latin-1 survive the comparison with the test's QString constants.
QString fromTag(const TagLib::String& s) { return QString::fromUtf8(s.toCString(true)); }
// Builds the TagLib string from the UTF-8 bytes with the UTF8 type stated, so TagLib does not take
// the bytes as Latin-1.
TagLib::String toTag(const QString& s) { return TagLib::String(s.toUtf8().constData(), TagLib::String::UTF8); }

// Passes the script text, its arguments, an optional buffer for what it prints and a slot for the
// reason of a failure straight to the system Python runner; true means the script ran to its end.
bool runMutagen(const QString& script, const QStringList& args, QByteArray* out, QString* why)
{
    return testenv::runSystemPython(script, args, out, why);
}

// Runs the interpreter once per call with only an import and no output buffer; a false result is
// what makes the mutagen parts of the tests skip rather than fail.
bool mutagenAvailable()
{
    QString why;
    return runMutagen("import mutagen", {}, nullptr, &why);
}

// Every frame as mutagen understands it (version 2.3 frames seen in their
// 2.4 form), keyed as mutagen keys them.
const char* const kDumpScript = R"PY(
import sys, json
from mutagen.id3 import ID3, TextFrame, UrlFrame
t = ID3(sys.argv[1])
out = {}
for key, f in t.items():
    name = type(f).__name__
    if name in ('COMM', 'USLT'):
        v = [f.lang, f.desc, str(f.text) if name == 'USLT' else [str(x) for x in f.text]]
    elif name == 'APIC':
        v = [f.mime, int(f.type), f.desc, f.data.hex()]
    elif name == 'TXXX':
        v = [f.desc, [str(x) for x in f.text]]
    elif name == 'WXXX':
        v = [f.desc, f.url]
    elif name == 'PRIV':
        v = [f.owner, f.data.hex()]
    elif name == 'POPM':
        v = [f.email, f.rating, getattr(f, 'count', None)]
    elif name == 'PCNT':
        v = [f.count]
    elif isinstance(f, TextFrame):
        v = [str(x) for x in f.text]
    elif isinstance(f, UrlFrame):
        v = [f.url]
    else:
        v = repr(f)
    out[key] = v
out['_version'] = list(t.version)
print(json.dumps(out, sort_keys=True))
)PY";

// On a failed run this records a non-fatal failure and returns an empty object, so later lookups
// give null values and their expectations fail instead of the test crashing. Keys are mutagen's
// own: "COMM::eng" for an English comment without a description, "WXXX:" for a link without one.
QJsonObject mutagenFrames(const QString& path)
{
    QByteArray out;
    QString why;
    if (!runMutagen(kDumpScript, {path}, &out, &why)) {
        ADD_FAILURE() << why.toStdString();
        return {};
    }
    return QJsonDocument::fromJson(out).object();
}

// Byte i is (i * 31) & 0xFF, so byte 9 is 279 & 255 = 23. Since 31 is odd, each run of 256 bytes
// holds every value, zero included, and any copy that stops at a zero byte would shorten the
// picture.
QByteArray pictureBytes()
{
    QByteArray p;
    for (int i = 0; i < 2048; ++i)
        p.append(char((i * 31) & 0xFF));
    return p;
}

// The bytes hold two- and three-byte UTF-8 sequences, so the title needs characters beyond Latin-1
// and tests whether each writer and reader keeps Unicode text.
const QString kTitle = QString::fromUtf8("T\xc3\xaftle \xe6\x9d\xb1\xe4\xba\xac");
// Only a two-byte sequence here: a text that still fits Latin-1, and so fits the ID3v1 block as
// well.
const QString kArtist = QString::fromUtf8("\xc3\x84rtist");
} // namespace

// Kelvane writes both tags, and TagLib reads them both; mutagen then reads the ID3v2 tag, or is
// skipped.
TEST(Peers, WhatKelvaneWritesTheyReadBack)
{
    // The file starts as bare MPEG audio, so every tag in it comes from the writes that follow.
    const QString path = writeFile("kelvane.mp3", mpegAudio(20));
    cMP3ID3v2 t;
    ASSERT_TRUE(t.setMP3File(path));
    t.setTitle(kTitle);
    t.setArtist(kArtist);
    t.setAlbum("Album");
    t.setYear("1999");
    // The track is kept as text with its total; TagLib's track() later reads only the number
    // before the slash, 3, while mutagen reports the whole "3/12".
    t.setTrack("3/12");
    t.setComment(QString::fromUtf8("Comment \xe2\x80\x94 with a dash"));
    t.setLyrics("Line one\nLine two");
    t.setLinkTo("http://example.com/link");
    t.setComposer("Composer");
    // Genre number 17 must come back as the name "Rock" from TagLib's ID3v2 and ID3v1 readers and
    // from mutagen alike.
    t.setGenre(17);
    // The ID3v2 tag is on disk before the ID3v1 writer opens the file, so the second write sees
    // the first one's result.
    ASSERT_TRUE(t.Update());
    cMP3ID3v1 v1;
    ASSERT_TRUE(v1.setMP3File(path));
    v1.setTitle(kTitle);
    v1.setArtist(kArtist);
    v1.setGenre(17);
    // In the ID3v1 layout the track takes byte 126, which also leaves the comment only 28 bytes.
    v1.setTrack(3);
    ASSERT_TRUE(v1.Update());

    {
        // The second argument turns off the reading of audio properties; only the tags are checked
        // here.
        TagLib::MPEG::File f(QFile::encodeName(path).constData(), false);
        ASSERT_TRUE(f.isValid());
        TagLib::ID3v2::Tag* tag = f.ID3v2Tag();
        ASSERT_NE(tag, nullptr);
        // Kelvane writes major version 3 here, whatever version a file had.
        EXPECT_EQ(tag->header()->majorVersion(), 3u);
        EXPECT_EQ(fromTag(tag->title()), kTitle);
        EXPECT_EQ(fromTag(tag->artist()), kArtist);
        EXPECT_EQ(fromTag(tag->album()), "Album");
        // TagLib's year() is numeric, so the text "1999" must parse to 1999.
        EXPECT_EQ(tag->year(), 1999u);
        EXPECT_EQ(tag->track(), 3u);
        EXPECT_EQ(fromTag(tag->comment()), QString::fromUtf8("Comment \xe2\x80\x94 with a dash"));
        EXPECT_EQ(fromTag(tag->genre()), "Rock");
        // frameListMap()'s operator[] yields an empty list for an absent ID, so the size check is
        // what catches a missing frame.
        const auto lyrics = tag->frameListMap()["USLT"];
        ASSERT_EQ(lyrics.size(), 1u);
        EXPECT_EQ(fromTag(lyrics.front()->toString()), "Line one\nLine two");
        const auto link = tag->frameListMap()["WXXX"];
        ASSERT_EQ(link.size(), 1u);
        // The cast holds only because TagLib parses WXXX frames into UserUrlLinkFrame; the size
        // check above ensures there is a frame to cast.
        EXPECT_EQ(fromTag(static_cast<TagLib::ID3v2::UserUrlLinkFrame*>(link.front())->url()), "http://example.com/link");
        // ID3v1Tag() without the create flag gives null when the file has no ID3v1 block, hence
        // the null check.
        TagLib::ID3v1::Tag* old = f.ID3v1Tag();
        ASSERT_NE(old, nullptr);
        EXPECT_EQ(fromTag(old->artist()), kArtist);
        EXPECT_EQ(old->track(), 3u);
        EXPECT_EQ(fromTag(old->genre()), "Rock");
    }

    // The skip comes after the TagLib checks, so those run even without mutagen.
    if (!mutagenAvailable())
        GTEST_SKIP() << "mutagen is not available under /usr/bin/python3";
    const QJsonObject m = mutagenFrames(path);
    EXPECT_EQ(m["TIT2"].toArray().at(0).toString(), kTitle);
    EXPECT_EQ(m["TPE1"].toArray().at(0).toString(), kArtist);
    // The file holds version 2.3, yet mutagen reports the year under TDRC, because the dump script
    // reads 2.3 frames in their 2.4 form.
    EXPECT_EQ(m["TDRC"].toArray().at(0).toString(), "1999");
    EXPECT_EQ(m["TRCK"].toArray().at(0).toString(), "3/12");
    EXPECT_EQ(m["TCON"].toArray().at(0).toString(), "Rock");
    // A comment's value is [language, description, [texts]]; at(2).at(0) is the first text.
    EXPECT_EQ(m["COMM::eng"].toArray().at(2).toArray().at(0).toString(),
              QString::fromUtf8("Comment \xe2\x80\x94 with a dash"));
    // For USLT the third entry is a single string, not a list, since the dump script keeps lyrics
    // as one text.
    EXPECT_EQ(m["USLT::eng"].toArray().at(2).toString(), "Line one\nLine two");
    // The "WXXX:" key means a link with an empty description; its value is [description, url].
    EXPECT_EQ(m["WXXX:"].toArray().at(1).toString(), "http://example.com/link");
}

// TagLib writes a tag of each version with several comments, a picture and a UTF-16 band frame;
// Kelvane changes only the album, and every frame must read back the same.
TEST(Peers, WhatTagLibWritesKelvaneKeeps)
{
    const QByteArray picture = pictureBytes();
    // The same checks run for TagLib's 2.4 layout and for its 2.3 layout.
    for (const auto version : {TagLib::ID3v2::v4, TagLib::ID3v2::v3}) {
        // Labels each failure with the version being tried.
        SCOPED_TRACE(version == TagLib::ID3v2::v4 ? "2.4" : "2.3");
        const QString path = writeFile("taglib.mp3", mpegAudio(20));
        {
            // The encoding is TagLib's process-wide default: put back on every way out.
            struct Utf8WhileSaving {
                // Makes TagLib write the frames it creates with the default encoding in UTF-8, so
                // the Unicode title and artist are not cut down to Latin-1.
                Utf8WhileSaving() { TagLib::ID3v2::FrameFactory::instance()->setDefaultTextEncoding(TagLib::String::UTF8); }
                // Sets the default back to Latin-1 on every way out of the scope, an ASSERT's
                // early return included, so later tests in the process see Latin-1.
                ~Utf8WhileSaving() { TagLib::ID3v2::FrameFactory::instance()->setDefaultTextEncoding(TagLib::String::Latin1); }
            } utf8;
            // The scope closes before Kelvane reads the file, so TagLib's File has been destroyed
            // by then.
            TagLib::MPEG::File f(QFile::encodeName(path).constData(), false);
            // Passing true creates an empty ID3v2 tag, because the file has none yet.
            TagLib::ID3v2::Tag* tag = f.ID3v2Tag(true);
            tag->setTitle(toTag(kTitle));
            tag->setArtist(toTag(kArtist));
            tag->setAlbum("Album");
            // This comment has an empty description; the one added next is a second COMM frame,
            // which is why two are expected later.
            tag->setComment("Main comment");
            // The encoding is given here, so this frame is UTF-16 whatever the default is, and the
            // tag mixes encodings.
            auto* other = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF16);
            other->setLanguage("deu");
            other->setDescription("Other");
            other->setText("Zweiter Kommentar");
            tag->addFrame(other);
            auto* pic = new TagLib::ID3v2::AttachedPictureFrame;
            pic->setMimeType("image/jpeg");
            pic->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
            pic->setDescription(toTag(QString::fromUtf8("Cover \xc2\xa9")));
            // Built from a pointer and a size, so the picture's zero bytes are all copied.
            pic->setPicture(TagLib::ByteVector(picture.constData(), unsigned(picture.size())));
            tag->addFrame(pic);
            auto* band = new TagLib::ID3v2::TextIdentificationFrame("TPE2", TagLib::String::UTF16);
            band->setText("Band");
            tag->addFrame(band);
            // Saves only the ID3v2 tag, removes any other tag type from the file and picks major
            // version 4 or 3 for this pass.
            ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, version));
        }
        // The last 20 * 417 = 8340 bytes serve as the audio; comparing them after Kelvane's write
        // shows the rewrite of the tag left them alone.
        const QByteArray audioBefore = readFile(path).right(20 * 417);

        cMP3ID3v2 t;
        ASSERT_TRUE(t.setMP3File(path));
        // Kelvane reports the major version TagLib wrote: 4 for v4 and 3 for v3.
        EXPECT_EQ(t.ID3v2TagVersion(), version == TagLib::ID3v2::v4 ? 4 : 3);
        EXPECT_EQ(t.Title(), kTitle);
        EXPECT_EQ(t.Artist(), kArtist);
        EXPECT_EQ(t.Comment(), "Main comment");
        // Counts frames by ID: TagLib's main comment and the "deu" one make 2.
        EXPECT_EQ(t.TagsInFrame("COMM"), 2);
        // Only the album changes, so every other frame must come through Kelvane's rewrite
        // unchanged.
        t.setAlbum("Kelvane album");
        ASSERT_TRUE(t.Update());
        EXPECT_EQ(readFile(path).right(20 * 417), audioBefore);

        // A fresh TagLib File reads what Kelvane wrote, with nothing cached from before.
        TagLib::MPEG::File f(QFile::encodeName(path).constData(), false);
        TagLib::ID3v2::Tag* tag = f.ID3v2Tag();
        ASSERT_NE(tag, nullptr);
        EXPECT_EQ(fromTag(tag->title()), kTitle);
        EXPECT_EQ(fromTag(tag->artist()), kArtist);
        EXPECT_EQ(fromTag(tag->album()), "Kelvane album");
        // TagLib's comment() must still give the main comment, not the "Other" one.
        EXPECT_EQ(fromTag(tag->comment()), "Main comment");
        const auto comments = tag->frameListMap()["COMM"];
        ASSERT_EQ(comments.size(), 2u);
        bool otherKept = false;
        // Finds the frame described "Other" and checks its language and text together; otherKept
        // stays false if no such frame is found.
        for (auto* fr : comments) {
            auto* c = static_cast<TagLib::ID3v2::CommentsFrame*>(fr);
            if (fromTag(c->description()) == "Other")
                otherKept = c->language() == TagLib::ByteVector("deu") && fromTag(c->text()) == "Zweiter Kommentar";
        }
        EXPECT_TRUE(otherKept);
        const auto pics = tag->frameListMap()["APIC"];
        ASSERT_EQ(pics.size(), 1u);
        auto* pic = static_cast<TagLib::ID3v2::AttachedPictureFrame*>(pics.front());
        EXPECT_EQ(fromTag(pic->mimeType()), "image/jpeg");
        EXPECT_EQ(fromTag(pic->description()), QString::fromUtf8("Cover \xc2\xa9"));
        // The picture is compared byte for byte against all 2048 bytes.
        EXPECT_EQ(QByteArray(pic->picture().data(), int(pic->picture().size())), picture);
        const auto band = tag->frameListMap()["TPE2"];
        ASSERT_EQ(band.size(), 1u);
        // The band frame was written in UTF-16 by TagLib; its text must survive Kelvane's rewrite.
        EXPECT_EQ(fromTag(band.front()->toString()), "Band");
    }
}

// mutagen writes version 2.3 and 2.4 tags with many kinds of frame; Kelvane
// edits the comment and every other frame reads as before.
TEST(Peers, WhatMutagenWritesKelvaneKeeps)
{
    // This whole test needs mutagen as the writer, so it skips at once without it.
    if (!mutagenAvailable())
        GTEST_SKIP() << "mutagen is not available under /usr/bin/python3";
    // Frames use text encodings 0, 1 and 3 (Latin-1, UTF-16 and UTF-8 in the ID3 standard), and
    // the second argument picks the version mutagen saves.
    const char* const writer = R"PY(
import sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, TDRC, TCON, APIC, COMM, TXXX, PRIV, USLT, WXXX, POPM, PCNT, WOAR
path, version = sys.argv[1], int(sys.argv[2])
t = ID3()
t.add(TIT2(encoding=1, text=["T\u00eftle \u6771\u4eac"]))
t.add(TPE1(encoding=3, text=["\u00c4rtist"]))
t.add(TALB(encoding=0, text=["Album"]))
t.add(TRCK(encoding=0, text=["4/10"]))
t.add(TDRC(encoding=0, text=["2004"]))
t.add(TCON(encoding=0, text=["Rock"]))
t.add(APIC(encoding=3, mime="image/png", type=3, desc="Cover \u00a9", data=bytes(range(256)) * 8))
t.add(COMM(encoding=1, lang="eng", desc="", text=["Main comment"]))
t.add(COMM(encoding=0, lang="eng", desc="iTunNORM", text=[" 0000036C 000003E6"]))
t.add(COMM(encoding=3, lang="deu", desc="Other", text=["Zweiter Kommentar \u00df"]))
t.add(TXXX(encoding=3, desc="replaygain_track_gain", text=["-1.02 dB"]))
t.add(PRIV(owner="WM/Provider", data=b"A\x00M\x00G\x00\x00\x00"))
t.add(USLT(encoding=1, lang="eng", desc="", text="Words\nmore words"))
t.add(WXXX(encoding=0, desc="home", url="http://example.com/"))
t.add(WOAR(url="http://artist.example.com/"))
t.add(POPM(email="a@b.c", rating=200, count=5))
t.add(PCNT(count=42))
t.save(path, v2_version=version)
)PY";
    // mutagen's 2.3 tag and its 2.4 tag are each read and rewritten by Kelvane.
    for (const int version : {3, 4}) {
        SCOPED_TRACE(version);
        const QByteArray audio = mpegAudio(20, 3);
        const QString path = writeFile("mutagen.mp3", audio);
        QString why;
        // No output buffer is passed, since the writer prints nothing.
        ASSERT_TRUE(runMutagen(writer, {path, QString::number(version)}, nullptr, &why)) << why.toStdString();
        const QJsonObject before = mutagenFrames(path);
        // mutagen's version list has the major version at index 1, so 3 or 4 here.
        ASSERT_EQ(before["_version"].toArray().at(1).toInt(), version);

        cMP3ID3v2 t;
        ASSERT_TRUE(t.setMP3File(path));
        EXPECT_EQ(t.Title(), kTitle);
        EXPECT_EQ(t.Artist(), kArtist);
        EXPECT_EQ(t.Album(), "Album");
        // The track comes back as the stored text "4/10", total included.
        EXPECT_EQ(t.Track(), "4/10");
        EXPECT_EQ(t.Year(), "2004");
        // The genre text "Rock" is read through OtherGenreName.
        EXPECT_EQ(t.OtherGenreName(), "Rock");
        EXPECT_EQ(t.Comment(), "Main comment");
        EXPECT_EQ(t.Lyrics(), "Words\nmore words");
        EXPECT_EQ(t.ArtistURL(), "http://artist.example.com/");
        // The play count is read as text: 42 gives "42".
        EXPECT_EQ(t.PlayCounter(), "42");
        // The comment is the only change, so everything else must read as mutagen wrote it.
        t.setComment("Edited by Kelvane");
        ASSERT_TRUE(t.Update());
        const QByteArray now = readFile(path);
        // The file must end with the exact audio bytes it was built from: the rewrite touched only
        // the tag in front of them.
        EXPECT_TRUE(now.endsWith(audio));

        QJsonObject after = mutagenFrames(path);
        // Kelvane writes version 3 even where mutagen wrote 4.
        EXPECT_EQ(after["_version"].toArray().at(1).toInt(), 3);
        EXPECT_EQ(after["COMM::eng"].toArray().at(2).toArray().at(0).toString(), "Edited by Kelvane");
        // The edited comment and the version differ by design, so they are removed from both
        // sides. Because the dump shows 2.3 frames in their 2.4 form, a 2.4 tag written back as
        // 2.3 still matches frame for frame.
        QJsonObject expected = before;
        expected.remove("COMM::eng");
        expected.remove("_version");
        after.remove("COMM::eng");
        after.remove("_version");
        // QJsonObject keeps its keys sorted, so comparing the JSON texts does not depend on frame
        // order.
        EXPECT_EQ(QJsonDocument(after).toJson().toStdString(), QJsonDocument(expected).toJson().toStdString());
    }
}

namespace {

// A version 2.4 tag with the frames version 2.3 holds otherwise: dates, people
// lists, several values, sort orders, volume adjustments, a mood.
const char* const kVersion24Writer = R"PY(
import sys
from mutagen.id3 import (ID3, TIT2, TPE1, TPE2, TCOM, TCON, TDRC, TDOR, TDRL, TIPL, TMCL, TSOP, TSOA, TSOT,
                         TMOO, TLAN, TXXX, RVA2, TALB)
t = ID3()
t.add(TIT2(encoding=3, text=["Title"]))
t.add(TALB(encoding=3, text=["Album"]))
t.add(TPE1(encoding=3, text=["One", "Tw\u00f6"]))
t.add(TPE2(encoding=3, text=["Band A", "Band \u00df"]))
t.add(TCOM(encoding=1, text=["C One", "C Two"]))
t.add(TCON(encoding=3, text=["Shoegaze", "13"]))
t.add(TDRC(encoding=3, text=["2004-05-06T12:34:56"]))
t.add(TDOR(encoding=3, text=["1966-08-01"]))
t.add(TDRL(encoding=3, text=["2005-01-02"]))
t.add(TIPL(encoding=3, people=[["producer", "P One"], ["engineer", "E Tw\u00f6"]]))
t.add(TMCL(encoding=3, people=[["guitar", "G Three"]]))
t.add(TSOP(encoding=3, text=["Sort, The"]))
t.add(TSOA(encoding=3, text=["Album sort"]))
t.add(TSOT(encoding=3, text=["Title sort"]))
t.add(TMOO(encoding=3, text=["Calm"]))
t.add(TLAN(encoding=3, text=["eng", "deu"]))
t.add(TXXX(encoding=3, desc="CATALOG", text=["A1", "B2"]))
t.add(RVA2(desc="track", channel=1, gain=-1.5, peak=0.9))
t.add(RVA2(desc="album", channel=1, gain=2.25, peak=1.0))
t.add(RVA2(desc="mix", channel=2, gain=1.0, peak=0.5))
t.save(sys.argv[1], v2_version=4)
)PY";

// The frames of a file in three of mutagen's views: as stored ("raw"), as a
// reader of version 2.4 takes them ("v24", its default) and as a reader of
// version 2.3 takes them ("v23").
const char* const kViewsScript = R"PY(
import sys, json
from mutagen.id3 import ID3, TextFrame, UrlFrame
def dump(t):
    out = {}
    for key, f in t.items():
        name = type(f).__name__
        if name in ('TIPL', 'TMCL', 'IPLS'):
            v = [p for pair in f.people for p in pair]
        elif name == 'TCON':
            v = list(f.genres)
        elif name == 'RVA2':
            v = [f.desc, str(f.channel), '%.2f' % f.gain, '%.4f' % f.peak]
        elif name == 'TXXX':
            v = [f.desc] + [str(x) for x in f.text]
        elif name == 'WXXX':
            v = [f.desc, f.url]
        elif isinstance(f, TextFrame):
            v = [str(x) for x in f.text]
        elif isinstance(f, UrlFrame):
            v = [f.url]
        else:
            v = [repr(f)]
        out[key] = v
    return out
p = sys.argv[1]
print(json.dumps({'raw': dump(ID3(p, translate=False)), 'v24': dump(ID3(p)), 'v23': dump(ID3(p, v2_version=3)),
                  'version': ID3(p).version[1]}))
)PY";

// Joins an array's entries with " | ": ["eng", "deu"] gives "eng | deu". A non-string entry gives
// an empty part, since QJsonValue::toString returns "" for other types.
QString joined(const QJsonValue& v)
{
    QStringList parts;
    for (const QJsonValue& x : v.toArray())
        parts << x.toString();
    return parts.join(" | ");
}

// What each reader takes of a file, keyed "reader:name": mutagen's three views
// ("raw", "m24", "m23"), TagLib's properties ("tl") and frames ("tlf").
QMap<QString, QString> whatReadersTake(const QString& path)
{
    // Keys are "reader:name"; a key missing from the map later reads as "", which the rows use to
    // mean "not there".
    QMap<QString, QString> seen;
    QByteArray out;
    QString why;
    // On a failed run the map stays empty, so only rows expecting "" would match.
    if (!runMutagen(kViewsScript, {path}, &out, &why)) {
        ADD_FAILURE() << why.toStdString();
        return seen;
    }
    // The script prints one JSON object holding the three views and the version.
    const QJsonObject views = QJsonDocument::fromJson(out).object();
    // Renames mutagen's view names to the prefixes the rows use: "raw" stays, "v24" becomes "m24"
    // and "v23" becomes "m23".
    for (const auto& [view, key] : {std::pair{"raw", "raw"}, {"v24", "m24"}, {"v23", "m23"}}) {
        const QJsonObject frames = views[view].toObject();
        // mutagen's keys carry descriptions, so this yields keys such as "raw:TXXX:CATALOG" and
        // "raw:RVA2:mix".
        for (auto it = frames.begin(); it != frames.end(); ++it)
            seen[QString(key) + ':' + it.key()] = joined(it.value());
    }
    // Only the major version is stored, as text: "3" after Kelvane's write.
    seen["version"] = QString::number(views["version"].toInt());
    TagLib::MPEG::File f(QFile::encodeName(path).constData(), false);
    // TagLib's property names, such as DATE, ARTISTSORT or REPLAYGAIN_TRACK_GAIN, become "tl:"
    // keys.
    const TagLib::PropertyMap props = f.properties();
    for (auto it = props.begin(); it != props.end(); ++it)
        seen["tl:" + fromTag(it->first)] = fromTag(it->second.toString(" | "));
    // The null check covers a file whose ID3v2 tag TagLib does not find.
    if (TagLib::ID3v2::Tag* tag = f.ID3v2Tag())
        for (auto* fr : tag->frameList()) {
            // Frame IDs are four raw bytes, taken as Latin-1 text.
            const QString key = "tlf:" + QString::fromLatin1(fr->frameID().data(), int(fr->frameID().size()));
            // Frames sharing an ID are joined with " | ", so two frames of one ID become a single
            // entry.
            seen[key] = seen.contains(key) ? seen[key] + " | " + fromTag(fr->toString()) : fromTag(fr->toString());
        }
    return seen;
}

} // namespace

// A version 2.4 tag written back as version 2.3: what each reader takes of
// it, frame by frame. mutagen is asked three ways: the frames as stored, its
// default reading (which turns 2.3 frames into their 2.4 forms) and its
// reading as a 2.3 reader, which drops the frames 2.4 added.
TEST(Peers, Version24TagsAreWrittenInTheFormsVersion23ReadersTake)
{
    // Both the writer of the 2.4 tag and the readers need mutagen.
    if (!mutagenAvailable())
        GTEST_SKIP() << "mutagen is not available under /usr/bin/python3";
    const QByteArray audio = mpegAudio(20, 5);
    const QString path = writeFile("v24.mp3", audio);
    QString why;
    ASSERT_TRUE(runMutagen(kVersion24Writer, {path}, nullptr, &why)) << why.toStdString();

    cMP3ID3v2 t;
    ASSERT_TRUE(t.setMP3File(path));
    // mutagen wrote version 4, and Kelvane must see that before writing.
    ASSERT_EQ(t.ID3v2TagVersion(), 4);
    t.setTitle("Edited");
    // On failure the assertion prints Kelvane's reason.
    ASSERT_TRUE(t.Update()) << t.LastError().Description.toStdString();
    const QByteArray now = readFile(path);
    ASSERT_TRUE(now.endsWith(audio));
    // Parses the rewritten tag as raw 2.3 frames; any frame ID that only 2.4 defines fails with
    // its name.
    for (const RawFrame& f : readV23(now).frames)
        EXPECT_FALSE(QByteArrayList({"TDRC", "TDOR", "TDRL", "TIPL", "TMCL", "TMOO"}).contains(f.id))
            << f.id.constData() << " is a frame version 2.3 does not have";

    QMap<QString, QString> seen = whatReadersTake(path);
    // After the write, mutagen must find a 2.3 tag.
    ASSERT_EQ(seen.value("version"), "3");
    // A fresh Kelvane reader reads the written file, giving the "own:" entries.
    cMP3ID3v2 own;
    ASSERT_TRUE(own.setMP3File(path));
    seen["own:Year"] = own.Year();
    seen["own:Artist"] = own.Artist();
    seen["own:Composer"] = own.Composer();
    // The genre number and the text are joined with a space: 13 and "Shoegaze" give "13 Shoegaze".
    seen["own:Genre"] = QString::number(own.Genre()) + " " + own.OtherGenreName();
    // Frames are numbered from 1 up to FrameCount() inclusive; each ID maps to its number of
    // frames, so "own:IPLS" of "1" means one IPLS frame.
    for (int i = 1; i <= own.FrameCount(); ++i)
        seen["own:" + own.Frame(i)] = QString::number(own.TagsInFrame(own.Frame(i)));

    // reader:name and what it takes ("" for nothing).
    const struct {
        // A row's label names the 2.4 content; it goes into the trace of any failure in that row.
        const char* what;
        // Each pair is a key and the text expected. An expected "" passes when the key is absent,
        // so "raw:TDRC" of "" says no TDRC frame is stored. For instance the time
        // 2004-05-06T12:34:56 should be stored as TYER "2004", TDAT "0605" (day then month) and
        // TIME "1234", which mutagen's 2.4 view rebuilds as "2004-05-06 12:34:00".
        std::vector<std::pair<QString, QString>> takes;
    } rows[] = {
        {"recording time 2004-05-06T12:34:56",
         {{"raw:TYER", "2004"}, {"raw:TDAT", "0605"}, {"raw:TIME", "1234"}, {"raw:TDRC", ""},
          {"m24:TDRC", "2004-05-06 12:34:00"}, {"m23:TYER", "2004"}, {"m23:TDAT", "0605"},
          {"tl:DATE", "2004-05-06 12:34"}, {"own:Year", "2004"}, {"own:TDAT", "1"}, {"own:TIME", "1"}, {"own:TDRC", ""}}},
        {"original release time 1966-08-01",
         {{"raw:TORY", "1966"}, {"raw:TDOR", ""}, {"m24:TDOR", "1966"}, {"m23:TORY", "1966"},
          {"tl:ORIGINALDATE", "1966"}, {"own:TORY", "1"}}},
        {"release time 2005-01-02",
         {{"raw:TXXX:RELEASEDATE", "RELEASEDATE | 2005-01-02"}, {"m24:TXXX:RELEASEDATE", "RELEASEDATE | 2005-01-02"},
          {"tl:RELEASEDATE", "2005-01-02"}}},
        {"people and musicians (TIPL, TMCL)",
         {{"raw:IPLS", QString::fromUtf8("producer | P One | engineer | E Tw\xc3\xb6 | guitar | G Three")},
          {"m24:TIPL", QString::fromUtf8("producer | P One | engineer | E Tw\xc3\xb6 | guitar | G Three")},
          {"m23:IPLS", QString::fromUtf8("producer | P One | engineer | E Tw\xc3\xb6 | guitar | G Three")},
          {"tlf:TIPL", QString::fromUtf8("producer P One engineer E Tw\xc3\xb6 guitar G Three")},
          {"own:IPLS", "1"}, {"own:TIPL", ""}, {"own:TMCL", ""}}},
        {"lead artists One, Tw\xc3\xb6: 2.3 separates them by /",
         {{"raw:TPE1", QString::fromUtf8("One/Tw\xc3\xb6")}, {"m24:TPE1", QString::fromUtf8("One/Tw\xc3\xb6")},
          {"tl:ARTIST", QString::fromUtf8("One/Tw\xc3\xb6")}, {"own:Artist", QString::fromUtf8("One/Tw\xc3\xb6")}}},
        {"composers in UTF-16: separated by /",
         {{"raw:TCOM", "C One/C Two"}, {"tl:COMPOSER", "C One/C Two"}, {"own:Composer", "C One/C Two"}}},
        {"band of two values: 2.3 has no separator, the values stay apart",
         {{"raw:TPE2", QString::fromUtf8("Band A | Band \xc3\x9f")},
          {"m23:TPE2", QString::fromUtf8("Band A | Band \xc3\x9f")},
          {"tl:ALBUMARTIST", QString::fromUtf8("Band A | Band \xc3\x9f")}}},
        {"languages eng, deu",
         {{"raw:TLAN", "eng | deu"}, {"tl:LANGUAGE", "eng | deu"}}},
        {"user text of two values",
         {{"raw:TXXX:CATALOG", "CATALOG | A1 | B2"}, {"tl:CATALOG", "A1 | B2"}}},
        {"genres Shoegaze, 13: the number in parentheses, then the text",
         {{"raw:TCON", "Pop | Shoegaze"}, {"m23:TCON", "Pop | Shoegaze"}, {"tl:GENRE", "Pop | Shoegaze"},
          {"own:Genre", "13 Shoegaze"}}},
        {"sort orders: kept, as the programs that write them keep them in 2.3",
         {{"raw:TSOP", "Sort, The"}, {"raw:TSOA", "Album sort"}, {"raw:TSOT", "Title sort"},
          {"m24:TSOP", "Sort, The"}, {"m23:TSOP", ""}, {"tl:ARTISTSORT", "Sort, The"},
          {"tl:ALBUMSORT", "Album sort"}, {"tl:TITLESORT", "Title sort"}}},
        {"mood",
         {{"raw:TXXX:MOOD", "MOOD | Calm"}, {"tl:MOOD", "Calm"}}},
        {"track and album volume (RVA2): the ReplayGain user texts",
         {{"raw:TXXX:replaygain_track_gain", "replaygain_track_gain | -1.50 dB"},
          {"raw:TXXX:replaygain_track_peak", "replaygain_track_peak | 0.899994"},
          {"raw:TXXX:replaygain_album_gain", "replaygain_album_gain | 2.25 dB"},
          {"raw:TXXX:replaygain_album_peak", "replaygain_album_peak | 1.000000"},
          {"raw:RVA2:track", ""}, {"raw:RVA2:album", ""},
          {"m23:TXXX:replaygain_track_gain", "replaygain_track_gain | -1.50 dB"},
          {"tl:REPLAYGAIN_TRACK_GAIN", "-1.50 dB"}, {"tl:REPLAYGAIN_ALBUM_PEAK", "1.000000"}}},
        {"another volume adjustment (one channel): kept as it is",
         {{"raw:RVA2:mix", "mix | 2 | 1.00 | 0.5000"}, {"m23:RVA2:mix", "mix | 2 | 1.00 | 0.5000"}, {"tlf:RVA2", "mix"},
          {"own:RVA2", "1"}}},
        {"the edit itself", {{"raw:TIT2", "Edited"}, {"tl:TITLE", "Edited"}}},
    };
    // Every row is checked and every failure reported, since EXPECT lets the loop go on.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        for (const auto& [key, value] : row.takes) {
            // value() gives "" for a missing key, which is how the empty expectations match
            // absence; the key is printed with any failure.
            EXPECT_EQ(seen.value(key), value) << key.toStdString();
        }
    }
}

// The ID3v1 comment takes 28 bytes, byte 125 is zero and byte 126 the track
// or zero: a longer comment with no track reads back with no track, in the
// reader that takes byte 126 as the track whatever byte 125 holds (mutagen)
// as in the one that looks at byte 125 first (TagLib). Another program's
// comment of the older layout, left alone by a write of the title, keeps its
// bytes, and every reader reads it as before.
TEST(Peers, LongID3v1CommentsWithoutATrackReadBackWithoutOne)
{
    // With no ID3v2 tag in the file, mutagen reads the ID3v1 block as frames; the script prints
    // the track, or "" without one, and the English comment, or else the first comment.
    const char* const v1Reader = R"PY(
import sys, json
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
print(json.dumps({"track": str(t["TRCK"]) if "TRCK" in t else "", "comment": str(t["COMM::eng"]) if "COMM::eng" in t else
                  [str(f) for f in t.getall("COMM")][0]}))
)PY";
    // 29 and 30 bytes both exceed the 28 bytes a comment has beside a track.
    const QByteArray comment29 = "A comment of twenty-nine, xyz";
    const QByteArray comment30 = "A comment of thirty-letters:yz";
    // The asserts make sure the sample strings really have the lengths the cases are named for.
    ASSERT_EQ(comment29.size(), 29);
    ASSERT_EQ(comment30.size(), 30);
    const QByteArray audio = mpegAudio(3);
    // A block built with the whole 30-byte comment and genre 17, as the older layout stores it.
    const QByteArray older = v1Block("T", "A", "B", "1999", comment30, 17);
    // Each case gives the block the file starts with, the comment Kelvane sets, if any, and what
    // readers take before the write.
    const struct {
        const char* name;
        QByteArray before; // the file's block, or none
        QByteArray comment; // set by Kelvane, or none (the comment stays)
        QByteArray read;    // the comment every reader takes before Kelvane writes; "" when not asked
    } cases[] = {
        {"a 29-character comment", {}, comment29, {}},
        {"a 30-character comment", {}, comment30, {}},
        // The older layout from other programs: 30 comment bytes and no track.
        {"another program's 30-character comment, left alone", older, {}, comment30},
        {"another program's 30-character comment, another written", older, comment29, comment30},
    };
    // Each case writes its own file, so no case sees another's block.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty block leaves bare audio, so Kelvane creates the block on its write.
        const QString path = writeFile("v1peer.mp3", audio + c.before);
        // With no comment to set, the existing comment must be left alone.
        const bool kept = c.comment.isEmpty();
        cMP3ID3v1 t;
        ASSERT_TRUE(t.setMP3File(path));
        QByteArray mutagenBefore;
        // Only the cases with an older block are read before the write.
        if (!c.read.isEmpty()) {
            // All 30 bytes come through as the comment, and no track is read from them.
            EXPECT_EQ(t.Comment(), QString::fromLatin1(c.read)) << "the older layout keeps all 30 characters";
            EXPECT_EQ(t.Track(), 0);
            TagLib::MPEG::File f(QFile::encodeName(path).constData(), false);
            ASSERT_NE(f.ID3v1Tag(), nullptr);
            EXPECT_EQ(fromTag(f.ID3v1Tag()->comment()), QString::fromLatin1(c.read)) << "TagLib reads it alike";
            EXPECT_EQ(f.ID3v1Tag()->track(), 0u);
            QString why;
            // mutagen's raw output is kept to compare with its reading after the write.
            if (mutagenAvailable())
                ASSERT_TRUE(runMutagen(v1Reader, {path}, &mutagenBefore, &why)) << why.toStdString();
        }
        // The title is set in every case, so Update always writes the block.
        t.setTitle("Title");
        if (!kept)
            t.setComment(QString::fromLatin1(c.comment));
        ASSERT_TRUE(t.Update());
        // The ID3v1 block is the file's last 128 bytes.
        const QByteArray block = readFile(path).right(128);
        // What every reader takes of the comment: 28 characters of the one
        // written, or the one left alone as it was.
        const QByteArray comment = kept ? c.read : c.comment.left(28);
        if (kept) {
            // Offset 97 is 3 bytes of "TAG", then 30 each of title, artist and album, then 4 of
            // year. From there to the end lie the 30 comment bytes and the genre byte, all as they
            // were.
            EXPECT_EQ(block.mid(97), c.before.mid(97)) << "the comment's bytes as they were";
        } else {
            // Bytes 97 to 124 hold 28 characters of the comment: 29 or 30 letters are cut to 28.
            EXPECT_EQ(block.mid(97, 28), comment);
            // A zero at byte 125 marks byte 126 as a track.
            EXPECT_EQ(block[125], '\0');
            // A zero track at byte 126 reads as "no track".
            EXPECT_EQ(block[126], '\0');
        }

        // A fresh Kelvane reader checks the block as written.
        cMP3ID3v1 own;
        ASSERT_TRUE(own.setMP3File(path));
        EXPECT_EQ(own.Comment(), QString::fromLatin1(comment));
        EXPECT_EQ(own.Track(), 0);
        // TagLib looks at byte 125 first; it must find no track either.
        TagLib::MPEG::File f(QFile::encodeName(path).constData(), false);
        ASSERT_NE(f.ID3v1Tag(), nullptr);
        EXPECT_EQ(f.ID3v1Tag()->track(), 0u);
        EXPECT_EQ(fromTag(f.ID3v1Tag()->comment()), QString::fromLatin1(comment));
        if (!mutagenAvailable())
            continue;
        QByteArray out;
        QString why;
        ASSERT_TRUE(runMutagen(v1Reader, {path}, &out, &why)) << why.toStdString();
        // In the cases left alone, mutagen's whole output must match what it printed before the
        // write.
        if (kept) {
            EXPECT_EQ(out, mutagenBefore) << "mutagen reads the block as it did";
            continue;
        }
        const QJsonObject m = QJsonDocument::fromJson(out).object();
        // mutagen takes byte 126 as the track whatever byte 125 holds, so "" shows that byte 126
        // is zero.
        EXPECT_EQ(m["track"].toString(), "") << "no track";
        EXPECT_EQ(m["comment"].toString(), QString::fromLatin1(comment));
    }
}

// An address with letters beyond ASCII is written in its URI form, which
// other readers take as it stands.
TEST(Peers, AddressesBeyondAsciiReadBackAsTheirUriForm)
{
    const QString path = writeFile("url.mp3", mpegAudio(5));
    cMP3ID3v2 t;
    ASSERT_TRUE(t.setMP3File(path));
    // A host, a path and a query with letters beyond ASCII.
    t.setArtistURL(QString::fromUtf8("http://ex\xc3\xa4mple.com/p\xc3\xa4th?q=\xc3\xb6"));
    t.setLinkTo(QString::fromUtf8("https://m\xc3\xbcnchen.de/\xe6\x9d\xb1"));
    ASSERT_TRUE(t.Update());
    // The host becomes its "xn--" IDNA form, and the path and query become percent escapes of
    // their UTF-8 bytes, so the bytes C3 A4 become "%C3%A4".
    const QString artistUri = "http://xn--exmple-cua.com/p%C3%A4th?q=%C3%B6";
    const QString linkUri = "https://xn--mnchen-3ya.de/%E6%9D%B1";

    cMP3ID3v2 own;
    ASSERT_TRUE(own.setMP3File(path));
    // Kelvane reads back the encoded form, not the text it was given.
    EXPECT_EQ(own.ArtistURL(), artistUri);
    EXPECT_EQ(own.LinkTo(), linkUri);
    {
        TagLib::MPEG::File f(QFile::encodeName(path).constData(), false);
        ASSERT_NE(f.ID3v2Tag(), nullptr);
        // The artist address must be one WOAR frame, which TagLib parses as a UrlLinkFrame.
        const auto woar = f.ID3v2Tag()->frameListMap()["WOAR"];
        ASSERT_EQ(woar.size(), 1u);
        EXPECT_EQ(fromTag(static_cast<TagLib::ID3v2::UrlLinkFrame*>(woar.front())->url()), artistUri);
        const auto wxxx = f.ID3v2Tag()->frameListMap()["WXXX"];
        ASSERT_EQ(wxxx.size(), 1u);
        EXPECT_EQ(fromTag(static_cast<TagLib::ID3v2::UserUrlLinkFrame*>(wxxx.front())->url()), linkUri);
    }
    if (!mutagenAvailable())
        GTEST_SKIP() << "mutagen is not available under /usr/bin/python3";
    const QJsonObject m = mutagenFrames(path);
    // mutagen keys a WOAR frame by "WOAR:" plus its address, so the key holds the URI as well.
    EXPECT_EQ(m["WOAR:" + artistUri].toArray().at(0).toString(), artistUri);
    // The link has no description, hence the "WXXX:" key.
    EXPECT_EQ(m["WXXX:"].toArray().at(1).toString(), linkUri);
}

namespace {

// What TagLib takes of a file's tags, as "NAME=values" lines.
QString tagLibProperties(const QString& path, const QString& leaveOut)
{
    // Audio properties are not read; only the tags matter here.
    TagLib::MPEG::File f(QFile::encodeName(path).constData(), false);
    QStringList lines;
    const TagLib::PropertyMap props = f.properties();
    // One "NAME=values" line per property, the values joined with " | ". The one named leaveOut is
    // skipped, used for TITLE because the test changes it.
    for (auto it = props.begin(); it != props.end(); ++it)
        if (fromTag(it->first) != leaveOut)
            lines << fromTag(it->first) + '=' + fromTag(it->second.toString(" | "));
    // The lines are joined with newlines, and callers split them again to compare line by line.
    return lines.join('\n');
}

// Takes the object by value, so removing keys leaves the caller's copy as it was. The JSON text
// has sorted keys, so two results compare as text.
QString withoutKeys(QJsonObject frames, const QStringList& keys)
{
    for (const QString& k : keys)
        frames.remove(k);
    return QString::fromUtf8(QJsonDocument(frames).toJson());
}

} // namespace

// Tags other programs left damaged: a write keeps every frame TagLib and
// mutagen see in them, or it is refused with the reason and the file stays
// as it was.
TEST(Peers, DamagedTagsKeepWhatOtherReadersSeeOrAreLeftAlone)
{
    // Whether mutagen is there is checked once for all damaged tags.
    const bool mutagen = mutagenAvailable();
    // Each damaged tag has a name, the file's bytes and a reason; the reason is empty when a write
    // should succeed.
    for (const DamagedTag& d : damagedTags()) {
        SCOPED_TRACE(d.name);
        const QString path = writeFile("damaged.mp3", d.file);
        // TagLib's view before the write, without the title that the write changes.
        const QString taglibBefore = tagLibProperties(path, "TITLE");
        // mutagen takes the flag of a compressed version 2.2 tag for an
        // extended header, and then reads nothing.
        QByteArray dump;
        QString failure;
        // Also false without mutagen; then the dump stays empty and the parsed object is empty.
        const bool mutagenReads = mutagen && runMutagen(kDumpScript, {path}, &dump, &failure);
        const QJsonObject before = QJsonDocument::fromJson(dump).object();

        cMP3ID3v2 t;
        ASSERT_TRUE(t.setMP3File(path));
        // Kelvane must find the damaged tag before it tries to write it.
        EXPECT_TRUE(t.HasID3v2Tag());
        t.setTitle("New title");
        // A non-empty reason means Kelvane must refuse, report exactly this message and leave
        // every byte of the file as it was.
        if (!d.why.isEmpty()) {
            EXPECT_FALSE(t.Update());
            EXPECT_EQ(t.LastError().Description,
                      path + " was not written: " + d.why +
                          ". A new tag would lose what that one holds, so the file is as it was.");
            EXPECT_EQ(readFile(path), d.file) << "the file is as it was";
            continue;
        }
        // Other damaged tags must be written; the reason is printed if the write fails.
        ASSERT_TRUE(t.Update()) << t.LastError().Description.toStdString();
        // The header is parsed from the original bytes; space() gives the bytes the old tag took
        // up, and what follows them is the audio.
        const auto header = id3v2::parseHeader(d.file.constData(), d.file.size());
        ASSERT_TRUE(header);
        EXPECT_TRUE(readFile(path).endsWith(d.file.mid(int(header->space())))) << "the audio is as it was";

        // TagLib stops reading at a frame named as no version allows: after
        // the write it reads what it read before, and the frames it missed.
        const QString taglibAfter = tagLibProperties(path, "TITLE");
        // Every property line TagLib read before must still be present; TagLib may read more lines
        // after the write, so this checks containment, not equality.
        for (const QString& line : taglibBefore.split('\n', Qt::SkipEmptyParts))
            EXPECT_TRUE(taglibAfter.split('\n').contains(line)) << line.toStdString();
        // At least four newlines means at least five properties besides the title.
        EXPECT_GE(taglibAfter.count('\n'), 4) << taglibAfter.toStdString();
        {
            TagLib::MPEG::File f(QFile::encodeName(path).constData(), false);
            ASSERT_NE(f.ID3v2Tag(), nullptr);
            // TagLib must read the new title.
            EXPECT_EQ(fromTag(f.ID3v2Tag()->title()), "New title");
        }
        if (!mutagen)
            continue;
        const QJsonObject after = mutagenFrames(path);
        EXPECT_EQ(after["TIT2"].toArray().at(0).toString(), "New title");
        // Where mutagen read the damaged tag, it must read the same frames after the write, apart
        // from the title and the version.
        if (mutagenReads) {
            EXPECT_GE(before.size(), 6) << "mutagen reads the damaged tag";
            EXPECT_EQ(withoutKeys(after, {"TIT2", "_version"}).toStdString(),
                      withoutKeys(before, {"TIT2", "_version"}).toStdString());
        } else {
            // Only the compressed 2.2 case may defeat mutagen's first reading; the reason of the
            // failure is printed otherwise.
            EXPECT_NE(d.name.find("2.2"), std::string::npos) << failure.toStdString();
            // mutagen must read at least six entries of the tag Kelvane wrote.
            EXPECT_GE(after.size(), 6) << "mutagen reads the tag as written";
        }
    }
}

namespace {
// The frames of a file as a mutagen script prints them, as JSON.
QJsonObject framesRead(const char* script, const QString& path)
{
    // EXPECT rather than ASSERT, since a helper returning a value cannot use ASSERT; a failed run
    // leaves an empty object.
    QByteArray out;
    QString failure;
    EXPECT_TRUE(runMutagen(script, {path}, &out, &failure)) << failure.toStdString();
    return QJsonDocument::fromJson(out).object();
}

// After a version 2.3 write, every frame read before (each an encoding and
// then its texts) is there, with the same texts, in an encoding 2.3 has.
void expectSameTextsInAVersion23Encoding(const QJsonObject& before, const QJsonObject& after)
{
    // These readers store the version as a plain number, so it is read with toInt().
    EXPECT_EQ(after["_version"].toInt(), 3);
    // The same number of keys: no frame was added or lost.
    EXPECT_EQ(after.size(), before.size()) << QJsonDocument(after).toJson().toStdString();
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (it.key() == "_version")
            continue;
        SCOPED_TRACE(it.key().toStdString());
        // Each value is [encoding, fields...]; the copies let the first entry be removed without
        // touching the callers' objects.
        QJsonArray was = it.value().toArray(), now = after[it.key()].toArray();
        ASSERT_FALSE(now.isEmpty()) << "frame gone";
        const int encoding = now.at(0).toInt();
        // ID3v2.3 defines only encodings 0 (Latin-1) and 1 (UTF-16), so a UTF-8 frame must have
        // been re-encoded.
        EXPECT_TRUE(encoding == 0 || encoding == 1) << "encoding " << encoding << " is not one of version 2.3";
        was.removeFirst();
        now.removeFirst();
        // Apart from the encoding byte, each frame's fields must be unchanged.
        EXPECT_EQ(QJsonDocument(now).toJson().toStdString(), QJsonDocument(was).toJson().toStdString());
    }
}
} // namespace

// Frames of a version 2.4 tag whose texts are in UTF-8, an encoding version
// 2.3 lacks: written as version 2.3, each comes back with its texts, in an
// encoding 2.3 has.
TEST(Peers, TextsInUtf8OfEveryKindOfFrameAreWrittenInAVersion23Encoding)
{
    if (!mutagenAvailable())
        GTEST_SKIP() << "mutagen is not available under /usr/bin/python3";
    // Every frame is written in UTF-8 and saved as version 2.4; the SYLT frame has an empty text,
    // and one USLT frame has an empty text as well.
    const char* const writer = R"PY(
import sys
from mutagen.id3 import ID3, TIT2, GEOB, SYLT, USER, COMM, USLT, OWNE, COMR
t = ID3()
t.add(TIT2(encoding=3, text=["Title"]))
t.add(GEOB(encoding=3, mime="text/plain", filename="f\u00efle \u6771.txt", desc="D\u00ebscription", data=b"pay\x00load"))
t.add(SYLT(encoding=3, lang="eng", format=2, type=1, desc="S\u00ffnc",
           text=[("F\u00efrst", 1000), ("S\u00ebcond \u6771", 2000), ("", 3000)]))
t.add(USER(encoding=3, lang="eng", text="T\u00e9rms \u6771\u4eac"))
t.add(COMM(encoding=3, lang="deu", desc="D\u00ebsc", text=["K\u00f6mmentar \u6771\u4eac"]))
t.add(USLT(encoding=3, lang="eng", desc="", text="L\u00ffrics\nline two"))
t.add(USLT(encoding=3, lang="eng", desc="empty", text=""))
t.add(OWNE(encoding=3, price="USD9.99", date="20200101", seller="S\u00ebller"))
t.add(COMR(encoding=3, price="USD1.00", valid_until="20301231", contact="http://c.example/", format=1,
           seller="S\u00ebller \u6771", desc="D\u00ebsc", mime="image/png", logo=b"\x89PNG"))
t.save(sys.argv[1], v2_version=4)
)PY";
    // The raw view, with no translation between versions; the title frame is skipped by the else
    // branch, because the edit changes it.
    const char* const reader = R"PY(
import sys, json
from mutagen.id3 import ID3
t = ID3(sys.argv[1], translate=False)
out = {'_version': t.version[1]}
for key, f in t.items():
    n = type(f).__name__
    if n == 'GEOB':
        v = [f.mime, f.filename, f.desc, f.data.hex()]
    elif n == 'SYLT':
        v = [f.lang, f.format, f.type, f.desc, [[x, y] for x, y in f.text]]
    elif n == 'USER':
        v = [f.lang, f.text]
    elif n in ('COMM', 'USLT'):
        v = [f.lang, f.desc, str(f.text) if n == 'USLT' else list(f.text)]
    elif n == 'OWNE':
        v = [f.price, f.date, f.seller]
    elif n == 'COMR':
        v = [f.price, f.valid_until, f.contact, f.format, f.seller, f.desc, f.mime, f.logo.hex()]
    else:
        continue
    # the key of a COMR frame holds its bytes, encoding included
    out['COMR' if n == 'COMR' else key] = [getattr(f, 'encoding', None)] + v
print(json.dumps(out, sort_keys=True))
)PY";
    // Audio appended after the tag, to check after the write that it is unchanged.
    const QByteArray audio = mpegAudio(10, 9);
    const QString path = writeFile("utf8.mp3", audio);
    QString why;
    ASSERT_TRUE(runMutagen(writer, {path}, nullptr, &why)) << why.toStdString();
    const QJsonObject before = framesRead(reader, path);
    ASSERT_EQ(before["_version"].toInt(), 4);
    // Nine frames are written, but the reader skips TIT2, leaving eight plus the version: 9 keys.
    ASSERT_EQ(before.size(), 9) << "eight frames and the version";

    cMP3ID3v2 t;
    ASSERT_TRUE(t.setMP3File(path));
    // A title edit makes Kelvane rewrite the 2.4 tag as 2.3.
    t.setTitle("Edited");
    ASSERT_TRUE(t.Update()) << t.LastError().Description.toStdString();
    ASSERT_TRUE(readFile(path).endsWith(audio));

    expectSameTextsInAVersion23Encoding(before, framesRead(reader, path));
}

// The texts of a version 2.4 tag's frames that version 2.3 readers find in
// frames no version defines, in frames no table lists, and in pictures and
// objects, compressed ones too: written as version 2.3, every one comes back
// the same, in an encoding 2.3 has.
TEST(Peers, TextsOfFramesOfEveryLayoutTakeAVersion23Encoding)
{
    if (!mutagenAvailable())
        GTEST_SKIP() << "mutagen is not available under /usr/bin/python3";
    // The raw view of the tag, covering known frames, pictures, objects and any frame mutagen does
    // not know.
    const char* const reader = R"PY(
import sys, json
from mutagen.id3 import ID3
t = ID3(sys.argv[1], translate=False)
out = {'_version': t.version[1]}
for key, f in t.items():
    n = type(f).__name__
    if n == 'APIC':
        v = [f.mime, int(f.type), f.desc, f.data.hex()]
    elif n == 'GEOB':
        v = [f.mime, f.filename, f.desc, f.data.hex()]
    else:
        v = [str(x) for x in f.text]
    out[key] = [int(f.encoding)] + v
# A frame mutagen does not know, read as a text frame: encoding byte, then
# strings ended by the encoding's terminator.
for raw in t.unknown_frames:
    data = raw[10:]
    codec = ['latin-1', 'utf-16', 'utf-16-be', 'utf-8'][data[0]]
    texts = [s.replace('\ufeff', '') for s in data[1:].decode(codec).split('\x00')]
    while texts and not texts[-1]:
        texts.pop()
    out['unknown:' + raw[:4].decode('latin-1')] = [data[0]] + texts
print(json.dumps(out, sort_keys=True))
)PY";
    // z is a single zero byte, the end of a Latin-1 or UTF-8 string, and u3 is the encoding byte
    // for UTF-8.
    const QByteArray z(1, '\0'), u3("\x03");
    // A picture's body: encoding, MIME type and a zero, picture type 3, description and a zero,
    // then the picture bytes.
    const QByteArray cover = u3 + "image/jpeg" + z + "\x03" + "C\xc3\xb6ver" + z + pictureBytes();
    // An object's body: encoding, then MIME type, file name and description each ended by a zero,
    // then data that holds a zero byte itself.
    const QByteArray object = u3 + "application/octet-stream" + z + "f\xc3\xafle \xe6\x9d\xb1.bin" + z + "D\xc3\xabsc" +
                              z + "pay" + z + "load";
    const auto compressed = [](const QByteArray& content) {
        // qCompress puts a 4-byte big-endian length before its zlib stream; mid(4) drops it. A
        // synchsafe length of the uncompressed content goes first, as ID3v2.4's data length
        // indicator.
        return synchsafe(quint32(content.size())) + qCompress(content).mid(4); // a zlib stream
    };
    // Four text frames with UTF-8 texts, TXYZ with two strings, a plain picture of type 8, and a
    // picture and an object both stored compressed. Flags 0x0009 are compression (0x0008) plus
    // data length indicator (0x0001) in ID3v2.4.
    const QByteArray frames =
        frame(4, "GRP1", u3 + "Gr\xc3\xb6up") + frame(4, "MVNM", u3 + "M\xc3\xb6vement \xe6\x9d\xb1") +
        frame(4, "MVIN", u3 + "2/5") + frame(4, "TXYZ", u3 + "Unkn\xc3\xb6wn" + z + "\xe6\x9d\xb1") +
        frame(4, "APIC", u3 + "image/png" + z + "\x08" + "\xe6\x9d\xb1 back" + z + pictureBytes()) +
        frame(4, "APIC", compressed(cover), 0x0009) + frame(4, "GEOB", compressed(object), 0x0009);
    const QByteArray audio = mpegAudio(10, 9);
    // The tag goes before the audio, so the file's end can be compared after the write.
    const QString path = writeFile("utf8layouts.mp3", tag(4, frames, 32) + audio);
    const QJsonObject before = framesRead(reader, path);
    ASSERT_EQ(before["_version"].toInt(), 4);
    // Seven frames plus the version make 8 keys; the two pictures have different descriptions and
    // so different keys.
    ASSERT_EQ(before.size(), 8) << QJsonDocument(before).toJson().toStdString();

    cMP3ID3v2 t;
    ASSERT_TRUE(t.setMP3File(path));
    // Update runs with nothing changed and must still write the tag as version 2.3, as the check
    // that follows requires.
    ASSERT_TRUE(t.Update()) << t.LastError().Description.toStdString();
    ASSERT_TRUE(readFile(path).endsWith(audio));

    expectSameTextsInAVersion23Encoding(before, framesRead(reader, path));
}
