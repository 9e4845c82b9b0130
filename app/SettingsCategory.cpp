#include "app/SettingsCategory.h"

#include "app/JsonListMerge.h"
#include "app/PreferencesStore.h"
#include "app/StoreReturnWatch.h"

#include <QJSValue>
#include <QMetaProperty>
#include <QScopedValueRollback>
#include <QTimer>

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
}

void SettingsCategory::setCategory(const QString &category)
{
    if (category == m_category)
        return;
    // What changed belongs to the category it was made in.
    write();
    m_changed.clear();
    m_category = category;
    Q_EMIT categoryChanged();
    if (m_complete)
        load();
}

void SettingsCategory::setListProperties(const QStringList &names)
{
    if (names == m_listProperties)
        return;
    m_listProperties = names;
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
        m_asStored.insert(QString::fromUtf8(property.name()), plainValue(property.read(this)));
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
    m_changed.insert(QString::fromUtf8(property.name()), plainValue(property.read(this)));
    m_writeTimer->start();
}

QString SettingsCategory::keyOf(const QString &name) const
{
    return m_category.isEmpty() ? name : m_category + QLatin1Char('/') + name;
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
        if (m_changed.contains(name))
            continue;
        QVariant stored = store->value(keyOf(name));
        if (stored.isValid() && stored.convert(property.metaType()) &&
            plainValue(property.read(this)) != stored)
            property.write(this, stored);
        m_asStored.insert(name, plainValue(property.read(this)));
    }
}

// A declared property takes a value that is no change of the student's, and it is what waits.
void SettingsCategory::takeValue(const QString &name, const QVariant &value)
{
    const QScopedValueRollback loading(m_loading, true);
    const QMetaObject *meta = metaObject();
    const int index = meta->indexOfProperty(name.toUtf8().constData());
    if (index >= meta->propertyOffset())
        meta->property(index).write(this, value);
    m_changed.insert(name, value);
}

// Each list the student changed is laid over the list the store holds now. False when a stored
// list that cannot be merged (no JSON array) could not be kept in a copy before the change
// replaces it.
bool SettingsCategory::layListsOverStored()
{
    const auto store = PreferencesStore::open();
    // Nothing is written now: the lists are laid over the stored ones once it reads.
    if (PreferencesStore::readFailed(*store))
        return true;
    for (const QString &name : std::as_const(m_listProperties)) {
        if (!m_changed.contains(name))
            continue;
        const QString stored = store->value(keyOf(name)).toString();
        const QString base = m_asStored.value(name).toString();
        if (stored == base)
            continue;
        const std::optional<QString> merged =
            JsonListMerge::merged(base, m_changed.value(name).toString(), stored);
        if (merged) {
            takeValue(name, *merged);
            continue;
        }
        QString error;
        if (PreferencesStore::keepCopyHolding(keyOf(name), &error).isEmpty())
            return false;
    }
    return true;
}

// Writes the changes not yet written; one that cannot be written is kept and said not saved, and
// is written once the store reads again.
void SettingsCategory::write()
{
    m_writeTimer->stop();
    if (m_changed.isEmpty())
        return;
    StoreReturnWatch *watch = StoreReturnWatch::instance();
    if (layListsOverStored()) {
        QVariantMap values;
        for (auto change = m_changed.cbegin(); change != m_changed.cend(); ++change)
            values.insert(keyOf(change.key()), change.value());
        if (PreferencesStore::writeValues(values) == PreferencesStore::Write::Written) {
            for (auto change = m_changed.cbegin(); change != m_changed.cend(); ++change)
                m_asStored.insert(change.key(), change.value());
            m_changed.clear();
            // The store may have come back since the properties were read: they take what it holds.
            if (watch->awaits(this) && !m_destroying)
                (void)watch->lookNow();
            return;
        }
    }
    watch->changeNotSaved();
    if (!m_destroying && PreferencesStore::readFailed(*PreferencesStore::open()))
        watch->awaitReadable(this, [this] {
            load();
            write();
        });
}

} // namespace quorin
