/*
 * Checks how the identity of an installation is chosen and kept: an identity in the settings wins,
 * then one in the keychain, then one derived from the machine's identifier, and last a random one.
 * The main suite resolves against a settings store, an in-memory keychain and machine-id files in
 * a temporary folder, then compares the result, the stores, the records handed to the log and the
 * log file. Behaviour that holds once per process needs a fresh process, so two tests run this
 * same executable again, and main() picks the suite from an environment variable. Parent and child
 * meet in the settings store and the log file, while each has a keychain of its own.
 */
#include "app/DiagnosticLogger.h"
#include "app/PreferencesStore.h"
#include "net/InstallationIdentity.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/InMemoryKeychain.h"
#include "testsupport/LogLineParser.h"
#include "testsupport/LogRecorder.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using quorin::test::InMemoryKeychain;
using quorin::test::LogLineParser;
using quorin::test::LogRecorder;
using Operation = quorin::test::InMemoryKeychain::Operation;

namespace {

// The next four values belong together: resolving with MachineId and MachineIdSource must give
// exactly DerivedIdentity and Binding. They are written out rather than computed, so a change in
// the derivation shows up as a failure instead of quietly giving machines another identity.
const QString MachineId = QStringLiteral("12345678-9abc-def0-1234-56789abcdef0");
const QString MachineIdSource = QStringLiteral("linux-machine-id");
const QString DerivedIdentity = QStringLiteral("45ccb1ed-8059-5f2d-814f-baa37d7bd4b2");
const QString Binding = QStringLiteral("4cb298a3ae1dde337f1175169f101be5d2ab62171b0b72b4f764d4f881f31587");
// StoredIdentity goes into the settings and VaultIdentity into the keychain. They differ from each
// other and from DerivedIdentity, so comparing a result with one of them tells which source it
// came from.
const QString StoredIdentity = QStringLiteral("0f1e2d3c-4b5a-4678-9a0b-1c2d3e4f5a6b");
const QString VaultIdentity = QStringLiteral("a1b2c3d4-e5f6-4a1b-8c2d-3e4f5a6b7c8d");
// Passed to writeFile() to mean that the file must not exist. An empty string cannot stand for
// that, because an empty machine-id file is a case of its own.
const QString Missing = QStringLiteral("<missing>");

// Environment of the child processes that run what holds once per process: the keychain copy
// ("vault-copy") and an identity made while the keychain cannot be read ("unreadable-vault").
const char ChildVariable[] = "QUORIN_IDENTITY_CHILD";
// Holds the path of the machine-id file, not the identifier. The child reads the file the parent
// wrote in its temporary folder.
const char MachineIdVariable[] = "QUORIN_IDENTITY_MACHINE_ID";
// The value "fails" makes the child's keychain refuse writes. Any other value, or none, leaves it
// working.
const char VaultVariable[] = "QUORIN_IDENTITY_VAULT";

// Ends the log so every record is on disk, and reads back the records of the identity.
QList<LogLineParser::Record> identityRecordsInFile()
{
    DiagnosticLogger::shutdown();
    QList<LogLineParser::Record> records;
    // The log is shared by all categories, so other records are left out here; the counts the
    // tests compare are of identity records alone.
    for (const auto &record : LogLineParser::parseFile(DiagnosticLogger::logFilePath())) {
        if (record.value(QStringLiteral("category")) == QLatin1String("identity"))
            records.append(record);
    }
    return records;
}

// Gives an empty array when the file cannot be opened, and a search for forbidden text in that
// would succeed. The caller therefore compares the number of parsed records first, which is above
// zero in all its uses.
QByteArray logFileContents()
{
    QFile file(DiagnosticLogger::logFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Removes the old file before anything else, so Missing leaves no file behind, while an empty
// string creates a file with no content. The QVERIFY returns from this helper alone: the test is
// marked as failed, but the caller goes on to its next line.
void writeFile(const QString &path, const QString &content)
{
    QFile::remove(path);
    if (content == Missing)
        return;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content.toUtf8());
}

// The main suite and both child suites call this before they open a store. Qt builds default
// settings and data locations from these two names, and parent and child have to find the same
// ones.
void setUpApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
    QCoreApplication::setApplicationName(QStringLiteral("desktop"));
}

} // namespace

// The suite that runs in the parent process. Qt Test calls init() and cleanup() around each test
// and each data row, and a slot ending in _data supplies the rows for the slot of the same name.
// The keychain and the folder last for the whole suite, so init() has to reset whatever a test may
// have left in them.
class tst_InstallationIdentity : public QObject
{
    Q_OBJECT

private:
    // Installed as the native keychain once, in initTestCase(), and therefore the same object for
    // all tests. init() empties it between them.
    InMemoryKeychain m_keychain;
    QTemporaryDir m_folder;
    // Optional so that init() can build a new recorder for each test and cleanup() can drop it;
    // records of an earlier test then never enter the counts of a later one.
    std::optional<LogRecorder> m_log;

    // The records as they were handed to the log, kept in memory. identityRecordsInFile() gives
    // the written form, and verifyOnlyFingerprints() compares the two sides.
    [[nodiscard]] QList<LogRecorder::Record> identityRecords() const
    {
        return m_log->inCategory(QStringLiteral("identity"));
    }

