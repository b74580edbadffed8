#pragma once
// A box (a message box, a file or colour dialog) holds the window it
// belongs to while it is open. A deletion asked of that window meanwhile
// (its close, the exit unloading it) is taken by the innermost box open
// over it and done once the code that showed that box has returned, unless
// another box of the window is still open then: that one takes it over.
// Deleted under its box, the window would take the box with it while the
// box still runs, and the code waiting for the answer would go on in a
// window gone.
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace platform {

class WindowHeldByBox : public QObject {
public:
    // Holds the window of `owner` (none for nullptr) for this object's life:
    // make it before the box, on the stack of the code that shows it.
    explicit WindowHeldByBox(QWidget* owner);
    ~WindowHeldByBox() override;
    WindowHeldByBox(const WindowHeldByBox&) = delete;
    WindowHeldByBox& operator=(const WindowHeldByBox&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QPointer<QWidget> m_window;
    const QWidget* m_key = nullptr;
    bool m_deletionHeld = false;
};

} // namespace platform
