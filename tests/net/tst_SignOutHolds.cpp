#include "app/PreferencesStore.h"
#include "app/SettingsTextCheck.h"
#include "app/StoreReturnWatch.h"
#include "tests/net/NetworkManagerHarness.h"
#include "testsupport/AnotherAccount.h"
#include "testsupport/AnotherProgramsSave.h"
#include "testsupport/RefusedWriteRows.h"
#include "testsupport/SmallVolume.h"
#include "testsupport/StoreObstacle.h"
#include "testsupport/WatchedFifo.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <optional>

using quorin::PreferencesStore;
using quorin::test::AnotherAccount;
using quorin::test::FixtureServer;
using quorin::test::InMemoryKeychain;
using quorin::test::NetworkManagerHarness;
using quorin::test::SmallVolume;
using quorin::test::WatchedFifo;

namespace {

const QString kAccessToken = QStringLiteral("accessToken");
const QString kRefreshToken = QStringLiteral("refreshToken");
const QString kSignedOutMark = QStringLiteral("signedOut");
const QString kRefused = QStringLiteral("the keychain is locked");

bool markStands()
{
    return quorin::PreferencesStore::open()->value(kSignedOutMark).toBool();
}

} // namespace

// A sign-out holds across a restart even when the keychain refuses to delete the tokens: the
// preferences store keeps a mark, start-up then ignores (and removes) what the keychain still
// holds, and only a sign-in whose tokens the keychain took clears it. The keychain is the
// in-memory one with its faults; the preferences store is the test's own file.
class tst_SignOutHolds : public QObject
{
    Q_OBJECT

private:
    NetworkManagerHarness m_harness;

    [[nodiscard]] InMemoryKeychain &keychain() { return m_harness.keychain(); }

    // Warnings written through Qt since the test began.
    [[nodiscard]] QStringList warnings() const
    {
        QStringList texts;
        for (const auto &record : m_harness.logRecords(QStringLiteral("message"))) {
            if (record.value(QStringLiteral("level")) == QLatin1String("warning"))
                texts.append(record.value(QStringLiteral("message")));
        }
        return texts;
    }

    // Signs in through the fixture, then signs out while the keychain refuses every removal.
    // Returns the token of that session.
    QByteArray signOutRefusedByTheKeychain(NetworkManager &manager)
    {
        const QByteArray token = m_harness.signIn(manager);
        keychain().fail(InMemoryKeychain::Operation::Delete, kRefused);
        manager.logout();
        return token;
    }

