// What an Apply of the MP3 Tags Editor leaves of the tags a file holds:
// damaged tags kept as other readers see them, or left alone with the reason
// said; boxes left alone write nothing; a new year brings no day of the old
// date; only the boxes changed are written, and a missing tag is made from
// the boxes, a comment shown from the other tag among them.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QComboBox>
#include <QDir>
#include <algorithm>
#include <gtest/gtest.h>

#include "id3/Id3v2Reader.h"
#include "mainwindow/frmMP3TagsEditor.h"
#include "tags/TagWorker.h"
#include "tests/support/TestEnv.h"
#include "tests/tags/TagTestUtil.h"

using namespace tagtest;

namespace {

class MP3TagsEditorKeeps : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (g_frmMP3TagsEditorLoaded())
            delete g_frmMP3TagsEditor();
        EXPECT_TRUE(QTest::qWaitFor([] { return TagWorker::requestsOut() == 0; }, 60000))
            << "an editor's load or write never ended";
        QCoreApplication::sendPostedEvents();
    }

    // A fresh editor with the file chosen in its open dialog, on a version
    // choice (2: "ID3 v1+v2"), its tags shown.
    FrmMP3TagsEditor* open(const QString& path, int version = 2)
    {
        if (g_frmMP3TagsEditorLoaded())
            delete g_frmMP3TagsEditor();
        FrmMP3TagsEditor* e = g_frmMP3TagsEditor();
        e->cboID3->setCurrentIndex(version);
        testenv::ScriptedDialogs dialogs;
        dialogs.choose({path});
        QSignalSpy shown(e, &FrmMP3TagsEditor::TagsShown);
        e->cmdSelectFile->click();
        EXPECT_TRUE(shown.count() > 0 || shown.wait(60000)) << "the tags never showed";
        return e;
    }

    // Clicks Apply, waits for its end and returns the boxes it showed.
    static QStringList apply(FrmMP3TagsEditor* e)
    {
        testenv::ScriptedMessageBoxes boxes;
        QSignalSpy ended(e, &FrmMP3TagsEditor::ApplyEnded);
        e->cmdApply->click();
        EXPECT_TRUE(ended.count() > 0 || ended.wait(60000)) << "Apply never ended";
        return boxes.prompts();
    }
};

// Every ID3v2 frame mutagen reads in a file (its ID3v1 block left out), as
// JSON keyed as mutagen keys them; "" when mutagen is not there.
QString mutagenFrames(const QString& path, const QStringList& leaveOut)
{
    const char* const script = R"PY(
import sys, json
from mutagen.id3 import ID3
t = ID3(sys.argv[1], load_v1=False)
print(json.dumps({k: repr(f) for k, f in t.items()}, sort_keys=True))
)PY";
    QByteArray out;
    QString why;
    if (!testenv::runSystemPython(script, {path}, &out, &why))
        return QString();
    QJsonObject frames = QJsonDocument::fromJson(out).object();
    for (const QString& k : leaveOut)
        frames.remove(k);
    return QString::fromUtf8(QJsonDocument(frames).toJson());
}

bool mutagenThere()
{
    QString why;
    return testenv::runSystemPython("import mutagen", {}, nullptr, &why);
}

QByteArray text3(const QByteArray& id, const QByteArray& text) { return frame(3, id, latin1Text(text)); }

// What the window says of an Apply with every box left alone that writes
// nothing, and of a file whose tags it cannot write, as it opens it.
QString nothingWrittenText(const QString& path)
{
    return "No box was changed, so nothing was written: " + path + " is as it was.";
}
QString unwritableText(const QString& path, const QString& why)
{
    return "The tags of " + path + " cannot be written: " + why +
           ". A new tag would lose what that one holds, so Apply is off and the file stays as it is.";
}

QStringList ids(const RawTag& t)
{
    QStringList out;
    for (const RawFrame& f : t.frames)
        out << QString::fromLatin1(f.id);
    return out;
}

} // namespace

