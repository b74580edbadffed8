// The MP3 Tags Editor window: what it shows, and what Apply leaves in the file.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/TagWritesAtQuit.h"
#include "app/WayOut.h"
#include "components/audio/AudioSource.h"
#include "components/controls/cTabControl.h"
#include "core/Edition.h"
#include "core/WindowHelpers.h"
#include "id3/Id3v2Comments.h"
#include "id3/Id3v2Reader.h"
#include "mainwindow/frmMP3TagsEditor.h"
#include "mainwindow/frmMain.h"
#include "platform/WayOut.h"
#include "settings/AppState.h"
#include "tags/TagUpdate.h"
#include "tags/TagWorker.h"
#include "tags/cMP3ID3v1.h"
#include "tags/cMP3ID3v2.h"
#include "tags/io/TagFileIo.h"
#include "tags/io/TagWriteLock.h"
#include "tags/write/TagChange.h"
#include "tags/write/TagJournal.h"
#include "tests/components/audio/StalledReads.h"
#include "tests/mainwindow/PlayerWindowSupport.h"
#include "tests/support/GateDeadline.h"
#include "tests/support/TestEnv.h"
#include "tests/tags/LockHolder.h"
#include "tests/tags/TagTestUtil.h"

using namespace tagtest;

namespace {

// How long a worker may take to its next step once the test has seen it
// arrive where that step follows at once (naming a wait it has begun,
// giving up a wait once told to): microseconds; this is far past any
// machine's hold on a thread, and far short of the gates' deadline.
constexpr int kNextStepMs = 5000;

// The editor's workers the test holds at its gate now (HeldFileWork's).
std::function<int()>& heldAtGate()
{
    static std::function<int()> held;
    return held;
}

// Runs the event loop until `done`. Fails at once, naming it, on the first
// wrong state: what `wrong` reports (a text), or, unless the editor's work
// may end first, every worker of the editor either ended or held at the
// test's gate without `done` (what they posted handled first), when the
// awaited event can no longer come. The gates' deadline is only the last
// resort.
bool until(const std::function<bool()>& done, const std::function<QString()>& wrong = {}, bool workMayEnd = false)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (done())
            return true;
        const QString w = wrong ? wrong() : QString();
        if (!w.isEmpty()) {
            ADD_FAILURE() << w.toStdString();
            return false;
        }
        const int going = TagWorker::requestsOut() - (heldAtGate() ? heldAtGate()() : 0);
        if (!workMayEnd && going == 0) {
            QCoreApplication::sendPostedEvents();
            if (done())
                return true;
            ADD_FAILURE() << "the editor's loads and writes ended, or wait at the test's gate, without it";
            return false;
        }
        if (waited.hasExpired(testenv::kGateDeadline.count())) {
            ADD_FAILURE() << "not within " << testenv::GateDeadline::seconds();
            return false;
        }
        QTest::qWait(5);
    }
}

// Whether a program quitting now would find the tag worker done within ms:
// the one wait of the quit.
bool quitFindsNothingLeft(int ms) { return TagWorker::finish(ms, ms + 1, {}); }

// Runs what loads a file into the editor, and waits until its tags show.
void untilShown(FrmMP3TagsEditor* e, const std::function<void()>& load)
{
    QSignalSpy shown(e, &FrmMP3TagsEditor::TagsShown);
    load();
    ASSERT_TRUE(until([&] { return shown.count() > 0; })) << "the tags never showed";
}

// The tags editor opened from the main window on the file, its title and
// lyrics edited so that the tag outgrows its space: an Apply writes it in
// several steps.
FrmMP3TagsEditor* editOutgrowingTag(FrmMain* main, const QString& path)
{
    main->SendCommand("MP3 Tags Editor");
    FrmMP3TagsEditor* e = g_frmMP3TagsEditor();
    testenv::ScriptedDialogs dialogs;
    dialogs.choose({path});
    untilShown(e, [e] { e->cmdSelectFile->click(); });
    e->txtTitle->setText("Written");
    e->txtLyric->setPlainText(QString(5000, 'l'));
    return e;
}

// Waits until the editor's loads and writes have ended and what they posted
// to the window has been handled.
bool workersEnded()
{
    if (!QTest::qWaitFor([] { return TagWorker::requestsOut() == 0; }, 60000))
        return false;
    QCoreApplication::sendPostedEvents();
    return true;
}

// The editor's loads and writes held where they start on their worker.
struct HeldFileWork : StalledReads {
    HeldFileWork() : StalledReads(&TagWorker::setFileHook) { heldAtGate() = [this] { return waiting(); }; }
    ~HeldFileWork() { heldAtGate() = {}; }
    // Runs the event loop until a load or write waits at the gate; fails at
    // once when one ran on the window's thread or all have ended instead.
    bool waitHeld() const
    {
        return until([this] { return waiting() > 0; }, [this] {
            return onWindowThread() > 0 ? QStringLiteral("the file work ran on the window's thread") : QString();
        });
    }
    // The work held now goes on, off the gate once this returns; what
    // starts from now on is not held.
    void letGo()
    {
        const int held = waiting();
        letThrough();
        releaseOne();
        if (held > 0 && !QTest::qWaitFor([&] { return waiting() < held; }, int(testenv::kGateDeadline.count())))
            ADD_FAILURE() << "the work let go stayed at the gate";
    }
};

// Every test starts without an editor and leaves none behind, nor any of its
// workers still running.
class MP3TagsEditor : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (g_frmMP3TagsEditorLoaded())
            delete g_frmMP3TagsEditor();
        EXPECT_TRUE(workersEnded()) << "an editor's load or write never ended";
        tagio::setRenameFunction(nullptr);
        tagio::setStepHook(nullptr);
        TagWorker::setReadHook({});
    }

    // A fresh editor with the file chosen in its open dialog, on a version choice.
    FrmMP3TagsEditor* open(const QString& path, int version = 2)
    {
        if (g_frmMP3TagsEditorLoaded())
            delete g_frmMP3TagsEditor();
        FrmMP3TagsEditor* e = g_frmMP3TagsEditor();
        e->cboID3->setCurrentIndex(version);
        testenv::ScriptedDialogs dialogs;
        dialogs.choose({path});
        untilShown(e, [e] { e->cmdSelectFile->click(); });
        return e;
    }

    // Clicks Apply, waits for its end and returns the boxes it showed.
    QStringList apply(FrmMP3TagsEditor* e)
    {
        testenv::ScriptedMessageBoxes boxes;
        clickApply(e);
        return boxes.prompts();
    }

    static void clickApply(FrmMP3TagsEditor* e)
    {
        QSignalSpy ended(e, &FrmMP3TagsEditor::ApplyEnded);
        e->cmdApply->click();
        EXPECT_TRUE(until([&] { return ended.count() > 0; })) << "Apply never ended";
    }
};

QStringList tabCaptions(cTabControl* t)
{
    QStringList out;
    for (int i = 1; i <= t->TabCount(); ++i)
        out << t->TabCaption(i);
    return out;
}

QByteArray v1Of(const QByteArray& file) { return file.size() >= 128 ? file.right(128) : QByteArray(); }

QByteArray v1Field(const QByteArray& block, int offset, int width) { return block.mid(offset, width).trimmed(); }

std::vector<RawFrame> withoutId(const std::vector<RawFrame>& frames, const QByteArray& id)
{
    std::vector<RawFrame> out;
    for (const RawFrame& f : frames)
        if (f.id != id)
            out.push_back(f);
    return out;
}

// A file with both tags: an ID3v2.3 tag holding the given frames, audio, and an ID3v1 block.
QString bothTags(const QString& name, const QByteArray& frames, const QByteArray& v1)
{
    return writeFile(name, tag(3, frames, 64) + mpegAudio(12, 7) + v1);
}

QByteArray le32(quint32 v)
{
    QByteArray b = be32(v);
    std::reverse(b.begin(), b.end());
    return b;
}

QByteArray text3(const QByteArray& id, const QByteArray& text) { return frame(3, id, latin1Text(text)); }

// What the window says of a wait, or of a write a close gave up.
QString loadWaitText(const QString& path)
{
    return "Waiting for another program that holds " + path +
           ": a tag write to it was cut short or is under way, and its tags show once that is put right. Choose "
           "another file or Close to stop waiting.";
}
QString applyWaitText(const QString& path)
{
    return "Waiting for another program that holds " + path +
           ": the tags are written once it lets the file go. Close to give up the write.";
}
// What the program says of a write whose window closed while it wrote.
QString writtenText(const QString& path) { return "The tags of " + path + " were written."; }
QString givenUpWaitingText(const QString& path)
{
    return "The tags of " + path +
           " were not written: another program still held the file when the editor was closed. The file is as it "
           "was; open it again and Apply once that program has let it go.";
}
QString givenUpText(const QString& path)
{
    return "The tags of " + path +
           " were not written: the editor was closed before the write began. The file is as it was; open it again "
           "and Apply to write them.";
}

// What the window says as it opens a file whose tags cannot be written.
QString unwritableText(const QString& path, const QString& why)
{
    return "The tags of " + path + " cannot be written: " + why +
           ". A new tag would lose what that one holds, so Apply is off and the file stays as it is.";
}

// What the window says as it opens a file that is no MP3.
QString notMp3Text(const QString& path)
{
    return "The tags of " + path +
           " cannot be written: it is not a valid MP3 file. Apply is off and the file stays as it is.";
}

// What an Apply with every box left alone says of a file that holds every tag it writes.
QString nothingWrittenText(const QString& path)
{
    return "No box was changed, so nothing was written: " + path + " is as it was.";
}

// Until the status says `text`, which names a wait for another program's
// lock. Fails at once when the editor's job ended, or its tags showed or its
// Apply ended, without that wait; a wait begun is named as it begins: once
// a job counts itself waiting for the lock, the text shows at its next step.
bool statusSays(FrmMP3TagsEditor* e, const QString& text)
{
    QSignalSpy shown(e, &FrmMP3TagsEditor::TagsShown);
    QSignalSpy ended(e, &FrmMP3TagsEditor::ApplyEnded);
    QElapsedTimer waiting;
    return until([&] { return e->lblStatus->text() == text; }, [&]() -> QString {
        if (shown.count() > 0)
            return "the tags showed without the wait being named";
        if (ended.count() > 0)
            return "Apply ended without the wait being named";
        if (tagio::writesWaitingForLock() == 0)
            return {};
        if (!waiting.isValid())
            waiting.start();
        if (waiting.hasExpired(kNextStepMs))
            return "a job waits for the file, and the status says \"" + e->lblStatus->text() + "\"";
        return {};
    });
}

// The quit's notice that it waits for tag writes, when shown.
QWidget* quitNotice()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("lblQuitting") && w->isVisible())
            return w;
    return nullptr;
}

// The ends of tag writes whose window has closed, told as the program tells
// them (app/), for as long as this lives.
struct ProgramTeller {
    ProgramTeller() { TellTagWritesOfClosedWindows(qApp); }
    ~ProgramTeller() { TagWorker::setTeller(nullptr, {}); }
};

// A wait for another program's lock that lasts far past any deadline of the
// tests, so that only a wait that ends on its own ends in time.
struct LongLockWait {
    int previous = tagio::setLockWaitLimit(int(testenv::kGateDeadline.count()) * 4);
    ~LongLockWait() { tagio::setLockWaitLimit(previous); }
};

} // namespace

