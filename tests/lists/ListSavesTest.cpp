// The list saves: made off the window's thread, in the order they were
// asked; what reads or changes a list file after an edit waits for them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <sys/inotify.h>
#include <unistd.h>

#include "lists/ListFile.h"
#include "lists/ListLoader.h"
#include "lists/ListSaves.h"
#include "lists/ListTree.h"
#include "lists/GridEditing.h"
#include "platform/WayOut.h"
#include "tests/components/audio/AudioFixtures.h"
#include "tests/lists/HeldOpens.h"
#include "tests/lists/ListRecords.h"
#include "tests/lists/ListsWindow.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestFiles.h"

namespace {

using testenv::readBytes;
using testenv::writeBytes;

constexpr int kGateMs = int(testenv::kGateDeadline.count());

// Counts the saves that landed in a folder: each renames a file of its own
// over the list (the renames' sources are counted: the system may merge
// events that name the same file).
class LandedSaves {
public:
    explicit LandedSaves(const QString& folder)
    {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_FROM);
    }
    ~LandedSaves() { ::close(m_fd); }
    int count()
    {
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; (n = ::read(m_fd, buf, sizeof buf)) > 0;)
            for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
                ++m_count;
        return m_count;
    }

private:
    int m_fd = -1;
    int m_count = 0;
};

// Waits until the edit's save comes to the file and is held there; false
// when it never came, or came on the window's thread (let through).
bool saveHeld(const HeldOpens& opens)
{
    return QTest::qWaitFor([&] { return opens.arrived() == 1 || opens.onWindowThread() > 0; }, kGateMs) &&
           opens.onWindowThread() == 0;
}

class ListSavesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        QDir().mkpath(audio);
        g_sItemsListDir = dir;
        g_bCopyID3FromSource = false;
        for (const char* name : {"a", "b", "c"})
            songs << fixtures::writeToneWav(audio + name + ".wav", 0.2);
        writeBytes(dir + "Other.flst", "");
        showList();
    }
    void TearDown() override
    {
        platform::forgetWayOut();
        SetListFileAnswerBoundMs(kAnswerBoundMs);
    }

    // Rock.flst with the first two songs, shown in the grid.
    void showList()
    {
        writeBytes(path, (listrec::record("a", songs[0]) + listrec::record("b", songs[1]) + "\r\n").toUtf8());
        setTree();
        cTreeView1_NodeClick(w.cTreeView1->Nodes().NodeItem(path));
        ASSERT_EQ(w.cGrid1->RowCount(), 2);
        ASSERT_TRUE(ShownListComplete());
        original = readBytes(path);
    }
    // What a save of the grid as it is now writes.
    QByteArray gridBytes()
    {
        QString text;
        for (int row = 1; row <= w.cGrid1->RowCount(); ++row)
            text += ItemRecordText(w.cGrid1, row);
        return (text + "\r\n").toUtf8();
    }
    QString saveNote() const
    {
        return ListFileNoAnswerNote(path, QStringLiteral("the list's last changes are not saved yet."));
    }

    const int kAnswerBoundMs = ListFileAnswerBoundMs();
    ListsWindow w;
    const QString dir = testenv::tempRoot() + "/Saved lists/";
    const QString audio = testenv::tempRoot() + "/Saved songs/";
    const QString path = dir + "Rock.flst";
    QStringList songs;
    QByteArray original;
};

// An edit of a list whose file stops answering: the window goes on, the
// status bar says the change is not saved yet, later edits wait their turn
// (none overtakes the save left running), and once the file answers the
// saves land in order, the newest content last, written once.
TEST_F(ListSavesTest, AnEditOfAListWhoseFileDoesNotAnswerIsToldAndLandsInOrderOnceItAnswers)
{
    SetListFileAnswerBoundMs(300);
    // The first open in the folder (the save's file) waits; any other goes
    // through, counted.
    HeldOpens opens({dir}, HeldOpens::Held::OpensInFolder, 0, 1);
    if (!opens.ok())
        GTEST_SKIP() << "holding opens needs CAP_SYS_ADMIN";
    LandedSaves landed(dir);

    ToggleRowMark(1);
    ASSERT_TRUE(saveHeld(opens)) << "the save never came to the file, or ran on the window's thread";
    const QByteArray first = gridBytes();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.statusPanel("Main") == saveNote(); }, kGateMs))
        << w.statusPanel("Main").toStdString();

    // Two more edits while it does not answer: the grid keeps them.
    ToggleRowMark(2);
    addTestRow(w.cGrid1, TestRow(1, "c", songs[2]));
    ASSERT_TRUE(SaveGridToFile());
    EXPECT_EQ(w.cGrid1->RowCount(), 3);
    EXPECT_EQ(opens.passed(), 0) << "a second save of the file ran beside the first";
    EXPECT_EQ(opens.onWindowThread(), 0) << "a later save ran on the window's thread";
    EXPECT_EQ(readBytes(path), original) << "a later save overtook the one that does not answer";
    EXPECT_TRUE(ListSavesUnderWay());

    const QByteArray newest = gridBytes();
    ASSERT_NE(newest, first);
    opens.release();
    ASSERT_EQ(WaitForListSaves(kGateMs), QStringList());
    EXPECT_EQ(readBytes(path), newest);
    EXPECT_EQ(landed.count(), 2) << "the first save and the newest content, once";
    EXPECT_EQ(w.statusPanel("Main"), "Ready.") << "the note went with the save that landed";
}

