/*
 * Keeps telemetry events in the order they were added, bounded by age, count and bytes. Each entry
 * holds the event beside its compact text and parsed time, so pruning, size accounting and
 * compactJson need not serialize or parse again. m_bytes must stay the sum of the entries' text
 * sizes, so whatever adds or drops entries adjusts it too, and m_revision rises when the list
 * changes. batch only copies from the front; removeFirst or removeIds drops events afterwards.
 */
#include "app/TelemetryBuffer.h"

#include <QJsonDocument>
#include <algorithm>
#include <utility>

namespace {

const QString kOccurredAt = QStringLiteral("occurredAt");
const QString kClass = QStringLiteral("class");
const QString kId = QStringLiteral("id");
const QString kUsage = QStringLiteral("usage");

} // namespace

// An empty clock falls back to the current UTC time; a given one sets what pruning takes as now.
TelemetryBuffer::TelemetryBuffer(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
{
}

QByteArray TelemetryBuffer::compactText(const QJsonObject &event)
{
    return QJsonDocument(event).toJson(QJsonDocument::Compact);
}

bool TelemetryBuffer::isUsage(const QJsonObject &event)
{
    return event.value(kClass).toString() == kUsage;
}

void TelemetryBuffer::append(const QJsonObject &event)
{
    // Pruning runs on every add; parsing each date once keeps it a comparison of numbers.
    const QDateTime occurredAt =
        QDateTime::fromString(event.value(kOccurredAt).toString(), Qt::ISODateWithMs);
    // A missing or unreadable date leaves the time empty. The entry still goes in, and the next
    // pruneExpired drops it: at once in restore, at the following add otherwise.
    Entry entry{event, compactText(event),
                occurredAt.isValid() ? std::optional(occurredAt.toMSecsSinceEpoch()) : std::nullopt};
    m_bytes += entry.text.size();
    m_events.append(std::move(entry));
    ++m_revision;
}

template<typename Predicate>
qsizetype TelemetryBuffer::removeWhere(Predicate predicate)
{
    // One compaction pass; the predicate sees each entry once, in order, with its position.
    qsizetype kept = 0;
    for (qsizetype i = 0; i < m_events.size(); ++i) {
        if (predicate(m_events.at(i), i)) {
            m_bytes -= m_events.at(i).text.size();
            continue;
        }
        // Survivors slide down over the gaps: dropping B from A B C D moves C to 1 and D to 2, and
        // the resize cuts the list to three. Positions given to the predicate are those before the
        // removal, which enforceLimits relies on.
        if (kept != i)
            m_events[kept] = std::move(m_events[i]);
        ++kept;
    }
    const qsizetype removed = m_events.size() - kept;
    m_events.resize(kept);
    if (removed > 0)
        ++m_revision;
    return removed;
}

// The limits come last so that the new event counts towards them. It can be evicted itself: a
// usage event added to a buffer full of other kinds is the first to go.
void TelemetryBuffer::add(const QJsonObject &event)
{
    pruneExpired();
    append(event);
    enforceLimits();
}

void TelemetryBuffer::pruneExpired()
{
    // An event exactly kMaxAgeDays old stays; only an earlier one, or one without a time, is
    // dropped.
    const qint64 cutOffMs = m_clock().addDays(-kMaxAgeDays).toMSecsSinceEpoch();
    removeWhere(
        [&](const Entry &entry, qsizetype) { return !entry.occurredAtMs || *entry.occurredAtMs < cutOffMs; });
}

void TelemetryBuffer::enforceLimits()
{
    qsizetype remaining = m_events.size();
    qint64 remainingBytes = m_bytes;
    // Exactly at a limit still fits. The bytes are those of the events' texts, without the commas
    // and brackets of compactJson.
    const auto overLimit = [&] { return remaining > kMaxEvents || remainingBytes > kMaxBytes; };
    if (!overLimit())
        return;

    // Evicting one at a time means every usage event, oldest first, then the oldest of the
    // rest; marking them in two passes gives the same result without quadratic removal.
    QList<bool> evicted(m_events.size(), false);
    const auto evictWhere = [&](auto eligible) {
        // The limits are tested again before each entry, so marking stops as soon as the rest
        // fits.
        for (qsizetype i = 0; i < m_events.size() && overLimit(); ++i) {
            if (evicted.at(i) || !eligible(m_events.at(i)))
                continue;
            evicted[i] = true;
            --remaining;
            remainingBytes -= m_events.at(i).text.size();
        }
    };
    // With three events too many and two of them usage, both usage events go, then the oldest of
    // the others.
    evictWhere([](const Entry &entry) { return isUsage(entry.event); });
    evictWhere([](const Entry &) { return true; });

    removeWhere([&](const Entry &, qsizetype index) { return evicted.at(index); });
}

void TelemetryBuffer::restore(const QJsonArray &array)
{
    m_events.clear();
    m_bytes = 0;
    // Raised even when the array is empty, and again by each append, so a changed revision tells
    // that something changed, not how much.
    ++m_revision;
    for (const QJsonValue &element : array) {
        if (element.isObject())
            append(element.toObject());
    }
    pruneExpired();
    enforceLimits();
}

QJsonArray TelemetryBuffer::batch(qint64 maxCount) const
{
    QJsonArray events;
    // A negative count gives an empty batch, and one beyond the end gives all events.
    const qint64 count = std::clamp<qint64>(maxCount, 0, m_events.size());
    for (qsizetype i = 0; i < count; ++i)
        events.append(m_events.at(i).event);
    return events;
}

void TelemetryBuffer::removeFirst(qint64 count)
{
    // The count is of positions as they stand now. An add since the batch may have dropped events
    // at the front, and the same count would then reach events the batch did not hold; removeIds
    // goes by id instead.
    const qint64 removed = std::clamp<qint64>(count, 0, m_events.size());
    for (qsizetype i = 0; i < removed; ++i)
        m_bytes -= m_events.at(i).text.size();
    m_events.remove(0, removed);
    if (removed > 0)
        ++m_revision;
}

qsizetype TelemetryBuffer::removeIds(const QSet<QString> &ids)
{
    return removeWhere(
        [&](const Entry &entry, qsizetype) { return ids.contains(entry.event.value(kId).toString()); });
}

void TelemetryBuffer::purgeUsage()
{
    removeWhere([](const Entry &entry, qsizetype) { return isUsage(entry.event); });
}

QJsonArray TelemetryBuffer::json() const
{
    return batch(m_events.size());
}

QByteArray TelemetryBuffer::compactJson() const
{
    // The compact form of an array is its elements' compact texts, comma-separated, in brackets.
    QByteArray text;
    // Room for the texts, a comma for each event and two brackets: three events need two commas,
    // so one byte is spare.
    text.reserve(m_bytes + m_events.size() + 2);
    text.append('[');
    for (qsizetype i = 0; i < m_events.size(); ++i) {
        if (i > 0)
            text.append(',');
        text.append(m_events.at(i).text);
    }
    text.append(']');
    return text;
}
