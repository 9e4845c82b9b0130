/*
 * Registers the controllers once and holds the result against a hand-written table of names,
 * meta-objects and lifetimes. initTestCase keeps the returned list and a map from QML name to type
 * id, and the order and singleton tests depend on both, so it has to run before them. Data
 * functions turn the table into rows, tagged by QML name, and the process-wide rows are then
 * looked up by that tag among the objects instance() returns. Engines are created and destroyed
 * inside the tests, which is how a singleton that outlives its engine is told from one that goes
 * with it.
 */
#include "app/LectureIntent.h"
#include "app/SettingsCategory.h"
#include "app/SettingsController.h"
#include "app/UiPerformanceTracker.h"
#include "app/startup/ControllerRegistration.h"
#include "downloads/DownloadManager.h"
#include "learning/CourseController.h"
#include "learning/CourseOutlineRules.h"
#include "learning/CourseResourceRules.h"
#include "learning/EnrollmentCatalogue.h"
#include "learning/HistoryManager.h"
#include "learning/LearningProgressController.h"
#include "learning/NotificationsController.h"
#include "net/NetworkManager.h"
#include "net/PhoneNumberFormatter.h"
#include "net/ProfileController.h"
#include "net/ResetPasswordController.h"
#include "net/ServerTime.h"
#include "net/SignupController.h"
#include "net/UserIdentityController.h"
#include "pdf/PdfController.h"
#include "playback/HeadphoneMonitor.h"
#include "playback/StreamController.h"
#include "quiz/QuizController.h"
#include "quiz/QuizSubmissionOutbox.h"
#include "testsupport/InMemoryKeychain.h"
#include "update/ChangelogController.h"
#include "update/UpdateController.h"

#include <QGuiApplication>
#include <QHash>
#include <QMetaClassInfo>
#include <QPointer>
#include <QQmlEngine>
#include <QTest>
#include <memory>

using quorin::RegisteredController;

