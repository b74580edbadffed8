/*
 * Puts the main grid into its shown state after a load, with the status panel giving the
 * lists-folder note in place of "Ready." while one holds.
 */
#include "lists/LoadedRows.h"

#include <QWidget>

#include "components/controls/cGrid.h"
#include "components/controls/cStatusBar.h"
#include "core/MainWindowServices.h"
#include "lists/ListsFolderNote.h"
#include "settings/Options.h"

void ShowLoadedRows(MainWindowServices* w, cGrid* grid)
{
    if (w->picEmptyMsg)
        w->picEmptyMsg->hide();
    grid->setRedraw(true);
    // Rows count from 1, so RowCount is the last row's index.
    grid->setSelectedRow(g_bSelectTheLastItem ? grid->RowCount() : 1);
    // Ready, unless the lists folder has something to say.
    if (w->cStatusBar1) {
        const QString note = ListsFolderNote();
        w->cStatusBar1->setPanelText(QStringLiteral("Main"), note.isEmpty() ? QStringLiteral("Ready.") : note);
    }
}
