#include "platform/OpenDialogs.h"

#include <QDialog>
#include <QList>
#include <QPointer>

namespace platform {
namespace {

// Innermost last.
QList<QPointer<QDialog>>& held()
{
    static QList<QPointer<QDialog>> dialogs;
    return dialogs;
}

} // namespace

OpenDialog::OpenDialog(QDialog* dialog) : m_dialog(dialog) { held().append(dialog); }

OpenDialog::~OpenDialog()
{
    for (qsizetype i = held().size() - 1; i >= 0; --i) {
        if (held()[i] == m_dialog || held()[i].isNull())
            held().removeAt(i);
    }
}

void rejectOpenDialogs()
{
    // A copy: a rejection may end a run, which lets its holder go.
    const QList<QPointer<QDialog>> dialogs = held();
    for (qsizetype i = dialogs.size() - 1; i >= 0; --i) {
        if (QDialog* dialog = dialogs[i])
            dialog->reject();
    }
}

} // namespace platform
