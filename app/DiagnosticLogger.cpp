/*
 * Turns events and Qt's own messages into single-line records of key=value pairs and hands them to
 * a DiagnosticSink, then to an optional remote sink. log() is the common entry: it checks that a
 * writer exists and that detailed records are wanted, and formatRecord() masks each text with
 * redact() before formatValue() quotes it. The running log lives in one LoggerState, shared by all
 * threads through atomics and a mutex for the remote sink. initialize() must come first, because
 * log() drops records while there is no writer; shutdown() takes the writer away again before
 * stopping it.
 */
#include "app/DiagnosticLogger.h"

#include "app/DiagnosticSink.h"
#include "app/PreferencesStore.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

constexpr qint64 kSizeLimitBytes = 8 * 1024 * 1024;
// DiagnosticBundle::logFiles() lists the rotations by a count of its own, so the two numbers have
// to change together.
constexpr int kRotations = 4;
constexpr qint64 kQueueCapacity = 2048;
// Counted in UTF-16 units and applied after masking. The "[truncated]" marker comes on top, so a
// cut value is 2048 + 11 = 2059 units long.
constexpr qsizetype kMaximumValueLength = 2048;
// A fatal message waits this long for its record to reach the disk before the process aborts.
constexpr std::chrono::milliseconds kFatalDrainTimeout{1000};

// Holds milliseconds since the epoch in UTC, 0 for no detailed window; initialize() reads it and
// setDetailedUntil() writes it.
const QString kDetailedUntilKey = QStringLiteral("diagnostics/detailedUntilUtcMs");

// One masking step of redact(). The quick test may let through text that the pattern then does not
// match, but it must never refuse text that the pattern would match, or that text would stay
// unmasked.
struct Mask
{
    QRegularExpression pattern;
    QString replacement;
    // A cheap test that every match needs; most values fail it, and the expression is skipped.
    bool (*mayMatch)(const QString &text);
};

struct LoggerState
{
    // Swapped atomically, so a producer on another thread either finishes its hand-over while it
    // still holds the writer, or sees none; it can never reach a destroyed writer.
    std::atomic<std::shared_ptr<DiagnosticSink>> writer;
    // Set from the environment by initialize(); while true, detailed mode is on whatever the time
    // window says.
    std::atomic<bool> verbose{false};
    std::atomic<bool> console{false};
    std::atomic<qint64> detailedUntilMs{0};
    // Nanoseconds of the steady clock when the log started; 0 while it never ran.
    std::atomic<qint64> clockStartNs{0};

    std::mutex remoteSinkMutex;
    DiagnosticLogger::RemoteSink remoteSink; // guarded by remoteSinkMutex; never called under it

    QtMessageHandler previousHandler = nullptr;
    // Cleared by shutdown() once it has put the previous handler back, so that the destructor does
    // not do so a second time.
    bool handlerInstalled = false;

    ~LoggerState()
    {
        // A log that was never shut down must not leave Qt calling into a destroyed state.
        if (handlerInstalled)
            qInstallMessageHandler(previousHandler);
    }
};

LoggerState &state()
{
    // Built on first use, which C++ makes safe between threads, and destroyed at normal exit, when
    // ~LoggerState() gives Qt its previous handler back if needed.
    static LoggerState loggerState;
    return loggerState;
}

qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Time since initialize(), from a clock that does not jump when the system time is changed. A
// start of 5,000,000,000 ns and a present of 5,012,700,000 ns give 12, as the division drops the
// rest.
qint64 logClockMs()
{
    const qint64 start = state().clockStartNs.load(std::memory_order_relaxed);
    return start == 0 ? 0 : (steadyNowNs() - start) / 1'000'000;
}

const QRegularExpression &nameRule()
{
    // Anchored at the very end: a plain "$" would also accept a name ending in a line break,
    // which written as a key would split the record.
    static const QRegularExpression rule(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-z][a-z0-9_]{0,63}")));
    return rule;
}

