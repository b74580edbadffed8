// The list loader over real audio files, and clearing a list.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTimer>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>

#include "core/TimeText.h"
#include "lists/ListFile.h"
#include "lists/ListLoader.h"
#include "tests/components/audio/AudioFixtures.h"
#include "tests/lists/ListsWindow.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestFiles.h"
#include "platform/WayOut.h"
#include "tests/lists/HeldOpens.h"
#include "tests/lists/ListRecords.h"
#include "tests/lists/StalledOpens.h"
#include "tests/lists/StallingShare.h"

namespace {

using testenv::readBytes;
using testenv::writeBytes;
using listrec::record;

class ListLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testenv::tempRoot() + "/Lists/";
        audio = testenv::tempRoot() + "/audio/";
        QDir().mkpath(dir);
        QDir().mkpath(audio);
        g_sItemsListDir = dir;
        g_bCopyID3FromSource = false;
        g_bSelectTheLastItem = false;
    }
    void TearDown() override
    {
        platform::forgetWayOut();
        SetListFileAnswerBoundMs(kAnswerBoundMs);
    }
    const int kAnswerBoundMs = ListFileAnswerBoundMs();

    // Writes the list file and shows it.
    cTreeNode show(const QString& name, const QByteArray& bytes)
    {
        writeBytes(dir + name, bytes);
        setTree();
        cTreeNode n = w.cTreeView1->Nodes().NodeItem(dir + name);
        cTreeView1_NodeClick(n);
        return n;
    }
    QString wav(const QString& name, double seconds)
    {
        return fixtures::writeToneWav(audio + name, seconds, 44100, 2, 16);
    }
    QString cell(int row, const QString& key) { return w.cGrid1->CellText(row, w.cGrid1->ColumnIndex(key)); }
    QVariant value(int row, const QString& key) { return w.cGrid1->CellValue(row, w.cGrid1->ColumnIndex(key)); }

    ListsWindow w;
    QString dir, audio;
};

TEST_F(ListLoaderTest, ShowsOnlyItemsWhoseFileOpensAndKeepsTheOthers)
{
    const QString a = wav("a.wav", 2.5);
    const QString b = audio + "b.mp3";
    ASSERT_TRUE(fixtures::runFfmpeg({"-i", wav("b-src.wav", 3.5), "-c:a", "libmp3lame", "-b:a", "128k", b}));
    const QString text = audio + "text.wav";
    writeBytes(text, "this is no audio at all, only some words that pretend to be a wave file");

    const QString missing = record("gone", audio + "missing.wav");
    const QString noAudio = record("text", text);
    const QString badMark = record("bad mark", a, {{"Inc", "x"}});
    const QString file = record("first", a, {{"COL_TAG_ARTIST", "Band"}}) + missing +
                         record("second", b, {{"Inc", "0"}}) + noAudio + badMark;
    const cTreeNode n = show("Mix.flst", (file + "\r\n").toUtf8());

    ASSERT_EQ(w.cGrid1->RowCount(), 2);
    EXPECT_EQ(cell(1, COL_ITEM_NAME), "first");
    EXPECT_EQ(cell(1, COL_TIME), "00:00:02"); // 2,500 ms: halves go to the even neighbour
    EXPECT_EQ(value(1, COL_BYTES_SIZE).toLongLong(), QFileInfo(a).size());
    EXPECT_EQ(cell(1, COL_SIZE), FormatFileSize(double(QFileInfo(a).size())));
    EXPECT_EQ(value(1, COL_CREATED).toDateTime(), GetFileCreatedDate(a));
    EXPECT_TRUE(value(1, COL_CREATED).toDateTime().isValid());
    EXPECT_EQ(cell(1, COL_RANGE), "All");
    EXPECT_EQ(cell(1, COL_TAG_ARTIST), "Band");
    EXPECT_EQ(w.cGrid1->CellIcon(1, 1), 1);
    EXPECT_EQ(w.cGrid1->CellIcon(1, 2), 3);
    EXPECT_EQ(cell(2, COL_ITEM_NAME), "second");
    EXPECT_EQ(cell(2, COL_TIME), "00:00:04"); // 3,500 ms plus the encoder's padding
    EXPECT_EQ(w.cGrid1->CellIcon(2, 1), 0);

    EXPECT_EQ(w.lblListName->text(), "Mix");
    EXPECT_FALSE(w.picEmptyMsg->isVisibleTo(&w.form));
    EXPECT_EQ(w.statusPanel("Main"), "Ready.");
    EXPECT_EQ(w.cGrid1->SelectedRow(), 1);
    EXPECT_EQ(w.cGridInfo->RowCount(), 9);
    EXPECT_TRUE(w.statusPanel("Items List Properties").startsWith("2 Items, "));
    EXPECT_FALSE(w.prgStatus->isVisibleTo(&w.form));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // A change of the shown rows is saved with the hidden records in their places.
    w.cGrid1->setCellIcon(2, 1, 1);
    ASSERT_TRUE(SaveGridToFile());
    ASSERT_TRUE(listSavesLanded());
    const QString saved = QString::fromUtf8(readBytes(dir + "Mix.flst"));
    const QString expected = record("first", a, {{"COL_TAG_ARTIST", "Band"}}) + missing + record("second", b) +
                             noAudio + badMark + "\r\n";
    EXPECT_EQ(saved, expected);
    EXPECT_EQ(n.NodeKey(), dir + "Mix.flst");
}

