#pragma once

#include "app/RestRequester.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QVariantList>

// The values of the signed-in user's profile that the account screens bind to, read from one
// profile answer. Every field is empty when the answer does not provide it.
struct ProfileSnapshot
{
    QString fullName;
    QString nickname;
    QString phoneNumber;
    QString institutionId;
    QString yearId;
    QString educationLevel;
    QVariantList enrollments;
};

// The translation between the backend's JSON for the profile and the institutions and what the
// account screens show and send. Shared by profile editing and sign-up so both read institutions,
// years and nicknames the same way. Pure functions: safe on any thread.
//
// Identifiers are read only from JSON strings: a number, boolean, null, object or array under a
// key reads as an empty text.
namespace ProfileContract {

[[nodiscard]] ProfileSnapshot parseProfile(const QJsonObject &profile);

// The institution records of an institutions answer: the document itself when it is an array,
// else its "data" array (even an empty one), else its "institutions" array. A record the forms can
// offer is kept whole, as sent; an entry they cannot (not an object, or without an id or a name
// to show) is left out, and the count left out goes to the diagnostics log.
[[nodiscard]] QVariantList parseInstitutions(const QJsonDocument &answer);

// Whether the forms can offer an entry of that list: an object with an id (a text that is not
// blank, or a number) and a name that is not blank.
[[nodiscard]] bool isUsableInstitution(const QJsonValue &entry);

// What the institutions call accepts: an answer holding the list where parseInstitutions reads
// it, empty or with at least one usable entry. Any other answer (an empty object, an error
// object, nulls, a list of nothing the forms can offer) is a failure, never a choice of
// institutions with nothing to choose.
[[nodiscard]] quorin::RestAnswerRules institutionsAnswerRules();

// The academic years of the first institution whose id, as text, equals institutionId exactly:
// its "years", or its "academicYears" when "years" is empty.
[[nodiscard]] QVariantList yearsForInstitution(const QVariantList &institutions,
                                               const QString &institutionId);

// The body of a profile update: always exactly "fullName", "nickname" and "yearId", trimmed, with
// a null "yearId" when none is chosen.
[[nodiscard]] QJsonObject updatePayload(const QString &fullName, const QString &nickname,
                                        const QString &yearId);

// 1 to 64 UTF-16 code units once the surrounding white space is removed.
[[nodiscard]] bool isValidNickname(const QString &nickname);

} // namespace ProfileContract
