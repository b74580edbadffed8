// A window whose deletion is asked while a box of its own is open (its
// close, the exit unloading it) stays until the box has closed and the code
// that showed it has returned; then it goes.
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>

#include "platform/DialogService.h"
#include "platform/MessageBox.h"

namespace {

// A control inside the window.
QWidget* control(QWidget* window) { return window->findChild<QWidget*>("control"); }

// The box open now, if any.
QDialog* openBox() { return qobject_cast<QDialog*>(QApplication::activeModalWidget()); }

// Runs `inside` once a box is open, then closes that box.
void onceOpen(const std::function<void()>& inside)
{
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, inside] {
        QDialog* box = openBox();
        if (!box)
            return;
        poll->deleteLater();
        const QPointer<QDialog> open(box);
        inside();
        if (open)
            open->reject();
    });
    poll->start();
}

} // namespace

TEST(WindowHeldByBox, AWindowClosedUnderItsBoxGoesOnceTheBoxAndItsCallerAreDone)
{
    const struct {
        const char* what;
        std::function<void(QWidget*)> show;
    } boxes[] = {
        {"a message box", [](QWidget* w) { MsgBox("Done.", vbInformation, QString(), w); }},
        {"a file dialog",
         [](QWidget* w) {
             platform::DialogRequest r;
             r.kind = platform::DialogRequest::OpenFile;
             r.parent = w;
             platform::runDialog(r);
         }},
        // Shown for one of the window's controls, the box holds the window.
        {"a message box of a control", [](QWidget* w) { MsgBox("Done.", vbInformation, QString(), control(w)); }},
        {"a file dialog of a control",
         [](QWidget* w) {
             platform::DialogRequest r;
             r.kind = platform::DialogRequest::OpenFile;
             r.parent = control(w);
             platform::runDialog(r);
         }},
    };
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.what);
        const QPointer<QWidget> window = new QWidget;
        window->setAttribute(Qt::WA_DeleteOnClose);
        (new QWidget(window))->setObjectName("control");
        window->show();
        bool thereWhileOpen = false;
        onceOpen([&] {
            window->close();
            // What the box's loop would run for a deletion asked this deep.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            thereWhileOpen = !window.isNull();
        });
        b.show(window);
        EXPECT_TRUE(thereWhileOpen) << "the window went with its box open";
        EXPECT_FALSE(window.isNull()) << "the window went before the code that showed its box returned";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull()) << "the window stayed after its box";
        delete window;
    }
}

// A box shown over another box of the same window: the window closed under
// the inner one stays until the outer one has closed too.
TEST(WindowHeldByBox, ADeletionHeldByAnInnerBoxWaitsForTheOuterOne)
{
    const QPointer<QWidget> window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    bool thereAfterInner = false, thereWhileOuterOpen = false;
    onceOpen([&] {
        onceOpen([&] {
            window->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
        MsgBox("Inner", vbInformation, QString(), window);
        thereAfterInner = !window.isNull();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        thereWhileOuterOpen = !window.isNull();
    });
    MsgBox("Outer", vbInformation, QString(), window);
    EXPECT_TRUE(thereAfterInner);
    EXPECT_TRUE(thereWhileOuterOpen) << "the window went with its outer box open";
    EXPECT_FALSE(window.isNull());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull()) << "the window stayed after its boxes";
    delete window;
}
