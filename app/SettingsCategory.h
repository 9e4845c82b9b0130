#pragma once

#include <QHash>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantMap>

class QTimer;

namespace quorin {

// One of the interface's settings categories ("video_player", "picture_in_picture", "quiz",
// "annotations_" and a document's title): a group of the preferences store whose keys are the
// properties the document declares on it. They take the stored values once the document is
// complete, and what the student changes is written a moment later, key by key: a value never
// changed is never written. Every read and write opens the store anew, so the category follows it
// for the whole run. While the store cannot be read the properties keep their defaults (what the
// store holds is unknown) and a change that cannot be written is kept, and said not saved; once
// the store reads again the properties take its values, and the changes kept win and are written.
class SettingsCategory : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_CLASSINFO("QML.Element", "SettingsCategory")
    Q_PROPERTY(QString category READ category WRITE setCategory NOTIFY categoryChanged)

public:
    explicit SettingsCategory(QObject *parent = nullptr);
    // Writes what waits.
    ~SettingsCategory() override;

    [[nodiscard]] QString category() const { return m_category; }
    void setCategory(const QString &category);

    // The value of a key of the category: a change waiting to be written, else the stored one.
    [[nodiscard]] Q_INVOKABLE QVariant value(const QString &key,
                                             const QVariant &defaultValue = QVariant()) const;
    // Sets a key of the category and writes it at once.
    Q_INVOKABLE void setValue(const QString &key, const QVariant &value);
    // Writes at once what waits.
    Q_INVOKABLE void sync();

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void categoryChanged();

private Q_SLOTS:
    void declaredPropertyChanged();

private:
    [[nodiscard]] QString keyOf(const QString &name) const;
    void load();
    void write();
    void followDeclaredProperties();

    QString m_category;
    // The changes not yet written, by key within the category.
    QVariantMap m_changed;
    // The declared property each change signal announces, by the signal's index.
    QHash<int, int> m_propertyOfSignal;
    QTimer *m_writeTimer = nullptr;
    bool m_complete = false;
    // Set while the properties take the stored values: that is no change of the student's.
    bool m_loading = false;
    bool m_destroying = false;
};

} // namespace quorin
