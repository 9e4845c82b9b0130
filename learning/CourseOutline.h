#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace quorin {

// The rules that turn one course's section list into what the course page draws: a tree of
// sections with counts and display order, a title search over it, and the flat, pre-measured rows
// of one top-level branch; also the pure steps the page's animated list uses to move from one row
// list to the next. Pure functions over plain values: nodes and items refer to each other by index,
// so the outline is copied cheaply and never dangles. The page reaches them through
// CourseOutlineRules, which turns the results into script records.
class CourseOutline
{
public:
    // Where an item record lives: the node and the index in that node's directContent.
    struct ItemRef
    {
        int node = -1;
        int item = -1;
        friend bool operator==(const ItemRef &, const ItemRef &) = default;
    };

    struct Entry
    {
        bool isSection = false;
        double order = 0;
        // Index in directContent for an item entry, node index for a section entry.
        int index = -1;
    };

    struct Node
    {
        QString id;
        QString title;
        double order = 0;
        int insertion = 0;
        QString parentId;
        int parent = -1;
        QList<int> children;
        QList<int> visibleChildren;
        QList<QVariantMap> directContent;
        QList<Entry> entries;
        QList<ItemRef> content;
        int itemCount = 0;
        int depth = 0;
        QList<bool> ancestorContinues;
        bool isLastSibling = true;
        [[nodiscard]] bool hasChildren() const { return !visibleChildren.isEmpty(); }
    };

    // nodes is the creation order; every other list holds indexes into it.
    struct Outline
    {
        QList<Node> nodes;
        QList<int> roots;
        QList<int> flat;
        QHash<QString, int> byId;
    };

    struct SearchResult
    {
        bool active = false;
        QSet<QString> sections;
        QSet<QString> resources;
        QSet<QString> visible;
        QList<int> roots;
    };

    struct Row
    {
        QString stableId;
        bool isGroup = false;
        int depth = 0;
        QString ownerId;
        int node = -1;
        // The item of a resource row; item.item is -1 for a group row.
        ItemRef item;
        QStringList enclosingGroupPath;
        bool startsGroup = false;
        double baseHeight = 0;
        double leadingInset = 0;
        double trailingInset = 0;
        double yOffset = 0;
        double effectiveInset = 0;
        [[nodiscard]] double deterministicHeight() const { return baseHeight + leadingInset + trailingInset; }
    };

    struct GroupSpan
    {
        QString id;
        int depth = 0;
        int startRow = 0;
        double startOffset = 0;
        double height = 0;
    };

    struct RowList
    {
        QList<Row> rows;
        // In the order the rows were appended.
        QList<std::pair<QString, int>> sectionRowIndexes;
        QList<GroupSpan> groupSpans;
        double totalDeterministicHeight = 0;
    };

    // How a keyed list becomes another while keeping as many of its elements as can stay: the
    // longest run of elements, not necessarily adjacent, that both lists hold in the same order.
    // Applied in order: remove each run of `removedRuns` (start, count in the list as it then
    // stands, from the last run to the first), then insert each index of `inserted` (an index of
    // the new list, ascending).
    struct KeyedEdit
    {
        QList<std::pair<int, int>> removedRuns;
        QList<int> inserted;
        friend bool operator==(const KeyedEdit &, const KeyedEdit &) = default;
    };

    // One row of the resource list as the page measured it, for choosing the section being read.
    struct PlacedRow
    {
        QString ownerId;
        double yOffset = 0;
        double height = 0;
    };

    static const QString untitledSectionTitle;

    [[nodiscard]] static double orderOf(const QVariant &value, double fallback);
    [[nodiscard]] static Outline normalize(const QVariantList &rawSections);
    [[nodiscard]] static SearchResult match(const Outline &outline, const QString &query);
    // collapsed holds the ids marked collapsed; searchResult may be null.
    [[nodiscard]] static RowList visibleResourceRows(const Outline &outline, int topNode,
                                                     const QSet<QString> &collapsed,
                                                     const SearchResult *searchResult);

    // The tree's rows, depth-first: a node the search hides goes with its subtree, and the children
    // of a collapsed node are left out. collapsed is the collapse set in force; searchResult may be
    // null.
    [[nodiscard]] static QList<int> visibleNavigationSections(const Outline &outline,
                                                              const QSet<QString> &collapsed,
                                                              const SearchResult *searchResult);
    // True when no node of flat is collapsed, also for an empty outline.
    [[nodiscard]] static bool allSectionsExpanded(const Outline &outline, const QSet<QString> &collapsed);
    // The section that fills most of the viewport [top, top + height): the owner with the largest
    // visible area, then the one whose row starts nearest the viewport's top, then the first met.
    // A row without an owner counts for fallbackOwner, which also wins when nothing overlaps.
    [[nodiscard]] static QString activeSection(const QList<PlacedRow> &rows, double top, double height,
                                               const QString &fallbackOwner);

    [[nodiscard]] static QStringList mergedTransitionIds(const QStringList &modelIds,
                                                         const QStringList &targetIds);
    [[nodiscard]] static KeyedEdit keyedEdit(const QStringList &currentIds, const QStringList &ids);
    [[nodiscard]] static QString rowsSignature(const QStringList &ids);

    // Missing, null, false, 0 and "" are empty; any other value, an empty list or map included, is present.
    [[nodiscard]] static bool isEmptyValue(const QVariant &value);
    // A value read as a number the way the course page's scripts read one: numbers stay, null and
    // blank text read 0, booleans 1 and 0, other text its numeric reading; anything else is NaN.
    [[nodiscard]] static double numericReading(const QVariant &value);
    [[nodiscard]] static QString idText(const QVariant &value);
};

} // namespace quorin
