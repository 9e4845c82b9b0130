#include "app/SettingsCategory.h"

#include "app/PreferencesStore.h"
#include "app/StoreReturnWatch.h"
#include "app/ValuesNotTaken.h"

#include <QJSValue>
#include <QJsonDocument>
#include <QMetaProperty>
#include <QScopedValueRollback>
#include <QTimer>
#include <memory>

namespace quorin {
namespace {

// A burst of changes (a volume dragged) is written once it settles.
constexpr int kWriteDelayMs = 500;

QVariant plainValue(QVariant value)
{
    if (value.metaType() == QMetaType::fromType<QJSValue>())
        return value.value<QJSValue>().toVariant();
    return value;
}

// The changes of a category that is gone, written once the store can take them (or the client
// quits).
void writeWhenWritable(QObject *keeper, std::shared_ptr<CategoryChanges> changes)
{
    StoreReturnWatch::instance()->awaitWritable(keeper, [keeper, changes] {
        if (changes->write() != CategoryChanges::Outcome::Written) {
            writeWhenWritable(keeper, changes);
            return;
        }
        keeper->deleteLater();
    });
}

} // namespace

SettingsCategory::SettingsCategory(QObject *parent)
    : QObject(parent)
    , m_writeTimer(new QTimer(this))
{
    m_writeTimer->setObjectName(QStringLiteral("writeTimer"));
    m_writeTimer->setSingleShot(true);
    m_writeTimer->setInterval(kWriteDelayMs);
    connect(m_writeTimer, &QTimer::timeout, this, &SettingsCategory::write);
}

SettingsCategory::~SettingsCategory()
{
    m_destroying = true;
    write();
    leaveWaitingChanges();
}

void SettingsCategory::setCategory(const QString &category)
{
    if (category == m_changes.category())
        return;
    // What changed belongs to the category it was made in.
    write();
    leaveWaitingChanges();
    m_changes.setCategory(category);
    Q_EMIT categoryChanged();
    if (m_complete)
        load();
}

void SettingsCategory::setListProperties(const QStringList &names)
{
    if (names == m_changes.listProperties())
        return;
    m_changes.setListProperties(names);
    Q_EMIT listPropertiesChanged();
}

void SettingsCategory::sync()
{
    write();
}

void SettingsCategory::componentComplete()
{
    m_complete = true;
    followDeclaredProperties();
    // Until the store reads, a change is made over the defaults the student sees.
    const QMetaObject *meta = metaObject();
    for (int index = meta->propertyOffset(); index < meta->propertyCount(); ++index) {
        const QMetaProperty property = meta->property(index);
        m_changes.setStored(QString::fromUtf8(property.name()), plainValue(property.read(this)));
    }
    load();
}

void SettingsCategory::followDeclaredProperties()
{
    const QMetaObject *meta = metaObject();
    const int slot = meta->indexOfSlot("declaredPropertyChanged()");
    for (int index = meta->propertyOffset(); index < meta->propertyCount(); ++index) {
        const QMetaProperty property = meta->property(index);
        if (!property.hasNotifySignal())
            continue;
        m_propertyOfSignal.insert(property.notifySignalIndex(), index);
        QMetaObject::connect(this, property.notifySignalIndex(), this, slot);
    }
}

void SettingsCategory::declaredPropertyChanged()
{
    if (m_loading)
        return;
    const int index = m_propertyOfSignal.value(senderSignalIndex(), -1);
    if (index < 0)
        return;
    const QMetaProperty property = metaObject()->property(index);
    m_changes.change(QString::fromUtf8(property.name()), plainValue(property.read(this)));
    m_writeTimer->start();
}

// Whether the property takes the stored value as it stands: an absent one, or one of its type; a list
// property's, a JSON array in text (or none). Any other keeps the property's default.
bool SettingsCategory::takes(const QMetaProperty &property, const QVariant &stored) const
{
    if (!stored.isValid())
        return true;
    if (!QVariant(stored).convert(property.metaType()))
        return false;
    const QString text = stored.toString();
    // Any text converts to a switch; the store writes one as "true" or "false".
    if (property.metaType().id() == QMetaType::Bool && stored.typeId() == QMetaType::QString)
        return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
               text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0;
    return !m_changes.listProperties().contains(QString::fromUtf8(property.name())) ||
           text.trimmed().isEmpty() || QJsonDocument::fromJson(text.toUtf8()).isArray();
}

// The declared properties take the stored values, but those the student changed since.
void SettingsCategory::load()
{
    const auto store = PreferencesStore::open();
    if (PreferencesStore::readFailed(*store)) {
        // Unknown, not empty: the defaults stay until the store reads again.
        StoreReturnWatch::instance()->awaitReadable(this, [this] {
            load();
            write();
        });
        return;
    }
    const QScopedValueRollback loading(m_loading, true);
    const QMetaObject *meta = metaObject();
    for (int index = meta->propertyOffset(); index < meta->propertyCount(); ++index) {
        const QMetaProperty property = meta->property(index);
        const QString name = QString::fromUtf8(property.name());
        if (m_changes.changed(name))
            continue;
        const QString key = m_changes.keyOf(name);
        QVariant stored = store->value(key);
        if (!takes(property, stored))
            ValuesNotTaken::instance()->note(key);
        if (stored.isValid() && stored.convert(property.metaType()) &&
            plainValue(property.read(this)) != stored)
            property.write(this, stored);
        m_changes.setStored(name, plainValue(property.read(this)));
    }
}

// Declared properties take values that are no change of the student's (a list merged with the
// stored one).
void SettingsCategory::showValues(const QVariantMap &values)
{
    const QScopedValueRollback loading(m_loading, true);
    const QMetaObject *meta = metaObject();
    for (auto value = values.cbegin(); value != values.cend(); ++value) {
        const int index = meta->indexOfProperty(value.key().toUtf8().constData());
        if (index >= meta->propertyOffset())
            meta->property(index).write(this, value.value());
    }
}

// Writes the changes not yet written; one that cannot be written is kept and said not saved, and
// is written once the store can take it (it reads again, or a write of any key lands).
void SettingsCategory::write()
{
    m_writeTimer->stop();
    if (m_changes.isEmpty())
        return;
    StoreReturnWatch *watch = StoreReturnWatch::instance();
    QVariantMap taken;
    const CategoryChanges::Outcome outcome = m_changes.write(&taken);
    if (!m_destroying)
        showValues(taken);
    if (outcome == CategoryChanges::Outcome::Written) {
        // The store may have come back since the properties were read: they take what it holds.
        if (watch->awaits(this) && !m_destroying)
            (void)watch->lookNow();
        return;
    }
    watch->changeNotSaved();
    if (!m_destroying)
        watch->awaitWritable(this, [this] {
            load();
            write();
        });
}

void SettingsCategory::leaveWaitingChanges()
{
    if (m_changes.isEmpty())
        return;
    auto changes = std::make_shared<CategoryChanges>(m_changes);
    writeWhenWritable(new QObject(StoreReturnWatch::instance()), std::move(changes));
}

} // namespace quorin
