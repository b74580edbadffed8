#pragma once
// Quitting lets the tag writes of this process end first: a write, or the
// roll-back of one a crash cut short (the start's, or an open's in the tags
// editor). Cut off, a write is rolled back at the next start, so nothing is
// lost; waited for, its change is kept and the next start has nothing to do.
#include <QString>
#include <QStringList>
#include <functional>

// What the user is told while the program waits: which files it still writes.
QString TagWritesAtQuitText(const QStringList& files);

// Waits until no tag write of this process is under way, at most limitMs.
// Once it has waited noticeAfterMs, tell() gets the text above, once. Events
// are processed meanwhile, so that a window showing it paints. True when no
// write is left.
bool FinishTagWritesBeforeQuit(int limitMs, int noticeAfterMs, const std::function<void(const QString&)>& tell);
