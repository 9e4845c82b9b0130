/*
 * Makes the C++ controllers available to QML and records the type id of each registration. The
 * Registrar offers three lifetimes: one object for the process, one per engine, or as many as QML
 * creates; classes with a factory of their own pass it to singleton() directly. Registering builds
 * no controller: Qt calls a singleton's factory when an engine first needs the object.
 */
#include "app/startup/ControllerRegistration.h"

#include "app/LectureIntent.h"
#include "app/ProgramOwnership.h"
#include "app/SettingsCategory.h"
#include "app/SettingsController.h"
#include "app/UiPerformanceTracker.h"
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
#include "update/ChangelogController.h"
#include "update/UpdateController.h"

#include <QQmlEngine>

namespace quorin {
namespace {

// QML imports must match this name and version, which the registrations below share.
constexpr const char *kModule = "Quorin.Controllers";
constexpr int kMajor = 1;
constexpr int kMinor = 0;

// The engine arguments are ignored: every engine sees the one process-wide object.
template<typename Controller>
QObject *processWideInstance(QQmlEngine *, QJSEngine *)
{
    // An engine deletes what a singleton factory returns unless the object is marked as owned by
    // C++. An instance such as UiPerformanceTracker's is a function-local static, which no engine
    // may delete, so it passes through ownedByProgram().
    return ownedByProgram(Controller::instance());
}

// A new object for each engine that asks; without a parent, so the engine owns and deletes it.
template<typename Controller>
QObject *perEngineInstance(QQmlEngine *, QJSEngine *)
{
    return new Controller();
}

// Builds its records in the engine that asks; without a parent, so the engine owns and deletes it.
QObject *outlineRulesForEngine(QQmlEngine *engine, QJSEngine *)
{
    return new CourseOutlineRules(engine);
}

// Pairs each Qt registration with a record of it, so the returned list follows the order of the
// calls.
class Registrar
{
public:
    // The caller names the controller, while the factory's type is deduced, so class factories and
    // the helper templates above both fit.
    template<typename Controller, typename Factory>
    void singleton(const char *name, Factory factory)
    {
        add(name, qmlRegisterSingletonType<Controller>(kModule, kMajor, kMinor, name, factory));
    }

    template<typename Controller>
    void processWide(const char *name)
    {
        // Needs a static instance() in the controller.
        singleton<Controller>(name, processWideInstance<Controller>);
    }

    template<typename Controller>
    void perEngine(const char *name)
    {
        // Needs a default constructor, as the factory passes no arguments. State kept in such an
        // object is not shared between engines.
        singleton<Controller>(name, perEngineInstance<Controller>);
    }

    template<typename Controller>
    void creatable(const char *name)
    {
        // Not a singleton: each use of the type in QML makes a separate object, so this too needs
        // a default constructor.
        add(name, qmlRegisterType<Controller>(kModule, kMajor, kMinor, name));
    }

    [[nodiscard]] QList<RegisteredController> registered() const { return m_registered; }

private:
    // The name is copied into a QString, so the record does not depend on the caller's pointer.
    void add(const char *name, int typeId) { m_registered.append({QString::fromLatin1(name), typeId}); }

    QList<RegisteredController> m_registered;
};

} // namespace

QList<RegisteredController> registerControllers()
{
    Registrar registrar;
    registrar.singleton<NetworkManager>("NetworkManager", &NetworkManager::create);
    registrar.singleton<SignupController>("SignupController", &SignupController::create);
    registrar.singleton<ResetPasswordController>("ResetPasswordController", &ResetPasswordController::create);
    registrar.processWide<SettingsController>("SettingsController");
    registrar.perEngine<NotificationsController>("NotificationsController");
    registrar.creatable<ProfileController>("ProfileController");
    registrar.creatable<CourseController>("CourseController");
    registrar.creatable<QuizController>("QuizController");
    // QML finds a type by this string, which may differ from the class name, as here and for
    // UserIdentity, LearningProgress and UiPerformance. Changing the string breaks the QML that
    // uses it; renaming the class does not.
    registrar.singleton<QuizSubmissionOutbox>("QuizSubmissions", &QuizSubmissionOutbox::create);
    registrar.singleton<ServerTime>("ServerTime", &ServerTime::create);
    registrar.processWide<StreamController>("StreamController");
    registrar.processWide<DownloadManager>("DownloadManager");
    registrar.processWide<PdfController>("PdfController");
    registrar.processWide<HistoryManager>("HistoryManager");
    registrar.singleton<UserIdentityController>("UserIdentity", &UserIdentityController::create);
    registrar.singleton<LearningProgressController>("LearningProgress", &LearningProgressController::create);
    registrar.processWide<UpdateController>("UpdateController");
    registrar.processWide<ChangelogController>("ChangelogController");
    registrar.perEngine<PhoneNumberFormatter>("PhoneNumberFormatter");
    // Uses its own factory because the constructor is given the engine, which perEngine() would
    // not pass on.
    registrar.singleton<CourseOutlineRules>("CourseOutlineRules", outlineRulesForEngine);
    registrar.perEngine<CourseResourceRules>("CourseResourceRules");
    registrar.perEngine<EnrollmentCatalogue>("EnrollmentCatalogue");
    registrar.processWide<HeadphoneMonitor>("HeadphoneMonitor");
    registrar.processWide<UiPerformanceTracker>("UiPerformance");
    registrar.processWide<LectureIntent>("LectureIntent");
    registrar.creatable<SettingsCategory>("SettingsCategory");
    // Returned by value, so the list outlives the local registrar.
    return registrar.registered();
}

} // namespace quorin
