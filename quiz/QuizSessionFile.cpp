/*
 * Loads a session file through early returns that each leave the session empty, and compares a
 * path with the one its content's ids make.
 */
#include "quiz/QuizSessionFile.h"

#include "quiz/QuizDomain.h"

#include <QDir>
#include <QFile>

QuizSessionFile::Reading QuizSessionFile::read(const QString &path, qint64 largestBytes)
{
    Reading reading;
    QFile file(path);
    if (!file.exists())
        return reading;
    if (!file.open(QIODevice::ReadOnly)) {
        reading.status = Status::Unreadable;
        return reading;
    }
    reading.bytes = file.size();
    // Tested before anything is read, which bounds the memory used; a file of exactly largestBytes
    // passes, and a larger one still reports its size.
    if (reading.bytes > largestBytes) {
        reading.status = Status::TooLarge;
        return reading;
    }
    // One byte past its size tells a file that grows under the reader: not one this client
    // writes, which replaces a file whole.
    const QByteArray bytes = file.read(reading.bytes + 1);
    if (bytes.size() > reading.bytes) {
        reading.status = Status::Unreadable;
        return reading;
    }
    QString error;
    // After a read error the bytes may be partial, so they are not parsed; an empty session of
    // either origin becomes Unreadable.
    reading.session =
        file.error() == QFileDevice::NoError ? QuizDomain::parseSession(bytes, &error) : QJsonObject();
    reading.status = reading.session.isEmpty() ? Status::Unreadable : Status::Read;
    return reading;
}

bool QuizSessionFile::liesAtItsPath(const QJsonObject &session, const QString &path,
                                    const QString &dataFolder, const QString &userId)
{
    const QString made =
        QuizDomain::sessionPath(dataFolder, userId, session.value(QStringLiteral("quizId")).toString(),
                                session.value(QStringLiteral("attemptId")).toString());
    // Cleaning evens out doubled separators and dot segments; the comparison is of text alone and
    // resolves no symbolic links.
    return QDir::cleanPath(made) == QDir::cleanPath(path);
}
