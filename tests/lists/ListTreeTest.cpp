// The tree of lists: building it from the lists folder, node keys, renaming,
// removing, new names and the rule that a command needs a list.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lists/ListFile.h"
#include "lists/ListLoader.h"
#include "lists/ListTree.h"
#include "lists/frmDirProperties.h"
#include "platform/WayOut.h"
#include "tests/components/audio/AudioFixtures.h"
#include "tests/lists/ListRecords.h"
#include "tests/lists/ListsWindow.h"
#include "tests/lists/StallingShare.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestFiles.h"

namespace {

using testenv::readBytes;
using testenv::writeBytes;

// "key|text|image|selected image" of each child of a node.
QStringList childrenOf(const cTreeNode& node)
{
    QStringList out;
    const cTreeNodes kids = node.ChildNodes();
    for (int i = 1; i <= kids.NodeCount(); ++i) {
        const cTreeNode n = kids.NodeItem(i);
        out << QStringLiteral("%1|%2|%3|%4").arg(n.NodeKey(), n.NodeText()).arg(n.NodeImage()).arg(n.NodeSelectedImage());
    }
    return out;
}

class ListTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testenv::tempRoot() + "/Lists/";
        // Every test starts from an empty lists folder, whatever ran before it.
        QDir(dir).removeRecursively();
        g_sItemsListDir = dir;
        g_bCopyID3FromSource = false;
    }
    void TearDown() override
    {
        platform::forgetWayOut();
        SetListFileAnswerBoundMs(kAnswerBoundMs);
    }
    const int kAnswerBoundMs = ListFileAnswerBoundMs();

    void makeLists(const QStringList& names)
    {
        QDir().mkpath(dir);
        for (const QString& n : names)
            writeBytes(dir + n, "");
    }
    cTreeNode node(const QString& name) { return w.cTreeView1->Nodes().NodeItem(dir + name); }
    // Ends an in-place edit as the tree does: the handler, then the text.
    bool edit(cTreeNode n, const QString& text)
    {
        QString newString = text;
        bool cancel = false;
        cTreeView1_AfterLabelEdit(n, newString, cancel);
        if (!cancel)
            n.setNodeText(newString);
        return cancel;
    }

    ListsWindow w;
    QString dir;
};

TEST_F(ListTreeTest, AnEmptyOrMissingFolderGetsTheFirstNewList)
{
    for (const bool exists : {false, true}) {
        QDir(dir).removeRecursively();
        if (exists)
            QDir().mkpath(dir);
        setTree();
        const QString first = dir + "New Items List 1.flst";
        ASSERT_TRUE(QFileInfo(first).isFile());
        EXPECT_EQ(QFileInfo(first).size(), 0);
        ASSERT_TRUE(g_nodItemsLists);
        EXPECT_EQ(g_nodItemsLists.NodeKey(), "##MAINITEMS" + dir);
        EXPECT_EQ(g_nodItemsLists.NodeText(), "Items Lists");
        EXPECT_EQ(g_nodItemsLists.NodeImage(), 17);
        EXPECT_EQ(childrenOf(g_nodItemsLists), QStringList{first + "|New Items List 1|42|43"});
        EXPECT_EQ(w.cTreeView1->ImageList(), w.imgMenu);
        EXPECT_EQ(w.cTreeView1->Nodes().NodeCount(), 1);
    }
}

