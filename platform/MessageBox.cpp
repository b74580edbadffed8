/*
 * Turns a Windows-style style number into a modal QMessageBox and maps the clicked Qt button back
 * to a vbOK to vbNo answer. MsgBox first resolves the title, then takes one of three paths in
 * order. On the way out it writes the text to standard error and returns safeAnswer. With a
 * handler installed through setMessageBoxHandler, the handler answers. Otherwise showInteractive
 * runs the box. The handler and the application title live in function-local statics that every
 * call shares.
 */
#include "platform/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

#include "platform/WayOut.h"
#include "platform/WindowHeldByBox.h"

namespace platform {
namespace {
MessageBoxHandler& handlerRef()
{
    static MessageBoxHandler h;
    return h;
}
QString& titleRef()
{
    static QString t;
    return t;
}

int showInteractive(const MessageBoxRequest& r, QWidget* parent)
{
    QWidget* owner = parent ? parent : QApplication::activeWindow();
    // Made before the box, so a deletion of the owner's window asked while exec runs is held until
    // this function has returned.
    const WindowHeldByBox held(owner);
    QMessageBox box(owner);
    box.setWindowTitle(r.title);
    box.setText(r.prompt);
    switch (r.icon()) {
    case vbCritical: box.setIcon(QMessageBox::Critical); break;
    case vbQuestion: box.setIcon(QMessageBox::Question); break;
    case vbExclamation: box.setIcon(QMessageBox::Warning); break;
    case vbInformation: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    // Each Qt button paired with the answer it stands for; the list order gives the positions that
    // vbDefaultButton2 and vbDefaultButton3 count from.
    struct B { QMessageBox::StandardButton qt; int answer; };
    QList<B> buttons;
    switch (r.buttons()) {
    case vbOKCancel: buttons = {{QMessageBox::Ok, vbOK}, {QMessageBox::Cancel, vbCancel}}; break;
    case vbAbortRetryIgnore: buttons = {{QMessageBox::Abort, vbAbort}, {QMessageBox::Retry, vbRetry}, {QMessageBox::Ignore, vbIgnore}}; break;
    case vbYesNoCancel: buttons = {{QMessageBox::Yes, vbYes}, {QMessageBox::No, vbNo}, {QMessageBox::Cancel, vbCancel}}; break;
    case vbYesNo: buttons = {{QMessageBox::Yes, vbYes}, {QMessageBox::No, vbNo}}; break;
    case vbRetryCancel: buttons = {{QMessageBox::Retry, vbRetry}, {QMessageBox::Cancel, vbCancel}}; break;
    default: buttons = {{QMessageBox::Ok, vbOK}}; break;
    }
    QMessageBox::StandardButtons set;
    for (const B& b : buttons)
        set |= b.qt;
    box.setStandardButtons(set);
    // Example: vbYesNoCancel | vbDefaultButton2 gives def 1, so No is the default. With both flags
    // set, the later test wins and def is 2. A position past the list, such as vbDefaultButton3 on
    // vbYesNo, sets no default.
    int def = 0;
    if (r.style & vbDefaultButton2) def = 1;
    if (r.style & vbDefaultButton3) def = 2;
    if (def < buttons.size())
        box.setDefaultButton(buttons[def].qt);
    // exec returns the standard button clicked; a value matching none of the listed buttons falls
    // through to the checks below.
    const auto chosen = static_cast<QMessageBox::StandardButton>(box.exec());
    for (const B& b : buttons)
        if (b.qt == chosen)
            return b.answer;
    // Its run ended by the way out: nobody answered.
    if (onWayOut())
        return safeAnswer(r.buttons());
    // Closed by the window manager: the cancel-like answer.
    if (r.buttons() == vbYesNo) return vbNo;
    if (r.buttons() == vbOKOnly) return vbOK;
    return vbCancel;
}
} // namespace

void sayOnWayOut(const QString& title, const QString& text)
{
    if (onWayOut())
        std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(QString(text).replace("\r\n", "\n")));
}

int safeAnswer(int buttons)
{
    // Masking with 7 keeps only the button group, so a full style with icon and default flags may
    // be passed. vbOKCancel, vbYesNoCancel, vbRetryCancel and group values 6 and 7 all answer
    // vbCancel.
    switch (buttons & 7) {
    case vbOKOnly: return vbOK;
    case vbYesNo: return vbNo;
    case vbAbortRetryIgnore: return vbAbort;
    default: return vbCancel;
    }
}

MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler)
{
    // The previous handler is handed back so a test can put it back afterwards; an empty function
    // brings the interactive box back.
    MessageBoxHandler old = std::move(handlerRef());
    handlerRef() = std::move(handler);
    return old;
}

void setApplicationTitle(const QString& title) { titleRef() = title; }
QString applicationTitle() { return titleRef().isEmpty() ? QCoreApplication::applicationName() : titleRef(); }

} // namespace platform

int MsgBox(const QString& prompt, int style, const QString& title, QWidget* parent)
{
    // The title is resolved here, so a handler, the standard-error line and the box all see the
    // same one.
    platform::MessageBoxRequest r{prompt, style, title.isEmpty() ? platform::applicationTitle() : title};
    // Nobody is asked on the way out; what the box would have said is kept
    // where a log of the run finds it.
    if (platform::onWayOut()) {
        platform::sayOnWayOut(r.title, prompt);
        return platform::safeAnswer(r.buttons());
    }
    // Checked after the way-out test, so on the way out even an installed handler is not called.
    if (platform::handlerRef())
        return platform::handlerRef()(r);
    return platform::showInteractive(r, parent);
}