TEST_F(ListLoaderTest, RangesAndMarksAreReadAsTheRecordsSay)
{
    const QString a = wav("a.wav", 1);
    const QString file =
        record("range", a, {{"COL_RANGE_ALL", "0"}, {"COL_RANGE_START_TIME", "30"}, {"COL_RANGE_LENGTH_TIME", "60"}}) +
        record("whole", a, {{"COL_RANGE_ALL", "1"}, {"COL_RANGE_START_TIME", "30"}, {"COL_RANGE_LENGTH_TIME", "60"}}) +
        record("odd", a, {{"COL_RANGE_ALL", "yes"}}) +
        record("bad start", a, {{"COL_RANGE_ALL", "0"}, {"COL_RANGE_START_TIME", "soon"}}) +
        record("data", a, {{"Type", "Data"}}) + record("twice", a) + record("twice", a) +
        "<ITEM><Inc>1</Inc><col_file>" + a + "</col_file></ITEM>" +
        "<ITEM><COL_FILE>" + a + "</COL_FILE><Extra>x</Extra><Item Name>shuffled</Item Name><Inc>0</Inc></ITEM>";
    show("R.flst", (file + "\r\n").toUtf8());

    ASSERT_EQ(w.cGrid1->RowCount(), 7);
    EXPECT_EQ(cell(1, COL_RANGE), "00:00:30 - 00:01:30");
    EXPECT_EQ(cell(1, COL_RANGE_ALL), "0");
    EXPECT_EQ(cell(1, COL_RANGE_START_TIME), "30");
    EXPECT_EQ(cell(1, COL_RANGE_LENGTH_TIME), "60");
    for (int row : {2, 3}) {
        EXPECT_EQ(cell(row, COL_RANGE), "All");
        EXPECT_EQ(cell(row, COL_RANGE_ALL), "1");
        EXPECT_EQ(cell(row, COL_RANGE_START_TIME), "");
        EXPECT_EQ(cell(row, COL_RANGE_LENGTH_TIME), "");
    }
    EXPECT_EQ(cell(4, COL_ITEM_NAME), "data");
    EXPECT_EQ(w.cGrid1->CellIcon(4, 2), 4);
    EXPECT_EQ(cell(5, COL_ITEM_NAME), "twice");
    EXPECT_EQ(cell(6, COL_ITEM_NAME), "twice");
    EXPECT_EQ(cell(7, COL_ITEM_NAME), "shuffled");
    EXPECT_EQ(w.cGrid1->CellIcon(7, 1), 0);
    // The summary counts the range's length for the first row, the whole file for the others.
    EXPECT_EQ(w.statusPanel("Items List Properties"),
              QStringLiteral("7 Items, %1, 00:01:06").arg(FormatByteCount(7.0 * double(QFileInfo(a).size()))));
    // The record with a start that is no number, and the one whose file tag
    // is in the wrong case, are kept for the file.
    EXPECT_EQ(ShownListKeptRecords().size(), 2);
}

TEST_F(ListLoaderTest, ASavedListLoadsAndSavesToTheSameBytes)
{
    const QString a = wav("a.wav", 1);
    const QString b = wav("b.wav", 2);
    QMap<QString, QString> full{{"COL_RANGE_ALL", "0"},          {"COL_RANGE_START_TIME", "12"},
                                {"COL_RANGE_LENGTH_TIME", "34"},  {"COL_TAG_ALBUM", "Album ü"},
                                {"COL_TAG_ARTIST", "Artist <b>"}, {"COL_TAG_COMMENT", "Line 1\r\nLine 2"},
                                {"COL_TAG_GEN", "Rock"},          {"COL_TAG_YEAR", "1999"},
                                {"COL_TAG_TITLE", "Title & co"},  {"COL_TAG_TRACK", "7/12"}};
    const QByteArray bytes =
        (record("Nämé", a, full) + record("plain", b, {{"Inc", "0"}}) + "\r\n").toUtf8();
    show("Round.flst", bytes);
    ASSERT_EQ(w.cGrid1->RowCount(), 2);
    EXPECT_EQ(cell(1, COL_TAG_COMMENT), "Line 1\r\nLine 2");
    EXPECT_EQ(cell(1, COL_RANGE), "00:00:12 - 00:00:46");
    ASSERT_TRUE(SaveGridToFile());
    ASSERT_TRUE(listSavesLanded());
    // The one change: the comment's line break is now kept as references,
    // so the record stays on the file's one line.
    full["COL_TAG_COMMENT"] = "Line 1&#13;&#10;Line 2";
    const QByteArray saved = (record("Nämé", a, full) + record("plain", b, {{"Inc", "0"}}) + "\r\n").toUtf8();
    EXPECT_EQ(readBytes(dir + "Round.flst"), saved);
    show("Round.flst", saved);
    EXPECT_EQ(cell(1, COL_TAG_COMMENT), "Line 1\r\nLine 2");
    ASSERT_TRUE(SaveGridToFile());
    ASSERT_TRUE(listSavesLanded());
    EXPECT_EQ(readBytes(dir + "Round.flst"), saved);
}

