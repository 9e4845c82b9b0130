/*
 * Checks CredentialStore against an in-memory keychain that counts the calls it receives and can
 * be told to fail them. The tests go from reading, writing and removing single keys, with the
 * error text each leaves, to the move of tokens out of a settings file and the wording shown when
 * no vault is available. Each test starts with an empty keychain, a new store on it and no
 * settings file, so none depends on another. Where a test needs a state the store did not write,
 * it seeds the keychain or the settings directly.
 */
#include "net/CredentialStore.h"
#include "net/HardwareCrypto.h"
#include "testsupport/InMemoryKeychain.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using quorin::test::InMemoryKeychain;
using Operation = quorin::test::InMemoryKeychain::Operation;

class tst_CredentialStore : public QObject
{
    Q_OBJECT

private:
    // Declared before the store made from it, so it is destroyed after that store.
    InMemoryKeychain m_keychain;
    std::unique_ptr<CredentialStore> m_store;
    // Deleted with its content when the test object goes, so a run leaves no settings behind.
    QTemporaryDir m_folder;

    // Opens an INI file in the temporary folder instead of the platform's own settings, so the
    // migration tests cannot touch those of the person running them.
    [[nodiscard]] std::unique_ptr<QSettings> settings() const
    {
        return std::make_unique<QSettings>(m_folder.filePath(QStringLiteral("settings.ini")),
                                           QSettings::IniFormat);
    }

private Q_SLOTS:
    void init()
    {
        m_keychain.clear();
        m_store = m_keychain.createStore();
        // The folder outlives the single test, so tokens left in the file by one migration test
        // would otherwise be found by the next.
        QFile::remove(m_folder.filePath(QStringLiteral("settings.ini")));
    }

    // A missing key is no error. Since a failed read returns an empty string too, only the empty
    // errorString() tells the two apart.
    void keyNeverWrittenReadsEmpty()
    {
        QCOMPARE(m_store->read(QStringLiteral("accessToken")), QString());
        QCOMPARE(m_store->errorString(), QString());
    }

    // A write tries an update first and adds only when the item is missing. The first write is
    // therefore one update that finds nothing and one add, the second a single update: two updates
    // and one add in all.
    void secondWriteUpdatesInPlace()
    {
        QVERIFY(m_store->write(QStringLiteral("accessToken"), QStringLiteral("first")));
        QCOMPARE(m_keychain.calls(Operation::Add), 1);
        QVERIFY(m_store->write(QStringLiteral("accessToken"), QStringLiteral("second")));
        QCOMPARE(m_keychain.calls(Operation::Update), 2);
        QCOMPARE(m_keychain.calls(Operation::Add), 1);
        QCOMPARE(m_keychain.accounts(), QStringList{QStringLiteral("accessToken")});
        QCOMPARE(m_store->read(QStringLiteral("accessToken")), QStringLiteral("second"));
        QCOMPARE(m_store->errorString(), QString());
    }

    // The second store is created separately and still finds the value, so nothing is kept only in
    // the store object that wrote it.
    void valuesAreSharedBetweenStores()
    {
        QVERIFY(m_store->write(QStringLiteral("refreshToken"), QStringLiteral("shared")));
        QCOMPARE(m_keychain.createStore()->read(QStringLiteral("refreshToken")), QStringLiteral("shared"));
    }

    // Pairs the keychain call that fails with the store operation that reaches it. A write has two
    // rows because it can fail at the update or at the add.
    void failuresCarryTheirText_data()
    {
        QTest::addColumn<Operation>("failing");
        QTest::addColumn<QString>("operation");
        QTest::newRow("read") << Operation::Copy << "read";
        QTest::newRow("write, add") << Operation::Add << "write";
        QTest::newRow("write, update") << Operation::Update << "write";
        QTest::newRow("remove") << Operation::Delete << "remove";
    }

    void failuresCarryTheirText()
    {
        QFETCH(Operation, failing);
        QFETCH(QString, operation);
        // Seeded past the store. This does not count as an add, which the check for zero adds
        // below relies on.
        m_keychain.setValue(QStringLiteral("accessToken"), QStringLiteral("stored"));
        if (failing == Operation::Add)
            m_keychain.clear(); // only a missing item reaches the add
        m_keychain.fail(failing, QStringLiteral("The keyring is locked"));

        const QString key = QStringLiteral("accessToken");
        if (operation == QLatin1String("read"))
            QCOMPARE(m_store->read(key), QString());
        else if (operation == QLatin1String("write"))
            QVERIFY(!m_store->write(key, QStringLiteral("new")));
        else
            QVERIFY(!m_store->remove(key));
        // The keychain's own text comes through unchanged, whichever of its calls failed.
        QCOMPARE(m_store->errorString(), QStringLiteral("The keyring is locked"));

        // A failed update is not "absent": nothing may be added behind its back.
        if (failing == Operation::Update)
            QCOMPARE(m_keychain.calls(Operation::Add), 0);

        m_keychain.clearFaults();
        // Removing a key that was never stored succeeds and empties the error text, so
        // errorString() speaks of the latest operation and not of an earlier failure.
        QVERIFY(m_store->remove(QStringLiteral("other")));
        QCOMPARE(m_store->errorString(), QString());
    }