TEST_F(MP3TagsEditor, OpensOnBothVersionsWithThreeTabsAndTheGenreList)
{
    FrmMP3TagsEditor* e = g_frmMP3TagsEditor();
    EXPECT_EQ(e->windowTitle(), "MP3 Tags Editor");
    EXPECT_EQ(e->lblTitleMain->text(), "MP3 Tags Editor");
    EXPECT_EQ(e->cboID3->currentText(), "ID3 v1+v2");
    EXPECT_EQ(e->cboID3->count(), 3);
    EXPECT_EQ(tabCaptions(e->cTabControl1), (QStringList{"General", "Advanced", "Lyrics"}));
    EXPECT_FALSE(e->cmdApply->isEnabled());
    EXPECT_TRUE(e->sSourceFile->toPlainText().isEmpty());

    QComboBox* g = e->cboGenre;
    ASSERT_EQ(g->count(), 148);
    EXPECT_EQ(g->itemText(0), "");
    EXPECT_EQ(g->itemData(0).toInt(), 255);
    EXPECT_EQ(g->itemText(1), "Blues");
    EXPECT_EQ(g->itemData(1).toInt(), 0);
    const int drumSolo = g->findText("Drum Solo");
    EXPECT_EQ(g->itemText(drumSolo + 1), "Euro - House");
    EXPECT_EQ(g->itemData(drumSolo + 1).toInt(), 124);
    EXPECT_EQ(g->itemText(147), "Synth Pop");
    EXPECT_EQ(g->itemData(147).toInt(), 147);

    // Every box carries the caption the user reads.
    const std::pair<QWidget*, const char*> named[] = {
        {e->txtTitle, "Title"},           {e->txtTrackNum, "Track Number"}, {e->cboGenre, "Genre"},
        {e->txtDescription, "Comment"},   {e->txtURL, "URL"},               {e->txtLyric, "Lyrics"},
        {e->cboID3, "Version:"},          {e->sSourceFile, "Source File:"}, {e->cmdApply, "Apply"},
    };
    for (const auto& [w, name] : named)
        EXPECT_EQ(w->accessibleName(), name);

    // Only the tab's own page shows.
    e->show();
    EXPECT_TRUE(e->froGeneral->isVisible());
    EXPECT_FALSE(e->froAdvanced->isVisible());
    e->cTabControl1->tabBar()->setCurrentIndex(2);
    EXPECT_TRUE(e->froLyric->isVisible());
    EXPECT_FALSE(e->froGeneral->isVisible());
}

TEST_F(MP3TagsEditor, TheCommandOpensTheEditorBesideAnOrdinaryMainWindow)
{
    pwtest::ListWindow lw([] { SetAllToolsOn(); }); // an edition with the editor
    FrmMain* w = lw.w;
    SetFormOnTop(w, true);
    w->SendCommand("MP3 Tags Editor");
    ASSERT_TRUE(g_frmMP3TagsEditorLoaded());
    EXPECT_TRUE(g_frmMP3TagsEditor()->isVisible());
    EXPECT_FALSE(g_frmMP3TagsEditor()->isModal());
    EXPECT_FALSE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
    // Beside the main window, inside the main window's screen.
    const QRect avail = w->screen()->availableGeometry();
    const QRect editor = g_frmMP3TagsEditor()->frameGeometry();
    EXPECT_TRUE(avail.contains(editor)) << editor.x() << "," << editor.y() << " " << editor.width() << "x"
                                        << editor.height() << " main " << w->frameGeometry().x() << ","
                                        << w->frameGeometry().y() << " " << w->frameGeometry().width() << "x"
                                        << w->frameGeometry().height();
    if (w->frameGeometry().right() + editor.width() < avail.right())
        EXPECT_EQ(editor.left(), w->frameGeometry().right() + 1);
    else
        EXPECT_FALSE(editor.contains(w->frameGeometry().topLeft()));

    // Closing unloads it; the next command loads a fresh one.
    g_frmMP3TagsEditor()->cmdClose->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(g_frmMP3TagsEditorLoaded());
    w->SendCommand("MP3 Tags Editor");
    EXPECT_TRUE(g_frmMP3TagsEditorLoaded());
    UnloadMain();
}

TEST_F(MP3TagsEditor, EachVersionChoiceFillsTheBoxesFromItsTags)
{
    // The ID3v2 tag has no title; the ID3v1 block has no track worth showing.
    const QByteArray frames = text3("TPE1", "V2 Artist") + text3("TRCK", "5") + text3("TOPE", "Orig") +
                              frame(3, "USLT", QByteArray("\0eng\0la la", 10)) + text3("TCON", "(9)");
    const QString path = bothTags("both.mp3", frames, v1Block("V1 Title", "V1 Artist", "V1 Album", "1999", "c", 17));
    struct Case {
        int version;
        QStringList tabs;
        QString title, artist, album, track, originalArtist, lyrics, genre;
    };
    const Case cases[] = {
        {0, {"General"}, "V1 Title", "V1 Artist", "V1 Album", "", "", "", "Rock"},
        {1, {"General", "Advanced", "Lyrics"}, "", "V2 Artist", "", "5", "Orig", "la la", "Metal"},
        {2, {"General", "Advanced", "Lyrics"}, "V1 Title", "V2 Artist", "V1 Album", "5", "Orig", "la la", "Metal"},
    };
    FrmMP3TagsEditor* e = open(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Changing the choice reloads the file; unsaved edits are dropped.
        e->txtAlbum->setText("edited");
        untilShown(e, [&] { e->cboID3->setCurrentIndex(c.version); });
        EXPECT_EQ(tabCaptions(e->cTabControl1), c.tabs);
        EXPECT_EQ(e->txtTitle->text(), c.title);
        EXPECT_EQ(e->txtArtist->text(), c.artist);
        EXPECT_EQ(e->txtAlbum->text(), c.album);
        EXPECT_EQ(e->txtTrackNum->text(), c.track);
        EXPECT_EQ(e->txtOriginalArtist->text(), c.originalArtist);
        EXPECT_EQ(e->txtLyric->toPlainText(), c.lyrics);
        EXPECT_EQ(e->cboGenre->currentText(), c.genre);
        EXPECT_EQ(e->txtYear->text(), c.version == 1 ? "" : "1999");
    }

    // Cancel in the open dialog changes nothing.
    testenv::ScriptedDialogs dialogs;
    dialogs.cancel();
    e->cmdSelectFile->click();
    EXPECT_EQ(e->sSourceFile->toPlainText(), path);
    EXPECT_EQ(e->txtArtist->text(), "V2 Artist");
    EXPECT_TRUE(e->cmdApply->isEnabled());
    ASSERT_EQ(dialogs.requests().size(), 1u);
    EXPECT_EQ(dialogs.requests()[0].title, "Open MP3 audio file");

    // Several files chosen: the editor takes the first of them.
    const QString other = bothTags("other.mp3", text3("TIT2", "Other"), QByteArray());
    dialogs.choose({other, path});
    untilShown(e, [&] { e->cmdSelectFile->click(); });
    EXPECT_EQ(e->sSourceFile->toPlainText(), other);
    EXPECT_EQ(e->txtTitle->text(), "Other");
}

TEST_F(MP3TagsEditor, VersionOneWritesOnlyTheBlockAndKeepsItsTrack)
{
    QByteArray block = v1Block("T", "A", "Al", "2001", "comment", 17);
    block[125] = 0;
    block[126] = 9; // track 9
    const QByteArray frames = text3("TIT2", "v2 title") + frame(3, "PRIV", "owner\0data");
    const QString path = bothTags("v1only.mp3", frames, block);
    const QByteArray before = readFile(path);

    FrmMP3TagsEditor* e = open(path, 0);
    e->txtTitle->setText("New");
    {
        testenv::ScriptedMessageBoxes boxes;
        clickApply(e);
        ASSERT_EQ(boxes.prompts(), QStringList{"Done."});
        EXPECT_EQ(boxes.shown()[0].icon(), int(vbInformation));
        EXPECT_EQ(boxes.shown()[0].title, g_sAppName + " " + g_sAppVersion);
    }
    const QByteArray after = readFile(path);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(after.left(after.size() - 128), before.left(before.size() - 128)) << "the ID3v2 tag is not touched";
    const QByteArray v1 = v1Of(after);
    EXPECT_EQ(v1Field(v1, 3, 30), "New");
    EXPECT_EQ(quint8(v1[126]), 9);
    EXPECT_EQ(quint8(v1[127]), 17);
}

// Tags written by other programs: a new title leaves every other frame and
// every audio byte as it was, and the editor shows the new title afterwards.
TEST_F(MP3TagsEditor, ApplyingATitleToSampleFilesKeepsEveryOtherFrame)
{
    const QString dir = testenv::testDataDir();
    if (dir.isEmpty())
        GTEST_SKIP() << "no sample files";
    const QStringList samples = {"ape-id3v2.mp3", "duplicate_id3v2.mp3", "id3v22-tda.mp3",
                                 "itunes10.mp3",  "lame_cbr.mp3",        "lame_vbr.mp3",
                                 "rare_frames.mp3", "toc_many_children.mp3", "ape-id3v1.mp3"};
    // Frames the editor may add: a box filled from the ID3v1 block joins the ID3v2 tag.
    const QList<QByteArray> fromV1 = {"TPE1", "TALB", "TYER", "COMM", "TCON"};
    for (const QString& name : samples) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray original = readFile(dir + "/taglib/" + name);
        ASSERT_FALSE(original.isEmpty());
        const QString path = writeFile(name, original);

        // The frames the file holds, as version 2.3 frames: read as they stand
        // from a version 2.3 tag, else as the tag class converts them.
        std::vector<RawFrame> baseline;
        if (original.startsWith("ID3") && original[3] == 3) {
            baseline = readV23(original).frames;
        } else if (original.startsWith("ID3")) {
            const QString copy = writeFile("baseline-" + name, original);
            cMP3ID3v2 t;
            ASSERT_TRUE(t.setMP3File(copy));
            ASSERT_TRUE(t.Update());
            baseline = readV23(readFile(copy)).frames;
        }
        const auto header = id3v2::parseHeader(original.constData(), original.size());
        const qint64 oldSpace = header ? header->space() : 0;
        const bool hadV1 = original.size() >= 128 && original.right(128).startsWith("TAG");
        const QByteArray audio = original.mid(oldSpace, original.size() - oldSpace - (hadV1 ? 128 : 0));

        FrmMP3TagsEditor* e = open(path);
        e->txtTitle->setText("A New Title");
        ASSERT_EQ(apply(e), QStringList{"Done."});

        const QByteArray written = readFile(path);
        const RawTag after = readV23(written);
        ASSERT_TRUE(after.found);
        const auto titles = framesWithId(after, "TIT2");
        ASSERT_EQ(titles.size(), 1u);
        EXPECT_EQ(titles[0].data, latin1Text("A New Title"));

        // Every frame of the file but the title, in order and byte for byte.
        std::vector<RawFrame> kept;
        for (const RawFrame& f : withoutId(after.frames, "TIT2")) {
            const bool wasThere = std::any_of(baseline.begin(), baseline.end(), [&](const RawFrame& b) { return b.id == f.id; });
            if (!wasThere) {
                EXPECT_TRUE(fromV1.contains(f.id)) << "unexpected new frame " << f.id.toStdString();
                continue;
            }
            kept.push_back(f);
        }
        EXPECT_TRUE(kept == withoutId(baseline, "TIT2"));

        // The audio after the tag, and an ID3v1 block at the end.
        EXPECT_EQ(written.mid(after.space(), audio.size()), audio);
        EXPECT_EQ(written.size(), after.space() + audio.size() + 128);
        EXPECT_EQ(v1Field(v1Of(written), 3, 30), "A New Title");

        e = open(path);
        EXPECT_EQ(e->txtTitle->text(), "A New Title");
    }
}

