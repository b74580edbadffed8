#include "lists/ListTree.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QUtf8StringView>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "components/disc/cAudioCDRipper.h"
#include "core/Edition.h"
#include "core/MainWindowServices.h"
#include "core/PathNames.h"
#include "lists/AnswerBound.h"
#include "lists/ListFile.h"
#include "lists/ListLoader.h"
#include "lists/ListSaves.h"
#include "lists/ListsFolderNote.h"
#include "platform/MessageBox.h"
#include "platform/WayOut.h"
#include "settings/Options.h"

cTreeNode g_nodItemsLists;
cTreeNode g_nodAudioCDs;

namespace {

const QString kItemsRootPrefix = QStringLiteral("##MAINITEMS");
const QString kCDRootKey = QStringLiteral("##MAINCDS") + QStringLiteral("Audio CDs");

// The lists folder as keys and paths are formed from it: ending in "/".
QString listsFolder()
{
    QString dir = g_sItemsListDir;
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

// What a look at the lists folder found.
struct FolderLook {
    // Read: the folder answered (a missing folder too); NotAnswering: its
    // listing did not; Left: the way out came first.
    enum class State { Read, NotAnswering, Left } state = State::Read;
    // Its list files (normal files, no hidden ones, whose name holds the
    // extension), in name order, case ignored.
    QStringList lists;
    // Those among them whose look did not answer: they may be list files.
    QStringList notAnswering;
    // Its normal files whose names are not valid UTF-8, as their bytes: no
    // path made from such a name names the file again.
    QList<QByteArray> undecodable;
    // No normal file at all (nor a name that may be one).
    bool empty = true;
};

// The folder's listing and the looks at the names it cannot tell the kind
// of (links, and names on file systems that do not say) each run with a
// bound: one name on a share that stopped leaves the others listed.
FolderLook lookAtFolder(const QString& dir)
{
    FolderLook look;
    if (dir.isEmpty())
        return look;
    const QByteArray folder = QFile::encodeName(dir);
    struct Entry {
        QByteArray name;
        unsigned char type;
    };
    const auto listed = WithinAnswerBound([folder] {
        std::vector<Entry> entries;
        // A folder that cannot be read holds no list.
        if (DIR* d = ::opendir(folder.constData())) {
            while (const dirent* e = ::readdir(d))
                if (e->d_name[0] != '.')
                    entries.push_back({QByteArray(e->d_name), e->d_type});
            ::closedir(d);
        }
        return entries;
    });
    if (!listed) {
        look.state = platform::onWayOut() ? FolderLook::State::Left : FolderLook::State::NotAnswering;
        return look;
    }
    QList<QByteArray> unknown;
    for (const Entry& e : *listed)
        if (e.type == DT_LNK || e.type == DT_UNKNOWN)
            unknown << e.name;
    // A link counts as what it leads to.
    auto isFile = std::make_shared<std::vector<char>>(size_t(unknown.size()), 0);
    const auto answered = AnsweredWithinBound(size_t(unknown.size()), [folder, unknown, isFile](size_t i) {
        struct stat st {};
        (*isFile)[i] = ::stat((folder + unknown[qsizetype(i)]).constData(), &st) == 0 && S_ISREG(st.st_mode);
    });
    if (!answered) {
        look.state = FolderLook::State::Left;
        return look;
    }

    struct Named {
        QString name, folded;
        bool answered;
    };
    std::vector<Named> lists;
    qsizetype k = 0;
    for (const Entry& e : *listed) {
        bool file = e.type == DT_REG;
        bool answers = true;
        if (e.type == DT_LNK || e.type == DT_UNKNOWN) {
            answers = (*answered)[size_t(k)];
            file = answers && (*isFile)[size_t(k)];
            ++k;
        }
        if (!file && answers)
            continue;
        look.empty = false;
        if (!QUtf8StringView(e.name).isValidUtf8()) {
            look.undecodable << e.name;
            continue;
        }
        const QString name = QString::fromUtf8(e.name);
        if (name.contains(QLatin1String(".flst")))
            lists.push_back({name, name.toLower(), answers});
    }
    std::sort(lists.begin(), lists.end(), [](const Named& a, const Named& b) {
        return a.folded != b.folded ? a.folded < b.folded : a.name < b.name;
    });
    for (const Named& n : lists) {
        look.lists << n.name;
        if (!n.answered)
            look.notAnswering << n.name;
    }
    std::sort(look.undecodable.begin(), look.undecodable.end());
    return look;
}

// Lists whose file names cannot be shown are named to the user, so that no
// list is ever silently missing from the tree.
void tellUndecodableLists(const QString& dir, const QList<QByteArray>& names)
{
    QStringList paths;
    for (const QByteArray& name : names)
        if (name.contains(".flst"))
            paths << dir + QString::fromUtf8(name);
    if (paths.isEmpty())
        return;
    MainWindowServices* w = mainWindow();
    MsgBox((paths.size() == 1 ? QStringLiteral("This items list cannot be shown: its file name is not valid UTF-8.")
                              : QStringLiteral("These items lists cannot be shown: their file names are not valid "
                                               "UTF-8.")) +
               QStringLiteral("\r\n\r\n") + paths.join(QStringLiteral("\r\n")) +
               QStringLiteral("\r\n\r\nRename the file to show the list."),
           vbExclamation | vbOKOnly, QString(), w ? w->Form() : nullptr);
}

// The lists folder answered the tree's last look.
bool g_folderAnswers = true;

// True when anything (a file, a folder, even a broken link) has that path.
bool pathTaken(const QString& path)
{
    const QFileInfo fi(path);
    return fi.exists() || fi.isSymLink();
}

// Creates a new, empty (0-byte) file; false (and why) when it exists or
// cannot be made.
bool createEmptyFile(const QString& path, QString* error = nullptr)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    f.close();
    return true;
}

void tellListNotCreated(const QString& what, const QString& path, const QString& reason)
{
    MainWindowServices* w = mainWindow();
    MsgBox(what + QStringLiteral(" ") + path + QStringLiteral(" cannot be created: ") + reason,
           vbExclamation | vbOKOnly, QString(), w ? w->Form() : nullptr);
}

// Renames without ever replacing a file that has the new name. 0 or errno.
int renameNoReplace(const QString& from, const QString& to)
{
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the no-replace rename: the name is checked first.
    if (pathTaken(to))
        return EEXIST;
    return std::rename(a.constData(), b.constData()) == 0 ? 0 : errno;
}

cTreeView* tree()
{
    MainWindowServices* w = mainWindow();
    return w ? w->cTreeView1 : nullptr;
}

} // namespace

