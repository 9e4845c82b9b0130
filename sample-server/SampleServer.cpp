/*
 * Plays a learning platform for a desktop client on one HTTP server, with accounts, sessions,
 * media, web pages and log collection handled here and the learning, quiz and release routes left
 * to member objects. The constructor hands out the options; start() loads the accounts, restores a
 * saved state, prepares the release, adds the routes and listens, in that order. Requests that
 * need a user go from the bearer token through userForAccessToken() to a user id, and from there
 * to an account. With a state file, a request other than GET or HEAD schedules a write of state(),
 * which restoreState() reads at the next start.
 */
#include "sample-server/SampleServer.h"

#include "sample-server/SampleAnswers.h"
#include "testsupport/JwtMaker.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTextStream>
#include <QTimer>

namespace {

constexpr auto ApiPrefix = "/api/v1/";

// Turns "users/me" into "/api/v1/users/me"; the prefix ends in a slash, so the relative path must
// not begin with one.
QString apiPath(const char *relative)
{
    return QLatin1String(ApiPrefix) + QLatin1String(relative);
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A missing header and another scheme both give an empty string, which the callers take as not
// signed in.
QString bearerToken(const quorin::test::FixtureServer::Request &request)
{
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.startsWith("Bearer "))
        return {};
    // Seven is the length of "Bearer " with its space.
    return QString::fromUtf8(authorization.mid(7)).trimmed();
}

quorin::test::FixtureServer::Response unauthorized()
{
    return quorin::test::FixtureServer::Response::json(
        R"({"error":"unauthorized","message":"Authentication required"})", 401);
}

// When an access token stops being valid, from its "exp" claim; 0 when it has none.
qint64 accessTokenExpiry(const QString &token)
{
    // The claims are the second of the token's three parts between dots, written in the URL-safe
    // Base64 alphabet. Both callers pass tokens that stand in m_accessTokens, so the claims are
    // read without a look at the signature.
    const QByteArray claims = QByteArray::fromBase64(token.section(QLatin1Char('.'), 1, 1).toLatin1(),
                                                     QByteArray::Base64UrlEncoding);
    // Claims that cannot be read pass through as an empty object and also give 0, a time long
    // past, so such a token counts as run out.
    return QJsonDocument::fromJson(claims).object().value(QStringLiteral("exp")).toInteger();
}

QJsonObject tokensObject(const QHash<QString, QString> &tokens)
{
    QJsonObject object;
    for (auto entry = tokens.cbegin(); entry != tokens.cend(); ++entry)
        object.insert(entry.key(), entry.value());
    return object;
}

// The reverse of tokensObject(). A value that is no object gives an empty table, and entries that
// are not strings are left out.
QHash<QString, QString> tokensFrom(const QJsonValue &value)
{
    QHash<QString, QString> tokens;
    const QJsonObject object = value.toObject();
    for (auto entry = object.constBegin(); entry != object.constEnd(); ++entry) {
        if (entry.value().isString())
            tokens.insert(entry.key(), entry.value().toString());
    }
    return tokens;
}

// Fills 24 bytes as six 32-bit words and writes them as 48 hex characters. The length has to stay
// a multiple of four, or the last bytes would be left uninitialized.
QString randomToken()
{
    QByteArray bytes(24, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

// Both route objects get the same user lookup, so whether a token is valid is decided in one place
// for the whole platform.
SampleServer::SampleServer(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_learningRoutes(options.dataFolder, options.mediaFolder,
                       [this](const Request &request) { return userForAccessToken(request); })
    , m_quizRoutes(
          options.dataFolder, [this](const Request &request) { return userForAccessToken(request); },
          [offset = options.quizClockOffsetSeconds] {
              return QDateTime::currentDateTimeUtc().addSecs(offset);
          })
    , m_releases({options.releaseMode, options.dataFolder, options.releaseFolder, options.signingKeyFile})
{
    m_server.setKeepLog(false);
    // Every answer carries the platform's time, as a web server's do; the quiz routes stamp
    // theirs from the same clock.
    m_server.setDateStamp([offset = options.quizClockOffsetSeconds] {
        return QDateTime::currentDateTimeUtc().addSecs(offset);
    });
    m_lectureMediaRate = options.lectureMediaBytesPerSecond;
    m_learningRoutes.setProgressUnavailable(options.progressUnavailable);
    m_learningRoutes.setUnreadNotificationsUnavailable(options.unreadNotificationsUnavailable);
    m_quizRoutes.setHeldStart(options.heldStartQuiz, options.startHoldMs);
    m_quizRoutes.setUnconfirmedSubmissions(options.unconfirmedSubmissionQuiz,
                                           options.unconfirmedSubmissionRecord);
    m_quizRoutes.setTurnToResults(options.turnToResultsQuiz, options.turnedAttemptSubmittedElsewhere);
    m_quizRoutes.setSlowSubmissions(options.slowSubmissionQuiz, options.slowSubmissionAnswerMs);
    m_quizRoutes.setUnreadableAttemptLists(options.unreadableAttemptListQuiz);
    m_quizRoutes.setDroppedSubmissions(options.droppedSubmissionQuiz);
    m_learningRoutes.setHeldCourse(options.heldCourse, options.courseHoldMs);
    m_learningRoutes.setUnreachableCourse(options.unreachableCourse);
    // The learning routes ask the quiz routes through this callback, so neither object has to hold
    // the other.
    m_learningRoutes.setQuizStarts([this](const QString &quizId) { return m_quizRoutes.startsAt(quizId); });
    connect(&m_server, &quorin::test::FixtureServer::requestReceived, this, &SampleServer::logRequest);
    // Without a file name m_stateFile stays empty: start() then restores nothing, and no request
    // schedules a write.
    if (!options.stateFile.isEmpty()) {
        m_stateFile.emplace(options.stateFile);
        connect(&m_server, &quorin::test::FixtureServer::requestReceived, this,
                &SampleServer::noteRequestForState);
    }
}

SampleServer::~SampleServer()
{
    // A write put off by noteRequestForState() may still be waiting when the event loop has ended;
    // without this the last changes would be lost. The flag is set only when there is a state
    // file, which writeState() relies on.
    if (m_stateWritePending)
        writeState();
}

// One warning a line, and empty when there is none. The text can change while the platform runs: a
// failed state write adds its line, and the next good write takes it away.
QString SampleServer::warningString() const
{
    QStringList warnings;
    if (!m_releases.warningString().isEmpty())
        warnings.append(m_releases.warningString());
    if (!m_stateWriteError.isEmpty())
        warnings.append(m_stateWriteError);
    return warnings.join(QLatin1Char('\n'));
}

// The order matters. The accounts of the data folder come first, so that a saved state can replace
// them; the release is prepared before its routes are added, since they use the installer's size;
// listening comes last, so that no request meets a half-built platform. After false, m_error holds
// the reason.
bool SampleServer::start()
{
    // Tested separately, because readData() gives the same empty object for a missing file as for
    // an unreadable one.
    if (!QFileInfo::exists(QDir(m_options.dataFolder).filePath(QStringLiteral("account.json")))) {
        m_error = QStringLiteral("no account.json in %1").arg(m_options.dataFolder);
        return false;
    }
    const QJsonObject account = readData(QStringLiteral("account.json"));
    // Has to be read before any profile is loaded, since load() is given this list here, in
    // signup() and in restoreState().
    m_institutions = readData(QStringLiteral("institutions.json"));
    m_sampleNumber = account.value(QStringLiteral("mobileNumber")).toString();
    Account sample{account.value(QStringLiteral("userId")).toString(), SampleProfile()};
    sample.profile.load(readData(QStringLiteral("me.json")),
                        account.value(QStringLiteral("password")).toString(), m_institutions);
    m_accounts.insert(m_sampleNumber, sample);
    // The second account, whose profile fails once after each sign-in.
    const QJsonObject second = readData(QStringLiteral("second-account.json"));
    // The second account is optional: a missing or empty file just leaves it out.
    if (!second.isEmpty()) {
        Account account{second.value(QStringLiteral("userId")).toString(), SampleProfile(),
                        second.value(QStringLiteral("profileFailsAfterSignIn")).toBool()};
        account.profile.load(readData(QStringLiteral("me-second.json")),
                             second.value(QStringLiteral("password")).toString(), m_institutions);
        // Accounts are keyed by mobile number, so a second account with the sample's number would
        // take its place.
        m_accounts.insert(second.value(QStringLiteral("mobileNumber")).toString(), account);
    }
    // A state that cannot be read is never written over: the platform does not start.
    if (m_stateFile && !restoreState()) {
        m_error = m_stateFile->errorString() + QStringLiteral("; move it away to begin afresh");
        return false;
    }
    if (!m_releases.prepare()) {
        m_error = m_releases.errorString();
        return false;
    }
    addRoutes();
    if (!m_server.listen(m_options.port)) {
        m_error = QStringLiteral("cannot listen on port %1").arg(m_options.port);
        return false;
    }
    return true;
}

// The file is read again at each call, so handlers that use it, such as clientConfig(), show an
// edited file without a restart. A file that is missing, unreadable or no JSON object gives an
// empty object instead of an error.
QJsonObject SampleServer::readData(const QString &fileName) const
{
    QFile file(QDir(m_options.dataFolder).filePath(fileName));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

void SampleServer::addRoutes()
{
    // Covers the media folder as plain files. The two calls after it add handlers for narrower
    // paths inside /media/, which ask for a sign-in and set their own transfer speed.
    m_server.serveDirectory(QStringLiteral("/media/"), m_options.mediaFolder);
    addDocumentRoutes();
    addLectureMediaRoutes();
    m_server.setHandler(apiPath("auth/login"), [this](const Request &request) { return login(request); });
    m_server.setHandler(apiPath("auth/refresh"), [this](const Request &request) { return refresh(request); });
    m_server.setHandler(apiPath("auth/signup"), [this](const Request &request) { return signup(request); });
    m_server.setHandler(apiPath("auth/forgot-password"),
                        [this](const Request &request) { return forgotPassword(request); });
    m_server.setHandler(apiPath("auth/reset-password"),
                        [this](const Request &request) { return resetPassword(request); });
    m_server.setHandler(apiPath("users/me"), [this](const Request &request) { return currentUser(request); });
    m_server.setHandler(apiPath("users/me/change-password"),
                        [this](const Request &request) { return changePassword(request); });
    m_server.setHandler(apiPath("institutions"),
                        [this](const Request &request) { return institutions(request); });
    m_server.setHandler(apiPath("desktop/client-config"),
                        [this](const Request &request) { return clientConfig(request); });
    m_server.setHandler(apiPath("notifications/telegram"),
                        [this](const Request &request) { return telegram(request); });
    m_server.setHandler(QStringLiteral("/privacy-policy"), [](const Request &request) {
        return websitePage(request, QStringLiteral("Privacy policy"));
    });
    m_server.setHandler(QStringLiteral("/terms-of-service"), [](const Request &request) {
        return websitePage(request, QStringLiteral("Terms of service"));
    });
    m_learningRoutes.addTo(m_server);
    m_quizRoutes.addTo(m_server);
    m_server.setHandler(QStringLiteral("/v1/logs"),
                        [](const Request &request) { return collectLogs(request); });
    m_releases.addTo(m_server);
}

// Adds a new pair to the two tables and leaves earlier ones in place, so a user can have several
// sessions at once. The tables only map a token to its user; when an access token ends is written
// in the token itself.
QJsonObject SampleServer::issueTokens(const QString &userId)
{
    const qint64 expiry = QDateTime::currentSecsSinceEpoch() + m_options.accessTokenLifetimeSeconds;
    // The random "jti" keeps tokens apart: two sign-ins of one user in the same second have the
    // same "sub" and "exp", and would otherwise share one entry in the table.
    const QString accessToken =
        QString::fromLatin1(quorin::test::JwtMaker::make({{QStringLiteral("sub"), userId},
                                                          {QStringLiteral("exp"), expiry},
                                                          {QStringLiteral("jti"), randomToken()}}));
    const QString refreshToken = randomToken();
    m_accessTokens.insert(accessToken, userId);
    m_refreshTokens.insert(refreshToken, userId);
    return {{QStringLiteral("accessToken"), accessToken}, {QStringLiteral("refreshToken"), refreshToken}};
}

// The pointer leads into m_accounts and may become invalid when an account is added or removed, so
// it is for use within one request only.
SampleServer::Account *SampleServer::accountWithNumber(const QString &mobileNumber)
{
    const auto found = m_accounts.find(mobileNumber);
    return found == m_accounts.end() ? nullptr : &found.value();
}

// Tokens lead to a user id while the table is keyed by mobile number, so this walks the accounts
// until one matches. Null when no account has the id; the pointer has the same short life as that
// of accountWithNumber().
SampleServer::Account *SampleServer::accountOfUser(const QString &userId)
{
    for (Account &account : m_accounts) {
        if (account.userId == userId)
            return &account;
    }
    return nullptr;
}

SampleServer::Response SampleServer::login(const Request &request)
{
    if (request.method != "POST")
        return Response(405);
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const Account *account = accountWithNumber(body.value(QStringLiteral("mobileNumber")).toString());
    // An unknown number and a wrong password get the same answer.
    if (!account || body.value(QStringLiteral("password")).toString() != account->profile.password())
        return Response::json(R"({"error":"invalid-credentials","message":"Wrong password"})", 401);
    // Marks the user's next GET of the profile to fail; currentUser() takes the mark away as it
    // answers. Two sign-ins before that GET leave one mark, so only one failure follows.
    if (account->profileFailsAfterSignIn)
        m_profileFailurePending.insert(account->userId);
    return Response::json(compact(issueTokens(account->userId)));
}

// Builds the account aside and stores it only after every check has passed, so a refused sign-up
// leaves nothing behind and uses up no user id.
SampleServer::Response SampleServer::signup(const Request &request)
{
    if (request.method != "POST")
        return Response(405);
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString number = body.value(QStringLiteral("mobileNumber")).toString();
    const QString password = body.value(QStringLiteral("password")).toString();
    if (accountWithNumber(number))
        return Response::json(
            R"({"error":"mobile-taken","message":"An account with this mobile number already exists."})",
            409);
    if (number.isEmpty() || password != body.value(QStringLiteral("confirmPassword")).toString() ||
        !SampleProfile::isAcceptablePassword(password))
        return Response::json(R"({"error":"invalid-signup","message":"Enter a mobile number and a password )"
                              R"(of at least 8 characters, typed the same twice."})",
                              400);
    // The first sign-up becomes u-2001, the next u-2002. The count does not go down when an
    // account is deleted, so its id is not handed out a second time.
    Account account{QStringLiteral("u-%1").arg(2001 + m_signedUpAccounts), SampleProfile()};
    // The bare profile has to be loaded first, because update() below edits an existing profile.
    account.profile.load({{QStringLiteral("id"), account.userId},
                          {QStringLiteral("mobileNumber"), number},
                          {QStringLiteral("enrollments"), QJsonArray()}},
                         password, m_institutions);
    // The profile's own rules judge the names and the academic year, as an edit would.
    const QJsonObject profile{{QStringLiteral("fullName"), body.value(QStringLiteral("fullName"))},
                              {QStringLiteral("nickname"), body.value(QStringLiteral("nickname"))},
                              {QStringLiteral("yearId"), body.value(QStringLiteral("yearId"))}};
    const Response made = account.profile.update(compact(profile));
    // A refusal by the profile goes back to the client unchanged, as the sign-up's own answer.
    if (made.status != 200)
        return made;
    ++m_signedUpAccounts;
    // The table gets a copy, so this has to follow update(), or the names and the year would be
    // missing from the stored account.
    m_accounts.insert(number, account);
    // No tokens are issued here; the client gets them from login().
    return Response::json(R"({"success":true})");
}

// Makes and stores no code: resetPassword() expects the one written in account.json, whichever
// account is asked for. This only tells whether the number has an account.
SampleServer::Response SampleServer::forgotPassword(const Request &request) const
{
    if (request.method != "POST")
        return Response(405);
    const QString number =
        QJsonDocument::fromJson(request.body).object().value(QStringLiteral("mobileNumber")).toString();
    if (!m_accounts.contains(number))
        return Response::json(R"({"error":"user-not-found","message":"No account uses this mobile number."})",
                              404);
    return Response::json(R"({"message":"A verification code was sent."})");
}

SampleServer::Response SampleServer::resetPassword(const Request &request)
{
    if (request.method != "POST")
        return Response(405);
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString code =
        readData(QStringLiteral("account.json")).value(QStringLiteral("passwordResetCode")).toString();
    Account *account = accountWithNumber(body.value(QStringLiteral("mobileNumber")).toString());
    // An empty code means that none is set. Without that test a request that leaves out "otp"
    // would match it, as a missing value also reads as an empty string.
    if (code.isEmpty() || !account || body.value(QStringLiteral("otp")).toString() != code)
        return Response::json(
            R"({"error":"invalid-otp","message":"The verification code is wrong or has expired."})", 400);
    const QString newPassword = body.value(QStringLiteral("newPassword")).toString();
    if (newPassword != body.value(QStringLiteral("confirmPassword")).toString())
        return Response::json(R"({"error":"passwords-do-not-match","message":"Passwords do not match."})",
                              400);
    // The profile has the last word on the new password; any answer but 200 goes back as it is and
    // leaves the sessions alone.
    const Response answer = account->profile.resetPassword(newPassword);
    // A reset password ends every session made with the old one.
    if (answer.status == 200)
        endSessions(account->userId);
    return answer;
}

SampleServer::Response SampleServer::refresh(const Request &request)
{
    if (request.method != "POST")
        return Response(405);
    const QString presented = bearerToken(request);
    const auto known = m_refreshTokens.constFind(presented);
    if (presented.isEmpty() || known == m_refreshTokens.constEnd())
        return Response::json(R"({"error":"invalid-refresh-token","message":"Your session has expired."})",
                              401);
    // Copied before the removal, which makes the iterator invalid.
    const QString userId = known.value();
    m_refreshTokens.remove(presented); // refresh tokens rotate: each one works once
    Response answer = Response::json(compact(issueTokens(userId)));
    // Only the answer is held back. The old token is already gone and the new pair already stored,
    // so a second refresh with the same token during the delay gets 401.
    answer.delayMs = m_options.refreshDelayMs;
    return answer;
}

// A token counts when it stands in m_accessTokens, from which endSessions() can take it, and has
// not run out. An empty result means not signed in, whatever the reason.
QString SampleServer::userForAccessToken(const Request &request) const
{
    const QString token = bearerToken(request);
    const QString userId = m_accessTokens.value(token);
    if (userId.isEmpty())
        return {};
    // The end itself is excluded: a token with "exp" 1000 works at second 999 and is refused at
    // 1000.
    return accessTokenExpiry(token) > QDateTime::currentSecsSinceEpoch() ? userId : QString();
}

// Rewrites the body with the address this server really listens on, which depends on the port in
// the options. Status and headers stay as they were.
SampleServer::Response SampleServer::withOwnOrigin(Response response) const
{
    response.body = SampleAnswers::withServerOrigin(response.body, m_server.url());
    return response;
}

SampleServer::Response SampleServer::currentUser(const Request &request)
{
    const QString userId = userForAccessToken(request);
    // A token whose account cannot be found is treated like no sign-in.
    Account *account = userId.isEmpty() ? nullptr : accountOfUser(userId);
    if (!account)
        return unauthorized();
    // remove() tests the mark and clears it in one step, so the failure comes once. The method is
    // tested first, so that a PATCH or DELETE does not use the mark up.
    if (request.method == "GET" && m_profileFailurePending.remove(userId))
        return Response::json(
            R"({"error":"unavailable","message":"The service is temporarily unavailable."})", 503);
    // The profile's course pictures are written for the demo's port, like the courses' media.
    if (request.method == "GET")
        return withOwnOrigin(account->profile.profile());
    if (request.method == "PATCH")
        return withOwnOrigin(account->profile.update(request.body));
    // After the removal below, account points at nothing valid any more; only the copied userId
    // may still be used.
    if (request.method == "DELETE") {
        endSessions(userId);
        // Gone until the platform restarts, which reads the sample account from its data again.
        m_accounts.removeIf([&userId](const auto &entry) { return entry.value().userId == userId; });
        return Response(204);
    }
    return Response(405);
}

SampleServer::Response SampleServer::changePassword(const Request &request)
{
    // The sign-in is checked before the method, so a GET without a valid token gets 401 and not
    // 405. Unlike resetPassword(), a change made here leaves the user's sessions open.
    Account *account = accountOfUser(userForAccessToken(request));
    if (!account)
        return unauthorized();
    if (request.method != "POST")
        return Response(405);
    return account->profile.changePassword(request.body);
}

SampleServer::Response SampleServer::institutions(const Request &request) const
{
    if (request.method != "GET")
        return Response(405);
    return Response::json(compact(m_institutions));
}

// Both tables have to be cleared: with a refresh token left over, refresh() would issue a new pair
// and the session would go on.
void SampleServer::endSessions(const QString &userId)
{
    for (QHash<QString, QString> *tokens : {&m_accessTokens, &m_refreshTokens})
        tokens->removeIf([&userId](const auto &token) { return token.value() == userId; });
}

SampleServer::Response SampleServer::clientConfig(const Request &request) const
{
    if (request.method != "GET")
        return Response(405);
    // Without client-config.json the client gets an empty object with status 200.
    return Response::json(compact(readData(QStringLiteral("client-config.json"))));
}

SampleServer::Response SampleServer::telegram(const Request &request)
{
    const QString userId = userForAccessToken(request);
    if (userId.isEmpty())
        return unauthorized();
    // An accepted PATCH runs on to the end of the method, so it answers with the new status just
    // as a GET does.
    if (request.method == "PATCH") {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        // The link itself is made in Telegram, through the bot; the client can only remove it.
        if (!body.contains(QStringLiteral("chatId")) || !body.value(QStringLiteral("chatId")).isNull())
            return Response::json(R"({"error":"bad-request","message":"Only chatId null is accepted"})", 400);
        m_telegramUnlinked.insert(userId);
    } else if (request.method != "GET") {
        return Response(405);
    }
    // The file is the same for every user and is not written to; a removed link is laid over it
    // for the users in m_telegramUnlinked.
    QJsonObject status = readData(QStringLiteral("telegram.json"));
    if (m_telegramUnlinked.contains(userId))
        status.insert(QStringLiteral("telegramChatId"), QJsonValue::Null);
    return Response::json(compact(status));
}

SampleServer::Response SampleServer::websitePage(const Request &request, const QString &title)
{
    if (request.method != "GET")
        return Response(405);
    // The one arg() fills both places marked %1. The title goes into the HTML as it is, so it has
    // to be plain text without markup characters.
    const QString html = QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><title>%1</title>"
                                        "</head><body><h1>%1</h1><p>This is the sample platform's stand-in "
                                        "for the product website's page.</p></body></html>")
                             .arg(title);
    return Response(200, html.toUtf8(), QByteArrayLiteral("text/html; charset=utf-8"));
}

// Lists the folder once, while start() adds the routes, and makes one handler for each PDF found.
// A PDF added later gets its handler at the next start.
void SampleServer::addDocumentRoutes()
{
    const QDir documents(QDir(m_options.mediaFolder).filePath(QStringLiteral("pdf")));
    const QStringList names = documents.entryList({QStringLiteral("*.pdf")}, QDir::Files);
    for (const QString &name : names) {
        const QString filePath = documents.filePath(name);
        // The handler keeps its own copy of the path, since the loop's variable is gone by the
        // time a request comes.
        m_server.setHandler(QStringLiteral("/media/pdf/") + name,
                            [this, filePath](const Request &request) { return document(request, filePath); });
    }
}

SampleServer::Response SampleServer::document(const Request &request, const QString &filePath) const
{
    if (userForAccessToken(request).isEmpty())
        return unauthorized();
    if (request.method != "GET" && request.method != "HEAD")
        return Response(405);
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return Response(404, "not found", "text/plain");
    // A file that is no PDF is sent as what it is, as a misconfigured origin's error page would be.
    const bool isPdf = file.read(5) == "%PDF-";
    // The type follows from the first five bytes and not from the name, because every file that
    // gets this handler is named *.pdf.
    Response answer = Response::file(filePath, isPdf ? "application/pdf" : "text/html; charset=utf-8");
    const qint64 size = answer.bodySize();
    // Only large documents are slowed down, and only for GET, since the answer to a HEAD has no
    // body to send.
    if (request.method == "GET" && size > kPacedDocumentBytes)
        answer.bytesPerSecond = kDocumentBytesPerSecond;
    // The stall point lies at 42 percent of the file: 420 bytes for one of 1,000. Multiplying
    // before dividing keeps the whole-number result right for files under 100 bytes too.
    if (!m_options.stalledDocument.isEmpty() && QFileInfo(filePath).fileName() == m_options.stalledDocument)
        answer.stallAfterBodyBytes = size * 42 / 100;
    return answer;
}

// A prefix handler answers for whatever lies below its folder, so, unlike the PDFs, lecture files
// added while the platform runs are found without a restart.
void SampleServer::addLectureMediaRoutes()
{
    for (const QString &folder : {QStringLiteral("master"), QStringLiteral("mp4")}) {
        m_server.setPrefixHandler(QStringLiteral("/media/%1/").arg(folder),
                                  [this](const Request &request) { return lectureMedia(request); });
    }
}

SampleServer::Response SampleServer::lectureMedia(const Request &request) const
{
    if (userForAccessToken(request).isEmpty())
        return unauthorized();
    if (request.method != "GET" && request.method != "HEAD")
        return Response(405);
    // Comes after the checks of sign-in and method, so those still give their 401 and 405 while
    // the media are refused.
    if (m_lectureMediaRefused)
        return Response(503, "unavailable", "text/plain");
    // The path stays inside the media folder: a "../" in it names no file of the platform's.
    const QString root = QFileInfo(m_options.mediaFolder).canonicalFilePath();
    // Percent signs are decoded before the path is resolved, so an encoded "../" is treated like a
    // plain one. "/media/mp4/a%20b.mp4" becomes "mp4/a b.mp4".
    const QString relative = QUrl::fromPercentEncoding(request.path).mid(QStringLiteral("/media/").size());
    // canonicalFilePath() follows links and resolves "..", and gives an empty string for a file
    // that does not exist, which the prefix test below then refuses.
    const QString filePath = QFileInfo(QDir(root).filePath(relative)).canonicalFilePath();
    QFile file(filePath);
    // The slash after the root keeps neighbours out: with the root /srv/media, a bare prefix test
    // would also accept /srv/media-old/a.mp4. An empty root needs its own test, because the prefix
    // would then be just "/", which every absolute path here begins with.
    if (root.isEmpty() || !filePath.startsWith(root + QLatin1Char('/')) || !file.open(QIODevice::ReadOnly))
        return Response(404, "not found", "text/plain");
    // The fixture server answers a Range header of this 200 with its 206, as it does for any file,
    // and reads the file only as the answer goes out.
    Response answer = Response::file(filePath, mediaContentType(filePath));
    answer.bytesPerSecond = m_lectureMediaRate;
    return answer;
}

// Goes by the suffix in any letter case; a file of another kind is sent as general binary data.
QByteArray SampleServer::mediaContentType(const QString &filePath)
{
    const QString suffix = QFileInfo(filePath).suffix().toLower();
    if (suffix == QLatin1String("m3u8"))
        return "application/vnd.apple.mpegurl";
    if (suffix == QLatin1String("ts"))
        return "video/mp2t";
    if (suffix == QLatin1String("mp4"))
        return "video/mp4";
    return "application/octet-stream";
}

// Counts the records without looking into them: one resource with one scope that holds three
// records gives 3. An empty logRecords array is valid and gives 0, so callers have to test whether
// there is a value, not whether it is zero.
std::optional<qsizetype> SampleServer::logRecordCount(const QByteArray &body)
{
    // Exactly one resource with exactly one scope, as the client sends them.
    const auto onlyObject = [](const QJsonValue &value) -> std::optional<QJsonObject> {
        // toArray() gives an empty array for a value of another type, so missing keys end in the
        // same refusal as wrong ones.
        const QJsonArray array = value.toArray();
        if (!value.isArray() || array.size() != 1 || !array.first().isObject())
            return std::nullopt;
        return array.first().toObject();
    };
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const auto resource = onlyObject(document.object().value(QStringLiteral("resourceLogs")));
    if (!document.isObject() || !resource)
        return std::nullopt;
    const auto scope = onlyObject(resource->value(QStringLiteral("scopeLogs")));
    if (!scope || !scope->value(QStringLiteral("logRecords")).isArray())
        return std::nullopt;
    return scope->value(QStringLiteral("logRecords")).toArray().size();
}

SampleServer::Response SampleServer::collectLogs(const Request &request)
{
    if (request.method != "POST")
        return Response(405);
    const std::optional<qsizetype> records = logRecordCount(request.body);
    if (!records)
        return Response::json(
            R"({"error":"bad-shape","message":"Expected resourceLogs/scopeLogs/logRecords"})", 400);
    // Only the count is printed; the records themselves are dropped.
    QTextStream(stdout) << "telemetry: " << *records << " log records" << Qt::endl;
    return Response::json("{}");
}

// Prints time, method and path. Headers and body, which carry tokens and passwords, are left out.
// Qt::endl flushes, so each line appears at once.
void SampleServer::logRequest(const Request &request) const
{
    QTextStream(stdout) << QDateTime::currentDateTime().toString(Qt::ISODateWithMs) << ' ' << request.method
                        << ' ' << request.path << Qt::endl;
}

// Gathers what restoreState() reads back, so a key renamed here has to be renamed there too.
// Pending profile failures and removed Telegram links are not part of it and end with the process.
QJsonObject SampleServer::state() const
{
    // Access tokens that have run out open nothing any more: they are not kept.
    QHash<QString, QString> validAccessTokens;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (auto entry = m_accessTokens.cbegin(); entry != m_accessTokens.cend(); ++entry) {
        if (accessTokenExpiry(entry.key()) > now)
            validAccessTokens.insert(entry.key(), entry.value());
    }
    QJsonArray accounts;
    for (auto entry = m_accounts.cbegin(); entry != m_accounts.cend(); ++entry) {
        // The mobile number is the table's key and not a field of the account, so it is written
        // out here to become the key again on restoring.
        accounts.append(
            QJsonObject{{QStringLiteral("mobileNumber"), entry.key()},
                        {QStringLiteral("userId"), entry.value().userId},
                        {QStringLiteral("profile"), entry.value().profile.record()},
                        {QStringLiteral("password"), entry.value().profile.password()},
                        {QStringLiteral("profileFailsAfterSignIn"), entry.value().profileFailsAfterSignIn}});
    }
    // Refresh tokens have no end written in them, so all of them are kept, and a client whose
    // access token ran out while the platform was down can still refresh its session.
    return {{QStringLiteral("sessions"),
             QJsonObject{{QStringLiteral("accessTokens"), tokensObject(validAccessTokens)},
                         {QStringLiteral("refreshTokens"), tokensObject(m_refreshTokens)}}},
            {QStringLiteral("accounts"), accounts},
            {QStringLiteral("signedUpAccounts"), m_signedUpAccounts},
            {QStringLiteral("learning"), m_learningRoutes.state()},
            {QStringLiteral("quizzes"), m_quizRoutes.state()}};
}

// False only when the state could not be read, which stops start(). An empty state is no failure:
// the accounts loaded from the data folder then stay as they are.
bool SampleServer::restoreState()
{
    const std::optional<QJsonObject> state = m_stateFile->read();
    if (!state)
        return false;
    if (state->isEmpty())
        return true;
    // The accounts as they were left: edited, signed up, deleted.
    m_accounts.clear();
    // The table was emptied first, so an account that was deleted before the last write does not
    // come back from the data folder.
    const QJsonArray accounts = state->value(QStringLiteral("accounts")).toArray();
    for (const QJsonValue &value : accounts) {
        const QJsonObject record = value.toObject();
        Account account{record.value(QStringLiteral("userId")).toString(), SampleProfile(),
                        record.value(QStringLiteral("profileFailsAfterSignIn")).toBool()};
        account.profile.load(record.value(QStringLiteral("profile")).toObject(),
                             record.value(QStringLiteral("password")).toString(), m_institutions);
        m_accounts.insert(record.value(QStringLiteral("mobileNumber")).toString(), account);
    }
    // Restored so that ids go on where they stopped: with 3 saved, the next sign-up becomes u-2004
    // instead of taking u-2001 again.
    m_signedUpAccounts = state->value(QStringLiteral("signedUpAccounts")).toInt();
    const QJsonObject sessions = state->value(QStringLiteral("sessions")).toObject();
    m_accessTokens = tokensFrom(sessions.value(QStringLiteral("accessTokens")));
    m_refreshTokens = tokensFrom(sessions.value(QStringLiteral("refreshTokens")));
    // Each route object gets back the part that its own state() supplied; a missing part arrives
    // as an empty object.
    m_learningRoutes.restoreState(state->value(QStringLiteral("learning")).toObject());
    m_quizRoutes.restoreState(state->value(QStringLiteral("quizzes")).toObject());
    return true;
}

void SampleServer::noteRequestForState(const Request &request)
{
    // Any other method counts as a possible change, even when the request ends up refused. While a
    // write is waiting, further requests need no timer of their own, as that write will cover
    // them.
    if (request.method == "GET" || request.method == "HEAD" || m_stateWritePending)
        return;
    m_stateWritePending = true;
    // The zero timer runs when control is back in the event loop; a write made right here could
    // save the state from before this request was handled. With this object as its context the
    // timer does not fire after destruction, when the destructor has done the write.
    QTimer::singleShot(0, this, [this] {
        if (m_stateWritePending)
            writeState();
    });
}

void SampleServer::writeState()
{
    // Cleared whether or not the write succeeds: left set after a failure, it would make
    // noteRequestForState() ignore later requests, and nothing would be tried again.
    m_stateWritePending = false;
    // Each write holds the whole state, so the next good one also saves what a failed one missed.
    if (m_stateFile->write(state())) {
        m_stateWriteError.clear();
        return;
    }
    // The platform goes on from memory; what it was told since its last good write is not kept.
    m_stateWriteError = m_stateFile->errorString();
    QTextStream(stderr) << "quorin-sample-server: " << m_stateWriteError
                        << "; what it is told now lives in memory only" << Qt::endl;
}
