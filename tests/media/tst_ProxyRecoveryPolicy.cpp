/*
 * Checks which recovery action a proxy failure record leads to, and how the budget of transport
 * retries is spent and refilled. Helper functions build a record of the current stream and change
 * single fields, so a table row shows just what sets its case apart. The decision slots pass each
 * record to the policy with the rebuild flag both off and on, or, for refusals met after a renewed
 * sign-in, pass its status and code to a second function. The policy is called through static
 * functions and keeps nothing between rows here, while the budget has state and is tested by
 * replaying a string of steps on a new object.
 */
#include "media/ProxyRecoveryPolicy.h"
#include "media/TransportRecoveryBudget.h"

#include <QTest>

using Action = ProxyRecoveryPolicy::Action;

namespace {

// The stream rows below spell these values out as "s" and 5, with 4 and 6 as the neighbouring
// generations. Changing a constant here means changing those literals too, or rows meant for the
// current stream turn into Ignore cases.
const QString CurrentSession = QStringLiteral("s");
constexpr quint64 CurrentGeneration = 5;

// Base of the other records: it carries the current session and generation, so a decision gets
// past the check for another stream and depends on status and code.
ProxyFailureRecord upstream(int status, const QString &code = {})
{
    ProxyFailureRecord record;
    record.origin = ProxyFailureOrigin::UpstreamHttp;
    record.reason = ProxyFailureReason::UpstreamSegment;
    record.resourceType = ProxyResourceType::Segment;
    record.httpStatus = status;
    record.upstreamCode = code;
    record.sessionId = CurrentSession;
    record.generation = CurrentGeneration;
    return record;
}

// The reason is a plain number, so a row can use values without naming an enumerator. Session,
// generation and resource type stay as upstream() set them, and the upstream code stays empty.
ProxyFailureRecord local(int reason, int status)
{
    ProxyFailureRecord record = upstream(status);
    record.origin = ProxyFailureOrigin::LocalProxy;
    record.reason = static_cast<ProxyFailureReason>(reason);
    return record;
}

// Works on its own copy of the record. Taking an int lets rows pass an origin such as 7, which the
// policy does not know.
ProxyFailureRecord withOrigin(ProxyFailureRecord record, int origin)
{
    record.origin = static_cast<ProxyFailureOrigin>(origin);
    return record;
}

ProxyFailureRecord ofSession(ProxyFailureRecord record, const QString &sessionId, quint64 generation)
{
    record.sessionId = sessionId;
    record.generation = generation;
    return record;
}

} // namespace