TEST_F(MP3TagsEditor, FilesItMustNotWriteAreLeftAsTheyWere)
{
    const QString empty = writeFile("empty.mp3", QByteArray());
    const QString text = writeFile("notes.mp3", QByteArray("just some words, no audio at all\n").repeated(20));
    const QString tiny = writeFile("tiny.mp3", QByteArray(100, 'x'));
    const QString readOnly = bothTags("readonly.mp3", text3("TIT2", "t"), v1Block("t", "", "", "", "", 1));
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    // Deleted between the load and Apply.
    const QByteArray goneBytes = tag(3, text3("TIT2", "x"), 10) + mpegAudio(4) + v1Block("x", "", "", "", "", 1);
    const QString missing = tempFolder() + "/gone.mp3";
    // A WAV named as an MP3, with an ID3v1 block some program put at its end.
    QByteArray wav("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xAC\0\0\x88\x58\x01\0\x02\0\x10\0data", 40);
    wav += le32(2000) + QByteArray(2000, '\0');
    const QString wave = writeFile("wave.mp3", wav + v1Block("t", "a", "", "", "", 1));
    // A tag whose size runs past the end of the file: the start of a cut file.
    const QString cut = writeFile("cut.mp3", tag(3, text3("TIT2", "x"), 5000).left(400));

    struct Case {
        QString path;
        int version;
        QString message;
        bool removeFirst;
        // Said in the window as the file is opened, Apply off.
        bool saidAtOpen = false;
    };
    const QString gone = " no longer exists: its tags were not written.(53)";
    const Case cases[] = {
        {empty, 2, notMp3Text(empty), false, true},
        {empty, 1, notMp3Text(empty), false, true},
        {text, 2, notMp3Text(text), false, true},
        {tiny, 1, notMp3Text(tiny), false, true},
        {missing, 2, missing + gone, true},
        {missing, 0, missing + gone, true},
        {missing, 1, missing + gone, true},
        {cut, 2, unwritableText(cut, "its ID3v2 tag runs past the end of the file"), false, true},
        {cut, 0, unwritableText(cut, "its ID3v2 tag runs past the end of the file"), false, true},
        {wave, 2, notMp3Text(wave), false, true},
        {wave, 0, notMp3Text(wave), false, true},
        {readOnly, 2, readOnly + " is read-only: its tags were not written.(70)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString() + " version " + std::to_string(c.version));
        if (c.removeFirst)
            writeFile("gone.mp3", goneBytes);
        const QByteArray before = readFile(c.path);
        FrmMP3TagsEditor* e = open(c.path, c.version);
        e->txtTitle->setText("Changed");
        if (c.removeFirst)
            QFile::remove(c.path);
        if (c.saidAtOpen) {
            EXPECT_EQ(e->lblStatus->text(), c.message);
            EXPECT_FALSE(e->cmdApply->isEnabled());
        } else {
            EXPECT_EQ(apply(e), QStringList{c.message});
        }
        if (c.removeFirst)
            EXPECT_FALSE(QFile::exists(c.path)) << "a missing file is not created";
        else
            EXPECT_EQ(readFile(c.path), before);
    }
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner);
}

// A WAV, a FLAC, an Ogg, an M4A or a WMA is no MP3 whatever MPEG frames its
// bytes hold, under its own name or named .mp3, with an ID3v2 tag in front of
// it or not: the editor says so as it opens it, Apply off; one that took an
// MP3's place after the open is refused at Apply. The file stays byte for
// byte, whichever tags the version choice writes.
TEST_F(MP3TagsEditor, AFileOfAnotherFormatIsToldAsItOpensAndRefusedAtApply)
{
    QString why;
    const std::vector<FormatFile> others = framesInOtherFormats(&why);
    ASSERT_FALSE(others.empty()) << why.toStdString();
    const QByteArray mp3 = tag(3, text3("TIT2", "t"), 64) + mpegAudio(12, 7) + v1Block("t", "", "", "", "", 1);
    for (const int version : {0, 2}) {
        for (const FormatFile& f : others) {
            SCOPED_TRACE(f.name + ", version " + std::to_string(version));
            for (const QString& name : {"other." + f.extension, QStringLiteral("other.mp3")}) {
                const QString path = writeFile(name, f.bytes);
                FrmMP3TagsEditor* e = open(path, version);
                EXPECT_EQ(e->lblStatus->text(), notMp3Text(path));
                EXPECT_FALSE(e->cmdApply->isEnabled());
                EXPECT_TRUE(readFile(path) == f.bytes) << name.toStdString() << " was written";
            }
            const QString path = writeFile("swapped.mp3", mp3);
            FrmMP3TagsEditor* e = open(path, version);
            ASSERT_TRUE(e->cmdApply->isEnabled());
            e->txtTitle->setText("Changed");
            ASSERT_EQ(std::rename(QFile::encodeName(writeFile("swapping.tmp", f.bytes)).constData(),
                                  QFile::encodeName(path).constData()),
                      0);
            EXPECT_EQ(apply(e), QStringList{path + " is not a valid MP3 file.(-2147217407)"});
            EXPECT_TRUE(readFile(path) == f.bytes) << "written after the swap";
        }
    }
}

TEST_F(MP3TagsEditor, AFailedTagWriteTakesTheNewBlockBack)
{
    // The ID3v2 tag must grow, so the file is rewritten; the rename fails.
    for (const bool hadV1 : {false, true}) {
        SCOPED_TRACE(hadV1);
        const QString path = writeFile("grow.mp3", tag(3, text3("TIT2", "t"), 0) + mpegAudio(6) +
                                                       (hadV1 ? v1Block("t", "", "", "", "", 3) : QByteArray()));
        const QByteArray before = readFile(path);
        FrmMP3TagsEditor* e = open(path);
        e->txtLyric->setPlainText(QString(3000, 'l'));
        tagio::setRenameFunction([](const char*, const char*) {
            errno = EACCES;
            return -1;
        });
        const QStringList shown = apply(e);
        tagio::setRenameFunction(nullptr);
        ASSERT_EQ(shown.size(), 1);
        EXPECT_TRUE(shown[0].endsWith("(70)")) << shown[0].toStdString();
        EXPECT_EQ(readFile(path), before);
    }
}

namespace {
std::atomic<bool> g_renamedOnGuiThread{true};
int recordingRename(const char* from, const char* to)
{
    g_renamedOnGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    return ::rename(from, to);
}
} // namespace

TEST_F(MP3TagsEditor, AFileIsRewrittenOffTheGuiThread)
{
    const QString path = writeFile("rewrite.mp3", tag(3, text3("TIT2", "t"), 0) + mpegAudio(6));
    FrmMP3TagsEditor* e = open(path, 1);
    e->txtLyric->setPlainText(QString(3000, 'l')); // the tag outgrows its space
    g_renamedOnGuiThread = true;
    tagio::setRenameFunction(&recordingRename);
    ASSERT_EQ(apply(e), QStringList{"Done."});
    EXPECT_FALSE(g_renamedOnGuiThread);
    EXPECT_EQ(open(path, 1)->txtLyric->toPlainText(), QString(3000, 'l'));
}