    // The two paths are registered in this order, and the first file with a usable value wins.
    // Most tests fill this one and leave the second missing.
    [[nodiscard]] QString firstMachineIdFile() const
    {
        return m_folder.filePath(QStringLiteral("etc-machine-id"));
    }
    [[nodiscard]] QString secondMachineIdFile() const
    {
        return m_folder.filePath(QStringLiteral("dbus-machine-id"));
    }
    // resolve() takes its settings as an argument, so the tests that call it directly use this
    // file and leave the application's own store out of it.
    [[nodiscard]] QString resolveSettingsFile() const
    {
        return m_folder.filePath(QStringLiteral("resolve.ini"));
    }

    // Every record the identity logged carries the fingerprint, in what it handed over and in the
    // file; the identity text itself reaches the file nowhere.
    static void verifyOnlyFingerprints(const QList<LogRecorder::Record> &records, const QString &identity)
    {
        // Without this check an empty list would pass the loop below without testing anything.
        QVERIFY(!records.isEmpty());
        for (const auto &record : records)
            QCOMPARE(record.field(QStringLiteral("identity_fp")), DiagnosticLogger::fingerprint(identity));
        // Expects as many identity records in the file as were handed over: two in memory must be
        // two on disk. Reading the file shuts the logger down, so callers collect their in-memory
        // records first and do this last.
        verifyFileHoldsOnlyFingerprints(qsizetype(records.size()), identity);
    }

