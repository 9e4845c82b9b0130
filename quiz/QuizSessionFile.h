#pragma once

#include "app/ResponseRules.h"

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

// One quiz session file as a reader off the GUI thread finds it: read whole only when it is no
// larger than any quiz can make, and checked against the attempt its path is made for. A file
// it does not load is left exactly as it is.
class QuizSessionFile
{
public:
    QuizSessionFile() = delete;

    // A session file holds what one attempt brings from the backend and what the student gave it:
    // the attempt's record, the answers, the answers not yet acknowledged, the submission's body
    // and the drafts. Each is at most what one answer of the backend carries (8 MiB), and the
    // sample platform's largest quiz makes a file of a few kilobytes; four answers' worth leaves
    // room beyond any of them. A larger file was not made by a quiz, and parsing it would take
    // several times its size in memory.
    static constexpr qint64 kLargestBytes = 4 * quorin::ResponseRules::MaximumAnswerBytes;

    enum class Status {
        Read,
        Missing,
        // Larger than the bound: not read.
        TooLarge,
        // Could not be opened or read, is no JSON object, or is of another schema.
        Unreadable,
    };

    struct Reading
    {
        Status status = Status::Missing;
        // The content; empty unless Read.
        QJsonObject session;
        qint64 bytes = 0;
    };

    // Blocks on the disk: for a thread other than the GUI thread.
    [[nodiscard]] static Reading read(const QString &path, qint64 largestBytes = kLargestBytes);

    // Whether the path is the one the content's quiz and attempt make for the user: a file found
    // at another attempt's path speaks for neither attempt.
    [[nodiscard]] static bool liesAtItsPath(const QJsonObject &session, const QString &path,
                                            const QString &dataFolder, const QString &userId);
};