// What the loader does not show goes back into the file as it stood: text
// before the first record, and a record whose mark is neither 0 nor 1 (never
// a third mark state in the grid).
TEST_F(ListLoaderTest, KeptTextIsWrittenBackExactly)
{
    const QString a = wav("a.wav", 1);
    const struct {
        const char* name;
        QString preamble;
        QString inc;
        int rows;
    } cases[] = {
        {"text before the first record", "written by hand\r\n", "1", 2},
        {"a mark of 2", "", "2", 1},
        {"a mark of -1", "", "-1", 1},
        {"a mark of 7 after text", "x", "7", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString odd = record("odd", a, {{"Inc", c.inc}});
        const QString file = c.preamble + record("first", a) + odd + "\r\n";
        show("Kept.flst", file.toUtf8());
        ASSERT_EQ(w.cGrid1->RowCount(), c.rows);
        for (int row = 1; row <= c.rows; ++row)
            EXPECT_EQ(w.cGrid1->CellIcon(row, 1), 1);
        w.cGrid1->setCellIcon(1, 1, 0);
        ASSERT_TRUE(SaveGridToFile());
        ASSERT_TRUE(listSavesLanded());
        EXPECT_EQ(QString::fromUtf8(readBytes(dir + "Kept.flst")),
                  c.preamble + record("first", a, {{"Inc", "0"}}) + odd + "\r\n");
    }
}

// A list file over a megabyte is not read whole in one go; in every form a
// file can take, its records, the text before them and the records the grid
// does not show come out as from a short one, and a save writes it back. A
// record's mark lies across the first megabyte's end, and the list's one
// accented letter across the second's.
TEST_F(ListLoaderTest, AListOverAMegabyteReadsAsAShortOne)
{
    const QString a = wav("a.wav", 1);
    constexpr qsizetype kMB = 1 << 20;
    auto size = [](const QString& text) { return text.toUtf8().size(); };
    QStringList records;
    std::vector<int> rowOf; // the row each record shows as, 0 for none
    int shown = 0, kept = 0;
    for (int i = 0; i < 5200; ++i) {
        if (i % 500 == 7) {
            records << record("odd", a, {{"Inc", "9"}});
            ++kept;
        } else if (i % 500 == 9) {
            records << record("gone", audio + "gone.wav");
            ++kept;
        } else {
            records << record(QStringLiteral("Name %1").arg(i), a, {{"COL_TAG_TITLE", "Title"}});
        }
        rowOf.push_back(records.back().contains("Name ") ? ++shown : 0);
    }
    // The text before the records, padded: record k's mark starts 3 bytes
    // before the first megabyte's end.
    QString preamble = "written by hand ";
    qsizetype at = size(preamble);
    int k = 0;
    while (at + size(records[k]) <= kMB - 3)
        at += size(records[k++]);
    preamble += QString(kMB - 3 - at, ' ');
    at = kMB - 3;
    // A name of record j padded so that its "é" starts a byte before the
    // second megabyte's end.
    int j = k;
    while (at + size(records[j]) <= 2 * kMB - 100 || rowOf[size_t(j)] == 0)
        at += size(records[j++]);
    const qsizetype nameAt = at + records[j].indexOf("<Item Name>") + 11;
    const QString accented = QString(2 * kMB - 1 - nameAt, 'x') + QStringLiteral("é");
    records[j] = record(accented, a, {{"COL_TAG_TITLE", "Title"}});
    const QString text = preamble + records.join(QString());
    ASSERT_EQ(text.toUtf8().indexOf("<ITEM>", kMB - 10), kMB - 3);
    ASSERT_EQ(text.toUtf8().indexOf("\xC3\xA9"), 2 * kMB - 1);

    const QByteArray utf8 = (text + "\r\n").toUtf8();
    const struct {
        const char* name;
        QByteArray bytes;
    } forms[] = {
        {"one line ending in CR LF, as the program writes it", utf8},
        {"Latin-1, its one letter past the second megabyte", (text + "\r\n").toLatin1()},
        {"a byte order mark", "\xEF\xBB\xBF" + utf8},
        {"ending in LF alone", (text + "\n").toUtf8()},
        {"no line end", text.toUtf8()},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        show("Long.flst", f.bytes);
        ASSERT_EQ(w.cGrid1->RowCount(), shown);
        if (rowOf[size_t(k)] > 0)
            EXPECT_EQ(cell(rowOf[size_t(k)], COL_ITEM_NAME), QStringLiteral("Name %1").arg(k));
        EXPECT_EQ(cell(rowOf[size_t(j)], COL_ITEM_NAME), accented);
        EXPECT_EQ(cell(shown, COL_TAG_TITLE), "Title");
        EXPECT_EQ(ShownListKeptRecords().size(), kept);
        EXPECT_TRUE(ShownListComplete());
        // Saved back whole, in the program's own form.
        ASSERT_TRUE(SaveGridToFile());
        ASSERT_TRUE(listSavesLanded());
        EXPECT_EQ(readBytes(dir + "Long.flst"), utf8);
    }
}

TEST_F(ListLoaderTest, EmptyListFilesShowTheEmptyListPicture)
{
    for (const QByteArray& bytes : {QByteArray(), QByteArray("\r\n")}) {
        w.picEmptyMsg->hide();
        w.lblAddorDrag->setText("Add or Drag and Drop audio files to here.");
        show("Empty.flst", bytes);
        EXPECT_EQ(w.cGrid1->RowCount(), 0);
        EXPECT_TRUE(w.picEmptyMsg->isVisibleTo(&w.form));
        EXPECT_EQ(w.lblEmptylist->text(), "Empty list.");
        EXPECT_EQ(w.lblAddorDrag->text(), "Add or Drag and Drop audio items to here.");
        EXPECT_EQ(w.statusPanel("Items List Properties"), "0 Items, 0 KB, 00:00:00");
        EXPECT_EQ(w.cGridInfo->RowCount(), 0);
        EXPECT_TRUE(w.cGrid1->Redraw());
        EXPECT_TRUE(ShownListKeptRecords().isEmpty());
        ASSERT_TRUE(SaveGridToFile());
        ASSERT_TRUE(listSavesLanded());
        EXPECT_EQ(readBytes(dir + "Empty.flst"), QByteArray("\r\n"));
    }
}

TEST_F(ListLoaderTest, TheOptionsChooseTheCurrentRowAndWhereTagsComeFrom)
{
    const QString src = wav("src.wav", 1);
    const QString tagged = audio + "tagged.mp3";
    ASSERT_TRUE(fixtures::runFfmpeg({"-i", src, "-c:a", "libmp3lame", "-metadata", "artist=File Artist", "-metadata",
                                     "title=File Title", "-metadata", "album=File Album", tagged}));
    QString file;
    for (int i = 1; i <= 5; ++i)
        file += record(QString::number(i), tagged, {{"COL_TAG_ARTIST", "List Artist"}, {"COL_TAG_YEAR", "1970"}});

    g_bSelectTheLastItem = true;
    g_bCopyID3FromSource = true;
    show("Tags.flst", file.toUtf8());
    ASSERT_EQ(w.cGrid1->RowCount(), 5);
    EXPECT_EQ(w.cGrid1->SelectedRow(), 5);
    EXPECT_EQ(cell(1, COL_TAG_ARTIST), "File Artist");
    EXPECT_EQ(cell(1, COL_TAG_TITLE), "File Title");
    EXPECT_EQ(cell(1, COL_TAG_ALBUM), "File Album");
    EXPECT_EQ(cell(1, COL_TAG_YEAR), "");

    g_bSelectTheLastItem = false;
    g_bCopyID3FromSource = false;
    cTreeView1_NodeClick(w.cTreeView1->SelectedNode());
    EXPECT_EQ(w.cGrid1->SelectedRow(), 1);
    EXPECT_EQ(cell(1, COL_TAG_ARTIST), "List Artist");
    EXPECT_EQ(cell(1, COL_TAG_YEAR), "1970");
}

// With tags taken from the files, a file holding no tag text at all (a WAV
// without tags) has nothing to give: the item keeps the texts typed for it,
// on show, after a save and at the next load.
TEST_F(ListLoaderTest, AFileWithoutTagTextsLeavesTheItemItsOwnTexts)
{
    const QString plain = wav("plain.wav", 1);
    const QMap<QString, QString> typed{{"COL_TAG_ARTIST", "Typed Artist"}, {"COL_TAG_TITLE", "Typed Title"},
                                       {"COL_TAG_YEAR", "2001"}};
    const QByteArray bytes = (record("plain", plain, typed) + "\r\n").toUtf8();
    g_bCopyID3FromSource = true;
    show("Typed.flst", bytes);
    ASSERT_EQ(w.cGrid1->RowCount(), 1);
    EXPECT_EQ(cell(1, COL_TAG_ARTIST), "Typed Artist");
    EXPECT_EQ(cell(1, COL_TAG_TITLE), "Typed Title");
    EXPECT_EQ(cell(1, COL_TAG_YEAR), "2001");

    // An edit saves the list: the texts stay in it, and come back at the next load.
    w.cGrid1->setCellIcon(1, 1, 0);
    ASSERT_TRUE(SaveGridToFile());
    ASSERT_TRUE(listSavesLanded());
    QMap<QString, QString> unmarked = typed;
    unmarked["Inc"] = "0";
    EXPECT_EQ(QString::fromUtf8(readBytes(dir + "Typed.flst")), record("plain", plain, unmarked) + "\r\n");
    cTreeView1_NodeClick(w.cTreeView1->SelectedNode());
    EXPECT_EQ(cell(1, COL_TAG_ARTIST), "Typed Artist");
}

// A row's file is opened once for all the row shows of it: its length, size,
// date and, with the tags taken from the files, its tags, whatever its kind.
// A file two items name is opened once for both.
TEST_F(ListLoaderTest, EachFileIsOpenedOnceForAllItsRowShows)
{
    // The current row's file is read again by the information grid.
    const QString current = wav("current.wav", 1);
    const QString src = wav("src.wav", 2.2);
    const QStringList tags = {"-metadata", "title=Own Title", "-metadata", "artist=Own Artist"};
    const struct {
        const char* name;
        QStringList codec;
    } kinds[] = {
        {"info.wav", {}},
        {"tagged.mp3", {"-c:a", "libmp3lame", "-write_id3v1", "1"}},
        {"tagged.ogg", {"-c:a", "libvorbis"}},
        {"tagged.wma", {"-c:a", "wmav2"}},
    };
    QStringList files;
    QString list = record("current", current);
    for (const auto& k : kinds) {
        const QString f = audio + k.name;
        ASSERT_TRUE(fixtures::runFfmpeg(QStringList{"-i", src} + k.codec + tags + QStringList{f})) << k.name;
        files << f;
        list += record(k.name, f, {{"COL_TAG_TITLE", "List Title"}});
    }
    list += record("again", files[1]);
    fixtures::FileOpens opens(files);
    ASSERT_TRUE(opens.ok());

    g_bCopyID3FromSource = true;
    show("Once.flst", (list + "\r\n").toUtf8());
    ASSERT_EQ(w.cGrid1->RowCount(), int(files.size()) + 2);
    for (int i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].toStdString());
        const int row = i + 2;
        EXPECT_EQ(opens.of(files[i]), 1);
        EXPECT_EQ(cell(row, COL_TIME), "00:00:02");
        EXPECT_EQ(cell(row, COL_BYTES_SIZE), QString::number(QFileInfo(files[i]).size()));
        EXPECT_EQ(value(row, COL_CREATED).toDateTime(), GetFileCreatedDate(files[i]));
        EXPECT_EQ(cell(row, COL_TAG_TITLE), "Own Title");
        EXPECT_EQ(cell(row, COL_TAG_ARTIST), "Own Artist");
    }
    EXPECT_EQ(cell(int(files.size()) + 2, COL_TAG_TITLE), "Own Title");
}

