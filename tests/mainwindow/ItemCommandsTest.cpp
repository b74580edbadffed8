// The router's list and item commands inside the main window, and the grid's
// editing events reaching the lists.
#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include "components/controls/cGrid.h"
#include "components/controls/cImageList.h"
#include "components/controls/cStatusBar.h"
#include "components/controls/cTreeView.h"
#include "core/FileCopy.h"
#include "lists/ItemRow.h"
#include "lists/ListFile.h"
#include "lists/ListLoader.h"
#include "lists/ListTree.h"
#include "lists/frmDirProperties.h"
#include "lists/frmItem.h"
#include "platform/MessageBox.h"
#include "tests/components/audio/AudioFixtures.h"
#include "tests/mainwindow/MainWindowTestSupport.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestFiles.h"
#include "tests/lists/ListRecords.h"
#include "tests/lists/SavesLanded.h"

namespace {

using testenv::readBytes;
using testenv::writeBytes;
using listrec::record;

// Fixture that gives each test empty Lists and audio folders under the temp root, points the list
// globals at them, and on the way out waits for list saves before unloading the main window.
class ItemCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both paths end in "/", so later code joins file names straight on, as in dir +
        // "Four.flst".
        dir = testenv::tempRoot() + "/Lists/";
        audio = testenv::tempRoot() + "/audio/";
        // Empty folders, as in a process of its own.
        QDir(dir).removeRecursively();
        // Removing then recreating means no list or WAV left by an earlier test can show up in the
        // tree or the grid.
        QDir(audio).removeRecursively();
        QDir().mkpath(dir);
        QDir().mkpath(audio);
        // The window reads its lists from g_sItemsListDir, so this must be set before frmMain()
        // first builds it.
        g_sItemsListDir = dir;
        g_bCopyID3FromSource = false;
        g_bSelectTheLastItem = false;
        // Off by default; the test that checks the Delete question turns it on before loading.
        g_bDisplayMSGWhenErase = false;
        g_bDisplayMSGWhenExit = false;
    }
    // Saves are awaited while the window still exists; the result is ignored here because tests
    // that care assert it themselves.
    void TearDown() override
    {
        // The list saves the test asked land within it.
        listSavesLanded();
        UnloadMain();
    }

    // Writes a tone WAV under the audio folder and returns the value used as the record's file
    // field.
    QString wav(const QString& name) { return fixtures::writeToneWav(audio + name, 1.0, 44100, 2, 16); }
    // The list "Four" with items A to D (A and C marked), shown in the window.
    FrmMain* loadFour()
    {
        QString text;
        // i alternates the mark: A (0) and C (2) get Inc "1", B (1) and D (3) get "0".
        int i = 0;
        for (const char* n : {"A", "B", "C", "D"}) {
            text += record(QString::fromLatin1(n), wav(QString::fromLatin1(n) + ".wav"),
                           {{"Inc", i % 2 == 0 ? "1" : "0"}});
            ++i;
        }
        writeBytes(dir + "Four.flst", (text + "\r\n").toUtf8());
        // An empty second list, used as the target when a test needs a list with no items.
        writeBytes(dir + "Other.flst", QByteArray());
        mwtest::setEdition();
        w = frmMain();
        // Clicking the node is what loads Four.flst into cGrid1.
        w->cTreeView1_NodeClick(w->cTreeView1->Nodes().NodeItem(dir + "Four.flst"));
        return w;
    }
    QStringList names()
    {
        QStringList out;
        // Grid rows are 1-based, so this runs from 1 to RowCount inclusive.
        for (int r = 1; r <= w->cGrid1->RowCount(); ++r)
            out << w->cGrid1->CellText(r, w->cGrid1->ColumnIndex(COL_ITEM_NAME));
        return out;
    }
    QStringList namesInFile(const QString& path)
    {
        // Waits for pending saves first, so the names read back reflect the latest write.
        EXPECT_TRUE(listSavesLanded());
        QString text;
        ReadItemsListFile(path, text);
        QStringList out;
        // Splitting on "<ITEM>" leaves a blank piece before the first record and one holding the
        // trailing "\r\n"; the trimmed check drops both.
        for (const QString& piece : text.split("<ITEM>"))
            if (!piece.trimmed().isEmpty())
                out << GetItemField("Item Name", piece);
        return out;
    }
    void selectDrive()
    {
        // Adds a top-level node with this key and text and clicks it, so the commands that follow
        // meet the Audio CD refusals the tests expect.
        cTreeNode drive = w->cTreeView1->Nodes().AddNode(cTreeNode(), cTreeNodes::tvwLast, "##CDE: DRIVE", "E:");
        w->cTreeView1_NodeClick(drive);
    }

    FrmMain* w = nullptr;
    QString dir, audio;
};

