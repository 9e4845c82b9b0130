/*
 * Keeps one row per question of the controller's quiz, holding what the page shows about it, and
 * tells the views which rows and roles changed. A pass copies the controller's data into a
 * Sources, builds rows from it and compares them with the stored ones, so an unchanged row causes
 * no dataChanged. follow chooses between a full refresh and a rebuild of the touched rows; the
 * second relies on the two id maps that the last refresh filled. Both end with followCurrent and
 * then rowsFollowed, the signal on which QuizQuestionFilter works out its passing rows.
 */
#include "quiz/QuizQuestionModel.h"

#include "quiz/QuizController.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

const QString kId = QStringLiteral("id");
const QString kType = QStringLiteral("type");
const QString kWritten = QStringLiteral("WRITTEN");

// How the page has always compared option numbers: as numbers, whether they came as numbers or as
// texts, with nothing (an unknown answer) never equal to anything.
double numberOf(const QVariant &value)
{
    if (!value.isValid())
        return std::numeric_limits<double>::quiet_NaN();
    // Null and blank text count as 0 while an invalid variant is not a number, just as
    // JavaScript's Number treats null, "" and undefined. A null answer does not get this far,
    // since answerPresent has already turned it away.
    if (value.isNull())
        return 0;
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        if (text.isEmpty())
            return 0;
        bool ok = false;
        const double number = text.toDouble(&ok);
        return ok ? number : std::numeric_limits<double>::quiet_NaN();
    }
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? number : std::numeric_limits<double>::quiet_NaN();
}

// The text "2" equals the number 2, and 0 equals "0". Text that is no number equals nothing, not
// even the same text.
bool sameNumber(const QVariant &left, const QVariant &right)
{
    const double a = numberOf(left);
    const double b = numberOf(right);
    return !std::isnan(a) && !std::isnan(b) && a == b;
}

// A written answer of blanks is no answer; any other kept value is, option 0 and false included.
bool answerPresent(const QString &questionType, const QVariantMap &answers, const QString &id)
{
    const auto answer = answers.constFind(id);
    // An invalid or null value means no answer for both question types; the test for blanks below
    // concerns written ones alone.
    if (answer == answers.cend() || !answer->isValid() || answer->isNull())
        return false;
    if (questionType == kWritten)
        return !answer->toString().trimmed().isEmpty();
    return true;
}

// A set spares a scan of the whole list for each row, and an id listed twice counts once.
QSet<QString> idSet(const QVariantList &ids)
{
    QSet<QString> set;
    for (const QVariant &id : ids)
        set.insert(id.toString());
    return set;
}

} // namespace

QuizQuestionModel::QuizQuestionModel(QuizController *controller)
    : QAbstractListModel(controller)
    , m_controller(controller)
{
    // Qt sends the language change to the application object, so the model has to watch that
    // object to learn that its translated descriptions are out of date.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    // This calls the controller's getters at once. A controller that creates its model while it is
    // being constructed must have the data behind them ready by then.
    refresh();
}

bool QuizQuestionModel::eventFilter(QObject *watched, QEvent *event)
{
    // The descriptions are translated when a row is built and then stored, so a new language needs
    // new rows. The event is passed on to the base class in either case, and other receivers still
    // get it.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::LanguageChange)
        refresh();
    return QAbstractListModel::eventFilter(watched, event);
}

int QuizQuestionModel::rowCount(const QModelIndex &parent) const
{
    // The rows of a list have no children, so the count under a valid parent must be 0.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant QuizQuestionModel::data(const QModelIndex &index, int role) const
{
    // Turns away an index of another model, one with a parent and one past the last row, so the
    // access below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return roleValue(m_rows.at(index.row()), index.row(), role);
}

QVariant QuizQuestionModel::value(int row, Role role) const
{
    // A row out of range gives an invalid variant, which QuizQuestionFilter reads as false through
    // toBool.
    if (row < 0 || row >= m_rows.size())
        return {};
    return roleValue(m_rows.at(row), row, role);
}

QHash<int, QByteArray> QuizQuestionModel::roleNames() const
{
    return {{QuestionIdRole, "questionId"},
            {QuestionIndexRole, "questionIndex"},
            {NumberRole, "number"},
            {PreviewTextRole, "previewText"},
            {AnsweredRole, "answered"},
            {MarkedRole, "marked"},
            {UnderReviewRole, "underReview"},
            {EliminatedOptionsRole, "eliminatedOptions"},
            {ResultStateRole, "resultState"},
            {CorrectnessShownRole, "correctnessShown"},
            {CurrentRole, "current"},
            {AccessibleDescriptionRole, "accessibleDescription"},
            {StoredAnswerRole, "storedAnswer"}};
}

QVariantMap QuizQuestionModel::rowMap(int row) const
{
    QVariantMap map;
    if (row < 0 || row >= m_rows.size())
        return map;
    // The keys come from roleNames, so a role added there shows up in this map too, and a renamed
    // role changes the key for readers of the map as well as for the delegates.
    const QHash<int, QByteArray> names = roleNames();
    for (auto name = names.cbegin(); name != names.cend(); ++name)
        map.insert(QString::fromLatin1(name.value()), roleValue(m_rows.at(row), row, name.key()));
    return map;
}

QVariantMap QuizQuestionModel::rowOf(const QString &questionId) const
{
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        // Rows of questions without an id hold empty text, so an empty id must not match or it
        // would find one of them. For a repeated id the first row answers.
        if (m_rows.at(row).questionId == questionId && !questionId.isEmpty())
            return rowMap(int(row));
    }
    return {};
}