int RenameListFileNoReplace(const QString& from, const QString& to)
{
    // After the list's saves asked before: none of them lands at the old name.
    const auto err = WithinAnswerBound([from, to] {
        int e = 0;
        InListFileOrder(from, [&] { e = renameNoReplace(from, to); });
        return e;
    });
    return err ? *err : kListFileNoAnswer;
}

bool ListsFolderAnswers() { return g_folderAnswers; }


QString GetNewListName(const QString& folder)
{
    for (int n = 1;; ++n) {
        const QString name = QStringLiteral("New Items List %1.flst").arg(n);
        if (!pathTaken(folder + name) || n == INT_MAX)
            return name;
    }
}

void setTree()
{
    MainWindowServices* w = mainWindow();
    cTreeView* t = tree();
    if (!t)
        return;
    const QString dir = listsFolder();
    // Looked at before the tree is emptied: the window goes on meanwhile.
    FolderLook look = lookAtFolder(dir);
    g_folderAnswers = look.state == FolderLook::State::Read;
    if (g_folderAnswers && !dir.isEmpty() && look.empty) {
        struct Made {
            int folderError = 0;
            QString name, error;
            bool created = false;
        };
        const auto made = WithinAnswerBound([dir] {
            Made m;
            if ((m.folderError = CreateFolderPath(dir)) == 0) {
                m.name = GetNewListName(dir);
                m.created = createEmptyFile(dir + m.name, &m.error);
            }
            return m;
        });
        if (!made)
            g_folderAnswers = false;
        else if (made->folderError)
            tellListNotCreated(QStringLiteral("The lists folder"), dir,
                               QString::fromLocal8Bit(std::strerror(made->folderError)));
        else if (!made->created)
            tellListNotCreated(QStringLiteral("The items list"), dir + made->name, made->error);
        else
            look.lists << made->name;
    }
    if (!g_folderAnswers && look.state != FolderLook::State::Left)
        look.state = FolderLook::State::NotAnswering;

    t->Nodes().ClearNodes();
    g_nodItemsLists = cTreeNode();
    g_nodAudioCDs = cTreeNode();
    t->setImageList(w->imgMenu);

    if (g_lAppIncItemsLists == 1) {
        g_nodItemsLists = t->Nodes().AddNode(cTreeNode(), cTreeNodes::tvwFirst, kItemsRootPrefix + dir,
                                             QStringLiteral("Items Lists"), kImageItemsRoot, kImageItemsRoot);
        // A root is no list: its name is never edited.
        g_nodItemsLists.setNodeEditable(false);
        int lists = 0;
        for (const QString& name : look.lists) {
            if (t->Nodes().AddNode(g_nodItemsLists, cTreeNodes::tvwChild, dir + name, RemoveExtension(name),
                                   kImageList, kImageListSelected))
                ++lists;
        }
        if (lists > 0)
            g_nodItemsLists.setNodeShowChildren(true);
        else
            t->setLabelEdit(true);
        tellUndecodableLists(dir, look.undecodable);
        QStringList notAnswering;
        for (const QString& name : look.notAnswering)
            notAnswering << dir + name;
        SetListsFolderNote(look.state == FolderLook::State::NotAnswering ? dir : QString(), notAnswering);
    }

    if (g_lAppIncCDRipper == 1) {
        g_nodAudioCDs = t->Nodes().AddNode(g_nodItemsLists, cTreeNodes::tvwNext, kCDRootKey, QStringLiteral("Audio CDs"),
                                           kImageCDRoot, kImageCDRoot);
        g_nodAudioCDs.setNodeEditable(false);
        // One drive node per device, in device order: node i stands for device i - 1.
        if (cAudioCDRipper* r = w->cAudioCDRipper1) {
            for (int i = 0; i < r->DeviceCount(); ++i) {
                const QString name = r->DeviceName(i);
                t->Nodes().AddNode(g_nodAudioCDs, cTreeNodes::tvwChild, QStringLiteral("##CD") + name, name.left(2),
                                   kImageCDDrive, kImageCDDrive);
            }
        }
        g_nodAudioCDs.setNodeExpanded(true);
    }
}