// Each case names a command, the 1-based row selected, the order expected afterwards and the row
// selected afterwards; for example "Move To First" from row 3 swaps C with A, giving "C B A D",
// and the selection follows to row 1.
TEST_F(ItemCommandsTest, MovesSwapWithTheTargetRowAndAlwaysRewriteTheList)
{
    const struct {
        const char* command;
        int selected;
        const char* order;
        int after;
    } cases[] = {
        {"Move To First", 3, "C B A D", 1}, {"Move To First", 1, "A B C D", 1}, {"Move To Last", 2, "A D C B", 4},
        {"Move To Last", 4, "A B C D", 4},  {"Move Up", 1, "A B C D", 1},       {"Move Up", 3, "A C B D", 2},
        {"Move Down", 4, "A B C D", 4},     {"Move Down", 2, "A C B D", 3},
    };
    loadFour();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " from " + std::to_string(c.selected));
        // Clicking the node again reloads the grid from the file restored at the end of the
        // previous case.
        w->cTreeView1_NodeClick(w->cTreeView1->Nodes().NodeItem(dir + "Four.flst"));
        w->cGrid1->setSelectedRow(c.selected);
        // Even a move that moves nothing writes the file.
        writeBytes(dir + "Four.flst", readBytes(dir + "Four.flst") + " ");
        w->SendCommand(QString::fromLatin1(c.command));
        EXPECT_EQ(names().join(' '), QString::fromLatin1(c.order));
        EXPECT_EQ(w->cGrid1->SelectedRow(), c.after);
        EXPECT_EQ(namesInFile(dir + "Four.flst").join(' '), QString::fromLatin1(c.order));
        EXPECT_FALSE(readBytes(dir + "Four.flst").endsWith(" "));
        // Back to the first order for the next case.
        QString text;
        int i = 0;
        for (const char* n : {"A", "B", "C", "D"})
            text += record(QString::fromLatin1(n), audio + n + ".wav", {{"Inc", i++ % 2 == 0 ? "1" : "0"}});
        writeBytes(dir + "Four.flst", (text + "\r\n").toUtf8());
    }
}