bool isWellFormedName(const QString &name)
{
    return nameRule().match(name).hasMatch();
}

Mask makeMask(const char *pattern, const char *replacement, bool caseInsensitive,
              bool (*mayMatch)(const QString &))
{
    QRegularExpression expression(QString::fromLatin1(pattern),
                                  caseInsensitive ? QRegularExpression::CaseInsensitiveOption
                                                  : QRegularExpression::NoPatternOption);
    // Compiles the pattern now, while the list is being built, instead of during its first match.
    expression.optimize();
    return {expression, QString::fromLatin1(replacement), mayMatch};
}

bool hasScheme(const QString &text)
{
    return text.contains(QLatin1String("://"));
}

bool hasSlash(const QString &text)
{
    return text.contains(QLatin1Char('/'));
}

// The masks run in this order, each on the result of the one before. Whole URLs go first; the path
// mask would otherwise take the part after "https:" and leave the scheme standing. The length
// tests equal the shortest possible match: 24 for a secret, and 1 + 7 + 1 = 9 for a phone number.
// The phone pattern also refuses to start at a date followed by "T", which spares the timestamps
// when whole log lines are masked again for the bundle.
const std::array<Mask, 8> &masks()
{
    static const std::array<Mask, 8> list = {
        makeMask(R"(https?://[^\s"]+)", "[redacted-url]", true, hasScheme),
        makeMask(R"(\b(courses|contents|resources|lectures|sections)/[^/\s?]+)", R"(\1/[redacted-id])", true,
                 hasSlash),
        makeMask(R"(([?&](?:token|session|signature|key|auth|credential)=[^&#\s]*))", "[redacted-param]",
                 true, [](const QString &text) { return text.contains(QLatin1Char('=')); }),
        makeMask(R"((https?://[^?\s]+)\?[^\s"]+)", R"(\1?[redacted])", true, hasScheme),
        makeMask(R"(\b(?:Bearer\s+)?[A-Za-z0-9_-]{24,}(?:\.[A-Za-z0-9_-]+){0,2}\b)", "[redacted-secret]",
                 true, [](const QString &text) { return text.size() >= 24; }),
        makeMask(R"((?<!\d)(?!\d{4}-\d{2}-\d{2}T)\+?\d[\d ()-]{7,}\d(?!\d))", "[redacted-phone]", false,
                 [](const QString &text) { return text.size() >= 9; }),
        makeMask(R"(\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b)", "[redacted-email]", true,
                 [](const QString &text) { return text.contains(QLatin1Char('@')); }),
        makeMask(R"((?:[A-Za-z]:\\|/)(?:[^\s"'<>|]+[/\\])+[^\s"'<>|]*)", "[redacted-path]", false,
                 [](const QString &text) { return hasSlash(text) || text.contains(QLatin1Char('\\')); }),
    };
    return list;
}

