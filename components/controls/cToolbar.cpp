/*
 * Builds a horizontal strip of tool buttons and separators that callers address by 1-based
 * position or by string key, and reports clicks and drop-down arrow presses as signals carrying
 * the button's current position. CreateToolbar must run first; AddButton then creates each widget,
 * stores its settings in m_buttons and inserts the widget into the layout at the same index, so
 * list order and layout order match. Each button's icon, text and display style are recomputed
 * from its stored entry whenever the image list or list option changes. Drop-down and plain
 * buttons carry a marker property that makes a once-installed accessibility factory give them
 * their own interface, which lists open popups as children and runs presses queued.
 */
#include "components/controls/cToolbar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFrame>
#include <QMenu>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QToolButton>
#include <cmath>
#include <functional>

#include "components/controls/ImageListIcons.h"

namespace {

// Marker properties read back by the accessibility factory; check buttons get neither, so they
// keep the default interface.
constexpr const char* kDropDownProperty = "kvDropDownButton";
constexpr const char* kPlainButtonProperty = "kvPlainToolbarButton";

QAccessibleInterface* toolbarButtonAccessible(const QString& className, QObject* object);

// The function-local static is initialised only once, so the factory is installed on the first
// button and never again, however many buttons are made.
void installToolbarButtonAccessible()
{
    static const bool installed = (QAccessible::installFactory(toolbarButtonAccessible), true);
    (void)installed;
}

// A button with a drop-down arrow at its right edge: the arrow raises the
// drop-down event, the body the click.
class DropDownButton : public QToolButton {
public:
    explicit DropDownButton(QWidget* parent)
        : QToolButton(parent)
    {
        installToolbarButtonAccessible();
        setProperty(kDropDownProperty, true);
    }
    // Runs when the arrow strip is pressed; cToolbar sets it to emit ButtonDropDown.
    std::function<void()> onDropDown;

    // Widens the plain button's hint by the arrow strip so the arrow never covers the icon or
    // text.
    QSize sizeHint() const override
    {
        QSize s = QToolButton::sizeHint();
        return {s.width() + kArrow, s.height()};
    }

protected:
    // A left press in the rightmost kArrow pixels is the arrow: with width 40, x from 28 up.
    // Returning early keeps QToolButton from seeing the press, so no clicked signal follows.
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && e->position().x() >= width() - kArrow) {
            // repaint paints the pressed look at once, because the event loop does not run again
            // until onDropDown returns.
            setDown(true);
            repaint();
            if (onDropDown)
                onDropDown();
            setDown(false);
            return;
        }
        QToolButton::mousePressEvent(e);
    }
    void paintEvent(QPaintEvent* e) override
    {
        QToolButton::paintEvent(e);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(isEnabled() ? palette().color(QPalette::ButtonText) : palette().color(QPalette::Mid));
        // Centres the triangle in the arrow strip: with width 40, cx is 33 and the triangle spans
        // 29.5 to 36.5.
        const double cx = width() - kArrow / 2.0 - 1;
        const double cy = height() / 2.0;
        const QPointF tri[3] = {{cx - 3.5, cy - 1.5}, {cx + 3.5, cy - 1.5}, {cx, cy + 2.5}};
        p.drawPolygon(tri, 3);
        p.setPen(palette().color(QPalette::Mid));
        // A divider one pixel left of the arrow strip, 4 pixels short of the top and bottom edges.
        p.drawLine(QPointF(width() - kArrow - 1, 4), QPointF(width() - kArrow - 1, height() - 4));
    }

private:
    static constexpr int kArrow = 12;
};

// A toolbar button as assistive technology sees it. Its press runs queued,
// as a click does: a button whose click opens a window that runs a loop of
// its own (a popup, a modal window) must not hold the caller until that
// window closes. A drop-down button's open popup is its child: a popup is a
// window of its own that nothing else in the window lists, so without this
// a screen reader could not reach it.
class ToolbarButtonAccessible : public QAccessibleWidget {
public:
    // The role comes from the marker property, which the shown code sets only in DropDownButton's
    // constructor.
    explicit ToolbarButtonAccessible(QWidget* w)
        : QAccessibleWidget(w, w->property(kDropDownProperty).toBool() ? QAccessible::ButtonDropDown
                                                                       : QAccessible::Button)
    {
    }