void cTreeView1_AfterLabelEdit(cTreeNode& node, QString& NewString, bool& Cancel)
{
    const QString key = node.NodeKey();
    if (IsCDNode(key))
        return;
    // Roots name no file: they keep their text.
    if (key.isEmpty() || IsMainNode(key)) {
        Cancel = true;
        return;
    }
    if (NewString.isEmpty()) {
        node.StartLabelEdit();
        Cancel = true;
        return;
    }
    if (NewString == node.NodeText())
        return;
    if (!IsValidFileName(NewString)) {
        node.StartLabelEdit();
        Cancel = true;
        return;
    }

    const QString oldPath = key;
    const QString newPath = GetFolderFromPath(key.left(key.size() - 1)) + NewString + QStringLiteral(".flst");
    MainWindowServices* w = mainWindow();
    QWidget* owner = w ? w->Form() : nullptr;
    const int err = RenameListFileNoReplace(oldPath, newPath);
    if (err == EEXIST) {
        MsgBox(QStringLiteral("The Items List '") + NewString +
                   QStringLiteral("' already exists. Please select a different name."),
               vbInformation, QString(), owner);
        node.StartLabelEdit();
        Cancel = true;
        return;
    }
    if (err == kListFileNoAnswer) {
        if (!platform::onWayOut())
            MsgBox(ListFileNoAnswerNote(oldPath, QStringLiteral("its list keeps its name.")), vbExclamation,
                   QString(), owner);
        Cancel = true;
        return;
    }
    if (err != 0) {
        MsgBox(QString::fromLocal8Bit(std::strerror(err)) + QStringLiteral(" (%1).").arg(err) + QString(28, ' '),
               vbInformation, QString(), owner);
        Cancel = true;
        return;
    }

    // The file has its new name: now the node, the shown list and the label follow.
    node.setNodeKey(newPath);
    node.setNodeText(NewString);
    ListFileRenamed(oldPath, newPath);
    if (w && w->lblListName)
        w->lblListName->setText(NewString);
    cTreeView1_NodeClick(node);
}

