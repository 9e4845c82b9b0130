#include "FocusChain.h"

#include <QQuickItem>
#include <QQuickWindow>

namespace {

QQuickItem *activeFocusItemOf(const QQuickItem *item)
{
    const QQuickWindow *window = item != nullptr ? item->window() : nullptr;
    return window != nullptr ? window->activeFocusItem() : nullptr;
}

} // namespace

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

bool FocusChain::focusedControlOwnsActivation(QQuickItem *page) const
{
    QQuickItem *const focused = activeFocusItemOf(page);
    if (focused == nullptr || focused == page)
        return false;
    for (const QQuickItem *item = focused->parentItem(); item != nullptr; item = item->parentItem()) {
        if (item == page)
            return true;
    }
    return false;
}

bool FocusChain::focusedControlOwnsNavigation(QQuickItem *page) const
{
    for (const QQuickItem *item = activeFocusItemOf(page); item != nullptr && item != page;
         item = item->parentItem()) {
        if (item->objectName() == QLatin1String("videoSeekSlider") || isComboBox(item))
            return true;
    }
    return false;
}

bool FocusChain::shortcutContextOwned(QQuickItem *page, bool settingsMenuOpen, bool shortcutsSheetOpen,
                                      bool downloadPopupOpen, int activeDialogs) const
{
    if (page == nullptr || !page->isVisible())
        return false;
    const QQuickWindow *window = page->window();
    if (window == nullptr || !window->isActive())
        return false;
    if (settingsMenuOpen || shortcutsSheetOpen || downloadPopupOpen || activeDialogs > 0)
        return false;
    bool taken = false;
    for (const QQuickItem *item = window->activeFocusItem(); item != nullptr; item = item->parentItem()) {
        if (item == page)
            return !taken;
        if (isTextEntry(item) || isComboBox(item))
            taken = true;
    }
    return true;
}

bool FocusChain::textEntryFocused(QQuickItem *item) const
{
    QQuickItem *const focused = activeFocusItemOf(item);
    return focused != nullptr && focused != item && isTextEntry(focused);
}