TEST_F(ListTreeTest, ListsAreTheFilesWhoseNameHoldsTheExtension)
{
    makeLists({"b.flst", "A.flst", "songs.flst.bak", "songs.FLST", "notes.txt", ".hidden.flst"});
    QDir().mkpath(dir + "folder.flst");
    setTree();
    EXPECT_EQ(childrenOf(g_nodItemsLists), (QStringList{dir + "A.flst|A|42|43", dir + "b.flst|b|42|43",
                                                        dir + "songs.flst.bak|songs.flst|42|43"}));
    EXPECT_TRUE(g_nodItemsLists.NodeExpanded());
    EXPECT_FALSE(g_nodAudioCDs);
    // Nothing was created in a folder that has files.
    EXPECT_FALSE(QFileInfo::exists(dir + "New Items List 1.flst"));
    // Roots are no lists: their names cannot be edited, the lists' can.
    EXPECT_FALSE(g_nodItemsLists.NodeEditable());
    EXPECT_TRUE(node("A.flst").NodeEditable());

    // A folder of other files only: no list, no child, label editing on.
    QDir(dir).removeRecursively();
    makeLists({"readme.txt"});
    w.cTreeView1->setLabelEdit(false);
    setTree();
    EXPECT_EQ(g_nodItemsLists.ChildNodes().NodeCount(), 0);
    EXPECT_TRUE(w.cTreeView1->LabelEdit());
    EXPECT_FALSE(QFileInfo::exists(dir + "New Items List 1.flst"));
}

