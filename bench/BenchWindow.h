#pragma once
// What the benchmarks that drive a tool window share: a program folder and
// settings store of their own, and whole-file rows in a window's grid.
#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include "components/controls/cGrid.h"
#include "lists/ItemRow.h"

namespace bench {

// Before the application object exists: the offscreen platform, and a
// program folder and settings store under `root`, nothing of the user's.
inline void useOwnProgram(const QString& root)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("KELVANE_PROGRAM_DIR", (root + "/program").toUtf8());
    qputenv("KELVANE_REGISTRY_ROOT", (root + "/registry").toUtf8());
    QDir().mkpath(root + "/program/Main");
}

// Rows 1, 2, ... of the grid: each file whole, named by its file name, with
// the time text ("HH:MM:SS") given.
inline void putWholeFileRows(cGrid* grid, const QStringList& files, const QString& time)
{
    for (int i = 0; i < files.size(); ++i) {
        const int row = i + 1;
        grid->SetCell(row, grid->ColumnIndex(COL_ITEM_NAME), QFileInfo(files[i]).fileName());
        grid->SetCell(row, grid->ColumnIndex(COL_TIME), time);
        grid->SetCell(row, grid->ColumnIndex(COL_FILE), files[i]);
        grid->SetCell(row, grid->ColumnIndex(COL_RANGE_ALL), QStringLiteral("1"));
    }
}

} // namespace bench