// Tags other programs left damaged, through the window: an Apply of a new
// title keeps every frame mutagen reads there, or the window says as it
// opens the file why it writes nothing, Apply off, and the file stays as it was.
TEST_F(MP3TagsEditorKeeps, DamagedTagsKeepWhatOtherReadersSeeOrAreLeftAlone)
{
    const bool mutagen = mutagenThere();
    for (const DamagedTag& d : damagedTags()) {
        SCOPED_TRACE(d.name);
        const QString path = writeFile("damaged.mp3", d.file);
        const QString before = mutagen && d.why.isEmpty() ? mutagenFrames(path, {"TIT2"}) : QString();
        FrmMP3TagsEditor* e = open(path);
        e->txtTitle->setText("New title");
        if (!d.why.isEmpty()) {
            EXPECT_EQ(e->lblStatus->text(), "The tags of " + path + " cannot be written: " + d.why +
                                                ". A new tag would lose what that one holds, so Apply is off and "
                                                "the file stays as it is.");
            EXPECT_FALSE(e->cmdApply->isEnabled());
            EXPECT_EQ(readFile(path), d.file) << "the file is as it was";
            continue;
        }
        EXPECT_EQ(e->txtArtist->text(), "Artist") << "the frames after the damage show";
        ASSERT_EQ(apply(e), QStringList{"Done."});
        const RawTag after = readV23(readFile(path));
        const auto titles = framesWithId(after, "TIT2");
        ASSERT_EQ(titles.size(), 1u);
        EXPECT_EQ(titles[0].data, latin1Text("New title"));
        EXPECT_GE(after.frames.size(), 6u);
        if (!mutagen)
            continue;
        const QString seen = mutagenFrames(path, {"TIT2"});
        if (d.name.find("2.2") != std::string::npos) {
            // mutagen takes the flag for an extended header and reads nothing of the tag before.
            EXPECT_GE(seen.count('\n'), 6) << "mutagen reads the tag as written";
        } else {
            EXPECT_GE(before.count('\n'), 6) << "mutagen reads the damaged tag";
            EXPECT_EQ(seen.toStdString(), before.toStdString());
        }
    }
}

// Every box left alone: an Apply, and another after it, write nothing and
// say so, leaving every frame byte for byte, the comments and lyrics whose
// lines end in CR LF among them. A year typed alone then leaves nothing of
// the old date's day and time.
TEST_F(MP3TagsEditorKeeps, BoxesLeftAloneWriteNothingAndANewYearTakesTheOldDayWithIt)
{
    const QByteArray frames =
        text3("TIT2", "Title") + text3("TPE1", "Artist") + text3("TALB", "Album") + text3("TYER", "2015") +
        text3("TDAT", "0706") + text3("TIME", "1230") + text3("TRCK", "3/12") + text3("TCON", "(17)") +
        frame(3, "COMM", QByteArray("\0eng\0first line\r\nsecond line", 28)) +
        frame(3, "COMM", QByteArray("\0deu\0zweiter\r\nKommentar", 23)) +
        frame(3, "USLT", QByteArray("\0eng\0verse one\r\nverse two\r\n", 27)) + text3("TOPE", "Original") +
        text3("TCOP", "(c) 2015") + text3("TENC", "Encoder") + frame(3, "WXXX", QByteArray("\0\0http://a.example", 18));
    const QByteArray audio = mpegAudio(12, 7);
    const QByteArray v1 = v1Block("Title", "Artist", "Album", "2015", "a v1 comment", 17);

    for (const int version : {1, 2}) {
        SCOPED_TRACE(version == 1 ? "ID3 v2" : "ID3 v1+v2");
        const QByteArray original = tag(3, frames, 64) + audio + (version == 2 ? v1 : QByteArray());
        const QString path = writeFile("untouched.mp3", original);
        FrmMP3TagsEditor* e = open(path, version);
        EXPECT_EQ(e->txtLyric->toPlainText(), "verse one\nverse two\n");
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            ASSERT_EQ(apply(e), QStringList{"No box was changed, so nothing was written: " + path + " is as it was."});
            const QByteArray now = readFile(path);
            EXPECT_TRUE(readV23(now).frames == readV23(original).frames) << "every frame byte for byte";
            if (version == 1) {
                EXPECT_EQ(now, original);
            }
        }

        // A year alone: the day and time of the old date go with it.
        e->txtYear->setText("2021");
        ASSERT_EQ(apply(e), QStringList{"Done."});
        const RawTag after = readV23(readFile(path));
        EXPECT_TRUE(framesWithId(after, "TDAT").empty());
        EXPECT_TRUE(framesWithId(after, "TIME").empty());
        const auto years = framesWithId(after, "TYER");
        ASSERT_EQ(years.size(), 1u);
        EXPECT_EQ(years[0].data, latin1Text("2021"));
        std::vector<RawFrame> others, was;
        for (const RawFrame& f : readV23(original).frames)
            if (f.id != "TYER" && f.id != "TDAT" && f.id != "TIME")
                was.push_back(f);
        for (const RawFrame& f : after.frames)
            if (f.id != "TYER")
                others.push_back(f);
        EXPECT_TRUE(others == was) << "the other frames byte for byte";
    }
}

