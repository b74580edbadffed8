#include "platform/WindowHeldByBox.h"

#include <QEvent>
#include <QHash>
#include <QList>

namespace platform {
namespace {

// The boxes open over each window, innermost last.
QHash<const QWidget*, QList<WindowHeldByBox*>>& held()
{
    static QHash<const QWidget*, QList<WindowHeldByBox*>> h;
    return h;
}

} // namespace

WindowHeldByBox::WindowHeldByBox(QWidget* owner) : m_window(owner ? owner->window() : nullptr), m_key(m_window)
{
    if (!m_key)
        return;
    held()[m_key].append(this);
    m_window->installEventFilter(this);
}

WindowHeldByBox::~WindowHeldByBox()
{
    if (!m_key)
        return;
    QList<WindowHeldByBox*>& boxes = held()[m_key];
    boxes.removeOne(this);
    if (boxes.isEmpty())
        held().remove(m_key);
    if (!m_window)
        return;
    m_window->removeEventFilter(this);
    if (!m_deletionHeld)
        return;
    // The toolkit posts one deferred deletion per object, ever: the held one
    // is carried by an object of its own, posted where the box's caller
    // stands, so that it runs once that caller has returned to the loop it
    // came from.
    QWidget* window = m_window;
    auto* carrier = new QObject;
    QObject::connect(carrier, &QObject::destroyed, window, [window] {
        const auto boxes = held().constFind(window);
        if (boxes != held().cend())
            boxes->last()->m_deletionHeld = true;
        else
            delete window;
    });
    carrier->deleteLater();
}

bool WindowHeldByBox::eventFilter(QObject*, QEvent* e)
{
    if (e->type() != QEvent::DeferredDelete)
        return false;
    m_deletionHeld = true;
    return true;
}

} // namespace platform
