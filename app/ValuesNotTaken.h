#pragma once

#include <QObject>
#include <QStringList>

namespace quorin {

// The keys of the settings store whose values their owners read and could not take whole: a value
// that read as text but is no value its owner keeps there (a list of downloads that does not parse,
// or a record of it that is no download's; a learning activity that is no list; a theme that is no
// theme), so the owner fell back to what it takes without it. The text's reader cannot see such
// damage, its owner alone can: what the student is told of a damaged file names these too
// (SettingsDamageNotice). Each owner tells as it reads, whenever that is; the process keeps what it
// was told for the whole run. GUI thread only.
class ValuesNotTaken : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    [[nodiscard]] static ValuesNotTaken *instance();

    // The owner of the key read its stored value and did not take all of it (again, maybe).
    void note(const QString &key);
    // Every key noted, in the order first noted.
    [[nodiscard]] const QStringList &keys() const { return m_keys; }

Q_SIGNALS:
    // An owner noted the key, whether or not it was noted before.
    void noted(const QString &key);

private:
    QStringList m_keys;
};

} // namespace quorin
