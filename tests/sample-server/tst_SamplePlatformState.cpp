/*
 * Runs the sample platform server several times over one state file in a temporary folder and
 * checks over HTTP what survives a restart. A test starts a server through startPlatform, talks to
 * it with send and the helpers built on it, then starts another and asks it with the token that
 * the first one issued. Between tests the server is destroyed and the file removed, so no test
 * inherits state. Further cases put unreadable content at the path, or cap the size of written
 * files, and compare the bytes on disk before and after.
 */
#include "sample-server/SampleServer.h"
#include "sample-server/SampleStateFile.h"
#include "testsupport/FileSizeLimit.h"
#include "testsupport/FixturePaths.h"
#include "testsupport/FixtureServer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

struct Answer
{
    // Stays -1 when no reply came within the wait in send, so a comparison with an HTTP status
    // fails instead of matching by chance.
    int status = -1;
    QJsonValue body;
};

// Gives empty bytes for a file that cannot be opened as well as for an empty one. The comparisons
// in the tests are made against content known not to be empty, so a vanished file shows up as a
// difference.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The item of a course's section tree with this id, wherever it is nested.
QJsonObject contentItem(const QJsonArray &sections, const QString &id)
{
    // Depth first: a section's own items are looked at before its children, and the first match
    // ends the search. The recursion stops at a section without children, because a missing
    // "children" value reads as an empty array.
    for (const QJsonValue &value : sections) {
        const QJsonObject section = value.toObject();
        for (const QJsonValue &item : section.value(QStringLiteral("content")).toArray()) {
            if (item.toObject().value(QStringLiteral("id")).toString() == id)
                return item.toObject();
        }
        const QJsonObject nested = contentItem(section.value(QStringLiteral("children")).toArray(), id);
        // An empty object means not found. A match holds at least its id, so the two cannot be
        // confused.
        if (!nested.isEmpty())
            return nested;
    }
    return {};
}

} // namespace

// The sample platform's state file: what the demo's platform was told in one run (sessions,
// accounts and their edits, completion marks, quiz attempts) is what it answers with in the next,
// and a state it cannot read or write is never lost or written over.
class tst_SamplePlatformState : public QObject
{
    Q_OBJECT

private:
    QNetworkAccessManager m_network;
    // Null between tests; send and the checks on errorString() need a server created by
    // startPlatform or by the test itself.
    std::unique_ptr<SampleServer> m_platform;
    QTemporaryDir m_folder;

    [[nodiscard]] QString statePath() const
    {
        return m_folder.filePath(QStringLiteral("platform-state.json"));
    }

    // Port 0 by the usual socket convention leaves the choice to the system, which is why send
    // builds its addresses from baseUrl(). An empty stateFile means a run that keeps nothing.
    [[nodiscard]] static SampleServer::Options options(const QString &stateFile)
    {
        SampleServer::Options options;
        options.port = 0;
        options.dataFolder = QStringLiteral(QUORIN_SAMPLE_DATA_DIR);
        options.mediaFolder = quorin::test::FixturePaths::mediaFolder();
        options.stateFile = stateFile;
        return options;
    }

    // A run of the platform; the one before ends first, as the demo's platform does.
    bool startPlatform(const QString &stateFile)
    {
        // Without this reset the assignment below would construct the new server while the old one
        // still existed, and the old one could still touch the state file after the new one was
        // made.
        m_platform.reset();
        m_platform = std::make_unique<SampleServer>(options(stateFile));
        return m_platform->start();
    }