// What reads or changes the list file after an edit waits for its save: one
// that does not answer holds it as the file would, it is told as such, and
// it never happens out of turn (after its caller gave up, not at all). The
// edit lands once the file answers, at the list's own path.
TEST_F(ListSavesTest, WhatReadsOrChangesTheFileAfterAnEditWaitsForItsSave)
{
    testenv::ScriptedMessageBoxes boxes;
    const QString notAnswering = "The file " + path + " does not answer: ";
    const QString renamed = dir + "Renamed.flst";
    const struct {
        const char* name;
        std::function<void()> act;
        QString told;       // in a box
        QString statusNote; // in the status bar
    } cases[] = {
        {"shown again", [&] { cTreeView1_NodeClick(w.cTreeView1->Nodes().NodeItem(path)); }, {},
         notAnswering + "the list is not shown."},
        {"cleared", [&] { DoClearTheList(); }, notAnswering + "the list may not be cleared.", {}},
        {"renamed", [&] { EXPECT_EQ(RenameListFileNoReplace(path, renamed), kListFileNoAnswer); }, {}, {}},
        {"removed",
         [&] {
             boxes.answer(vbYes);
             RemoveItemsList();
         },
         notAnswering + "its list stays.", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        showList();
        SetListFileAnswerBoundMs(300);
        boxes.clear();
        QByteArray edited;
        {
            HeldOpens opens({dir}, HeldOpens::Held::OpensInFolder, 0, 1);
            if (!opens.ok())
                GTEST_SKIP() << "holding opens needs CAP_SYS_ADMIN";
            ToggleRowMark(1);
            edited = gridBytes();
            ASSERT_TRUE(saveHeld(opens));

            c.act();
            QStringList told = boxes.prompts();
            told.removeAll("This operation will erase all the items under the 'Rock.flst', are you sure?");
            EXPECT_EQ(told, c.told.isEmpty() ? QStringList() : QStringList{c.told});
            if (!c.statusNote.isEmpty()) {
                EXPECT_EQ(w.statusPanel("Main"), c.statusNote);
            }
            EXPECT_EQ(opens.passed(), 0) << "the file was read or changed before the edit's save";
            EXPECT_EQ(readBytes(path), original);
        }
        ASSERT_EQ(WaitForListSaves(kGateMs), QStringList());
        EXPECT_EQ(readBytes(path), edited) << "the edit was not saved, or something landed after it";
        EXPECT_FALSE(QFile::exists(renamed));
        SetListFileAnswerBoundMs(kAnswerBoundMs);
    }
}

// A list shown again right after an edit (as a tool that adds a file does)
// shows what the edit saved, its save waited for as long as it answers.
TEST_F(ListSavesTest, AListShownAgainAfterAnEditShowsWhatTheEditSaved)
{
    SetListFileAnswerBoundMs(kGateMs);
    HeldOpens opens({dir}, HeldOpens::Held::OpensInFolder, 0, 1);
    if (!opens.ok())
        GTEST_SKIP() << "holding opens needs CAP_SYS_ADMIN";
    addTestRow(w.cGrid1, TestRow(1, "c", songs[2]));
    ASSERT_TRUE(SaveGridToFile());
    ASSERT_TRUE(saveHeld(opens));
    // The file answers while the load waits.
    int passedWhenReleased = -1;
    QTimer::singleShot(0, [&] {
        passedWhenReleased = opens.passed();
        opens.release();
    });
    cTreeView1_NodeClick(w.cTreeView1->Nodes().NodeItem(path));
    EXPECT_EQ(passedWhenReleased, 0) << "the load read the file before the edit's save landed";
    ASSERT_EQ(w.cGrid1->RowCount(), 3);
    EXPECT_EQ(w.cGrid1->CellText(3, w.cGrid1->ColumnIndex(COL_ITEM_NAME)), "c");
    EXPECT_TRUE(ShownListComplete());
}

} // namespace