// A file name that is not valid UTF-8 cannot be a node's key (no path made
// from it would name the file again), but the list is never silently missing:
// the user is told of it, by its name decoded as far as it goes.
TEST_F(ListTreeTest, AListWhoseNameIsNotUtf8IsNamedToTheUser)
{
    makeLists({"ok.flst"});
    // Made and removed by their bytes: Qt's own file calls cannot name them.
    const QByteArray raw[] = {"caf\xE9.flst" /* Latin-1 */, "notes\xFF.txt" /* no list */};
    struct Unlink {
        QByteArray folder;
        const QByteArray* names;
        ~Unlink()
        {
            for (int i = 0; i < 2; ++i)
                ::unlink((folder + names[i]).constData());
        }
    } cleanUp{QFile::encodeName(dir), raw};
    for (const QByteArray& name : raw) {
        const int fd = ::open((cleanUp.folder + name).constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }

    testenv::ScriptedMessageBoxes boxes;
    setTree();
    EXPECT_EQ(childrenOf(g_nodItemsLists), QStringList{dir + "ok.flst|ok|42|43"});
    ASSERT_EQ(boxes.prompts().size(), 1);
    EXPECT_EQ(boxes.prompts()[0], "This items list cannot be shown: its file name is not valid UTF-8.\r\n\r\n" + dir +
                                      "caf" + QChar(0xFFFD) + ".flst\r\n\r\nRename the file to show the list.");
    EXPECT_EQ(boxes.shown()[0].icon(), vbExclamation);

    // The only list in the folder: the folder is not empty, no new list is made.
    QFile::remove(dir + "ok.flst");
    boxes.clear();
    setTree();
    EXPECT_EQ(g_nodItemsLists.ChildNodes().NodeCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(dir + "New Items List 1.flst"));
    EXPECT_EQ(boxes.prompts().size(), 1);
}

TEST_F(ListTreeTest, TheCDRootFollowsTheItemsRootWhenTheRipperIsIn)
{
    makeLists({"a.flst"});
    g_lAppIncCDRipper = 1;
    setTree();
    ASSERT_TRUE(g_nodAudioCDs);
    EXPECT_EQ(w.cTreeView1->Nodes().NodeCount(), 2);
    EXPECT_EQ(w.cTreeView1->Nodes().NodeItem(2), g_nodAudioCDs);
    EXPECT_EQ(g_nodAudioCDs.NodeKey(), "##MAINCDSAudio CDs");
    EXPECT_EQ(g_nodAudioCDs.NodeText(), "Audio CDs");
    EXPECT_EQ(g_nodAudioCDs.NodeImage(), 71);
    EXPECT_FALSE(g_nodAudioCDs.NodeEditable());

    g_lAppIncItemsLists = 0;
    setTree();
    EXPECT_FALSE(g_nodItemsLists);
    EXPECT_EQ(w.cTreeView1->Nodes().NodeCount(), 1);
    EXPECT_EQ(w.cTreeView1->Nodes().NodeItem(1), g_nodAudioCDs);
}

TEST_F(ListTreeTest, NodeKeysTellRootsDrivesAndLists)
{
    struct Case {
        const char* key;
        bool main;
        bool cd;
        const char* drive;
    };
    const Case cases[] = {
        {"##MAINITEMS/home/u/Main/", true, false, "IN"},
        {"##MAINCDSAudio CDs", true, false, "IN"},
        {"##CDE: DVD-RW", false, true, "E:"},
        {"##CD/dev/sr0", false, true, "/d"},
        {"/home/u/Main/Rock.flst", false, false, "e/"},
        {"##cdE:", false, false, "E:"},
        {"", false, false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsMainNode(c.key), c.main) << c.key;
        EXPECT_EQ(IsCDNode(c.key), c.cd) << c.key;
        EXPECT_EQ(GetCDNameNode(c.key), c.drive) << c.key;
    }
}

TEST_F(ListTreeTest, NewNamesFillTheFirstGap)
{
    QDir().mkpath(dir);
    EXPECT_EQ(GetNewListName(dir), "New Items List 1.flst");
    makeLists({"New Items List 1.flst", "New Items List 3.flst"});
    EXPECT_EQ(GetNewListName(dir), "New Items List 2.flst");
    QDir().mkpath(dir + "New Items List 2.flst");
    EXPECT_EQ(GetNewListName(dir), "New Items List 4.flst");
}

TEST_F(ListTreeTest, RenamingANodeRenamesItsFileAndKey)
{
    makeLists({"Rock.flst"});
    setTree();
    cTreeNode rock = node("Rock.flst");
    cTreeView1_NodeClick(rock);
    addTestRow(w.cGrid1, {1, "a", "/music/a.wav"});

    EXPECT_FALSE(edit(rock, "Classic Rock"));
    const QString renamed = dir + "Classic Rock.flst";
    EXPECT_FALSE(QFileInfo::exists(dir + "Rock.flst"));
    EXPECT_TRUE(QFileInfo::exists(renamed));
    EXPECT_EQ(rock.NodeKey(), renamed);
    EXPECT_EQ(rock.NodeText(), "Classic Rock");
    EXPECT_EQ(w.lblListName->text(), "Classic Rock");
    EXPECT_EQ(w.cTreeView1->SelectedNode(), rock);
    // The shown list is the renamed file: later changes are saved to it.
    EXPECT_EQ(ShownListPath(), renamed);
    addTestRow(w.cGrid1, {1, "b", "/music/b.wav"});
    EXPECT_TRUE(SaveGridToFile());
    ASSERT_TRUE(listSavesLanded());
    EXPECT_TRUE(readBytes(renamed).contains("/music/b.wav"));
}

TEST_F(ListTreeTest, RefusedNamesChangeNothing)
{
    testenv::ScriptedMessageBoxes boxes;
    makeLists({"Rock.flst", "Jazz.flst"});
    setTree();
    cTreeNode rock = node("Rock.flst");
    cTreeView1_NodeClick(rock);

    struct Case {
        const char* name;
        bool message;
    };
    for (const Case c : {Case{"Jazz", true}, Case{"a:b", false}, Case{"", false}, Case{"x/y", false}}) {
        boxes.clear();
        EXPECT_TRUE(edit(rock, c.name)) << c.name;
        EXPECT_EQ(rock.NodeKey(), dir + "Rock.flst");
        EXPECT_EQ(rock.NodeText(), "Rock");
        EXPECT_EQ(w.lblListName->text(), "Rock");
        EXPECT_TRUE(QFileInfo::exists(dir + "Rock.flst"));
        EXPECT_EQ(boxes.prompts().size(), c.message ? 1 : 0) << c.name;
    }
    boxes.clear();
    edit(rock, "Jazz");
    ASSERT_EQ(boxes.prompts().size(), 1);
    EXPECT_EQ(boxes.prompts()[0], "The Items List 'Jazz' already exists. Please select a different name.");
    EXPECT_EQ(boxes.shown()[0].icon(), vbInformation);

    // The same text is no rename at all.
    boxes.clear();
    EXPECT_FALSE(edit(rock, "Rock"));
    EXPECT_TRUE(boxes.prompts().isEmpty());

    // A list whose file went meanwhile: the system's reason, and nothing changes.
    QFile::remove(dir + "Rock.flst");
    EXPECT_TRUE(edit(rock, "Blues"));
    ASSERT_EQ(boxes.prompts().size(), 1);
    EXPECT_EQ(boxes.prompts()[0], "No such file or directory (2)." + QString(28, ' '));
    EXPECT_EQ(rock.NodeKey(), dir + "Rock.flst");
    EXPECT_EQ(rock.NodeText(), "Rock");
    EXPECT_FALSE(QFileInfo::exists(dir + "Blues.flst"));

    // Roots keep their names; a drive keeps the text it was given and no file moves.
    boxes.clear();
    EXPECT_TRUE(edit(g_nodItemsLists, "Mine"));
    EXPECT_EQ(g_nodItemsLists.NodeText(), "Items Lists");
    cTreeNode drive = w.cTreeView1->Nodes().AddNode(cTreeNode(), 1, "##CDE: DVD", "E:");
    EXPECT_FALSE(edit(drive, "Artist - Album"));
    EXPECT_EQ(drive.NodeText(), "Artist - Album");
    EXPECT_EQ(drive.NodeKey(), "##CDE: DVD");
    EXPECT_TRUE(boxes.prompts().isEmpty());
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{"Jazz.flst"});
}