// Accepts exactly the two forms fingerprint() produces, "none" or 12 lower-case hex digits. A
// change to either function needs the same change in the other.
bool isFingerprintText(const QString &value)
{
    if (value == QLatin1String("none"))
        return true;
    if (value.size() != 12)
        return false;
    return std::all_of(value.cbegin(), value.cend(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
               (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

// Expects a key already in lower case. The first list matches anywhere in the key, so "subtitle"
// is sensitive through "title"; the second needs the whole key, so "keyboard" is not caught by
// "key"; the third looks at the end, as in "image_url".
bool isSensitiveKey(const QString &lowerKey)
{
    static const std::array contained = {"authorization", "password",  "credential", "phone",
                                         "title",         "plaintext", "email"};
    static const std::array equal = {"token",     "session",    "session_id", "key",         "url", "path",
                                     "course_id", "lecture_id", "section_id", "resource_id", "iv"};
    static const std::array endings = {"_token", "_url", "_path", "_iv"};
    const auto matches = [&lowerKey](const auto &words, auto test) {
        return std::any_of(words.cbegin(), words.cend(),
                           [&](const char *word) { return test(lowerKey, QLatin1String(word)); });
    };
    return matches(contained, [](const QString &key, QLatin1String word) { return key.contains(word); }) ||
           matches(equal, [](const QString &key, QLatin1String word) { return key == word; }) ||
           matches(endings, [](const QString &key, QLatin1String word) { return key.endsWith(word); });
}

// The thread's object name if it has one, else its system id in hexadecimal.
QString threadLabel()
{
    const QThread *thread = QThread::currentThread();
    if (thread && !thread->objectName().isEmpty())
        return thread->objectName();
    return QString::number(quintptr(QThread::currentThreadId()), 16);
}

QString levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("debug");
    case QtInfoMsg:
        return QStringLiteral("info");
    case QtWarningMsg:
        return QStringLiteral("warning");
    case QtCriticalMsg:
        return QStringLiteral("critical");
    case QtFatalMsg:
        return QStringLiteral("fatal");
    }
    return QStringLiteral("unknown");
}

void echoToConsole(const QString &message)
{
    QByteArray text = DiagnosticLogger::redact(message).toLocal8Bit();
    text.append('\n');
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    // Flushed before returning, because a fatal message goes on to abort(), which need not flush
    // stdio buffers.
    std::fflush(stderr);
}

// The record that explains a crash is worthless if it is still queued when the process dies:
// give the writer a bounded moment, unless this is the writer itself, which would wait forever.
void drainBeforeAbort()
{
    const std::shared_ptr<DiagnosticSink> writer = state().writer.load();
    if (writer && !writer->isWriterThread())
        (void)writer->waitUntilIdle(kFatalDrainTimeout);
}

// Installed by initialize() as Qt's message handler, so it runs on whichever thread emits a
// message. It does not pass messages on to the previous handler, and for a fatal message it does
// not return.
void handleQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QVariantMap fields;
    if (context.category && *context.category)
        fields.insert(QStringLiteral("qt_category"), QString::fromUtf8(context.category));
    fields.insert(QStringLiteral("message"), message);
    // Debug messages count as detailed only, so log() drops them outside detailed mode. The
    // console echo below does not depend on that and shows them all the same.
    DiagnosticLogger::log(QStringLiteral("qt"), levelName(type), QStringLiteral("message"), fields,
                          type == QtDebugMsg);
    if (state().console.load(std::memory_order_relaxed))
        echoToConsole(message);
    if (type == QtFatalMsg) {
        drainBeforeAbort();
        std::abort();
    }
}

QString isoSeconds(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODate);
}

} // namespace

QString DiagnosticLogger::formatRecord(const QString &category, const QString &level, const QString &event,
                                       const QVariantMap &fields)
{
    const QString timestamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    // Masked before it is quoted, like the other texts here: the patterns see the text without
    // escapes, and the length cut cannot split an escape sequence.
    const QString quotedLevel = formatValue(redact(level));
    QString line;
    line.reserve(256 + fields.size() * 48);
    line += QLatin1String("schema_version=1 event_id=");
    line += formatValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
    line += QLatin1String(" timestamp_utc=") + timestamp + QLatin1String(" utc=") + timestamp;
    line += QLatin1String(" mono_ms=") + QString::number(logClockMs());
    line += QLatin1String(" category=") + formatValue(redact(category));
    line += QLatin1String(" severity=") + quotedLevel + QLatin1String(" level=") + quotedLevel;
    line += QLatin1String(" thread=") + formatValue(redact(threadLabel()));
    line += QLatin1String(" event=") + formatValue(sanitizeEventName(event));
    // A QVariantMap is walked in key order, so fields come out sorted by name, not in the order
    // they were inserted.
    for (auto field = fields.cbegin(); field != fields.cend(); ++field) {
        const QString &key = field.key();
        line += QLatin1Char(' ');
        // A key with spaces, capitals or line breaks could break the record's form, so its
        // fingerprint stands in for it.
        line += isWellFormedName(key) ? key : QLatin1String("field_") + fingerprint(key);
        line += QLatin1Char('=');
        // Takes the original key, not the name just written: a key "User Password" appears as
        // "field_" and 12 hex digits, yet its value still becomes "[redacted]".
        line += formatValue(redact(field.value().toString(), key));
    }
    return line;
}