    // Falls back to the visible caption when cToolbar has set no accessible name.
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? button()->text() : name;
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.hasPopup = dropDown();
        s.pressed = button()->isDown();
        s.checkable = button()->isCheckable();
        s.checked = button()->isChecked();
        return s;
    }
    // Only a drop-down button has children, and only while one of its menus is shown.
    int childCount() const override { return int(openPopups().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<QMenu*> popups = openPopups();
        return index >= 0 && index < popups.size() ? QAccessible::queryAccessibleInterface(popups[index]) : nullptr;
    }
    // A child that is not a QMenu casts to null and is not found, giving -1.
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child ? int(openPopups().indexOf(qobject_cast<QMenu*>(child->object()))) : -1;
    }
    // The press action comes first, then the menu action for a drop-down button, then whatever the
    // base class offers.
    QStringList actionNames() const override
    {
        QStringList names{pressAction()};
        if (dropDown())
            names << showMenuAction();
        return names + QAccessibleWidget::actionNames();
    }
    // A disabled button ignores every action, including the base class's.
    void doAction(const QString& name) override
    {
        QToolButton* b = button();
        if (!b->isEnabled())
            return;
        if (name == pressAction()) {
            QMetaObject::invokeMethod(b, [b] { b->click(); }, Qt::QueuedConnection);
        } else if (name == showMenuAction() && dropDown()) {
            // dropDown() is true only when the marker property was set, which happens only in
            // DropDownButton's constructor.
            auto* d = static_cast<DropDownButton*>(b);
            QMetaObject::invokeMethod(d, [d] { if (d->onDropDown) d->onDropDown(); }, Qt::QueuedConnection);
        } else {
            QAccessibleWidget::doAction(name);
        }
    }

private:
    QToolButton* button() const { return static_cast<QToolButton*>(widget()); }
    bool dropDown() const { return widget()->property(kDropDownProperty).toBool(); }
    // Only direct children are searched, so menus parented elsewhere are not listed.
    QList<QMenu*> openPopups() const
    {
        QList<QMenu*> out;
        if (!dropDown())
            return out;
        for (QMenu* m : widget()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
            if (m->isVisible())
                out << m;
        return out;
    }
};

// DropDownButton declares no Q_OBJECT, so it reports the class name QToolButton and is matched
// here with plain buttons. Returning null leaves every other widget to Qt's other factories.
QAccessibleInterface* toolbarButtonAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("QToolButton") && object && object->isWidgetType() &&
        (object->property(kDropDownProperty).toBool() || object->property(kPlainButtonProperty).toBool()))
        return new ToolbarButtonAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

cToolbar::cToolbar(QWidget* parent)
    : QWidget(parent)
{
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(2, 2, 2, 2);
    m_layout->setSpacing(1);
    // The stretch stays after every inserted button, because insertWidget's position never exceeds
    // the number of buttons, so buttons stay packed to the left.
    m_layout->addStretch(1);
}

// Existing buttons pick up icons from the new list at once.
void cToolbar::SetImageList(cImageList* list)
{
    m_imageList = list;
    for (Button& b : m_buttons)
        refreshButtonLook(b);
}

// A size of 0 or less falls back to 16 pixels. The three flags are ignored.
void cToolbar::CreateToolbar(int buttonSize, bool, bool, bool)
{
    m_buttonSize = buttonSize > 0 ? buttonSize : 16;
    m_created = true;
}

void cToolbar::setToolbarListOption(bool b)
{
    m_listOption = b;
    for (Button& btn : m_buttons)
        refreshButtonLook(btn);
    relayout();
}

// Accepted and ignored.
void cToolbar::setToolbarIndexOption(int, bool) {}

// Returns the new button's 1-based position, or 0 when CreateToolbar has not run yet.
int cToolbar::AddButton(const QString& toolTip, int icon, int insertBefore, int width, const QString& caption,
                        int style, const QString& key)
{
    if (!m_created)
        return 0;
    Button b;
    b.toolTip = toolTip;
    b.caption = caption;
    b.key = key;
    b.icon = icon;
    b.style = style;
    if (style == StyleSeparator) {
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::VLine);
        line->setFrameShadow(QFrame::Sunken);
        line->setFixedWidth(6);
        b.widget = line;
    } else {
        QToolButton* tb = nullptr;
        if (style == StyleDropDown) {
            auto* dd = new DropDownButton(this);
            // The position is looked up at click time, because inserting a button earlier in the
            // list shifts every later index.
            dd->onDropDown = [this, dd] {
                for (int i = 0; i < m_buttons.size(); ++i)
                    if (m_buttons[i].widget == dd)
                        emit ButtonDropDown(i + 1);
            };
            tb = dd;
        } else {
            tb = new QToolButton(this);
            // Check buttons are left unmarked, so they keep Qt's default accessible interface.
            if (style != StyleCheck) {
                installToolbarButtonAccessible();
                tb->setProperty(kPlainButtonProperty, true);
            }
        }
        tb->setAutoRaise(true);
        tb->setCheckable(style == StyleCheck);
        tb->setFocusPolicy(Qt::NoFocus);
        if (width > 0)
            tb->setMinimumWidth(width);
        // Each click handler looks up its button's current position for the same reason as the
        // drop-down handler.
        connect(tb, &QToolButton::clicked, this, [this, tb] {
            for (int i = 0; i < m_buttons.size(); ++i)
                if (m_buttons[i].widget == tb)
                    emit ButtonClick(i + 1);
        });
        b.widget = tb;
    }
    // An insertBefore outside 1..count appends: with 3 buttons, 2 gives pos 1 and returns 2, while
    // 0 or 5 gives pos 3 and returns 4.
    int pos = (insertBefore >= 1 && insertBefore <= m_buttons.size()) ? insertBefore - 1 : int(m_buttons.size());
    m_buttons.insert(pos, b);
    refreshButtonLook(m_buttons[pos]);
    // Every name is recomputed, because a new caption can make an existing button's caption
    // shared.
    refreshAccessibleNames();
    m_layout->insertWidget(pos, b.widget);
    relayout();
    return pos + 1;
}