TEST_F(ListTreeTest, RemovingAListKeepsTheLastAndAsksWhenItHoldsItems)
{
    testenv::ScriptedMessageBoxes boxes;
    makeLists({"a.flst", "b.flst", "c.flst"});
    writeBytes(dir + "b.flst", "<ITEM><Inc>1</Inc><COL_FILE>/gone.wav</COL_FILE></ITEM>\r\n");
    setTree();

    // A list with records: No keeps it.
    cTreeView1_NodeClick(node("b.flst"));
    boxes.answer(vbNo);
    RemoveItemsList();
    ASSERT_EQ(boxes.prompts().size(), 1);
    EXPECT_EQ(boxes.prompts()[0], "This operation will erase all the items under the 'b.flst', are you sure?");
    EXPECT_EQ(boxes.shown()[0].style, vbInformation + vbYesNo);
    EXPECT_TRUE(QFileInfo::exists(dir + "b.flst"));
    EXPECT_EQ(g_nodItemsLists.ChildNodes().NodeCount(), 3);

    // Yes removes it; the last list of the tree is shown, not a neighbour.
    boxes.answer(vbYes);
    RemoveItemsList();
    EXPECT_FALSE(QFileInfo::exists(dir + "b.flst"));
    EXPECT_FALSE(node("b.flst"));
    EXPECT_EQ(w.cTreeView1->SelectedNode(), node("c.flst"));
    EXPECT_EQ(w.lblListName->text(), "c");

    // An empty list goes without a question.
    boxes.clear();
    cTreeView1_NodeClick(node("a.flst"));
    RemoveItemsList();
    EXPECT_TRUE(boxes.prompts().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir + "a.flst"));

    // The only list left stays.
    RemoveItemsList();
    EXPECT_TRUE(QFileInfo::exists(dir + "c.flst"));
    EXPECT_EQ(g_nodItemsLists.ChildNodes().NodeCount(), 1);
}

TEST_F(ListTreeTest, ANodeGoesOnlyWithItsFile)
{
    makeLists({"a.flst", "b.flst"});
    setTree();
    cTreeView1_NodeClick(node("a.flst"));
    // The file cannot be deleted (here: a folder took its place).
    QFile::remove(dir + "a.flst");
    QDir().mkpath(dir + "a.flst/x");
    testenv::ScriptedMessageBoxes boxes;
    boxes.answer(vbYes);
    RemoveItemsList();
    EXPECT_TRUE(node("a.flst"));
    EXPECT_EQ(g_nodItemsLists.ChildNodes().NodeCount(), 2);

    // A file already gone from outside: the node goes.
    QDir(dir + "a.flst").removeRecursively();
    RemoveItemsList();
    EXPECT_FALSE(node("a.flst"));
}