// A genre chosen or typed is written into both tags; one left alone stays
// as each tag holds it, the one the combo shows from the other tag too.
TEST_F(MP3TagsEditor, GenresAreWrittenAsChosenAndKeptWhenNotTouched)
{
    struct Case {
        const char* name;
        QByteArray tcon;   // the file's ID3v2 genre frame text, "" for none
        quint8 v1Genre;    // the file's ID3v1 genre
        const char* typed; // nullptr: the combo is not touched; a title is applied instead
        const char* shown;
        quint8 v1After;
        QByteArray tconAfter; // "" for no frame
    };
    const Case cases[] = {
        {"typed part of a name", "", 255, "Synth", "", 147, "(147)Synth Pop"},
        {"typed full name", "(17)", 17, "Folk", "Rock", 80, "(80)Folk"},
        {"typed text of its own", "", 255, "Chiptune", "", 255, "Chiptune"},
        {"emptied", "(17)", 17, "", "Rock", 255, ""},
        {"v1 genre without a name", "", 123, nullptr, "", 123, ""},
        {"v1 genre beyond the list", "", 200, nullptr, "", 200, ""},
        {"v2 free text", "Chiptune", 255, nullptr, "Chiptune", 255, "Chiptune"},
        {"v2 number without a name", "(123)", 255, nullptr, "", 255, "(123)"},
        {"v2 bare number", "17", 255, nullptr, "Rock", 255, "17"},
        {"v2 number with its own text", "(17)Hard", 17, nullptr, "Rock", 17, "(17)Hard"},
        {"v1 genre not touched: the v2 tag takes none", "", 9, nullptr, "Metal", 9, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray frames = text3("TIT2", "t") + (c.tcon.isEmpty() ? QByteArray() : text3("TCON", c.tcon));
        const QString path = bothTags("genre.mp3", frames, v1Block("t", "", "", "", "", c.v1Genre));
        FrmMP3TagsEditor* e = open(path);
        EXPECT_EQ(e->cboGenre->currentText(), c.shown);
        if (c.typed)
            e->cboGenre->setEditText(c.typed);
        else
            e->txtTitle->setText("other");
        ASSERT_EQ(apply(e), QStringList{"Done."});
        const QByteArray written = readFile(path);
        EXPECT_EQ(quint8(v1Of(written)[127]), c.v1After);
        const auto tcon = framesWithId(readV23(written), "TCON");
        if (c.tconAfter.isEmpty()) {
            EXPECT_TRUE(tcon.empty());
        } else {
            ASSERT_EQ(tcon.size(), 1u);
            EXPECT_EQ(tcon[0].data, latin1Text(c.tconAfter));
        }
    }
}

TEST_F(MP3TagsEditor, OnlyTheShownCommentIsEditedAndOtherFramesKeepTheirBytes)
{
    const QByteArray kept = frame(3, "COMM", QByteArray("\0engiTunNORM\0 0000", 18)) +
                            frame(3, "TPE1", utf16Text(QString::fromUtf8("Zoë"))) +
                            frame(3, "APIC", QByteArray("\0image/png\0\x03\0\x89PNG", 16)) +
                            frame(3, "PRIV", QByteArray("owner\0\x01\x02", 8)) +
                            frame(3, "TXXX", QByteArray("\0key\0value", 10)) + frame(3, "WOAR", "http://a.example") +
                            frame(3, "PCNT", QByteArray("\0\0\0\x07", 4));
    const QByteArray shown = frame(3, "COMM", QByteArray("\0eng\0old comment", 16));
    const QString path = bothTags("frames.mp3", kept + shown + text3("TCOP", "(c) someone"), QByteArray());

    FrmMP3TagsEditor* e = open(path, 1);
    EXPECT_EQ(e->txtDescription->toPlainText(), "old comment");
    EXPECT_EQ(e->txtArtist->text(), QString::fromUtf8("Zoë"));
    e->txtDescription->setPlainText("new comment");
    e->txtCopyright->clear(); // an emptied box removes its frame
    ASSERT_EQ(apply(e), QStringList{"Done."});

    const RawTag after = readV23(readFile(path));
    const std::vector<RawFrame> before = readV23(tag(3, kept)).frames;
    std::vector<RawFrame> others;
    for (const RawFrame& f : after.frames)
        if (!(f.id == "COMM" && f.data.mid(4, 1) == QByteArray(1, '\0')))
            others.push_back(f);
    EXPECT_TRUE(others == before);
    EXPECT_TRUE(framesWithId(after, "TCOP").empty());
    const auto comments = framesWithId(after, "COMM");
    ASSERT_EQ(comments.size(), 2u);
    EXPECT_TRUE(comments[1].data.endsWith("new comment"));
}

// Comments in two languages beside a described one: the box shows them as
// lines of one text. Applies that leave the box alone (untouched, then a
// title only) keep every comment frame as it was, in both tags; an edit of
// one line changes that comment only, in its own language.
TEST_F(MP3TagsEditor, SeveralCommentsKeepTheirFramesAndAnEditChangesOnlyItsPart)
{
    const RawFrame first{"COMM", 0, QByteArray("\0eng\0first", 10)};
    const RawFrame described{"COMM", 0, QByteArray("\0engiTunNORM\0 0000036C", 22)};
    const RawFrame second{"COMM", 0, QByteArray("\0deu\0second", 11)};
    const QByteArray frames = frame(3, "COMM", first.data) + frame(3, "COMM", described.data) +
                              frame(3, "COMM", second.data) + text3("TIT2", "t");
    const QString path = bothTags("comments.mp3", frames, v1Block("t", "", "", "", "v1 comment", 255));
    const std::vector<RawFrame> comments = {first, described, second};
    const auto v1Comment = [](const QByteArray& file) {
        const QByteArray field = v1Of(file).mid(97, 30);
        return field.left(field.indexOf('\0') < 0 ? field.size() : field.indexOf('\0')).trimmed();
    };

    FrmMP3TagsEditor* e = open(path);
    EXPECT_EQ(e->txtDescription->toPlainText(), "first\nsecond");
    kvaudio::TagTexts row;
    ASSERT_TRUE(kvaudio::AudioSource::readTags(path, &row));
    EXPECT_EQ(id3v2::commentsAsText(row.comment), e->txtDescription->toPlainText()) << "the box shows what the row shows";

    // Untouched (nothing is written), then a title only.
    for (const char* title : {"t", "New title"}) {
        SCOPED_TRACE(title);
        e->txtTitle->setText(title);
        ASSERT_EQ(apply(e), QStringList{title == QLatin1String("t") ? nothingWrittenText(path) : "Done."});
        const QByteArray written = readFile(path);
        EXPECT_EQ(framesWithId(readV23(written), "COMM"), comments);
        EXPECT_EQ(v1Comment(written), "v1 comment");
    }
    e = open(path);
    EXPECT_EQ(e->txtDescription->toPlainText(), "first\nsecond");

    // One line edited: that comment only, in its language.
    e->txtDescription->setPlainText("first\nzweite");
    ASSERT_EQ(apply(e), QStringList{"Done."});
    const QByteArray written = readFile(path);
    const std::vector<RawFrame> edited = {first, described, {"COMM", 0, QByteArray("\0deu\0zweite", 11)}};
    EXPECT_EQ(framesWithId(readV23(written), "COMM"), edited);
    EXPECT_EQ(v1Comment(written), "first\nzweite") << "ID3 v1 holds one text";
    EXPECT_EQ(open(path)->txtDescription->toPlainText(), "first\nzweite");
}

// A comment that an encoder kept in a user text frame named "comment": the
// box shows it, as the list row does, and an edit replaces it there, leaving
// one comment.
TEST_F(MP3TagsEditor, ACommentInAUserTextFrameIsShownAndEditedWhereItLies)
{
    const QByteArray frames = frame(3, "TXXX", QByteArray("\0comment\0from the encoder", 25)) + text3("TIT2", "t");
    const QString path = bothTags("usercomment.mp3", frames, QByteArray());
    FrmMP3TagsEditor* e = open(path, 1);
    EXPECT_EQ(e->txtDescription->toPlainText(), "from the encoder");
    kvaudio::TagTexts row;
    ASSERT_TRUE(kvaudio::AudioSource::readTags(path, &row));
    EXPECT_EQ(row.comment, "from the encoder");

    e->txtDescription->setPlainText("mine");
    ASSERT_EQ(apply(e), QStringList{"Done."});
    const RawTag after = readV23(readFile(path));
    EXPECT_TRUE(framesWithId(after, "COMM").empty()) << "no second comment";
    const auto user = framesWithId(after, "TXXX");
    ASSERT_EQ(user.size(), 1u);
    EXPECT_EQ(user[0].data, QByteArray("\0comment\0mine", 13));
    ASSERT_TRUE(kvaudio::AudioSource::readTags(path, &row));
    EXPECT_EQ(row.comment, "mine");
    EXPECT_EQ(open(path, 1)->txtDescription->toPlainText(), "mine");
}

TEST_F(MP3TagsEditor, TextBeyondLatin1IsKeptInVersionTwoAndMarkedInVersionOne)
{
    const QString path = bothTags("unicode.mp3", text3("TIT2", "t"), v1Block("t", "", "", "", "", 255));
    FrmMP3TagsEditor* e = open(path);
    const QString title = QString::fromUtf8("Ωmega 東京");
    e->txtTitle->setText(title);
    const QStringList shown = apply(e);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("Done.\n\n"));
    EXPECT_TRUE(shown[0].contains("ID3 v1 cannot hold some characters of Title")) << shown[0].toStdString();

    const QByteArray written = readFile(path);
    EXPECT_EQ(v1Field(v1Of(written), 3, 30), "?mega ??");
    const auto titles = framesWithId(readV23(written), "TIT2");
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(titles[0].data, utf16Text(title));
    EXPECT_EQ(open(path)->txtTitle->text(), title);
}

