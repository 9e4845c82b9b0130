#pragma once

#include <QObject>

namespace quorin {

// Keeps the value and emits the object's change signal, only when it differs from the value held:
// a property notifies when its value changed, and never else.
template<typename Object, typename Value>
void assignAndNotify(Object *object, Value &held, const Value &value, void (Object::*changed)())
{
    if (held == value)
        return;
    held = value;
    Q_EMIT(object->*changed)();
}

} // namespace quorin