    // A time of its own for the store's file, so that Qt reads it again though its size may be the
    // same.
    static bool giveATimeOfItsOwn(QFile &file)
    {
        static int replacements = 0;
        return file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-86400 + ++replacements),
                                QFileDevice::FileModificationTime);
    }

    // Each row is a run of its own: the store's text is read afresh, as a new process reads it, so
    // that what an earlier row set aside counts for nothing here.
    static void readAfresh()
    {
        const QString path = PreferencesStore::open()->fileName();
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write("[General]\nfresh=true\n"), qint64(21));
        QVERIFY(giveATimeOfItsOwn(file));
        file.close();
        QVERIFY(PreferencesStore::open()->value(QStringLiteral("fresh")).toBool());
    }

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }
    void init() { m_harness.init(); }
    void cleanup() { m_harness.cleanup(); }

    void signOutIsImmediateWhenTheKeychainRefuses()
    {
        const auto manager = m_harness.makeManager();
        QSignalSpy expired(manager.get(), &NetworkManager::sessionExpired);
        const QByteArray token = signOutRefusedByTheKeychain(*manager);
        QVERIFY(!token.isEmpty());

        QVERIFY(!manager->isAuthenticated());
        QVERIFY(manager->mediaAuthenticationSnapshot().authorization.isEmpty());
        QCOMPARE(expired.count(), 1);
        // The keychain still holds the session; the mark says it is over.
        QCOMPARE(keychain().value(kAccessToken), QString::fromUtf8(token));
        QVERIFY(markStands());
        const QStringList written = warnings();
        QVERIFY2(
            written.contains(QStringLiteral("Failed to remove accessToken from the keychain: ") + kRefused),
            qPrintable(written.join(QLatin1Char('|'))));
        QVERIFY(
            written.contains(QStringLiteral("Failed to remove refreshToken from the keychain: ") + kRefused));
    }

    void restartAfterARefusedSignOut_data()
    {
        QTest::addColumn<bool>("keychainStillRefuses");
        QTest::newRow("the keychain removes them now") << false;
        QTest::newRow("the keychain still refuses") << true;
    }

    void restartAfterARefusedSignOut()
    {
        QFETCH(bool, keychainStillRefuses);
        {
            const auto manager = m_harness.makeManager();
            (void)signOutRefusedByTheKeychain(*manager);
        }
        if (!keychainStillRefuses)
            keychain().clearFaults();

        const auto restarted = m_harness.makeManager();

        QVERIFY(!restarted->isAuthenticated());
        QVERIFY(restarted->mediaAuthenticationSnapshot().authorization.isEmpty());
        QCOMPARE(keychain().value(kAccessToken).has_value(), keychainStillRefuses);
        QCOMPARE(keychain().value(kRefreshToken).has_value(), keychainStillRefuses);
        QCOMPARE(markStands(), keychainStillRefuses);
        // Starting signed out sends nothing, not even a refresh.
        QVERIFY(m_harness.settle(*restarted));
        QCOMPARE(m_harness.sentByCodeUnderTest(), QStringList());
    }

    // Whether the keychain still refuses removals or not, a sign-in it stores clears the mark.
    void signInAfterARefusedSignOutHoldsAcrossARestart_data()
    {
        QTest::addColumn<bool>("keychainStillRefuses");
        QTest::newRow("removals work again") << false;
        QTest::newRow("removals still refused") << true;
    }

    void signInAfterARefusedSignOutHoldsAcrossARestart()
    {
        QFETCH(bool, keychainStillRefuses);
        {
            const auto manager = m_harness.makeManager();
            (void)signOutRefusedByTheKeychain(*manager);
        }
        if (!keychainStillRefuses)
            keychain().clearFaults();
        QByteArray token;
        {
            const auto restarted = m_harness.makeManager();
            token = m_harness.signIn(*restarted, QStringLiteral("u-2"));
            QVERIFY(!token.isEmpty());
        }
        QVERIFY(!markStands());

        const auto again = m_harness.makeManager();
        QVERIFY(again->isAuthenticated());
        QCOMPARE(again->mediaAuthenticationSnapshot().authorization, "Bearer " + token);
    }

    // The keychain kept the ended session's tokens and refuses the new ones: clearing the mark
    // now would bring the ended session back at the next start.
    void signInTheKeychainDoesNotStoreKeepsTheMark()
    {
        QByteArray ended;
        {
            const auto manager = m_harness.makeManager();
            ended = signOutRefusedByTheKeychain(*manager);
        }
        keychain().fail(InMemoryKeychain::Operation::Update, kRefused);
        keychain().fail(InMemoryKeychain::Operation::Add, kRefused);
        {
            const auto restarted = m_harness.makeManager();
            QVERIFY(!m_harness.signIn(*restarted, QStringLiteral("u-2")).isEmpty());
            QVERIFY(restarted->isAuthenticated());
        }
        QVERIFY(markStands());
        QCOMPARE(keychain().value(kAccessToken), QString::fromUtf8(ended));

        const auto again = m_harness.makeManager();
        QVERIFY(!again->isAuthenticated());
    }

    // A session the backend ends (a refused refresh) is cleared the same way as a sign-out.
    void expiredSessionHoldsAcrossARestart()
    {
        {
            const auto manager = m_harness.makeManager();
            QVERIFY(!m_harness.signIn(*manager).isEmpty());
            keychain().fail(InMemoryKeychain::Operation::Delete, kRefused);
            m_harness.server().setResponse(NetworkManagerHarness::route(QStringLiteral("auth/refresh")),
                                           FixtureServer::Response::json("{}", 401));
            QSignalSpy expired(manager.get(), &NetworkManager::sessionExpired);
            manager->refreshTokens({});
            QVERIFY(expired.wait(60000));
            QVERIFY(!manager->isAuthenticated());
        }
        QVERIFY(markStands());
        keychain().clearFaults();

        const auto restarted = m_harness.makeManager();
        QVERIFY(!restarted->isAuthenticated());
        QVERIFY(!keychain().value(kAccessToken).has_value());
        QVERIFY(!markStands());
    }

    // The stored sign-in is refused only when what decides it could not be read: a store file
    // that cannot be opened, or a damaged line of an earlier release's store (no check after its
    // lines) that may be the sign-out mark's or a token's by every letter its name still shows and
    // by its section. The keychain keeps its tokens then; a
    // mark whose line was damaged stands again for the next start, which ends its session.
    // Another setting's line damaged keeps the student signed in, at this start and the next,
    // also with the disk full at start and a write of the store failing.
    void theStoredSignInIsRefusedOnlyWhenItsKeysCouldNotBeRead_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<bool>("signedOutBefore");
        QTest::addColumn<bool>("fullDisk");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("signedInAtTheNextStart");

        const QVariantMap speed{{QStringLiteral("animationSpeedMultiplier"), 0.5},
                                {QStringLiteral("changelog/seenEntryIds"), QStringLiteral("1.0.7")}};
        QVariantMap legacy = speed;
        legacy.insert(kAccessToken, QStringLiteral("legacy-token"));
        const QByteArray speedLine = "animationSpeedMultiplier=";
        const QByteArray speedDamaged = "animationSpeedMultiplier<<";
        QTest::newRow("another setting's line damaged")
            << speedLine << speedDamaged << speed << false << false << true << true;
        QTest::newRow("another setting's line damaged, the disk full at start")
            << speedLine << speedDamaged << speed << false << true << true << true;
        QTest::newRow("the sign-out mark's line damaged")
            << QByteArray("signedOut=") << QByteArray("signedOut<<") << speed << true << false << false
            << false;
        QTest::newRow("a token's line damaged") << QByteArray("accessToken=") << QByteArray("accessToken<<")
                                                << legacy << false << false << false << false;
        // An empty "from" puts what "to" names in the store's place instead, with the store aside.
        QTest::newRow("a folder in the store's place")
            << QByteArray() << QByteArray("folder") << speed << false << false << false << true;
        QTest::newRow("a FIFO in the store's place")
            << QByteArray() << QByteArray("FIFO") << speed << false << false << false << true;
        QTest::newRow("a file in the place of the store's folder")
            << QByteArray() << QByteArray("file for the folder") << speed << false << false << false << true;
        QTest::newRow("the store's folder another account's")
            << QByteArray() << QByteArray("another account") << speed << false << false << false << true;

        // A byte that is not UTF-8 in place of a letter of a name, at its start, second or middle.
        const auto badByte = [](const char *line, qsizetype at) {
            QByteArray damaged(line);
            damaged[at] = '\xff';
            return damaged;
        };
        struct Name
        {
            const char *title;
            const char *line;
            qsizetype middle;
            bool mayDecide;
        };
        const Name names[] = {{"the sign-out mark", "\nsignedOut=", 5, true},
                              {"a token", "\naccessToken=", 6, true},
                              {"the changelog's list", "\nseenEntryIds=", 6, false},
                              {"the animation speed", "\nanimationSpeedMultiplier=", 12, false}};
        const std::pair<const char *, qsizetype> places[] = {{"first", 1}, {"second", 2}};
        for (const Name &name : names) {
            const bool mark = QByteArray(name.line).contains("signedOut");
            const QVariantMap stored = QByteArray(name.line).contains("Token") ? legacy : speed;
            for (const auto &[place, at] : places) {
                QTest::addRow("%s, its %s letter damaged", name.title, place)
                    << QByteArray(name.line) << badByte(name.line, at) << stored << mark << false
                    << !name.mayDecide << !name.mayDecide;
            }
            QTest::addRow("%s, a middle letter damaged", name.title)
                << QByteArray(name.line) << badByte(name.line, name.middle) << stored << mark << false
                << !name.mayDecide << !name.mayDecide;
        }
        QTest::newRow("the root's section header damaged")
            << QByteArray("[General]") << badByte("[General]", 4) << speed << false << false << true << true;
        QTest::newRow("the root's section header damaged, the mark under it")
            << QByteArray("[General]") << badByte("[General]", 4) << speed << true << false << false << false;
        QTest::newRow("another section's header damaged")
            << QByteArray("[changelog]") << badByte("[changelog]", 2) << speed << false << false << true
            << true;

        // Every byte the writers never leave as it is, in place of the first, a middle or the last
        // letter of the mark's or a token's name, of the line break before it (which runs the line
        // into the one above), or of a letter of the root's header above it. 0x8A is a line break
        // with a bit changed; so is VT.
        // A line feed or CR in place of a letter starts a line of a name that looks whole.
        const std::pair<const char *, char> damageBytes[] = {{"TAB", '\t'},   {"VT", '\v'},  {"FF", '\f'},
                                                             {"DEL", '\x7f'}, {"NUL", '\0'}, {"0x8A", '\x8a'},
                                                             {"LF", '\n'},    {"CR", '\r'}};
        // The line feed with one bit changed into a letter runs the line into the one above.
        const std::pair<const char *, char> printableBreaks[] = {{"J", 'J'}, {"*", '*'}};
        // A broken line break together with the letter after it leaves a name that looks whole.
        const std::pair<const char *, const char *> damagePairs[] = {
            {"0x8A and 0x01", "\x8a\x01"}, {"0x8A and 0xFF", "\x8a\xff"}, {"VT and TAB", "\v\t"}};
        for (const Name &name : {names[0], names[1]}) {
            const QByteArray line(name.line);
            const bool mark = line.contains("signedOut");
            const QVariantMap stored = mark ? speed : legacy;
            const qsizetype last = line.size() - 2;
            const std::pair<const char *, qsizetype> places[] = {
                {"its first letter", 1}, {"a middle letter", name.middle}, {"its last letter", last}};
            for (const auto &[byteName, byte] : damageBytes) {
                for (const auto &[place, at] : places) {
                    QByteArray damaged = line;
                    damaged[at] = byte;
                    QTest::addRow("%s, %s at %s", name.title, byteName, place)
                        << line << damaged << stored << mark << false << false << false;
                }
                // A line feed there is no damage, and in the header the line rules of an earlier
                // release's store cannot tell it from a line of its own.
                if (byte == '\n')
                    continue;
                QTest::addRow("%s, %s at the line break before it", name.title, byteName)
                    << line << QByteArray(1, byte) + line.mid(1) << stored << mark << false << false << false;
                QTest::addRow("%s, %s in the root's header above it", name.title, byteName)
                    << QByteArray("[General]") << QByteArray("[Gen") + byte + "ral]" << stored << mark
                    << false << false << false;
            }
            for (const auto &[byteName, byte] : printableBreaks)
                QTest::addRow("%s, %s at the line break before it", name.title, byteName)
                    << line << QByteArray(1, byte) + line.mid(1) << stored << mark << false << false << false;
            for (const auto &[pairName, pair] : damagePairs)
                QTest::addRow("%s, %s at the line break before it and its first letter", name.title, pairName)
                    << line << QByteArray(pair) + line.mid(2) << stored << mark << false << false << false;
        }
    }

    void theStoredSignInIsRefusedOnlyWhenItsKeysCouldNotBeRead()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(QVariantMap, stored);
        QFETCH(bool, signedOutBefore);
        QFETCH(bool, fullDisk);
        QFETCH(bool, signedIn);
        QFETCH(bool, signedInAtTheNextStart);
        if (fullDisk && !SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        readAfresh();
        QByteArray token;
        {
            const auto manager = m_harness.makeManager();
            token = signedOutBefore ? signOutRefusedByTheKeychain(*manager) : m_harness.signIn(*manager);
            QVERIFY(!token.isEmpty());
        }
        keychain().clearFaults();
        QCOMPARE(PreferencesStore::writeValues(stored), PreferencesStore::Write::Written);
        QCOMPARE(markStands(), signedOutBefore);
        const QString path = PreferencesStore::open()->fileName();
        QByteArray text;
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            text = file.readAll();
        }
        std::optional<SmallVolume> volume;
        if (fullDisk) {
            volume.emplace(QFileInfo(path).absolutePath(), 64 * 1024);
            QVERIFY2(volume->mounted(), qPrintable(volume->error()));
        }
        const QString folder = QFileInfo(path).absolutePath();
        const QString taken = to == "file for the folder" ? folder : path;
        std::optional<WatchedFifo> fifo;
        std::optional<AnotherAccount> otherAccount;
        if (from.isEmpty() && to != "another account") {
            QVERIFY(QDir().rename(taken, taken + QStringLiteral(".away")));
            if (to == "folder")
                QVERIFY(QDir().mkpath(path));
            else if (to == "FIFO")
                QVERIFY(fifo.emplace(path).made());
            else
                QVERIFY(QFile(folder).open(QIODevice::WriteOnly));
        } else if (!from.isEmpty()) {
            // As an earlier release wrote it: the lines alone, without the check this one writes.
            text.truncate(quorin::SettingsTextCheck::read(text).linesEnd);
            const qsizetype at = text.indexOf(from);
            QVERIFY2(at >= 0, "the damage found no place in the store");
            text.replace(at, from.size(), to);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(text), text.size());
            QVERIFY(giveATimeOfItsOwn(file));
        }
        if (fullDisk) {
            QVERIFY(volume->fill());
            // Another part of the client writes the store, and its change waits for room.
            const auto other = PreferencesStore::open();
            other->setValue(QStringLiteral("themeMode"), QStringLiteral("dark"));
            other->sync();
            QCOMPARE(other->status(), QSettings::AccessError);
        }
        if (to == "another account" && !otherAccount.emplace().active())
            QSKIP("this thread cannot take another account's part");
        // As start-up does before the manager: the damaged text set aside where there is room.
        (void)PreferencesStore::setAsideDamaged();

        {
            const auto restarted = m_harness.makeManager();
            QCOMPARE(restarted->isAuthenticated(), signedIn);
            if (signedIn)
                QCOMPARE(restarted->mediaAuthenticationSnapshot().authorization, "Bearer " + token);
            else
                QVERIFY(restarted->mediaAuthenticationSnapshot().authorization.isEmpty());
            QCOMPARE(keychain().value(kAccessToken), QString::fromUtf8(token));
            QVERIFY(m_harness.settle(*restarted));
            QCOMPARE(m_harness.sentByCodeUnderTest(), QStringList());
        }
        otherAccount.reset();
        QCOMPARE(warnings().contains(QStringLiteral(
                     "The preferences store could not be read; the stored sign-in is not used.")),
                 !signedIn);
        if (fifo)
            QCOMPARE(fifo->readersMet(), 0);
        fifo.reset();
        if (to == "folder")
            QVERIFY(QDir(path).removeRecursively());
        if (to == "file for the folder")
            QVERIFY(QFile::remove(folder));
        if (from.isEmpty() && to != "another account")
            QVERIFY(QDir().rename(taken + QStringLiteral(".away"), taken));
        volume.reset();
        for (const QFileInfo &copy :
             QFileInfo(path).absoluteDir().entryInfoList({QStringLiteral("desktop.conf.unreadable-*")}))
            QVERIFY(QFile::remove(copy.absoluteFilePath()));
        if (!signedOutBefore) {
            // The next start finds the keychain's tokens where they were.
            const auto next = m_harness.makeManager();
            QCOMPARE(next->isAuthenticated(), signedInAtTheNextStart);
            QCOMPARE(keychain().value(kAccessToken), QString::fromUtf8(token));
            return;
        }

        // The mark stands again: the next start ends the session the student ended.
        QVERIFY(markStands());
        const auto next = m_harness.makeManager();
        QVERIFY(!next->isAuthenticated());
        QVERIFY(!keychain().value(kAccessToken).has_value());
        QVERIFY(!markStands());
    }

    void aSignOutWhileTheFileCannotBeReadIsRecordedWhenItComesBack_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<bool>("goneAMoment");
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("markStandsAfter");
        QTest::addColumn<bool>("signedInAtTheNextStart");
        QTest::newRow("a FIFO, the file back")
            << QStringLiteral("FIFO") << false << QString() << true << false;
        QTest::newRow("a folder, the file back")
            << QStringLiteral("folder") << false << QString() << true << false;
        QTest::newRow("a FIFO, no file a moment, then a copy")
            << QStringLiteral("FIFO") << true << QString() << true << false;
        QTest::newRow("a folder, no file a moment, then a copy")
            << QStringLiteral("folder") << true << QString() << true << false;
        QTest::newRow("no file a moment, the file back")
            << QStringLiteral("nothing") << false << QString() << true << false;
        QTest::newRow("no file a moment, then a copy")
            << QStringLiteral("nothing") << true << QString() << true << false;
        QTest::newRow("the keychain lets the tokens go by then")
            << QStringLiteral("FIFO") << false << QStringLiteral("keychain works") << false << false;
        QTest::newRow("a sign-in the keychain stores comes first")
            << QStringLiteral("FIFO") << false << QStringLiteral("sign-in") << false << true;
    }

    // A sign-out while the preferences store cannot be read (a FIFO or a folder in its place, or
    // no file a moment after the file read) and the keychain refuses to remove the tokens: the mark
    // waits for the store like every owner of it, and is written when the store reads again in the
    // same run, so the next start stays
    // signed out though the keychain still holds the ended session. Nothing is left to record when
    // the keychain lets the tokens go by then, or a sign-in it stores came first.
    void aSignOutWhileTheFileCannotBeReadIsRecordedWhenItComesBack()
    {
        QFETCH(QString, object);
        QFETCH(bool, goneAMoment);
        QFETCH(QString, meanwhile);
        QFETCH(bool, markStandsAfter);
        QFETCH(bool, signedInAtTheNextStart);
        QCOMPARE(PreferencesStore::writeValues({{QStringLiteral("themeMode"), QStringLiteral("dark")}}),
                 PreferencesStore::Write::Written);
        const QString path = PreferencesStore::open()->fileName();
        QByteArray signedInAgain;
        {
            const auto manager = m_harness.makeManager();
            QVERIFY(!m_harness.signIn(*manager).isEmpty());
            quorin::test::StoreObstacle obstacle(path, quorin::test::StoreObstacle::kindNamed(object));
            QVERIFY(obstacle.standing());
            keychain().fail(InMemoryKeychain::Operation::Delete, kRefused);
            manager->logout();
            QVERIFY(!manager->isAuthenticated());
            QVERIFY(keychain().value(kAccessToken).has_value());
            QVERIFY(warnings().contains(QStringLiteral("The sign-out waits for the preferences store, which "
                                                       "cannot be read; it is recorded once it can.")));
            auto *look =
                quorin::StoreReturnWatch::instance()->findChild<QTimer *>(QStringLiteral("lookTimer"));
            QVERIFY(look && look->isActive());
            if (meanwhile == QLatin1String("keychain works"))
                keychain().clearFaults();
            if (meanwhile == QLatin1String("sign-in")) {
                signedInAgain = m_harness.signIn(*manager, QStringLiteral("u-2"));
                QVERIFY(!signedInAgain.isEmpty());
            }
            if (goneAMoment) {
                QVERIFY(obstacle.takeAway());
                QMetaObject::invokeMethod(look, "timeout");
                QVERIFY(!QFileInfo::exists(path));
                QVERIFY(look->isActive());
                QVERIFY(obstacle.putBackACopy());
            } else {
                QVERIFY(obstacle.bringBack());
            }
            QMetaObject::invokeMethod(look, "timeout");
            QCOMPARE(markStands(), markStandsAfter);
            QCOMPARE(obstacle.readersMet(), 0);
        }
        QVERIFY(!warnings().contains(
            QStringLiteral("The sign-out could not be recorded; the next start may find the old sign-in.")));
        QCOMPARE(PreferencesStore::open()->value(QStringLiteral("themeMode")).toString(),
                 QStringLiteral("dark"));

        // The next start, the keychain still refusing removals where it did.
        const auto next = m_harness.makeManager();
        QCOMPARE(next->isAuthenticated(), signedInAtTheNextStart);
        if (signedInAtTheNextStart)
            QCOMPARE(next->mediaAuthenticationSnapshot().authorization, "Bearer " + signedInAgain);
        else
            QVERIFY(next->mediaAuthenticationSnapshot().authorization.isEmpty());
        QVERIFY(m_harness.settle(*next));
        if (!signedInAtTheNextStart)
            QCOMPARE(m_harness.sentByCodeUnderTest(), QStringList());
        keychain().clearFaults();
    }

    // The same sign-out while the file is away, and the file never comes back in the run: the mark
    // goes into a new file as the client quits, and nothing before; the next start stays signed
    // out though the keychain still holds the ended session.
    void aSignOutWhileTheFileIsAwayIsRecordedAsTheClientQuits()
    {
        QCOMPARE(PreferencesStore::writeValues({{QStringLiteral("themeMode"), QStringLiteral("dark")}}),
                 PreferencesStore::Write::Written);
        const QString path = PreferencesStore::open()->fileName();
        // Until the end of the test: the next start reads what the client left as it quit.
        std::optional<quorin::test::StoreObstacle> away;
        {
            const auto manager = m_harness.makeManager();
            QVERIFY(!m_harness.signIn(*manager).isEmpty());
            away.emplace(path, quorin::test::StoreObstacle::Kind::Nothing);
            QVERIFY(away->standing());
            keychain().fail(InMemoryKeychain::Operation::Delete, kRefused);
            manager->logout();
            QVERIFY(!manager->isAuthenticated());
            QVERIFY(warnings().contains(QStringLiteral("The sign-out waits for the preferences store, which "
                                                       "cannot be read; it is recorded once it can.")));
            QVERIFY2(!QFileInfo::exists(path), "a file was made while none was there");

            QVERIFY(quorin::StoreReturnWatch::instance()->lastLook());
            QVERIFY(markStands());
        }
        QVERIFY(!warnings().contains(
            QStringLiteral("The sign-out could not be recorded; the next start may find the old sign-in.")));

        const auto next = m_harness.makeManager();
        QVERIFY(!next->isAuthenticated());
        QVERIFY(next->mediaAuthenticationSnapshot().authorization.isEmpty());
        QVERIFY(keychain().value(kAccessToken).has_value());
        QVERIFY(m_harness.settle(*next));
        QCOMPARE(m_harness.sentByCodeUnderTest(), QStringList());
        keychain().clearFaults();
    }

    void aSignOutAFullDiskRefusedIsRecordedOnceItCanBe_data() { quorin::test::addRefusedWriteRows(); }

    // A sign-out the keychain refuses while the preferences store's disk is full: the mark cannot be
    // written, and waits. Room made, and the file as it was or as another program saved it since
    // (another key changed, or the mark's own key), the next write of any key that lands, or the
    // quit, writes the mark over what the file holds, the other program's keys kept; the next start
    // stays signed out though the keychain still holds the ended session.
    void aSignOutAFullDiskRefusedIsRecordedOnceItCanBe()
    {
        QFETCH(QString, returning);
        QFETCH(QString, next);
        if (!SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        readAfresh();
        const QString path = PreferencesStore::open()->fileName();
        QByteArray text;
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            text = file.readAll();
        }
        SmallVolume volume(QFileInfo(path).absolutePath(), 64 * 1024);
        QVERIFY2(volume.mounted(), qPrintable(volume.error()));
        {
            // The file as it was before the mount hid it: no file there would be the file gone.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
        }
        {
            const auto manager = m_harness.makeManager();
            QVERIFY(!m_harness.signIn(*manager).isEmpty());
            QVERIFY(volume.fill());
            keychain().fail(InMemoryKeychain::Operation::Delete, kRefused);
            manager->logout();
            QVERIFY(!manager->isAuthenticated());
            QVERIFY(!markStands());
            QVERIFY(
                warnings().contains(QStringLiteral("The sign-out could not be recorded yet; it is recorded "
                                                   "once the preferences store takes a write.")));
            QVERIFY(volume.makeRoom());

            QVariantMap saved;
            if (returning == QLatin1String("another key changed"))
                saved = {{QStringLiteral("themeMode"), QStringLiteral("light")}};
            else if (returning == QLatin1String("the same key changed"))
                saved = {{kSignedOutMark, QStringLiteral("false")}};
            if (!saved.isEmpty()) {
                saved.insert(QStringLiteral("restoredBy"), QStringLiteral("another program"));
                QVERIFY(quorin::test::AnotherProgramsSave::save(path, saved));
            }
            if (next == QLatin1String("a write of another key"))
                QCOMPARE(PreferencesStore::writeValues({{QStringLiteral("volume"), QStringLiteral("3")}}),
                         PreferencesStore::Write::Written);
            else
                QVERIFY(quorin::StoreReturnWatch::instance()->lastLook());
            QTRY_VERIFY(markStands());
            const auto store = PreferencesStore::open();
            QCOMPARE(store->value(QStringLiteral("themeMode")).isValid(),
                     returning == QLatin1String("another key changed"));
            QCOMPARE(store->value(QStringLiteral("restoredBy")).isValid(), !saved.isEmpty());
            QVERIFY(store->value(QStringLiteral("fresh")).toBool());
        }

        // The next start, the keychain still refusing removals.
        const auto restarted = m_harness.makeManager();
        QVERIFY(!restarted->isAuthenticated());
        QVERIFY(restarted->mediaAuthenticationSnapshot().authorization.isEmpty());
        QVERIFY(keychain().value(kAccessToken).has_value());
        QVERIFY(m_harness.settle(*restarted));
        QCOMPARE(m_harness.sentByCodeUnderTest(), QStringList());
        keychain().clearFaults();
    }

    // An ordinary sign-out leaves no mark behind.
    void signOutTheKeychainAcceptsLeavesNoMark()
    {
        {
            const auto manager = m_harness.makeManager();
            QVERIFY(!m_harness.signIn(*manager).isEmpty());
            manager->logout();
        }
        QVERIFY(!markStands());
        QVERIFY(keychain().accounts().filter(QStringLiteral("Token")).isEmpty());
        QVERIFY(!m_harness.makeManager()->isAuthenticated());
    }
};

QTEST_GUILESS_MAIN(tst_SignOutHolds)
#include "tst_SignOutHolds.moc"
