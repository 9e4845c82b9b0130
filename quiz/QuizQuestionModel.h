#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <optional>

class QuizController;

// The questions of a quiz page's attempt as the navigators show them: one row per question of the
// controller, in its order, with what the page reads of each (answered and the answer stored, marked,
// under review, struck-out options, the result shown and how it reads to a screen reader).
//
// Rows follow the controller, which hands each change over before it announces it: a change emits
// `dataChanged` for the runs of rows it touched, with the roles that differ; only a change of the
// number of questions resets the model. A change the controller knows to touch a few questions (an
// answer) rebuilds their rows alone. Built and owned by its QuizController; GUI thread only.
class QuizQuestionModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ rowCountValue NOTIFY countChanged)
    Q_PROPERTY(int writtenCount READ writtenCount NOTIFY writtenCountChanged)
    Q_PROPERTY(bool showImmediateCorrectness READ showImmediateCorrectness WRITE setShowImmediateCorrectness
                   NOTIFY showImmediateCorrectnessChanged)
    // The current question's row, one field a property: an answer changes one or two of them, and
    // the page's bindings on the others stay put. Without questions: false, null and empty.
    Q_PROPERTY(bool currentAnswered READ currentAnswered NOTIFY currentAnsweredChanged)
    Q_PROPERTY(bool currentMarked READ currentMarked NOTIFY currentMarkedChanged)
    Q_PROPERTY(QVariant currentStoredAnswer READ currentStoredAnswer NOTIFY currentStoredAnswerChanged)
    Q_PROPERTY(QVariantList currentEliminatedOptions READ currentEliminatedOptions NOTIFY
                   currentEliminatedOptionsChanged)
    // The first question under review, which holds every other answer until it is reviewed; -1
    // when none is.
    Q_PROPERTY(int firstUnderReviewIndex READ firstUnderReviewIndex NOTIFY firstUnderReviewIndexChanged)

public:
    enum Role {
        QuestionIdRole = Qt::UserRole + 1,
        QuestionIndexRole,
        NumberRole,
        PreviewTextRole,
        AnsweredRole,
        MarkedRole,
        UnderReviewRole,
        EliminatedOptionsRole,
        ResultStateRole,
        CorrectnessShownRole,
        CurrentRole,
        AccessibleDescriptionRole,
        // The answer kept for an answered question (an option index or a text); null otherwise.
        StoredAnswerRole,
    };
    Q_ENUM(Role)

    explicit QuizQuestionModel(QuizController *controller);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int rowCountValue() const { return int(m_rows.size()); }
    [[nodiscard]] int writtenCount() const { return m_writtenCount; }
    // The student's preference; it takes effect in an ordinary quiz only.
    [[nodiscard]] bool showImmediateCorrectness() const { return m_showImmediateCorrectness; }
    void setShowImmediateCorrectness(bool show);

    // The row's value of a role; an invalid variant outside the rows.
    [[nodiscard]] QVariant value(int row, Role role) const;
    [[nodiscard]] bool currentAnswered() const { return m_current.answered; }
    [[nodiscard]] bool currentMarked() const { return m_current.marked; }
    [[nodiscard]] QVariant currentStoredAnswer() const { return m_current.storedAnswer; }
    [[nodiscard]] QVariantList currentEliminatedOptions() const { return m_current.eliminatedOptions; }
    [[nodiscard]] int firstUnderReviewIndex() const { return m_firstUnderReviewIndex; }
    // The row of the first question with this id, by role name; empty for an unknown id.
    [[nodiscard]] Q_INVOKABLE QVariantMap rowOf(const QString &questionId) const;
    // What a screen reader hears of a question; outside the rows, an unanswered question's.
    [[nodiscard]] Q_INVOKABLE QString accessibleDescriptionAt(int row) const;

    // The controller changed what the rows show: only the rows of these questions and the current
    // one's, when given; else any row.
    void follow(const std::optional<QSet<QString>> &touched);

protected:
    // The descriptions are texts of the language in use: a change of language renews them.
    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    void countChanged();
    void writtenCountChanged();
    void showImmediateCorrectnessChanged();
    void currentAnsweredChanged();
    void currentMarkedChanged();
    void currentStoredAnswerChanged();
    void currentEliminatedOptionsChanged();
    void firstUnderReviewIndexChanged();
    // The rows have followed one change of the controller, with every dataChanged it caused sent.
    void rowsFollowed();

private:
    struct Row
    {
        QString questionId;
        QString previewText;
        bool answered = false;
        bool marked = false;
        bool underReview = false;
        QVariantList eliminatedOptions;
        QString resultState;
        bool correctnessShown = false;
        bool current = false;
        QString accessibleDescription;
        QVariant storedAnswer;
    };

    // What every row is built from, read from the controller once per change.
    struct Sources;

    void refresh();
    void refreshRows(const QSet<QString> &questionIds);
    void replaceRow(int index, const Row &row);
    void followCurrent();
    [[nodiscard]] Sources sources() const;
    [[nodiscard]] Row buildRow(const Sources &from, int index) const;
    [[nodiscard]] QList<Row> buildRows() const;
    [[nodiscard]] static QVariant roleValue(const Row &row, int index, int role);
    [[nodiscard]] static QList<int> differingRoles(const Row &before, const Row &after);
    [[nodiscard]] QVariantMap rowMap(int row) const;

    QPointer<QuizController> m_controller;
    QList<Row> m_rows;
    // Question id to the rows that show it, and to the type of the first question of the id (which
    // answers for every row of it), as of the last full refresh.
    QHash<QString, QList<int>> m_rowsOfId;
    QHash<QString, QString> m_typeOfId;
    // The current question's row as last announced.
    Row m_current;
    int m_writtenCount = 0;
    int m_firstUnderReviewIndex = -1;
    bool m_showImmediateCorrectness = false;
};