// A list long enough to reach the grid in several batches: the summary counts
// every row once, as a walk over the whole grid does.
TEST_F(ListLoaderTest, TheSummaryOfALongListCountsEveryRowOnce)
{
    const double lengths[] = {1.2, 2.7, 3.3, 4.8, 10.2};
    const qint64 seconds[] = {1, 3, 3, 5, 10};
    QStringList files;
    for (int f = 0; f < 5; ++f)
        files << fixtures::writeToneWav(audio + QStringLiteral("s%1.wav").arg(f), lengths[f], 8000, 1, 16);
    const int rows = 3 * kLoadRowBatch + kLoadRowBatch / 2;
    QString list;
    qint64 totalSeconds = 0, totalBytes = 0;
    for (int i = 0; i < rows; ++i) {
        const int f = i % 5;
        QMap<QString, QString> fields{{"Inc", i % 3 == 0 ? "0" : "1"}};
        if (i % 7 == 0) {
            fields["COL_RANGE_ALL"] = "0";
            fields["COL_RANGE_START_TIME"] = "0";
            fields["COL_RANGE_LENGTH_TIME"] = QString::number(i % 50);
            totalSeconds += i % 50;
        } else {
            totalSeconds += seconds[f];
        }
        totalBytes += QFileInfo(files[f]).size();
        list += record(QString::number(i), files[f], fields);
    }
    show("Long.flst", (list + "\r\n").toUtf8());

    ASSERT_EQ(w.cGrid1->RowCount(), rows);
    const std::string summary = w.statusPanel("Items List Properties").toStdString();
    EXPECT_EQ(summary, QStringLiteral("%1 Items, %2, %3")
                           .arg(rows)
                           .arg(FormatByteCount(double(totalBytes)))
                           .arg(TimeCellText(totalSeconds))
                           .toStdString());
    EXPECT_EQ(summary, GridSummaryText(w.cGrid1).toStdString());
}

