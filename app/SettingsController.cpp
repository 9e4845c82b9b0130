#include "app/SettingsController.h"

#include "app/DiagnosticBundle.h"
#include "app/DiagnosticLogger.h"
#include "app/Endpoints.h"
#include "app/PreferencesStore.h"
#include "app/ResponseRules.h"
#include "app/SettingsDamageNotice.h"
#include "app/StoreReturnWatch.h"
#include "app/StoredPreferences.h"
#include "app/TelegramLinks.h"
#include "app/ValuesNotTaken.h"

#include <QClipboard>
#include <QColor>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QLocale>
#include <QPalette>
#include <QPointer>
#include <QStyleHints>
#include <QThread>
#include <QUrl>

namespace {

const QString &kThemeModeKey = quorin::StoredPreferences::kThemeMode;
const QString kLegacyDarkThemeKey = QStringLiteral("isDarkTheme");
const QString &kLanguageKey = quorin::StoredPreferences::kLanguage;
const QString &kNotificationsKey = quorin::StoredPreferences::kNotifications;
const QString &kAnimationSpeedKey = quorin::StoredPreferences::kAnimationSpeed;
const QString &kUsageTelemetryKey = quorin::StoredPreferences::kUsageTelemetry;

const QString kDark = QStringLiteral("dark");
const QString kLight = QStringLiteral("light");
const QString kSystem = QStringLiteral("system");
const QString kArabic = QStringLiteral("ar");
const QString kEnglish = QStringLiteral("en");
const QString kArabicTranslation = QStringLiteral(":/i18n/quorin_ar.qm");

// Qt's own file dialog, drawn by Qt where the desktop has no native one, labels its fields with
// texts that Qt 6.4's Arabic catalogue leaves out: the client's catalogue carries them, in the
// dialog's own context.
[[maybe_unused]] constexpr const char *kQtFileDialogTexts[] = {
    QT_TRANSLATE_NOOP("FileDialog", "File name"),
    QT_TRANSLATE_NOOP("FileDialog", "Filter"),
};
const QString kClientConfigPath = QStringLiteral("desktop/client-config");
const QString kTelegramPath = QStringLiteral("notifications/telegram");

using quorin::RestMethod;

float animationDefaultFor(int processors)
{
    // Slower machines drop frames on the interface's animations; fewer of them keep it smooth.
    if (processors >= 8)
        return 1.0F;
    if (processors >= 4)
        return 0.5F;
    return 0.0F;
}

// Web links, and local folders for the file manager. Handing the system opener anything else
// would start whatever handles it: files open in their applications, network shares mount,
// custom schemes reach other programs.
bool mayOpen(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return url.isValid() && !url.host().isEmpty();
    return url.isLocalFile() && url.host().isEmpty() && QFileInfo(url.toLocalFile()).isDir();
}

// One key per user and course; the ids are hashed exactly as given, spaces included.
QString courseViewKey(const QString &userId, const QString &courseId)
{
    QByteArray material = userId.toUtf8();
    material.append('\0');
    material.append(courseId.toUtf8());
    return QStringLiteral("courseView/") +
           QString::fromLatin1(QCryptographicHash::hash(material, QCryptographicHash::Sha256).toHex());
}

bool hasBothIds(const QString &userId, const QString &courseId)
{
    return !userId.trimmed().isEmpty() && !courseId.trimmed().isEmpty();
}

} // namespace

SettingsController *SettingsController::instance()
{
    static SettingsController controller(&quorin::PreferencesStore::open, ProcessorCount());
    return &controller;
}

std::unique_ptr<SettingsController> SettingsController::createWithStore(StoreOpener openStore,
                                                                        ProcessorCount processorCount)
{
    return std::unique_ptr<SettingsController>(
        new SettingsController(std::move(openStore), std::move(processorCount)));
}

SettingsController::SettingsController(StoreOpener openStore, ProcessorCount processorCount)
    : m_openStore(std::move(openStore))
    , m_processorCount(processorCount ? std::move(processorCount)
                                      : ProcessorCount(&QThread::idealThreadCount))
    , m_supportUrl(quorin::TelegramLinks::defaultSupportUrl())
{
    {
        const std::unique_ptr<QSettings> store = m_openStore();
        if (quorin::PreferencesStore::readFailed(*store))
            awaitStore();
        else
            settleStoredDefaults(*store);
    }
    applyLanguage();
    connect(qGuiApp, &QGuiApplication::layoutDirectionChanged, this,
            &SettingsController::layoutDirectionChanged);
    connect(quorin::StoreReturnWatch::instance(), &quorin::StoreReturnWatch::notSaved, this, [this] {
        Q_EMIT preferencesNotSaved(
            AppFailure::local(QStringLiteral("PREFERENCES_NOT_SAVED"),
                              tr("Your change could not be saved: Quorin cannot use its settings file. The "
                                 "change stays in effect "
                                 "while Quorin is open, and is saved once the file can be used again."),
                              QStringLiteral("storage"), true));
    });
    followPlatformAppearance();
    // What is said of a copy kept aside names what an owner tells it did not take, whenever it tells.
    connect(quorin::ValuesNotTaken::instance(), &quorin::ValuesNotTaken::noted, this, [this] {
        if (!unreadablePreferencesFile().isEmpty())
            Q_EMIT unreadablePreferencesNoticeChanged();
    });
}

