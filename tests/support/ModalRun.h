#pragma once
// A window run modally, as the program's launches run it, with a deadline: a
// window still open after `ms` fails the test, naming it, and its modal run
// is ended by force (even where the window refuses to close), so the test
// goes on instead of hanging.
#include <gtest/gtest.h>

#include <QDialog>
#include <QObject>
#include <QTimer>

namespace testenv {

inline int execWithin(QDialog* w, const char* what, int ms = 60000)
{
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, w, [w, what, ms] {
        ADD_FAILURE() << what << " was still open after " << ms << " ms";
        w->done(QDialog::Rejected);
    });
    deadline.start(ms);
    return w->exec();
}

} // namespace testenv