TEST_F(ListLoaderTest, ARootEmptiesTheGridOnlyAndAPlayingItemStopsFirst)
{
    const QString a = wav("a.wav", 1);
    const cTreeNode list = show("A.flst", (record("a", a) + "\r\n").toUtf8());
    ASSERT_EQ(w.cGrid1->RowCount(), 1);
    w.picEmptyMsg->hide();

    cTreeView1_NodeClick(g_nodItemsLists);
    EXPECT_EQ(w.cGrid1->RowCount(), 0);
    EXPECT_EQ(w.lblListName->text(), "A");
    EXPECT_FALSE(w.picEmptyMsg->isVisibleTo(&w.form));
    // The emptied grid is not the list: it is never saved over it.
    cTreeNode(list).setNodeSelected(true);
    EXPECT_FALSE(SaveGridToFile());
    EXPECT_EQ(readBytes(dir + "A.flst"), (record("a", a) + "\r\n").toUtf8());

    w.playing = true;
    cTreeView1_NodeClick(list);
    EXPECT_EQ(w.stops, 1);
    EXPECT_EQ(w.cGrid1->RowCount(), 1);

    // While a load runs, another one returns at once.
    setListLoading(true);
    cTreeView1_NodeClick(g_nodItemsLists);
    EXPECT_EQ(w.cGrid1->RowCount(), 1);
    setListLoading(false);
}

// While a load waits on an audio file slow to answer, the window goes on:
// its timers run, its progress bar shows the records passed so far, and saves
// are refused, so the file stays as it was.
TEST_F(ListLoaderTest, ALongLoadKeepsTheWindowGoingAndSavesNothingMeanwhile)
{
    // The file answers when the test says, however long that takes.
    SetListFileAnswerBoundMs(600000);
    const QString a = wav("a.wav", 0.5);
    QString file;
    // Records that open no file come first: the load passes them, then waits.
    for (int i = 0; i < 1500; ++i)
        file += record(QString::number(i), a, {{"Inc", "x"}});
    for (int i = 0; i < 1500; ++i)
        file += record(QString::number(i), a);
    writeBytes(dir + "Long.flst", (file + "\r\n").toUtf8());
    setTree();

    StalledOpens stalled;
    int ticks = 0;
    int refusedSaves = 0;
    long progressSeen = 0;
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!IsListLoading() || stalled.waited() == 0 || stalled.released())
            return;
        ++ticks;
        refusedSaves += SaveGridToFile() ? 0 : 1;
        progressSeen = std::max(progressSeen, w.prgStatus->ProgressValue());
        // The bar has come up to the record that waits: the file answers.
        if (ticks >= 3 && progressSeen >= 1500)
            stalled.release();
    });
    timer.start();
    cTreeView1_NodeClick(w.cTreeView1->Nodes().NodeItem(dir + "Long.flst"));
    timer.stop();

    EXPECT_EQ(w.cGrid1->RowCount(), 1500);
    EXPECT_GE(ticks, 3);
    EXPECT_EQ(refusedSaves, ticks);
    EXPECT_GE(progressSeen, 1500);
    EXPECT_EQ(w.prgStatus->ProgressMax(), 3000);
    EXPECT_EQ(stalled.onWindowThread(), 0);
    EXPECT_EQ(readBytes(dir + "Long.flst"), (file + "\r\n").toUtf8());
}

// Audio files on a share that stopped: their opens never return. Each is
// waited for as long as the bound, then passed over: the rows after it come,
// its records stay in the list (a save writes them back in their places), the
// status bar names it, and the load ends with its reads still stuck: no
// thread of the load is waited for. The window goes on meanwhile. Past two
// rounds of the load's threads stuck, the share is taken as gone: the files
// not read by then are not waited for, their records kept too.
TEST_F(ListLoaderTest, FilesThatDoNotAnswerArePassedOverAndTheRowsAfterThemCome)
{
    const int threads = std::min(std::max(1, QThread::idealThreadCount()), 8);
    const QString a = wav("a.wav", 1);
    const QString b = wav("b.wav", 2);
    const struct {
        const char* name;
        int heldFiles;
        QStringList order; // "a", "b", or "h<k>" for held file k
        int rows;
        QString note; // %1: held file 0; %2: the files passed over as not answering
    } cases[] = {
        {"one file, named twice, between rows", 1, {"a", "h0", "b", "h0", "a"}, 3,
         "The file %1 does not answer: its items stay in the list, not shown."},
        {"two files, one first", 2, {"h0", "a", "h1", "b"}, 2,
         "%2 files do not answer, %1 among them: their items stay in the list, not shown."},
        {"more than two rounds of the load's threads", 2 * threads + 2, {}, 2,
         "%2 files do not answer, %1 among them: their items stay in the list, not shown. So do 2 items whose files "
         "were not read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList held;
        for (int k = 0; k < c.heldFiles; ++k)
            held << wav(QStringLiteral("held%1.wav").arg(k), 1);
        QStringList order = c.order;
        if (order.isEmpty()) {
            order << "a" << "b";
            for (int k = 0; k < c.heldFiles; ++k)
                order << QStringLiteral("h%1").arg(k);
        }
        QString file;
        for (int i = 0; i < order.size(); ++i) {
            const QString& o = order[i];
            const QString path = o == "a" ? a : o == "b" ? b : held[o.mid(1).toInt()];
            file += record(QStringLiteral("item %1").arg(i), path);
        }
        const QByteArray bytes = (file + "\r\n").toUtf8();
        writeBytes(dir + "Share.flst", bytes);
        setTree();

        HeldOpens opens(held);
        if (!opens.ok())
            GTEST_SKIP() << "holding an open needs fanotify's permission events (CAP_SYS_ADMIN)";
        SetListFileAnswerBoundMs(1000);
        int ticksWhileHeld = 0;
        QTimer timer;
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (IsListLoading() && opens.arrived() > 0)
                ++ticksWhileHeld;
        });
        timer.start();
        cTreeView1_NodeClick(w.cTreeView1->Nodes().NodeItem(dir + "Share.flst"));
        timer.stop();

        // Back with every held open still waiting.
        EXPECT_FALSE(opens.released());
        EXPECT_GE(opens.arrived(), 1);
        EXPECT_GE(ticksWhileHeld, 3);
        EXPECT_FALSE(IsListLoading());
        ASSERT_EQ(w.cGrid1->RowCount(), c.rows);
        QStringList shown;
        for (int row = 1; row <= c.rows; ++row)
            shown << cell(row, COL_ITEM_NAME);
        QStringList expected;
        for (int i = 0; i < order.size(); ++i)
            if (!order[i].startsWith('h'))
                expected << QStringLiteral("item %1").arg(i);
        EXPECT_EQ(shown, expected);
        const int passedOver = std::min(c.heldFiles, 2 * threads);
        EXPECT_EQ(w.statusPanel("Main").toStdString(),
                  QString(c.note).replace("%1", held[0]).replace("%2", QString::number(passedOver)).toStdString());
        EXPECT_TRUE(ShownListComplete());
        EXPECT_FALSE(ShownListReadOnly());

        // An edit saves the list with the records of the held files in their places.
        w.cGrid1->setCellIcon(1, 1, 0);
        ASSERT_TRUE(SaveGridToFile());
        ASSERT_TRUE(listSavesLanded());
        const int firstShown = int(order.indexOf(QRegularExpression("^[ab]$")));
        const QString marked = record(QStringLiteral("item %1").arg(firstShown), order[firstShown] == "a" ? a : b);
        QString unmarked = marked;
        unmarked.replace("<Inc>1</Inc>", "<Inc>0</Inc>");
        EXPECT_EQ(QString::fromUtf8(readBytes(dir + "Share.flst")), QString(file).replace(marked, unmarked) + "\r\n");
    }
}

