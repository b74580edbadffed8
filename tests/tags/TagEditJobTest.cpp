// The tags editor's job: where an MP3's tags and audio lie, what a load
// reads, and what Apply writes over another program's changes.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <cstdio>
#include <cstring>
#include <optional>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

#include "components/audio/formats/Mp3Format.h"
#include "id3/Id3v2Comments.h"
#include "tags/TagEditJob.h"
#include "tags/cMP3ID3v1.h"
#include "tags/cMP3ID3v2.h"
#include "tags/io/TagFileIo.h"
#include "tags/write/TagChange.h"
#include "tags/write/TagJournal.h"
#include "tests/support/TestEnv.h"
#include "tests/tags/TagTestUtil.h"

using namespace tagtest;
using Kind = kvaudio::Mp3Layout::TagKind;

namespace {

QByteArray le32(quint32 v)
{
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    return QByteArray(b, 4);
}

// An APEv2 tag holding one item, with or without its header.
QByteArray apeTag(const QByteArray& value, bool withHeader)
{
    const QByteArray items = le32(quint32(value.size())) + le32(0) + "Album" + '\0' + value;
    const quint32 size = quint32(items.size() + 32);
    auto block = [&](quint32 flags) {
        return QByteArray("APETAGEX") + le32(2000) + le32(size) + le32(1) + le32(flags) + QByteArray(8, '\0');
    };
    return (withHeader ? block(0xA0000000u) : QByteArray()) + items + block(withHeader ? 0x80000000u : 0);
}

QByteArray lyrics3v2(const QByteArray& lyrics)
{
    const QByteArray body = "LYRICSBEGIN" + QByteArray("LYR") + QByteArray::number(lyrics.size()).rightJustified(5, '0') + lyrics;
    return body + QByteArray::number(body.size()).rightJustified(6, '0') + "LYRICS200";
}

QByteArray lyrics3v1(const QByteArray& lyrics) { return "LYRICSBEGIN" + lyrics + "LYRICSEND"; }

QByteArray text3(const QByteArray& id, const QByteArray& text) { return frame(3, id, latin1Text(text)); }

kvaudio::Mp3Layout layoutOf(const QByteArray& bytes)
{
    return kvaudio::ReadMp3Layout(
        [&](int64_t pos, char* dst, int64_t len) -> int64_t {
            const int64_t n = std::max<int64_t>(0, std::min<int64_t>(len, bytes.size() - pos));
            std::memcpy(dst, bytes.constData() + pos, size_t(n));
            return n;
        },
        bytes.size());
}

// What this process has read through read calls so far (/proc/self/io).
qint64 bytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// An Apply of the boxes of a load, with the title box changed.
TagEditRequest titleChange(const QString& path, const TagLoad& load, const QString& title)
{
    TagEditRequest q;
    q.path = path;
    q.writeV1 = q.writeV2 = true;
    q.v1AtLoad = TagTextsOf(*load.v1);
    q.v2AtLoad = TagTextsOf(*load.v2);
    q.boxesAtLoad = q.v2AtLoad;
    q.boxes = q.boxesAtLoad;
    q.boxes.title = title;
    q.atLoad = load.state;
    return q;
}

// Applies a new title over the load: it is done, and the file holds the title
// in its one title frame. What the file holds then.
void applyTitle(const QString& path, const TagLoad& load, const char* title, QByteArray* written, RawTag* after)
{
    const TagEditResult r = TagEditJob(titleChange(path, load, QString::fromLatin1(title))).run();
    ASSERT_EQ(r.outcome, TagEditResult::Done) << r.failure.Description.toStdString();
    *written = readFile(path);
    *after = readV23(*written);
    ASSERT_EQ(framesWithId(*after, "TIT2").size(), 1u);
    EXPECT_EQ(framesWithId(*after, "TIT2")[0].data, latin1Text(title));
}

} // namespace

