/*
 * Keeps a flat list of menu items that refer to each other by 1-based index and turns them into a
 * QMenu only when a popup is asked for. AddMenuItem and the setters fill and change the list;
 * ShowPopupMenu and ShowPopupMenuAt turn their position into screen pixels and hand it to execAt.
 * execAt builds the popup for the item's group with buildPopup, runs it modally, and returns the
 * chosen index. It also raises Click for that index later from the event loop. Only one popup can
 * be open at a time: m_active marks it.
 */
#include "components/controls/cContextMenu.h"

#include <QAction>
#include <QMenu>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <memory>

#include "components/controls/ImageListIcons.h"

namespace {
// Dynamic property that stores an action's 1-based item index; an action without it reads back as
// 0, which means no choice.
const char* kIndexProperty = "kvMenuIndex";

// The advanced drawing: a tinted icon column and a soft selection.
const char* kXPStyleSheet =
    "QMenu { background: #fbfbfb; border: 1px solid #8a8a8a; }"
    "QMenu::item { padding: 4px 24px 4px 28px; }"
    "QMenu::item:selected { background: #c6daf5; color: black; }"
    "QMenu::item:disabled { color: #9a9a9a; }"
    "QMenu::separator { height: 1px; background: #d0d0d0; margin: 3px 4px 3px 28px; }"
    "QMenu::icon { padding-left: 4px; }";
} // namespace

cContextMenu::cContextMenu(QObject* parent)
    : QObject(parent)
{
}

cContextMenu::~cContextMenu() = default;

void cContextMenu::AttachMenuWindow(QWidget* window) { m_window = window; }

void cContextMenu::setXPStyle(bool b) { m_xpStyle = b; }

void cContextMenu::setMenuFont(const QFont& font) { m_font = font; }

int cContextMenu::AddMenuItem(const QString& caption, const QString& helpText, long itemData, int parentIndex,
                              int iconIndex, bool checked, bool enabled, const QString& key)
{
    Item it;
    it.caption = caption;
    it.helpText = helpText;
    it.itemData = itemData;
    // A parent index that names no item becomes 0, so a bad parent turns the new item into a group
    // rather than leaving it pointing at nothing.
    it.parent = item(parentIndex) ? parentIndex : 0;
    it.icon = iconIndex;
    it.checked = checked;
    it.enabled = enabled;
    it.key = key;
    m_items.push_back(it);
    // The index is the new size, so it is 1-based: the first item added gets 1.
    return int(m_items.size());
}

int cContextMenu::MenuIndexForKey(const QString& key) const
{
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items[i].key == key)
            return i + 1;
    return 0;
}

const cContextMenu::Item* cContextMenu::item(int index) const
{
    // Each accessor and setter goes through this check, so 0, negative and past-the-end indexes
    // read as defaults and are ignored when set.
    if (index < 1 || index > m_items.size())
        return nullptr;
    return &m_items[index - 1];
}

QString cContextMenu::ItemKey(int index) const
{
    const Item* it = item(index);
    return it ? it->key : QString();
}

QString cContextMenu::ItemCaption(int index) const
{
    const Item* it = item(index);
    return it ? it->caption : QString();
}

void cContextMenu::setItemCaption(int index, const QString& caption)
{
    if (item(index))
        m_items[index - 1].caption = caption;
}

bool cContextMenu::ItemChecked(int index) const
{
    const Item* it = item(index);
    return it && it->checked;
}

void cContextMenu::setItemChecked(int index, bool checked)
{
    if (item(index))
        m_items[index - 1].checked = checked;
}

bool cContextMenu::ItemVisible(int index) const
{
    const Item* it = item(index);
    return it && it->visible;
}

void cContextMenu::setItemVisible(int index, bool visible)
{
    if (item(index))
        m_items[index - 1].visible = visible;
}

bool cContextMenu::ItemEnabled(int index) const
{
    const Item* it = item(index);
    return it && it->enabled;
}

void cContextMenu::setItemEnabled(int index, bool enabled)
{
    if (item(index))
        m_items[index - 1].enabled = enabled;
}

int cContextMenu::ItemIcon(int index) const
{
    const Item* it = item(index);
    return it ? it->icon : -1;
}

int cContextMenu::ItemParent(int index) const
{
    const Item* it = item(index);
    return it ? it->parent : 0;
}