// A list whose own file does not answer (a share that stopped): the load
// waits for it no longer than the bound, counted from the read's start or
// its last answer (a chunk's read: from its start), the window going on
// meanwhile. The rows read so far stay, the status bar and the empty-list
// picture name the file, and the list is read-only: no save and no clear
// writes over it.
TEST_F(ListLoaderTest, AListFileThatDoesNotAnswerEndsItsLoadAndIsNeverWrittenOver)
{
    StallingShare share;
    SetListFileAnswerBoundMs(300);
    const QString a = wav("a.wav", 0.5);
    const QString small = (record("a", a) + "\r\n");
    // A list over a megabyte is passed over once for where its records lie,
    // a megabyte at a time (the last two bytes first), then read again a
    // chunk of records at a time: its file stops answering after that pass.
    QString big;
    for (int i = 0; big.size() < (5 << 19); ++i)
        big += record(QStringLiteral("item %1").arg(i), a);
    big += "\r\n";
    const int passOverReads = 1 + int((big.toUtf8().size() + (1 << 20) - 1) >> 20);
    const struct {
        const char* name;
        QString file;                 // the list file, as the tree sees it
        QByteArray bytes;             // written where it is not on the share
        HeldOpens::Held held;
        int letThrough;
    } cases[] = {
        {"its look, on a share", share.mount() + "look/stall-stat-look.flst", {}, HeldOpens::Held::Opens, 0},
        {"its read, on a share", share.mount() + "read/stall-read-read.flst", {}, HeldOpens::Held::Opens, 0},
        {"its open", dir + "Open.flst", small.toUtf8(), HeldOpens::Held::Opens, 0},
        {"a read after its first pass", dir + "Long.flst", big.toUtf8(), HeldOpens::Held::Reads, passOverReads},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool onShare = c.file.startsWith(share.mount());
        if (onShare && !share.ok()) {
            std::printf("skipped: %s\n", qPrintable(share.why()));
            continue;
        }
        g_sItemsListDir = QFileInfo(c.file).path() + "/";
        if (onShare) {
            const QString backing = share.backing() + c.file.mid(share.mount().size());
            QDir().mkpath(QFileInfo(backing).path());
            writeBytes(backing, "");
        } else {
            writeBytes(c.file, c.bytes);
        }
        setTree();
        const cTreeNode n = w.cTreeView1->Nodes().NodeItem(c.file);
        ASSERT_TRUE(n);
        {
            HeldOpens held(onShare ? QStringList() : QStringList{c.file}, c.held, c.letThrough);
            if (!onShare && !held.ok())
                GTEST_SKIP() << "holding a read needs fanotify's permission events (CAP_SYS_ADMIN)";
            int ticks = 0;
            QTimer timer;
            timer.setInterval(0);
            QObject::connect(&timer, &QTimer::timeout, [&] { ticks += IsListLoading() ? 1 : 0; });
            timer.start();
            cTreeView1_NodeClick(n);
            timer.stop();

            if (!onShare) {
                EXPECT_GE(held.arrived(), 1);
            }
            EXPECT_FALSE(held.released());
            EXPECT_GE(ticks, 3) << "the window did not go on while the load waited";
            EXPECT_FALSE(IsListLoading());
            EXPECT_FALSE(ShownListComplete());
            EXPECT_TRUE(ShownListReadOnly());
            const QString note = "The file " + c.file + " does not answer: " +
                                 (w.cGrid1->RowCount() > 0 ? "the list is shown as far as it was read, read-only."
                                                           : "the list is not shown.");
            EXPECT_EQ(w.statusPanel("Main").toStdString(), note.toStdString());
            EXPECT_EQ(w.lblAddorDrag->text(), note);
            EXPECT_FALSE(SaveGridToFile());
            DoClearTheList();
            EXPECT_EQ(ShownListPath(), c.file);
        }
        if (!onShare) {
            EXPECT_EQ(readBytes(c.file), c.bytes);
        }
    }
}

