#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// The file in which the sample platform keeps, between its runs, what it was told: a JSON object
// with the format's "version" and one member per part of the platform. A file that does not exist
// yet is a platform that was told nothing; one that exists but cannot be read, or holds something
// else, is never taken for that: the caller stops rather than write over it.
class SampleStateFile
{
public:
    static constexpr int kVersion = 1;

    explicit SampleStateFile(QString path);

    [[nodiscard]] QString path() const { return m_path; }
    // The state last written, without "version"; an empty object when there is no file yet;
    // nothing, with the reason in errorString(), when the file cannot be read or is no state of
    // this format.
    [[nodiscard]] std::optional<QJsonObject> read();
    // Replaces the file with the state, whole or not at all; false, with the reason in
    // errorString() and the earlier file untouched, when it could not be written.
    [[nodiscard]] bool write(const QJsonObject &state);
    [[nodiscard]] QString errorString() const { return m_error; }

private:
    QString m_path;
    QString m_error;
};