    // The item exists but the copy brings no data. The value reads as empty, as for a missing key,
    // but here an error is set, so a caller can still tell that something is stored.
    void copyWithoutDataReadsEmpty()
    {
        m_keychain.setValue(QStringLiteral("offlineDeviceMasterKey"), QStringLiteral("key"));
        m_keychain.failCopyWithoutData();
        QCOMPARE(m_store->read(QStringLiteral("offlineDeviceMasterKey")), QString());
        QCOMPARE(m_store->errorString(), QStringLiteral("-26275"));
    }

    // The second removal finds no item and still returns true, so a caller need not check first
    // whether the key exists.
    void removingTwiceSucceedsBothTimes()
    {
        QVERIFY(m_store->write(QStringLiteral("accessToken"), QStringLiteral("value")));
        QVERIFY(m_store->remove(QStringLiteral("accessToken")));
        QVERIFY(!m_keychain.value(QStringLiteral("accessToken")));
        QVERIFY(m_store->remove(QStringLiteral("accessToken")));
        QCOMPARE(m_store->errorString(), QString());
    }

    // Arabic letters lie outside Latin-1, so the value would come back changed if either direction
    // narrowed the text to it.
    void nonAsciiValueRoundTrips()
    {
        const QString name = QStringLiteral(u"محمد عبد الرحمن");
        QVERIFY(m_store->write(QStringLiteral("watermarkLastUserId"), name));
        QCOMPARE(m_store->read(QStringLiteral("watermarkLastUserId")), name);
    }

    void createNativeUsesAnInstalledKeychain()
    {
        m_keychain.installAsNative();
        const auto store = CredentialStore::createNative();
        QVERIFY(store->write(QStringLiteral("installationIdentity"), QStringLiteral("identity")));
        // Ends the redirection of createNative(); the items already stored stay readable, which
        // the next check uses to show that the write landed in this keychain.
        m_keychain.uninstall();
        QCOMPARE(m_keychain.value(QStringLiteral("installationIdentity")), QStringLiteral("identity"));
    }

    // Tokens found only in the settings are written to the keychain, handed to the caller and then
    // deleted from the settings, which leaves the keychain with the sole copy.
    void migratesTokensFromSettings()
    {
        const auto legacy = settings();
        legacy->setValue(QStringLiteral("accessToken"), QStringLiteral("access-from-settings"));
        legacy->setValue(QStringLiteral("refreshToken"), QStringLiteral("refresh-from-settings"));

        QString access, refresh;
        CredentialStore::loadAndMigrate(*m_store, *legacy, access, refresh);
        QCOMPARE(access, QStringLiteral("access-from-settings"));
        QCOMPARE(refresh, QStringLiteral("refresh-from-settings"));
        QCOMPARE(m_keychain.value(QStringLiteral("accessToken")), QStringLiteral("access-from-settings"));
        QCOMPARE(m_keychain.value(QStringLiteral("refreshToken")), QStringLiteral("refresh-from-settings"));
        QVERIFY(!legacy->contains(QStringLiteral("accessToken")));
        QVERIFY(!legacy->contains(QStringLiteral("refreshToken")));
    }

    // With both places filled, the keychain decides and the settings' copies are deleted without
    // being used.
    void storeValuesWinOverStaleSettings()
    {
        m_keychain.setValue(QStringLiteral("accessToken"), QStringLiteral("access-from-store"));
        m_keychain.setValue(QStringLiteral("refreshToken"), QStringLiteral("refresh-from-store"));
        const auto legacy = settings();
        legacy->setValue(QStringLiteral("accessToken"), QStringLiteral("stale-access"));
        legacy->setValue(QStringLiteral("refreshToken"), QStringLiteral("stale-refresh"));

        QString access, refresh;
        CredentialStore::loadAndMigrate(*m_store, *legacy, access, refresh);
        QCOMPARE(access, QStringLiteral("access-from-store"));
        QCOMPARE(refresh, QStringLiteral("refresh-from-store"));
        QVERIFY(!legacy->contains(QStringLiteral("accessToken")));
        QVERIFY(!legacy->contains(QStringLiteral("refreshToken")));
        // No write at all: the stale values did not even pass through the keychain on their way
        // out.
        QCOMPARE(m_keychain.calls(Operation::Update) + m_keychain.calls(Operation::Add), 0);
    }