    // Used on its own when a child process wrote the log, because the parent's recorder saw none
    // of those records.
    static void verifyFileHoldsOnlyFingerprints(qsizetype expectedRecords, const QString &identity)
    {
        const auto inFile = identityRecordsInFile();
        QCOMPARE(inFile.size(), expectedRecords);
        for (const auto &record : inFile)
            QCOMPARE(record.value(QStringLiteral("identity_fp")), DiagnosticLogger::fingerprint(identity));
        const QByteArray contents = logFileContents();
        QVERIFY(!contents.contains(identity.toUtf8()));
        // An identity may be stored in upper case, as in storedIdentityIsReadInCanonicalForm(), so
        // the text is searched for in that spelling as well as in the one given.
        QVERIFY(!contents.contains(identity.toUpper().toUtf8()));
    }

private Q_SLOTS:
    // The names are set before any test opens the settings, and the in-memory keychain and the
    // file paths take the place of the machine's own. Without these two steps the results would
    // depend on the computer the tests run on.
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        setUpApplication();
        m_keychain.installAsNative();
        InstallationIdentity::setMachineIdFilesForTesting({firstMachineIdFile(), secondMachineIdFile()});
    }

    // Puts every source of an identity back to a known state: no settings, an empty keychain, and
    // one machine-id file with a line break at its end, as such files have. A test that does
    // nothing more therefore resolves to DerivedIdentity.
    void init()
    {
        quorin::PreferencesStore::open()->clear();
        QFile::remove(resolveSettingsFile());
        m_keychain.clear();
        writeFile(firstMachineIdFile(), MachineId + QLatin1Char('\n'));
        writeFile(secondMachineIdFile(), Missing);
        // The old log folder goes while the logger is stopped, by cleanup() or because it has not
        // started yet. The file then holds records of the current test alone, which the exact
        // counts depend on.
        QDir(QFileInfo(DiagnosticLogger::logFilePath()).absolutePath()).removeRecursively();
        m_log.emplace();
        DiagnosticLogger::initialize();
    }

    // Stops the logger before its recorder is destroyed. A test that read the log file has shut
    // the logger down already, so this may be the second call.
    void cleanup()
    {
        DiagnosticLogger::shutdown();
        m_log.reset();
    }

    // An identity stored with braces and in upper case is returned in lower case without braces,
    // but the stored text stays as it was. With the migrated flag set, the read reports the
    // migration as complete. No binding was stored, so the hardware match is false.
    void storedIdentityIsReadInCanonicalForm()
    {
        const auto settings = quorin::PreferencesStore::open();
        settings->setValue(QStringLiteral("installationUuid"),
                           QStringLiteral("{ABCDEF12-ABCD-5ABC-8ABC-ABCDEF123456}"));
        settings->setValue(QStringLiteral("installationIdentityVaultMigrated"), true);
        settings->sync();

        QCOMPARE(InstallationIdentity::id(), QStringLiteral("abcdef12-abcd-5abc-8abc-abcdef123456"));
        settings->sync();
        QCOMPARE(settings->value(QStringLiteral("installationUuid")).toString(),
                 QStringLiteral("{ABCDEF12-ABCD-5ABC-8ABC-ABCDEF123456}"));

        const auto records = identityRecords();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].event, QStringLiteral("device_identity_resolved"));
        QCOMPARE(records[0].field(QStringLiteral("source")), QStringLiteral("settings-mirror"));
        QCOMPARE(records[0].field(QStringLiteral("migration")), QStringLiteral("vault-migration-complete"));
        QCOMPARE(records[0].fields.value(QStringLiteral("hardware_binding_match")), QVariant(false));
        verifyOnlyFingerprints(records, QStringLiteral("abcdef12-abcd-5abc-8abc-abcdef123456"));
    }

    // None of these may be taken for an identity. The all-zero value parses as a UUID and still
    // has to be refused, in both spellings.
    void valuesThatAreNoIdentityAreReplaced_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("all-zero UUID") << "00000000-0000-0000-0000-000000000000";
        QTest::newRow("all-zero UUID in braces") << "{00000000-0000-0000-0000-000000000000}";
        QTest::newRow("not a UUID") << "not-a-uuid";
        QTest::newRow("blank") << "   ";
    }

    void valuesThatAreNoIdentityAreReplaced()
    {
        QFETCH(QString, stored);
        const auto settings = quorin::PreferencesStore::open();
        settings->setValue(QStringLiteral("installationUuid"), stored);
        settings->sync();

        // This call already resolves and stores the identity, which is why the settings are
        // checked before id() is called. A value that is no identity counts as none at all, so the
        // answer is that this is a first installation.
        QVERIFY(InstallationIdentity::isFirstInstallation());
        settings->sync();
        QCOMPARE(settings->value(QStringLiteral("installationUuid")).toString(), DerivedIdentity);
        QCOMPARE(InstallationIdentity::id(), DerivedIdentity);
    }

    // An anchor needs at least 12 characters once separators are removed: "ABCD-1234" leaves 8 and
    // is refused, " ABCD-1234-EF56 " leaves exactly 12 and is accepted. The rows with filler text
    // and repeated characters are long enough, for example 15 letters in "To Be Filled By O.E.M.",
    // so it is their content that must rule them out.
    void usableAnchors_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("usable");
        QTest::newRow("short after normalising") << "ABCD-1234" << false;
        QTest::newRow("12 characters with separators, 10 after") << "AB-CD-12-34-EF" << false;
        QTest::newRow("11 characters") << "abcdef12345" << false;
        QTest::newRow("12 characters") << "abcdef123456" << true;
        QTest::newRow("12 after normalising") << " ABCD-1234-EF56 " << true;
        QTest::newRow("all zeros") << "000000000000" << false;
        QTest::newRow("all f") << "ffffffffffff" << false;
        QTest::newRow("all F with separators") << "FFFFFFFF-FFFF-FFFF" << false;
        QTest::newRow("firmware filler") << "To Be Filled By O.E.M." << false;
        QTest::newRow("default string") << "Default string 0001" << false;
        QTest::newRow("serial number filler") << "System Serial Number 42" << false;
        QTest::newRow("not applicable") << "Not Applicable 123456" << false;
        QTest::newRow("unknown") << "unknown-0000-1111" << false;
        QTest::newRow("placeholder") << "placeholder-123456" << false;
        QTest::newRow("machine id") << "0123456789abcdef0123456789abcdef" << true;
    }

    void usableAnchors()
    {
        QFETCH(QString, value);
        QFETCH(bool, usable);
        QCOMPARE(InstallationIdentity::isUsableAnchor(value), usable);
        // Ties the two methods together: an identity is derived exactly when the anchor counts as
        // usable, and otherwise the result is empty.
        QCOMPARE(InstallationIdentity::deriveFromAnchor({value, MachineIdSource}).isEmpty(), !usable);
    }

    // Spaces, hyphens and letter case in the value make no difference, nor do padding and case in
    // the source. The source is still part of the input: the same value under another source gives
    // another identity.
    void derivesKnownIdentity_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("identity");
        QTest::newRow("as read") << MachineId << MachineIdSource << DerivedIdentity;
        QTest::newRow("spaced, upper case")
            << "12345678 9ABC DEF0 1234 56789ABCDEF0" << MachineIdSource << DerivedIdentity;
        QTest::newRow("source padded, mixed case") << MachineId << " Linux-Machine-ID " << DerivedIdentity;
        QTest::newRow("another source") << MachineId << "macos-iokit-platform-uuid"
                                        << "8c615122-a70c-5a09-b52e-1efb51b0f8c2";
        QTest::newRow("unusable") << "000000000000" << MachineIdSource << QString();
    }

    void derivesKnownIdentity()
    {
        QFETCH(QString, value);
        QFETCH(QString, source);
        QFETCH(QString, identity);
        const QString derived = InstallationIdentity::deriveFromAnchor({value, source});
        QCOMPARE(derived, identity);
        // A derived identity is a name-based UUID, version 5, which Qt calls Sha1. A random one is
        // version 4, so the version alone tells the two kinds apart.
        if (!derived.isEmpty())
            QCOMPARE(QUuid::fromString(derived).version(), QUuid::Sha1);
    }

    // A null store is allowed and means that no keychain takes part. The settings still receive
    // both the identity and the binding.
    void storesKnownBinding()
    {
        QSettings settings(resolveSettingsFile(), QSettings::IniFormat);
        const auto resolution =
            InstallationIdentity::resolve(settings, nullptr, {MachineId, MachineIdSource});
        QCOMPARE(resolution.identity, DerivedIdentity);
        QCOMPARE(settings.value(QStringLiteral("installationHardwareBinding")).toString(), Binding);
    }

    // Each row describes what is stored and what fails, then what resolve() must report. Where
    // both stores hold an identity, the one in the settings wins and replaces the one in the
    // keychain: with StoredIdentity and VaultIdentity present, the keychain ends up with
    // StoredIdentity.
    void resolvesStoredState_data()
    {
        QTest::addColumn<QString>("settingsId");
        QTest::addColumn<QString>("vaultId");
        QTest::addColumn<bool>("usableAnchor");
        QTest::addColumn<bool>("withStore");
        QTest::addColumn<bool>("vaultWritesFail");
        QTest::addColumn<bool>("vaultReadsFail");
        QTest::addColumn<QString>("identity"); // empty: a new random one
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("migration");
        QTest::addColumn<QString>("fallbackReason");
        QTest::addColumn<bool>("vaultPersisted");
        QTest::addColumn<bool>("storedInSettings");
        // Once the keychain can be read again: the identity a second resolution gives.
        QTest::addColumn<QString>("recovered");

        QTest::newRow("settings only") << StoredIdentity << QString() << true << true << false << false
                                       << StoredIdentity << "existing-settings"
                                       << "settings-to-vault" << QString() << true << true << QString();
        QTest::newRow("settings and keychain")
            << StoredIdentity << VaultIdentity << true << true << false << false << StoredIdentity
            << "existing-settings"
            << "settings-preserved" << QString() << true << true << QString();
        // The keychain's value is in upper case here while the expected identity is in lower case,
        // so a value from the keychain is brought into canonical form too.
        QTest::newRow("keychain only") << QString() << VaultIdentity.toUpper() << true << true << false
                                       << false << VaultIdentity << "credential-vault"
                                       << "vault-to-settings" << QString() << true << true << QString();
        QTest::newRow("nothing, usable anchor")
            << QString() << QString() << true << true << false << false << DerivedIdentity << MachineIdSource
            << "hardware-derived" << QString() << true << true << QString();
        // A fallback reason does not mean that storing failed. The random identity is reported
        // because of the missing anchor, and it is still written to both stores.
        QTest::newRow("nothing, unusable anchor")
            << QString() << QString() << false << true << false << false << QString() << "random-fallback"
            << "fresh-random"
            << "hardware-anchor-unavailable" << true << true << QString();
        QTest::newRow("keychain writes fail") << StoredIdentity << QString() << true << true << true << false
                                              << StoredIdentity << "existing-settings"
                                              << "settings-to-vault"
                                              << "credential-vault-unavailable" << false << true << QString();
        // Two things go wrong here, and the missing anchor is the reason reported. The failed
        // write shows in vaultPersisted.
        QTest::newRow("no anchor, keychain writes fail")
            << QString() << QString() << false << true << true << false << QString() << "random-fallback"
            << "fresh-random"
            << "hardware-anchor-unavailable" << false << true << QString();
        // Running without a store is no fault: nothing reaches a keychain, yet the fallback reason
        // stays empty.
        QTest::newRow("no store") << QString() << QString() << true << false << false << false
                                  << DerivedIdentity << MachineIdSource << "hardware-derived" << QString()
                                  << false << true << QString();
        QTest::newRow("keychain value that is no identity")
            << QString() << QStringLiteral("damaged") << true << true << false << false << DerivedIdentity
            << MachineIdSource << "hardware-derived" << QString() << true << true << QString();
        // A keychain that cannot be read (a locked keyring) is not an empty one: a random identity
        // made without it is stored nowhere, and the keychain's comes back when it answers.
        QTest::newRow("settings lost, keychain unreadable, no anchor")
            << QString() << VaultIdentity << false << true << false << true << QString() << "random-fallback"
            << "fresh-random"
            << "credential-vault-unavailable" << false << false << VaultIdentity;
        // The machine derives the same identity every time: it is stored, but not in the keychain.
        QTest::newRow("settings lost, keychain unreadable, usable anchor")
            << QString() << VaultIdentity << true << true << false << true << DerivedIdentity
            << MachineIdSource << "hardware-derived"
            << "credential-vault-unavailable" << false << true << DerivedIdentity;
        // The settings store wins over the keychain, as it always does; the copy is still owed.
        QTest::newRow("keychain unreadable, identity in settings")
            << StoredIdentity << VaultIdentity << true << true << false << true << StoredIdentity
            << "existing-settings"
            << "settings-to-vault"
            << "credential-vault-unavailable" << false << true << StoredIdentity;
    }

    void resolvesStoredState()
    {
        QFETCH(QString, settingsId);
        QFETCH(QString, vaultId);
        QFETCH(bool, usableAnchor);
        QFETCH(bool, withStore);
        QFETCH(bool, vaultWritesFail);
        QFETCH(bool, vaultReadsFail);
        QFETCH(QString, identity);
        QFETCH(QString, source);
        QFETCH(QString, migration);
        QFETCH(QString, fallbackReason);
        QFETCH(bool, vaultPersisted);
        QFETCH(bool, storedInSettings);
        QFETCH(QString, recovered);

        QSettings settings(resolveSettingsFile(), QSettings::IniFormat);
        if (!settingsId.isEmpty())
            settings.setValue(QStringLiteral("installationUuid"), settingsId);
        // A recognisable older binding, so the checks below can tell a binding that was rewritten
        // from one that was left alone.
        settings.setValue(QStringLiteral("installationHardwareBinding"), QStringLiteral("earlier-binding"));
        if (!vaultId.isEmpty())
            m_keychain.setValue(QStringLiteral("installationIdentity"), vaultId);
        // Both write operations are made to fail, so a write cannot succeed by creating an item
        // instead of updating one.
        if (vaultWritesFail) {
            m_keychain.fail(Operation::Update, QStringLiteral("The keyring is locked"));
            m_keychain.fail(Operation::Add, QStringLiteral("The keyring is locked"));
        }
        if (vaultReadsFail)
            m_keychain.fail(Operation::Copy, QStringLiteral("The keyring is locked"));
        const auto store = m_keychain.createStore();
        // The unusable anchor has the same form that platformAnchor() returns when neither file
        // gives a value: an empty value and the source "unavailable".
        const HardwareIdentityAnchor anchor =
            usableAnchor ? HardwareIdentityAnchor{MachineId, MachineIdSource}
                         : HardwareIdentityAnchor{QString(), QStringLiteral("unavailable")};

        const auto resolution =
            InstallationIdentity::resolve(settings, withStore ? store.get() : nullptr, anchor);
        // A random identity cannot be known beforehand, so its version and its lower-case form are
        // checked instead of its text.
        if (identity.isEmpty()) {
            QCOMPARE(QUuid::fromString(resolution.identity).version(), QUuid::Random);
            QCOMPARE(resolution.identity, resolution.identity.toLower());
        } else {
            QCOMPARE(resolution.identity, identity);
        }
        QCOMPARE(resolution.source, source);
        QCOMPARE(resolution.migration, migration);
        QCOMPARE(resolution.fallbackReason, fallbackReason);
        QCOMPARE(resolution.vaultPersisted, vaultPersisted);

        QCOMPARE(settings.value(QStringLiteral("installationUuid")).toString(),
                 storedInSettings ? resolution.identity : QString());
        // The binding is replaced only when the identity was stored and the anchor is usable. In
        // the other cases "earlier-binding" must still be there.
        QCOMPARE(settings.value(QStringLiteral("installationHardwareBinding")).toString(),
                 storedInSettings && usableAnchor ? Binding : QStringLiteral("earlier-binding"));
        // The flag records whether the keychain has its copy: true after a successful write, false
        // after a failed one. Without a store, or with an identity that was not saved, the key
        // must be absent and not merely false.
        if (withStore && storedInSettings)
            QCOMPARE(settings.value(QStringLiteral("installationIdentityVaultMigrated")).toBool(),
                     vaultPersisted);
        else
            QVERIFY(!settings.contains(QStringLiteral("installationIdentityVaultMigrated")));
        if (vaultPersisted) {
            QCOMPARE(m_keychain.value(QStringLiteral("installationIdentity")), resolution.identity);
            // Without a usable anchor there is nothing to bind to, so the keychain gets the
            // identity but no binding item.
            QCOMPARE(m_keychain.value(QStringLiteral("installationHardwareBinding")),
                     usableAnchor ? std::optional(Binding) : std::nullopt);
        }
        // The rest concerns the rows with an unreadable keychain. No write may even be attempted
        // there, since it could replace an identity that is present but could not be seen.
        if (!vaultReadsFail)
            return;
        QCOMPARE(m_keychain.calls(Operation::Update), 0);
        QCOMPARE(m_keychain.calls(Operation::Add), 0);
        QCOMPARE(m_keychain.value(QStringLiteral("installationIdentity")), std::optional(vaultId));

        m_keychain.clearFaults();
        // Resolves again from what the first call left behind. Without an anchor the settings are
        // still empty, so VaultIdentity comes back from the keychain. With one, DerivedIdentity is
        // in the settings by now, wins as usual and replaces VaultIdentity in the keychain.
        const auto again = InstallationIdentity::resolve(settings, store.get(), anchor);
        QCOMPARE(again.identity, recovered);
        QCOMPARE(again.fallbackReason, QString());
        QVERIFY(again.vaultPersisted);
        QCOMPARE(m_keychain.value(QStringLiteral("installationIdentity")), std::optional(recovered));
    }

    // The keychain's binding is asked first and the one in the settings serves when the keychain
    // has none. A differing keychain binding gives false even though the settings hold the right
    // one, and no binding at all counts as no match.
    void comparesTheStoredBinding_data()
    {
        QTest::addColumn<QString>("keychainBinding");
        QTest::addColumn<QString>("settingsBinding");
        QTest::addColumn<bool>("match");
        const QString other(64, QLatin1Char('0'));
        QTest::newRow("same in settings") << QString() << Binding << true;
        QTest::newRow("differs in settings") << QString() << other << false;
        QTest::newRow("keychain first") << Binding << other << true;
        QTest::newRow("differs in keychain") << other << Binding << false;
        QTest::newRow("none stored") << QString() << QString() << false;
    }

    void comparesTheStoredBinding()
    {
        QFETCH(QString, keychainBinding);
        QFETCH(QString, settingsBinding);
        QFETCH(bool, match);
        QSettings settings(resolveSettingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("installationUuid"), StoredIdentity);
        if (!settingsBinding.isEmpty())
            settings.setValue(QStringLiteral("installationHardwareBinding"), settingsBinding);
        if (!keychainBinding.isEmpty())
            m_keychain.setValue(QStringLiteral("installationHardwareBinding"), keychainBinding);
        const auto store = m_keychain.createStore();

        const auto resolution =
            InstallationIdentity::resolve(settings, store.get(), {MachineId, MachineIdSource});
        QCOMPARE(resolution.hardwareBindingMatch, match);
        // The match is information only: the stored identity is kept in the rows where the binding
        // differs as well.
        QCOMPARE(resolution.identity, StoredIdentity);
    }

    void identityOnlyInKeychainIsNoFreshInstallation()
    {
        m_keychain.setValue(QStringLiteral("installationIdentity"), VaultIdentity);
        // The settings are empty, yet this is no first installation, because the keychain is
        // consulted before the answer is given. The same call copies the identity into the
        // settings, as the next check shows.
        QVERIFY(!InstallationIdentity::isFirstInstallation());
        const auto settings = quorin::PreferencesStore::open();
        QCOMPARE(settings->value(QStringLiteral("installationUuid")).toString(), VaultIdentity);

        const auto records = identityRecords();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].event, QStringLiteral("device_identity_resolved"));
        QCOMPARE(records[0].field(QStringLiteral("source")), QStringLiteral("credential-vault"));
        QCOMPARE(records[0].field(QStringLiteral("migration")), QStringLiteral("vault-to-settings"));
        QCOMPARE(records[0].fields.value(QStringLiteral("vault_persisted")), QVariant(true));
        verifyOnlyFingerprints(records, VaultIdentity);
    }

    // Three calls leave two records. The first resolves and stores the identity, id() then reads
    // it from the settings, and the last isFirstInstallation() adds nothing. The second record
    // reports a matching binding because the first call stored one for this machine.
    void freshInstallationKeepsItsIdentity()
    {
        QVERIFY(InstallationIdentity::isFirstInstallation());
        QCOMPARE(InstallationIdentity::id(), DerivedIdentity);
        QVERIFY(!InstallationIdentity::isFirstInstallation());

        const auto records = identityRecords();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[0].event, QStringLiteral("device_identity_resolved"));
        QCOMPARE(records[0].field(QStringLiteral("source")), MachineIdSource);
        QCOMPARE(records[0].field(QStringLiteral("migration")), QStringLiteral("hardware-derived"));
        QCOMPARE(records[1].field(QStringLiteral("source")), QStringLiteral("settings-mirror"));
        QCOMPARE(records[1].field(QStringLiteral("migration")), QStringLiteral("vault-migration-complete"));
        QCOMPARE(records[1].fields.value(QStringLiteral("hardware_binding_match")), QVariant(true));
        verifyOnlyFingerprints(records, DerivedIdentity);
    }

    void machineWithoutIdentifierGetsARandomIdentity()
    {
        // Filler text in the first file and no second file leave the machine without a usable
        // anchor.
        writeFile(firstMachineIdFile(), QStringLiteral("To Be Filled By O.E.M."));
        QVERIFY(InstallationIdentity::isFirstInstallation());
        const QString identity = InstallationIdentity::id();
        QCOMPARE(QUuid::fromString(identity).version(), QUuid::Random);

        const auto records = identityRecords();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[0].event, QStringLiteral("device_identity_fallback"));
        QCOMPARE(records[0].level, QStringLiteral("warning"));
        QCOMPARE(records[0].field(QStringLiteral("fallback_reason")),
                 QStringLiteral("hardware-anchor-unavailable"));
        QCOMPARE(records[0].field(QStringLiteral("source")), QStringLiteral("random-fallback"));
        // Both records must carry the fingerprint of the identity that id() returned, which shows
        // that it gave back the one made by isFirstInstallation() and did not draw a new one.
        verifyOnlyFingerprints(records, identity);
    }

    // A file that is missing, empty or unusable passes the turn to the second one, and line breaks
    // are trimmed. Both files report the same source, which matters because the source enters the
    // derivation: the same identifier gives the same identity whichever file it was read from.
    void readsTheMachineIdFiles_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("source");
        const QString first = QStringLiteral("0123456789abcdef0123456789abcdef");
        const QString second = QStringLiteral("fedcba9876543210fedcba9876543210");
        const QString none = QStringLiteral("unavailable");
        QTest::newRow("first file") << first + QLatin1Char('\n') << second << first << MachineIdSource;
        QTest::newRow("first missing") << Missing << second + QLatin1Char('\n') << second << MachineIdSource;
        QTest::newRow("first empty") << QString() << second << second << MachineIdSource;
        QTest::newRow("first unusable")
            << QString(32, QLatin1Char('0')) << second << second << MachineIdSource;
        QTest::newRow("both missing") << Missing << Missing << QString() << none;
        QTest::newRow("both empty") << QString() << QStringLiteral("\n") << QString() << none;
    }

    void readsTheMachineIdFiles()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, value);
        QFETCH(QString, source);
        writeFile(firstMachineIdFile(), first);
        writeFile(secondMachineIdFile(), second);
        // The paths were registered once for the suite, but their contents are rewritten for each
        // row, so the files have to be read at the time of this call.
        const HardwareIdentityAnchor anchor = InstallationIdentity::platformAnchor();
        QCOMPARE(anchor.value, value);
        QCOMPARE(anchor.source, source);
    }

    void vaultCopyRunsOncePerProcess_data()
    {
        QTest::addColumn<bool>("vaultWritesFail");
        QTest::addColumn<QString>("event");
        QTest::newRow("copy succeeds") << false << "device_identity_migrated";
        QTest::newRow("copy fails") << true << "device_identity_fallback";
    }

    // The copy happens once per process, so each case runs in a child process of its own, which
    // checks what was handed to the log; this side checks the stores and the file.
    void vaultCopyRunsOncePerProcess()
    {
        QFETCH(bool, vaultWritesFail);
        QFETCH(QString, event);

        // init() started a logger in this process. It is stopped and its folder removed, so that
        // the file holds the child's records alone when they are counted.
        DiagnosticLogger::shutdown();
        QDir(QFileInfo(DiagnosticLogger::logFilePath()).absolutePath()).removeRecursively();
        {
            // The handle is released at the end of this block, before the child starts. A
            // QSettings writes pending values when it is destroyed, and the child has to find
            // StoredIdentity on disk, with no migrated flag beside it.
            const auto settings = quorin::PreferencesStore::open();
            settings->setValue(QStringLiteral("installationUuid"), StoredIdentity);
        }

        const auto child = quorin::test::ChildProcess::runSelf(
            {{QString::fromLatin1(ChildVariable), QStringLiteral("vault-copy")},
             {QString::fromLatin1(MachineIdVariable), firstMachineIdFile()},
             {QString::fromLatin1(VaultVariable),
              vaultWritesFail ? QStringLiteral("fails") : QStringLiteral("works")}});
        QVERIFY2(child.succeeded, child.output.constData());

        const auto settings = quorin::PreferencesStore::open();
        settings->sync();
        // A failed copy leaves the flag false, so the copy is still owed. The binding in the
        // settings is expected in both cases, as it does not depend on the keychain.
        QCOMPARE(settings->value(QStringLiteral("installationIdentityVaultMigrated")).toBool(),
                 !vaultWritesFail);
        QCOMPARE(settings->value(QStringLiteral("installationHardwareBinding")).toString(), Binding);

        const auto inFile = identityRecordsInFile();
        // The child reads the identity three times and copies it once, which makes the four
        // records checked below.
        QCOMPARE(LogLineParser::withEvent(inFile, QStringLiteral("device_identity_resolved")).size(), 3);
        QCOMPARE(LogLineParser::withEvent(inFile, event).size(), 1);
        verifyFileHoldsOnlyFingerprints(4, StoredIdentity);
    }

    // An identity made while the keychain cannot be read lasts one process and is stored nowhere
    // (the child checks that); the next process finds the keychain's identity again.
    void identityMadeWithoutTheKeychainLastsTheProcess()
    {
        writeFile(firstMachineIdFile(), QStringLiteral("To Be Filled By O.E.M."));
        const auto child = quorin::test::ChildProcess::runSelf(
            {{QString::fromLatin1(ChildVariable), QStringLiteral("unreadable-vault")},
             {QString::fromLatin1(MachineIdVariable), firstMachineIdFile()}});
        QVERIFY2(child.succeeded, child.output.constData());
        QVERIFY(!quorin::PreferencesStore::open()->contains(QStringLiteral("installationUuid")));

        // The child's keychain lived in its own memory and is gone. This process plays the next
        // one, so the identity is put into its keychain here, this time readable.
        m_keychain.setValue(QStringLiteral("installationIdentity"), VaultIdentity);
        QVERIFY(!InstallationIdentity::isFirstInstallation());
        QCOMPARE(InstallationIdentity::id(), VaultIdentity);
    }
};