// What an Apply that writes the ID3v1 block says of the texts it cuts or
// holds with "?": only of the fields it writes, whatever the boxes show, and
// only what the block holds then.
TEST_F(MP3TagsEditor, TheNoteOfWhatId3v1CannotHoldNamesOnlyWhatTheApplyWrites)
{
    const QByteArray audio = mpegAudio(12, 7);
    const QString comment29 = "twenty-nine characters, here.";
    const QString comment30 = "a comment of thirty characters";
    ASSERT_EQ(comment29.size(), 29);
    ASSERT_EQ(comment30.size(), 30);
    const QString beyond = QString::fromUtf8("\xe6\x9d\xb1\xe4\xba\xac"); // Tokyo, in kanji
    // A block whose comment runs over the track's bytes, as older taggers leave it.
    const QByteArray longCommentBlock = v1Block("Title", "", "", "", comment30.toLatin1(), 17);
    const QString cut = "\n\nID3 v1 holds only the first %1 characters of %2.";
    const QString held = "\n\nID3 v1 cannot hold some characters of %1: it holds \"?\" in their place.";
    struct Row {
        const char* name;
        QByteArray file;
        int version; // 0 "ID3 v1", 1 "ID3 v2", 2 "ID3 v1+v2"
        // What is typed into the title, comment and year boxes (null: nothing).
        QString title, comment, year;
        QString told;
        // The block's title and comment fields after, blanks trimmed.
        QByteArray v1Title, v1Comment;
    };
    const QByteArray v1 = v1Block("t", "", "", "", "", 1);
    const QString none;
    const Row rows[] = {
        {"a comment of 29 characters, ID3 v1", audio + v1, 0, none, comment29, none,
         "Done." + cut.arg(28).arg("Comment"), "t", comment29.left(28).toLatin1()},
        {"a comment of 30 characters, ID3 v1+v2, the block made", tag(3, text3("TIT2", "t"), 64) + audio, 2, none,
         comment30, none, "Done." + cut.arg(28).arg("Comment"), "t", comment30.left(28).toLatin1()},
        {"a comment of 28 characters", audio + v1, 0, none, comment30.left(28), none, "Done.", "t",
         comment30.left(28).toLatin1()},
        {"a long comment, ID3 v2", audio + v1, 1, none, comment30, none, "Done.", "t", ""},
        {"a character beyond Latin-1 past the title's width", audio + v1, 0, QString(30, 'x') + beyond, none, none,
         "Done." + cut.arg(30).arg("Title"), QByteArray(30, 'x'), ""},
        {"a title beyond Latin-1 and a long comment", audio + v1, 0, beyond, comment29, none,
         "Done." + held.arg("Title") + cut.arg(28).arg("Comment"), "??", comment29.left(28).toLatin1()},
        {"a year typed as a date", audio + v1, 0, none, none, "2004-05-06", "Done." + cut.arg(4).arg("Year"), "t",
         ""},
        {"a long comment the block holds, left alone", audio + longCommentBlock, 0, "Title 2", none, none, "Done.",
         "Title 2", comment30.toLatin1()},
        {"the ID3v2 comment, left alone, in a block made from the boxes",
         tag(3, text3("TIT2", "t") + frame(3, "COMM", QByteArray("\0eng\0", 5) + comment30.toLatin1()), 64) + audio,
         2, "New", none, none, "Done." + cut.arg(28).arg("Comment"), "New", comment30.left(28).toLatin1()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString path = writeFile("note.mp3", r.file);
        FrmMP3TagsEditor* e = open(path, r.version);
        if (!r.title.isNull())
            e->txtTitle->setText(r.title);
        if (!r.comment.isNull())
            e->txtDescription->setPlainText(r.comment);
        if (!r.year.isNull())
            e->txtYear->setText(r.year);
        EXPECT_EQ(apply(e), QStringList{r.told});
        // A field as readers read it: up to its first zero byte, blanks trimmed.
        const auto field = [block = v1Of(readFile(path))](int at, int width) {
            const QByteArray f = block.mid(at, width);
            return f.left(f.indexOf('\0') < 0 ? width : f.indexOf('\0')).trimmed();
        };
        EXPECT_EQ(field(3, 30), r.v1Title);
        EXPECT_EQ(field(97, r.v1Comment.size() > 28 ? 30 : 28), r.v1Comment);
    }
}

// Another program writes the file between the load and Apply: its frames and
// its changes to boxes the user left alone stay; the user's edits win where
// the user edited. A hard-linked file is written in place, one inode for both names.
TEST_F(MP3TagsEditor, ApplyKeepsWhatAnotherProgramWroteSinceTheLoad)
{
    const QByteArray audio = mpegAudio(12, 7);
    const QByteArray ours = text3("TIT2", "t") + text3("TPE1", "artist") + text3("TALB", "album");
    const QString path = writeFile("shared.mp3", tag(3, ours, 600) + audio + v1Block("t", "artist", "album", "2000", "", 17));
    const QString link = path + ".link";
    QFile::remove(link);
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);

    FrmMP3TagsEditor* e = open(path);
    e->txtTitle->setText("Mine");

    // The other program's tag is larger, so the audio starts further on.
    const QByteArray theirs = text3("TIT2", "t") + text3("TPE1", "artist") + text3("TALB", "Their Album") +
                              text3("TBPM", "120") + text3("TKEY", "Am");
    {
        QFile f(path); // the same inode
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(tag(3, theirs, 900) + audio + v1Block("t", "artist", "Their Album", "2000", "", 17));
    }
    ASSERT_EQ(apply(e), QStringList{"Done."});

    const QByteArray written = readFile(path);
    const RawTag after = readV23(written);
    auto text = [&](const QByteArray& id) {
        const auto f = framesWithId(after, id);
        return f.size() == 1 ? f[0].data : QByteArray("<" + QByteArray::number(qulonglong(f.size())) + " frames>");
    };
    EXPECT_EQ(text("TBPM"), latin1Text("120"));
    EXPECT_EQ(text("TKEY"), latin1Text("Am"));
    EXPECT_EQ(text("TIT2"), latin1Text("Mine"));
    EXPECT_EQ(text("TALB"), latin1Text("Their Album"));
    EXPECT_EQ(v1Field(v1Of(written), 3, 30), "Mine");
    EXPECT_EQ(v1Of(written).mid(63, 30), v1Block("t", "artist", "Their Album", "2000", "", 17).mid(63, 30));
    EXPECT_EQ(written.mid(after.space(), audio.size()), audio);

    struct stat a {}, b {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(link).constData(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);
    EXPECT_EQ(readFile(link), written);
}

TEST_F(MP3TagsEditor, ApplyRefusesAFileWhoseAudioChangedSinceTheLoad)
{
    const QByteArray frames = text3("TIT2", "t");
    const QString path = writeFile("replaced.mp3", tag(3, frames, 200) + mpegAudio(12, 7));
    FrmMP3TagsEditor* e = open(path);
    e->txtTitle->setText("Mine");
    const QByteArray replaced = tag(3, frames, 200) + mpegAudio(12, 8);
    writeFile("replaced.mp3", replaced);

    testenv::ScriptedMessageBoxes boxes;
    clickApply(e);
    ASSERT_EQ(boxes.prompts().size(), 1);
    EXPECT_TRUE(boxes.prompts()[0].startsWith("The audio of " + path + " has changed since the file was opened"))
        << boxes.prompts()[0].toStdString();
    EXPECT_EQ(readFile(path), replaced);
}

// Another program rewrites the APE tag at the file's end between the load and
// Apply: that is no new audio, and the title is written beside it.
TEST_F(MP3TagsEditor, AnApeTagAnotherProgramRewroteIsNoNewAudio)
{
    auto ape = [](const QByteArray& album) {
        const QByteArray items = le32(quint32(album.size())) + le32(0) + "Album" + '\0' + album;
        auto block = [&](quint32 flags) {
            return QByteArray("APETAGEX") + le32(2000) + le32(quint32(items.size() + 32)) + le32(1) + le32(flags) +
                   QByteArray(8, '\0');
        };
        return block(0xA0000000u) + items + block(0x80000000u);
    };
    const QByteArray head = tag(3, text3("TIT2", "t"), 200) + mpegAudio(12, 7);
    const QByteArray v1 = v1Block("t", "", "", "", "", 1);
    const QString path = writeFile("ape.mp3", head + ape("Ours") + v1);
    FrmMP3TagsEditor* e = open(path);
    e->txtTitle->setText("Mine");
    const QByteArray theirs = ape("Their much longer album name");
    writeFile("ape.mp3", head + theirs + v1);

    ASSERT_EQ(apply(e), QStringList{"Done."});
    const QByteArray written = readFile(path);
    const RawTag after = readV23(written);
    ASSERT_EQ(framesWithId(after, "TIT2").size(), 1u);
    EXPECT_EQ(framesWithId(after, "TIT2")[0].data, latin1Text("Mine"));
    EXPECT_TRUE(written.mid(after.space(), written.size() - after.space() - 128) ==
                mpegAudio(12, 7) + theirs);
}

TEST_F(MP3TagsEditor, IsADialogToAssistiveTechnology)
{
    FrmMP3TagsEditor* e = g_frmMP3TagsEditor();
    e->show();
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(e);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Dialog);
    EXPECT_EQ(a->text(QAccessible::Name), "MP3 Tags Editor");
    // Enter in a box presses no button; Escape closes and unloads it like its close box.
    testenv::ScriptedDialogs dialogs;
    QTest::keyClick(e->txtTitle, Qt::Key_Return);
    EXPECT_TRUE(dialogs.requests().empty());
    QTest::keyClick(e, Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(g_frmMP3TagsEditorLoaded());
}

// A new window opens beside its owner, inside the screen that holds the owner.
TEST_F(MP3TagsEditor, OpensBesideItsOwnerInsideTheOwnersScreen)
{
    FrmMP3TagsEditor* e = g_frmMP3TagsEditor();
    QWidget owner;
    const QRect avail = owner.screen()->availableGeometry();
    const QSize size = e->frameGeometry().size();
    ASSERT_LT(size.width() + 300, avail.width());
    struct Case {
        const char* name;
        QRect owner;
        bool right;
    } cases[] = {
        {"room on the right", QRect(avail.topLeft() + QPoint(10, 10), QSize(150, 150)), true},
        {"near the bottom right corner",
         QRect(avail.bottomRight() - QPoint(199, 149), QSize(150, 150)), false},
        {"as wide as the screen", QRect(avail.topLeft() + QPoint(0, avail.height() - 80), QSize(avail.width(), 60)),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner.setGeometry(c.owner);
        PlaceBesideOwner(e, &owner);
        const QRect r(e->pos(), size);
        EXPECT_TRUE(avail.contains(r)) << r.x() << "," << r.y();
        if (c.right) {
            EXPECT_EQ(r.left(), owner.frameGeometry().right() + 1);
        } else if (r.width() <= owner.frameGeometry().left() - avail.left()) {
            EXPECT_LE(r.right(), owner.frameGeometry().left() - 1);
        }
    }
}

// The file is read for its tags, and read and written at Apply, on a worker:
// each is held on its gate while the window takes clicks. Until the load is
// back, Apply and the boxes take no input; while a write is out, neither do
// they nor the file and version choices. Closing is possible at any moment:
// a load still out is dropped, a write that has not yet taken its file is
// given up, and the window says so.
TEST_F(MP3TagsEditor, TheFileIsReadAndWrittenWithTheWindowAnswering)
{
    const QString path = bothTags("answering.mp3", text3("TIT2", "Old"), v1Block("Old", "", "", "", "", 1));
    HeldFileWork gate;
    FrmMP3TagsEditor* e = g_frmMP3TagsEditor();
    e->show();
    testenv::ScriptedDialogs dialogs;
    dialogs.choose({path});
    QSignalSpy shown(e, &FrmMP3TagsEditor::TagsShown);
    e->cmdSelectFile->click();
    ASSERT_TRUE(gate.waitHeld()) << "the load never reached its gate";
    EXPECT_EQ(gate.onWindowThread(), 0) << "the file was read on the window's thread";
    EXPECT_FALSE(e->cmdApply->isEnabled()) << "Apply takes input before the tags are loaded";
    EXPECT_FALSE(e->txtTitle->isEnabled());
    EXPECT_TRUE(e->cmdClose->isEnabled());
    gate.letGo();
    ASSERT_TRUE(until([&] { return shown.count() > 0; })) << "the tags never showed";
    EXPECT_EQ(e->txtTitle->text(), "Old");
    EXPECT_TRUE(e->cmdApply->isEnabled());

    for (const bool closeFirst : {false, true}) {
        SCOPED_TRACE(closeFirst ? "closed while the write is held" : "left open");
        const QString title = closeFirst ? "Closed" : "Open";
        e->txtTitle->setText(title);
        gate.stall();
        testenv::ScriptedMessageBoxes boxes;
        QSignalSpy ended(e, &FrmMP3TagsEditor::ApplyEnded);
        ASSERT_FALSE(gate.callWaitedForThem([e] { e->cmdApply->click(); }))
            << "Apply held the window until its write was done";
        ASSERT_TRUE(gate.waitHeld()) << "Apply did not write on a worker";
        EXPECT_EQ(gate.onWindowThread(), 0);
        for (QWidget* w : std::initializer_list<QWidget*>{e->cmdApply, e->txtTitle, e->cmdSelectFile, e->cboID3})
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        EXPECT_TRUE(boxes.prompts().isEmpty());
        if (closeFirst) {
            e->cmdClose->click();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_FALSE(g_frmMP3TagsEditorLoaded()) << "the window refused to close";
        }
        EXPECT_FALSE(quitFindsNothingLeft(0))
            << "a program quitting now would not wait for the Apply still held before its write";
        gate.letGo();
        if (closeFirst) {
            ASSERT_TRUE(workersEnded()) << "the write never ended";
        } else {
            ASSERT_TRUE(until([&] { return ended.count() > 0; })) << "Apply never ended";
            EXPECT_TRUE(e->cmdApply->isEnabled());
            EXPECT_TRUE(e->cboID3->isEnabled());
        }
        EXPECT_EQ(boxes.prompts(), closeFirst ? QStringList{givenUpText(path)} : QStringList{"Done."});
        EXPECT_TRUE(quitFindsNothingLeft(0)) << "the ended Apply still counts as a write under way";
        // Given up, the write leaves the file as the Apply before it left it.
        const QByteArray inFile = closeFirst ? "Open" : title.toLatin1();
        const QByteArray written = readFile(path);
        EXPECT_EQ(v1Field(v1Of(written), 3, 30), inFile);
        EXPECT_EQ(framesWithId(readV23(written), "TIT2").at(0).data, latin1Text(inFile));
    }
}

// A load still out when another file is chosen is dropped: the tag worker,
// which takes one request at a time, lets it go before the load chosen last,
// and Apply writes what the boxes show of the file chosen last. A load still
// out when the window closes is let go.
TEST_F(MP3TagsEditor, ALoadOvertakenByAnotherChoiceIsDropped)
{
    const QString first = bothTags("first.mp3", text3("TIT2", "First"), v1Block("First", "", "", "", "", 1));
    const QString second = bothTags("second.mp3", text3("TIT2", "Second"), v1Block("Second", "", "", "", "", 1));
    const QByteArray firstBytes = readFile(first);
    HeldFileWork gate;
    FrmMP3TagsEditor* e = g_frmMP3TagsEditor();
    testenv::ScriptedDialogs dialogs;
    dialogs.choose({first});
    e->cmdSelectFile->click();
    ASSERT_TRUE(gate.waitHeld()) << "the load never reached its gate";
    gate.letThrough();
    dialogs.choose({second});
    untilShown(e, [&] {
        e->cmdSelectFile->click();
        gate.releaseOne(); // the first load goes on, overtaken
    });
    EXPECT_EQ(e->txtTitle->text(), "Second");

    ASSERT_TRUE(workersEnded()) << "the first load never ended";
    EXPECT_EQ(e->sSourceFile->toPlainText(), second);
    EXPECT_EQ(e->txtTitle->text(), "Second");
    EXPECT_TRUE(e->cmdApply->isEnabled());
    e->txtArtist->setText("Artist");
    ASSERT_EQ(apply(e), QStringList{"Done."});
    const RawTag written = readV23(readFile(second));
    EXPECT_EQ(framesWithId(written, "TIT2").at(0).data, latin1Text("Second"));
    EXPECT_EQ(framesWithId(written, "TPE1").at(0).data, latin1Text("Artist"));
    EXPECT_EQ(readFile(first), firstBytes);

    gate.stall();
    dialogs.choose({first});
    e->cmdSelectFile->click();
    ASSERT_TRUE(gate.waitHeld()) << "the load never reached its gate";
    e->cmdClose->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(g_frmMP3TagsEditorLoaded()) << "the window refused to close";
    gate.letGo();
    EXPECT_TRUE(workersEnded()) << "the load never ended";
    EXPECT_EQ(readFile(first), firstBytes);
}

// A file with two names whose tag outgrows its space: both names show the
// new tags, on one inode.
TEST_F(MP3TagsEditor, AHardLinkedFileShowsItsNewTagsUnderEveryName)
{
    const QByteArray audio = mpegAudio(40, 6);
    const QString path = writeFile("linked.mp3", tag(3, text3("TIT2", "t"), 10) + audio + v1Block("t", "", "", "", "", 1));
    const QString link = path + ".link";
    QFile::remove(link);
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
    FrmMP3TagsEditor* e = open(path);
    e->txtLyric->setPlainText(QString(5000, 'l'));
    e->txtTitle->setText("Grown");
    ASSERT_EQ(apply(e), QStringList{"Done."});

    struct stat a {}, b {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(link).constData(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);
    const QByteArray written = readFile(link);
    const RawTag after = readV23(written);
    EXPECT_GT(after.space(), 5000);
    EXPECT_EQ(framesWithId(after, "TIT2").at(0).data, latin1Text("Grown"));
    EXPECT_EQ(written.mid(after.space(), audio.size()), audio);
    EXPECT_EQ(v1Field(v1Of(written), 3, 30), "Grown");
    EXPECT_TRUE(QDir(tagio::pendingWritesFolder()).isEmpty());
    QFile::remove(link);
}

namespace {

// A file whose tag is large enough for a write to be killed half way.
QByteArray killedWriteOriginal()
{
    QByteArray picture("\0image/png\0\x03\0", 13);
    for (int i = 0; picture.size() < 3'000'000; ++i)
        picture.append(char(i * 31 + (i >> 9)));
    return tag(3, text3("TIT2", "Old title") + frame(3, "APIC", picture), 1000) + mpegAudio(20, 4) +
           v1Block("Old title", "", "", "", "", 1);
}

// Links the file (so the write goes in place, under a journal) and kills a
// write of new titles with a part of the tag written.
void killWriteOfLinked(const QString& path, const QString& link)
{
    QFile::remove(link);
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
    QProcess probe;
    probe.start(QStringLiteral(KELVANE_TAG_WRITE_PROBE), {path, "titles", "3"});
    ASSERT_TRUE(probe.waitForFinished(60000));
    ASSERT_EQ(probe.exitStatus(), QProcess::CrashExit);
}

} // namespace

// A write killed half way through the tag of a hard-linked file (written in
// place under a journal, so that the link is kept): the next open rolls it
// back before reading, so the boxes show the old tags, and clears the copies
// of killed rewrites beside the file.
TEST_F(MP3TagsEditor, OpeningAFileAfterAKilledWriteShowsItsOldTagsAndLeavesNothingBehind)
{
    const QByteArray original = killedWriteOriginal();
    const QString path = writeFile("killed.mp3", original);
    const QString link = path + ".link";
    ASSERT_NO_FATAL_FAILURE(killWriteOfLinked(path, link));
    ASSERT_NE(readFile(path), original);
    const QString copy = writeFile(".killed.mp3.kvtag-Ab12Cd", "a rewrite's copy");

    FrmMP3TagsEditor* e = open(path);
    EXPECT_EQ(e->txtTitle->text(), "Old title");
    EXPECT_EQ(readFile(path), original);
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_TRUE(QDir(tagio::pendingWritesFolder()).isEmpty());
    EXPECT_EQ(readFile(link), original);
    QFile::remove(link);
}

// The same killed write, then another program changes the ID3 v1 title the
// write was changing: opening the file leaves that program's change as it
// is, and the window says once which file it was and where the saved bytes are.
TEST_F(MP3TagsEditor, AFileAnotherProgramChangedAfterAKilledWriteIsLeftAsItIsAndToldOnce)
{
    const QString path = writeFile("changed-since.mp3", killedWriteOriginal());
    const QString link = path + ".link";
    ASSERT_NO_FATAL_FAILURE(killWriteOfLinked(path, link));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(f.size() - 128 + 3));
        ASSERT_EQ(f.write("Their title"), 11);
    }
    const QByteArray theirs = readFile(path);

    QStringList told;
    {
        testenv::ScriptedMessageBoxes boxes;
        open(path);
        told = boxes.prompts();
    }
    ASSERT_EQ(told.size(), 1) << told.join(" | ").toStdString();
    EXPECT_TRUE(told.at(0).contains(path)) << told.at(0).toStdString();
    EXPECT_TRUE(told.at(0).contains("changed by another program")) << told.at(0).toStdString();
    EXPECT_EQ(readFile(path), theirs) << "recovery undid another program's change";
    EXPECT_TRUE(QDir(tagio::pendingWritesFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << "the journal stays pending";
    EXPECT_FALSE(QDir(tagio::pendingWritesFolder() + "/kept").isEmpty()) << "the saved bytes are gone";

    testenv::ScriptedMessageBoxes again;
    open(path);
    EXPECT_TRUE(again.prompts().isEmpty()) << "told twice";
    EXPECT_EQ(readFile(path), theirs);
    QFile::remove(link);
}

// Load A has run to its end and posted its tags, and B is chosen before the
// window takes them: A's tags are not shown, nor is Apply let loose on them;
// the boxes wait for B's.
TEST_F(MP3TagsEditor, ALoadPostedForAFileNoLongerChosenIsNotShown)
{
    const QString first = bothTags("posted-a.mp3", text3("TIT2", "First"), v1Block("First", "", "", "", "", 1));
    const QString second = bothTags("posted-b.mp3", text3("TIT2", "Second"), v1Block("Second", "", "", "", "", 1));
    HeldFileWork gate;
    FrmMP3TagsEditor* e = g_frmMP3TagsEditor();
    testenv::ScriptedDialogs dialogs;
    dialogs.choose({first});
    e->cmdSelectFile->click();
    ASSERT_TRUE(gate.waitHeld()) << "the load never reached its gate";
    // Load A goes on to its end without the window running its event loop.
    gate.releaseOne();
    const auto deadline = std::chrono::steady_clock::now() + testenv::kGateDeadline;
    while (TagWorker::requestsOut() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(TagWorker::requestsOut(), 0) << "load A never ended";

    dialogs.choose({second});
    e->cmdSelectFile->click();
    // Load B held at the gate, still without the event loop: let go before it
    // got there, it would stop at the gate after the test let it go.
    while (gate.waiting() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(gate.waiting(), 1) << "load B never reached its gate";
    QSignalSpy shown(e, &FrmMP3TagsEditor::TagsShown);
    QCoreApplication::sendPostedEvents(); // load A's tags arrive
    EXPECT_EQ(shown.count(), 0);
    EXPECT_EQ(e->sSourceFile->toPlainText(), second);
    EXPECT_EQ(e->txtTitle->text(), "") << "the tags of a file no longer chosen are shown";
    EXPECT_FALSE(e->cmdApply->isEnabled()) << "Apply takes input before the chosen file's tags are loaded";

    gate.letGo();
    ASSERT_TRUE(until([&] { return shown.count() > 0; })) << "load B never showed";
    EXPECT_EQ(e->txtTitle->text(), "Second");
    EXPECT_TRUE(e->cmdApply->isEnabled());
}

// Another program writes the file while the editor reads it: the read is
// done again, and the boxes show the tags the file holds.
TEST_F(MP3TagsEditor, AReadOverlappedByAWriteIsReadAgain)
{
    const QString path = bothTags("overlapped.mp3", text3("TIT2", "Before"), v1Block("Before", "", "", "", "", 1));
    const QByteArray written = tag(3, text3("TIT2", "After"), 64) + mpegAudio(12, 7) + v1Block("After", "", "", "", "", 1);
    std::atomic<int> reads{0};
    TagWorker::setReadHook([&] {
        if (reads++ == 0)
            writeFile("overlapped.mp3", written); // the same inode, a new length
    });
    FrmMP3TagsEditor* e = open(path);
    TagWorker::setReadHook({});
    EXPECT_GE(reads, 2) << "the file was read once";
    EXPECT_EQ(e->txtTitle->text(), "After");
}

namespace {
// Holds the first write step that comes (a write then holds its file's
// lock, its reads done and its change planned), until let go.
struct FirstWriteStep {
    static inline std::mutex mutex;
    static inline std::condition_variable cv;
    static inline bool armed = false, held = false, released = false, expired = false;

    static void hook()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!armed)
            return;
        armed = false;
        held = true;
        cv.notify_all();
        if (!cv.wait_for(lock, testenv::kGateDeadline, [] { return released; }))
            expired = true;
    }
    FirstWriteStep()
    {
        std::lock_guard<std::mutex> lock(mutex);
        armed = true;
        held = released = expired = false;
        tagio::setStepHook(&hook);
    }
    ~FirstWriteStep()
    {
        release();
        tagio::setStepHook(nullptr);
    }
    // Runs the event loop until a write holds here; fails at once when the
    // write that should come here has ended (workEnded; by default, when the
    // editor's workers have all ended).
    bool waitHeld(const std::function<bool()>& workEnded = {})
    {
        const auto isHeld = [] {
            std::lock_guard<std::mutex> lock(mutex);
            return held;
        };
        return until(isHeld, [&]() -> QString {
            if (workEnded && workEnded() && !isHeld())
                return "the write ended without reaching its first step";
            return {};
        }, bool(workEnded));
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        cv.notify_all();
    }
};
} // namespace

// Another write of the file holds it (a thread's here, as another window's
// or program's would): Apply waits, the window answering and naming the wait,
// then reads what the other write left and writes its own change beside it.
// The file is whole, its audio where it belongs, one inode for both names.
TEST_F(MP3TagsEditor, AnApplyWaitsForAnotherWriteOfTheFileAndKeepsBothChanges)
{
    for (const bool hardLinked : {true, false}) {
        SCOPED_TRACE(hardLinked ? "two names" : "one name");
        const QByteArray audio = mpegAudio(600, 3);
        const QString path = writeFile("queued.mp3", tag(3, text3("TIT2", "Old") + text3("TPE1", "Old artist"), 10) +
                                                         audio + v1Block("Old", "Old artist", "", "", "", 1));
        const QString link = path + ".link";
        QFile::remove(link);
        if (hardLinked) {
            ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
        }

        FrmMP3TagsEditor* e = open(path);
        EXPECT_EQ(e->txtTitle->text(), "Old");
        e->txtArtist->setText("Second");

        // The other write: a new title, and a tag that outgrows its space, so the audio moves.
        cMP3ID3v1 v1;
        cMP3ID3v2 v2;
        ASSERT_TRUE(v1.setMP3File(path));
        ASSERT_TRUE(v2.setMP3File(path));
        v1.setTitle("First");
        v2.setTitle("First");
        v2.setLyrics(QString(5000, 'l'));
        FirstWriteStep step;
        TagError first;
        std::atomic<bool> otherEnded{false};
        std::thread other([&] {
            first = tagio::updateTags(&v1, &v2);
            otherEnded = true;
        });
        const bool otherBegan = step.waitHeld([&] { return otherEnded.load(); });
        if (!otherBegan) {
            step.release();
            other.join();
            FAIL() << "the other write never began";
        }

        testenv::ScriptedMessageBoxes boxes;
        QSignalSpy ended(e, &FrmMP3TagsEditor::ApplyEnded);
        e->cmdApply->click();
        if (!statusSays(e, applyWaitText(path))) {
            step.release();
            other.join();
            FAIL() << "the wait was not named: " << e->lblStatus->text().toStdString();
        }
        EXPECT_EQ(e->lblStatus->accessibleName(), e->lblStatus->text());
        EXPECT_EQ(ended.count(), 0) << "the Apply ended while the other write still held the file";
        EXPECT_TRUE(e->cmdClose->isEnabled());
        step.release();
        other.join();
        EXPECT_FALSE(first.isError()) << first.Description.toStdString();
        ASSERT_TRUE(until([&] { return ended.count() > 0; })) << "the Apply never ended";
        EXPECT_EQ(boxes.prompts(), QStringList{"Done."});
        EXPECT_EQ(e->lblStatus->text(), "");
        ASSERT_TRUE(workersEnded());
        EXPECT_FALSE(FirstWriteStep::expired);

        const QByteArray written = readFile(path);
        const RawTag after = readV23(written);
        ASSERT_TRUE(after.found);
        EXPECT_EQ(framesWithId(after, "TIT2").at(0).data, latin1Text("First"));
        EXPECT_EQ(framesWithId(after, "TPE1").at(0).data, latin1Text("Second"));
        EXPECT_EQ(framesWithId(after, "USLT").size(), 1u);
        EXPECT_EQ(v1Field(v1Of(written), 3, 30), "First");
        EXPECT_EQ(v1Field(v1Of(written), 33, 30), "Second");
        EXPECT_TRUE(written.mid(after.space(), audio.size()) == audio) << "the audio moved or changed";
        EXPECT_EQ(written.size(), after.space() + audio.size() + 128);
        if (hardLinked) {
            struct stat a {}, b {};
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &a), 0);
            ASSERT_EQ(::stat(QFile::encodeName(link).constData(), &b), 0);
            EXPECT_EQ(a.st_ino, b.st_ino);
            EXPECT_EQ(a.st_nlink, 2u);
        }
        EXPECT_TRUE(QDir(tagio::pendingWritesFolder()).isEmpty());
        QFile::remove(link);
    }
}

// Another write holds the file past the wait: Apply says so and changes
// nothing; once that write is done, Apply writes.
TEST_F(MP3TagsEditor, ApplySaysWhenAnotherWriteHoldsTheFileTooLong)
{
    const QString path = bothTags("held.mp3", text3("TIT2", "Old"), v1Block("Old", "", "", "", "", 1));
    const QByteArray before = readFile(path);
    FrmMP3TagsEditor* e = open(path);
    e->txtTitle->setText("Mine");
    tagio::File other;
    ASSERT_EQ(tagio::lockForWrite(other, path), 0);
    const int previous = tagio::setLockWaitLimit(100);
    const QStringList shown = apply(e);
    tagio::setLockWaitLimit(previous);
    EXPECT_EQ(shown, QStringList{"Another write of " + path + " is under way: its tags were not written.(70)"});
    EXPECT_EQ(readFile(path), before);

    other.close();
    EXPECT_EQ(apply(e), QStringList{"Done."});
    EXPECT_EQ(v1Field(v1Of(readFile(path)), 3, 30), "Mine");
}

// Another program holds the file with flock(2) or an fcntl lock, and no cut
// write of ours names it: its tags show at once, without a wait. Apply waits
// for the file, naming the wait. A Close during that wait gives the write
// up, says so, and the file stays as it was once the holder lets go; left
// open, the window writes once the holder lets go, and says "Done.".
TEST_F(MP3TagsEditor, AFileAnotherProgramHoldsShowsAtOnceAndApplyNamesItsWait)
{
    const LongLockWait longWait;
    struct Case {
        const char* kind;
        bool closeWhileWaiting;
    };
    for (const Case c : {Case{"flock", true}, Case{"lockf", true}, Case{"lockf", false}}) {
        SCOPED_TRACE(std::string(c.kind) + (c.closeWhileWaiting ? ", closed while waiting" : ", left open"));
        const QString path = bothTags("held-by-other.mp3", text3("TIT2", "Old"), v1Block("Old", "", "", "", "", 1));
        const QByteArray before = readFile(path);
        LockHolder holder;
        ASSERT_TRUE(holder.start(path, c.kind)) << "the holder never took its lock";

        if (g_frmMP3TagsEditorLoaded())
            delete g_frmMP3TagsEditor();
        FrmMP3TagsEditor* e = g_frmMP3TagsEditor();
        {
            testenv::ScriptedDialogs dialogs;
            dialogs.choose({path});
            QSignalSpy shown(e, &FrmMP3TagsEditor::TagsShown);
            e->cmdSelectFile->click();
            ASSERT_TRUE(until([&] { return shown.count() > 0; }, [] {
                return tagio::writesWaitingForLock() > 0 ? QStringLiteral("the load waits for the holder") : QString();
            })) << "the tags waited for the holder";
        }
        EXPECT_EQ(e->txtTitle->text(), "Old");
        EXPECT_EQ(e->lblStatus->text(), "");

        e->txtTitle->setText("Mine");
        testenv::ScriptedMessageBoxes boxes;
        QSignalSpy ended(e, &FrmMP3TagsEditor::ApplyEnded);
        e->cmdApply->click();
        ASSERT_TRUE(statusSays(e, applyWaitText(path))) << e->lblStatus->text().toStdString();
        EXPECT_EQ(ended.count(), 0);
        EXPECT_TRUE(boxes.prompts().isEmpty());
        EXPECT_EQ(readFile(path), before);

        if (c.closeWhileWaiting) {
            e->cmdClose->click();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_FALSE(g_frmMP3TagsEditorLoaded()) << "the window refused to close";
            EXPECT_EQ(boxes.prompts(), QStringList{givenUpWaitingText(path)});
            // Given up, the write ends while the holder still holds the file:
            // a program quitting now need not wait for it.
            EXPECT_TRUE(QTest::qWaitFor([] { return TagWorker::requestsOut() == 0; }, kNextStepMs))
                << "the write still waits for the file after the close";
            EXPECT_TRUE(quitFindsNothingLeft(0));
            holder.release();
            ASSERT_TRUE(workersEnded());
            EXPECT_EQ(readFile(path), before) << "the write given up was written after all";
        } else {
            holder.release();
            ASSERT_TRUE(until([&] { return ended.count() > 0; })) << "Apply never ended";
            EXPECT_EQ(boxes.prompts(), QStringList{"Done."});
            EXPECT_EQ(e->lblStatus->text(), "");
            EXPECT_EQ(v1Field(v1Of(readFile(path)), 3, 30), "Mine");
        }
    }
}

// A cut write of ours names the file, and another program holds it: the
// load waits for the file to put the cut write right, naming the wait, and
// the old tags show once the holder lets go.
TEST_F(MP3TagsEditor, AFileACutWriteNamesIsWaitedForAndTheWaitNamed)
{
    const LongLockWait longWait;
    const QByteArray original = killedWriteOriginal();
    const QString path = writeFile("cut-and-held.mp3", original);
    const QString link = path + ".link";
    ASSERT_NO_FATAL_FAILURE(killWriteOfLinked(path, link));
    LockHolder holder;
    ASSERT_TRUE(holder.start(path, "flock")) << "the holder never took its lock";

    FrmMP3TagsEditor* e = g_frmMP3TagsEditor();
    testenv::ScriptedDialogs dialogs;
    dialogs.choose({path});
    QSignalSpy shown(e, &FrmMP3TagsEditor::TagsShown);
    e->cmdSelectFile->click();
    ASSERT_TRUE(statusSays(e, loadWaitText(path))) << e->lblStatus->text().toStdString();
    EXPECT_EQ(shown.count(), 0) << "the tags showed before the cut write was put right";
    EXPECT_FALSE(e->cmdApply->isEnabled());
    EXPECT_TRUE(e->cmdClose->isEnabled());

    holder.release();
    ASSERT_TRUE(until([&] { return shown.count() > 0; })) << "the tags never showed";
    EXPECT_EQ(e->txtTitle->text(), "Old title");
    EXPECT_EQ(e->lblStatus->text(), "");
    EXPECT_EQ(readFile(path), original);
    EXPECT_TRUE(QDir(tagio::pendingWritesFolder()).isEmpty());
    QFile::remove(link);
}

// The program quits (its main window's exit closes the editor) while Apply
// waits for a file another program holds: the write is given up and that
// said (on standard error: nobody is asked on the way out), and nothing is
// left for the quit to wait for.
TEST_F(MP3TagsEditor, QuittingWhileApplyWaitsForTheFileGivesTheWriteUpAndSaysSo)
{
    const LongLockWait longWait;
    pwtest::ListWindow lw([] { SetAllToolsOn(); });
    FrmMain* w = lw.w;
    const QString path = bothTags("quit-held.mp3", text3("TIT2", "Old"), v1Block("Old", "", "", "", "", 1));
    const QByteArray before = readFile(path);
    LockHolder holder;
    ASSERT_TRUE(holder.start(path, "lockf")) << "the holder never took its lock";

    w->SendCommand("MP3 Tags Editor");
    FrmMP3TagsEditor* e = g_frmMP3TagsEditor();
    {
        testenv::ScriptedDialogs dialogs;
        dialogs.choose({path});
        untilShown(e, [e] { e->cmdSelectFile->click(); });
    }
    e->txtTitle->setText("Mine");
    testenv::ScriptedMessageBoxes boxes;
    e->cmdApply->click();
    ASSERT_TRUE(statusSays(e, applyWaitText(path))) << e->lblStatus->text().toStdString();

    // A write that has not got its file kept for the quit would hold it as
    // long as the holder holds the file: once the quit says it waits, the
    // holder lets go so that the test goes on.
    bool keptForTheWait = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (keptForTheWait || !quitNotice())
            return;
        keptForTheWait = true;
        holder.release();
    });
    watch.start(0);
    EXPECT_TRUE(w->ExitWithoutAsking());
    // The way out as the program's top takes it: nobody is asked any more,
    // what the window tells goes to standard error.
    testing::internal::CaptureStderr();
    EXPECT_EQ(TakeTheWayOut(), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    watch.stop();
    EXPECT_FALSE(keptForTheWait) << "the quit waited for a write still waiting for another program's file";
    platform::forgetWayOut();
    g_bAppClosing = false;
    EXPECT_FALSE(frmMainLoaded());
    EXPECT_FALSE(g_frmMP3TagsEditorLoaded());
    EXPECT_EQ(boxes.prompts(), QStringList{});
    EXPECT_NE(said.find(givenUpWaitingText(path).toStdString()), std::string::npos) << said;
    EXPECT_TRUE(quitFindsNothingLeft(kNextStepMs)) << "the quit would wait for the write given up";
    holder.release();
    ASSERT_TRUE(workersEnded());
    EXPECT_EQ(readFile(path), before);
}