// The bound the program sets itself: a file on a share that stopped (an
// audio file of the list, or the list file itself) is passed over after a
// second or more, so that a cold disk's file is waited for, and well before
// a user would take the window for hung. A load still waiting past that
// fails at once.
TEST_F(ListLoaderTest, TheProgramsOwnBoundPassesAStalledFileOverWithinSeconds)
{
    const QString a = wav("a.wav", 0.5);
    const QString h = wav("held.wav", 0.5);
    const QString list = dir + "Share.flst";
    writeBytes(list, (record("a", a) + record("held", h) + "\r\n").toUtf8());
    setTree();
    const struct {
        const char* name;
        QString held;
        QString note;
    } cases[] = {
        {"an audio file of the list", h, "The file " + h + " does not answer: its items stay in the list, not shown."},
        {"the list file", list, "The file " + list + " does not answer: the list is not shown."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldOpens opens({c.held});
        if (!opens.ok())
            GTEST_SKIP() << "holding an open needs fanotify's permission events (CAP_SYS_ADMIN)";
        QElapsedTimer took;
        bool waitedTooLong = false;
        QTimer timer;
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (IsListLoading() && took.elapsed() >= 10000 && !opens.released()) {
                waitedTooLong = true;
                opens.release();
            }
        });
        timer.start();
        took.start();
        cTreeView1_NodeClick(w.cTreeView1->Nodes().NodeItem(list));
        const qint64 ms = took.elapsed();
        timer.stop();
        EXPECT_GE(opens.arrived(), 1);
        EXPECT_FALSE(waitedTooLong) << "still waiting for the file after " << ms << " ms";
        EXPECT_GE(ms, 1000) << "a file that only woke slowly is not waited for";
        EXPECT_EQ(w.statusPanel("Main").toStdString(), c.note.toStdString());
    }
}

// Past two rounds of the load's threads stuck in files that do not answer,
// the share is taken as gone: no audio file is read any more, and every
// record of a long list (many chunks of records, more stuck files than the
// load has threads) still comes and is kept, so the load ends and a save
// writes the list back as it was.
TEST_F(ListLoaderTest, ALongListPastMoreStuckFilesThanThreadsStillEnds)
{
    const int threads = std::min(std::max(1, QThread::idealThreadCount()), 8);
    QStringList held;
    QString file;
    for (int k = 0; k < 3 * threads + 4; ++k) {
        held << wav(QStringLiteral("stuck%1.wav").arg(k), 0.2);
        file += record(QStringLiteral("stuck %1").arg(k), held.back());
    }
    // Records that need no file, for many chunks.
    for (int i = 0; i < 20 * 256; ++i)
        file += record(QStringLiteral("item %1").arg(i), audio + "none.wav", {{"Inc", "x"}});
    const QByteArray bytes = (file + "\r\n").toUtf8();
    writeBytes(dir + "Stuck.flst", bytes);
    setTree();
    HeldOpens opens(held);
    if (!opens.ok())
        GTEST_SKIP() << "holding an open needs fanotify's permission events (CAP_SYS_ADMIN)";
    SetListFileAnswerBoundMs(200);
    cTreeView1_NodeClick(w.cTreeView1->Nodes().NodeItem(dir + "Stuck.flst"));

    EXPECT_FALSE(opens.released());
    EXPECT_FALSE(IsListLoading());
    EXPECT_TRUE(ShownListComplete());
    EXPECT_EQ(w.cGrid1->RowCount(), 0);
    EXPECT_EQ(w.statusPanel("Main").toStdString(),
              QStringLiteral("%1 files do not answer, %2 among them: their items stay in the list, not shown. So do "
                             "%3 items whose files were not read.")
                  .arg(2 * threads)
                  .arg(held[0])
                  .arg(held.size() - 2 * threads)
                  .toStdString());
    ASSERT_TRUE(SaveGridToFile());
    ASSERT_TRUE(listSavesLanded());
    EXPECT_EQ(readBytes(dir + "Stuck.flst"), bytes);
}

// The way out leaves a load where it is, whenever it comes: the load returns
// at once, even while a file does not answer, its rows so far shown; the list
// counts as not read whole, so neither a save nor the clearing the exit may do
// writes over its file. A node clicked on the way out loads nothing.
TEST_F(ListLoaderTest, TheWayOutLeavesALoadWhereItIs)
{
    const QString a = wav("a.wav", 0.5);
    const QString h = wav("held.wav", 0.5);
    QString file;
    for (int i = 0; i < 3000; ++i)
        file += record(QString::number(i), a);
    // The load cannot end before the way out: it would wait for this file.
    file += record("held", h);
    for (int i = 0; i < 10; ++i)
        file += record(QStringLiteral("after %1").arg(i), a);
    const QByteArray bytes = (file + "\r\n").toUtf8();
    writeBytes(dir + "Long.flst", bytes);
    writeBytes(dir + "Other.flst", (record("other", a) + "\r\n").toUtf8());
    setTree();

    const struct {
        const char* name;
        bool atTheHeldFile; // else as soon as rows come
    } cases[] = {{"while rows come", false}, {"while a file does not answer", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetShownList();
        HeldOpens opens({h});
        if (!opens.ok())
            GTEST_SKIP() << "holding an open needs fanotify's permission events (CAP_SYS_ADMIN)";
        // Only the way out ends the wait for the held file.
        SetListFileAnswerBoundMs(600000);
        bool asked = false;
        int ticksAfter = 0;
        QTimer timer;
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (!IsListLoading())
                return;
            if (asked) {
                // The load went on after the way out: it is let go, and fails.
                if (++ticksAfter > 3)
                    opens.release();
                return;
            }
            const bool due = c.atTheHeldFile ? opens.arrived() > 0 && w.prgStatus->ProgressValue() >= 3000
                                             : w.prgStatus->ProgressValue() > 0;
            if (due) {
                asked = true;
                platform::askForWayOut();
            }
        });
        timer.start();
        cTreeView1_NodeClick(w.cTreeView1->Nodes().NodeItem(dir + "Long.flst"));
        timer.stop();

        ASSERT_TRUE(asked);
        EXPECT_LE(ticksAfter, 3);
        EXPECT_FALSE(opens.released());
        EXPECT_FALSE(IsListLoading());
        // Never past the held file.
        if (c.atTheHeldFile)
            EXPECT_EQ(w.cGrid1->RowCount(), 3000);
        else
            EXPECT_LE(w.cGrid1->RowCount(), 3000);
        EXPECT_FALSE(ShownListComplete());
        EXPECT_FALSE(SaveGridToFile());
        DoClearTheList();
        EXPECT_EQ(readBytes(dir + "Long.flst"), bytes);
        const int rows = w.cGrid1->RowCount();
        cTreeView1_NodeClick(w.cTreeView1->Nodes().NodeItem(dir + "Other.flst"));
        EXPECT_EQ(w.cGrid1->RowCount(), rows);
        EXPECT_EQ(ShownListPath(), dir + "Long.flst");
        platform::forgetWayOut();
    }
}

