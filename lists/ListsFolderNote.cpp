/*
 * Keeps the lists-folder note (which folder or list files did not answer the tree's last look) as
 * two properties of the main tree widget, and keeps the status bar's "Main" panel in step with it.
 * SetListsFolderNote replaces the note after a fresh look and shows it at once. ListFileAnswered
 * drops one file from it. ListsFolderNote gives its current text.
 */
#include "lists/ListsFolderNote.h"

#include <QVariant>

#include "components/controls/cImageList.h"
#include "components/controls/cStatusBar.h"
#include "components/controls/cTreeView.h"
#include "core/MainWindowServices.h"
#include "lists/ListFile.h"

namespace {

struct FolderNote {
    QString folder;
    QStringList lists;
};
// Property names on the tree widget, so the note lives and dies with the tree it was shown in.
const char* const kNoteFolder = "kvListsFolderNotAnswering";
const char* const kNoteLists = "kvListsNotAnswering";

FolderNote folderNote(const QWidget* tree)
{
    if (!tree)
        return {};
    return {tree->property(kNoteFolder).toString(), tree->property(kNoteLists).toStringList()};
}

// The folder wins over the files. One file gets the list-file note; several give the count and the
// first, e.g. lists a, b, c gives "3 files do not answer, a among them: …".
QString folderNoteText(const FolderNote& n)
{
    if (!n.folder.isEmpty())
        return QStringLiteral("The folder %1 does not answer: its lists are not shown.").arg(n.folder);
    if (n.lists.size() == 1)
        return ListFileNoAnswerNote(n.lists.front(), QStringLiteral("its list is in the tree, not read."));
    if (n.lists.size() > 1)
        return QStringLiteral("%1 files do not answer, %2 among them: their lists are in the tree, not read.")
            .arg(n.lists.size())
            .arg(n.lists.front());
    return QString();
}

// The status bar says what did not answer: a fresh look says it at once; a
// note no longer true (the list was read whole after all, a look at which
// everything answered) goes from the status bar if it is still there.
void changeFolderNote(cTreeView* tree, const FolderNote& note, bool fresh)
{
    // Read before the properties are overwritten, so that the old text can be matched against what
    // the bar shows now.
    const QString before = folderNoteText(folderNote(tree));
    tree->setProperty(kNoteFolder, note.folder);
    tree->setProperty(kNoteLists, note.lists);
    const QString now = folderNoteText(note);
    MainWindowServices* w = mainWindow();
    cStatusBar* bar = w ? w->cStatusBar1 : nullptr;
    if (!bar)
        return;
    const QString main = QStringLiteral("Main");
    // Only exact equality counts: once another message has replaced the note, a later change that
    // is not fresh leaves the bar alone.
    const bool shown = !before.isEmpty() && bar->PanelText(main) == before;
    if (!now.isEmpty() && (fresh || shown))
        bar->setPanelText(main, now);
    else if (now.isEmpty() && shown)
        bar->setPanelText(main, QStringLiteral("Ready."));
}

cTreeView* tree()
{
    MainWindowServices* w = mainWindow();
    return w ? w->cTreeView1 : nullptr;
}

} // namespace

void SetListsFolderNote(const QString& folder, const QStringList& lists)
{
    if (cTreeView* t = tree())
        changeFolderNote(t, {folder, lists}, true);
}

QString ListsFolderNote() { return folderNoteText(folderNote(tree())); }

void ListFileAnswered(const QString& path)
{
    cTreeView* t = tree();
    FolderNote note = folderNote(t);
    // removeAll answers how many went; a path not in the note changes nothing and does not touch
    // the bar.
    if (note.lists.removeAll(path) > 0)
        changeFolderNote(t, note, false);
}