// With "ID3 v1+v2", a comment the box showed from one tag joins the other
// only where the Apply (of another box) makes that tag, as the title,
// artist, album, year and genre do; a tag the file holds keeps its own, or none.
TEST_F(MP3TagsEditorKeeps, AShownCommentJoinsOnlyATagTheApplyMakes)
{
    const QByteArray audio = mpegAudio(12, 5);
    const QByteArray v2Comment = frame(3, "COMM", QByteArray("\0eng\0v2 comment", 15));
    const struct {
        const char* name;
        QByteArray v2Frames; // "" for no ID3v2 tag
        QByteArray v1Comment;
        bool v1Block;
        QByteArray v2CommentAfter; // the data of the one comment frame after, "" for none
        QByteArray v1CommentAfter;
    } cases[] = {
        {"a file with the ID3v1 block alone", {}, "v1 comment", true, QByteArray("\0eng\0v1 comment", 15),
         "v1 comment"},
        {"a file with the ID3v2 tag alone", text3("TIT2", "Title") + text3("TPE1", "Artist") + v2Comment, "", false,
         QByteArray("\0eng\0v2 comment", 15), "v2 comment"},
        {"an ID3v2 tag without a comment", text3("TIT2", "Title"), "v1 comment", true, {}, "v1 comment"},
        {"an ID3v1 block without a comment", text3("TIT2", "Title") + v2Comment, "", true,
         QByteArray("\0eng\0v2 comment", 15), ""},
        {"both with a comment", text3("TIT2", "Title") + v2Comment, "v1 comment", true,
         QByteArray("\0eng\0v2 comment", 15), "v1 comment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray head = c.v2Frames.isEmpty() ? QByteArray() : tag(3, c.v2Frames, 64);
        const QByteArray tail = c.v1Block ? v1Block("Title", "Artist", "", "", c.v1Comment, 17) : QByteArray();
        const QString path = writeFile("copy.mp3", head + audio + tail);
        FrmMP3TagsEditor* e = open(path);
        e->txtAlbum->setText("Album");
        ASSERT_EQ(apply(e), QStringList{"Done."});
        const QByteArray now = readFile(path);
        const RawTag v2 = readV23(now);
        const auto comments = framesWithId(v2, "COMM");
        if (c.v2CommentAfter.isEmpty()) {
            EXPECT_TRUE(comments.empty()) << ids(v2).join(' ').toStdString();
        } else {
            ASSERT_EQ(comments.size(), 1u) << ids(v2).join(' ').toStdString();
            EXPECT_EQ(comments[0].data, c.v2CommentAfter);
        }
        const bool artist = c.v2Frames.isEmpty() || c.v2Frames.contains("TPE1");
        EXPECT_EQ(framesWithId(v2, "TPE1").size(), artist ? 1u : 0u) << "the artist joins a tag made only";
        const QByteArray v1Field = now.right(128).mid(97, 28);
        EXPECT_EQ(v1Field.left(v1Field.indexOf('\0') < 0 ? 28 : v1Field.indexOf('\0')).trimmed(), c.v1CommentAfter);
    }
}

// Every box left alone, on a file that already holds the tags the version
// choice writes: Apply writes nothing and says so, and the file stays byte
// for byte, whatever a write would have put in other bytes (an ID3 v1
// comment of 30 characters, a date of another year than the tag's, the
// frames of one identifier apart, a tag without padding, a tag of another
// version), on made files and on other programs' files.
TEST_F(MP3TagsEditorKeeps, AnApplyWithEveryBoxLeftAloneWritesNothingToAFileThatHoldsItsTags)
{
    const QByteArray audio = mpegAudio(12, 9);
    const QByteArray frames = text3("TIT2", "Title") + text3("TPE1", "Artist");
    const QByteArray v1 = v1Block("Title", "Artist", "", "2004", "", 17);
    const auto comm = [](const QByteArray& lang, const QByteArray& text) {
        return frame(3, "COMM", QByteArray("\0", 1) + lang + QByteArray("\0", 1) + text);
    };
    struct File {
        QString name;
        QByteArray bytes;
    };
    std::vector<File> files = {
        {"a 30-character ID3 v1 comment",
         tag(3, frames, 64) + audio + v1Block("Title", "Artist", "", "", "a comment of thirty characters", 255)},
        {"a date of another year than the tag's",
         tag(3, frames + text3("TYER", "2004") + text3("TDRC", "2005-03-01"), 64) + audio + v1},
        {"comments apart", tag(3, comm("eng", "one") + frames + comm("deu", "zwei"), 64) + audio + v1},
        {"a tag without padding", tag(3, frames, 0) + audio + v1},
        {"a version 2.4 tag", tag(4, frame(4, "TIT2", latin1Text("Title")) + frame(4, "TDRC", latin1Text("2005-03-01")), 32) + audio + v1},
        {"a version 2.2 tag", tag(2, frame(2, "TT2", latin1Text("Title")) + frame(2, "TP1", latin1Text("Artist")), 16) + audio + v1},
        {"the ID3 v1 block alone", audio + v1},
        {"the ID3v2 tag alone", tag(3, frames, 0) + audio},
    };
    const qsizetype made = qsizetype(files.size());
    const QString dir = testenv::testDataDir();
    if (!dir.isEmpty())
        for (const QString& name : QDir(dir + "/taglib").entryList({"*.mp3"}, QDir::Files, QDir::Name))
            files.push_back({name, readFile(dir + "/taglib/" + name)});

    int unchanged = 0, madeUnchanged = 0;
    for (qsizetype i = 0; i < qsizetype(files.size()); ++i) {
        const File& f = files[size_t(i)];
        const bool hasV1 = f.bytes.size() >= 128 && f.bytes.right(128).startsWith("TAG");
        const bool hasV2 = f.bytes.size() >= 10 && id3v2::parseHeader(f.bytes.constData(), f.bytes.size());
        for (const int version : {0, 1, 2}) {
            if ((version != 1 && !hasV1) || (version != 0 && !hasV2))
                continue; // an Apply makes the tag the file lacks
            SCOPED_TRACE(f.name.toStdString() + (version == 0 ? ", ID3 v1" : version == 1 ? ", ID3 v2" : ", ID3 v1+v2"));
            const QString path = writeFile("untouched.mp3", f.bytes);
            FrmMP3TagsEditor* e = open(path, version);
            if (!e->cmdApply->isEnabled()) {
                // A tag that cannot be written: the window says so as it opens.
                EXPECT_FALSE(e->lblStatus->text().isEmpty());
                continue;
            }
            EXPECT_EQ(apply(e), QStringList{nothingWrittenText(path)});
            EXPECT_TRUE(readFile(path) == f.bytes) << "the file was written";
            ++unchanged;
            if (i < made)
                ++madeUnchanged;
        }
    }
    EXPECT_EQ(madeUnchanged, 20) << "a made file was not applied in each version choice it holds the tags of";
    if (!dir.isEmpty())
        EXPECT_GE(unchanged - madeUnchanged, 10) << "the sample files";
}

// A date of another year than the tag's year, which no box shows: a write
// of another box keeps it as it was, in every version choice that writes
// the ID3v2 tag, from a version 2.3 tag and from a version 2.4 one.
TEST_F(MP3TagsEditorKeeps, ADateFrameTheUserDidNotTouchIsKeptByAWrite)
{
    const QByteArray audio = mpegAudio(12, 4);
    const QByteArray v1 = v1Block("Title", "", "", "2004", "", 17);
    const struct {
        const char* name;
        QByteArray tag;
    } cases[] = {
        {"version 2.3", tag(3, text3("TIT2", "Title") + text3("TYER", "2004") + text3("TDRC", "2005-03-01"), 64)},
        {"version 2.4", tag(4, frame(4, "TIT2", latin1Text("Title")) + frame(4, "TYER", latin1Text("2004")) +
                                   frame(4, "TDRC", latin1Text("2005-03-01")), 64)},
    };
    for (const auto& c : cases) {
        for (const int version : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + (version == 1 ? ", ID3 v2" : ", ID3 v1+v2"));
            const QString path = writeFile("dated.mp3", c.tag + audio + v1);
            FrmMP3TagsEditor* e = open(path, version);
            EXPECT_EQ(e->txtYear->text(), "2004");
            e->txtTitle->setText("New title");
            ASSERT_EQ(apply(e), QStringList{"Done."});
            const RawTag after = readV23(readFile(path));
            const auto dates = framesWithId(after, "TDRC");
            ASSERT_EQ(dates.size(), 1u) << ids(after).join(' ').toStdString();
            EXPECT_EQ(dates[0].data, latin1Text("2005-03-01"));
            EXPECT_TRUE(framesWithId(after, "TDAT").empty()) << "a day beside another year";
            const auto years = framesWithId(after, "TYER");
            ASSERT_EQ(years.size(), 1u);
            EXPECT_EQ(years[0].data, latin1Text("2004"));
            EXPECT_EQ(framesWithId(after, "TIT2").at(0).data, latin1Text("New title"));
        }
    }
}