SettingsController::~SettingsController()
{
    // The application object may be gone when the process-wide controller goes at exit.
    if (QCoreApplication::instance())
        QCoreApplication::removeTranslator(&m_translator);
}

// The theme migration and the first run's animation default, once per installation in effect: they
// write their keys. Only ever over a store that read, where a missing key is really missing.
void SettingsController::settleStoredDefaults(QSettings &store)
{
    QVariantMap defaults;
    if (!store.contains(kThemeModeKey)) {
        QString mode = kSystem;
        if (store.contains(kLegacyDarkThemeKey))
            mode = store.value(kLegacyDarkThemeKey).toBool() ? kDark : kLight;
        defaults.insert(kThemeModeKey, mode);
        defaults.insert(kLegacyDarkThemeKey, QVariant());
    }
    if (!store.contains(kAnimationSpeedKey))
        defaults.insert(kAnimationSpeedKey, animationDefaultFor(m_processorCount()));
    // A default that is not written reads as the same default.
    if (!defaults.isEmpty())
        (void)quorin::PreferencesStore::writeValues(store, defaults);
    // A stored value the preferences do not take shows their default: it did not read.
    for (const QString &key :
         quorin::StoredPreferences::notTaken([&store](const QString &key) { return store.value(key); }))
        quorin::ValuesNotTaken::instance()->note(key);
}

QVariant SettingsController::preference(const QString &key, const QVariant &fallback) const
{
    if (m_unsaved.contains(key))
        return m_unsaved.value(key);
    return m_storeUnread ? fallback : m_openStore()->value(key, fallback);
}

// Shown at once; written now, or kept until a write lands.
void SettingsController::storePreference(const QString &key, const QVariant &value)
{
    m_unsaved.insert(key, value);
    writeUnsaved();
}

void SettingsController::writeUnsaved()
{
    if (m_unsaved.isEmpty())
        return;
    quorin::StoreReturnWatch *watch = quorin::StoreReturnWatch::instance();
    if (m_storeUnread) {
        // Back, the store is read again first (takeStoreBack), and what waits is written then.
        if (!watch->lookNow())
            watch->changeNotSaved();
        else if (m_storeUnread)
            takeStoreBack();
        return;
    }
    const std::unique_ptr<QSettings> store = m_openStore();
    if (quorin::PreferencesStore::writeValues(*store, m_unsaved) ==
        quorin::PreferencesStore::Write::Written) {
        m_unsaved.clear();
        return;
    }
    watch->changeNotSaved();
    if (quorin::PreferencesStore::readFailed(*store)) {
        const Shown before = shown();
        awaitStore();
        announceChanges(before);
        return;
    }
    // The store reads but did not take the change (a full disk): written again once a write of any
    // key lands, or as the client quits.
    watch->awaitWritable(this, [this] { writeUnsaved(); });
}

void SettingsController::awaitStore()
{
    m_storeUnread = true;
    quorin::StoreReturnWatch::instance()->awaitReadable(this, [this] { takeStoreBack(); });
}

// The store reads again: its values are shown, and what the student changed meanwhile is written
// over them.
void SettingsController::takeStoreBack()
{
    const Shown before = shown();
    const std::unique_ptr<QSettings> store = m_openStore();
    if (quorin::PreferencesStore::readFailed(*store)) {
        awaitStore();
        return;
    }
    m_storeUnread = false;
    settleStoredDefaults(*store);
    writeUnsaved();
    announceChanges(before);
}

SettingsController::Shown SettingsController::shown() const
{
    return {themeMode(), language(), notificationsEnabled(), animationSpeedMultiplier(),
            usageTelemetryEnabled()};
}