    // Sends one request and runs the event loop until the reply finishes or a minute has passed.
    // HTTP errors are ordinary results here: the status is handed back and the caller judges it.
    Answer send(const QByteArray &method, const QString &apiPath, const QString &token = {},
                const QJsonObject &body = {})
    {
        // The leading slash makes resolved() replace the whole path of the base URL, so apiPath is
        // given without a slash of its own, as in "users/me".
        QNetworkRequest request(m_platform->baseUrl().resolved(QUrl(QStringLiteral("/api/v1/") + apiPath)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        // A GET carries no bytes; other methods send at least "{}", since an empty object is the
        // default body.
        const QByteArray bytes =
            method == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
        std::unique_ptr<QNetworkReply> reply(m_network.sendCustomRequest(request, method, bytes));
        // The spy is connected before the event loop runs again, so the finished signal cannot
        // slip past it.
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!finished.wait(60000))
            return {};
        const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
        // A body that is not JSON gives a null document, which ends up here as an empty object.
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object())};
    }

    // Opens a new session with each successful call. A refusal gives an empty object, so its
    // "accessToken" reads as empty text.
    QJsonObject signIn(const QString &password = QStringLiteral("quorin-demo"))
    {
        const Answer answer = send("POST", QStringLiteral("auth/login"), {},
                                   {{QStringLiteral("mobileNumber"), QStringLiteral("+201012345678")},
                                    {QStringLiteral("password"), password}});
        return answer.status == 200 ? answer.body.toObject() : QJsonObject();
    }

    // What the first run is told: a quiz taken and submitted, a lecture marked complete, the
    // profile and the password changed. The access token it was told them with.
    QString tellTheFirstRun()
    {
        // Signs in on its own, so a test that signed in before holds a second, independent
        // session. The password is changed last, and the returned token goes on working after it.
        const QString token = signIn().value(QStringLiteral("accessToken")).toString();
        const Answer started = send("POST", QStringLiteral("quizzes/qz-205/attempts"), token, {});
        const QString attemptId = started.body.toObject().value(QStringLiteral("id")).toString();
        // A fresh attempt stands at revision 1, which the submission has to name; the empty
        // answers list submits it unanswered.
        const Answer submitted =
            send("POST", QStringLiteral("attempts/%1/submit").arg(attemptId), token,
                 {{QStringLiteral("baseRevision"), 1}, {QStringLiteral("answers"), QJsonArray()}});
        const Answer marked = send("POST", QStringLiteral("contents/r-1001/progress"), token,
                                   {{QStringLiteral("isCompleted"), true}});
        // The null yearId asks for the year to be removed; the second run then expects the key to
        // be absent, not null.
        const Answer edited = send("PATCH", QStringLiteral("users/me"), token,
                                   {{QStringLiteral("fullName"), QStringLiteral("Salma A. Adel")},
                                    {QStringLiteral("nickname"), QStringLiteral("salma-second-run")},
                                    {QStringLiteral("yearId"), QJsonValue::Null}});
        const Answer password = send("POST", QStringLiteral("users/me/change-password"), token,
                                     {{QStringLiteral("currentPassword"), QStringLiteral("quorin-demo")},
                                      {QStringLiteral("newPassword"), QStringLiteral("quorin-demo-2")}});
        // The requests run on even if one failed, and are judged together here. A start must
        // answer 201, for a newly created attempt, where the others answer 200.
        const bool told = started.status == 201 && submitted.status == 200 && marked.status == 200 &&
                          edited.status == 200 && password.status == 200;
        return told ? token : QString();
    }

    // An answer that is not a list reads as an empty one, so a test that expects no attempts also
    // has to show that its token is accepted.
    [[nodiscard]] QJsonArray attemptsAt(const QString &quizId, const QString &token)
    {
        return send("GET", QStringLiteral("quizzes/%1/attempts").arg(quizId), token).body.toArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        // defaultConfiguration() returns a copy, so the extended one must be set again. Later
        // requests in this process then accept the certificate of the fixture's authority; this
        // has to happen before the first connection.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(quorin::test::FixtureServer::certificateAuthority());
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    // Qt Test calls this after failed tests too. The server goes first, so that it cannot write
    // the file again once it is removed.
    void cleanup()
    {
        m_platform.reset();
        QFile::remove(statePath());
    }

    // The second run answers the first run's session with everything it was told.
    void aSecondRunKeepsWhatTheFirstWasTold()
    {
        QVERIFY2(startPlatform(statePath()), qPrintable(m_platform->errorString()));
        // Taken before tellTheFirstRun, which changes the password that signIn uses by default.
        // The refresh token of this session stays unused until the end of the test.
        const QJsonObject tokens = signIn();
        const QString token = tellTheFirstRun();
        QVERIFY(!token.isEmpty());

        // Destroys the first server and starts another on the same path; from here on, the old
        // token is known only through the file.
        QVERIFY2(startPlatform(statePath()), qPrintable(m_platform->errorString()));
        const QJsonArray attempts = attemptsAt(QStringLiteral("qz-205"), token);
        QCOMPARE(attempts.size(), 1);
        QCOMPARE(attempts.first().toObject().value(QStringLiteral("status")).toString(),
                 QStringLiteral("SUBMITTED"));
        const QJsonObject details = send("GET", QStringLiteral("quizzes/qz-205"), token).body.toObject();
        QVERIFY(details.value(QStringLiteral("activeAttempt")).isNull());
        QCOMPARE(details.value(QStringLiteral("attempt")).toObject().value(QStringLiteral("id")),
                 attempts.first().toObject().value(QStringLiteral("id")));

        const QJsonObject course = send("GET", QStringLiteral("courses/c-101"), token).body.toObject();
        const QJsonObject lecture =
            contentItem(course.value(QStringLiteral("sections")).toArray(), QStringLiteral("r-1001"));
        QCOMPARE(lecture.value(QStringLiteral("ContentProgress"))
                     .toArray()
                     .first()
                     .toObject()
                     .value(QStringLiteral("isCompleted")),
                 QJsonValue(true));

        const QJsonObject profile = send("GET", QStringLiteral("users/me"), token).body.toObject();
        QCOMPARE(profile.value(QStringLiteral("fullName")).toString(), QStringLiteral("Salma A. Adel"));
        QCOMPARE(profile.value(QStringLiteral("nickname")).toString(), QStringLiteral("salma-second-run"));
        QVERIFY(!profile.contains(QStringLiteral("yearId")));
        // Both halves are needed: the old password must be refused and the new one accepted for
        // the change to have survived.
        QVERIFY(signIn(QStringLiteral("quorin-demo")).isEmpty());
        QVERIFY(!signIn(QStringLiteral("quorin-demo-2")).isEmpty());

        // The refresh token of the first run's other sign-in renews it, once, as ever.
        const QString refreshToken = tokens.value(QStringLiteral("refreshToken")).toString();
        // The refresh token is sent as the bearer token. The first call uses it up, so the second
        // gets 401.
        QCOMPARE(send("POST", QStringLiteral("auth/refresh"), refreshToken).status, 200);
        QCOMPARE(send("POST", QStringLiteral("auth/refresh"), refreshToken).status, 401);

        // A new attempt after the restart takes a number of its own.
        const Answer next = send("POST", QStringLiteral("quizzes/qz-205/attempts"), token, {});
        // 201 and not 200, since the attempt kept from the first run is submitted and no longer
        // open to be resumed.
        QCOMPARE(next.status, 201);
        QVERIFY(next.body.toObject().value(QStringLiteral("id")) !=
                attempts.first().toObject().value(QStringLiteral("id")));
    }

    // Without a state file the platform is as it always was: a restart begins from its data.
    void withoutAStateFileARestartForgets()
    {
        QVERIFY2(startPlatform({}), qPrintable(m_platform->errorString()));
        const QString token = tellTheFirstRun();
        QVERIFY(!token.isEmpty());

        QVERIFY2(startPlatform({}), qPrintable(m_platform->errorString()));
        // The new server does not know the session at all, hence 401.
        QCOMPARE(send("GET", QStringLiteral("users/me"), token).status, 401);
        // Signing in with the default password works again, which shows that the change to
        // "quorin-demo-2" was forgotten as well.
        const QString fresh = signIn().value(QStringLiteral("accessToken")).toString();
        QVERIFY(!fresh.isEmpty());
        QVERIFY(attemptsAt(QStringLiteral("qz-205"), fresh).isEmpty());
        QVERIFY(!QFile::exists(statePath()));
    }

    // The rows fail at different depths: text that does not parse, JSON whose root is a list,
    // objects whose version is 2 or absent, and a path that is no file. The folder row leaves
    // content unused.
    void aStateItCannotReadIsNeitherTakenNorWrittenOver_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("folder");
        QTest::newRow("no JSON") << QByteArray("{\"version\": 1, \"accounts\": [") << false;
        QTest::newRow("a list") << QByteArray("[1, 2]") << false;
        QTest::newRow("another version") << QByteArray("{\"version\": 2, \"accounts\": []}") << false;
        QTest::newRow("no version") << QByteArray("{\"accounts\": []}") << false;
        QTest::newRow("a folder in the way") << QByteArray() << true;
    }

    void aStateItCannotReadIsNeitherTakenNorWrittenOver()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, folder);
        if (folder) {
            QVERIFY(QDir(m_folder.path()).mkdir(QStringLiteral("platform-state.json")));
        } else {
            // The file is closed at the end of this branch, so its bytes are on disk before the
            // server reads them.
            QFile file(statePath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content), content.size());
        }

        m_platform = std::make_unique<SampleServer>(options(statePath()));
        QVERIFY(!m_platform->start());
        QVERIFY2(m_platform->errorString().contains(statePath()), qPrintable(m_platform->errorString()));
        // The server is destroyed before the comparison, so a write made on its way out would be
        // noticed too.
        m_platform.reset();
        if (folder) {
            QVERIFY(QFileInfo(statePath()).isDir());
            // cleanup removes files, not folders, so the folder has to go here or it would block
            // the tests that follow. rmdir also fails on a folder with something in it, which
            // shows that nothing was put there.
            QVERIFY(QDir(m_folder.path()).rmdir(QStringLiteral("platform-state.json")));
        } else {
            QCOMPARE(fileBytes(statePath()), content);
        }
    }

    // A full disk: the write fails, the platform says so and answers on from memory, and the
    // state written before is left whole for the next run.
    void aFailedWriteKeepsTheStateWrittenBefore()
    {
        QVERIFY2(startPlatform(statePath()), qPrintable(m_platform->errorString()));
        const QString token = signIn().value(QStringLiteral("accessToken")).toString();
        // Waits for the file, as the sign-in's answer alone does not prove that it has been
        // written.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(statePath()), 60000);
        const QByteArray before = fileBytes(statePath());
        // Makes sure that the bytes kept for comparison are a complete, readable state.
        QVERIFY(SampleStateFile(statePath()).read().has_value());

        {
            // The braces bound the lifetime of the limit, so the checks and the restart below run
            // without it. If it were not active, the write would succeed and the wait for a
            // warning would run out.
            quorin::test::FileSizeLimit fullDisk(64);
            QVERIFY(fullDisk.active());
            const Answer started = send("POST", QStringLiteral("quizzes/qz-205/attempts"), token, {});
            QCOMPARE(started.status, 201);
            QTRY_VERIFY_WITH_TIMEOUT(!m_platform->warningString().isEmpty(), 60000);
        }
        QVERIFY2(m_platform->warningString().contains(statePath()), qPrintable(m_platform->warningString()));
        QCOMPARE(fileBytes(statePath()), before);
        // Hidden files are listed too, so a temporary file left behind by the failed write would
        // show.
        QCOMPARE(QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("platform-state.json")});
        QCOMPARE(attemptsAt(QStringLiteral("qz-205"), token).size(), 1);

        QVERIFY2(startPlatform(statePath()), qPrintable(m_platform->errorString()));
        // The attempt was held in memory only and is gone, while the sign-in, written before the
        // limit, remains. The 200 below proves that the list is empty for want of attempts and not
        // because the token was refused.
        QVERIFY(attemptsAt(QStringLiteral("qz-205"), token).isEmpty());
        QCOMPARE(send("GET", QStringLiteral("users/me"), token).status, 200);
    }
};

// Gives the test a main with a QCoreApplication, whose event loop the waits need. The moc include
// after it is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_SamplePlatformState)
#include "tst_SamplePlatformState.moc"