// Separators are QFrames, fail the cast and are left alone.
void cToolbar::refreshButtonLook(Button& b)
{
    auto* tb = qobject_cast<QToolButton*>(b.widget);
    if (!tb)
        return;
    tb->setToolTip(b.toolTip);
    tb->setText(b.caption);
    const QIcon icon = imageListIcon(m_imageList, b.icon);
    tb->setIcon(icon);
    tb->setIconSize(QSize(m_buttonSize, m_buttonSize));
    // Example: caption "Save" with an icon, list option off and m_style 2 gives text under the
    // icon; with m_style at any other value, text beside it.
    if (b.caption.isEmpty())
        tb->setToolButtonStyle(Qt::ToolButtonIconOnly);
    else if (icon.isNull())
        tb->setToolButtonStyle(Qt::ToolButtonTextOnly);
    else if (m_listOption || m_style != 2)
        tb->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    else
        tb->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
}

void cToolbar::refreshAccessibleNames()
{
    // What a screen reader says: the caption, or the tool tip where the
    // caption says nothing or does not tell the button from another one.
    for (const Button& b : m_buttons) {
        auto* tb = qobject_cast<QToolButton*>(b.widget);
        if (!tb)
            continue;
        const QString caption = b.caption.trimmed();
        bool shared = false;
        // Example: two buttons captioned "Open" with tool tips "Open file" and "Open folder" each
        // get their tool tip; an empty tool tip keeps the caption.
        for (const Button& other : m_buttons)
            shared = shared || (&other != &b && other.widget != b.widget && !caption.isEmpty() &&
                                other.caption.trimmed() == caption);
        tb->setAccessibleName((caption.isEmpty() || shared) && !b.toolTip.isEmpty() ? b.toolTip : caption);
    }
}

// adjustSize runs first so the layout recomputes before the widget is sized to its new hint.
void cToolbar::relayout()
{
    adjustSize();
    resize(sizeHint());
}

// Maps a 1-based position to its entry; 0, negative or too-large positions give null.
const cToolbar::Button* cToolbar::button(int index) const
{
    if (index < 1 || index > m_buttons.size())
        return nullptr;
    return &m_buttons[index - 1];
}

QString cToolbar::ButtonKey(int index) const
{
    const Button* b = button(index);
    return b ? b->key : QString();
}

// An empty key matches nothing. With duplicate keys, the first match wins.
int cToolbar::ButtonIndex(const QString& key) const
{
    if (key.isEmpty())
        return 0;
    for (int i = 0; i < m_buttons.size(); ++i)
        if (m_buttons[i].key == key)
            return i + 1;
    return 0;
}

bool cToolbar::ButtonChecked(const QString& key) const
{
    const Button* b = button(ButtonIndex(key));
    auto* ab = b ? qobject_cast<QAbstractButton*>(b->widget) : nullptr;
    return ab && ab->isChecked();
}

// Unknown keys, separators and non-checkable buttons are ignored.
void cToolbar::setButtonChecked(const QString& key, bool checked)
{
    const Button* b = button(ButtonIndex(key));
    if (auto* ab = b ? qobject_cast<QAbstractButton*>(b->widget) : nullptr) {
        if (ab->isCheckable())
            ab->setChecked(checked);
    }
}

// Works for separators too, since their QFrame can be enabled or disabled.
bool cToolbar::ButtonEnabled(const QString& key) const
{
    const Button* b = button(ButtonIndex(key));
    return b && b->widget->isEnabled();
}

void cToolbar::setButtonEnabled(const QString& key, bool enabled)
{
    if (const Button* b = button(ButtonIndex(key)))
        b->widget->setEnabled(enabled);
}

QString cToolbar::ButtonToolTip(int index) const
{
    const Button* b = button(index);
    return b ? b->toolTip : QString();
}

QString cToolbar::ButtonCaption(int index) const
{
    const Button* b = button(index);
    return b ? b->caption : QString();
}

int cToolbar::ButtonStyle(int index) const
{
    const Button* b = button(index);
    return b ? b->style : -1;
}

int cToolbar::ButtonIcon(int index) const
{
    const Button* b = button(index);
    return b ? b->icon : -1;
}

// x and y are left untouched for an unknown position. Otherwise they hold the button's bottom-left
// corner in window coordinates, times 15: (10, 24) gives 150 and 360.
void cToolbar::ButtonPosition(int index, double& x, double& y) const
{
    const Button* b = button(index);
    if (!b)
        return;
    QWidget* top = b->widget->window();
    const QPoint p = b->widget->mapTo(top, QPoint(0, b->widget->height()));
    x = p.x() * 15.0;
    y = p.y() * 15.0;
}

// Null for separators and for unknown positions.
QAbstractButton* cToolbar::ButtonWidget(int index) const
{
    const Button* b = button(index);
    return b ? qobject_cast<QAbstractButton*>(b->widget) : nullptr;
}