TEST_F(ItemCommandsTest, MarkUnmarkAllAndTheMarkClickReachTheListFile)
{
    loadFour();
    // With A and C marked, the first toggle clears every mark and the second sets them all.
    w->SendCommand("MarkUnmark All");
    ASSERT_TRUE(listSavesLanded());
    EXPECT_FALSE(readBytes(dir + "Four.flst").contains("<Inc>1</Inc>"));
    w->SendCommand("MarkUnmark All");
    ASSERT_TRUE(listSavesLanded());
    EXPECT_FALSE(readBytes(dir + "Four.flst").contains("<Inc>0</Inc>"));

    // A real click on the mark cell of row 2.
    w->show();
    QTableView* view = w->cGrid1->tableView();
    // Model row 1 is grid row 2 (B), and column 0 holds the mark cell; after the second toggle
    // every row was marked, so this click leaves exactly one "0".
    const QRect r = view->visualRect(view->model()->index(1, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    EXPECT_EQ(w->cGrid1->CellIcon(2, 1), 0);
    ASSERT_TRUE(listSavesLanded());
    EXPECT_EQ(readBytes(dir + "Four.flst").count("<Inc>0</Inc>"), 1);
}

TEST_F(ItemCommandsTest, RemoveItemWaitsForTheTimerAndIsRefusedOnADrive)
{
    loadFour();
    w->cGrid1->setSelectedRow(2);
    w->SendCommand("Remove Item");
    // The command only starts tmrRemove; the row stays until the timer fires, hence the count of 4
    // and the wait that follows.
    EXPECT_EQ(w->cGrid1->RowCount(), 4);
    EXPECT_TRUE(w->tmrRemove->isActive());
    QTRY_COMPARE_WITH_TIMEOUT(w->cGrid1->RowCount(), 3, 2000);
    EXPECT_FALSE(w->tmrRemove->isActive());
    // Row 2 held B, so A, C and D remain.
    EXPECT_EQ(namesInFile(dir + "Four.flst"), QStringList({"A", "C", "D"}));

    selectDrive();
    testenv::ScriptedMessageBoxes boxes;
    w->SendCommand("Remove Item");
    // The prompt is the message followed by 20 spaces.
    EXPECT_EQ(boxes.prompts(), QStringList({"Cannot remove items from Audio CD." + QString(20, ' ')}));
    EXPECT_FALSE(w->tmrRemove->isActive());
}

TEST_F(ItemCommandsTest, AddFilesNeedsAListAndDropsOnTheEmptyListPictureAddFiles)
{
    loadFour();
    w->cTreeView1_NodeClick(w->cTreeView1->Nodes().NodeItem(dir + "Other.flst"));
    // Other.flst holds no items, so the empty-list picture is shown.
    ASSERT_FALSE(w->picEmptyMsg->isHidden());
    const QString e = wav("E.wav"), f = wav("F.wav");
    {
        testenv::ScriptedDialogs dialogs;
        dialogs.choose({e});
        w->SendCommand("Add Files");
        // The item is named after the chosen file's name, "E.wav".
        EXPECT_EQ(namesInFile(dir + "Other.flst"), QStringList({"E.wav"}));
    }
    // Files dropped from a file manager on the empty-list picture.
    w->cTreeView1_NodeClick(w->cTreeView1->Nodes().NodeItem(dir + "Four.flst"));
    w->SendCommand("Clear the List");
    testenv::ScriptedMessageBoxes boxes;
    // The answer can be scripted after the command because the question is only asked when the
    // remove timer fires.
    boxes.answer(vbYes);
    QTRY_COMPARE_WITH_TIMEOUT(w->cGrid1->RowCount(), 0, 2000);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(e), QUrl::fromLocalFile(f)});
    w->show();
    // The drag events are sent only once the window is on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w->lblAddorDrag, &enter);
    // The drop is only meaningful if the enter event is accepted.
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w->lblAddorDrag, &drop);
    EXPECT_EQ(names(), QStringList({"E.wav", "F.wav"}));
    EXPECT_EQ(namesInFile(dir + "Four.flst"), QStringList({"E.wav", "F.wav"}));
    EXPECT_TRUE(w->picEmptyMsg->isHidden());

    // A drive refuses with its message, a root quietly.
    testenv::ScriptedDialogs dialogs;
    boxes.clear();
    selectDrive();
    w->SendCommand("Add Files");
    EXPECT_EQ(boxes.prompts(),
              QStringList({"Adding new items to the Audio CD List is not possible." + QString(20, ' ')}));
    // With the root selected, Add Files neither opens a file dialog nor is refused by a message.
    g_nodItemsLists.setNodeSelected(true);
    w->SendCommand("Add Files");
    EXPECT_TRUE(dialogs.requests().empty());
}

