#include "FocusChain.h"

#include <QQuickItem>
#include <QQuickWindow>

FocusChain::FocusChain(QObject *parent)
    : QObject(parent)
{
}

bool FocusChain::isTextEntry(const QObject *item)
{
    return item != nullptr && (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"));
}

bool FocusChain::isComboBox(const QObject *item)
{
    return item != nullptr && item->inherits("QQuickComboBox");
}

bool FocusChain::focusedControlOwnsActivation(QQuickItem *page, QQuickItem *focusItem) const
{
    if (page == nullptr || focusItem == nullptr || focusItem == page)
        return false;
    for (const QQuickItem *item = focusItem->parentItem(); item != nullptr; item = item->parentItem()) {
        if (item == page)
            return true;
    }
    return false;
}

bool FocusChain::focusedControlOwnsNavigation(QQuickItem *page, QQuickItem *focusItem) const
{
    if (page == nullptr)
        return false;
    for (const QQuickItem *item = focusItem; item != nullptr && item != page; item = item->parentItem()) {
        if (item->objectName() == QLatin1String("videoSeekSlider") || isComboBox(item))
            return true;
    }
    return false;
}

bool FocusChain::shortcutContextOwned(QQuickItem *page, QQuickItem *focusItem, bool settingsMenuOpen,
                                      bool shortcutsSheetOpen, bool downloadPopupOpen,
                                      int activeDialogs) const
{
    if (page == nullptr || !page->isVisible())
        return false;
    const QQuickWindow *window = page->window();
    if (window == nullptr || !window->isActive())
        return false;
    if (settingsMenuOpen || shortcutsSheetOpen || downloadPopupOpen || activeDialogs > 0)
        return false;
    bool taken = false;
    for (const QQuickItem *item = focusItem; item != nullptr; item = item->parentItem()) {
        if (item == page)
            return !taken;
        if (isTextEntry(item) || isComboBox(item))
            taken = true;
    }
    return true;
}

bool FocusChain::textEntryFocused(QQuickItem *focusItem) const
{
    return isTextEntry(focusItem);
}