QString QuizQuestionModel::accessibleDescriptionAt(int row) const
{
    // A row that does not exist is described like an unanswered question, so the caller gets a
    // readable text before the questions have arrived.
    if (row < 0 || row >= m_rows.size())
        return tr("Unanswered");
    return m_rows.at(row).accessibleDescription;
}

void QuizQuestionModel::setShowImmediateCorrectness(bool show)
{
    if (show == m_showImmediateCorrectness)
        return;
    m_showImmediateCorrectness = show;
    // The signal goes out before the rows are rebuilt: a listener that reads a row from it still
    // finds the old correctness, and the new one follows with dataChanged.
    Q_EMIT showImmediateCorrectnessChanged();
    refresh();
}

// Index and number come from the position and are not stored in the row. That is why
// differingRoles does not compare them: a row that stays in place cannot change either.
QVariant QuizQuestionModel::roleValue(const Row &row, int index, int role)
{
    switch (role) {
    case QuestionIdRole:
        return row.questionId;
    case QuestionIndexRole:
        return index;
    case NumberRole:
        return index + 1;
    case PreviewTextRole:
        return row.previewText;
    case AnsweredRole:
        return row.answered;
    case MarkedRole:
        return row.marked;
    case UnderReviewRole:
        return row.underReview;
    case EliminatedOptionsRole:
        return row.eliminatedOptions;
    case ResultStateRole:
        return row.resultState;
    case CorrectnessShownRole:
        return row.correctnessShown;
    case CurrentRole:
        return row.current;
    case AccessibleDescriptionRole:
        return row.accessibleDescription;
    case StoredAnswerRole:
        return row.storedAnswer;
    default:
        return {};
    }
}

// One copy of the controller's state for a whole pass, so all rows built in it agree with each
// other and the getters are not called again for each row.
struct QuizQuestionModel::Sources
{
    QVariantList questions;
    QVariantMap answers;
    QVariantMap selfGrades;
    QVariantMap eliminated;
    QSet<QString> marked;
    QSet<QString> underReview;
    bool immediateCorrectness = false;
    int current = -1;
};

QuizQuestionModel::Sources QuizQuestionModel::sources() const
{
    Sources from;
    if (!m_controller)
        return from;
    from.questions = m_controller->questions();
    from.answers = m_controller->answers();
    from.selfGrades = m_controller->selfGrades();
    from.eliminated = m_controller->eliminatedOptions();
    from.marked = idSet(m_controller->markedQuestionIds());
    from.underReview = idSet(m_controller->reviewQuestionIds());
    // Both the page's switch and an ordinary quiz are needed, so turning the switch on during a
    // timed quiz changes no row.
    from.immediateCorrectness =
        m_showImmediateCorrectness && m_controller->quizType() == QLatin1String("ORDINARY");
    from.current = m_controller->currentQuestionIndex();
    return from;
}