// Every kind of tag at either end, in the orders writers leave them: the
// audio is what lies between.
TEST(Mp3Layout, FindsEveryTagAtEitherEndAndTheAudioBetween)
{
    const QByteArray audio = mpegAudio(6, 3);
    const QByteArray v2 = tag(3, text3("TIT2", "t"), 100);
    const QByteArray v1 = v1Block("t", "a", "b", "2000", "", 1);
    const QByteArray apeH = apeTag("album", true), ape = apeTag("other", false);
    const QByteArray lyr2 = lyrics3v2("la la"), lyr1 = lyrics3v1("lo lo");
    struct Case {
        const char* name;
        QByteArray before, after;
        std::vector<Kind> kinds;
    };
    const Case cases[] = {
        {"audio alone", {}, {}, {}},
        {"ID3v2 and ID3v1", v2, v1, {Kind::Id3v2, Kind::Id3v1}},
        {"two ID3v2 tags", v2 + v2, {}, {Kind::Id3v2}},
        {"APEv2 with header, then ID3v1", v2, apeH + v1, {Kind::Id3v2, Kind::Ape, Kind::Id3v1}},
        {"APE without header, Lyrics3 v2, ID3v1", {}, ape + lyr2 + v1, {Kind::Ape, Kind::Lyrics3v2, Kind::Id3v1}},
        {"Lyrics3 v1 then ID3v1", v2, lyr1 + v1, {Kind::Id3v2, Kind::Lyrics3v1, Kind::Id3v1}},
        {"Lyrics3 v2 then APE", {}, lyr2 + apeH, {Kind::Lyrics3v2, Kind::Ape}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray file = c.before + audio + c.after;
        const kvaudio::Mp3Layout l = layoutOf(file);
        EXPECT_EQ(l.audio, (kvaudio::ContainerSpan{c.before.size(), c.before.size() + audio.size()}));
        std::vector<Kind> kinds;
        for (const auto& t : l.tags)
            kinds.push_back(t.kind);
        EXPECT_EQ(kinds, c.kinds);
        // The tags tile the file around the audio.
        int64_t at = 0;
        for (const auto& t : l.tags) {
            if (at == l.audio.start)
                at = l.audio.end;
            EXPECT_EQ(t.start, at);
            at = t.end;
        }
        EXPECT_EQ(at == l.audio.start ? l.audio.end : at, file.size());
    }
}

// Another program rewrites the file's tags between the load and Apply, in
// place or through a new file, its end tags growing: the user's title is
// written, and the other program's tags and the audio stay.
TEST(TagEditJob, TagsAnotherProgramRewroteSinceTheLoadAreNoNewAudio)
{
    const QByteArray audio = mpegAudio(40, 5);
    const QByteArray v2 = tag(3, text3("TIT2", "t") + text3("TALB", "album"), 200);
    const QByteArray v1 = v1Block("t", "", "album", "", "", 1);
    struct Case {
        const char* name;
        QByteArray before, after;
        bool newFile;
    };
    const Case cases[] = {
        {"APE tag rewritten in place", v2 + audio + apeTag("album", true) + v1,
         v2 + audio + apeTag("a much longer album name than before", true) + v1, false},
        {"APE tag rewritten through a new file", v2 + audio + apeTag("album", false) + v1,
         v2 + audio + apeTag("their album", false) + lyrics3v2("words") + v1, true},
        {"Lyrics3 added, ID3v2 tag grown", v2 + audio + v1,
         tag(3, text3("TIT2", "t") + text3("TALB", "album"), 3000) + audio + lyrics3v2("words") + v1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFile(QStringLiteral("rewritten.mp3"), c.before);
        const TagLoad load = LoadTagsForEdit(path, true, true);
        ASSERT_FALSE(load.state.audioPrint.isEmpty());
        if (c.newFile) {
            const QString other = writeFile(QStringLiteral("rewritten.mp3.new"), c.after);
            ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
        } else {
            writeFile(QStringLiteral("rewritten.mp3"), c.after);
        }
        QByteArray written;
        RawTag after;
        ASSERT_NO_FATAL_FAILURE(applyTitle(path, load, "Mine", &written, &after));
        // Everything after the ID3v2 tag but the ID3v1 block is as the other program left it.
        const qint64 tail = c.after.size() - readV23(c.after).space() - 128;
        EXPECT_TRUE(written.mid(after.space(), tail) == c.after.mid(readV23(c.after).space(), tail));
        EXPECT_EQ(written.right(128).mid(3, 4), QByteArray("Mine"));
    }
}

// New audio under the same name, of the same length or not, in place or
// through a new file: Apply refuses and the file stays as it is.
TEST(TagEditJob, NewAudioSinceTheLoadIsRefusedAndTheFileLeftAlone)
{
    const QByteArray v2 = tag(3, text3("TIT2", "t"), 200);
    const QByteArray v1 = v1Block("t", "", "", "", "", 1);
    struct Case {
        const char* name;
        QByteArray audioAfter;
        bool newFile;
    };
    QByteArray oneByte = mpegAudio(800, 5);
    oneByte[oneByte.size() - 100] = char(oneByte[oneByte.size() - 100] ^ 0x55);
    // New audio between a head and an end as they were.
    QByteArray middle = mpegAudio(800, 5);
    for (qint64 i = middle.size() / 3; i < middle.size() * 2 / 3; ++i)
        middle[i] = char(middle[i] ^ 0x55);
    const Case cases[] = {
        {"other audio, same length", mpegAudio(800, 6), false},
        {"other audio through a new file", mpegAudio(800, 6), true},
        {"audio cut short", mpegAudio(799, 5), false},
        {"a byte near the end", oneByte, false},
        {"the middle of the audio", middle, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFile(QStringLiteral("newaudio.mp3"), v2 + mpegAudio(800, 5) + v1);
        const TagLoad load = LoadTagsForEdit(path, true, true);
        const QByteArray replaced = v2 + c.audioAfter + v1;
        if (c.newFile) {
            const QString other = writeFile(QStringLiteral("newaudio.mp3.new"), replaced);
            ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
        } else {
            writeFile(QStringLiteral("newaudio.mp3"), replaced);
        }
        const TagEditResult r = TagEditJob(titleChange(path, load, QStringLiteral("Mine"))).run();
        EXPECT_EQ(r.outcome, TagEditResult::AudioChanged);
        EXPECT_TRUE(readFile(path) == replaced);
    }
}

// Choosing a large file reads its tags and a small sample of its audio, not
// the audio; so does an Apply whose file nobody touched, and one after
// another program rewrote a tag. The job says each step as it comes.
TEST(TagEditJob, ALoadAndAnApplyReadTheTagsNotTheAudio)
{
    const qint64 audioBytes = qint64(48) << 20;
    const QString path = writeFile(QStringLiteral("large.mp3"), tag(3, text3("TIT2", "t"), 2000));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        const QByteArray chunk = mpegAudio(2400, 9);
        for (qint64 n = 0; n < audioBytes; n += chunk.size())
            ASSERT_EQ(f.write(chunk), chunk.size());
        ASSERT_EQ(f.write(v1Block("t", "", "", "", "", 1)), 128);
    }
    // The tags, a sample of the audio, and a write's own reads of what it
    // changes: a few MB at most of a 48 MB file.
    constexpr qint64 kMostRead = qint64(4) << 20;

    qint64 before = bytesRead();
    const TagLoad load = LoadTagsForEdit(path, true, true);
    EXPECT_LT(bytesRead() - before, kMostRead) << "the load read the audio";
    EXPECT_EQ(load.v2->Title(), "t");

    std::vector<TagEditJob::Step> steps;
    before = bytesRead();
    TagEditResult r = TagEditJob(titleChange(path, load, QStringLiteral("One"))).run(
        [&](TagEditJob::Step s) { steps.push_back(s); });
    ASSERT_EQ(r.outcome, TagEditResult::Done) << r.failure.Description.toStdString();
    EXPECT_LT(bytesRead() - before, kMostRead) << "an Apply of an untouched file read the audio";
    // Nobody else holds the file: no wait for it is reported.
    EXPECT_EQ(steps, (std::vector<TagEditJob::Step>{TagEditJob::Step::Reading, TagEditJob::Step::Writing}));

    // Another program changes the ID3v1 block in place: the stamp changes.
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(f.size() - 128 + 63));
        ASSERT_EQ(f.write("Their album"), 11);
    }
    TagLoad after;
    after.v1 = std::make_shared<cMP3ID3v1>(*r.v1);
    after.v2 = std::make_shared<cMP3ID3v2>(*r.v2);
    after.state = r.state;
    before = bytesRead();
    r = TagEditJob(titleChange(path, after, QStringLiteral("Two"))).run();
    ASSERT_EQ(r.outcome, TagEditResult::Done) << r.failure.Description.toStdString();
    EXPECT_LT(bytesRead() - before, kMostRead) << "an Apply after a tag write read the audio";
    const QByteArray end = readFile(path).right(128);
    EXPECT_EQ(end.mid(3, 3), QByteArray("Two"));
    EXPECT_EQ(end.mid(63, 11), QByteArray("Their album"));
    QFile::remove(path);
}