// Qt Test runs each slot once per row of the slot with the same name plus _data, so a pair must be
// renamed together.
class tst_ProxyRecoveryPolicy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decide_data()
    {
        QTest::addColumn<ProxyFailureRecord>("record");
        QTest::addColumn<Action>("first");        // no rebuild made yet
        QTest::addColumn<Action>("afterRebuild"); // once a rebuild was made

        // Cells are matched to columns by position, so the streaming order must follow the
        // addColumn calls above.
        const auto row = [](const char *name, const ProxyFailureRecord &record, Action first, Action after) {
            QTest::newRow(name) << record << first << after;
        };
        // For records whose action must not depend on whether a rebuild was already made.
        const auto both = [&row](const char *name, const ProxyFailureRecord &record, Action action) {
            row(name, record, action, action);
        };

        // Reports of another stream.
        both("older generation, 401", ofSession(upstream(401), "s", 4), Action::Ignore);
        both("newer generation, local", ofSession(local(2, 410), "s", 6), Action::Ignore);
        both("other session, 401", ofSession(upstream(401), "x", 5), Action::Ignore);
        both("session differs in case", ofSession(local(2, 410), "S", 5), Action::Ignore);
        // An empty session id passes as the current one, but the generation must still match: 5 is
        // judged by its 404, while 4 in the next row is ignored.
        both("no session id, 404", ofSession(upstream(404), "", 5), Action::SourceUnavailable);
        both("no session id, older generation", ofSession(upstream(404), "", 4), Action::Ignore);

        // Upstream answers.
        both("401 with COURSE_ACCESS_DENIED", upstream(401, "COURSE_ACCESS_DENIED"),
             Action::RefreshAuthentication);
        // The code is matched without regard to case or surrounding blanks. It decides under 403
        // but not under 401, where the row above still asks for a sign-in refresh.
        both("403 with course_access_denied padded", upstream(403, " course_access_denied "),
             Action::AccessDenied);
        both("403 without a code", upstream(403), Action::RefreshAuthentication);
        // Blanks alone count as no code, so this equals the plain 403. A code that is present but
        // unknown, as in the next row, leads to transport recovery instead.
        both("403 with blanks for a code", upstream(403, "  "), Action::RefreshAuthentication);
        both("403 with OTHER", upstream(403, "OTHER"), Action::TransportRecovery);
        both("403 with USER_BLOCKED", upstream(403, "USER_BLOCKED"), Action::AccountBlocked);
        // Here the code outranks the status: a bare 500 further down gives TransportRecovery.
        both("500 with USER_BLOCKED", upstream(500, "user_blocked"), Action::AccountBlocked);
        both("404 with AUTH_EXPIRED", upstream(404, "AUTH_EXPIRED"), Action::RefreshAuthentication);
        both("500 with AUTH_MISSING", upstream(500, "AUTH_MISSING"), Action::RefreshAuthentication);
        both("400 with AUTH_INVALID", upstream(400, "AUTH_INVALID"), Action::RefreshAuthentication);
        // A 404 outranks this code, whereas AUTH_EXPIRED above outranks the 404. The order of the
        // policy's checks matters for both rows.
        both("404 with DECRYPTION_FAILED", upstream(404, "DECRYPTION_FAILED"), Action::SourceUnavailable);
        both("404 without a code", upstream(404), Action::SourceUnavailable);
        // A code can decide even when the status reports success.
        both("200 with CONTENT_NOT_FOUND", upstream(200, "CONTENT_NOT_FOUND"), Action::SourceUnavailable);
        both("502 with MALFORMED_MANIFEST", upstream(502, "MALFORMED_MANIFEST"), Action::SetupFailed);
        both("200 with INVALID_CONTENT_KEY", upstream(200, "INVALID_CONTENT_KEY"), Action::SetupFailed);
        both("416 with INVALID_RANGE", upstream(416, "INVALID_RANGE"), Action::SetupFailed);
        both("502 without a code", upstream(502), Action::TransportRecovery);
        // Bare 4xx answers end the setup, apart from 401, 403, 404, 408 and 429, which have rows
        // of their own. 399 and 500 sit just outside the range and are retried.
        both("410 without a code", upstream(410), Action::SetupFailed);
        both("400 without a code", upstream(400), Action::SetupFailed);
        both("499 without a code", upstream(499), Action::SetupFailed);
        both("408", upstream(408), Action::TransportRecovery);
        both("429", upstream(429), Action::TransportRecovery);
        both("399", upstream(399), Action::TransportRecovery);
        both("500", upstream(500), Action::TransportRecovery);
        both("no status", upstream(0), Action::TransportRecovery);
        // An unknown code leaves 410 terminal, unlike 403, where it changes the action.
        both("410 with an unknown code", upstream(410, "SOMETHING"), Action::SetupFailed);

        // Transfers that failed before any answer.
        both("network transport, 403", withOrigin(upstream(403), 2), Action::TransportRecovery);
        // With this origin the code is not consulted: AUTH_EXPIRED would mean a sign-in refresh in
        // an upstream record.
        both("network transport, no status", withOrigin(upstream(0, "AUTH_EXPIRED"), 2),
             Action::TransportRecovery);

        // The proxy's own refusals.
        row("unknown session, 404", local(0, 404), Action::Rebuild, Action::ProxyError);
        row("unknown token, 404", local(1, 404), Action::Rebuild, Action::ProxyError);
        row("retired session, 410", local(2, 410), Action::Rebuild, Action::ProxyError);
        // The reason alone asks for the rebuild here, since 500 does not: reason 8 with 500 below
        // goes straight to ProxyError.
        row("unknown session, 500", local(0, 500), Action::Rebuild, Action::ProxyError);
        both("request limit, 429", local(3, 429), Action::TransportRecovery);
        // A 404 or 403 earns one rebuild even for this reason. Once that is used up, the request
        // limit falls back to transport recovery, not to ProxyError as the other reasons do.
        row("request limit, 404", local(3, 404), Action::Rebuild, Action::TransportRecovery);
        row("request limit, 403", local(3, 403), Action::Rebuild, Action::TransportRecovery);
        // Reason 4 is never rebuilt, even with the 404 that earns reason 5 a rebuild.
        both("local refusal, 404", local(4, 404), Action::ProxyError);
        both("local refusal, 400", local(4, 400), Action::ProxyError);
        row("reason 5, 404", local(5, 404), Action::Rebuild, Action::ProxyError);
        row("upstream segment reason, 403", local(8, 403), Action::Rebuild, Action::ProxyError);
        both("upstream segment reason, 500", local(8, 500), Action::ProxyError);
        // An origin this build does not know is judged as the proxy's own.
        row("unknown origin, 404", withOrigin(local(2, 404), 7), Action::Rebuild, Action::ProxyError);
    }

    void decide()
    {
        QFETCH(ProxyFailureRecord, record);
        QFETCH(Action, first);
        QFETCH(Action, afterRebuild);

        QCOMPARE(ProxyRecoveryPolicy::decide(record, CurrentSession, CurrentGeneration, false), first);
        // Only the flag differs from the call above, so a differing result comes from the rebuild
        // alone.
        QCOMPARE(ProxyRecoveryPolicy::decide(record, CurrentSession, CurrentGeneration, true), afterRebuild);
    }

    // A cached copy that does not decrypt is dropped by the proxy; the stream is rebuilt and
    // fetches it anew. The same resource failing again in the same stream is terminal.
    void cacheFault_data()
    {
        QTest::addColumn<ProxyFailureRecord>("record");
        QTest::addColumn<QStringList>("faultedCopies");
        QTest::addColumn<Action>("action");

        // Reason 9 marks the cache fault and the status stays 0. The resourceFp is what gets
        // looked up among the copies that faulted before.
        const auto fault = [](const QString &resourceFp, quint64 generation = CurrentGeneration) {
            ProxyFailureRecord record = ofSession(local(9, 0), CurrentSession, generation);
            record.resourceFp = resourceFp;
            return record;
        };
        QTest::newRow("first fault") << fault("a") << QStringList() << Action::Rebuild;
        QTest::newRow("another resource faulted before") << fault("a") << QStringList{"b"} << Action::Rebuild;
        // Membership counts, not the size of the set: {"b"} still allows a rebuild for "a", while
        // {"b", "a"} does not.
        QTest::newRow("the same resource again")
            << fault("a") << QStringList{"b", "a"} << Action::SetupFailed;
        // The stream check comes before the cache rule, so generation 4 against 5 is ignored.
        QTest::newRow("an older stream's fault") << fault("a", 4) << QStringList() << Action::Ignore;
        QTest::newRow("an origin this build does not know")
            << withOrigin(fault("a"), 7) << QStringList{"a"} << Action::SetupFailed;
        // Reason 9 from upstream is no cache fault: the upstream rules judge it.
        QTest::newRow("upstream record with reason 9")
            << withOrigin(fault("a"), 1) << QStringList{"a"} << Action::TransportRecovery;
    }

    void cacheFault()
    {
        QFETCH(ProxyFailureRecord, record);
        QFETCH(QStringList, faultedCopies);
        QFETCH(Action, action);
        const QSet<QString> faulted(faultedCopies.cbegin(), faultedCopies.cend());

        // The rebuild flag plays no part: the fault is the file's, not the stream's.
        QCOMPARE(ProxyRecoveryPolicy::decide(record, CurrentSession, CurrentGeneration, false, faulted),
                 action);
        QCOMPARE(ProxyRecoveryPolicy::decide(record, CurrentSession, CurrentGeneration, true, faulted),
                 action);
        // Looks at the record alone, so it is true even for the older stream's fault that decide()
        // ignores. All rows carry reason 9, which leaves the origin to settle it.
        QCOMPARE(ProxyRecoveryPolicy::isCacheFault(record),
                 record.origin != ProxyFailureOrigin::UpstreamHttp);
    }

    // Every refusal that asks for a fresh sign-in, met again once the sign-in was renewed: a plain
    // 403 is access taken away, whatever else the media server does not take the sign-in.
    void afterRenewedSignIn_data()
    {
        QTest::addColumn<ProxyFailureRecord>("refusal");
        QTest::addColumn<Action>("action");

        QTest::newRow("403 without a code") << upstream(403) << Action::AccessDenied;
        QTest::newRow("403 with a blank code") << upstream(403, "  ") << Action::AccessDenied;
        QTest::newRow("401") << upstream(401) << Action::SessionExpired;
        // As in the first decision, 401 outranks the access code, so this does not become
        // AccessDenied.
        QTest::newRow("401 with COURSE_ACCESS_DENIED")
            << upstream(401, "COURSE_ACCESS_DENIED") << Action::SessionExpired;
        QTest::newRow("403 AUTH_EXPIRED") << upstream(403, "AUTH_EXPIRED") << Action::SessionExpired;
        QTest::newRow("400 AUTH_INVALID") << upstream(400, "AUTH_INVALID") << Action::SessionExpired;
    }

    void afterRenewedSignIn()
    {
        QFETCH(ProxyFailureRecord, refusal);
        QFETCH(Action, action);

        // Only a refusal the first decision answers with a refresh comes here.
        QCOMPARE(ProxyRecoveryPolicy::decide(refusal, CurrentSession, CurrentGeneration, false),
                 Action::RefreshAuthentication);
        // Takes only status and code, so session and generation play no part in this second step.
        QCOMPARE(ProxyRecoveryPolicy::afterRenewedSignIn(refusal.httpStatus, refusal.upstreamCode), action);
    }

    void actionValues()
    {
        // Playback control logs and compares these numbers.
        QCOMPARE(int(Action::Ignore), 0);
        // Inserting an enumerator ahead of a checked one shifts its number and fails here.
        QCOMPARE(int(Action::SessionExpired), 3);
        QCOMPARE(int(Action::TransportRecovery), 8);
        QCOMPARE(int(Action::ProxyError), 9);
    }

    void attemptDelays_data()
    {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<int>("delayMs");

        QTest::newRow("0") << 0 << 0;
        QTest::newRow("1") << 1 << 250;
        QTest::newRow("2") << 2 << 500;
        // Only attempts 1 and 2 have a wait; numbers outside that range give 0 rather than a
        // longer delay.
        QTest::newRow("3") << 3 << 0;
        QTest::newRow("-1") << -1 << 0;
    }

    void attemptDelays()
    {
        QFETCH(int, attempt);
        QFETCH(int, delayMs);
        QCOMPARE(TransportRecoveryBudget::delayMsForAttempt(attempt), delayMs);
    }

    void budget_data()
    {
        // Steps: 't' takes an attempt (answer: its number), 'n' observes a transfer from the
        // network and 'c' one from the cache (answer: 1 when it refilled the budget), 'r' resets.
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QList<int>>("answers");

        // Two attempts are available, and a further one answers 0. The 'r' adds no answer, so five
        // steps give four numbers.
        QTest::newRow("attempts after a reset") << "rtttt" << QList<int>{1, 2, 0, 0};
        QTest::newRow("a fresh budget is full") << "ttt" << QList<int>{1, 2, 0};
        // The third network transfer in a row answers 1 and refills the budget, so the next
        // attempt is number 1 again.
        QTest::newRow("three transfers refill") << "ttnnnt" << QList<int>{1, 2, 0, 0, 1, 1};
        QTest::newRow("refill after one attempt") << "tnnntt" << QList<int>{1, 0, 0, 1, 1, 2};
        QTest::newRow("cache neither counts nor breaks") << "ttncnnt" << QList<int>{1, 2, 0, 0, 0, 1, 1};
        // The attempt between the transfers is refused with 0, yet it still clears the streak of
        // two, so three new transfers are needed.
        QTest::newRow("an attempt restarts the count")
            << "ttnntnnnt" << QList<int>{1, 2, 0, 0, 0, 0, 0, 1, 1};
        QTest::newRow("full budget stays full") << "nnnttt" << QList<int>{0, 0, 0, 1, 2, 0};
        QTest::newRow("streak starts over after a refill")
            << "ttnnnttnnn" << QList<int>{1, 2, 0, 0, 1, 1, 2, 0, 0, 1};
        QTest::newRow("a reset clears the streak") << "ttnnrttnn" << QList<int>{1, 2, 0, 0, 1, 2, 0, 0};
    }

    void budget()
    {
        QFETCH(QString, steps);
        QFETCH(QList<int>, answers);
        // Made anew for each row, as the rows without a leading 'r' rely on a full budget and an
        // empty streak.
        TransportRecoveryBudget budget;

        QList<int> seen;
        for (const QChar step : steps) {
            switch (step.toLatin1()) {
            case 'r':
                budget.reset();
                break;
            case 't':
                seen.append(budget.takeAttempt());
                break;
            // Any letter but 'r' and 't' is observed as a transfer, and only 'c' is passed as
            // coming from the cache.
            default:
                seen.append(budget.observeHealthyDemand(step == u'c') ? 1 : 0);
                break;
            }
        }
        QCOMPARE(seen, answers);
    }
};

// Runs the tests without creating an application object, so slots added here cannot count on one.
QTEST_APPLESS_MAIN(tst_ProxyRecoveryPolicy)
#include "tst_ProxyRecoveryPolicy.moc"
