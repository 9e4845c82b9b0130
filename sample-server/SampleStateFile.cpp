/*
 * Turns the platform's state into a versioned JSON file and back. write() stamps a copy of the
 * state with kVersion and hands it to AtomicFileWriter; read() accepts only that stamp and strips
 * it again. Both leave the reason for a failure in m_error, which a later success clears.
 */
#include "sample-server/SampleStateFile.h"

#include "app/AtomicFileWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {

const QString kVersionKey = QStringLiteral("version");

} // namespace

SampleStateFile::SampleStateFile(QString path)
    : m_path(std::move(path))
{
}

std::optional<QJsonObject> SampleStateFile::read()
{
    m_error.clear();
    // exists() follows links, so a link whose target is gone counts as missing; isSymLink() sends
    // it on to open(), which fails, instead of letting it pass for a platform that was told
    // nothing.
    if (!QFileInfo(m_path).exists() && !QFileInfo(m_path).isSymLink())
        return QJsonObject();
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("%1 cannot be read: %2").arg(m_path, file.errorString());
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (file.error() != QFileDevice::NoError) {
        m_error = QStringLiteral("%1 cannot be read: %2").arg(m_path, file.errorString());
        return std::nullopt;
    }
    if (!document.isObject()) {
        m_error = QStringLiteral("%1 holds no JSON object: %2").arg(m_path, parseError.errorString());
        return std::nullopt;
    }
    QJsonObject state = document.object();
    const QJsonValue version = state.take(kVersionKey);
    // A version of 1.5 is refused too: toInteger() gives 0 for it, and 0 is not kVersion.
    if (!version.isDouble() || version.toInteger() != kVersion) {
        m_error = QStringLiteral("%1 is not a state of version %2 of the sample platform")
                      .arg(m_path)
                      .arg(kVersion);
        return std::nullopt;
    }
    return state;
}

bool SampleStateFile::write(const QJsonObject &state)
{
    QJsonObject versioned = state;
    versioned.insert(kVersionKey, kVersion);
    QString reason;
    if (quorin::AtomicFileWriter::write(m_path, QJsonDocument(versioned).toJson(QJsonDocument::Indented),
                                        &reason)) {
        m_error.clear();
        return true;
    }
    m_error = QStringLiteral("%1 could not be written: %2").arg(m_path, reason);
    return false;
}