void SettingsController::announceChanges(const Shown &before)
{
    const Shown now = shown();
    if (now.themeMode != before.themeMode)
        Q_EMIT themeChanged();
    if (now.language != before.language) {
        applyLanguage();
        Q_EMIT languageChanged();
    }
    if (now.notificationsEnabled != before.notificationsEnabled)
        Q_EMIT notificationsChanged();
    if (now.animationSpeedMultiplier != before.animationSpeedMultiplier)
        Q_EMIT animationSpeedMultiplierChanged();
    if (now.usageTelemetryEnabled != before.usageTelemetryEnabled)
        Q_EMIT usageTelemetryChanged();
}

void SettingsController::followPlatformAppearance()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this, [this] {
        if (followsSystemTheme())
            Q_EMIT themeChanged();
    });
#endif
    // Before Qt 6.5 a palette change is the only sign that the platform's appearance changed.
    QCoreApplication::instance()->installEventFilter(this);
}

bool SettingsController::eventFilter(QObject *watched, QEvent *event)
{
    // Sees every event of the application: compare the cheap things first.
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance() &&
        followsSystemTheme())
        Q_EMIT themeChanged();
    return QObject::eventFilter(watched, event);
}

QString SettingsController::themeMode() const
{
    const QString stored = preference(kThemeModeKey, kSystem).toString().toLower();
    return stored == kDark || stored == kLight ? stored : kSystem;
}

void SettingsController::setThemeMode(const QString &mode)
{
    const QString lowered = mode.toLower();
    if (lowered != kDark && lowered != kLight && lowered != kSystem)
        return;
    if (lowered == themeMode())
        return;
    storePreference(kThemeModeKey, lowered);
    Q_EMIT themeChanged();
}

bool SettingsController::followsSystemTheme() const
{
    return themeMode() == kSystem;
}

SystemThemeResolver::ColorScheme SettingsController::platformColorScheme() const
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return QGuiApplication::styleHints()->colorScheme();
#else
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return SystemThemeResolver::schemeFromWindowLightness(window.lightnessF());
#endif
}

bool SettingsController::effectiveDark() const
{
    const double lightness = QGuiApplication::palette().color(QPalette::Window).lightnessF();
    return SystemThemeResolver::effectiveDark(themeMode(), platformColorScheme(), m_appearanceHint,
                                              lightness);
}

QString SettingsController::normalizedLanguage(const QString &language)
{
    return language.trimmed().toLower().startsWith(kArabic) ? kArabic : kEnglish;
}

QString SettingsController::language() const
{
    return normalizedLanguage(preference(kLanguageKey, kEnglish).toString());
}

void SettingsController::setLanguage(const QString &language)
{
    const QString normalised = normalizedLanguage(language);
    if (normalised == this->language())
        return;
    storePreference(kLanguageKey, normalised);
    applyLanguage();
    Q_EMIT languageChanged();
}

int SettingsController::layoutDirection() const
{
    return int(QGuiApplication::layoutDirection());
}