namespace {

// The lifetime a registration promises. ProcessWide is one C++ object that all engines share and
// none destroys, PerEngine is a separate singleton in each engine that dies with it, and Creatable
// is no singleton, so its class must carry no QML.Singleton entry.
enum class Kind { ProcessWide, PerEngine, Creatable };

// Holds bare pointers: the names are string literals and the meta-objects are static, so both stay
// valid for the whole run.
struct Expected
{
    const char *qmlName;
    const QMetaObject *metaObject;
    Kind kind;
};

// The module's registrations, in the order they are made.
const QList<Expected> &expectedRegistrations()
{
    // The order of rows counts, because the names are compared in sequence with what was
    // registered. A new registration needs its row at the same position, and a ProcessWide one
    // needs an entry in processWideObjects() as well, or its lookup there yields null and the test
    // fails.
    static const QList<Expected> table = {
        {"NetworkManager", &NetworkManager::staticMetaObject, Kind::ProcessWide},
        {"SignupController", &SignupController::staticMetaObject, Kind::ProcessWide},
        {"ResetPasswordController", &ResetPasswordController::staticMetaObject, Kind::ProcessWide},
        {"SettingsController", &SettingsController::staticMetaObject, Kind::ProcessWide},
        {"NotificationsController", &NotificationsController::staticMetaObject, Kind::PerEngine},
        {"ProfileController", &ProfileController::staticMetaObject, Kind::Creatable},
        {"CourseController", &CourseController::staticMetaObject, Kind::Creatable},
        {"QuizController", &QuizController::staticMetaObject, Kind::Creatable},
        {"QuizSubmissions", &QuizSubmissionOutbox::staticMetaObject, Kind::ProcessWide},
        {"ServerTime", &ServerTime::staticMetaObject, Kind::ProcessWide},
        {"StreamController", &StreamController::staticMetaObject, Kind::ProcessWide},
        {"DownloadManager", &DownloadManager::staticMetaObject, Kind::ProcessWide},
        {"PdfController", &PdfController::staticMetaObject, Kind::ProcessWide},
        {"HistoryManager", &HistoryManager::staticMetaObject, Kind::ProcessWide},
        {"UserIdentity", &UserIdentityController::staticMetaObject, Kind::ProcessWide},
        {"LearningProgress", &LearningProgressController::staticMetaObject, Kind::ProcessWide},
        {"UpdateController", &UpdateController::staticMetaObject, Kind::ProcessWide},
        {"ChangelogController", &ChangelogController::staticMetaObject, Kind::ProcessWide},
        {"PhoneNumberFormatter", &PhoneNumberFormatter::staticMetaObject, Kind::PerEngine},
        {"CourseOutlineRules", &CourseOutlineRules::staticMetaObject, Kind::PerEngine},
        {"CourseResourceRules", &CourseResourceRules::staticMetaObject, Kind::PerEngine},
        {"EnrollmentCatalogue", &EnrollmentCatalogue::staticMetaObject, Kind::PerEngine},
        {"HeadphoneMonitor", &HeadphoneMonitor::staticMetaObject, Kind::ProcessWide},
        {"UiPerformance", &UiPerformanceTracker::staticMetaObject, Kind::ProcessWide},
        {"LectureIntent", &quorin::LectureIntent::staticMetaObject, Kind::ProcessWide},
        {"SettingsCategory", &quorin::SettingsCategory::staticMetaObject, Kind::Creatable},
    };
    return table;
}

// What each process-wide registration must hand out: the object the program itself uses.
QHash<QString, QObject *> processWideObjects()
{
    // Keyed by QML name, which is not always the class name: "QuizSubmissions" is
    // QuizSubmissionOutbox and "UserIdentity" is UserIdentityController. A key spelled after the
    // class would not be found by the row's tag.
    return {
        {QStringLiteral("NetworkManager"), NetworkManager::instance()},
        {QStringLiteral("SignupController"), SignupController::instance()},
        {QStringLiteral("ResetPasswordController"), ResetPasswordController::instance()},
        {QStringLiteral("SettingsController"), SettingsController::instance()},
        {QStringLiteral("QuizSubmissions"), QuizSubmissionOutbox::instance()},
        {QStringLiteral("ServerTime"), ServerTime::instance()},
        {QStringLiteral("StreamController"), StreamController::instance()},
        {QStringLiteral("DownloadManager"), DownloadManager::instance()},
        {QStringLiteral("PdfController"), PdfController::instance()},
        {QStringLiteral("HistoryManager"), HistoryManager::instance()},
        {QStringLiteral("UserIdentity"), UserIdentityController::instance()},
        {QStringLiteral("LearningProgress"), LearningProgressController::instance()},
        {QStringLiteral("UpdateController"), UpdateController::instance()},
        {QStringLiteral("ChangelogController"), ChangelogController::instance()},
        {QStringLiteral("HeadphoneMonitor"), HeadphoneMonitor::instance()},
        {QStringLiteral("UiPerformance"), UiPerformanceTracker::instance()},
        {QStringLiteral("LectureIntent"), quorin::LectureIntent::instance()},
    };
}

// An absent entry comes back as a null string, so a caller can demand absence by comparing with
// QString(). The index lookup also searches base classes, so an inherited entry counts as present.
QString classInfo(const QMetaObject *metaObject, const char *name)
{
    const int index = metaObject->indexOfClassInfo(name);
    return index < 0 ? QString() : QString::fromLatin1(metaObject->classInfo(index).value());
}

} // namespace

class tst_ControllerRegistration : public QObject
{
    Q_OBJECT

private:
    // A member and not a local of initTestCase, so the installed keychain lives as long as the
    // test object.
    quorin::test::InMemoryKeychain m_keychain;
    QList<RegisteredController> m_registered;
    QHash<QString, int> m_typeIds;