TEST_F(ListTreeTest, ARootSelectedMeansNoList)
{
    testenv::ScriptedMessageBoxes boxes;
    makeLists({"a.flst", "b.flst"});
    setTree();
    cTreeView1_NodeClick(node("b.flst"));
    EXPECT_FALSE(CheckRootSelected());
    EXPECT_TRUE(boxes.prompts().isEmpty());

    g_nodItemsLists.setNodeSelected(true);
    EXPECT_TRUE(CheckRootSelected());
    ASSERT_EQ(boxes.prompts().size(), 1);
    EXPECT_EQ(boxes.prompts()[0], "Select the Items List." + QString(40, ' '));
    EXPECT_EQ(boxes.shown()[0].icon(), vbInformation);
    EXPECT_EQ(w.cTreeView1->SelectedNode(), node("a.flst"));
    EXPECT_EQ(w.lblListName->text(), "a");
}

TEST_F(ListTreeTest, ANewListIsCreatedEmptyShownAndOpenForItsName)
{
    makeLists({"New Items List 1.flst", "New Items List 3.flst"});
    setTree();
    w.form.show();
    const cTreeNode created = NewItemsList();
    ASSERT_TRUE(created);
    const QString path = dir + "New Items List 2.flst";
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_EQ(QFileInfo(path).size(), 0);
    EXPECT_EQ(created.NodeKey(), path);
    EXPECT_EQ(created.NodeText(), "New Items List 2");
    EXPECT_EQ(created.ParentNode(), g_nodItemsLists);
    EXPECT_EQ(w.cTreeView1->SelectedNode(), created);
    EXPECT_EQ(ShownListPath(), path);
    EXPECT_TRUE(w.cTreeView1->LabelEdit());
    QCoreApplication::processEvents();
    EXPECT_NE(w.cTreeView1->labelEditor(), nullptr);

    // Not while a CD drive is shown.
    cTreeNode drive = w.cTreeView1->Nodes().AddNode(cTreeNode(), 1, "##CDE: DVD", "E:");
    cTreeView1_NodeClick(drive);
    EXPECT_FALSE(NewItemsList());

    // An edition without lists: no list appears under the CD root.
    g_lAppIncItemsLists = 0;
    g_lAppIncCDRipper = 1;
    setTree();
    g_nodAudioCDs.setNodeSelected(true);
    const int drives = g_nodAudioCDs.ChildNodes().NodeCount();
    EXPECT_FALSE(NewItemsList());
    EXPECT_EQ(g_nodAudioCDs.ChildNodes().NodeCount(), drives);
    EXPECT_FALSE(QFileInfo::exists(dir + "New Items List 4.flst"));
}

