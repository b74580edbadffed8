#pragma once
// The dialogs the dialog service has open, for the way out to close. A
// native dialog (the desktop's file or colour chooser, shown for Qt by its
// platform theme) runs a loop of its own, a GTK dialog a GLib one, that
// leaving Qt's loops does not end; hidden, its run ends. So the way out
// rejects each open dialog as its Cancel would.
class QDialog;

namespace platform {

// Holds `dialog` as open for this object's life: make it on the stack of
// the code that runs the dialog, before its run.
class OpenDialog {
public:
    explicit OpenDialog(QDialog* dialog);
    ~OpenDialog();
    OpenDialog(const OpenDialog&) = delete;
    OpenDialog& operator=(const OpenDialog&) = delete;

private:
    QDialog* m_dialog;
};

// Rejects every dialog held open, the innermost first.
void rejectOpenDialogs();

} // namespace platform
