#pragma once

#include "app/CategoryChanges.h"

#include <QHash>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QMetaProperty;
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
// A change a store that reads did not take (a full disk) is kept the same way, and written once a
// write of any key lands or as the client quits, the properties not changed taking the store's
// values then. A page that closes (or a category left for another) meanwhile leaves its changes
// waiting for the store on their own. A property named in listProperties holds a list (a JSON
// array in text, a PDF's strokes): a change of it is laid over the list the store holds when it
// is written (CategoryChanges), so the entries the store holds that the student never saw (the
// file could not be read, or another text was put in its place) stay beside those the student
// added.
class SettingsCategory : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_CLASSINFO("QML.Element", "SettingsCategory")
    Q_PROPERTY(QString category READ category WRITE setCategory NOTIFY categoryChanged)
    Q_PROPERTY(
        QStringList listProperties READ listProperties WRITE setListProperties NOTIFY listPropertiesChanged)

public:
    explicit SettingsCategory(QObject *parent = nullptr);
    // Writes what waits.
    ~SettingsCategory() override;

    [[nodiscard]] QString category() const { return m_changes.category(); }
    void setCategory(const QString &category);

    [[nodiscard]] QStringList listProperties() const { return m_changes.listProperties(); }
    void setListProperties(const QStringList &names);

    // Writes at once what waits.
    Q_INVOKABLE void sync();

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void categoryChanged();
    void listPropertiesChanged();

private Q_SLOTS:
    void declaredPropertyChanged();

private:
    void load();
    [[nodiscard]] bool takes(const QMetaProperty &property, const QVariant &stored) const;
    void write();
    // Changes the store could not take, because it cannot be read, wait for it without this object.
    void leaveWaitingChanges();
    void followDeclaredProperties();
    void showValues(const QVariantMap &values);

    CategoryChanges m_changes;
    // The declared property each change signal announces, by the signal's index.
    QHash<int, int> m_propertyOfSignal;
    QTimer *m_writeTimer = nullptr;
    bool m_complete = false;
    // Set while the properties take the stored values: that is no change of the student's.
    bool m_loading = false;
    bool m_destroying = false;
};

} // namespace quorin
