/*
 * Supplies the choices of the sign-up form and sends the registration. The data narrows in steps:
 * fetchInstitutions loads the full list, selectStage copies one education level out of it, and
 * selectInstitution reads the years from that copy. Loading and registering share one busy flag
 * and one stored failure, so neither starts while the other is outstanding. Both answers pass
 * through finishedWithFailure before their content is looked at.
 */
#include "net/SignupController.h"

#include "app/ProgramOwnership.h"
#include "net/ControllerRequest.h"
#include "net/NetworkManager.h"
#include "net/ProfileContract.h"

#include <QJsonObject>
#include <QVariantMap>

namespace {

const QString kInstitutionsPath = QStringLiteral("institutions");
const QString kSignupPath = QStringLiteral("auth/signup");

} // namespace

SignupController::SignupController(QObject *parent)
    : QObject(parent)
{
}

SignupController *SignupController::instance()
{
    static SignupController controller;
    return &controller;
}

SignupController *SignupController::create(QQmlEngine *, QJSEngine *)
{
    return quorin::ownedByProgram(instance());
}

void SignupController::setLoading(bool loading)
{
    // An unchanged value emits nothing, so isLoadingChanged always stands for a real change.
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

// Announced every time, changed or not, so the form hears of every attempt's outcome.
void SignupController::reject(const AppFailure &failure, FailureSignal signal)
{
    m_failure = failure;
    Q_EMIT failureChanged();
    Q_EMIT(this->*signal)(m_failure);
}

// Ends the busy state whatever the outcome, then returns true if the failure has been stored and
// announced; the handler must then stop. An empty failure code means the request succeeded.
bool SignupController::finishedWithFailure(const NetworkFailure &failure, FailureSignal signal)
{
    setLoading(false);
    if (failure.failure.code.isEmpty())
        return false;
    reject(failure.failure, signal);
    return true;
}

// Institutions

void SignupController::fetchInstitutions()
{
    if (m_isLoading)
        return;
    setLoading(true);
    quorin::sendForController(this, NetworkManager::HttpMethod::Get, kInstitutionsPath, QJsonObject(),
                              &SignupController::handleInstitutionsAnswer,
                              ProfileContract::institutionsAnswerRules());
}

void SignupController::handleInstitutionsAnswer(const QJsonDocument &answer, const NetworkFailure &failure)
{
    if (finishedWithFailure(failure, &SignupController::institutionsError))
        return;
    // A successful load clears whatever failure was stored, including one left by a refused
    // registration.
    m_failure = AppFailure();
    Q_EMIT failureChanged();
    // Reached only on success, so a failed reload keeps the institutions loaded before.
    m_allInstitutions = ProfileContract::parseInstitutions(answer);
    // Until a level is chosen the form shows no institutions, so there is nothing to rebuild.
    if (!m_selectedStage.isEmpty())
        selectStage(m_selectedStage);
}

void SignupController::selectStage(const QString &stage)
{
    // Remembered so that a choice made before the institutions arrive still takes effect: the list
    // is empty at first, and handleInstitutionsAnswer calls this again with the same stage to fill
    // it.
    m_selectedStage = stage;
    // Rebuilt from the full list each time, so switching from one level to another and back loses
    // nothing.
    m_institutions.clear();
    for (const QVariant &record : std::as_const(m_allInstitutions)) {
        // The match is exact, case included. A record without an educationLevel reads as an empty
        // string and so appears under no named level.
        if (record.toMap().value(QStringLiteral("educationLevel")).toString() == stage)
            m_institutions.append(record);
    }
    Q_EMIT institutionsChanged();
}

void SignupController::selectInstitution(const QString &instId)
{
    // Emptied first, so an id that is not found leaves no years of the previous institution
    // behind; the signal below goes out in that case too.
    m_academicYears.clear();
    // Looked up among the chosen level's institutions only, so one of another level cannot be
    // picked by its id.
    for (const QVariant &record : std::as_const(m_institutions)) {
        if (record.toMap().value(QStringLiteral("id")).toString() == instId) {
            m_academicYears = ProfileContract::yearsForInstitution(m_institutions, instId);
            break;
        }
    }
    Q_EMIT academicYearsChanged();
}

// Registration

void SignupController::registerUser(const QString &fullName, const QString &nickname,
                                    const QString &mobileNumber, const QString &password,
                                    const QString &confirmPassword, const QString &instId,
                                    const QString &yearId)
{
    if (m_isLoading)
        return;
    // Checked before the busy flag goes up, so a refusal needs no setLoading(false) and sends
    // nothing. The two passwords are not compared here; both go out in the body.
    if (!ProfileContract::isValidNickname(nickname)) {
        // Worded after the rule that is checked, the one the profile editor applies too.
        reject(AppFailure::local(QStringLiteral("NICKNAME_INVALID"),
                                 tr("Nickname must contain 1–64 characters."), QStringLiteral("validation"),
                                 false),
               &SignupController::registerError);
        return;
    }
    setLoading(true);
    // Only the two names are trimmed: " Ann " goes out as "Ann". The passwords keep their spaces,
    // since these may be part of what the user chose.
    const QJsonObject body{
        {QStringLiteral("fullName"), fullName.trimmed()},
        {QStringLiteral("nickname"), nickname.trimmed()},
        {QStringLiteral("mobileNumber"), mobileNumber},
        {QStringLiteral("password"), password},
        {QStringLiteral("confirmPassword"), confirmPassword},
        {QStringLiteral("institutionId"), instId},
        {QStringLiteral("yearId"), yearId},
        {QStringLiteral("deviceType"), QStringLiteral("DESKTOP")},
        {QStringLiteral("deviceId"), NetworkManager::instance()->getDeviceId()},
    };
    quorin::sendForController(this, NetworkManager::HttpMethod::Post, kSignupPath, body,
                              &SignupController::handleRegistrationAnswer);
}

void SignupController::handleRegistrationAnswer(const QJsonDocument &answer, const NetworkFailure &failure)
{
    if (finishedWithFailure(failure, &SignupController::registerError))
        return;
    // Only the JSON value true counts: an answer that does not say so plainly made no account.
    if (answer.object().value(QStringLiteral("success")) == QJsonValue(true)) {
        Q_EMIT registerSuccess();
        return;
    }
    // Reached when the request itself succeeded but success is missing, false, the string "true"
    // or the number 1. A body that is not a JSON object gives an empty object and ends here as
    // well. The busy flag is already down by now, so reject completes the attempt.
    reject(AppFailure::local(QStringLiteral("REGISTRATION_FAILED"), tr("Registration failed"),
                             QStringLiteral("server"), true),
           &SignupController::registerError);
}