// Every thread of a load runs one step below the window, the same step for
// all: a thread started by one already lowered must not sink further, where a
// busy machine would leave it (and the load) almost no processor.
TEST_F(ListLoaderTest, EveryThreadOfALoadRunsOneStepBelowTheWindow)
{
    const int threads = std::min(std::max(1, QThread::idealThreadCount()), 8);
    QString file;
    for (int i = 0; i < 2 * threads; ++i)
        file += record(QString::number(i), wav(QStringLiteral("t%1.wav").arg(i), 0.2));
    writeBytes(dir + "Threads.flst", (file + "\r\n").toUtf8());
    setTree();
    errno = 0;
    const int windowNice = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
    ASSERT_EQ(errno, 0);
    const int oneStepBelow = std::min(windowNice + 5, 19);
    if (oneStepBelow == windowNice)
        GTEST_SKIP() << "the tests run at the lowest priority already";

    // Each open on a lowered thread is held until every thread of the load
    // has come with one, so that all of them are seen; a thread that never
    // comes fails the test after 10 s rather than hanging it. Opens at the
    // window's own priority (the information grid's read) are only noted.
    struct Seen {
        std::mutex m;
        std::condition_variable cv;
        std::map<pid_t, int> nice; // by thread
        int lowered() const
        {
            return int(std::count_if(nice.begin(), nice.end(), [&](const auto& t) { return t.second != window; }));
        }
        int window = 0;
    };
    auto seen = std::make_shared<Seen>();
    seen->window = windowNice;
    kvaudio::setSourceOpenHook([seen, threads] {
        const int nice = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
        std::unique_lock<std::mutex> lock(seen->m);
        seen->nice[::gettid()] = nice;
        seen->cv.notify_all();
        if (nice != seen->window)
            seen->cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen->lowered() >= threads; });
    });
    cTreeView1_NodeClick(w.cTreeView1->Nodes().NodeItem(dir + "Threads.flst"));
    kvaudio::setSourceOpenHook({});

    EXPECT_EQ(w.cGrid1->RowCount(), 2 * threads);
    std::lock_guard<std::mutex> lock(seen->m);
    EXPECT_EQ(seen->lowered(), threads) << "every thread of the load opened a file";
    for (const auto& [thread, nice] : seen->nice) {
        if (nice != windowNice) {
            EXPECT_EQ(nice, oneStepBelow) << "thread " << thread;
        }
    }
}

TEST_F(ListLoaderTest, ClearingAsksThenLeavesALineEnd)
{
    testenv::ScriptedMessageBoxes boxes;
    const QString a = wav("a.wav", 1);
    const QByteArray bytes = (record("a", a) + record("gone", audio + "gone.wav") + "\r\n").toUtf8();
    show("Clear.flst", bytes);
    ASSERT_EQ(w.cGrid1->RowCount(), 1);

    boxes.answer(vbNo);
    ClearTheList();
    ASSERT_EQ(boxes.prompts().size(), 1);
    EXPECT_EQ(boxes.prompts()[0],
              "This operation will erase all the items under the 'Clear' list.\r\n\r\nAre you sure?");
    EXPECT_EQ(boxes.shown()[0].style, vbExclamation + vbYesNo);
    EXPECT_EQ(readBytes(dir + "Clear.flst"), bytes);
    EXPECT_EQ(w.cGrid1->RowCount(), 1);

    boxes.answer(vbYes);
    ClearTheList();
    EXPECT_EQ(readBytes(dir + "Clear.flst"), QByteArray("\r\n"));
    EXPECT_EQ(w.cGrid1->RowCount(), 0);
    EXPECT_TRUE(w.picEmptyMsg->isVisibleTo(&w.form));

    // An empty grid: no question at all.
    boxes.clear();
    ClearTheList();
    EXPECT_TRUE(boxes.prompts().isEmpty());
}

TEST_F(ListLoaderTest, ClearingWhileAnItemPlaysStopsItOrGivesUp)
{
    testenv::ScriptedMessageBoxes boxes;
    const QString a = wav("a.wav", 1);
    const QByteArray bytes = (record("a", a) + "\r\n").toUtf8();
    show("P.flst", bytes);
    SetRowBold(1, true);

    // The player will not stop: nothing is asked or cleared.
    w.playing = true;
    w.keepsPlaying = true;
    ClearTheList();
    EXPECT_EQ(w.stops, 1);
    EXPECT_TRUE(boxes.prompts().isEmpty());
    EXPECT_EQ(readBytes(dir + "P.flst"), bytes);

    w.keepsPlaying = false;
    boxes.answer(vbYes);
    ClearTheList();
    EXPECT_EQ(w.stops, 2);
    EXPECT_EQ(boxes.prompts().size(), 1);
    EXPECT_EQ(readBytes(dir + "P.flst"), QByteArray("\r\n"));
}

TEST_F(ListLoaderTest, AClearThatCannotBeWrittenKeepsTheItems)
{
    const QString a = wav("a.wav", 1);
    const QByteArray bytes = (record("a", a) + "\r\n").toUtf8();
    show("Keep.flst", bytes);
    ASSERT_EQ(w.cGrid1->RowCount(), 1);

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit none = old;
    none.rlim_cur = 0;
    testenv::ScriptedMessageBoxes boxes;
    setrlimit(RLIMIT_FSIZE, &none);
    DoClearTheList();
    setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_EQ(readBytes(dir + "Keep.flst"), bytes);
    EXPECT_EQ(w.cGrid1->RowCount(), 1);
    // The user hears of it, with the file.
    ASSERT_EQ(boxes.prompts().size(), 1);
    EXPECT_TRUE(boxes.prompts()[0].contains(dir + "Keep.flst")) << boxes.prompts()[0].toStdString();
}

} // namespace
