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
    if (reading.bytes > largestBytes) {
        reading.status = Status::TooLarge;
        return reading;
    }
    // One byte past the bound tells a file that grew since its size was taken.
    const QByteArray bytes = file.read(largestBytes + 1);
    reading.bytes = bytes.size();
    if (bytes.size() > largestBytes) {
        reading.status = Status::TooLarge;
        return reading;
    }
    QString error;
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
    return QDir::cleanPath(made) == QDir::cleanPath(path);
}