TEST_F(ItemCommandsTest, SaveAsCopiesTheItemsFileAndRefusesTheFileItself)
{
    loadFour();
    w->cGrid1->setSelectedRow(2);
    // Renaming the cell to "Bee" shows that the dialog's initial file comes from the item name,
    // not from B.wav.
    w->cGrid1->setCellText(2, w->cGrid1->ColumnIndex(COL_ITEM_NAME), "Bee");
    const QString source = audio + "B.wav";
    const QByteArray original = readBytes(source);
    const QString copy = testenv::tempRoot() + "/copy.wav";
    {
        testenv::ScriptedDialogs dialogs;
        dialogs.choose({copy});
        w->SendCommand("Save As");
        ASSERT_EQ(dialogs.requests().size(), 1u);
        EXPECT_EQ(dialogs.requests()[0].title, "Save As");
        EXPECT_EQ(dialogs.requests()[0].initialFile, "Bee");
        EXPECT_EQ(dialogs.requests()[0].nameFilters, QStringList({"Audio Files (*.wav) (*.wav)"}));
        EXPECT_EQ(dialogs.requests()[0].defaultSuffix, "wav");
        // The copy is byte for byte, and the file-copy form is not left loaded after it.
        EXPECT_EQ(readBytes(copy), original);
        EXPECT_FALSE(g_frmFileCopyLoaded());
    }
    testenv::ScriptedDialogs dialogs;
    testenv::ScriptedMessageBoxes boxes;
    // Choosing the item's own file is refused, and the source keeps its bytes.
    dialogs.choose({source});
    w->SendCommand("Save As");
    ASSERT_EQ(boxes.prompts().size(), 1);
    EXPECT_TRUE(boxes.prompts()[0].startsWith("A file cannot be copied onto itself"));
    EXPECT_EQ(readBytes(source), original);

    boxes.clear();
    selectDrive();
    w->SendCommand("Save As");
    EXPECT_EQ(boxes.prompts(), QStringList({"Nothing to save." + QString(20, ' ')}));
}

TEST_F(ItemCommandsTest, ListPropertiesOpenForListsAndTheTitleClickAndNeverForARoot)
{
    loadFour();
    w->SendCommand("Items List Properties");
    ASSERT_TRUE(g_frmDirPropertiesLoaded());
    EXPECT_EQ(g_frmDirProperties()->txtFolderName->text(), "Four");
    g_frmDirProperties()->close();
    // Runs the pending deferred deletions, so the closed form is gone before the next Loaded
    // check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QTest::mouseClick(w->lblListName, Qt::LeftButton);
    ASSERT_TRUE(g_frmDirPropertiesLoaded());
    g_frmDirProperties()->txtFolderName->setText("Five");
    // OK renames the list file itself, and the title label follows.
    g_frmDirProperties()->cmdOk_Click();
    EXPECT_TRUE(QFile::exists(dir + "Five.flst"));
    EXPECT_EQ(w->lblListName->text(), "Five");

    w->SendCommand("Rename Items List");
    ASSERT_TRUE(g_frmDirPropertiesLoaded());
    g_frmDirProperties()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // A root is not a list: neither command nor the title click opens the properties form.
    g_nodItemsLists.setNodeSelected(true);
    for (const char* command : {"Items List Properties", "Rename Items List"}) {
        w->SendCommand(QString::fromLatin1(command));
        EXPECT_FALSE(g_frmDirPropertiesLoaded()) << command;
    }
    QTest::mouseClick(w->lblListName, Qt::LeftButton);
    EXPECT_FALSE(g_frmDirPropertiesLoaded());
}

TEST_F(ItemCommandsTest, OpenDestinationFolderOpensTheFolderOfTheNode)
{
    loadFour();
    testenv::RecordingShell shell;
    testenv::ScriptedMessageBoxes boxes;
    w->SendCommand("Open Destination Folder");
    g_nodItemsLists.setNodeSelected(true);
    w->SendCommand("Open Destination Folder");
    selectDrive();
    w->SendCommand("Open Destination Folder");
    EXPECT_TRUE(boxes.prompts().isEmpty());
    // Only two requests arrive: the list and the root both open the lists folder, while the drive
    // opens nothing and shows no message.
    ASSERT_EQ(shell.requests().size(), 2u);
    EXPECT_EQ(shell.requests()[0].target, dir);
    EXPECT_EQ(shell.requests()[1].target, dir);
}