// A termination signal while Apply writes a tag that outgrows its space
// (the write held on a step once it has the file): the editor and the main
// window go at once, and the quit's one wait holds the program until the
// write has ended, saying after a while that it writes that file; a second
// signal meanwhile changes nothing. Once the write has ended, its end is
// told on standard error, as every box on the way out, and the program
// ends with 0; the file holds the new tags, its audio whole.
TEST_F(MP3TagsEditor, ASignalWhileApplyWritesEndsOnceTheWriteHasEndedWithTheWindowsGone)
{
    pwtest::ListWindow lw([] {
        SetAllToolsOn();
        g_bDisplayMSGWhenExit = false;
    });
    const QPointer<FrmMain> main(lw.w);
    main->show();
    const QByteArray audio = mpegAudio(600, 3);
    const QString path =
        writeFile("signal-write.mp3", tag(3, text3("TIT2", "Old"), 10) + audio + v1Block("Old", "", "", "", "", 1));
    FrmMP3TagsEditor* e = editOutgrowingTag(main, path);
    const QPointer<FrmMP3TagsEditor> editor(e);
    QuitOnTermination termination;
    ASSERT_TRUE(termination.catching());
    AskForWayOutOnTermination(termination);
    const ProgramTeller teller;
    FirstWriteStep step;
    e->cmdApply->click();
    ASSERT_TRUE(step.waitHeld()) << "the write never began";

    // Once the quit says it waits: what the user sees, then a second
    // signal, and some turns of the loop later the same; then the write
    // goes on.
    enum class Phase { Asked, Waiting, Released } phase = Phase::Asked;
    bool windowsWentFirst = false, changedBySecond = false;
    QString notice;
    int turns = 0;
    QStringList windowsWhileWaiting;
    const auto shownWindows = [] {
        QStringList out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                out << w->objectName();
        out.sort();
        return out;
    };
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (phase == Phase::Asked) {
            QWidget* shown = quitNotice();
            if (!shown)
                return;
            phase = Phase::Waiting;
            notice = shown->accessibleName();
            windowsWentFirst = (!editor || !editor->isVisible()) && (!main || !main->isVisible());
            windowsWhileWaiting = shownWindows();
            std::raise(SIGTERM);
        } else if (phase == Phase::Waiting && ++turns >= 20) {
            phase = Phase::Released;
            changedBySecond = shownWindows() != windowsWhileWaiting;
            step.release();
        }
    });
    watch.start(0);
    std::raise(SIGTERM);
    testing::internal::CaptureStderr();
    const int rc = RunToTheWayOut();
    const std::string said = testing::internal::GetCapturedStderr();
    watch.stop();
    step.release();

    ASSERT_EQ(phase, Phase::Released) << "the quit did not wait for the editor's write: " << said;
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(windowsWentFirst) << "a window stayed while the quit waited for the write";
    EXPECT_EQ(windowsWhileWaiting, QStringList{"lblQuitting"});
    EXPECT_EQ(notice, "Kelvane is finishing a tag write to " + path +
                          " before it quits. It quits by itself as soon as the write is done.");
    EXPECT_FALSE(changedBySecond) << "the second signal changed what the way out does";
    EXPECT_FALSE(editor) << "the editor stayed";
    EXPECT_FALSE(main) << "the main window stayed";
    EXPECT_NE(said.find(writtenText(path).toStdString()), std::string::npos) << "the write's end was not told: " << said;
    EXPECT_EQ(said.find("still under way"), std::string::npos) << said;
    EXPECT_FALSE(FirstWriteStep::expired);
    const QByteArray written = readFile(path);
    const RawTag after = readV23(written);
    ASSERT_TRUE(after.found);
    EXPECT_EQ(framesWithId(after, "TIT2").at(0).data, latin1Text("Written"));
    EXPECT_TRUE(written.mid(after.space(), audio.size()) == audio) << "the audio moved or changed";
    EXPECT_EQ(written.size(), after.space() + audio.size() + 128);
    EXPECT_TRUE(QDir(tagio::pendingWritesFolder()).entryList({"*.kvtag-journal"}, QDir::Files).isEmpty());
    platform::forgetWayOut();
    g_bAppClosing = false;
}

