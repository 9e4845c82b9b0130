/*
 * Converts between the backend's JSON and the values of the account screens. An institutions
 * answer is first judged by institutionsAnswerRules, then parseInstitutions extracts its records,
 * and yearsForInstitution searches those. Judging and extracting share institutionList and
 * isUsableInstitution, so an accepted answer that has entries yields at least one record. Missing
 * or mistyped fields need no checks of their own, since Qt's JSON conversions turn them into empty
 * objects, arrays or strings.
 */
#include "net/ProfileContract.h"

#include "app/DiagnosticLogger.h"
#include "app/ResponseRules.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QVariantMap>
#include <algorithm>
#include <optional>

namespace {

constexpr qsizetype kMaximumNicknameLength = 64;

QString textOf(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

// The first key holding a non-empty string wins; an empty or non-string "mobileNumber" lets
// "phoneNumber" be tried, then "phone".
QString firstPhoneNumber(const QJsonObject &profile)
{
    for (const QString &key :
         {QStringLiteral("mobileNumber"), QStringLiteral("phoneNumber"), QStringLiteral("phone")}) {
        const QString text = textOf(profile, key);
        if (!text.isEmpty())
            return text;
    }
    return {};
}

// The institution nested in the year wins over the top-level one; an empty object counts as none.
QJsonObject institutionOf(const QJsonObject &profile)
{
    const QJsonObject year = profile.value(QStringLiteral("year")).toObject();
    const QJsonObject nested = year.value(QStringLiteral("institution")).toObject();
    if (!nested.isEmpty())
        return nested;
    return profile.value(QStringLiteral("institution")).toObject();
}

// The list an institutions answer holds, or none: the answer itself, else "data", else
// "institutions", the first that is an array.
std::optional<QJsonArray> institutionList(const QJsonDocument &answer)
{
    if (answer.isArray())
        return answer.array();
    const QJsonObject root = answer.object();
    for (const QString &key : {QStringLiteral("data"), QStringLiteral("institutions")}) {
        const QJsonValue list = root.value(key);
        if (list.isArray())
            return list.toArray();
    }
    // No list at all is kept distinct from an empty list, which is a valid answer.
    return std::nullopt;
}

bool hasText(const QJsonValue &value)
{
    return value.isString() && !value.toString().trimmed().isEmpty();
}

} // namespace

namespace ProfileContract {

ProfileSnapshot parseProfile(const QJsonObject &profile)
{
    ProfileSnapshot snapshot;
    snapshot.fullName = textOf(profile, QStringLiteral("fullName"));
    snapshot.nickname = textOf(profile, QStringLiteral("nickname"));
    snapshot.phoneNumber = firstPhoneNumber(profile);

    snapshot.yearId = textOf(profile, QStringLiteral("yearId")).trimmed();
    // The fallback looks at the trimmed text, so a blank "yearId", or a numeric one such as 12,
    // also gives way to the "id" inside "year".
    if (snapshot.yearId.isEmpty())
        snapshot.yearId =
            textOf(profile.value(QStringLiteral("year")).toObject(), QStringLiteral("id")).trimmed();

    const QJsonObject institution = institutionOf(profile);
    snapshot.institutionId = textOf(profile, QStringLiteral("institutionId")).trimmed();
    if (snapshot.institutionId.isEmpty())
        snapshot.institutionId = textOf(institution, QStringLiteral("id")).trimmed();
    // This has no top-level fallback: a profile with just an "institutionId" and no institution
    // object leaves the level empty.
    snapshot.educationLevel = textOf(institution, QStringLiteral("educationLevel")).trimmed();

    snapshot.enrollments = profile.value(QStringLiteral("enrollments")).toArray().toVariantList();
    return snapshot;
}

QVariantList parseInstitutions(const QJsonDocument &answer)
{
    const std::optional<QJsonArray> list = institutionList(answer);
    if (!list)
        return {};
    QVariantList institutions;
    for (const QJsonValue &entry : *list) {
        if (isUsableInstitution(entry))
            institutions.append(entry.toObject().toVariantMap());
    }
    // Kept records and dropped entries add up to the list: five entries with three usable ones log
    // dropped 2 and kept 3.
    const qsizetype dropped = list->size() - institutions.size();
    if (dropped > 0)
        DiagnosticLogger::log(
            QStringLiteral("profile"), QStringLiteral("warning"), QStringLiteral("institutions_dropped"),
            {{QStringLiteral("dropped"), int(dropped)}, {QStringLiteral("kept"), int(institutions.size())}});
    return institutions;
}

bool isUsableInstitution(const QJsonValue &entry)
{
    if (!entry.isObject())
        return false;
    const QJsonObject institution = entry.toObject();
    const QJsonValue id = institution.value(QStringLiteral("id"));
    // A numeric id is enough here because yearsForInstitution compares ids as text, so 7 matches
    // "7".
    return (hasText(id) || id.isDouble()) && hasText(institution.value(QStringLiteral("name")));
}

// An empty list is the platform listing none; a list with entries none of which can be offered
// is an answer this client cannot use.
quorin::RestAnswerRules institutionsAnswerRules()
{
    const auto isList = quorin::ResponseRules::list({QStringLiteral("data"), QStringLiteral("institutions")});
    // The result is empty when the answer is accepted, otherwise a text naming the reason. The
    // shape is tested first, so a missing list reports the shape's own reason and not
    // "no_usable_entries".
    return {[isList](const QJsonDocument &body) -> QString {
                const QString shape = isList(body);
                if (!shape.isEmpty())
                    return shape;
                const QJsonArray list = institutionList(body).value_or(QJsonArray());
                if (list.isEmpty() || std::any_of(list.begin(), list.end(), isUsableInstitution))
                    return {};
                return QStringLiteral("no_usable_entries");
            },
            0};
}

QVariantList yearsForInstitution(const QVariantList &institutions, const QString &institutionId)
{
    for (const QVariant &element : institutions) {
        const QVariantMap institution = element.toMap();
        if (institution.value(QStringLiteral("id")).toString() != institutionId)
            continue;
        const QVariantList years = institution.value(QStringLiteral("years")).toList();
        // The search ends at the first matching id even when that record has no years, so a later
        // duplicate is not consulted.
        return years.isEmpty() ? institution.value(QStringLiteral("academicYears")).toList() : years;
    }
    return {};
}

QJsonObject updatePayload(const QString &fullName, const QString &nickname, const QString &yearId)
{
    const QString year = yearId.trimmed();
    // Trimming can leave an empty name: "   " becomes "", which ProfileController::updateProfile
    // looks for in this body before sending it.
    return {{QStringLiteral("fullName"), fullName.trimmed()},
            {QStringLiteral("nickname"), nickname.trimmed()},
            {QStringLiteral("yearId"), year.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(year)}};
}

bool isValidNickname(const QString &nickname)
{
    // Trimmed just as in updatePayload, so the length checked is the length sent. A character
    // outside the Basic Multilingual Plane takes two units: 32 such emoji fit, 33 make 66 and
    // fail.
    const qsizetype length = nickname.trimmed().size();
    return length >= 1 && length <= kMaximumNicknameLength;
}

} // namespace ProfileContract