// A file whose ID3v2 tag was not read whole: as the file opens, its fields
// show, Apply is off and the window says why, where the version choice
// writes that tag. "ID3 v1" alone writes the block at the end, unless the
// tag hides what the file is (one that runs past its end). Another file
// chosen then takes Apply again.
TEST_F(MP3TagsEditorKeeps, AFileWhoseTagsCannotBeWrittenSaysSoAsItOpens)
{
    const QString pastEnd = "its ID3v2 tag runs past the end of the file";
    int refused = 0;
    for (const DamagedTag& d : damagedTags()) {
        if (d.why.isEmpty())
            continue;
        ++refused;
        SCOPED_TRACE(d.name);
        const QString path = writeFile("refused.mp3", d.file + v1Block("V1 title", "", "", "", "", 17));
        const QByteArray before = readFile(path);
        for (const int version : {1, 2}) {
            SCOPED_TRACE(version == 1 ? "ID3 v2" : "ID3 v1+v2");
            FrmMP3TagsEditor* e = open(path, version);
            EXPECT_EQ(e->lblStatus->text(), unwritableText(path, d.why));
            EXPECT_EQ(e->lblStatus->accessibleName(), e->lblStatus->text());
            EXPECT_FALSE(e->cmdApply->isEnabled());
            if (d.name.find(".mp3") == std::string::npos) {
                EXPECT_EQ(e->txtTitle->text(), "Title") << "the fields read are not shown";
            }
        }
        FrmMP3TagsEditor* e = open(path, 0);
        EXPECT_EQ(e->txtTitle->text(), "V1 title");
        if (d.why == pastEnd) {
            EXPECT_EQ(e->lblStatus->text(), unwritableText(path, d.why));
            EXPECT_FALSE(e->cmdApply->isEnabled());
            EXPECT_EQ(readFile(path), before);
            continue;
        }
        EXPECT_EQ(e->lblStatus->text(), "");
        ASSERT_TRUE(e->cmdApply->isEnabled());
        e->txtTitle->setText("New");
        ASSERT_EQ(apply(e), QStringList{"Done."});
        const QByteArray written = readFile(path);
        EXPECT_EQ(written.left(written.size() - 128), before.left(before.size() - 128)) << "the ID3v2 tag was written";
        EXPECT_EQ(written.right(128).mid(3, 3), "New");
    }
    EXPECT_GE(refused, 3);

    // Another file chosen: its tags can be written.
    const auto damaged = damagedTags();
    const auto first = std::find_if(damaged.begin(), damaged.end(), [](const DamagedTag& d) { return !d.why.isEmpty(); });
    ASSERT_NE(first, damaged.end());
    FrmMP3TagsEditor* e = open(writeFile("refused.mp3", first->file));
    ASSERT_FALSE(e->cmdApply->isEnabled());
    testenv::ScriptedDialogs dialogs;
    dialogs.choose({writeFile("writable.mp3", tag(3, text3("TIT2", "Fine"), 64) + mpegAudio(4))});
    QSignalSpy shown(e, &FrmMP3TagsEditor::TagsShown);
    e->cmdSelectFile->click();
    ASSERT_TRUE(shown.count() > 0 || shown.wait(60000)) << "the tags never showed";
    EXPECT_EQ(e->txtTitle->text(), "Fine");
    EXPECT_EQ(e->lblStatus->text(), "");
    EXPECT_TRUE(e->cmdApply->isEnabled());
}