// The child side of vaultCopyRunsOncePerProcess: a process whose flag has never been set.
class tst_InstallationIdentityVaultCopy : public QObject
{
    Q_OBJECT

private:
    // Linux lists one directory per thread under /proc/self/task. Where that folder does not exist
    // the result is 0 before and after, and the wait for the thread to end is over at once.
    static int runningThreads()
    {
        return int(
            QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    }

private Q_SLOTS:
    void repeatedReadsStartOneCopy()
    {
        setUpApplication();
        InstallationIdentity::setMachineIdFilesForTesting({qEnvironmentVariable(MachineIdVariable)});
        InMemoryKeychain keychain;
        keychain.installAsNative();
        const bool failing = qEnvironmentVariable(VaultVariable) == QLatin1String("fails");
        if (failing) {
            keychain.fail(Operation::Update, QStringLiteral("The keyring is locked"));
            keychain.fail(Operation::Add, QStringLiteral("The keyring is locked"));
        }
        LogRecorder log;
        DiagnosticLogger::initialize();
        // Counted after the logger has started, so a thread of its own would be in both counts.
        // For the same reason the wait for this number comes before the logger is shut down.
        const int threadsBefore = runningThreads();
        // The copy waits inside its first keychain write, so it cannot set the flag between two
        // reads: every read finds it unset and would start a copy of its own without the guard.
        keychain.holdWrites();

        // The reads return while the copy is still blocked, so id() does not wait for the keychain
        // write.
        for (int call = 0; call < 3; ++call)
            QCOMPARE(InstallationIdentity::id(), StoredIdentity);
        // Waits until the copy has reached its write before letting it go on. Exactly one write
        // may be held, as a second copy would add another.
        QTRY_COMPARE_WITH_TIMEOUT(keychain.heldWrites(), 1, 60000);
        keychain.releaseWrites();

        const QString copyEvent =
            failing ? QStringLiteral("device_identity_fallback") : QStringLiteral("device_identity_migrated");
        QTRY_COMPARE_WITH_TIMEOUT(log.withEvent(copyEvent).size(), 1, 60000);
        // The copy's thread ends on its own; the process must not end before it.
        QTRY_COMPARE_WITH_TIMEOUT(runningThreads(), threadsBefore, 60000);
        DiagnosticLogger::shutdown();

        const auto records = log.inCategory(QStringLiteral("identity"));
        QCOMPARE(records.size(), 4);
        // The copy logs from its own thread, so its record may come before the later reads' records.
        const auto reads = log.withEvent(QStringLiteral("device_identity_resolved"));
        // All three reads report the migration as scheduled, although just one of them started the
        // copy.
        QCOMPARE(reads.size(), 3);
        // The copy was held inside its keychain write until the reads were done, so every read
        // found the flag unset.
        for (const auto &read : reads) {
            QCOMPARE(read.field(QStringLiteral("source")), QStringLiteral("settings-mirror"));
            QCOMPARE(read.field(QStringLiteral("migration")), QStringLiteral("vault-migration-scheduled"));
            QCOMPARE(read.fields.value(QStringLiteral("vault_persisted")), QVariant(false));
        }
        const auto copy = log.withEvent(copyEvent).first();
        QCOMPARE(copy.event, copyEvent);
        QCOMPARE(copy.level, failing ? QStringLiteral("warning") : QStringLiteral("info"));
        QCOMPARE(copy.field(QStringLiteral("source")), QStringLiteral("settings-mirror"));
        QCOMPARE(copy.field(QStringLiteral("migration")), QStringLiteral("asynchronous-vault-write"));
        QCOMPARE(copy.fields.value(QStringLiteral("vault_persisted")), QVariant(!failing));
        QCOMPARE(copy.field(QStringLiteral("fallback_reason")),
                 failing ? QStringLiteral("credential-vault-unavailable") : QString());
        for (const auto &record : records)
            QCOMPARE(record.field(QStringLiteral("identity_fp")),
                     DiagnosticLogger::fingerprint(StoredIdentity));

        // One copy: one write of the identity and one of the binding.
        QCOMPARE(keychain.calls(Operation::Update), 2);
        // The update count above is two in the failing run as well, so the binding is still tried
        // after the identity was refused. The stored values can be compared only where the writes
        // went through.
        if (!failing) {
            QCOMPARE(keychain.value(QStringLiteral("installationIdentity")), StoredIdentity);
            QCOMPARE(keychain.value(QStringLiteral("installationHardwareBinding")), Binding);
        }
    }
};

// The child side of identityMadeWithoutTheKeychainLastsTheProcess: a process that has not
// resolved an identity yet, whose keychain holds one but cannot be read.
class tst_InstallationIdentityUnreadableVault : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void oneIdentityForTheProcessAndNothingStored()
    {
        setUpApplication();
        InstallationIdentity::setMachineIdFilesForTesting({qEnvironmentVariable(MachineIdVariable)});
        InMemoryKeychain keychain;
        keychain.installAsNative();
        keychain.setValue(QStringLiteral("installationIdentity"), VaultIdentity);
        // Copy is the read operation. The identity is put in place first, so the keychain holds
        // one that a lookup cannot get at.
        keychain.fail(Operation::Copy, QStringLiteral("The keyring is locked"));
        LogRecorder log;
        DiagnosticLogger::initialize();

