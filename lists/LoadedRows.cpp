#include "lists/LoadedRows.h"

#include <QWidget>

#include "components/controls/cGrid.h"
#include "components/controls/cStatusBar.h"
#include "core/MainWindowServices.h"
#include "settings/Options.h"

void ShowLoadedRows(MainWindowServices* w, cGrid* grid)
{
    if (w->picEmptyMsg)
        w->picEmptyMsg->hide();
    grid->setRedraw(true);
    grid->setSelectedRow(g_bSelectTheLastItem ? grid->RowCount() : 1);
    if (w->cStatusBar1)
        w->cStatusBar1->setPanelText(QStringLiteral("Main"), QStringLiteral("Ready."));
}
