#include "quiz/QuizQuestionFilter.h"

#include "quiz/AssignAndNotify.h"
#include "quiz/QuizController.h"
#include "quiz/QuizQuestionModel.h"

#include <algorithm>

QuizQuestionFilter::QuizQuestionFilter(QuizQuestionModel *questions, QuizController *controller)
    : QSortFilterProxyModel(controller)
    , m_questions(questions)
    , m_controller(controller)
{
    // The rows change by a reset, as the navigators' list of indexes always did: a list that
    // inserts and removes tiles one by one while they are still being created loses track of them.
    setDynamicSortFilter(false);
    setSourceModel(questions);
    // Which rows pass follows the rows alone, once per change however many runs of rows it
    // touched: the controller has its rows follow each change before it announces it, so its own
    // announcements of the same change (the answered count, the marks, the current index) only move
    // the counts and the neighbours.
    connect(questions, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &, const QModelIndex &, const QList<int> &roles) {
                m_passingStale = m_passingStale || roles.isEmpty() ||
                                 roles.contains(QuizQuestionModel::CurrentRole) ||
                                 roles.contains(QuizQuestionModel::AnsweredRole) ||
                                 roles.contains(QuizQuestionModel::MarkedRole);
            });
    connect(questions, &QAbstractItemModel::modelReset, this, [this] { m_passingStale = true; });
    connect(questions, &QuizQuestionModel::rowsFollowed, this, [this] {
        if (m_passingStale)
            update();
    });
    connect(controller, &QuizController::answeredCountChanged, this, &QuizQuestionFilter::updateCounts);
    connect(controller, &QuizController::markedQuestionIdsChanged, this, &QuizQuestionFilter::updateCounts);
    connect(controller, &QuizController::currentQuestionIndexChanged, this,
            &QuizQuestionFilter::updateCounts);
    update();
}

void QuizQuestionFilter::setFilter(const QString &filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    Q_EMIT filterChanged();
    update();
}

bool QuizQuestionFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    Q_UNUSED(sourceParent)
    if (m_questions->value(sourceRow, QuizQuestionModel::CurrentRole).toBool())
        return true;
    if (m_filter == QLatin1String("unanswered"))
        return !m_questions->value(sourceRow, QuizQuestionModel::AnsweredRole).toBool();
    if (m_filter == QLatin1String("marked"))
        return m_questions->value(sourceRow, QuizQuestionModel::MarkedRole).toBool();
    return true;
}

int QuizQuestionFilter::adjacent(int delta) const
{
    const QList<int> &list = m_questionIndexes;
    const int current = m_controller->currentQuestionIndex();
    const qsizetype position = list.indexOf(current);
    if (position >= 0) {
        const qsizetype target = position + delta;
        return target >= 0 && target < list.size() ? list.at(target) : -1;
    }
    if (delta > 0) {
        const auto after = std::upper_bound(list.cbegin(), list.cend(), current);
        return after == list.cend() ? -1 : *after;
    }
    const auto notBefore = std::lower_bound(list.cbegin(), list.cend(), current);
    return notBefore == list.cbegin() ? -1 : *(notBefore - 1);
}

QString QuizQuestionFilter::reviewFilter() const
{
    return m_unansweredCount > 0 ? QStringLiteral("unanswered") : QStringLiteral("marked");
}

void QuizQuestionFilter::update()
{
    m_passingStale = false;
    QList<int> indexes;
    indexes.reserve(m_questions->rowCount());
    for (int row = 0; row < m_questions->rowCount(); ++row) {
        if (filterAcceptsRow(row, QModelIndex()))
            indexes.append(row);
    }
    if (indexes != m_questionIndexes) {
        beginResetModel();
        m_questionIndexes = indexes;
        endResetModel();
        Q_EMIT questionIndexesChanged();
    }
    updateCounts();
}

void QuizQuestionFilter::updateCounts()
{
    const int all = m_questions->rowCount();
    quorin::assignAndNotify(this, m_allCount, all, &QuizQuestionFilter::allCountChanged);
    quorin::assignAndNotify(this, m_unansweredCount, std::max(0, all - m_controller->answeredCount()),
                            &QuizQuestionFilter::unansweredCountChanged);
    quorin::assignAndNotify(this, m_markedCount, int(m_controller->markedQuestionIds().size()),
                            &QuizQuestionFilter::markedCountChanged);
    quorin::assignAndNotify(this, m_previousIndex, adjacent(-1), &QuizQuestionFilter::previousIndexChanged);
    quorin::assignAndNotify(this, m_nextIndex, adjacent(1), &QuizQuestionFilter::nextIndexChanged);
}