void SettingsController::applyLanguage()
{
    const bool arabic = language() == kArabic;
    QLocale::setDefault(QLocale(arabic ? QStringLiteral("ar_EG") : QStringLiteral("en_US")));
    QGuiApplication::setLayoutDirection(arabic ? Qt::RightToLeft : Qt::LeftToRight);
    QCoreApplication::removeTranslator(&m_translator);
    QCoreApplication::removeTranslator(&m_qtTranslator);
    if (!arabic)
        return;
    // Qt's own texts (standard buttons, the file dialog) come from the system's Qt catalogue. The
    // client's is installed after it, so it is searched first.
    if (m_qtTranslator.load(QLocale(QStringLiteral("ar")), QStringLiteral("qt"), QStringLiteral("_"),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&m_qtTranslator);
    else
        DiagnosticLogger::log(QStringLiteral("app"), QStringLiteral("warning"),
                              QStringLiteral("qt_translation_missing"),
                              {{QStringLiteral("language"), kArabic}});
    // English is the source language; without the Arabic file the source texts stay.
    if (m_translator.load(kArabicTranslation))
        QCoreApplication::installTranslator(&m_translator);
}

bool SettingsController::notificationsEnabled() const
{
    return preference(kNotificationsKey, true).toBool();
}

void SettingsController::setNotificationsEnabled(bool enabled)
{
    // Announced even when unchanged, so a switch that the user flicked always shows the stored value.
    storePreference(kNotificationsKey, enabled);
    Q_EMIT notificationsChanged();
}

float SettingsController::animationSpeedMultiplier() const
{
    return preference(kAnimationSpeedKey, 1.0F).toFloat();
}

void SettingsController::setAnimationSpeedMultiplier(float multiplier)
{
    // Relative comparison, so that a slider's rounding noise is no change and 0 equals only 0.
    if (qFuzzyCompare(animationSpeedMultiplier(), multiplier))
        return;
    storePreference(kAnimationSpeedKey, multiplier);
    Q_EMIT animationSpeedMultiplierChanged();
}

bool SettingsController::usageTelemetryEnabled() const
{
    return preference(kUsageTelemetryKey, true).toBool();
}

void SettingsController::setUsageTelemetryEnabled(bool enabled)
{
    if (enabled == usageTelemetryEnabled())
        return;
    storePreference(kUsageTelemetryKey, enabled);
    Q_EMIT usageTelemetryChanged();
}

bool SettingsController::detailedDiagnosticsEnabled() const
{
    return DiagnosticLogger::detailed();
}

QDateTime SettingsController::detailedDiagnosticsExpiry() const
{
    return DiagnosticLogger::detailedUntil();
}

void SettingsController::setDetailedDiagnosticsEnabled(bool enabled)
{
    if (enabled == DiagnosticLogger::detailed())
        return;
    DiagnosticLogger::setDetailedUntil(
        enabled ? QDateTime::currentDateTimeUtc().addSecs(kDetailedWindowSeconds) : QDateTime());
    Q_EMIT detailedDiagnosticsChanged();
}

void SettingsController::setRestRequester(quorin::RestRequester requester)
{
    m_restRequester = std::move(requester);
}

void SettingsController::sendTelegramRequest(RestMethod method, const QJsonObject &body,
                                             void (SettingsController::*onSuccess)(const QJsonObject &))
{
    // Status and unlink share one flag: one Telegram request at a time, later calls dropped.
    if (m_telegramLoading || !m_restRequester)
        return;
    m_telegramLoading = true;
    Q_EMIT telegramStatusChanged();
    m_restRequester(
        method, kTelegramPath, body, {},
        [self = QPointer(this), onSuccess](const QJsonDocument &reply, const AppFailure &failure) {
            if (!self)
                return;
            self->m_telegramLoading = false;
            if (!failure.code.isEmpty())
                self->reportTelegramFailure(failure);
            else
                (self.data()->*onSuccess)(reply.object());
            Q_EMIT self->telegramStatusChanged();
        });
}

void SettingsController::reportTelegramFailure(const AppFailure &failure)
{
    // Kept until another failure replaces it; the integrations pane clears its own notice.
    m_telegramFailure = failure;
    Q_EMIT telegramFailureChanged();
    Q_EMIT telegramError(failure);
}

void SettingsController::fetchTelegramStatus()
{
    sendTelegramRequest(RestMethod::Get, {}, &SettingsController::applyTelegramStatus);
}

void SettingsController::applyTelegramStatus(const QJsonObject &status)
{
    // Any value but null means linked, even 0, false or an empty text.
    m_telegramConnected = status.contains(QLatin1String("telegramChatId")) &&
                          !status.value(QLatin1String("telegramChatId")).isNull();
    if (status.contains(QLatin1String("userId"))) {
        const QJsonValue userId = status.value(QLatin1String("userId"));
        m_telegramUserId = userId.isString() ? userId.toString() : QString();
    }
}

void SettingsController::disconnectTelegram()
{
    sendTelegramRequest(RestMethod::Patch, {{QStringLiteral("chatId"), QJsonValue::Null}},
                        &SettingsController::applyTelegramUnlinked);
}

void SettingsController::applyTelegramUnlinked(const QJsonObject &)
{
    // The Telegram user id stays: linking again needs no new status.
    m_telegramConnected = false;
}

void SettingsController::linkTelegram()
{
    if (m_telegramUserId.isEmpty()) {
        reportTelegramFailure(
            AppFailure::local(QStringLiteral("TELEGRAM_USER_ID_MISSING"),
                              tr("Cannot link Telegram: user ID missing. Please refresh the status first."),
                              QStringLiteral("validation"), false));
        return;
    }
    // The page asks for the status again when the user comes back and presses refresh.
    QDesktopServices::openUrl(quorin::TelegramLinks::botLink(m_telegramUserId));
}

void SettingsController::openSupportChat()
{
    QDesktopServices::openUrl(QUrl(m_supportUrl));
}

QString SettingsController::normalizedSupportUrl(const QString &url) const
{
    return quorin::TelegramLinks::normalizedSupportUrl(url);
}

void SettingsController::refreshClientConfig()
{
    if (!m_restRequester)
        return;
    // An answer it cannot read is a failure like any other: the built-in link stays.
    const quorin::RestAnswerRules rules{
        quorin::ResponseRules::object({{QStringLiteral("telegramSupportUrl"), QJsonValue::String},
                                       {QStringLiteral("support"), QJsonValue::Object}}),
        quorin::ResponseRules::MaximumSmallAnswerBytes};
    m_restRequester(RestMethod::Get, kClientConfigPath, {}, rules,
                    [self = QPointer(this)](const QJsonDocument &reply, const AppFailure &failure) {
                        if (!self)
                            return;
                        if (failure.code.isEmpty()) {
                            self->applyClientConfig(reply.object());
                            return;
                        }
                        // The current link stays; the user is not told.
                        DiagnosticLogger::log(QStringLiteral("app"), QStringLiteral("warning"),
                                              QStringLiteral("client_config_failed"),
                                              {{QStringLiteral("code"), failure.code},
                                               {QStringLiteral("status"), failure.httpStatus}});
                    });
}

void SettingsController::applyClientConfig(const QJsonObject &config)
{
    QString link = config.value(QLatin1String("telegramSupportUrl")).toString();
    const QJsonValue support = config.value(QLatin1String("support"));
    if (link.isEmpty() && support.isObject())
        link = support.toObject().value(QLatin1String("telegramUrl")).toString();
    const QString normalized = quorin::TelegramLinks::normalizedSupportUrl(link);
    if (normalized.isEmpty() || normalized == m_supportUrl)
        return;
    m_supportUrl = normalized;
    Q_EMIT clientConfigChanged();
}

QString SettingsController::websiteUrl() const
{
    return quorin::Endpoints::instance().websiteUrl().toString();
}

void SettingsController::openUrl(const QString &text)
{
    const QUrl url(text, QUrl::TolerantMode);
    if (!mayOpen(url)) {
        // The scheme alone: the rest of a link may carry tokens or personal paths.
        DiagnosticLogger::log(QStringLiteral("app"), QStringLiteral("warning"),
                              QStringLiteral("url_open_refused"), {{QStringLiteral("scheme"), url.scheme()}});
        return;
    }
    QDesktopServices::openUrl(url);
}

void SettingsController::copyText(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text, QClipboard::Clipboard);
}

