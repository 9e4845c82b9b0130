#pragma once

#include <QStringList>
#include <QVariant>
#include <functional>

namespace quorin {

// Which stored values the preferences of SettingsController take as they stand: a theme that is
// "light", "dark" or "system" in any case; a language that is "en" or "ar", trimmed, in any case; a
// switch that is true or false; an animation speed that is a number. Any other value of theirs (a
// theme damage made "d~rk") reads as the preference's default, and was not taken. Pure rules.
class StoredPreferences
{
public:
    StoredPreferences() = delete;

    // The keys of the preferences in the store.
    static inline const QString kThemeMode = QStringLiteral("themeMode");
    static inline const QString kLanguage = QStringLiteral("language");
    static inline const QString kNotifications = QStringLiteral("notificationsEnabled");
    static inline const QString kAnimationSpeed = QStringLiteral("animationSpeedMultiplier");
    static inline const QString kUsageTelemetry = QStringLiteral("usageTelemetryEnabled");

    // The keys of the preferences these rules judge, in order.
    [[nodiscard]] static const QStringList &keys();
    // Whether the value stored under the preference's key is one its reader takes; an absent
    // (invalid) value is no value that was not taken.
    [[nodiscard]] static bool takes(const QString &key, const QVariant &stored);
    // The keys whose stored values (storedValue(key)) are not taken, in order.
    [[nodiscard]] static QStringList notTaken(const std::function<QVariant(const QString &)> &storedValue);
};

} // namespace quorin