QString DiagnosticLogger::formatValue(const QString &text)
{
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit == u'\n')
            quoted += QLatin1String("\\n");
        else if (unit == u'\r')
            quoted += QLatin1String("\\r");
        else if (unit == u'"')
            quoted += QLatin1String("\\\"");
        else if (unit == u'\\')
            quoted += QLatin1String("\\\\");
        else if (unit < 32 || unit == 127)
            quoted += QLatin1String("\\u") + QString::number(unit, 16).rightJustified(4, QLatin1Char('0'));
        else
            quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

QString DiagnosticLogger::sanitizeEventName(const QString &event)
{
    // A well-formed name skips the masks, since one of 24 or more letters and underscores would
    // match the secret pattern and be lost.
    return isWellFormedName(event) ? event : redact(event);
}

QString DiagnosticLogger::redact(const QString &value, const QString &key)
{
    const QString lowerKey = key.toLower();
    // First, so that a fingerprint survives even under a key that is otherwise sensitive.
    if (lowerKey.endsWith(QLatin1String("_fp")) && isFingerprintText(value))
        return value;
    // Drops the whole value without looking at it, so even an empty one reads "[redacted]". This
    // comes after the fingerprint test, which is what lets a 12-digit value under "email_fp"
    // through.
    if (isSensitiveKey(lowerKey))
        return QStringLiteral("[redacted]");
    QString masked = value;
    for (const Mask &mask : masks()) {
        if (mask.mayMatch(masked))
            masked.replace(mask.pattern, mask.replacement);
    }
    // Cutting comes after masking: a secret lying across the limit would otherwise be shortened to
    // a piece too short for its pattern and stay readable.
    if (masked.size() > kMaximumValueLength) {
        masked.truncate(kMaximumValueLength);
        masked += QLatin1String("[truncated]");
    }
    return masked;
}

QString DiagnosticLogger::fingerprint(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("none");
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    // The first 12 hex digits are 6 bytes of the SHA-256 digest. Equal texts give equal
    // fingerprints, so records can be matched without showing the text.
    return QString::fromLatin1(digest.toHex().left(12));
}

void DiagnosticLogger::initialize()
{
    LoggerState &logger = state();
    // A second call while the log runs changes nothing.
    if (logger.writer.load())
        return;
    logger.verbose =
        qEnvironmentVariable("QUORIN_DIAGNOSTICS").compare(QLatin1String("verbose"), Qt::CaseInsensitive) ==
        0;
    logger.console = qEnvironmentVariableIntValue("QUORIN_LOG_CONSOLE") == 1;
    // Set before the writer is stored, so that no record gets through with the clock still at 0.
    logger.clockStartNs = steadyNowNs();
    logger.writer.store(
        std::make_shared<DiagnosticSink>(logFilePath(), kSizeLimitBytes, kRotations, kQueueCapacity));
    // Once the log runs, so that a store that cannot be read is reported.
    logger.detailedUntilMs = quorin::PreferencesStore::open()->value(kDetailedUntilKey, 0).toLongLong();
    logger.previousHandler = qInstallMessageHandler(handleQtMessage);
    logger.handlerInstalled = true;
    log(QStringLiteral("app"), QStringLiteral("info"), QStringLiteral("diagnostics_started"),
        {{QStringLiteral("verbose"), detailed()},
         {QStringLiteral("detailed_until_utc"), isoSeconds(detailedUntil())}});
}

