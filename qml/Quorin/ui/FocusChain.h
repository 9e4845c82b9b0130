#pragma once

#include <QObject>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// Who owns a key press on a page: the control that has the keyboard focus, or the page's own
// shortcuts. Each answer walks from the focus item up the parent chain towards the page; text
// inputs, text edits and combo boxes are told apart by their classes, so that a styled field or box
// of the module counts as what it derives from. The page passes its window's active focus item
// (Window.activeFocusItem) rather than have it read here: a binding is evaluated again only when
// something it reads changes, and a call into C++ reads nothing QML can see. GUI thread only.
class FocusChain : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit FocusChain(QObject *parent = nullptr);

    // A control inside the page, not the page itself, has the focus: it activates itself with Space.
    [[nodiscard]] Q_INVOKABLE bool focusedControlOwnsActivation(QQuickItem *page,
                                                                QQuickItem *focusItem) const;
    // The focus is on, or inside, the seek bar ("videoSeekSlider") or a combo box, which move
    // themselves with the arrow keys; the page itself is not counted.
    [[nodiscard]] Q_INVOKABLE bool focusedControlOwnsNavigation(QQuickItem *page,
                                                                QQuickItem *focusItem) const;
    // The page's keyboard shortcuts may fire: the page is visible in the active window, none of its
    // pop-ups is open, no dialog is shown, and no text entry or combo box on the way from the focus
    // item to the page takes the keys. Focus outside the page (the page stack can leave it on the
    // hidden page below) leaves the shortcuts to the visible page.
    [[nodiscard]] Q_INVOKABLE bool shortcutContextOwned(QQuickItem *page, QQuickItem *focusItem,
                                                        bool settingsMenuOpen, bool shortcutsSheetOpen,
                                                        bool downloadPopupOpen, int activeDialogs) const;
    // The focus item edits text: typed keys are its own.
    [[nodiscard]] Q_INVOKABLE bool textEntryFocused(QQuickItem *focusItem) const;

    [[nodiscard]] static bool isTextEntry(const QObject *item);
    [[nodiscard]] static bool isComboBox(const QObject *item);
};
