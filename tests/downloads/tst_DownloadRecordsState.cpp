/*
 * Drives a DownloadRecordsState through scripted sequences of events and checks its answers. A
 * table row holds a list of Step values, built by the small helper functions, and the final state
 * expected after them. The runner replays the steps in order on one state object, comparing return
 * values as it goes, then compares the reading, the refusal, the offer and the stored-offer flag.
 * Searches are named in the table by the order they were started, and the runner maps that number
 * to the id the state handed out. Files are plain numbers too, from which paths and sizes are
 * derived, so the expected offer can be computed rather than spelled out.
 */
#include "downloads/DownloadRecordsState.h"

#include <QTest>

using Reading = DownloadRecordsState::Reading;
using Refusal = DownloadRecordsState::Refusal;
using Search = DownloadRecordsState::Search;
using Change = DownloadRecordsState::Change;

namespace {

// One thing the manager tells the state, with what the state must answer.
struct Step
{
    // One struct serves every kind of step, so a step carries fields its kind does not use; those
    // keep their defaults and the runner does not look at them. A new kind needs a helper to build
    // it and a case in the switch in transitions().
    enum Kind {
        StoreUnreadable,
        ListRead,
        EntriesUnreadable,
        ListWritten,
        NewList,
        StartSearch,
        Started,
        Answer,
        EndOffer,
        OfferUnstored,
        Claimed,
        Offered
    };
    Step() = default;
    explicit Step(Kind kind)
        : kind(kind)
    {
    }

