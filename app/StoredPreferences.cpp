/*
 * Judges stored preference values by key, each kind with its own rule, and reports the keys whose
 * values fail. notTaken fetches each judged key's value through the caller's function and passes
 * it to takes, so the rules need no store and keep no state.
 */
#include "app/StoredPreferences.h"

#include <algorithm>

namespace quorin {
namespace {

bool isOneOf(const QString &text, std::initializer_list<const char *> words)
{
    return std::any_of(words.begin(), words.end(), [&text](const char *word) {
        return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    });
}

// The store reads a value of its own text as text; a store of another format holds typed values.
bool isSwitch(const QVariant &stored)
{
    // A typed boolean passes at once; text must be one of the two words, so "1" or "yes" fails.
    return stored.typeId() == QMetaType::Bool || isOneOf(stored.toString(), {"true", "false"});
}

bool isNumber(const QVariant &stored)
{
    // The conversion uses the C locale: "1.5" passes, "1,5" and empty text fail. No range is
    // checked.
    bool number = false;
    (void)stored.toString().toFloat(&number);
    return number;
}

} // namespace

const QStringList &StoredPreferences::keys()
{
    static const QStringList judged{kThemeMode, kLanguage, kNotifications, kAnimationSpeed, kUsageTelemetry};
    return judged;
}

bool StoredPreferences::takes(const QString &key, const QVariant &stored)
{
    if (!stored.isValid())
        return true;
    if (key == kThemeMode)
        return isOneOf(stored.toString(), {"light", "dark", "system"});
    // Only the language is trimmed: " EN " is taken, while a theme of " dark " is not.
    if (key == kLanguage)
        return isOneOf(stored.toString().trimmed(), {"en", "ar"});
    if (key == kNotifications || key == kUsageTelemetry)
        return isSwitch(stored);
    if (key == kAnimationSpeed)
        return isNumber(stored);
    // A key without a rule is taken whatever it holds.
    return true;
}

QStringList StoredPreferences::notTaken(const std::function<QVariant(const QString &)> &storedValue)
{
    QStringList keys;
    // The local list hides the method of the same name, hence the qualified call.
    for (const QString &key : StoredPreferences::keys()) {
        if (!takes(key, storedValue(key)))
            keys.append(key);
    }
    return keys;
}

} // namespace quorin