// After the load, a write of the file from another settings folder (another
// user's, or the program run with other settings) is cut short with the
// audio half moved: Apply says the file was left half written and where the
// bytes it replaced are kept, not that its audio changed, and writes nothing.
TEST_F(MP3TagsEditor, ApplyToAFileAnotherSettingsFoldersCutWriteLeftTornSaysSo)
{
    const QByteArray original = tag(3, text3("TIT2", "Old"), 10) + mpegAudio(400, 3) + v1Block("Old", "", "", "", "", 1);
    const QString path = writeFile("torn-elsewhere.mp3", original);
    const QString link = path + ".link";
    QFile::remove(link);
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
    FrmMP3TagsEditor* e = open(path);
    e->txtTitle->setText("Mine");

    const QString otherSettings = tempFolder() + "/other-settings";
    QDir(otherSettings).removeRecursively();
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", otherSettings);
    probe.setProcessEnvironment(env);
    // The ID3v2 tag outgrows its space: cut at its third step, the file is longer and its audio half moved.
    probe.start(QStringLiteral(KELVANE_TAG_WRITE_PROBE), {path, "grow", "3"});
    ASSERT_TRUE(probe.waitForFinished(60000));
    ASSERT_EQ(probe.exitStatus(), QProcess::CrashExit);
    const QByteArray torn = readFile(path);
    ASSERT_GT(torn.size(), original.size()) << "the cut write did not move the audio";

    const QStringList shown = apply(e);
    ASSERT_EQ(shown.size(), 1);
    // Whose write was cut, where its bytes are, and what to do: never "the audio has changed".
    EXPECT_TRUE(shown[0].startsWith(path + " was not written: a tag write to it by Kelvane with the configuration "
                                           "folder " + otherSettings + " was cut short, and only Kelvane with that "
                                           "folder can put the file right (the bytes it replaced are saved in " +
                                    otherSettings + "/kelvane/tag-writes/"))
        << shown[0].toStdString();
    EXPECT_TRUE(shown[0].endsWith("). Start Kelvane with XDG_CONFIG_HOME=" + otherSettings +
                                  " and open the file in its MP3 Tags Editor, then write its tags again.(75)"))
        << shown[0].toStdString();
    EXPECT_EQ(readFile(path), torn);
    QFile::remove(link);
    QDir(otherSettings).removeRecursively();
}

