/*
 * Turns a dialog request into an answer. runDialog is the only way in. While the way out is under
 * way it returns a cancelled answer that keeps the request's colour. Otherwise a handler installed
 * with setDialogHandler answers, and with none, runInteractive shows a modal colour or file
 * dialog. The handler is one shared slot, and setDialogHandler returns the one it replaces so a
 * caller can put it back.
 */
#include "platform/DialogService.h"

#include <QColorDialog>
#include <QFileDialog>

#include "platform/Colors.h"
#include "platform/OpenDialogs.h"
#include "platform/WayOut.h"
#include "platform/WindowHeldByBox.h"

namespace platform {
namespace {
DialogHandler& handlerRef()
{
    static DialogHandler h;
    return h;
}

// A cancelled colour dialog hands back the request's own colour; a cancelled file dialog leaves
// accepted false and paths empty.
DialogAnswer runInteractive(const DialogRequest& r)
{
    DialogAnswer a;
    const WindowHeldByBox held(r.parent);
    if (r.kind == DialogRequest::Color) {
        // An object of our own, not the static getColor: the way out rejects it.
        QColorDialog dlg(colorFromBgr(r.color), r.parent);
        if (!r.title.isEmpty())
            dlg.setWindowTitle(r.title);
        const OpenDialog open(&dlg);
        a.accepted = dlg.exec() == QDialog::Accepted && dlg.selectedColor().isValid();
        a.color = a.accepted ? colorToBgr(dlg.selectedColor()) : r.color;
        return a;
    }
    QFileDialog dlg(r.parent, r.title, r.initialFolder);
    if (r.kind == DialogRequest::Folder) {
        dlg.setFileMode(QFileDialog::Directory);
        dlg.setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        dlg.setOption(QFileDialog::HideNameFilterDetails, r.hideFilterDetails);
        if (!r.nameFilters.isEmpty()) {
            dlg.setNameFilters(r.nameFilters);
            // An index outside the filter list leaves the dialog's own first filter selected.
            if (r.filterIndex >= 0 && r.filterIndex < r.nameFilters.size())
                dlg.selectNameFilter(r.nameFilters[r.filterIndex]);
        }
        if (r.kind == DialogRequest::SaveFile) {
            dlg.setAcceptMode(QFileDialog::AcceptSave);
            dlg.setFileMode(QFileDialog::AnyFile);
            // With overwritePrompt false the dialog saves over an existing file without asking.
            dlg.setOption(QFileDialog::DontConfirmOverwrite, !r.overwritePrompt);
            if (!r.defaultSuffix.isEmpty())
                dlg.setDefaultSuffix(r.defaultSuffix);
        } else {
            dlg.setFileMode(r.multiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        }
        if (!r.initialFile.isEmpty())
            dlg.selectFile(r.initialFile);
    }
    const OpenDialog open(&dlg);
    if (dlg.exec() != QDialog::Accepted)
        return a;
    a.accepted = true;
    a.paths = dlg.selectedFiles();
    // With the details hidden the dialog names the filter by its caption alone.
    const QString chosen = dlg.selectedNameFilter();
    // Falls back to 0 when nothing matches. Example: "Audio", the caption alone, matches "Audio
    // (*.mp3 *.wav)" through the prefix "Audio (".
    a.filterIndex = 0;
    for (int i = 0; i < r.nameFilters.size(); ++i) {
        if (r.nameFilters[i] == chosen || r.nameFilters[i].startsWith(chosen + " (")) {
            a.filterIndex = i;
            break;
        }
    }
    return a;
}
} // namespace

DialogHandler setDialogHandler(DialogHandler handler)
{
    // Passing an empty handler brings the interactive dialogs back.
    DialogHandler old = std::move(handlerRef());
    handlerRef() = std::move(handler);
    return old;
}

DialogAnswer runDialog(const DialogRequest& request)
{
    // Nobody chooses on the way out.
    if (onWayOut()) {
        DialogAnswer cancelled;
        cancelled.color = request.color;
        return cancelled;
    }
    if (handlerRef())
        return handlerRef()(request);
    return runInteractive(request);
}

} // namespace platform