TEST_F(ItemCommandsTest, RenameItemAndADoubleClickOpenTheItemDialogOnTheRow)
{
    loadFour();
    QStringList seen;
    auto closeSoon = [&] {
        // The zero-delay timer fires once events run with the item dialog up; it records the name
        // shown and closes the dialog, so each command returns.
        QTimer::singleShot(0, [&] {
            if (g_frmItemLoaded()) {
                seen << g_frmItem()->txtItemName->text();
                g_frmItem()->cmdExit_Click();
            }
        });
    };
    w->cGrid1->setSelectedRow(3);
    closeSoon();
    w->SendCommand("Rename Item");
    closeSoon();
    // The double-clicked row (2, B) wins over the selected row (3).
    emit w->cGrid1->GridDblClick(2, 3);
    w->cGrid1->setSelectedRow(4);
    closeSoon();
    // A double click in the information grid uses cGrid1's selected row, 4 (D).
    emit w->cGridInfo->GridDblClick(1, 1);
    EXPECT_EQ(seen, QStringList({"C", "B", "D"}));
}

TEST_F(ItemCommandsTest, TheGridsKeysDoWhatTheMouseAndTheRemoveCommandDo)
{
    g_bDisplayMSGWhenErase = true;
    loadFour();
    w->show();
    QTableView* view = w->cGrid1->tableView();
    view->setFocus();
    testenv::ScriptedMessageBoxes boxes;

    // Space flips the selected row's mark, and the list file keeps it.
    w->cGrid1->setSelectedRow(2);
    // Row 2 (B) was unmarked, so Space marks it, and the file then holds three marked items.
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_EQ(w->cGrid1->CellIcon(2, 1), kIconMarked);
    ASSERT_TRUE(listSavesLanded());
    EXPECT_EQ(readBytes(dir + "Four.flst").count("<Inc>1</Inc>"), 3);
    // A screen reader hears the mark box checked.
    QAccessibleTableInterface* table = QAccessible::queryAccessibleInterface(view)->tableInterface();
    ASSERT_NE(table, nullptr);
    // Accessible rows are 0-based: row 1 is B, now checked, and row 3 is D, unmarked.
    EXPECT_TRUE(table->cellAt(1, 0)->state().checked);
    EXPECT_FALSE(table->cellAt(3, 0)->state().checked);
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_EQ(w->cGrid1->CellIcon(2, 1), kIconUnmarked);
    EXPECT_EQ(w->cGrid1->SelectedRow(), 2) << "Space leaves the selection alone";

    // Enter opens Item Properties on the selected row.
    QStringList seen;
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        QTimer::singleShot(0, [&] {
            if (g_frmItemLoaded()) {
                seen << g_frmItem()->txtItemName->text();
                g_frmItem()->cmdExit_Click();
            }
        });
        // Keypad Enter arrives with KeypadModifier; both keys open the dialog on row 2 (B).
        QTest::keyClick(view, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    }
    EXPECT_EQ(seen, QStringList({"B", "B"}));

    // Delete asks the remove command's question: No keeps the row, Yes removes it.
    // The removal runs from a timer: once it has asked and stopped, nothing
    // more is due, and the answer has been acted on.
    boxes.answer(vbNo);
    QTest::keyClick(view, Qt::Key_Delete);
    // The long timeout leaves room for the timer-driven question to be asked and its answer
    // handled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.shown().empty() && !w->tmrRemove->isActive(); }, 30000));
    EXPECT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(w->cGrid1->RowCount(), 4);
    boxes.answer(vbYes);
    QTest::keyClick(view, Qt::Key_Delete);
    QTRY_COMPARE_WITH_TIMEOUT(w->cGrid1->RowCount(), 3, 2000);
    ASSERT_EQ(boxes.prompts().size(), 2);
    // The second prompt is the erase question for B in the list 'Four'.
    EXPECT_TRUE(boxes.prompts()[1].startsWith("This operation will erase the B under the 'Four'."));
    EXPECT_EQ(namesInFile(dir + "Four.flst"), QStringList({"A", "C", "D"}));

    // Tab leaves the grid for the next control.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Tab);
    EXPECT_NE(w->focusWidget(), static_cast<QWidget*>(view));
    // After B's removal row 2 holds C, and Tab moves focus without changing the selection.
    EXPECT_EQ(w->cGrid1->SelectedRow(), 2);
}

} // namespace