namespace {

// What the window says as it opens a file that is no MP3.
QString notMp3Text(const QString& path)
{
    return "The tags of " + path +
           " cannot be written: it is not a valid MP3 file. Apply is off and the file stays as it is.";
}

// A text as a block the editor makes holds it: Latin-1, "?" for what that
// cannot hold, cut to the field's width and blank-padded.
QByteArray v1Field(const QString& text, int width)
{
    QByteArray out;
    for (const QChar c : text)
        out.append(c.unicode() < 256 ? char(c.unicode()) : '?');
    out = out.left(width);
    return out + QByteArray(width - out.size(), ' ');
}

// The block with the field at `at` (of `width` bytes) holding `text` and
// every other byte as it was.
QByteArray withField(QByteArray block, int at, int width, const QString& text)
{
    block.replace(at, width, v1Field(text, width));
    return block;
}

QString cannotHoldText(const QString& boxes)
{
    return "Done.\n\nID3 v1 cannot hold some characters of " + boxes + ": it holds \"?\" in their place.";
}

} // namespace

// The tag edit, file by file (made ones and other programs'): an Apply
// writes into a tag the file holds only the boxes the user changed, so an
// ID3v1 field left alone keeps its bytes whatever the ID3v2 tag holds (a
// text it cannot hold among them), and the note names only a box whose text
// the block takes. A tag the version choice writes that the file lacks is
// made from the boxes, the other tag and the audio byte for byte, so adding
// a missing ID3v1 block never moves the audio. A file that is no MP3 is told
// as it opens, Apply off.
TEST_F(MP3TagsEditorKeeps, AnApplyWritesOnlyTheBoxesChangedAndMakesOnlyAMissingTag)
{
    const QByteArray audio = mpegAudio(12, 3);
    // Artists' names in Hangul.
    const QString korean = QString::fromUtf8("\xea\xb9\x80\xea\xb1\xb4\xeb\xaa\xa8");
    const QString typed = QString::fromUtf8("\xec\x9d\xb4\xec\x8a\xb9\xec\xb2\xa0");
    const QByteArray v2Frames = text3("TIT2", "Old title") + frame(3, "TPE1", utf16Text(korean)) +
                                text3("TALB", "V2 album") + text3("TYER", "2002") + text3("TCON", "(9)") +
                                frame(3, "COMM", QByteArray("\0eng\0v2 comment", 15));
    // The ID3v1 block of a file tagged where ANSI is a Korean code page.
    const QByteArray codePage = v1Block("Old title", "\xb1\xe8\xb0\xc7\xb8\xf0", "", "1995", "", 17);
    const QByteArray romanized = v1Block("Old title", "Kim Gun-mo", "", "1995", "", 17);
    const QByteArray blank = v1Block("Old title", "", "", "", "", 255);
    const QByteArray v10 = v1Block("Old title", "A", "B", "1999", "a comment of thirty characters", 4);
    QByteArray wav("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xAC\0\0\x88\x58\x01\0\x02\0\x10\0data", 40);
    wav += QByteArray("\xd0\x07\0\0", 4) + QByteArray(2000, '\0');

    struct Row {
        std::string name;
        QByteArray file;
        int version = 2; // 0 "ID3 v1", 1 "ID3 v2", 2 "ID3 v1+v2"
        QLineEdit* FrmMP3TagsEditor::*box = nullptr; // the box changed; none for an untouched Apply
        QString text;
        QByteArray v1After;     // the block after, byte for byte; "" for one made from the boxes
        bool headKept = false;  // all before the block byte for byte: the ID3v2 tag and the audio
        QString told = "Done.";
        bool notMp3 = false;
    };
    const auto title = &FrmMP3TagsEditor::txtTitle;
    std::vector<Row> rows = {
        {"an untouched ID3v1 artist beside an ID3v2 artist it cannot hold", tag(3, v2Frames, 64) + audio + romanized,
         2, title, "New title", withField(romanized, 3, 30, "New title")},
        {"an untouched ID3v1 artist in a Korean code page", tag(3, v2Frames, 64) + audio + codePage, 2, title,
         "New title", withField(codePage, 3, 30, "New title")},
        {"untouched empty ID3v1 fields beside ID3v2 texts", tag(3, v2Frames, 64) + audio + blank, 2, title,
         "New title", withField(blank, 3, 30, "New title")},
        {"a 30-character ID3v1 comment left alone", audio + v10, 0, title, "New title",
         withField(v10, 3, 30, "New title"), true},
        {"an artist the block cannot hold, typed", tag(3, v2Frames, 64) + audio + romanized, 2,
         &FrmMP3TagsEditor::txtArtist, typed, withField(romanized, 33, 30, typed), false, cannotHoldText("Artist")},
        {"only a missing ID3v1 block added, the ID3v2 tag without padding", tag(3, v2Frames, 0) + audio, 2, nullptr,
         {}, {}, true, cannotHoldText("Artist")},
        {"only a missing ID3v1 block added, a version 2.4 tag",
         tag(4, frame(4, "TIT2", QByteArray("\x03Title")) + frame(4, "TDRC", latin1Text("2005-03-01")), 0) + audio, 2,
         nullptr, {}, {}, true, "Done.\n\nID3 v1 holds only the first 4 characters of Year."},
        {"only a missing ID3v2 tag added", audio + romanized, 2, nullptr, {}, romanized},
        {"a title typed into a file with the ID3v2 tag alone", tag(3, v2Frames, 64) + audio, 2, title, "New title",
         {}, false, cannotHoldText("Artist")},
        {"an empty file", {}, 2, title, "New title", {}, false, {}, true},
        {"a text file", QByteArray("just some words, no audio at all\n").repeated(20), 2, title, "x", {}, false, {},
         true},
        {"a WAV with an ID3v1 block, ID3 v1", wav + romanized, 0, title, "x", {}, false, {}, true},
        {"a WAV with an ID3v1 block, ID3 v1+v2", wav + romanized, 2, title, "x", {}, false, {}, true},
        {"a file shorter than a block, ID3 v1", tag(3, text3("TIT2", "t"), 0), 0, title, "x", {}, false, {}, true},
    };
    // Other programs' files with an ID3v2 tag and no ID3v1 block: the block
    // joins them and nothing else changes.
    const QString dir = testenv::testDataDir();
    if (!dir.isEmpty())
        for (const char* name : {"duplicate_id3v2.mp3", "lame_cbr.mp3", "lame_vbr.mp3", "toc_many_children.mp3",
                                 "ape-id3v2.mp3", "itunes10.mp3", "id3v22-tda.mp3"})
            rows.push_back({name, readFile(dir + "/taglib/" + name), 2, nullptr, {}, {}, true});

    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString path = writeFile("edit.mp3", r.file);
        FrmMP3TagsEditor* e = open(path, r.version);
        if (r.notMp3) {
            EXPECT_EQ(e->lblStatus->text(), notMp3Text(path));
            EXPECT_FALSE(e->cmdApply->isEnabled());
            EXPECT_EQ(readFile(path), r.file);
            continue;
        }
        EXPECT_EQ(e->lblStatus->text(), "");
        if (!e->cmdApply->isEnabled()) {
            ADD_FAILURE() << "Apply is off";
            continue;
        }
        if (r.box)
            (e->*r.box)->setText(r.text);
        const QStringList boxes = {e->txtTitle->text(), e->txtArtist->text(), e->txtAlbum->text(),
                                   e->txtYear->text(), e->txtDescription->toPlainText(), e->cboGenre->currentText()};
        // The genre number of the name the combo shows (255: none).
        const int named = e->cboGenre->findText(e->cboGenre->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
        const int genre = named > 0 ? e->cboGenre->itemData(named).toInt() : 255;
        EXPECT_EQ(apply(e), QStringList{r.told});

        const QByteArray written = readFile(path);
        const bool hadV1 = r.file.size() > 128 && r.file.right(128).startsWith("TAG");
        const QByteArray block = written.right(128);
        if (!r.v1After.isEmpty()) {
            EXPECT_EQ(block, r.v1After) << "the ID3v1 block";
        } else {
            // Made from the boxes.
            EXPECT_TRUE(block.startsWith("TAG"));
            EXPECT_EQ(block.mid(3, 30), v1Field(boxes[0], 30));
            EXPECT_EQ(block.mid(33, 30), v1Field(boxes[1], 30));
            EXPECT_EQ(block.mid(63, 30), v1Field(boxes[2], 30));
            EXPECT_EQ(block.mid(93, 4), v1Field(boxes[3], 4));
            EXPECT_EQ(block.mid(97, 28), v1Field(boxes[4], 28));
            EXPECT_EQ(quint8(block[127]), genre);
        }
        const QByteArray head = r.file.left(r.file.size() - (hadV1 ? 128 : 0));
        if (r.headKept) {
            EXPECT_EQ(written.size(), head.size() + 128);
            EXPECT_TRUE(written.left(written.size() - 128) == head) << "the ID3v2 tag or the audio was written";
        } else if (r.version != 0) {
            EXPECT_TRUE(written.mid(readV23(written).space(), audio.size()) == audio) << "the audio";
        }
        // The file shows what the boxes showed; an ID3v2 tag made from them
        // shows it alone.
        const bool hadV2 = r.file.size() >= 10 && id3v2::parseHeader(r.file.constData(), r.file.size());
        for (const int version : {r.version, hadV2 || r.version == 0 ? -1 : 1}) {
            if (version < 0)
                continue;
            e = open(path, version);
            EXPECT_EQ((QStringList{e->txtTitle->text(), e->txtArtist->text(), e->txtAlbum->text(),
                                   e->txtYear->text(), e->txtDescription->toPlainText(), e->cboGenre->currentText()}),
                      boxes);
        }
    }
}