QuizQuestionModel::Row QuizQuestionModel::buildRow(const Sources &from, int index) const
{
    const QVariantMap question = from.questions.at(index).toMap();
    Row row;
    row.current = index == from.current;
    row.previewText = question.value(QStringLiteral("text")).toString();
    row.resultState = QStringLiteral("unanswered");
    // Answers, marks and grades are found by id, so a question without one keeps the unanswered
    // state set above and can only be current.
    if (question.contains(kId)) {
        const QString id = question.value(kId).toString();
        row.questionId = id;
        // The type comes from the first question with this id, not from this one, so all rows that
        // share an id agree on whether it is answered.
        row.answered = answerPresent(m_typeOfId.value(id), from.answers, id);
        row.marked = from.marked.contains(id);
        row.underReview = from.underReview.contains(id);
        row.eliminatedOptions = from.eliminated.value(id).toList();
        const bool written = question.value(kType).toString() == kWritten;
        const QVariant grade = from.selfGrades.value(id);
        const bool graded = grade.isValid() && !grade.isNull();
        if (row.answered) {
            row.storedAnswer = from.answers.value(id);
            // A written answer shows its result as soon as the student has graded it, in either
            // type of quiz. Any other needs immediate correctness and a known correct option: -1
            // fails the comparison, and so does a missing index, because NaN >= 0 is false.
            row.correctnessShown =
                written ? graded
                        : from.immediateCorrectness &&
                              numberOf(question.value(QStringLiteral("correctOptionIndex"))) >= 0;
            bool correct = false;
            // Only a real bool counts as graded correct. Another kept value, such as the number 1,
            // makes the row graded and therefore shows it as incorrect.
            if (written)
                correct = grade.typeId() == QMetaType::Bool && grade.toBool();
            else
                correct =
                    sameNumber(from.answers.value(id), question.value(QStringLiteral("correctOptionIndex")));
            // The verdict was worked out above in any case; until it may be shown, the row says
            // only that there is an answer.
            row.resultState = !row.correctnessShown ? QStringLiteral("answered")
                              : correct             ? QStringLiteral("correct")
                                                    : QStringLiteral("incorrect");
        }
    }
    // The words come in a fixed order, with exactly one result word at the end: a marked question
    // on screen that has an answer reads "Current, Marked, Answered".
    QStringList states;
    if (row.current)
        states.append(tr("Current"));
    if (row.marked)
        states.append(tr("Marked"));
    if (row.resultState == QLatin1String("correct"))
        states.append(tr("Correct"));
    else if (row.resultState == QLatin1String("incorrect"))
        states.append(tr("Incorrect"));
    else if (row.resultState == QLatin1String("answered"))
        states.append(tr("Answered"));
    else
        states.append(tr("Unanswered"));
    row.accessibleDescription = states.join(QStringLiteral(", "));
    return row;
}

QList<QuizQuestionModel::Row> QuizQuestionModel::buildRows() const
{
    const Sources from = sources();
    QList<Row> rows;
    rows.reserve(from.questions.size());
    for (qsizetype index = 0; index < from.questions.size(); ++index)
        rows.append(buildRow(from, int(index)));
    return rows;
}

// Both update paths announce only the roles found here, so a field added to Row must be compared
// here too, or views would keep its old value.
QList<int> QuizQuestionModel::differingRoles(const Row &before, const Row &after)
{
    QList<int> roles;
    const auto compare = [&roles](bool differs, int role) {
        if (differs)
            roles.append(role);
    };
    compare(before.questionId != after.questionId, QuestionIdRole);
    compare(before.previewText != after.previewText, PreviewTextRole);
    compare(before.answered != after.answered, AnsweredRole);
    compare(before.marked != after.marked, MarkedRole);
    compare(before.underReview != after.underReview, UnderReviewRole);
    compare(before.eliminatedOptions != after.eliminatedOptions, EliminatedOptionsRole);
    compare(before.resultState != after.resultState, ResultStateRole);
    compare(before.correctnessShown != after.correctnessShown, CorrectnessShownRole);
    compare(before.current != after.current, CurrentRole);
    compare(before.accessibleDescription != after.accessibleDescription, AccessibleDescriptionRole);
    compare(before.storedAnswer != after.storedAnswer, StoredAnswerRole);
    return roles;
}

void QuizQuestionModel::follow(const std::optional<QSet<QString>> &touched)
{
    // No set asks for a full refresh, while an empty set still lets the current row move. The
    // length test catches a list that grew or shrank; questions replaced by as many others must
    // come without a set, since the id maps would still describe the old ones.
    if (!touched || !m_controller || m_controller->questions().size() != m_rows.size()) {
        refresh();
        return;
    }
    refreshRows(*touched);
}

