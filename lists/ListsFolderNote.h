#pragma once
// What the status bar says of the lists folder after the tree's last look at
// it, while that holds: the folder did not answer, or these list files did
// not. Kept with the tree it was shown in.
#include <QString>
#include <QStringList>

// A fresh look: `folder` when the folder itself did not answer (else empty),
// and the list files (full paths) that did not. Said at once.
void SetListsFolderNote(const QString& folder, const QStringList& lists);
// The note, empty when everything answered.
QString ListsFolderNote();
// A list file that did not answer the tree was read whole: its part of the
// note goes (from the status bar too, when it still says it).
void ListFileAnswered(const QString& path);