QVector<int> cContextMenu::PopupItems(int itemIndex) const
{
    QVector<int> out;
    const Item* it = item(itemIndex);
    if (!it)
        return out;
    // Siblings are items with the same parent, so for a group item (parent 0) this returns every
    // group.
    const int group = it->parent;
    for (int i = 1; i <= m_items.size(); ++i)
        if (m_items[i - 1].parent == group)
            out << i;
    return out;
}

QMenu* cContextMenu::buildPopup(int groupIndex, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setFont(m_font);
    if (m_xpStyle)
        menu->setStyleSheet(QString::fromLatin1(kXPStyleSheet));
    for (int i = 1; i <= m_items.size(); ++i) {
        const Item& it = m_items[i - 1];
        // Hidden items are skipped here, and so are their submenus, but PopupItems still lists
        // them.
        if (it.parent != groupIndex || !it.visible)
            continue;
        if (it.caption == QLatin1String("-")) {
            menu->addSeparator();
            continue;
        }
        bool hasChildren = false;
        // An item has children when any item names it as parent; this scan is repeated for each
        // shown item.
        for (const Item& other : m_items)
            if (other.parent == i) {
                hasChildren = true;
                break;
            }
        QAction* action = nullptr;
        // At the top level (groupIndex 0) an item with children is still a plain action; only
        // deeper items with children become submenus, built by recursion and owned by this menu.
        if (hasChildren && groupIndex != 0) {
            QMenu* sub = buildPopup(i, menu);
            sub->setTitle(it.caption);
            action = menu->addMenu(sub);
        } else {
            action = menu->addAction(it.caption);
            // Only plain actions carry the index, so choosing a submenu title reports 0.
            action->setProperty(kIndexProperty, i);
        }
        action->setIcon(imageListIcon(m_imageList, it.icon));
        action->setToolTip(it.helpText);
        action->setEnabled(it.enabled);
        if (it.checked) {
            // Only checked items are made checkable, so an unchecked item shows no check mark at
            // all.
            action->setCheckable(true);
            action->setChecked(true);
        }
    }
    return menu;
}

int cContextMenu::execAt(const QPoint& globalPos, int itemIndex)
{
    // The one-time owner is taken and cleared before the checks, so it is used up even when no
    // popup is shown.
    QWidget* owner = m_popupOwner ? m_popupOwner.data() : m_window.data();
    m_popupOwner = nullptr;
    const Item* it = item(itemIndex);
    // A second call while a popup is open returns 0 and shows nothing.
    if (!it || m_active)
        return 0;
    // Shows the popup of the item's parent, so any index inside a group opens that group's items.
    QMenu* menu = buildPopup(it->parent, owner);
    m_active = menu;
    // An item pressed through assistive technology is triggered without the
    // popup knowing: the popup ends with it as with a click, and it is the choice.
    auto pressed = std::make_shared<int>(0);
    // Shared pointer, so the result outlives the lambda and can still be read after exec returns.
    connect(menu, &QMenu::triggered, menu, [menu, pressed](QAction* action) {
        *pressed = action->property(kIndexProperty).toInt();
        menu->close();
    });
    // The owner (and the popup with it) may go while the popup is open.
    const QPointer<QMenu> alive(menu);
    QAction* chosen = menu->exec(globalPos);
    // 0 if the menu was destroyed while open; otherwise the action exec returned, or failing that
    // the index recorded by the triggered handler.
    const int index = !alive ? 0 : chosen ? chosen->property(kIndexProperty).toInt() : *pressed;
    if (alive)
        menu->deleteLater();
    m_active = nullptr;
    if (index > 0) {
        // Raised from the event loop, never inside the call that showed the popup.
        QTimer::singleShot(0, this, [this, index] { emit Click(index); });
    }
    return index;
}

int cContextMenu::ShowPopupMenu(double x, double y, double, double, long, long, bool, int itemIndex)
{
    // 15 twips per pixel.
    QPoint local(int(std::lround(x / 15.0)), int(std::lround(y / 15.0)));
    // Without an attached window the pixel point is used as a screen point as it stands.
    QPoint global = m_window ? m_window->mapToGlobal(local) : local;
    return execAt(global, itemIndex);
}

int cContextMenu::ShowPopupMenuAt(int screenX, int screenY, int itemIndex, bool)
{
    return execAt(QPoint(screenX, screenY), itemIndex);
}
