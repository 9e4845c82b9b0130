/*
 * Exercises HlsTokenRegistry, which hands out a token for a media resource and later turns that
 * token back into its record. The usual path is activateSession to open a session,
 * registerResource to get a token (an empty string when refused), resolve to learn the token's
 * state, and retireSession to end the session. Every slot that needs a registry builds its own, so
 * nothing carries over from one to the next. The first slots pin down which fields identify a
 * resource, the middle ones follow the life of a session, and the last two run eight threads
 * against one registry.
 */
#include "media/HlsTokenRegistry.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <atomic>
#include <thread>
#include <vector>

using Resolution = HlsTokenRegistry::Resolution;

namespace {

// Builds the baseline record that the slots vary. It sets no key URL, so it describes a clear
// segment, whose IV must not matter until a test also fills in keyUrl.
TokenInfo segment(const QString &sessionId, const QString &url)
{
    TokenInfo info;
    info.sessionId = sessionId;
    info.url = url;
    info.lectureId = QStringLiteral("lecture-1");
    info.generation = 3;
    info.authorization = "Bearer old";
    info.sourceIv = QByteArray(16, '\x01');
    return info;
}

// Distinct indexes give distinct URLs, which the bulk and threaded slots rely on to get one token
// per index.
QString resourceUrl(int index)
{
    return QStringLiteral("https://media.example/v/seg-%1.ts").arg(index);
}

} // namespace