        // With empty settings and a keychain that cannot be read, the process answers that this is
        // a first installation, although an identity exists.
        QVERIFY(InstallationIdentity::isFirstInstallation());
        const QString identity = InstallationIdentity::id();
        QCOMPARE(QUuid::fromString(identity).version(), QUuid::Random);
        // Nothing has been stored, so the equal result must come from what the process remembers.
        // A new random identity for each call would differ.
        QCOMPARE(InstallationIdentity::id(), identity);
        // The keychain answers again: this process keeps what it already handed out.
        keychain.clearFaults();
        QCOMPARE(InstallationIdentity::id(), identity);
        DiagnosticLogger::shutdown();

        QVERIFY(!quorin::PreferencesStore::open()->contains(QStringLiteral("installationUuid")));
        QCOMPARE(keychain.value(QStringLiteral("installationIdentity")), std::optional(VaultIdentity));
        // The counts cover the whole run, including the call made after the keychain could be read
        // again. Even then the temporary identity is not written over the one in the keychain.
        QCOMPARE(keychain.calls(Operation::Update), 0);
        QCOMPARE(keychain.calls(Operation::Add), 0);
        const auto records = log.inCategory(QStringLiteral("identity"));
        // One record for isFirstInstallation() and one for each of the three id() calls. The last
        // call was made with a readable keychain and still reports the fallback, since the
        // identity it returns is the one made without it.
        QCOMPARE(records.size(), 4);
        for (const auto &record : records) {
            QCOMPARE(record.event, QStringLiteral("device_identity_fallback"));
            QCOMPARE(record.field(QStringLiteral("fallback_reason")),
                     QStringLiteral("credential-vault-unavailable"));
            QCOMPARE(record.field(QStringLiteral("identity_fp")), DiagnosticLogger::fingerprint(identity));
        }
    }
};

// Runs one suite per process. With the variable unset the main suite runs, and its tests start
// this program again with the variable set, which leads to one of the child suites. A new child
// suite needs a value of its own here, otherwise the child would run the main suite and start
// children in turn.
int main(int argc, char *argv[])
{
    // Created before any suite, because the settings names are application-wide and the waiting
    // checks process events.
    QCoreApplication application(argc, argv);
    const QString child = qEnvironmentVariable(ChildVariable);
    if (child == QLatin1String("vault-copy")) {
        tst_InstallationIdentityVaultCopy vaultCopy;
        return QTest::qExec(&vaultCopy, argc, argv);
    }
    if (child == QLatin1String("unreadable-vault")) {
        tst_InstallationIdentityUnreadableVault unreadableVault;
        return QTest::qExec(&unreadableVault, argc, argv);
    }
    tst_InstallationIdentity test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_InstallationIdentity.moc"