    Kind kind = ListRead;
    QVariant stored;                    // ListRead: the records' value; invalid: none stored
    bool whole = true;                  // ListRead: the value read as one list
    bool offerStored = false;           // ListRead: the store holds an offer's word
    bool downloadsListed = false;       // StartSearch
    bool yes = false;                   // EntriesUnreadable, StartSearch, NewList: what the state answers
    Search purpose = Search::LostCheck; // Started; StartSearch: the search that starts
    // Counts from 1, so it must not exceed the number of Started steps before this one in the row:
    // the runner uses it, less one, as an index into its list of ids.
    int search = 0;                     // Answer: the search answered, 1 for the first started
    int files = 0;                      // Answer: files found
    QList<int> which;                   // Claimed: the files a download took; Offered, EndOffer: those left
    Change change = Change::None;       // Answer, Claimed
};

// The files a search finds: the same count, the same files. Each file's size differs from the
// others', so that a file taken from the offer takes its own size with it.
QList<int> numbers(int count)
{
    // Numbers run from 1 without gaps: 3 gives {1, 2, 3}, and 0 gives an empty list. A set with a
    // gap, such as {1, 3}, has to be written out by the row.
    QList<int> which;
    for (int number = 1; number <= count; ++number)
        which.append(number);
    return which;
}

Step storeUnreadable()
{
    return Step(Step::StoreUnreadable);
}

Step read(const QVariant &stored, bool whole = true, bool offerStored = false)
{
    // The text is handed over as it is and nothing here parses it, so whole must be set by the row
    // to agree with the value it passes.
    Step step(Step::ListRead);
    step.stored = stored;
    step.whole = whole;
    step.offerStored = offerStored;
    return step;
}

// A start of the client whose store holds the list and an offer's word, neither answered.
Step readWithOffer(const QVariant &stored)
{
    return read(stored, true, true);
}

Step entriesUnreadable(bool changes)
{
    // The flag is the return value expected from someEntriesUnreadable(): true after a whole list
    // was read, false when the list is already damaged and stays so.
    Step step(Step::EntriesUnreadable);
    step.yes = changes;
    return step;
}

Step written()
{
    return Step(Step::ListWritten);
}

// The student asks for a new list; allowed: whether it is written.
Step newList(bool allowed)
{
    // With false the step only checks that the state awaits no new list; the runner then leaves
    // out newListWritten().
    Step step(Step::NewList);
    step.yes = allowed;
    return step;
}

// The start's search once the vault is ready: none, or the one that starts.
Step startSearch(bool downloadsListed, std::optional<Search> starts)
{
    Step step(Step::StartSearch);
    step.downloadsListed = downloadsListed;
    step.yes = starts.has_value();
    // When no search starts, LostCheck is just a filler: the runner compares the purpose only if
    // the state returned one.
    step.purpose = starts.value_or(Search::LostCheck);
    return step;
}

Step lostCheck(bool downloadsListed, bool starts)
{
    // Passing false expects no search of either purpose, not merely the absence of a lost-list
    // check.
    return startSearch(downloadsListed, starts ? std::optional(Search::LostCheck) : std::nullopt);
}

Step offerUnstored()
{
    return Step(Step::OfferUnstored);
}

Step started(Search purpose)
{
    Step step(Step::Started);
    step.purpose = purpose;
    return step;
}

Step answer(int search, int files, Change change)
{
    // The count stands for files 1 to that number, so two answers with the same count carry
    // identical paths and sizes. The row that repeats an answer depends on this.
    Step step(Step::Answer);
    step.search = search;
    step.files = files;
    step.change = change;
    return step;
}

Step endOffer(const QList<int> &which)
{
    Step step(Step::EndOffer);
    step.which = which;
    return step;
}

Step endOffer(int files)
{
    // Takes a count, while the overload above takes the numbers themselves. A braced single number
    // such as {2} would pick this one and mean files 1 and 2, so a list is best passed as an
    // explicit QList<int>.
    return endOffer(numbers(files));
}

// A download listed since writes the files of these numbers (and one that no search found).
Step claimed(const QList<int> &which, Change change)
{
    Step step(Step::Claimed);
    step.which = which;
    step.change = change;
    return step;
}

Step offered(const QList<int> &which)
{
    Step step(Step::Offered);
    step.which = which;
    return step;
}

QString nameOf(int number)
{
    // The bare name, as filesClaimed() receives it. The search answers and the offer use the full
    // path, so taking file 2 means matching "2.enc" against "/vault/2.enc".
    return QStringLiteral("%1.enc").arg(number);
}

QStringList files(const QList<int> &which)
{
    // Paths keep the order of the numbers, and the checks compare whole lists, so an offer with
    // the right files in another order would fail.
    QStringList paths;
    for (const int number : which)
        paths.append(QStringLiteral("/vault/") + nameOf(number));
    return paths;
}

QStringList files(int count)
{
    return files(numbers(count));
}

QList<qint64> sizesOf(const QList<int> &which)
{
    QList<qint64> sizes;
    // File 1 has 1007 bytes, file 2 has 2007 and file 3 has 3007. Index for index these match the
    // paths from files(), which is how a size left with the wrong path shows up.
    for (const int number : which)
        sizes.append(qint64(number) * 1000 + 7);
    return sizes;
}

qint64 bytesOf(const QList<int> &which)
{
    // The total follows from the same sizes: files 1 to 3 make 6021 bytes, and files 1 and 3 make
    // 4014. An empty list gives 0.
    qint64 bytes = 0;
    for (const qint64 size : sizesOf(which))
        bytes += size;
    return bytes;
}

qint64 bytesOf(int count)
{
    return bytesOf(numbers(count));
}

} // namespace

// Test data columns carry their values through Qt's meta-type system, which has to know these
// types for addColumn() and QFETCH. The macro belongs at global scope, hence its place after the
// unnamed namespace closes.
Q_DECLARE_METATYPE(QList<Step>)
Q_DECLARE_METATYPE(Reading)
Q_DECLARE_METATYPE(Refusal)