void DiagnosticLogger::shutdown()
{
    LoggerState &logger = state();
    // This copy keeps the writer alive after the shared pointer is cleared below, so that stop()
    // can still be called on it.
    const std::shared_ptr<DiagnosticSink> writer = logger.writer.load();
    if (!writer)
        return;
    // Logged while the writer is still in place; after the store of nullptr below, log() would
    // drop it.
    log(QStringLiteral("app"), QStringLiteral("info"), QStringLiteral("diagnostics_stopping"),
        {{QStringLiteral("dropped"), writer->droppedCount()}});
    qInstallMessageHandler(logger.previousHandler);
    logger.handlerInstalled = false;
    // No new producer reaches the writer from here on. Waiting for an empty queue before this
    // could last for ever while other threads keep logging; stopping drains what is queued.
    logger.writer.store(nullptr);
    // Producers that still hold the writer find it stopping and drop their line; the object
    // itself goes when the last of them lets go.
    writer->stop();
}

void DiagnosticLogger::log(const QString &category, const QString &level, const QString &event,
                           const QVariantMap &fields, bool detailedOnly)
{
    LoggerState &logger = state();
    {
        // The inner block lets go of the writer before the remote sink is called, so a slow sink
        // does not keep a stopped writer alive.
        const std::shared_ptr<DiagnosticSink> writer = logger.writer.load();
        if (!writer || (detailedOnly && !detailed()))
            return;
        writer->enqueue(formatRecord(category, level, event, fields));
    }
    RemoteSink remoteSink;
    {
        const std::lock_guard lock(logger.remoteSinkMutex);
        // Copied under the lock and called without it, so a sink may call setRemoteSink() itself
        // without locking the mutex twice.
        remoteSink = logger.remoteSink;
    }
    if (remoteSink)
        remoteSink(category, level, sanitizeEventName(event), fields, detailedOnly);
}

bool DiagnosticLogger::detailed()
{
    const LoggerState &logger = state();
    // The window is measured on the system clock, unlike mono_ms, so changing the clock moves its
    // end. With the default of 0 the comparison is false.
    return logger.verbose.load(std::memory_order_relaxed) ||
           QDateTime::currentMSecsSinceEpoch() < logger.detailedUntilMs.load(std::memory_order_relaxed);
}

QDateTime DiagnosticLogger::detailedUntil()
{
    // With no window set this is the epoch, a valid time that prints as 1970-01-01T00:00:00Z.
    return QDateTime::fromMSecsSinceEpoch(state().detailedUntilMs.load(), Qt::UTC);
}

void DiagnosticLogger::setDetailedUntil(const QDateTime &time)
{
    const qint64 until = time.isValid() ? time.toMSecsSinceEpoch() : 0;
    // Takes effect for log() at once; the store only carries it over to the next initialize().
    state().detailedUntilMs = until;
    quorin::PreferencesStore::open()->setValue(kDetailedUntilKey, until);
}

quint64 DiagnosticLogger::droppedCount()
{
    const std::shared_ptr<DiagnosticSink> writer = state().writer.load();
    return writer ? writer->droppedCount() : 0;
}

// A thread in log() may already hold a copy of the old sink, which can therefore still be called
// after this returns.
void DiagnosticLogger::setRemoteSink(RemoteSink sink)
{
    LoggerState &logger = state();
    const std::lock_guard lock(logger.remoteSinkMutex);
    std::swap(logger.remoteSink, sink);
    // The previous sink is destroyed after the lock is released, outside any caller's path.
}

bool DiagnosticLogger::waitUntilWritten(std::chrono::milliseconds timeout)
{
    const std::shared_ptr<DiagnosticSink> writer = state().writer.load();
    return !writer || writer->waitUntilIdle(timeout);
}

QString DiagnosticLogger::logFilePath()
{
    // Qt builds this folder from the organisation and application names, so those must be set
    // before initialize(); otherwise the writer and a later DiagnosticBundle::logFiles() could use
    // different paths.
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QLatin1String("/diagnostics/quorin.log");
}