    // Shared by the data functions of both singleton tests. A name that was not registered gets
    // the id -1, so its row still appears and fails in the test instead of silently dropping out.
    void addRows(Kind kind)
    {
        QTest::addColumn<int>("typeId");
        QTest::addColumn<const QMetaObject *>("metaObject");
        for (const Expected &expected : expectedRegistrations()) {
            if (expected.kind == kind)
                QTest::newRow(expected.qmlName)
                    << m_typeIds.value(QString::fromLatin1(expected.qmlName), -1) << expected.metaObject;
        }
    }

private Q_SLOTS:
    // Qt Test calls this once, ahead of the tests and their data functions, so m_typeIds is filled
    // by the time addRows() reads it.
    void initTestCase()
    {
        // A default-constructed QSettings derives its location from these two names, so they are
        // set before registration can bring any controller to life.
        QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
        QCoreApplication::setApplicationName(QStringLiteral("desktop"));
        // The process-wide REST client reads its tokens; never from a real keychain here.
        m_keychain.installAsNative();
        m_registered = quorin::registerControllers();
        for (const RegisteredController &controller : std::as_const(m_registered))
            m_typeIds.insert(controller.qmlName, controller.typeId);
    }

    void registrationsAreMadeInOrderUnderTheModule()
    {
        // Both name lists are compared whole, so a missing, an additional or a swapped
        // registration fails alike.
        QStringList names;
        for (const RegisteredController &controller : std::as_const(m_registered))
            names.append(controller.qmlName);
        QStringList expectedNames;
        for (const Expected &expected : expectedRegistrations())
            expectedNames.append(QString::fromLatin1(expected.qmlName));
        QCOMPARE(names, expectedNames);

        // Starting at -1 accepts 0 as a first id but rejects -1, which QML registration returns on
        // failure. Ids must rise strictly but may leave gaps: 40, 43, 44 passes, while 40, 40 or
        // 40, 39 fails.
        int previous = -1;
        for (const RegisteredController &controller : std::as_const(m_registered)) {
            QVERIFY2(controller.typeId > previous, qPrintable(controller.qmlName));
            // Finding the id again by module, version and name proves that the type was registered
            // under exactly these, which the returned list alone could not show.
            QCOMPARE(qmlTypeId("Quorin.Controllers", 1, 0, qPrintable(controller.qmlName)),
                     controller.typeId);
            previous = controller.typeId;
        }
    }

    void classInformationAgreesWithTheRegistration_data()
    {
        QTest::addColumn<const QMetaObject *>("metaObject");
        QTest::addColumn<QString>("qmlName");
        // True for ProcessWide and PerEngine alike: the class information says that a type is a
        // singleton, not how long its object lives.
        QTest::addColumn<bool>("singleton");
        for (const Expected &expected : expectedRegistrations())
            QTest::newRow(expected.qmlName) << expected.metaObject << QString::fromLatin1(expected.qmlName)
                                            << (expected.kind != Kind::Creatable);
    }

    void classInformationAgreesWithTheRegistration()
    {
        QFETCH(const QMetaObject *, metaObject);
        QFETCH(QString, qmlName);
        QFETCH(bool, singleton);
        QCOMPARE(classInfo(metaObject, "QML.Element"), qmlName);
        // For a creatable type the entry has to be missing, so a value of "false" would fail here
        // just as "true" would.
        QCOMPARE(classInfo(metaObject, "QML.Singleton"), singleton ? QStringLiteral("true") : QString());
    }

    void processWideSingletonsAreTheProgramsOwnObjects_data() { addRows(Kind::ProcessWide); }

    void processWideSingletonsAreTheProgramsOwnObjects()
    {
        QFETCH(int, typeId);
        QFETCH(const QMetaObject *, metaObject);
        // The row's tag is the QML name given by addRows(). A name without an entry yields a null
        // pointer, which the next check catches.
        QObject *const programs = processWideObjects().value(QString::fromUtf8(QTest::currentDataTag()));
        QVERIFY(programs);
        // Compares the address of the meta-object, so an instance of a subclass would not pass.
        QCOMPARE(programs->metaObject(), metaObject);

        // Held by pointer so that it can be destroyed halfway through, while the second engine is
        // still alive.
        auto first = std::make_unique<QQmlEngine>();
        QObject *const seen = first->singletonInstance<QObject *>(typeId);
        QCOMPARE(seen, programs);
        // With JavaScript ownership the garbage collector could delete an object that C++ code
        // still uses, so the ownership is checked here and again after the first engine is gone.
        QCOMPARE(QJSEngine::objectOwnership(seen), QJSEngine::CppOwnership);
        QQmlEngine second;
        QCOMPARE(second.singletonInstance<QObject *>(typeId), programs);

        // QPointer turns null when its object is destroyed, so survival can be tested without
        // touching a dangling pointer.
        const QPointer<QObject> survivor(seen);
        first.reset();
        QVERIFY(!survivor.isNull());
        QCOMPARE(QJSEngine::objectOwnership(survivor), QJSEngine::CppOwnership);
    }

