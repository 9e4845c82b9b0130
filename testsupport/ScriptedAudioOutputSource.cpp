/*
 * Stores the new description before signalling, so a listener that reads it back during the signal
 * gets the new one.
 */
#include "testsupport/ScriptedAudioOutputSource.h"

namespace quorin::test {

ScriptedAudioOutputSource::ScriptedAudioOutputSource(QString description, QObject *parent)
    : AudioOutputSource(parent)
    , m_description(std::move(description))
{
}

void ScriptedAudioOutputSource::changeDefault(const QString &description)
{
    m_description = description;
    Q_EMIT outputsChanged();
}

} // namespace quorin::test