// New audio written in the same tick of the filesystem's clock as the load
// leaves the file's times as the load saw them: times that recent prove
// nothing, and Apply reads the audio.
TEST(TagEditJob, NewAudioInTheSameTickAsTheLoadIsStillSeen)
{
    const QByteArray v2 = tag(3, text3("TIT2", "t"), 200);
    const QByteArray v1 = v1Block("t", "", "", "", "", 1);
    const QString path = writeFile(QStringLiteral("sametick.mp3"), v2 + mpegAudio(40, 5) + v1);
    const TagLoad load = LoadTagsForEdit(path, true, true);
    const QByteArray replaced = v2 + mpegAudio(40, 6) + v1;
    writeFile(QStringLiteral("sametick.mp3"), replaced); // the same inode and length
    TagEditRequest q = titleChange(path, load, QStringLiteral("Mine"));
    // The times as a clock that had not ticked since the load would have left them.
    tagio::File f;
    ASSERT_TRUE(f.openRead(path));
    const TagFileState now = TagStampOf(f.fd());
    f.close();
    ASSERT_TRUE(now.known);
    q.atLoad.modified = now.modified;
    q.atLoad.changed = now.changed;
    ASSERT_TRUE(q.atLoad.sameTimes(now));

    const TagEditResult r = TagEditJob(q).run();
    EXPECT_EQ(r.outcome, TagEditResult::AudioChanged);
    EXPECT_TRUE(readFile(path) == replaced);
}