    void perEngineSingletonsLiveAndDieWithTheirEngine_data() { addRows(Kind::PerEngine); }

    void perEngineSingletonsLiveAndDieWithTheirEngine()
    {
        QFETCH(int, typeId);
        QFETCH(const QMetaObject *, metaObject);

        auto first = std::make_unique<QQmlEngine>();
        const QPointer<QObject> ofFirst = first->singletonInstance<QObject *>(typeId);
        QVERIFY(ofFirst);
        QCOMPARE(ofFirst->metaObject(), metaObject);
        // No parent means that the deletion seen further down can't come from a parent object.
        QCOMPARE(ofFirst->parent(), nullptr);
        // Asking the same engine again must return the existing object, not build another.
        QCOMPARE(first->singletonInstance<QObject *>(typeId), ofFirst.data());

        QQmlEngine second;
        const QPointer<QObject> ofSecond = second.singletonInstance<QObject *>(typeId);
        QVERIFY(ofSecond);
        // Both objects are alive at this point, so different addresses really mean two objects and
        // not memory used again.
        QVERIFY(ofSecond != ofFirst);

        // Ends the first engine while the second still runs: the first one's object must go and
        // the other must stay.
        first.reset();
        QVERIFY(ofFirst.isNull());
        QVERIFY(!ofSecond.isNull());
    }

    // Unlike the row-by-row test, this one loads all process-wide singletons into a single engine
    // and destroys them together, so trouble between controllers during teardown would show.
    void destroyingAnEngineLeavesEveryProcessWideController()
    {
        auto engine = std::make_unique<QQmlEngine>();
        QList<QPointer<QObject>> seen;
        for (const Expected &expected : expectedRegistrations()) {
            // The engine has to be asked for a singleton before it holds it; without this request
            // its destruction would prove nothing about that controller.
            if (expected.kind == Kind::ProcessWide)
                seen.append(engine->singletonInstance<QObject *>(m_typeIds.value(expected.qmlName)));
        }
        engine.reset();
        const QList<QObject *> programs = processWideObjects().values();
        // Equal counts catch a process-wide controller that was entered in just one of the two
        // tables.
        QCOMPARE(seen.size(), programs.size());
        for (const QPointer<QObject> &controller : std::as_const(seen)) {
            QVERIFY(!controller.isNull());
            QVERIFY(programs.contains(controller.data()));
        }
    }

    void pointerAndListTypesAreKnown_data()
    {
        // The types are given as text because the lookup is by name at run time, and it finds a
        // class of the program only if something has registered it. The list names cover types
        // used for QML list properties.
        QTest::addColumn<QByteArray>("typeName");
        QTest::newRow("singleton") << QByteArray("NetworkManager*");
        QTest::newRow("per-engine singleton") << QByteArray("PhoneNumberFormatter*");
        QTest::newRow("creatable") << QByteArray("CourseController*");
        QTest::newRow("creatable list") << QByteArray("QQmlListProperty<CourseController>");
        QTest::newRow("another creatable list") << QByteArray("QQmlListProperty<QuizController>");
    }

    void pointerAndListTypesAreKnown()
    {
        QFETCH(QByteArray, typeName);
        QVERIFY(QMetaType::fromName(typeName).isValid());
    }
};

// Creates the application object before the test object; a QQmlEngine can't be constructed without
// one.
QTEST_MAIN(tst_ControllerRegistration)
#include "tst_ControllerRegistration.moc"