namespace {

// The program's own message boxes, shown for real (no scripted answers) and
// answered once each is open: what each said, and whether the window it
// belongs to was still there while it was open, once every deletion asked
// of that window meanwhile had had its chance to run. onOpen runs first,
// with the box open.
class RealBoxes {
public:
    explicit RealBoxes(std::function<void()> onOpen = {}) : m_onOpen(std::move(onOpen))
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { answerOpenBox(); });
        m_timer.start();
    }
    QStringList texts;
    int ownersGoneWhileOpen = 0;

private:
    void answerOpenBox()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || m_answering)
            return;
        m_answering = true;
        const QPointer<QMessageBox> open(box);
        const bool owned = box->parentWidget() != nullptr;
        const QPointer<QWidget> owner(box->parentWidget());
        texts << box->text();
        if (m_onOpen)
            m_onOpen();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if ((owned && !owner) || !open)
            ++ownersGoneWhileOpen;
        if (open) {
            if (QAbstractButton* ok = open->button(QMessageBox::Ok))
                ok->click();
            else
                open->reject();
        }
        m_answering = false;
    }
    std::function<void()> m_onOpen;
    QTimer m_timer;
    bool m_answering = false;
};

} // namespace

// Closed, or the program quit, while Apply writes a tag that outgrows its
// space (the write held on a step once it has the file), or the program
// quit over the box that tells the write's end: the window goes at once
// (in the last way, once its box is answered), the write goes on, and its
// end is told once, in a box of the program's own that names the file (on
// the way out, on standard error); the quit waits for the write. The file
// is whole.
TEST_F(MP3TagsEditor, ClosedOrQuitWhileApplyWritesTheWindowGoesAndTheEndIsToldWithoutIt)
{
    enum class Way { Close, Quit, CloseThenQuit, QuitOverTheBox };
    for (const Way way : {Way::Close, Way::Quit, Way::CloseThenQuit, Way::QuitOverTheBox}) {
        SCOPED_TRACE(way == Way::Close           ? "closed"
                     : way == Way::Quit          ? "quit"
                     : way == Way::CloseThenQuit ? "closed, then quit while it writes"
                                                 : "quit while the box of its end is open");
        pwtest::ListWindow lw([] {
            SetAllToolsOn();
            g_bDisplayMSGWhenExit = false;
        });
        const QPointer<FrmMain> main(lw.w);
        const QByteArray audio = mpegAudio(600, 3);
        const QString path = writeFile("closing-write.mp3", tag(3, text3("TIT2", "Old"), 10) + audio +
                                                                v1Block("Old", "", "", "", "", 1));
        FrmMP3TagsEditor* e = editOutgrowingTag(main, path);
        const QPointer<FrmMP3TagsEditor> editor(e);
        const ProgramTeller teller;
        // A window deleted while its own close has not returned leaves that
        // close running on a window gone: nothing the test can still end.
        bool inItsClose = false;
        QObject::connect(e, &QObject::destroyed, [&inItsClose] {
            if (!inItsClose)
                return;
            ADD_FAILURE() << "the window was deleted while its own close still ran";
            std::fflush(stdout);
            std::abort();
        });
        const auto quit = [&main] {
            if (main)
                main->SendCommand("Exit");
        };
        FirstWriteStep step;
        RealBoxes boxes(way == Way::QuitOverTheBox ? std::function<void()>(quit) : nullptr);
        e->cmdApply->click();
        ASSERT_TRUE(step.waitHeld()) << "the write never began";

        // Once the close or the quit is under way: whether the window has
        // gone (its deletion, asked, done), then the write goes on.
        bool goneWhileWriting = false;
        const auto letTheWriteGo = [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            goneWhileWriting = !editor;
            step.release();
        };
        switch (way) {
        case Way::Close:
        case Way::CloseThenQuit:
            QTimer::singleShot(0, [&] {
                if (way == Way::CloseThenQuit) {
                    QTimer::singleShot(0, letTheWriteGo);
                    quit();
                } else {
                    letTheWriteGo();
                }
            });
            inItsClose = true;
            e->cmdClose->click();
            inItsClose = false;
            break;
        case Way::Quit:
            QTimer::singleShot(0, letTheWriteGo);
            quit();
            break;
        case Way::QuitOverTheBox:
            step.release();
            break;
        }
        // A quit's way out, taken as the program's top takes it; what the
        // window tells on the way out goes to standard error.
        std::string saidOnTheWayOut;
        if (way == Way::QuitOverTheBox)
            ASSERT_TRUE(workersEnded()) << "the write never ended";
        if (way != Way::Close) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(TakeTheWayOut(), 0);
            saidOnTheWayOut = testing::internal::GetCapturedStderr();
        }
        ASSERT_TRUE(workersEnded()) << "the write never ended";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        platform::forgetWayOut();
        g_bAppClosing = false;

        if (way != Way::QuitOverTheBox)
            EXPECT_TRUE(goneWhileWriting) << "the window stayed while its write went on";
        if (way == Way::Close)
            EXPECT_EQ(boxes.texts, QStringList{writtenText(path)}) << "the write's end was not told once";
        else if (way == Way::QuitOverTheBox)
            EXPECT_EQ(boxes.texts, QStringList{"Done."}) << "the write's end was not told";
        else
            EXPECT_NE(saidOnTheWayOut.find(writtenText(path).toStdString()), std::string::npos)
                << "the write's end was not told: " << saidOnTheWayOut;
        if (way != Way::Close)
            EXPECT_EQ(boxes.texts.size(), way == Way::QuitOverTheBox ? 1 : 0) << "a box opened on the way out";
        EXPECT_EQ(boxes.ownersGoneWhileOpen, 0) << "the window went while its box was open";
        EXPECT_FALSE(editor) << "the window stayed after its write ended";
        EXPECT_EQ(main.isNull(), way != Way::Close) << "the quit did not end";
        EXPECT_FALSE(FirstWriteStep::expired);
        const QByteArray written = readFile(path);
        const RawTag after = readV23(written);
        ASSERT_TRUE(after.found);
        EXPECT_EQ(framesWithId(after, "TIT2").at(0).data, latin1Text("Written"));
        EXPECT_EQ(framesWithId(after, "USLT").size(), 1u);
        EXPECT_TRUE(written.mid(after.space(), audio.size()) == audio) << "the audio moved or changed";
        EXPECT_EQ(written.size(), after.space() + audio.size() + 128);
        EXPECT_EQ(v1Field(v1Of(written), 3, 30), "Written");
        if (main)
            UnloadMain();
    }
}