class tst_DownloadRecordsState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // From what the start read, through the lost-list check, the new list and the searches, to
    // the student's word on the offer: what the list may do at the end, and what is offered.
    void transitions_data()
    {
        // The values streamed into a row must follow the order of these columns, and QFETCH finds
        // them again by these names. The offered column is a count, so it can only describe an
        // offer of files 1 to n.
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<Reading>("reading");
        QTest::addColumn<Refusal>("refusal");
        QTest::addColumn<int>("offered");
        QTest::addColumn<bool>("offerStored");

        // An invalid QVariant stands for a store with no value at all. The row that passes
        // QString() differs: its variant is valid but holds an empty text, and the state is
        // expected to treat both alike.
        const QVariant none;
        const QVariant list(QStringLiteral("[{\"lectureId\":\"a\"}]"));
        const QVariant damaged(QStringLiteral("[{\"lectureId\":\"a\"},{\"lect"));
        // A value that lost its opening quote reaches the store's reader split at its commas.
        const QVariant split(QStringList{QStringLiteral("[{\"lectureId\":\"a\"}"), QStringLiteral("{}]")});

        QTest::newRow("a whole list is written, and no check looks for a lost one")
            << QList<Step>{read(list), lostCheck(false, false)} << Reading::Read << Refusal::None << 0
            << false;
        QTest::newRow("a list split at its commas is a stored list")
            << QList<Step>{read(split), lostCheck(false, false)} << Reading::Read << Refusal::None << 0
            << false;
        QTest::newRow("no list and no files of downloads: nothing was lost")
            << QList<Step>{read(none), lostCheck(false, true), started(Search::LostCheck),
                           answer(1, 0, Change::None)}
            << Reading::Read << Refusal::None << 0 << false;
        QTest::newRow("no list, yet files of downloads: the list was lost")
            << QList<Step>{read(none), lostCheck(false, true), started(Search::LostCheck),
                           answer(1, 3, Change::ListLost)}
            << Reading::Lost << Refusal::AwaitsNewList << 0 << false;
        QTest::newRow("a value cut right after its equals sign is no list")
            << QList<Step>{read(QString()), lostCheck(false, true), started(Search::LostCheck),
                           answer(1, 3, Change::ListLost)}
            << Reading::Lost << Refusal::AwaitsNewList << 0 << false;
        QTest::newRow("downloads listed: no check") << QList<Step>{read(none), lostCheck(true, false)}
                                                    << Reading::Read << Refusal::None << 0 << false;
        // The second request comes after the first check was answered with no files, with the same
        // argument as before, and must yield no search.
        QTest::newRow("the check runs once a run")
            << QList<Step>{read(none), lostCheck(false, true), started(Search::LostCheck),
                           answer(1, 0, Change::None), lostCheck(false, false)}
            << Reading::Read << Refusal::None << 0 << false;
        // The same three files that make the list count as lost two rows up change nothing here,
        // because listWritten() came between the start of the check and its answer.
        QTest::newRow("a list written before the check's answer: the files tell of no lost list")
            << QList<Step>{read(none), lostCheck(false, true), started(Search::LostCheck), written(),
                           answer(1, 3, Change::None)}
            << Reading::Read << Refusal::None << 0 << false;
        // An offer search is started here without a new list having been written. Its two files
        // must not become an offer while the state still refuses with AwaitsNewList.
        QTest::newRow("a damaged list waits for a new one, with no check and no offer")
            << QList<Step>{read(damaged, false), lostCheck(false, false), started(Search::Offer),
                           answer(1, 2, Change::None)}
            << Reading::Damaged << Refusal::AwaitsNewList << 0 << false;
        // An unreadable store and a damaged list both refuse, but only the second awaits a new
        // list; newList(false) checks that difference.
        QTest::newRow("an unreadable store refuses on its own terms, and no new list mends it")
            << QList<Step>{storeUnreadable(), lostCheck(false, false), newList(false)} << Reading::Unreadable
            << Refusal::StoreUnreadable << 0 << false;
        QTest::newRow("entries that are no record leave the list writable")
            << QList<Step>{read(list), entriesUnreadable(true)} << Reading::SomeUnreadable << Refusal::None
            << 0 << false;
        QTest::newRow("entries lost in a damaged list leave it damaged")
            << QList<Step>{read(damaged, false), entriesUnreadable(false)} << Reading::Damaged
            << Refusal::AwaitsNewList << 0 << false;
        QTest::newRow("a whole list needs no new one")
            << QList<Step>{read(list), newList(false)} << Reading::Read << Refusal::None << 0 << false;
        QTest::newRow("a new list for a damaged one offers the files no record names")
            << QList<Step>{read(damaged, false), newList(true), started(Search::Offer),
                           answer(1, 2, Change::OfferChanged)}
            << Reading::Read << Refusal::None << 2 << true;
        // The lost check is search 1 and the offer search is search 2, so the second answer names
        // 2. The first endOffer() hands over all three files, 6021 bytes in total, and the one
        // after offerUnstored() must come back empty.
        QTest::newRow("a new list for a lost one, its offer answered once and its word gone")
            << QList<Step>{read(none),
                           lostCheck(false, true),
                           started(Search::LostCheck),
                           answer(1, 3, Change::ListLost),
                           newList(true),
                           started(Search::Offer),
                           answer(2, 3, Change::OfferChanged),
                           endOffer(3),
                           offerUnstored(),
                           endOffer(0)}
            << Reading::Read << Refusal::None << 0 << false;
        // Both searches have the same purpose, so only the id can tell their answers apart: five
        // files for the first are ignored, two for the second are taken.
        QTest::newRow("only the newest search's answer is taken")
            << QList<Step>{read(damaged, false),       newList(true),
                           started(Search::Offer),     started(Search::Offer),
                           answer(1, 5, Change::None), answer(2, 2, Change::OfferChanged)}
            << Reading::Read << Refusal::None << 2 << true;
        // The later search has another purpose, yet it still outdates the check: the reading stays
        // Read instead of becoming Lost.
        QTest::newRow("a lost check's answer after a later search is dropped")
            << QList<Step>{read(none), lostCheck(false, true), started(Search::LostCheck),
                           started(Search::Offer), answer(1, 3, Change::None)}
            << Reading::Read << Refusal::None << 0 << false;
        QTest::newRow("the same answer again changes nothing")
            << QList<Step>{read(damaged, false), newList(true), started(Search::Offer),
                           answer(1, 2, Change::OfferChanged), answer(1, 2, Change::None)}
            << Reading::Read << Refusal::None << 2 << true;
        QTest::newRow("no files found: the offer ends, with nothing to answer, and its word goes")
            << QList<Step>{read(damaged, false),   newList(true),
                           started(Search::Offer), answer(1, 0, Change::OfferEnded),
                           offerUnstored(),        endOffer(0)}
            << Reading::Read << Refusal::None << 0 << false;

        // Starts after a new list whose offer was not answered: the store kept its word.
        const auto offerSearch = std::optional(Search::Offer);
        QTest::newRow("a start with an offer's word offers its files again")
            << QList<Step>{readWithOffer(list), startSearch(false, offerSearch), started(Search::Offer),
                           answer(1, 3, Change::OfferChanged)}
            << Reading::Read << Refusal::None << 3 << true;
        // A listed download stops the lost-list check in an earlier row, but must not stop an
        // offer search; the flag passed is true in both.
        QTest::newRow("downloads listed since do not stop the offer")
            << QList<Step>{readWithOffer(list), startSearch(true, offerSearch), started(Search::Offer),
                           answer(1, 2, Change::OfferChanged)}
            << Reading::Read << Refusal::None << 2 << true;
        QTest::newRow("entries that are no record do not stop the offer")
            << QList<Step>{readWithOffer(list), entriesUnreadable(true), startSearch(false, offerSearch),
                           started(Search::Offer), answer(1, 2, Change::OfferChanged)}
            << Reading::SomeUnreadable << Refusal::None << 2 << true;
        QTest::newRow("an offer's files all gone: it ends, and its word goes")
            << QList<Step>{readWithOffer(list), startSearch(false, offerSearch), started(Search::Offer),
                           answer(1, 0, Change::OfferEnded), offerUnstored()}
            << Reading::Read << Refusal::None << 0 << false;
        // Same steps as the row above without offerUnstored(). The offer has ended, but the stored
        // flag stays true until the state is told that the word is gone.
        QTest::newRow("a word the store did not give up is searched for at the next start")
            << QList<Step>{readWithOffer(list), startSearch(false, offerSearch), started(Search::Offer),
                           answer(1, 0, Change::OfferEnded)}
            << Reading::Read << Refusal::None << 0 << true;
        // No Started step follows the first request, so handing out the search is itself enough to
        // use up the one for this run.
        QTest::newRow("an offer is searched for once a run")
            << QList<Step>{readWithOffer(list), startSearch(false, offerSearch),
                           startSearch(false, std::nullopt)}
            << Reading::Read << Refusal::None << 0 << true;
        // Both reasons to search hold at once: no list, and an offer's word. The check comes
        // first, and the word is still marked as stored after the list is found lost.
        QTest::newRow("with no list stored, a list that was lost says more than an offer")
            << QList<Step>{read(none, true, true), startSearch(false, std::optional(Search::LostCheck)),
                           started(Search::LostCheck), answer(1, 3, Change::ListLost)}
            << Reading::Lost << Refusal::AwaitsNewList << 0 << true;

        // A download started after the offer was made writes files of its own keys, which may be
        // offered ones: Remove leaves those, so the offer stops counting them.
        QTest::newRow("a download listed since takes its files, and their sizes, from the offer")
            << QList<Step>{read(damaged, false),
                           newList(true),
                           started(Search::Offer),
                           answer(1, 3, Change::OfferChanged),
                           claimed({2}, Change::OfferChanged),
                           offered({1, 3}),
                           claimed({2}, Change::None),
                           endOffer(QList<int>{1, 3})}
            << Reading::Read << Refusal::None << 0 << true;
        QTest::newRow("a download that takes every offered file ends the offer")
            << QList<Step>{read(damaged, false),
                           newList(true),
                           started(Search::Offer),
                           answer(1, 2, Change::OfferChanged),
                           claimed({1, 2}, Change::OfferEnded),
                           offerUnstored(),
                           endOffer(0)}
            << Reading::Read << Refusal::None << 0 << false;
        // The empty list does not make an empty claim: the runner adds a name of its own, so this
        // checks a claim that matches none of the offered files.
        QTest::newRow("a download of other files leaves the offer as it was")
            << QList<Step>{read(damaged, false), newList(true), started(Search::Offer),
                           answer(1, 2, Change::OfferChanged), claimed({}, Change::None)}
            << Reading::Read << Refusal::None << 2 << true;
        // A claim made before the answer is not remembered: file 1 is claimed, yet the later
        // answer still offers both files.
        QTest::newRow("with nothing offered yet, nothing is taken")
            << QList<Step>{read(damaged, false), newList(true), started(Search::Offer),
                           claimed({1}, Change::None), answer(1, 2, Change::OfferChanged)}
            << Reading::Read << Refusal::None << 2 << true;
        QTest::newRow("an offer beside a list damaged since waits for the next new list")
            << QList<Step>{read(damaged, false, true), startSearch(false, std::nullopt)} << Reading::Damaged
            << Refusal::AwaitsNewList << 0 << true;
    }

    void transitions()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(Reading, reading);
        QFETCH(Refusal, refusal);
        QFETCH(int, offered);
        QFETCH(bool, offerStored);
        // Qt Test calls this function once for each row, so a row starts with a new state and
        // nothing carries over from the one before.
        DownloadRecordsState state;
        // Ids in the order the searches were started. They are treated as opaque, so the table
        // does not depend on which values the state chooses.
        QList<quint64> searches;
        for (qsizetype at = 0; at < steps.size(); ++at) {
            const Step &step = steps.at(at);
            // Counted from 1 to match the steps as read in the table. A failed QVERIFY2 leaves the
            // function at once, so the message names the first step that went wrong.
            const QByteArray where = "step " + QByteArray::number(at + 1);
            switch (step.kind) {
            case Step::StoreUnreadable:
                state.storeUnreadable();
                break;
            case Step::ListRead:
                state.listRead(step.stored, step.whole, step.offerStored);
                break;
            case Step::EntriesUnreadable:
                // The call inside the check is the event itself and may change the state, so it
                // must be made exactly once per step.
                QVERIFY2(state.someEntriesUnreadable() == step.yes, where);
                break;
            case Step::ListWritten:
                state.listWritten();
                break;
            case Step::NewList:
                QVERIFY2(state.awaitsNewList() == step.yes, where);
                if (step.yes)
                    state.newListWritten();
                break;
            case Step::StartSearch: {
                const std::optional<Search> starts = state.beginStartSearch(step.downloadsListed);
                QVERIFY2(starts.has_value() == step.yes, where);
                // The left side guards the right: an empty optional must not be dereferenced, and
                // with no search there is no purpose to compare.
                QVERIFY2(!starts || *starts == step.purpose, where);
                break;
            }
            case Step::OfferUnstored:
                state.offerUnstored();
                break;
            case Step::Started:
                searches.append(state.searchStarted(step.purpose));
                break;
            case Step::Answer:
                QVERIFY2(state.searchAnswered(searches.at(step.search - 1), files(step.files),
                                              sizesOf(numbers(step.files))) == step.change,
                         where);
                break;
            case Step::EndOffer: {
                // The result is kept because a second call would return an empty offer; all three
                // checks must look at the same one.
                const DownloadRecordsState::Offer ended = state.endOffer();
                QVERIFY2(ended.paths == files(step.which), where);
                QVERIFY2(ended.sizes == sizesOf(step.which), where);
                QVERIFY2(ended.bytes == bytesOf(step.which), where);
                break;
            }
            case Step::Claimed: {
                // File 99 lies far above the numbers the searches in the table find, of which 5 is
                // the highest, so this name must never change an offer. It also keeps the set from
                // being empty.
                QSet<QString> names{QStringLiteral("99.enc")};
                for (const int number : step.which)
                    names.insert(nameOf(number));
                QVERIFY2(state.filesClaimed(names) == step.change, where);
                break;
            }
            case Step::Offered:
                // Unlike endOffer(), offer() only reads, so it can be called for each check and
                // the offer is still there for the next step.
                QVERIFY2(state.offer().paths == files(step.which), where);
                QVERIFY2(state.offer().sizes == sizesOf(step.which), where);
                QVERIFY2(state.offer().bytes == bytesOf(step.which), where);
                break;
            }
        }
        QCOMPARE(state.reading(), reading);
        QCOMPARE(state.refusal(), refusal);
        // Writable needs no column: it must be true exactly when there is no refusal.
        QCOMPARE(state.writable(), refusal == Refusal::None);
        QCOMPARE(state.offer().paths, files(offered));
        QCOMPARE(state.offer().sizes, sizesOf(numbers(offered)));
        QCOMPARE(state.offer().bytes, bytesOf(offered));
        // Checked apart from the offer's contents, as the two can differ: a row may end with no
        // files offered while the store still holds the word.
        QCOMPARE(state.offerStored(), offerStored);
    }
};

// Runs the tests without creating an application object, so nothing here may rely on an event
// loop. The moc output is included below because the Q_OBJECT class is defined in a source file
// rather than a header.
QTEST_APPLESS_MAIN(tst_DownloadRecordsState)
#include "tst_DownloadRecordsState.moc"