// The tree shows the lists that the folder's listing shows, in its order
// (names compared with case ignored): a link counts as what it leads to;
// folders, pipes, broken links and hidden files are no lists.
TEST_F(ListTreeTest, TheTreeShowsTheListsOfTheFolderListingInItsOrder)
{
    StallingShare share;
    const struct {
        const char* name;
        QString backing, seen; // where the files are made, where the tree looks
    } cases[] = {
        {"a folder that tells each name's kind", dir, dir},
        {"a share", share.backing() + "kinds/", share.mount() + "kinds/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.seen.startsWith(share.mount()) && !share.ok()) {
            std::printf("skipped: %s\n", qPrintable(share.why()));
            continue;
        }
        QDir().mkpath(c.backing);
        for (const char* name : {"b.flst", "A.flst", "a list.flst", "\xC3\x84pfel.flst", "zebra.flst", "Zoo.flst",
                                 "_x.flst", "10.flst", "9.flst", "songs.flst.bak", "songs.FLST", "notes.txt",
                                 ".hidden.flst", "~tilde.flst"})
            writeBytes(c.backing + QString::fromUtf8(name), "");
        QDir().mkpath(c.backing + "folder.flst");
        const QByteArray at = QFile::encodeName(c.backing);
        ASSERT_EQ(::symlink("b.flst", at + "link.flst"), 0);
        ASSERT_EQ(::symlink("folder.flst", at + "folder link.flst"), 0);
        ASSERT_EQ(::symlink("missing", at + "broken.flst"), 0);
        ASSERT_EQ(::mkfifo(at + "pipe.flst", 0644), 0);

        QStringList listed;
        for (const QString& name :
             QDir(c.seen).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase))
            if (name.contains(".flst"))
                listed << c.seen + name;
        ASSERT_GE(listed.size(), 10);
        g_sItemsListDir = c.seen;
        setTree();
        QStringList shown;
        for (const QString& child : childrenOf(g_nodItemsLists))
            shown << child.section('|', 0, 0);
        EXPECT_EQ(shown, listed);
        EXPECT_EQ(w.statusPanel("Main"), "");
    }
}