QVariantMap SettingsController::courseViewState(const QString &userId, const QString &courseId) const
{
    if (!hasBothIds(userId, courseId))
        return {};
    const QString key = courseViewKey(userId, courseId);
    const QVariant value = preference(key, QVariant());
    const QJsonDocument stored = QJsonDocument::fromJson(value.toByteArray());
    if (value.isValid() && !stored.isObject())
        quorin::ValuesNotTaken::instance()->note(key);
    return stored.isObject() ? stored.object().toVariantMap() : QVariantMap();
}

void SettingsController::saveCourseViewState(const QString &userId, const QString &courseId,
                                             const QVariantMap &state)
{
    if (!hasBothIds(userId, courseId))
        return;
    storePreference(courseViewKey(userId, courseId),
                    QJsonDocument(QJsonObject::fromVariantMap(state)).toJson(QJsonDocument::Compact));
}

QString SettingsController::saveDiagnosticBundle(const QString &failureCode)
{
    const quorin::DiagnosticBundle::Saved saved =
        quorin::DiagnosticBundle::save(failureCode, animationSpeedMultiplier());
    m_lastBundlePath = saved.path;
    m_failedBundleFolder = saved.path.isEmpty() ? saved.folder : QString();
    if (saved.path.isEmpty()) {
        // The folder by its kind: its path would name the user.
        DiagnosticLogger::log(
            QStringLiteral("app"), QStringLiteral("warning"), QStringLiteral("diagnostic_bundle_save_failed"),
            {{QStringLiteral("folder"), saved.folderKind}, {QStringLiteral("error"), saved.error}});
    }
    Q_EMIT diagnosticBundleChanged();
    return m_lastBundlePath;
}

QString SettingsController::unreadablePreferencesFile() const
{
    const QString kept = quorin::PreferencesStore::keptAside();
    return kept.isEmpty() ? QString() : QFileInfo(kept).fileName();
}

QString SettingsController::unreadablePreferencesNotice() const
{
    const QString kept = unreadablePreferencesFile();
    return kept.isEmpty()
               ? QString()
               : quorin::SettingsDamageNotice::text(kept, quorin::PreferencesStore::keptAsideDamage(),
                                                    quorin::ValuesNotTaken::instance()->keys());
}

QString SettingsController::saveDiagnosticBundle()
{
    return saveDiagnosticBundle(QString());
}

void SettingsController::revealDiagnosticBundle()
{
    if (m_lastBundlePath.isEmpty())
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(m_lastBundlePath).absolutePath()));
}