// A write of a hard-linked file (in place, under a journal) killed after it
// grew the file: Apply rolls it back under its lock, which gives the file its
// old length, and then reads and writes the file as it is now.
TEST(TagEditJob, AnApplyAfterACutWriteWorksOnTheFileItsRecoveryLeft)
{
    const QByteArray audio = mpegAudio(400, 3);
    const QByteArray original = tag(3, text3("TIT2", "Old"), 10) + audio + v1Block("Old", "", "", "", "", 1);
    const QString path = writeFile(QStringLiteral("recovered.mp3"), original);
    const QString link = path + QStringLiteral(".link");
    QFile::remove(link);
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
    const TagLoad load = LoadTagsForEdit(path, true, true);

    // The probe's write grows the ID3v2 tag: the file is longer from its first steps.
    QProcess probe;
    probe.start(QStringLiteral(KELVANE_TAG_WRITE_PROBE), {path, QStringLiteral("grow"), QStringLiteral("3")});
    ASSERT_TRUE(probe.waitForFinished(60000));
    ASSERT_EQ(probe.exitStatus(), QProcess::CrashExit);
    ASSERT_GT(readFile(path).size(), original.size()) << "the cut write did not grow the file";
    ASSERT_FALSE(QDir(tagio::pendingWritesFolder()).isEmpty()) << "the cut write left no journal";

    QByteArray written;
    RawTag after;
    ASSERT_NO_FATAL_FAILURE(applyTitle(path, load, "Mine", &written, &after));
    EXPECT_TRUE(written.mid(after.space(), audio.size()) == audio) << "the audio moved or changed";
    EXPECT_EQ(written.size(), after.space() + audio.size() + 128);
    EXPECT_EQ(written.right(128).mid(3, 4), QByteArray("Mine"));
    EXPECT_TRUE(readFile(link) == written);
    EXPECT_TRUE(QDir(tagio::pendingWritesFolder()).isEmpty());
    QFile::remove(link);
}