class tst_HlsTokenRegistry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resourceKey_data()
    {
        QTest::addColumn<QString>("sessionId");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("byteRange");
        QTest::addColumn<QString>("keyUrl");
        QTest::addColumn<QByteArray>("sourceIv");
        QTest::addColumn<QByteArray>("hashedText");

        // The IV contains the separator byte itself, so only the length prefix shows where the
        // field ends: 16 bytes belong to it before the closing '|' is due.
        const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e7c"); // ends in '|'
        // The hashed text holds session, URL, byte range and key URL in that order, each as its
        // length, a colon, the bytes and a '|'. Session "s1" gives 2:s1| and an absent byte range
        // still gives 0:|, so one field cannot run into the next.
        QTest::newRow("whole clear file") << "s1"
                                          << "u"
                                          << ""
                                          << "" << QByteArray() << QByteArray("2:s1|1:u|0:|0:|");
        QTest::newRow("encrypted") << "s1"
                                   << "u"
                                   << ""
                                   << "k" << iv << "2:s1|1:u|0:|1:k|16:" + iv + "|";
        QTest::newRow("byte range") << "s1"
                                    << "u"
                                    << "1000@0"
                                    << "" << QByteArray() << QByteArray("2:s1|1:u|6:1000@0|0:|");
        // U+00E9 is one QChar but two bytes in UTF-8, hence the prefix 2 rather than 1.
        QTest::newRow("lengths in UTF-8 bytes") << "s1" << QStringLiteral("\u00e9") << ""
                                                << "" << QByteArray() << QByteArray("2:s1|2:\xc3\xa9|0:|0:|");
        // Expects the same text as the whole clear file: with an empty key URL there is no IV
        // field at all, not even an empty 0:| one.
        QTest::newRow("clear file ignores its IV") << "s1"
                                                   << "u"
                                                   << ""
                                                   << "" << iv << QByteArray("2:s1|1:u|0:|0:|");
    }

    void resourceKey()
    {
        QFETCH(QString, sessionId);
        QFETCH(QString, url);
        QFETCH(QString, byteRange);
        QFETCH(QString, keyUrl);
        QFETCH(QByteArray, sourceIv);
        QFETCH(QByteArray, hashedText);
        TokenInfo info = segment(sessionId, url);
        info.byteRange = byteRange;
        info.keyUrl = keyUrl;
        info.sourceIv = sourceIv;

        // segment() also fills in lecture, generation and authorization, yet none of them appears
        // in the expected text, so a key that took them in would fail here.
        QCOMPARE(HlsTokenRegistry::resourceKey(info),
                 QCryptographicHash::hash(hashedText, QCryptographicHash::Sha256));
    }

    void registeringNeedsAnActiveSession()
    {
        HlsTokenRegistry registry;
        // An empty token is how registerResource refuses, here because no session has been
        // activated yet.
        QCOMPARE(registry.registerResource(segment("s1", resourceUrl(1))), QString());

        registry.activateSession("s1");
        const QString token = registry.registerResource(segment("s1", resourceUrl(1)));
        QVERIFY(!token.isEmpty());
        QCOMPARE(registry.resolve(token), Resolution::Resolved);
        // Activation counts per session: s1 being open does not let s2 register.
        QCOMPARE(registry.registerResource(segment("s2", resourceUrl(1))), QString());
    }

    void tokensAreStablePerResource()
    {
        HlsTokenRegistry registry;
        registry.activateSession("s1");
        const TokenInfo first = segment("s1", resourceUrl(1));

        const QString token = registry.registerResource(first);
        // Lower-case UUID text without braces; the fixed 4 is the version digit and [89ab] the
        // variant digit of a random UUID.
        static const QRegularExpression uuid(
            "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
        QVERIFY2(uuid.match(token).hasMatch(), qPrintable(token));
        QCOMPARE(registry.registerResource(first), token);

        // A new bearer value and generation do not make a new resource, so the token handed out
        // earlier must stay the same and resolve to the newest record.
        TokenInfo renewed = first;
        renewed.authorization = "Bearer new";
        renewed.generation = 4;
        QCOMPARE(registry.registerResource(renewed), token);
        TokenInfo resolved;
        QCOMPARE(registry.resolve(token, &resolved), Resolution::Resolved);
        QCOMPARE(resolved.authorization, QByteArray("Bearer new"));
        QCOMPARE(resolved.generation, 4u);
    }

    void differentResources_data()
    {
        QTest::addColumn<TokenInfo>("second");
        QTest::addColumn<bool>("sameToken");

        // Starts from the same record as first in differentResources() and applies one change, so
        // a row differs only in what its lambda sets. The key URL is filled in because the IV
        // counts only for encrypted resources.
        const auto changed = [](auto change) {
            TokenInfo info = segment("s1", resourceUrl(1));
            info.byteRange = "1000@0";
            info.keyUrl = "https://media.example/v/key";
            change(info);
            return info;
        };
        QTest::newRow("other byte range")
            << changed([](TokenInfo &info) { info.byteRange = "500@1000"; }) << false;
        QTest::newRow("encrypted, other IV")
            << changed([](TokenInfo &info) { info.sourceIv = QByteArray(16, '\x02'); }) << false;
        QTest::newRow("other key URL")
            << changed([](TokenInfo &info) { info.keyUrl = "https://media.example/v/key2"; }) << false;
        QTest::newRow("other session") << changed([](TokenInfo &info) { info.sessionId = "s2"; }) << false;
        // Lecture, timing and rendition describe a resource without identifying it, so these
        // changes must land on the first token.
        QTest::newRow("other lecture and timing") << changed([](TokenInfo &info) {
            info.lectureId = "lecture-2";
            info.startMs = 4000;
            info.durationMs = 4000;
            info.renditionId = "0123456789ab";
        }) << true;
    }

    void differentResources()
    {
        QFETCH(TokenInfo, second);
        QFETCH(bool, sameToken);
        HlsTokenRegistry registry;
        // Both sessions are opened, since the row with s2 would otherwise get an empty token and
        // fail before the comparison.
        registry.activateSession("s1");
        registry.activateSession("s2");
        TokenInfo first = segment("s1", resourceUrl(1));
        first.byteRange = "1000@0";
        first.keyUrl = "https://media.example/v/key";

        const QString firstToken = registry.registerResource(first);
        const QString secondToken = registry.registerResource(second);

        QVERIFY(!secondToken.isEmpty());
        QCOMPARE(secondToken == firstToken, sameToken);
        TokenInfo resolved;
        QCOMPARE(registry.resolve(firstToken, &resolved), Resolution::Resolved);
        // With separate tokens, the second registration must leave the first record as it was; in
        // the s2 row, firstToken still has to resolve to s1.
        QCOMPARE(resolved.sessionId, sameToken ? second.sessionId : first.sessionId);
    }

    void clearSegmentIgnoresItsIv()
    {
        HlsTokenRegistry registry;
        registry.activateSession("s1");
        TokenInfo clear = segment("s1", resourceUrl(1));
        const QString token = registry.registerResource(clear);

        // keyUrl is empty here, so a new IV must not split one clear segment into two tokens. The
        // encrypted counterpart is the IV row of differentResources_data().
        clear.sourceIv = QByteArray(16, '\x02');
        QCOMPARE(registry.registerResource(clear), token);
    }

    void retiredTokensResolveAsRetired()
    {
        HlsTokenRegistry registry;
        registry.activateSession("s1");
        registry.activateSession("s2");
        const QString token = registry.registerResource(segment("s1", resourceUrl(1)));
        // The same URL under s2 serves as a control: ending s1 must not touch its token.
        const QString otherSession = registry.registerResource(segment("s2", resourceUrl(1)));

        registry.retireSession("s1");

        TokenInfo resolved;
        QCOMPARE(registry.resolve(token, &resolved), Resolution::RetiredSession);
        // The session ID is kept after retirement, so a caller can still tell which session a late
        // token belonged to.
        QCOMPARE(resolved.sessionId, QStringLiteral("s1"));
        // Nothing of the ended session's secrets or addresses outlives it.
        QVERIFY(resolved.playbackKey.isEmpty());
        QVERIFY(resolved.authorization.isEmpty());
        QVERIFY(resolved.url.isEmpty());
        QCOMPARE(registry.resolve(otherSession), Resolution::Resolved);
        QCOMPARE(registry.registerResource(segment("s1", resourceUrl(2))), QString());
    }

    void unknownTokenLeavesTheRecordAlone()
    {
        HlsTokenRegistry registry;
        registry.activateSession("s1");
        (void)registry.registerResource(segment("s1", resourceUrl(1)));
        // Recognisable values in the output record show whether resolve writes to it. For an
        // unknown or empty token it must not, so a caller has to look at the returned Resolution
        // before using the record.
        TokenInfo untouched = segment("sentinel", "https://sentinel.example/");

        QCOMPARE(registry.resolve("00000000-0000-4000-8000-000000000000", &untouched),
                 Resolution::UnknownToken);
        QCOMPARE(registry.resolve(QString(), &untouched), Resolution::UnknownToken);
        QCOMPARE(untouched.sessionId, QStringLiteral("sentinel"));
        QCOMPARE(untouched.url, QStringLiteral("https://sentinel.example/"));
    }

    void reactivatedSessionGetsNewTokens()
    {
        HlsTokenRegistry registry;
        registry.activateSession("s1");
        const QString old = registry.registerResource(segment("s1", resourceUrl(1)));
        registry.retireSession("s1");

        registry.activateSession("s1");
        const QString renewed = registry.registerResource(segment("s1", resourceUrl(1)));

        QVERIFY(!renewed.isEmpty());
        // Reopening s1 does not revive what it owned before: the same URL gets a second token, and
        // the old one still answers RetiredSession.
        QVERIFY(renewed != old);
        QCOMPARE(registry.resolve(renewed), Resolution::Resolved);
        QCOMPARE(registry.resolve(old), Resolution::RetiredSession);
    }

    void retiredTokensAreBounded()
    {
        HlsTokenRegistry registry;
        registry.activateSession("s1");
        const int owned = int(HlsTokenRegistry::RetiredTokenLimit) + 100;
        // 16384 + 100. Stating the number makes a changed limit fail here at once, before the
        // totals below stop adding up.
        QCOMPARE(owned, 16484);
        QStringList tokens;
        for (int index = 0; index < owned; ++index)
            tokens.append(registry.registerResource(segment("s1", resourceUrl(index))));

        registry.retireSession("s1");

        int retired = 0;
        int unknown = 0;
        for (const QString &token : std::as_const(tokens)) {
            const Resolution resolution = registry.resolve(token);
            // A bool adds as 0 or 1. The totals fix how many tokens are forgotten, 16484 - 16384 =
            // 100, but not which ones.
            retired += resolution == Resolution::RetiredSession;
            unknown += resolution == Resolution::UnknownToken;
        }
        QCOMPARE(retired, 16384);
        QCOMPARE(unknown, 100);
    }

    void threadsShareOneTokenPerResource()
    {
        HlsTokenRegistry registry;
        registry.activateSession("s1");
        constexpr int threadCount = 8;
        constexpr int resources = 1000;
        // Sized up front so that each thread writes only its own element; this needs no lock, and
        // the vector never reallocates under a running thread.
        std::vector<QStringList> tokensByThread(threadCount);
        std::vector<std::thread> threads;
        for (int thread = 0; thread < threadCount; ++thread) {
            threads.emplace_back([&registry, &tokensByThread, thread] {
                // Each thread starts elsewhere in the list, so that first registrations collide.
                QStringList tokens(resources);
                for (int step = 0; step < resources; ++step) {
                    // Thread 3 starts at 3 * 1000 / 8 = 375 and wraps from 999 to 0, so it still
                    // visits all 1000 indexes once. Tokens are stored by index, not by step, which
                    // makes the lists comparable.
                    const int index = (step + thread * resources / threadCount) % resources;
                    tokens[index] = registry.registerResource(segment("s1", resourceUrl(index)));
                }
                tokensByThread[thread] = tokens;
            });
        }
        // Joined before any QCOMPARE: a failing one returns from the function, and destroying a
        // std::thread that is still joinable terminates the program.
        for (std::thread &thread : threads)
            thread.join();

        for (int thread = 1; thread < threadCount; ++thread)
            QCOMPARE(tokensByThread[thread], tokensByThread[0]);
        // Equal lists would also result if one token served every URL, so the number of distinct
        // tokens has to be 1000 as well.
        QCOMPARE(QSet<QString>(tokensByThread[0].cbegin(), tokensByThread[0].cend()).size(), resources);
        QVERIFY(!tokensByThread[0].contains(QString()));
    }

    void retirementRacesRegistration()
    {
        HlsTokenRegistry registry;
        registry.activateSession("s1");
        constexpr int threadCount = 8;
        // The 8 * 2000 = 16000 attempts cover only 500 URLs, so at most 500 tokens exist. That is
        // far below RetiredTokenLimit, so none may be forgotten and UnknownToken is a failure at
        // any moment.
        constexpr int rounds = 2000;
        std::atomic<int> registrations = 0;
        std::atomic<int> unknownWhileRunning = 0;
        std::vector<QStringList> tokensByThread(threadCount);
        std::vector<std::thread> threads;
        for (int thread = 0; thread < threadCount; ++thread) {
            threads.emplace_back([&, thread] {
                QStringList &tokens = tokensByThread[thread];
                for (int round = 0; round < rounds; ++round) {
                    const QString token = registry.registerResource(segment("s1", resourceUrl(round % 500)));
                    // Counts attempts, refused ones included, so it does not depend on what
                    // registerResource returned.
                    ++registrations;
                    if (token.isEmpty())
                        continue;
                    tokens.append(token);
                    // Before the retirement it resolves, after it it is retired; never unknown.
                    if (registry.resolve(token) == Resolution::UnknownToken)
                        ++unknownWhileRunning;
                }
            });
        }
        // Waits for 8 * 2000 / 4 = 4000 attempts, so that tokens exist before the retirement and
        // the attempts still to come can run into it.
        while (registrations.load() < threadCount * rounds / 4)
            std::this_thread::yield();
        registry.retireSession("s1");
        for (std::thread &thread : threads)
            thread.join();

        QCOMPARE(unknownWhileRunning.load(), 0);
        int handedOut = 0;
        for (const QStringList &tokens : tokensByThread) {
            for (const QString &token : tokens) {
                ++handedOut;
                TokenInfo resolved;
                QCOMPARE(registry.resolve(token, &resolved), Resolution::RetiredSession);
                QCOMPARE(resolved.sessionId, QStringLiteral("s1"));
            }
        }
        // Without this, the loops above would pass with nothing checked if no thread had received
        // a token. A token returned several times is counted each time.
        QVERIFY(handedOut > 0);
        for (int index = 0; index < 500; ++index)
            QCOMPARE(registry.registerResource(segment("s1", resourceUrl(index))), QString());
    }
};

// Supplies a main() without an application object, as no slot needs an event loop. The include
// below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(tst_HlsTokenRegistry)
#include "tst_HlsTokenRegistry.moc"
