#include "platform/OpenDialogs.h"

#include <QDialog>
#include <QList>
#include <QPointer>

namespace platform {
namespace {

// Innermost last.
QList<QPointer<QDialog>>& open()
{
    static QList<QPointer<QDialog>> dialogs;
    return dialogs;
}

} // namespace

OpenDialog::OpenDialog(QDialog* dialog) : m_dialog(dialog) { open().append(dialog); }

OpenDialog::~OpenDialog()
{
    for (qsizetype i = open().size() - 1; i >= 0; --i) {
        if (open()[i] == m_dialog || open()[i].isNull())
            open().removeAt(i);
    }
}

void rejectOpenDialogs()
{
    // A copy: a rejection may end a run, which lets its holder go.
    const QList<QPointer<QDialog>> dialogs = open();
    for (qsizetype i = dialogs.size() - 1; i >= 0; --i) {
        if (QDialog* dialog = dialogs[i])
            dialog->reject();
    }
}

} // namespace platform
