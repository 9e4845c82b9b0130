#pragma once

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

class QJSEngine;

// The course outline's rules for one script engine: runs CourseOutline and hands the results back
// as records of the calling engine, so that a node is one object wherever it is listed (roots,
// flat, byId, children, entries, rows) and `parent` refers back to the parent's object. The
// records keep a hidden link to the C++ outline they came from, so a search or a row list starts
// from it instead of reading the records back. GUI thread only.
class CourseOutlineRules : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "CourseOutlineRules")
    Q_CLASSINFO("QML.Singleton", "true")

public:
    // Without an engine, the engine that owns this object is used.
    explicit CourseOutlineRules(QJSEngine *engine = nullptr, QObject *parent = nullptr);

    Q_INVOKABLE double orderOf(const QJSValue &value, double fallback) const;
    Q_INVOKABLE QJSValue normalize(const QVariant &rawSections) const;
    Q_INVOKABLE QJSValue match(const QJSValue &outline, const QJSValue &query) const;
    Q_INVOKABLE QJSValue visibleResourceRows(const QJSValue &topNode, const QJSValue &collapsed,
                                             const QJSValue &searchResult) const;

    // The node records of the tree's rows, in order: the outline's own records, never copies.
    Q_INVOKABLE QJSValue visibleNavigationSections(const QJSValue &outline, const QJSValue &collapsed,
                                                   const QJSValue &searchResult) const;
    Q_INVOKABLE bool allSectionsExpanded(const QJSValue &outline, const QJSValue &collapsed) const;
    // rows are the list's row records (ownerId, yOffset, deterministicHeight); only those fields
    // are read.
    Q_INVOKABLE QString activeSection(const QJSValue &rows, double top, double height,
                                      const QString &fallbackOwner) const;

    Q_INVOKABLE QStringList mergedTransitionIds(const QStringList &modelIds,
                                                const QStringList &targetIds) const;
    // {removedRuns, inserted}: how a keyed model becomes `ids` keeping every element it can
    // (CourseOutline::KeyedEdit); removedRuns holds [start, count] pairs, the last run first.
    Q_INVOKABLE QVariantMap keyedEdit(const QStringList &currentIds, const QStringList &ids) const;
    Q_INVOKABLE QString rowsSignature(const QStringList &ids) const;

private:
    [[nodiscard]] QJSEngine *engine() const;

    QPointer<QJSEngine> m_engine;
};