namespace {

// What the boxes show at a load: each ID3v2 text where the tag has one, else
// the ID3v1 text (the comment box the comments as one text).
TagEditorTexts shownBoxes(const TagLoad& load)
{
    const TagEditorTexts v1 = TagTextsOf(*load.v1);
    TagEditorTexts x = TagTextsOf(*load.v2);
    for (QString TagEditorTexts::*box :
         {&TagEditorTexts::title, &TagEditorTexts::artist, &TagEditorTexts::album, &TagEditorTexts::year})
        if ((x.*box).isEmpty())
            x.*box = v1.*box;
    x.comment = id3v2::commentsAsText(x.comment.isEmpty() ? v1.comment : x.comment);
    return x;
}

// An Apply through the window's boxes, with both tags written: the boxes as
// the load showed them, one of them changed.
TagEditRequest boxChange(const QString& path, const TagLoad& load, QString TagEditorTexts::*box, const QString& text)
{
    TagEditRequest q = titleChange(path, load, QString());
    q.boxesAtLoad = q.boxes = shownBoxes(load);
    q.boxes.*box = text;
    return q;
}

// The ID3v1 comment field of a file: its 28 bytes up to the first zero, blanks trimmed.
QByteArray v1CommentOf(const QByteArray& file)
{
    const QByteArray field = file.right(128).mid(97, 28);
    return field.left(field.indexOf('\0') < 0 ? field.size() : field.indexOf('\0')).trimmed();
}

} // namespace

// A box left alone writes nothing into a tag the file holds: an Apply of
// another box keeps the ID3v2 tag's texts, and leaves the ID3v1 block, whose
// texts the boxes did not show, byte for byte.
TEST(TagEditJob, ABoxLeftAloneWritesNothingIntoATagTheFileHolds)
{
    const QByteArray frames =
        text3("TIT2", "V2 title") + text3("TPE1", "V2 artist") + text3("TALB", "V2 album") + text3("TYER", "2002");
    const QByteArray block = v1Block("V1 title", "V1 artist", "V1 album", "1999", "", 17);
    const QString path = writeFile("shown.mp3", tag(3, frames, 64) + mpegAudio(12, 3) + block);
    const TagLoad load = LoadTagsForEdit(path, true, true);
    const TagEditResult r = TagEditJob(boxChange(path, load, &TagEditorTexts::track, "2")).run();
    ASSERT_EQ(r.outcome, TagEditResult::Done) << r.failure.Description.toStdString();
    EXPECT_TRUE(r.lossyBoxes.isEmpty());

    cMP3ID3v2 v2;
    ASSERT_TRUE(v2.setMP3File(path));
    EXPECT_EQ((QStringList{v2.Title(), v2.Artist(), v2.Album(), v2.Year(), v2.Track()}),
              (QStringList{"V2 title", "V2 artist", "V2 album", "2002", "2"}));
    EXPECT_EQ(readFile(path).right(128), block) << "the ID3v1 block was written";
}