    // A token leaves the settings only after the keychain has taken it. When the write is refused,
    // deleting it would lose the last copy, so it stays, and the caller gets an empty token.
    void refusedMigrationLeavesSettingsInPlace()
    {
        m_keychain.fail(Operation::Update, QStringLiteral("Cannot reach the keyring"));
        // The failed update alone ends a write, as failuresCarryTheirText() shows; failing the add
        // too closes the other way into the keychain.
        m_keychain.fail(Operation::Add, QStringLiteral("Cannot reach the keyring"));
        const auto legacy = settings();
        legacy->setValue(QStringLiteral("accessToken"), QStringLiteral("access-from-settings"));
        legacy->setValue(QStringLiteral("refreshToken"), QStringLiteral("refresh-from-settings"));

        for (const char *key : {"accessToken", "refreshToken"}) {
            // This also demands the message: the test fails if a warning is not printed. One is
            // expected for each token, with the key and the keychain's text in it.
            QTest::ignoreMessage(
                QtWarningMsg,
                QRegularExpression(QStringLiteral("^Secure credential migration failed for .*%1.*"
                                                  "Cannot reach the keyring")
                                       .arg(QLatin1String(key))));
        }
        // Filled beforehand so that the empty results prove that loadAndMigrate() overwrites both
        // outputs instead of leaving them untouched.
        QString access = QStringLiteral("previous"), refresh = QStringLiteral("previous");
        CredentialStore::loadAndMigrate(*m_store, *legacy, access, refresh);
        QCOMPARE(access, QString());
        QCOMPARE(refresh, QString());
        QCOMPARE(legacy->value(QStringLiteral("accessToken")).toString(),
                 QStringLiteral("access-from-settings"));
        QCOMPARE(legacy->value(QStringLiteral("refreshToken")).toString(),
                 QStringLiteral("refresh-from-settings"));
    }

    // A failed read does not mean that the keychain is empty. Moving the settings' tokens now
    // could replace a newer one, as with the access token seeded here, so both places must stay
    // exactly as they were.
    void failedReadMovesNothing()
    {
        m_keychain.setValue(QStringLiteral("accessToken"), QStringLiteral("access-from-store"));
        m_keychain.fail(Operation::Copy, QStringLiteral("The keyring is locked"));
        const auto legacy = settings();
        legacy->setValue(QStringLiteral("accessToken"), QStringLiteral("stale-access"));
        legacy->setValue(QStringLiteral("refreshToken"), QStringLiteral("stale-refresh"));

        for (const char *key : {"accessToken", "refreshToken"}) {
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^Secure credential read failed for .*%1.*"
                                                                   "The keyring is locked")
                                                        .arg(QLatin1String(key))));
        }
        QString access = QStringLiteral("previous"), refresh = QStringLiteral("previous");
        CredentialStore::loadAndMigrate(*m_store, *legacy, access, refresh);
        QCOMPARE(access, QString());
        QCOMPARE(refresh, QString());
        QCOMPARE(m_keychain.calls(Operation::Update) + m_keychain.calls(Operation::Add), 0);
        QCOMPARE(m_keychain.value(QStringLiteral("accessToken")), QStringLiteral("access-from-store"));
        QCOMPARE(legacy->value(QStringLiteral("accessToken")).toString(), QStringLiteral("stale-access"));
        QCOMPARE(legacy->value(QStringLiteral("refreshToken")).toString(), QStringLiteral("stale-refresh"));
    }

    // Absent tokens come back empty, and no empty items are created for them in the keychain.
    void nothingAnywhereGivesEmptyTokens()
    {
        const auto legacy = settings();
        QString access = QStringLiteral("previous"), refresh = QStringLiteral("previous");
        CredentialStore::loadAndMigrate(*m_store, *legacy, access, refresh);
        QCOMPARE(access, QString());
        QCOMPARE(refresh, QString());
        QVERIFY(m_keychain.accounts().isEmpty());
    }

    // macOS and Windows share the vault text. Linux gets the keyring text, and so does an empty
    // platform name.
    void unavailableReasonByPlatform_data()
    {
        const QString vault =
            QStringLiteral("Offline downloads require the operating system secure vault to be "
                           "available. Online streaming remains available.");
        const QString keyring =
            QStringLiteral("Offline downloads require TPM 2.0 or an unlocked Secret Service "
                           "keyring.");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("reason");
        QTest::newRow("macos") << "macos" << vault;
        QTest::newRow("windows") << "windows" << vault;
        QTest::newRow("linux") << "linux" << keyring;
        QTest::newRow("no name") << "" << keyring;
    }

    void unavailableReasonByPlatform()
    {
        QFETCH(QString, platform);
        QFETCH(QString, reason);
        QCOMPARE(HardwareCrypto::unavailableReasonForPlatform(platform), reason);
    }

    // What a user of this build is told when the vault is missing: the keyring it relies on.
    void thisBuildNamesTheSecretService()
    {
        QVERIFY(HardwareCrypto::unavailableReason().contains(QLatin1String("Secret Service keyring")));
    }
};

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_CredentialStore)
#include "tst_CredentialStore.moc"
