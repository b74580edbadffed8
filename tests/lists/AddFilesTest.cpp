// Adding audio files to the shown list: the tests every path passes, the
// rows written, refusals, Cancel and closing the window, and the open dialog.
#include <QFileInfo>
#include <QPushButton>
#include <QApplication>
#include <sys/stat.h>
#include <QTimer>
#include <QTreeWidget>

#include "core/Dialogs.h"
#include "core/TimeText.h"
#include "lists/GridEditing.h"
#include "lists/frmStat.h"
#include "lists/ItemRow.h"
#include "platform/UserSettings.h"
#include "platform/WayOut.h"
#include "tests/components/audio/FaultyFiles.h"
#include "tests/components/audio/StalledReads.h"
#include "tests/lists/EditingFixture.h"

using namespace editing;

namespace {

class AddFilesTest : public EditingTest {};

TEST_F(AddFilesTest, UsableFilesBecomeMarkedRowsAndEveryUnreadableFileIsReported)
{
    show("Mine", {});
    const QString good = wav("My:Song?.wav", 2.6);
    const QString folder = audio + "folder.wav";
    QDir().mkpath(folder);
    const QString empty = audio + "empty.wav";
    writeBytes(empty, QByteArray());
    const QString corrupt = audio + "corrupt.mp3";
    writeBytes(corrupt, QByteArray("this is no audio at all, only text that claims to be an mp3 file").repeated(20));
    const QString unsupported = audio + "tone.ogg";
    writeBytes(unsupported, readBytes(good));
    const QString missing = audio + "gone.wav";
    g_sTagArtist = "  Band [DATE] ";
    g_sTagSong = "Song";

    testenv::ScriptedMessageBoxes boxes;
    FrmStat* stat = g_frmStat();
    QPointer<FrmStat> guard(stat);
    stat->AddFilesToList({good, folder, empty, corrupt, unsupported, missing}, w.cGrid1, w.Form(), true);

    // Every path that cannot become a row is reported; only extensions the filter lacks pass by without a word.
    EXPECT_EQ(boxes.prompts(), QStringList({"Cannot add " + folder, "Cannot add " + empty, "Cannot add " + corrupt,
                                            "Cannot add " + missing}));
    ASSERT_EQ(w.cGrid1->RowCount(), 1);
    EXPECT_EQ(icon(1, COL_INC), kIconMarked);
    EXPECT_EQ(icon(1, COL_TYPE), kIconAudio);
    EXPECT_EQ(cell(1, COL_ITEM_NAME), "MySong.wav");
    EXPECT_EQ(cell(1, COL_FILE), good);
    EXPECT_EQ(cell(1, COL_TIME), "00:00:03");
    EXPECT_EQ(cell(1, COL_RANGE), "All");
    EXPECT_EQ(cell(1, COL_RANGE_ALL), "1");
    EXPECT_EQ(cell(1, COL_RANGE_START_TIME), "");
    EXPECT_EQ(cell(1, COL_BYTES_SIZE), QString::number(QFileInfo(good).size()));
    EXPECT_EQ(cell(1, COL_SIZE), FormatFileSize(double(QFileInfo(good).size())));
    EXPECT_EQ(cell(1, COL_TAG_ARTIST), "  Band [DATE] ");
    EXPECT_EQ(cell(1, COL_TAG_TITLE), "Song");
    EXPECT_EQ(w.cGrid1->SelectedRow(), 1);
    EXPECT_EQ(w.cGrid1->SelectedCol(), 2);
    EXPECT_FALSE(w.picEmptyMsg->isVisible());
    EXPECT_EQ(w.statusPanel("Main"), "Ready.");
    // Every path moves the progress, skipped ones too: 6 of a range from 1 to 7.
    EXPECT_EQ(stat->cProgressBar1->ProgressMin(), 1);
    EXPECT_EQ(stat->cProgressBar1->ProgressMax(), 7);
    EXPECT_EQ(stat->cProgressBar1->ProgressValue(), 6);
    EXPECT_FALSE(g_frmStatLoaded());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

// The tags come with the rest of what a row shows of its file, from one
// opening of it.
TEST_F(AddFilesTest, TagsComeFromTheFileWhenTheOptionSaysSo)
{
    show("Mine", {});
    // The first row is the current one: the information grid reads its file too.
    const QString source = wav("src.wav", 1);
    QStringList tagged;
    for (const char* name : {"tagged.mp3", "tagged.wav"}) {
        tagged << audio + name;
        ASSERT_TRUE(fixtures::runFfmpeg({"-y", "-loglevel", "error", "-i", source, "-metadata", "artist=The Band",
                                         "-metadata", "title=First", "-metadata", "album=Live", tagged.last()}));
    }
    fixtures::FileOpens opens(tagged);
    ASSERT_TRUE(opens.ok());
    g_bCopyID3FromSource = true;
    g_sTagArtist = "default artist";
    testenv::ScriptedMessageBoxes boxes;
    g_frmStat()->AddFilesToList(QStringList{source} + tagged, w.cGrid1, w.Form(), false);
    ASSERT_EQ(w.cGrid1->RowCount(), 3);
    for (int row = 2; row <= 3; ++row) {
        const QString& file = tagged[row - 2];
        SCOPED_TRACE(file.toStdString());
        EXPECT_EQ(opens.of(file), 1);
        EXPECT_EQ(cell(row, COL_TAG_ARTIST), "The Band");
        EXPECT_EQ(cell(row, COL_TAG_TITLE), "First");
        EXPECT_EQ(cell(row, COL_TAG_ALBUM), "Live");
        EXPECT_EQ(cell(row, COL_TIME), "00:00:01");
        EXPECT_EQ(cell(row, COL_BYTES_SIZE), QString::number(QFileInfo(file).size()));
        EXPECT_EQ(w.cGrid1->CellValue(row, w.cGrid1->ColumnIndex(COL_CREATED)).toDateTime(),
                  GetFileCreatedDate(file));
    }
}

// A file becomes the same row whether it is added or a list naming it is
// loaded: the length rounded alike (halves to the even neighbour), its size,
// date and the seven tags in their columns.
TEST_F(AddFilesTest, AnAddedFileShowsAsTheListLoadShowsIt)
{
    const QString source = wav("half.wav", 2.5);
    QStringList files = {source, wav("odd.wav", 3.5)};
    files << audio + "tagged.mp3";
    ASSERT_TRUE(fixtures::runFfmpeg({"-y", "-loglevel", "error", "-i", source, "-metadata", "album=Al", "-metadata",
                                     "artist=Ar", "-metadata", "comment=Co", "-metadata", "genre=Jazz", "-metadata",
                                     "date=1999", "-metadata", "title=Ti", "-metadata", "track=4", files.last()}));
    g_bCopyID3FromSource = true;
    show("Added", {});
    testenv::ScriptedMessageBoxes boxes;
    g_frmStat()->AddFilesToList(files, w.cGrid1, w.Form(), false);
    ASSERT_EQ(w.cGrid1->RowCount(), files.size());
    QStringList keys = {COL_TIME, COL_SIZE, COL_BYTES_SIZE, COL_CREATED};
    for (int i = 0; i < kTagColumnCount; ++i)
        keys << TagColumnKey(i);
    QList<QStringList> added;
    for (int row = 1; row <= files.size(); ++row) {
        added << QStringList();
        for (const QString& key : keys)
            added.last() << cell(row, key);
    }
    EXPECT_EQ(added[0][0], "00:00:02");
    EXPECT_EQ(added[1][0], "00:00:04");
    EXPECT_EQ(cell(3, COL_TAG_GEN), "Jazz");

    show("Loaded", files);
    ASSERT_EQ(w.cGrid1->RowCount(), files.size());
    for (int row = 1; row <= files.size(); ++row)
        for (int k = 0; k < keys.size(); ++k)
            EXPECT_EQ(cell(row, keys[k]).toStdString(), added[row - 1][k].toStdString())
                << QFileInfo(files[row - 1]).fileName().toStdString() << ", " << keys[k].toStdString();
    EXPECT_TRUE(boxes.prompts().isEmpty());
}

// Files whose headers promise more or less audio than they hold, as streaming
// writers, cut downloads and odd encoders leave them, are added like any
// other, with the length they hold: what the ffmpeg command decodes from
// each, to the second (its whole seconds, a frame either way).
TEST_F(AddFilesTest, FilesWhoseHeadersMisstateTheirLengthAreAddedWithTheLengthTheyHold)
{
    show("Mine", {});
    QDir().mkpath(audio + "faulty");
    QList<fixtures::FaultyFile> files;
    QStringList paths;
    for (const fixtures::FaultyFile& f : fixtures::writeFaultyFiles(audio + "faulty")) {
        ASSERT_FALSE(f.path.isEmpty()) << f.name.toStdString();
        // Ogg is no type a list takes: its extension is not in the filter.
        if (f.path.endsWith(".ogg"))
            continue;
        files << f;
        paths << f.path;
    }
    testenv::ScriptedMessageBoxes boxes;
    g_frmStat()->AddFilesToList(paths, w.cGrid1, w.Form(), false);
    EXPECT_EQ(boxes.prompts(), QStringList());
    ASSERT_EQ(w.cGrid1->RowCount(), files.size());
    for (int i = 0; i < files.size(); ++i) {
        const fixtures::FaultyFile& f = files[i];
        SCOPED_TRACE(f.name.toStdString());
        const qint64 ms = fixtures::ffmpegDecodedMs(f);
        ASSERT_GT(ms, 0);
        const QStringList times = {TimeCellText(RoundHalfEven((ms - f.toleranceMs) / 1000.0)),
                                   TimeCellText(RoundHalfEven((ms + f.toleranceMs) / 1000.0))};
        EXPECT_TRUE(times.contains(cell(i + 1, COL_TIME))) << cell(i + 1, COL_TIME).toStdString() << " for "
                                                            << ms << " ms";
        EXPECT_EQ(cell(i + 1, COL_FILE), f.path);
        EXPECT_EQ(cell(i + 1, COL_SIZE), FormatFileSize(double(QFileInfo(f.path).size())));
    }
}

TEST_F(AddFilesTest, RowsFollowTheExistingOnesWithoutGapsAndTheSelectionFollowsTheOption)
{
    const QString a = wav("a.wav"), b = wav("b.wav"), c = wav("c.wav");
    show("Mine", {a});
    g_bSelectTheLastItem = true;
    testenv::ScriptedMessageBoxes boxes;
    // The same file twice gives two rows; a refused middle path leaves no gap.
    g_frmStat()->AddFilesToList({b, audio + "nothing.wav", c, c}, w.cGrid1, w.Form(), false);
    EXPECT_EQ(gridNames(), QStringList({"a.wav", "b.wav", "c.wav", "c.wav"}));
    EXPECT_EQ(w.cGrid1->SelectedRow(), 4);
    EXPECT_EQ(boxes.prompts().size(), 1);
}

TEST_F(AddFilesTest, AnEmptyCollectionStillUpdatesTheEmptyListPicture)
{
    show("Mine", {});
    w.picEmptyMsg->hide();
    g_frmStat()->AddFilesToList({}, w.cGrid1, w.Form(), false);
    EXPECT_EQ(w.cGrid1->RowCount(), 0);
    EXPECT_FALSE(w.picEmptyMsg->isHidden());
}

// Cancel, closing the window, or the way out (a signal) while a file is being
// added: that file's row is completed and no further file is read.
TEST_F(AddFilesTest, CancelAndClosingStopAtTheNextPath)
{
    enum Stop { Cancel, Close, WayOut };
    for (const Stop stop : {Cancel, Close, WayOut}) {
        SCOPED_TRACE(stop == Cancel ? "cancel" : stop == Close ? "close" : "the way out");
        show("Mine", {});
        QStringList paths;
        for (int i = 1; i <= 5; ++i)
            paths << wav(QStringLiteral("f%1.wav").arg(i));
        // The second path cannot be read: while its box is up, the user stops the work.
        paths[1] = audio + "missing.wav";
        QPointer<FrmStat> stat = g_frmStat();
        QStringList prompts;
        platform::MessageBoxHandler previous = platform::setMessageBoxHandler([&](const platform::MessageBoxRequest& r) {
            prompts << r.prompt;
            if (stop == Close)
                stat->close();
            else if (stop == Cancel)
                stat->cmdCancel->click();
            else
                platform::askForWayOut();
            return int(vbOK);
        });
        stat->AddFilesToList(paths, w.cGrid1, w.Form(), false);
        platform::setMessageBoxHandler(previous);
        EXPECT_EQ(prompts.size(), 1);
        EXPECT_EQ(gridNames(), QStringList({"f1.wav"}));
        EXPECT_FALSE(g_frmStatLoaded());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(stat.isNull());
        platform::forgetWayOut();
    }
}

TEST_F(AddFilesTest, SupportedExtensionsAreASubstringTestOverTheFilterText)
{
    FrmStat* stat = g_frmStat();
    const struct {
        const char* path;
        bool supported;
    } cases[] = {
        {"/m/song.mp3", true},   {"/m/SONG.MP3", true},       {"/m/a.wav", true},     {"/m/a.wma", true},
        {"/m/a.au", true},       {"/m/a.mpeg", true},         {"/m/noext", true},     {"/m/a.ogg", false},
        {"/m/a.flac", false},    {"/My.Music/song", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stat->SupportAudioFile(QString::fromUtf8(c.path)), c.supported) << c.path;
    UnloadStat();
}

TEST_F(AddFilesTest, LegalNamesLoseTheFirstOfEachForbiddenCharacterOnly)
{
    FrmStat* stat = g_frmStat();
    const std::pair<const char*, const char*> cases[] = {
        {"a:b:c.wav", "ab:c.wav"},
        {"?<>\\/*|x.mp3", "x.mp3"},
        {"he said \"hi\".wav", "he said \"hi\".wav"},
        {"plain.wav", "plain.wav"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(stat->getLegaName(QString::fromUtf8(in)), QString::fromUtf8(out));
    UnloadStat();
}

TEST_F(AddFilesTest, TheOpenDialogsChoiceIsAddedAndTheListFileHoldsTheNewRows)
{
    const QString a = wav("a.wav"), b = wav("b.wav");
    const QString hidden = wav(".hidden.wav");
    const QString empty = audio + "empty.wav";
    writeBytes(empty, QByteArray());
    show("Mine", {});
    testenv::ScriptedDialogs dialogs;
    dialogs.choose({a, hidden, empty, b});
    testenv::ScriptedMessageBoxes boxes;
    AddFiles();

    ASSERT_EQ(dialogs.requests().size(), 1u);
    EXPECT_EQ(dialogs.requests()[0].title, "Add audio files");
    EXPECT_TRUE(dialogs.requests()[0].multiSelect);
    // Hidden and empty files are not handed on, and nothing is said about them.
    EXPECT_TRUE(boxes.prompts().isEmpty());
    EXPECT_EQ(gridNames(), QStringList({"a.wav", "b.wav"}));
    EXPECT_EQ(namesInFile(listFile("Mine")), QStringList({"a.wav", "b.wav"}));
    EXPECT_EQ(GetSetting("Pelmora", "path", "last_path", ""), QDir::cleanPath(audio));
    EXPECT_EQ(w.statusPanel("Items List Properties"), GridSummaryText(w.cGrid1));

    // Cancelled: nothing changes.
    dialogs.cancel();
    const QByteArray before = readBytes(listFile("Mine"));
    AddFiles();
    ASSERT_TRUE(listSavesLanded());
    EXPECT_EQ(readBytes(listFile("Mine")), before);
    EXPECT_EQ(w.cGrid1->RowCount(), 2);
}

// Another list shown while files are added: a click cannot do it (the add
// window is modal); should the program show one, the add stops unsaved.
// Either way the other list's file is untouched.
TEST_F(AddFilesTest, ShowingAnotherListDuringAnAddNeverWritesIntoIt)
{
    for (const bool bByClick : {true, false}) {
        SCOPED_TRACE(bByClick ? "the user works on" : "other list shown by the program");
        const QString b1 = wav("b1.wav"), b2 = wav("b2.wav"), b3 = wav("b3.wav");
        const QString n1 = wav("new1.wav"), n2 = wav("new2.wav");
        show("B", {b1, b2, b3});
        const QByteArray bBefore = readBytes(listFile("B"));
        show("A", {}, {});
        // show() rewrote B's file empty: restore it as it was.
        writeBytes(listFile("B"), bBefore);
        setTree();
        cTreeView1_NodeClick(w.cTreeView1->Nodes().NodeItem(listFile("A")));
        const QByteArray aBefore = readBytes(listFile("A"));
        QMetaObject::Connection c = QObject::connect(w.cTreeView1, &cTreeView::NodeClick,
                                                     [](cTreeNode n) { cTreeView1_NodeClick(n); });
        w.Form()->show();

        testenv::ScriptedDialogs dialogs;
        dialogs.choose({n1, n2});
        testenv::ScriptedMessageBoxes boxes;
        bool modal = false;
        QTimer::singleShot(0, [&] {
            // Clicks on the main window cannot reach it while the add window is modal.
            modal = QApplication::activeModalWidget() && QApplication::activeModalWidget()->objectName() == "g_frmStat";
            if (!bByClick)
                cTreeView1_NodeClick(w.cTreeView1->Nodes().NodeItem(listFile("B")));
        });
        AddFiles();
        QObject::disconnect(c);

        ASSERT_TRUE(listSavesLanded());
        EXPECT_EQ(readBytes(listFile("B")), bBefore);
        EXPECT_TRUE(modal);
        if (bByClick) {
            EXPECT_EQ(namesInFile(listFile("A")), QStringList({"new1.wav", "new2.wav"}));
        } else {
            EXPECT_EQ(readBytes(listFile("A")), aBefore);
            EXPECT_EQ(gridNames(), QStringList({"b1.wav", "b2.wav", "b3.wav"}));
        }
        EXPECT_FALSE(AddFilesRunning());
    }
}

// A named pipe never reaches the audio reader: opening one without a writer
// would block for ever. Added, it is reported like a folder; as a list item,
// the list still loads and keeps its record.
TEST_F(AddFilesTest, APipeIsReportedAndNeverOpened)
{
    const QString good = wav("good.wav");
    const QString pipe = audio + "pipe.wav";
    QFile::remove(pipe);
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    show("Mine", {});
    testenv::ScriptedMessageBoxes boxes;
    g_frmStat()->AddFilesToList({pipe, good}, w.cGrid1, w.Form(), false);
    EXPECT_EQ(boxes.prompts(), QStringList({"Cannot add " + pipe}));
    EXPECT_EQ(gridNames(), QStringList({"good.wav"}));

    show("Piped", {pipe, good});
    EXPECT_EQ(gridNames(), QStringList({"good.wav"}));
    EXPECT_EQ(namesInFile(listFile("Piped")), QStringList({"pipe.wav", "good.wav"}));
}

// A WAV with 12.5 million empty chunks before its sound once froze the add
// for most of a minute. No file is read on the window's thread: the read is
// held until the window's timer has ticked through it. Let go, the refusal
// follows from the first KB of the file's 100 MB: it comes at once, however
// slow the machine.
TEST_F(AddFilesTest, AWavOfMillionsOfChunksIsRefusedAtOnceWithTheWindowAnswering)
{
    show("Mine", {});
    const QString chunky =
        fixtures::writeWavWithHole(audio + "chunky.wav", 1, 100'000'000, fixtures::WavHole::BeforeData);
    ASSERT_FALSE(chunky.isEmpty());
    const QString good = wav("good.wav");

    StalledReads opens;
    qint64 readWhenLetGo = -1, readWhenRefused = -1;
    int ticksWhileHeld = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (opens.stalled() > 0 && readWhenLetGo < 0 && ++ticksWhileHeld == 5) {
            readWhenLetGo = fixtures::bytesReadSoFar();
            opens.letThrough();
            opens.releaseOne();
        }
    });
    QStringList prompts;
    platform::MessageBoxHandler previous = platform::setMessageBoxHandler([&](const platform::MessageBoxRequest& r) {
        prompts << r.prompt;
        if (readWhenRefused < 0)
            readWhenRefused = fixtures::bytesReadSoFar();
        return int(vbOK);
    });
    ticker.start();
    g_frmStat()->AddFilesToList({chunky, good}, w.cGrid1, w.Form(), false);
    ticker.stop();
    platform::setMessageBoxHandler(previous);

    EXPECT_EQ(opens.onWindowThread(), 0) << "a file was opened on the window's thread";
    EXPECT_EQ(ticksWhileHeld, 5) << "the window did not answer while the file was read";
    ASSERT_GE(readWhenLetGo, 0);
    EXPECT_EQ(prompts, QStringList({"Cannot add " + chunky}));
    // Both files' reads together stay far below the 100 MB a walk through every chunk reads.
    EXPECT_LT(readWhenRefused - readWhenLetGo, 1 << 20) << "the refusal read far into the file";
    EXPECT_EQ(gridNames(), QStringList({"good.wav"}));
}

// Cancel clicked while a file's read is held (a dead mount): the add ends
// while the read still hangs, without that file's row.
TEST_F(AddFilesTest, CancelAnswersWhileAFileIsBeingRead)
{
    show("Mine", {});
    const QString a = wav("a.wav"), b = wav("b.wav");
    StalledReads opens;
    QPointer<FrmStat> stat = g_frmStat();
    QTimer clicker;
    clicker.setInterval(5);
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        if (opens.stalled() > 0 && stat)
            stat->cmdCancel->click();
    });
    clicker.start();
    testenv::ScriptedMessageBoxes boxes;
    stat->AddFilesToList({a, b}, w.cGrid1, w.Form(), false);
    clicker.stop();
    EXPECT_EQ(opens.stalled(), 1);
    EXPECT_EQ(opens.onWindowThread(), 0);
    EXPECT_EQ(w.cGrid1->RowCount(), 0);
    EXPECT_TRUE(boxes.prompts().isEmpty());
    EXPECT_FALSE(AddFilesRunning());
}

} // namespace