// The comment box left alone: the comment it showed from one tag joins the
// other only where the Apply makes that tag, and the tag held none at the
// load either (else another program took it away). A tag the file holds
// keeps its own comments, or none, whatever another program left there. The
// ID3v1 block takes the comments as one text, as the box shows them.
TEST(TagEditJob, AnUntouchedCommentJoinsOnlyATagTheApplyMakes)
{
    const QByteArray audio = mpegAudio(12, 5);
    const auto comm = [](const QByteArray& lang, const QByteArray& text) {
        return frame(3, "COMM", QByteArray("\0", 1) + lang + QByteArray("\0", 1) + text);
    };
    const QByteArray title = text3("TIT2", "t");
    const QByteArray v1 = v1Block("t", "", "", "", "v1 comment", 17);
    const QByteArray v1Blank = v1Block("t", "", "", "", "", 17);
    const struct {
        const char* name;
        QByteArray head, tail;                   // the tags at the load ("" for none)
        std::optional<QByteArray> headNow;       // the ID3v2 tag another program left by the Apply
        std::vector<QByteArray> v2CommentsAfter; // each comment frame's data
        QByteArray v1CommentAfter;
    } cases[] = {
        {"no ID3v2 tag: it is made with the comment", {}, v1, {}, {QByteArray("\0eng\0v1 comment", 15)},
         "v1 comment"},
        {"an ID3v2 tag without a comment keeps none", tag(3, title, 64), v1, {}, {}, "v1 comment"},
        {"another program gave the ID3v2 tag one", tag(3, title, 64), v1, tag(3, title + comm("eng", "theirs"), 64),
         {QByteArray("\0eng\0theirs", 11)}, "v1 comment"},
        {"another program took the ID3v2 tag's away", tag(3, title + comm("eng", "v2 comment"), 64), v1,
         tag(3, title, 64), {}, "v1 comment"},
        {"another program took the ID3v2 tag away", tag(3, title + comm("eng", "v2 comment"), 64), v1Blank,
         QByteArray(), {}, ""},
        {"no ID3v1 block: it is made with the comments as one text",
         tag(3, title + comm("eng", "first") + comm("deu", "second"), 64), {}, {},
         {QByteArray("\0eng\0first", 10), QByteArray("\0deu\0second", 11)}, "first\nsecond"},
        {"an ID3v1 block without a comment keeps none", tag(3, title + comm("eng", "first"), 64), v1Blank, {},
         {QByteArray("\0eng\0first", 10)}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFile("comment.mp3", c.head + audio + c.tail);
        const TagLoad load = LoadTagsForEdit(path, true, true);
        if (c.headNow)
            writeFile("comment.mp3", *c.headNow + audio + c.tail);
        const TagEditResult r = TagEditJob(boxChange(path, load, &TagEditorTexts::title, "New")).run();
        ASSERT_EQ(r.outcome, TagEditResult::Done) << r.failure.Description.toStdString();
        const QByteArray written = readFile(path);
        std::vector<QByteArray> comments;
        for (const RawFrame& f : framesWithId(readV23(written), "COMM"))
            comments.push_back(f.data);
        EXPECT_EQ(comments, c.v2CommentsAfter);
        EXPECT_EQ(v1CommentOf(written), c.v1CommentAfter);
    }
}

// A file is an MP3 only where no other format opens it, at its start or
// behind an ID3v2 tag: frames among a WAV's samples or a FLAC's bytes are
// that format's. Such a file is told at the load and refused at the Apply,
// also where it took an MP3's place after the load, and is left byte for
// byte, whichever tags the Apply writes; an MP3 is taken, tagged or not.
TEST(TagEditJob, AFileOfAnotherFormatIsNoMp3WhateverFramesItHolds)
{
    QString why;
    std::vector<FormatFile> others = framesInOtherFormats(&why);
    ASSERT_FALSE(others.empty()) << why.toStdString();
    std::vector<FormatFile> mp3s = encodedMp3s(&why);
    ASSERT_FALSE(mp3s.empty()) << why.toStdString();
    mp3s.push_back({"frames behind a tag, with an ID3v1 block", "mp3",
                    tag(3, text3("TIT2", "t"), 64) + mpegAudio(12, 3) + v1Block("t", "", "", "", "", 1)});
    // Other programs' files, some of them damaged.
    const QString samples = testenv::testDataDir();
    if (!samples.isEmpty()) {
        for (const char* name : {"lame_cbr.mp3", "lame_vbr.mp3", "ape-id3v2.mp3", "id3v22-tda.mp3", "xing.mp3"})
            mp3s.push_back({name, "mp3", readFile(samples + "/taglib/" + name)});
        for (const QString& name : QDir(samples + "/taglib").entryList({"*.wav", "*.wma"}, QDir::Files))
            others.push_back({name.toStdString(), name.section('.', -1), readFile(samples + "/taglib/" + name)});
    }

    struct Mode {
        const char* name;
        bool v1, v2;
    };
    const Mode modes[] = {{"ID3 v1", true, false}, {"ID3 v2", false, true}, {"ID3 v1+v2", true, true}};
    const auto applyTitle = [](const QString& path, const TagLoad& load, const Mode& m) {
        TagEditRequest q = titleChange(path, load, QStringLiteral("Mine"));
        q.writeV1 = m.v1;
        q.writeV2 = m.v2;
        return TagEditJob(q).run();
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        for (const FormatFile& f : others) {
            SCOPED_TRACE(f.name);
            const QString path = writeFile("other." + f.extension, f.bytes);
            const TagLoad load = LoadTagsForEdit(path, m.v1, m.v2);
            EXPECT_TRUE(load.notMp3) << "taken for an MP3 at the load";
            EXPECT_EQ(load.unwritable, "");
            TagEditResult r = applyTitle(path, load, m);
            EXPECT_EQ(r.outcome, TagEditResult::Failed);
            EXPECT_EQ(r.failure.Number, tagerr::NotValidMP3) << r.failure.Description.toStdString();
            EXPECT_TRUE(readFile(path) == f.bytes) << "written";

            // In an MP3's place since its load.
            const QString swapped = writeFile("swapped.mp3", mp3s.front().bytes);
            const TagLoad mp3Load = LoadTagsForEdit(swapped, m.v1, m.v2);
            ASSERT_FALSE(mp3Load.notMp3);
            ASSERT_EQ(std::rename(QFile::encodeName(writeFile("swapping.tmp", f.bytes)).constData(),
                                  QFile::encodeName(swapped).constData()),
                      0);
            r = applyTitle(swapped, mp3Load, m);
            EXPECT_EQ(r.outcome, TagEditResult::Failed);
            EXPECT_EQ(r.failure.Number, tagerr::NotValidMP3) << r.failure.Description.toStdString();
            EXPECT_TRUE(readFile(swapped) == f.bytes) << "written after the swap";
        }
        for (const FormatFile& f : mp3s) {
            SCOPED_TRACE(f.name);
            const QString path = writeFile("taken.mp3", f.bytes);
            const TagLoad load = LoadTagsForEdit(path, m.v1, m.v2);
            EXPECT_FALSE(load.notMp3);
            EXPECT_EQ(load.unwritable, "");
            const TagEditResult r = applyTitle(path, load, m);
            EXPECT_EQ(r.outcome, TagEditResult::Done) << r.failure.Description.toStdString();
            if (m.v1)
                EXPECT_EQ(readFile(path).right(128).mid(3, 4), "Mine");
            if (m.v2)
                EXPECT_EQ(framesWithId(readV23(readFile(path)), "TIT2").at(0).data, latin1Text("Mine"));
        }
    }
}