void QuizQuestionModel::refresh()
{
    // The first question of an id answers for it, as a search from the start would find.
    m_typeOfId.clear();
    m_rowsOfId.clear();
    int written = 0;
    if (m_controller) {
        const QVariantList questions = m_controller->questions();
        for (qsizetype index = 0; index < questions.size(); ++index) {
            const QVariantMap question = questions.at(index).toMap();
            const QString type = question.value(kType).toString();
            // Counts each written question, including those without an id and those that repeat
            // one.
            written += type == kWritten ? 1 : 0;
            if (!question.contains(kId))
                continue;
            const QString id = question.value(kId).toString();
            if (!m_typeOfId.contains(id))
                m_typeOfId.insert(id, type);
            // A repeated id keeps all its rows, so that a change to its answer or mark reaches
            // each of them in refreshRows.
            m_rowsOfId[id].append(int(index));
        }
    }
    // This must follow the loop above, because buildRow looks up the type in m_typeOfId.
    QList<Row> rows = buildRows();

    // Only a different number of rows resets the model. A new quiz of the same length is announced
    // as changed rows, which leaves the views' delegates in place.
    if (rows.size() != m_rows.size()) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        Q_EMIT countChanged();
    } else {
        // One signal per run of neighbouring changed rows, carrying the roles that changed in it.
        qsizetype first = -1;
        QList<int> runRoles;
        // The loop goes one step past the last row, where the empty role list closes a run that
        // reaches the end. If rows 2, 3 and 5 of six changed, index 4 announces 2 to 3 and index 6
        // announces 5 to 5.
        for (qsizetype index = 0; index <= m_rows.size(); ++index) {
            const QList<int> roles =
                index < m_rows.size() ? differingRoles(m_rows.at(index), rows.at(index)) : QList<int>();
            // Rows are stored as the loop reaches them, so during a dataChanged from here the rows
            // further down may still be old. A listener that needs all of them must wait for
            // rowsFollowed.
            if (index < m_rows.size())
                m_rows[index] = rows.at(index);
            if (!roles.isEmpty()) {
                if (first < 0)
                    first = index;
                // The run carries the union of its rows' roles, so a row can be announced with a
                // role that changed only in its neighbour.
                for (const int role : roles) {
                    if (!runRoles.contains(role))
                        runRoles.append(role);
                }
                continue;
            }
            if (first >= 0) {
                std::sort(runRoles.begin(), runRoles.end());
                Q_EMIT dataChanged(this->index(int(first)), this->index(int(index - 1)), runRoles);
                first = -1;
                runRoles.clear();
            }
        }
    }
    if (written != m_writtenCount) {
        m_writtenCount = written;
        Q_EMIT writtenCountChanged();
    }
    followCurrent();
    // Sent last and even when nothing changed, so a listener finds the rows, the counts and the
    // current question's values already settled.
    Q_EMIT rowsFollowed();
}

void QuizQuestionModel::refreshRows(const QSet<QString> &questionIds)
{
    const Sources from = sources();
    QList<int> changed;
    for (const QString &id : questionIds)
        changed.append(m_rowsOfId.value(id));
    // The current row moves with the question on screen.
    for (qsizetype index = 0; index < m_rows.size(); ++index) {
        // When the current index goes from 3 to 5, this picks row 3, which must lose its flag, and
        // row 5, which must gain it.
        if (m_rows.at(index).current != (index == from.current))
            changed.append(int(index));
    }
    // A touched row can also be the one that stops being current: 3, 4, 3 becomes 3, 4. unique
    // removes only neighbouring repeats, so the sort has to come first.
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    // These indexes are valid in the controller's list as well, because follow has checked that it
    // is still as long as m_rows.
    for (const int index : std::as_const(changed))
        replaceRow(index, buildRow(from, index));
    followCurrent();
    Q_EMIT rowsFollowed();
}

void QuizQuestionModel::replaceRow(int index, const Row &row)
{
    // The roles must be worked out while the old row is still stored, and the new row stored
    // before the signal, since views answer it by reading the row back.
    const QList<int> roles = differingRoles(m_rows.at(index), row);
    m_rows[index] = row;
    if (!roles.isEmpty())
        Q_EMIT dataChanged(this->index(index), this->index(index), roles);
}

void QuizQuestionModel::followCurrent()
{
    const int index = m_controller ? m_controller->currentQuestionIndex() : -1;
    // With no current question, or an index past the rows, a default Row takes its place, so that
    // leaving the last question is compared like any other move.
    const Row current = index >= 0 && index < m_rows.size() ? m_rows.at(index) : Row();
    const Row before = std::exchange(m_current, current);
    // Stored whole before any signal goes out: a listener reads the new row throughout.
    if (before.answered != current.answered)
        Q_EMIT currentAnsweredChanged();
    if (before.marked != current.marked)
        Q_EMIT currentMarkedChanged();
    // Values are compared, not questions: moving between two questions with the same stored answer
    // sends no signal, as a binding would read the same value again.
    if (before.storedAnswer != current.storedAnswer)
        Q_EMIT currentStoredAnswerChanged();
    if (before.eliminatedOptions != current.eliminatedOptions)
        Q_EMIT currentEliminatedOptionsChanged();
    // Takes the lowest row under review, or -1 if there is none. It is searched anew on each pass
    // because both update paths can change the flag.
    const auto underReview =
        std::find_if(m_rows.cbegin(), m_rows.cend(), [](const Row &row) { return row.underReview; });
    const int firstUnderReview = underReview == m_rows.cend() ? -1 : int(underReview - m_rows.cbegin());
    if (firstUnderReview != m_firstUnderReviewIndex) {
        m_firstUnderReviewIndex = firstUnderReview;
        Q_EMIT firstUnderReviewIndexChanged();
    }
}
