#pragma once

#include <QList>
#include <QSortFilterProxyModel>
#include <QString>

class QuizController;
class QuizQuestionModel;

// The navigators' view of a quiz page's questions: the rows of a QuizQuestionModel that pass the
// page's filter ("all", "unanswered" or "marked"), the counts of each filter and the question before
// and after the current one. The current question always passes, so the question on screen stays
// in the navigator when it gets answered or unmarked; it leaves only once the student moved away.
// An unknown filter passes every question. Built and owned by its QuizController; GUI thread only.
class QuizQuestionFilter : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(QList<int> questionIndexes READ questionIndexes NOTIFY questionIndexesChanged)
    Q_PROPERTY(int allCount READ allCount NOTIFY allCountChanged)
    Q_PROPERTY(int unansweredCount READ unansweredCount NOTIFY unansweredCountChanged)
    Q_PROPERTY(int markedCount READ markedCount NOTIFY markedCountChanged)
    Q_PROPERTY(int previousIndex READ previousIndex NOTIFY previousIndexChanged)
    Q_PROPERTY(int nextIndex READ nextIndex NOTIFY nextIndexChanged)

public:
    QuizQuestionFilter(QuizQuestionModel *questions, QuizController *controller);

    [[nodiscard]] QString filter() const { return m_filter; }
    void setFilter(const QString &filter);
    // The question indexes that pass, ascending.
    [[nodiscard]] QList<int> questionIndexes() const { return m_questionIndexes; }
    [[nodiscard]] int allCount() const { return m_allCount; }
    // Questions less answers, never below 0: the count of the pill and of the submit dialog.
    [[nodiscard]] int unansweredCount() const { return m_unansweredCount; }
    [[nodiscard]] int markedCount() const { return m_markedCount; }
    [[nodiscard]] int previousIndex() const { return m_previousIndex; }
    [[nodiscard]] int nextIndex() const { return m_nextIndex; }

    // The neighbour of the current question among the passing ones, or -1. When the current
    // question does not pass (it always does, unless there are no questions), the nearest passing
    // one after it (delta > 0) or before it.
    [[nodiscard]] Q_INVOKABLE int adjacent(int delta) const;
    // The filter "Review questions" turns to: what is unanswered, else what is marked.
    [[nodiscard]] Q_INVOKABLE QString reviewFilter() const;

Q_SIGNALS:
    void filterChanged();
    void questionIndexesChanged();
    void allCountChanged();
    void unansweredCountChanged();
    void markedCountChanged();
    void previousIndexChanged();
    void nextIndexChanged();

protected:
    [[nodiscard]] bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    // The rows that pass, then the counts and neighbours.
    void update();
    void updateCounts();

    QuizQuestionModel *m_questions;
    QuizController *m_controller;
    QString m_filter = QStringLiteral("all");
    QList<int> m_questionIndexes;
    int m_allCount = 0;
    int m_unansweredCount = 0;
    int m_markedCount = 0;
    int m_previousIndex = -1;
    int m_nextIndex = -1;
    // A change of the rows may have changed which pass; the pass runs once the rows have followed.
    bool m_passingStale = false;
};