void RemoveItemsList()
{
    cTreeView* t = tree();
    if (!t || !g_nodItemsLists || g_nodItemsLists.ChildNodes().NodeCount() < 2)
        return;
    cTreeNode selected = t->SelectedNode();
    const QString key = selected.NodeKey();
    if (key.isEmpty() || IsMainNode(key) || IsCDNode(key))
        return;

    // A list that holds records, or whose file cannot be read (or does not
    // answer), is removed only on Yes.
    QWidget* owner = mainWindow()->Form();
    // Both after the list's saves asked before: its last changes are looked
    // at, and no save brings the file back.
    const auto empty = WithinAnswerBound([key] {
        bool noRecords = false;
        InListFileOrder(key, [&] {
            QString text;
            noRecords = ReadItemsListFile(key, text) && !text.contains(QLatin1String("<ITEM>"));
        });
        return noRecords;
    });
    if (!empty || !*empty) {
        if (MsgBox(QStringLiteral("This operation will erase all the items under the '") + GetFileNameFromPath(key) +
                       QStringLiteral("', are you sure?"),
                   vbInformation + vbYesNo, QString(), owner) != vbYes)
            return;
    }

    const auto removed = WithinAnswerBound([key] {
        bool gone = false;
        InListFileOrder(key, [&] { gone = RemoveFile(key) || !pathTaken(key); });
        return gone;
    });
    if (!removed) {
        if (!platform::onWayOut())
            MsgBox(ListFileNoAnswerNote(key, QStringLiteral("its list stays.")), vbExclamation, QString(), owner);
        return;
    }
    if (!*removed)
        return;
    if (ShownListPath() == key)
        ForgetShownList();
    selected.RemoveNode();

    const cTreeNodes lists = g_nodItemsLists.ChildNodes();
    if (lists.NodeCount() > 0)
        cTreeView1_NodeClick(lists.NodeItem(lists.NodeCount()));
    else
        cTreeView1_NodeClick(t->SelectedNode());
}

bool CheckRootSelected()
{
    cTreeView* t = tree();
    if (!t)
        return false;
    const cTreeNode selected = t->SelectedNode();
    if (!IsMainNode(selected.NodeKey()))
        return false;
    MsgBox(QStringLiteral("Select the Items List.") + QString(40, ' '), vbInformation, QString(),
           mainWindow()->Form());
    cTreeView1_NodeClick(selected.ChildNodes().NodeItem(1));
    return true;
}

cTreeNode NewItemsList()
{
    cTreeView* t = tree();
    // Lists live under the "Items Lists" root only (never under the CD root).
    if (!t || !g_nodItemsLists || IsCDNode(t->SelectedNode().NodeKey()))
        return cTreeNode();
    const QString dir = listsFolder();
    if (dir.isEmpty())
        return cTreeNode();
    struct Made {
        QString name, error;
        bool created = false;
    };
    const auto made = WithinAnswerBound([dir] {
        Made m;
        m.name = GetNewListName(dir);
        m.created = createEmptyFile(dir + m.name, &m.error);
        return m;
    });
    // No node without its file.
    if (!made) {
        if (!platform::onWayOut())
            tellListNotCreated(QStringLiteral("The new items list"), dir, QStringLiteral("the folder does not answer."));
        return cTreeNode();
    }
    const QString name = made->name;
    const QString path = dir + name;
    if (!made->created) {
        tellListNotCreated(QStringLiteral("The new items list"), path, made->error);
        return cTreeNode();
    }
    cTreeNode node = t->Nodes().AddNode(g_nodItemsLists, cTreeNodes::tvwChild, path, RemoveExtension(name),
                                        kImageList, kImageListSelected);
    if (!node)
        return node;
    node.setNodeSelected(true);
    cTreeView1_NodeClick(node);
    t->setLabelEdit(true);
    node.StartLabelEdit();
    return node;
}