// A lists folder on a share that stopped answering, as the tree looks at it:
// each look is waited for no longer than the bound, the window going on
// meanwhile. A name whose look does not answer is shown in its place among
// the lists (it may be one) and named in the status bar; a folder that does
// not answer shows no list and is given none. A later look at which
// everything answers takes the note back.
TEST_F(ListTreeTest, WhatDoesNotAnswerIsShownAsSuchAndTheOtherListsStay)
{
    StallingShare share;
    if (!share.ok())
        GTEST_SKIP() << share.why().toStdString();
    SetListFileAnswerBoundMs(300);
    const struct {
        const char* name;
        QString folder;
        QStringList files;
        QStringList shown;
        QString note; // %1: the folder as the tree sees it
        bool folderAnswers;
        QStringList held; // the looks the share may have held (one at least)
    } cases[] = {
        {"one list", "one/", {"a.flst", "stall-stat-b.flst", "z.flst", "notes.txt"}, {"a", "stall-stat-b", "z"},
         "The file %1stall-stat-b.flst does not answer: its list is in the tree, not read.", true,
         {"one/stall-stat-b.flst"}},
        {"two lists", "two/", {"Z.flst", "stall-stat-y.flst", "stall-stat-x.flst"}, {"stall-stat-x", "stall-stat-y", "Z"},
         "2 files do not answer, %1stall-stat-x.flst among them: their lists are in the tree, not read.", true,
         {"two/stall-stat-x.flst", "two/stall-stat-y.flst"}},
        {"a name that is no list", "other/", {"a.flst", "stall-stat-notes.txt"}, {"a"}, "", true,
         {"other/stall-stat-notes.txt"}},
        {"the folder", "stall-stat-lists/", {}, {}, "The folder %1 does not answer: its lists are not shown.", false,
         {"stall-stat-lists"}},
    };
    // A healthy list that shows rows: its load does not take the note away.
    const QString song = fixtures::writeToneWav(testenv::tempRoot() + "/song.wav", 0.2, 44100, 1, 16);
    const QByteArray withRows = (listrec::record("song", song) + "\r\n").toUtf8();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir().mkpath(share.backing() + c.folder);
        for (const QString& f : c.files)
            writeBytes(share.backing() + c.folder + f, f == "a.flst" ? withRows : QByteArray());
        const QStringList before = QDir(share.backing() + c.folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        g_sItemsListDir = share.mount() + c.folder;
        w.cStatusBar1->setPanelText("Main", "");
        int ticks = 0;
        QTimer timer;
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start();
        setTree();
        timer.stop();

        EXPECT_TRUE(std::any_of(c.held.begin(), c.held.end(), [&](const QString& p) { return share.held("stat", p); }));
        EXPECT_GE(ticks, 3) << "the window did not go on while the tree waited";
        QStringList keys, texts;
        for (const QString& child : childrenOf(g_nodItemsLists)) {
            keys << child.section('|', 0, 0);
            texts << child.section('|', 1, 1);
        }
        EXPECT_EQ(texts, c.shown);
        for (int i = 0; i < keys.size(); ++i)
            EXPECT_EQ(keys[i], g_sItemsListDir + texts[i] + ".flst");
        EXPECT_EQ(w.statusPanel("Main").toStdString(),
                  (c.note.isEmpty() ? QString() : QString(c.note).arg(g_sItemsListDir)).toStdString());
        EXPECT_EQ(ListsFolderAnswers(), c.folderAnswers);
        EXPECT_EQ(QDir(share.backing() + c.folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        if (const cTreeNode a = w.cTreeView1->Nodes().NodeItem(g_sItemsListDir + "a.flst")) {
            const QString note = w.statusPanel("Main");
            cTreeView1_NodeClick(a);
            EXPECT_EQ(w.cGrid1->RowCount(), 1);
            EXPECT_EQ(w.statusPanel("Main"), note.isEmpty() ? "Ready." : note);
        }
    }

    // Everything answers again: the note goes, the lists are there.
    w.cStatusBar1->setPanelText("Main", "The folder " + g_sItemsListDir + " does not answer: its lists are not shown.");
    g_sItemsListDir = dir;
    makeLists({"a.flst"});
    setTree();
    EXPECT_EQ(w.statusPanel("Main"), "Ready.");
    EXPECT_EQ(childrenOf(g_nodItemsLists), QStringList{dir + "a.flst|a|42|43"});
    EXPECT_TRUE(ListsFolderAnswers());
}

// What the user does to a list whose file does not answer (rename it, in
// place or in its properties; remove it; clear it, also on the way out) or
// in a folder that does not answer (a new list, opening the folder) waits no
// longer than the bound, the window going on, and says so; the node stays as
// it was.
TEST_F(ListTreeTest, WhatIsDoneWhereTheShareDoesNotAnswerIsToldAndTheNodeStays)
{
    StallingShare share;
    if (!share.ok())
        GTEST_SKIP() << share.why().toStdString();
    const int bound = 300;
    SetListFileAnswerBoundMs(bound);
    testenv::ScriptedMessageBoxes boxes;
    // A folder for each case: a look that never answers may hold the next
    // listing of its folder.
    int folders = 0;

    const struct {
        const char* name;
        std::function<void(cTreeNode)> act;
        bool asked;   // whether to erase its items, first
        QString told; // what follows "does not answer: "; nothing on the way out
        bool onWayOut = false;
    } cases[] = {
        {"renamed in place", [&](cTreeNode n) { EXPECT_TRUE(edit(n, "renamed")); }, false,
         "its list keeps its name."},
        {"renamed in its properties",
         [&](cTreeNode n) {
             ShowListProperties(n);
             g_frmDirProperties()->txtFolderName->setText("renamed");
             g_frmDirProperties()->cmdOk_Click();
             g_frmDirProperties()->close();
         },
         false, "its list keeps its name."},
        {"removed",
         [&](cTreeNode n) {
             cTreeView1_NodeClick(n);
             boxes.answer(vbYes);
             RemoveItemsList();
         },
         true, "its list stays."},
        {"cleared",
         [&](cTreeNode n) {
             n.setNodeSelected(true);
             ForgetShownList();
             DoClearTheList();
         },
         false, "the list may not be cleared."},
        // Nobody is asked on the way out: the clear the exit does is still
        // tried, for as long as the bound.
        {"cleared on the way out",
         [&](cTreeNode n) {
             n.setNodeSelected(true);
             ForgetShownList();
             platform::askForWayOut();
             DoClearTheList();
         },
         false, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("acts%1/").arg(folders++);
        QDir().mkpath(share.backing() + name);
        writeBytes(share.backing() + name + "a.flst", "");
        writeBytes(share.backing() + name + "stall-stat-b.flst", "");
        const QString folder = share.mount() + name;
        const QString stalled = folder + "stall-stat-b.flst";
        const QString notAnswering = "The file " + stalled + " does not answer: ";
        g_sItemsListDir = folder;
        setTree();
        cTreeNode b = w.cTreeView1->Nodes().NodeItem(stalled);
        ASSERT_TRUE(b) << childrenOf(g_nodItemsLists).join(" ").toStdString() << " / "
                       << w.statusPanel("Main").toStdString();
        boxes.clear();
        int ticks = 0;
        QTimer timer;
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        QElapsedTimer took;
        took.start();
        timer.start();
        c.act(b);
        timer.stop();
        EXPECT_GE(took.elapsed(), bound);
        if (!c.onWayOut) {
            EXPECT_GE(ticks, 3) << "the window did not go on while it waited";
        }
        QStringList prompts;
        if (c.asked)
            prompts << "This operation will erase all the items under the 'stall-stat-b.flst', are you sure?";
        if (!c.told.isEmpty())
            prompts << notAnswering + c.told;
        EXPECT_EQ(boxes.prompts(), prompts);
        EXPECT_EQ(b.NodeKey(), stalled);
        EXPECT_EQ(b.NodeText(), "stall-stat-b");
        EXPECT_EQ(g_nodItemsLists.ChildNodes().NodeCount(), 2);
        platform::forgetWayOut();
    }

    // A new list where the folder does not answer; the folder opened from
    // the properties.
    g_sItemsListDir = share.mount() + "stall-stat-new/";
    setTree();
    ASSERT_FALSE(ListsFolderAnswers());
    boxes.clear();
    EXPECT_FALSE(NewItemsList());
    EXPECT_EQ(boxes.prompts(), QStringList{"The new items list " + g_sItemsListDir +
                                           " cannot be created: the folder does not answer."});
    EXPECT_EQ(g_nodItemsLists.ChildNodes().NodeCount(), 0);
    boxes.clear();
    testenv::RecordingShell shell;
    OpenDestFolder(FolderOfNodeKey(g_nodItemsLists.NodeKey()), &w.form);
    EXPECT_EQ(boxes.prompts(), QStringList{"The folder " + g_sItemsListDir + " does not answer."});
    EXPECT_TRUE(shell.requests().empty());
}

} // namespace

// A lists folder or a new list file that cannot be made is told with its
// path and the reason, and no node appears without its file.
TEST_F(ListTreeTest, AFolderOrListThatCannotBeCreatedIsTold)
{
    testenv::ScriptedMessageBoxes boxes;
    // A file where a folder of the path should be.
    const QString blocker = testenv::tempRoot() + "/blocker";
    writeBytes(blocker, "x");
    g_sItemsListDir = blocker + "/Lists/";
    setTree();
    ASSERT_EQ(boxes.prompts().size(), 1);
    EXPECT_TRUE(boxes.prompts()[0].contains(blocker + "/Lists/")) << boxes.prompts()[0].toStdString();
    EXPECT_EQ(g_nodItemsLists.ChildNodes().NodeCount(), 0);
    QFile::remove(blocker);

    // The folder goes away after the tree was built: "New Items List" cannot make its file.
    g_sItemsListDir = dir;
    makeLists({"Mine.flst"});
    setTree();
    ASSERT_EQ(boxes.prompts().size(), 1);
    QDir(dir).removeRecursively();
    EXPECT_FALSE(NewItemsList());
    ASSERT_EQ(boxes.prompts().size(), 2);
    EXPECT_TRUE(boxes.prompts()[1].contains(dir + "New Items List 1.flst")) << boxes.prompts()[1].toStdString();
    EXPECT_EQ(g_nodItemsLists.ChildNodes().NodeCount(), 1);
}
