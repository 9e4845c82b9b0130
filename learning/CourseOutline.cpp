/*
 * Turns the raw sections of a course into an ordered tree and derives search matches, resource
 * rows with offsets, navigation lists and list edits from it. OutlineBuilder collects the nodes,
 * links them by parent id and leaves branches without items out of the visible lists. Nodes refer
 * to one another by their index in the outline's nodes list, so that list must not be reordered
 * once built. SearchInspector and RowBuilder read the finished outline, and an active search
 * result decides which rows appear. The value helpers near the end define what counts as empty, as
 * an id and as an order.
 */
#include "learning/CourseOutline.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace quorin {

const QString CourseOutline::untitledSectionTitle = QStringLiteral("Untitled section");

namespace {

const QString kId = QStringLiteral("id");
const QString kTitle = QStringLiteral("title");
const QString kType = QStringLiteral("type");
const QString kQuiz = QStringLiteral("QUIZ");
const QString kSectionIdKey = QStringLiteral("_sectionId");
const QString kQuizTypeKey = QStringLiteral("_quizType");
const QString kIsHidden = QStringLiteral("isHidden");
const QString kContextText = QStringLiteral("contextText");

// Heights and insets in the unit of yOffset; measure() and buildSpans() derive the row offsets and
// group spans from them.
constexpr double kTopRowHeight = 1;
constexpr double kGroupRowHeight = 48;
constexpr double kResourceRowHeight = 100;
constexpr double kTallResourceRowHeight = 116;
constexpr double kGroupLeadingInset = 16;
constexpr double kGroupTrailingInset = 8;
constexpr double kIndentPerLevel = 14;
constexpr double kIndentBase = 8;
constexpr double kSpanTopInset = 8;

bool isList(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

// A present value that is not a map reads as a map without keys, as a script property read would.
QVariantMap asMap(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

// The first of the keys whose value is present; an empty list counts as present.
QVariantList firstPresentList(const QVariantMap &map, const QString &first, const QString &second)
{
    // The choice is made before the type is checked: a text under the first key yields no items,
    // and the second key is not tried.
    const QVariant chosen =
        !CourseOutline::isEmptyValue(map.value(first)) ? map.value(first) : map.value(second);
    return isList(chosen) ? chosen.toList() : QVariantList();
}

bool isTrueBoolean(const QVariant &value)
{
    // The number 1 or the text "true" does not count, so such a value of isHidden leaves the item
    // visible.
    return value.typeId() == QMetaType::Bool && value.toBool();
}

QString lowerTitle(const QVariant &title)
{
    return CourseOutline::isEmptyValue(title) ? QString() : title.toString().toLower();
}

// Builds one outline and is then spent, since build() moves the result out. Sections are collected
// first in full, because a declared parent may come later in the input than its child.
class OutlineBuilder
{
public:
    CourseOutline::Outline build(const QVariantList &rawSections)
    {
        for (qsizetype index = 0; index < rawSections.size(); ++index)
            collect(rawSections.at(index), QString(), double(index));
        // Must run before link(): finish() and flatten() recurse along the child lists made there,
        // and a cycle of parents would leave its sections unreachable from any root.
        breakParentCycles();
        link();
        sortByOrder(m_rootsInOrder);
        m_finishing.fill(false, m_outline.nodes.size());
        // A root whose whole subtree holds no items stays in nodes but is left out of roots, and
        // so out of flat.
        for (const int root : std::as_const(m_rootsInOrder)) {
            if (finish(root, 0) > 0)
                m_outline.roots.append(root);
        }
        for (qsizetype index = 0; index < m_outline.roots.size(); ++index)
            flatten(m_outline.roots.at(index), {}, index == m_outline.roots.size() - 1);
        return std::move(m_outline);
    }

private:
    void collect(const QVariant &rawSection, const QString &nestedParent, double fallbackOrder)
    {
        if (CourseOutline::isEmptyValue(rawSection))
            return;
        const QVariantMap section = asMap(rawSection);
        QString id = CourseOutline::idText(section.value(kId));
        // Numbered by the nodes made so far: with two nodes present the id becomes section-2.
        if (id.isEmpty())
            id = QStringLiteral("section-%1").arg(m_outline.nodes.size());
        // A section id met again adds its items and children to the first node; the title, order
        // and parent of the first occurrence stand.
        int index = m_outline.byId.value(id, -1);
        if (index < 0)
            index = createNode(id, section, nestedParent, fallbackOrder);
        addItems(index, section);
    }

    int createNode(const QString &id, const QVariantMap &section, const QString &nestedParent,
                   double fallbackOrder)
    {
        CourseOutline::Node node;
        node.id = id;
        const QVariant title = section.value(kTitle);
        node.title =
            CourseOutline::isEmptyValue(title) ? CourseOutline::untitledSectionTitle : title.toString();
        node.order = CourseOutline::orderOf(section, fallbackOrder);
        // The insertion number is also the node's index in nodes, and byId relies on that. It must
        // be taken before the append.
        node.insertion = int(m_outline.nodes.size());
        node.parentId = declaredParent(section, nestedParent);
        m_outline.nodes.append(node);
        m_outline.byId.insert(id, node.insertion);
        return node.insertion;
    }

    static QString declaredParent(const QVariantMap &section, const QString &nestedParent)
    {
        // A declared parent wins over the nesting, and parentSectionId over parentId. When no node
        // carries the declared id, link() makes the section a root even if it was nested.
        for (const QString &key : {QStringLiteral("parentSectionId"), QStringLiteral("parentId")}) {
            const QVariant value = section.value(key);
            if (!CourseOutline::isEmptyValue(value))
                return CourseOutline::idText(value);
        }
        return nestedParent;
    }

    void addItems(int index, const QVariantMap &section)
    {
        // A copy, not a reference: collect() below appends to nodes, which may move the elements
        // while the id is still in use.
        const QString nodeId = m_outline.nodes.at(index).id;
        for (const QVariant &raw :
             firstPresentList(section, QStringLiteral("content"), QStringLiteral("contents")))
            addItem(index, raw, nodeId, false);
        // Quizzes join the same list after the content, so without an order of its own the first
        // quiz after two content items sorts at position 2.
        for (const QVariant &raw : section.value(QStringLiteral("quizzes")).toList())
            addItem(index, raw, nodeId, true);
        const QVariantList children =
            firstPresentList(section, QStringLiteral("children"), QStringLiteral("sections"));
        for (qsizetype position = 0; position < children.size(); ++position)
            collect(children.at(position), nodeId, double(position));
    }

    void addItem(int index, const QVariant &raw, const QString &nodeId, bool isQuiz)
    {
        if (CourseOutline::isEmptyValue(raw))
            return;
        QVariantMap item = asMap(raw);
        // Left out before it is stored, so a hidden item counts neither for itemCount nor for
        // search, and a section holding nothing else disappears as empty.
        if (isTrueBoolean(item.value(kIsHidden)))
            return;
        item.insert(kSectionIdKey, nodeId);
        if (isQuiz) {
            // Read before the type is overwritten: a quiz of type MOCK ends with _quizType MOCK
            // and type QUIZ, one without a type with ORDINARY.
            const QVariant ownType = item.value(kType);
            item.insert(kQuizTypeKey, CourseOutline::isEmptyValue(ownType) ? QStringLiteral("ORDINARY")
                                                                           : ownType.toString());
            item.insert(kType, kQuiz);
        }
        m_outline.nodes[index].directContent.append(item);
    }

    // A walk that meets a node twice is in or leads into a cycle: its start becomes a root, so the
    // links that remain form a forest.
    void breakParentCycles()
    {
        // With A under B and B under A, the walk from A comes back to A and clears A's parent. The
        // later walk from B then ends at A, so B stays below it. The creation order thus decides
        // which node becomes the root.
        for (CourseOutline::Node &start : m_outline.nodes) {
            QSet<int> seen{start.insertion};
            int current = start.insertion;
            while (true) {
                const QString parentId = m_outline.nodes.at(current).parentId;
                const int next = parentId.isEmpty() ? -1 : m_outline.byId.value(parentId, -1);
                if (next < 0)
                    break;
                if (seen.contains(next)) {
                    start.parentId.clear();
                    break;
                }
                seen.insert(next);
                current = next;
            }
        }
    }

    void link()
    {
        for (CourseOutline::Node &node : m_outline.nodes) {
            // An unknown parent id is treated like none. Children are appended in creation order
            // here and sorted later in finish().
            const int parent = node.parentId.isEmpty() ? -1 : m_outline.byId.value(node.parentId, -1);
            if (parent < 0 || parent == node.insertion) {
                m_rootsInOrder.append(node.insertion);
                continue;
            }
            node.parent = parent;
            m_outline.nodes[parent].children.append(node.insertion);
        }
    }

    void sortByOrder(QList<int> &indexes) const
    {
        // The insertion number settles equal orders. Orders are finite, because orderOf() falls
        // back to a list position; a NaN would break the strict ordering the sort requires.
        std::stable_sort(indexes.begin(), indexes.end(), [this](int left, int right) {
            const CourseOutline::Node &a = m_outline.nodes.at(left);
            const CourseOutline::Node &b = m_outline.nodes.at(right);
            return a.order != b.order ? a.order < b.order : a.insertion < b.insertion;
        });
    }

    // Completes a subtree from the bottom up and returns its number of items. Children come first
    // because finishFields() reads their itemCount and content. A node met again while still in
    // progress returns 0, which ends the recursion.
    int finish(int index, int depth)
    {
        if (m_finishing.at(index))
            return 0;
        m_finishing[index] = true;
        // The reference stays valid through the recursion because nodes no longer grows at this
        // stage.
        CourseOutline::Node &node = m_outline.nodes[index];
        node.depth = depth;
        sortByOrder(node.children);
        QList<CourseOutline::Entry> entries;
        // An entry's index has two meanings: for an item the position in directContent, for a
        // subsection the index in nodes. isSection tells which one applies.
        for (qsizetype position = 0; position < node.directContent.size(); ++position)
            entries.append({false, CourseOutline::orderOf(node.directContent.at(position), double(position)),
                            int(position)});
        int count = int(node.directContent.size());
        const QList<int> children = node.children;
        for (const int child : children) {
            const int childCount = finish(child, depth + 1);
            // An empty subsection gets no entry but remains in children, so code that walks
            // children still meets it.
            if (childCount > 0) {
                entries.append({true, m_outline.nodes.at(child).order, child});
                count += childCount;
            }
        }
        sortEntries(entries);
        finishFields(index, entries, count);
        m_finishing[index] = false;
        return count;
    }

    // Items before subsections at equal order; items by position, subsections by creation.
    void sortEntries(QList<CourseOutline::Entry> &entries) const
    {
        std::stable_sort(entries.begin(), entries.end(), [this](const auto &a, const auto &b) {
            if (a.order != b.order)
                return a.order < b.order;
            // An item without an order at position 1 therefore comes before a subsection of order
            // 1.
            if (a.isSection != b.isSection)
                return !a.isSection;
            if (!a.isSection)
                return a.index < b.index;
            return m_outline.nodes.at(a.index).insertion < m_outline.nodes.at(b.index).insertion;
        });
    }

    void finishFields(int index, const QList<CourseOutline::Entry> &entries, int count)
    {
        CourseOutline::Node &node = m_outline.nodes[index];
        node.entries = entries;
        node.visibleChildren.clear();
        for (const int child : std::as_const(node.children)) {
            if (m_outline.nodes.at(child).itemCount > 0)
                node.visibleChildren.append(child);
        }
        node.itemCount = count;
        node.content.clear();
        // Children's content is spliced in at the place of their entry: item a, a subsection with
        // b and c, then item d read as a, b, c, d. The pairs hold the owning node and the item's
        // position there.
        for (const CourseOutline::Entry &entry : entries) {
            if (entry.isSection)
                node.content += m_outline.nodes.at(entry.index).content;
            else
                node.content.append({index, entry.index});
        }
    }

    // Appends the subtree to flat, parents before children, and records what the tree lines need.
    // ancestorContinues has one flag per ancestor, outermost first, true when that ancestor has a
    // later sibling: children of the second of three roots get a first flag of true.
    void flatten(int index, const QList<bool> &ancestorContinues, bool isLastSibling)
    {
        CourseOutline::Node &node = m_outline.nodes[index];
        node.ancestorContinues = ancestorContinues;
        node.isLastSibling = isLastSibling;
        m_outline.flat.append(index);
        QList<bool> below = ancestorContinues;
        below.append(!isLastSibling);
        const QList<int> visible = node.visibleChildren;
        for (qsizetype position = 0; position < visible.size(); ++position)
            flatten(visible.at(position), below, position == visible.size() - 1);
    }

    CourseOutline::Outline m_outline;
    // Holds roots without items too, unlike the roots of the outline.
    QList<int> m_rootsInOrder;
    QList<bool> m_finishing;
};

// Collects the ids an active search shows. It keeps a reference to the outline, which must outlive
// run(), and expects a needle already in lower case.
class SearchInspector
{
public:
    SearchInspector(const CourseOutline::Outline &outline, const QString &needle)
        : m_outline(outline)
        , m_needle(needle)
    {
    }

    CourseOutline::SearchResult run()
    {
        m_result.active = true;
        for (const int root : m_outline.roots) {
            if (inspect(root))
                m_result.roots.append(root);
        }
        return std::move(m_result);
    }

private:
    bool inspect(int index)
    {
        const CourseOutline::Node &node = m_outline.nodes.at(index);
        const bool titleMatched = node.title.toLower().contains(m_needle);
        // A title hit makes the sections below visible as well, but enters this id alone in
        // sections. Items of a subsection still need a hit of their own or of that subsection's
        // title.
        if (titleMatched) {
            m_result.sections.insert(node.id);
            markSubtreeVisible(index);
        }
        bool itemMatched = false;
        for (const QVariantMap &item : node.directContent) {
            if (lowerTitle(item.value(kTitle)).contains(m_needle)) {
                m_result.resources.insert(CourseOutline::idText(item.value(kId)));
                itemMatched = true;
            }
        }
        bool childFound = false;
        // The call stands before the || on purpose: the other way round, the first hit would keep
        // later siblings from being inspected and their matches would be missing.
        for (const int child : node.children)
            childFound = inspect(child) || childFound;
        const bool found = titleMatched || itemMatched || childFound;
        // A hit further down makes this section visible too, so the path from the root to a match
        // stays unbroken.
        if (found)
            m_result.visible.insert(node.id);
        return found;
    }

    void markSubtreeVisible(int index)
    {
        const CourseOutline::Node &node = m_outline.nodes.at(index);
        m_result.visible.insert(node.id);
        for (const int child : node.children)
            markSubtreeVisible(child);
    }

    const CourseOutline::Outline &m_outline;
    const QString m_needle;
    CourseOutline::SearchResult m_result;
};

// Builds the rows below one section in three steps that depend on each other: the rows, then their
// offsets, then the spans of the groups. The outline and the collapsed set are held by reference
// for the duration of the call.
class RowBuilder
{
public:
    // topNode must be a valid index, as its depth is read right here; visibleResourceRows() checks
    // that beforehand. An inactive search result becomes null, so one test of m_filter tells
    // whether a search applies.
    RowBuilder(const CourseOutline::Outline &outline, int topNode, const QSet<QString> &collapsed,
               const CourseOutline::SearchResult *searchResult)
        : m_outline(outline)
        , m_topDepth(outline.nodes.at(topNode).depth)
        , m_collapsed(collapsed)
        , m_filter(searchResult && searchResult->active ? searchResult : nullptr)
    {
    }

    CourseOutline::RowList build(int topNode)
    {
        appendSection(topNode, {});
        measure();
        buildSpans();
        return std::move(m_list);
    }

private:
    bool shown(const CourseOutline::Node &node) const
    {
        return !m_filter || m_filter->visible.contains(node.id);
    }

    // Appends the section's own row, then its entries in order, going down into subsections. The
    // path handed on includes the group itself, so even a collapsed group has a last row: its own.
    void appendSection(int index, const QStringList &enclosingGroups)
    {
        const CourseOutline::Node &node = m_outline.nodes.at(index);
        if (!shown(node))
            return;
        QStringList path = enclosingGroups;
        // A section at depth 0 is no group: it gets the thin row, adds nothing to the path and
        // cannot be collapsed here. A top section further down is a group like any other.
        const bool isGroup = node.depth > 0;
        if (isGroup) {
            path.append(node.id);
            m_groupStarts.append(int(m_list.rows.size()));
        }
        // The row count is taken before the append and is thus the index of the row about to be
        // added.
        m_list.sectionRowIndexes.append({node.id, int(m_list.rows.size())});
        CourseOutline::Row row;
        row.stableId = QStringLiteral("group:") + node.id;
        row.isGroup = true;
        row.depth = node.depth;
        row.ownerId = node.id;
        row.node = index;
        row.enclosingGroupPath = path;
        row.startsGroup = isGroup;
        row.baseHeight = isGroup ? kGroupRowHeight : kTopRowHeight;
        m_list.rows.append(row);
        // An active search ignores the collapsed set, so matches inside a collapsed group are
        // still shown.
        if (isGroup && !m_filter && m_collapsed.contains(node.id))
            return;
        for (qsizetype position = 0; position < node.entries.size(); ++position) {
            const CourseOutline::Entry &entry = node.entries.at(position);
            if (entry.isSection)
                appendSection(entry.index, path);
            else
                appendItem(index, entry.index, int(position), path);
        }
    }

    void appendItem(int nodeIndex, int itemIndex, int entryIndex, const QStringList &path)
    {
        const CourseOutline::Node &node = m_outline.nodes.at(nodeIndex);
        const QVariantMap &item = node.directContent.at(itemIndex);
        const QVariant id = item.value(kId);
        // An item passes by its own match or by a title match of the section that directly holds
        // it.
        if (m_filter && !m_filter->resources.contains(CourseOutline::idText(id)) &&
            !m_filter->sections.contains(node.id))
            return;
        CourseOutline::Row row;
        // Without an id the place among the sorted entries serves as key, such as resource:s1:3,
        // so the row's stableId changes when an entry before it is added or removed.
        const QString key =
            CourseOutline::isEmptyValue(id) ? QString::number(entryIndex) : CourseOutline::idText(id);
        row.stableId = QStringLiteral("resource:") + node.id + QLatin1Char(':') + key;
        row.depth = node.depth + 1;
        row.ownerId = node.id;
        row.node = nodeIndex;
        row.item = {nodeIndex, itemIndex};
        row.enclosingGroupPath = path;
        const bool tall =
            !CourseOutline::isEmptyValue(item.value(kContextText)) || item.value(kType).toString() == kQuiz;
        row.baseHeight = tall ? kTallResourceRowHeight : kResourceRowHeight;
        m_list.rows.append(row);
    }

    void measure()
    {
        // Later rows overwrite earlier ones, which leaves the last row of each group. This needs a
        // pass of its own, since the trailing inset below depends on rows further down.
        QHash<QString, int> lastRowOfGroup;
        for (qsizetype index = 0; index < m_list.rows.size(); ++index) {
            for (const QString &group : std::as_const(m_list.rows.at(index).enclosingGroupPath))
                lastRowOfGroup.insert(group, int(index));
        }
        double yOffset = 0;
        for (qsizetype index = 0; index < m_list.rows.size(); ++index) {
            CourseOutline::Row &row = m_list.rows[index];
            row.leadingInset = row.startsGroup ? kGroupLeadingInset : 0;
            // A row that closes several nested groups at once still gets the trailing inset a
            // single time.
            const bool endsGroup =
                std::any_of(row.enclosingGroupPath.cbegin(), row.enclosingGroupPath.cend(),
                            [&](const QString &group) { return lastRowOfGroup.value(group) == index; });
            row.trailingInset = endsGroup ? kGroupTrailingInset : 0;
            // The offset is the sum of the heights above, so it is stored before this row's height
            // is added.
            row.yOffset = yOffset;
            row.effectiveInset = effectiveInset(row);
            yOffset += row.deterministicHeight();
        }
        m_list.totalDeterministicHeight = yOffset;
        m_lastRowOfGroup = lastRowOfGroup;
    }

    double effectiveInset(const CourseOutline::Row &row) const
    {
        if (row.enclosingGroupPath.isEmpty())
            return 0;
        // A group row takes its own depth, an item the depth of the top section plus its enclosing
        // groups. Under a top section of depth 0, a group at depth 1 and its items both get 14 * 1
        // + 8 = 22.
        const int level = row.isGroup ? row.depth : m_topDepth + int(row.enclosingGroupPath.size());
        return kIndentPerLevel * level + kIndentBase;
    }

    void buildSpans()
    {
        // A span runs from 8 below the top of the group's row to the bottom of its last row: a
        // group at offset 1 whose last row ends at 200 starts at 9 and is 191 high.
        for (const int startRow : std::as_const(m_groupStarts)) {
            const CourseOutline::Row &start = m_list.rows.at(startRow);
            const CourseOutline::Row &last = m_list.rows.at(m_lastRowOfGroup.value(start.ownerId));
            const double startOffset = start.yOffset + kSpanTopInset;
            const double end = last.yOffset + last.deterministicHeight();
            m_list.groupSpans.append(
                {start.ownerId, start.depth, startRow, startOffset, std::max(0.0, end - startOffset)});
        }
        // Puts outer groups before those nested in them, and keeps row order within a depth.
        std::stable_sort(m_list.groupSpans.begin(), m_list.groupSpans.end(),
                         [](const auto &a, const auto &b) {
                             return a.depth != b.depth ? a.depth < b.depth : a.startRow < b.startRow;
                         });
    }

    const CourseOutline::Outline &m_outline;
    const int m_topDepth;
    const QSet<QString> &m_collapsed;
    const CourseOutline::SearchResult *m_filter;
    CourseOutline::RowList m_list;
    QList<int> m_groupStarts;
    QHash<QString, int> m_lastRowOfGroup;
};

} // namespace

// Reads a value as a number: null and blank text give 0, true gives 1, " 12 " gives 12. Text such
// as "abc", a list, a map or a missing value gives NaN, which callers must test for.
double CourseOutline::numericReading(const QVariant &value)
{
    constexpr double noNumber = std::numeric_limits<double>::quiet_NaN();
    switch (value.typeId()) {
    case QMetaType::Nullptr:
        return 0;
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::QString: {
        const QString text = value.toString().trimmed();
        if (text.isEmpty())
            return 0;
        bool ok = false;
        const double number = text.toDouble(&ok);
        return ok ? number : noNumber;
    }
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    default:
        return noNumber;
    }
}

// The number 0, NaN, false, null and empty text count as empty, while the text "0" does not. Lists
// and maps count as present even without elements.
bool CourseOutline::isEmptyValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return true;
    case QMetaType::Bool:
        return !value.toBool();
    case QMetaType::QString:
        return value.toString().isEmpty();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        return number == 0 || std::isnan(number);
    }
    default:
        return false;
    }
}

QString CourseOutline::idText(const QVariant &value)
{
    // The number 12 and the text "12" give the same id, so they find the same node; a numeric 0
    // reads as no id.
    return isEmptyValue(value) ? QString() : value.toString();
}

double CourseOutline::orderOf(const QVariant &value, double fallback)
{
    const QVariantMap map = asMap(value);
    for (const QString &key :
         {QStringLiteral("order"), QStringLiteral("position"), QStringLiteral("index")}) {
        const auto found = map.constFind(key);
        if (found == map.constEnd())
            continue;
        const double number = CourseOutline::numericReading(found.value());
        // The first key present decides, even if unreadable: an order of "abc" with a position of
        // 2 gives the fallback, not 2. A null order reads as 0 and so sorts by 0 rather than by
        // the fallback.
        return std::isfinite(number) ? number : fallback;
    }
    return fallback;
}

CourseOutline::Outline CourseOutline::normalize(const QVariantList &rawSections)
{
    return OutlineBuilder().build(rawSections);
}

CourseOutline::SearchResult CourseOutline::match(const Outline &outline, const QString &query)
{
    const QString needle = query.trimmed().toLower();
    // A blank query yields an inactive result that still lists the visible roots, so a caller can
    // use roots without testing for a search.
    if (needle.isEmpty()) {
        SearchResult inactive;
        inactive.roots = outline.roots;
        return inactive;
    }
    return SearchInspector(outline, needle).run();
}

CourseOutline::RowList CourseOutline::visibleResourceRows(const Outline &outline, int topNode,
                                                          const QSet<QString> &collapsed,
                                                          const SearchResult *searchResult)
{
    if (topNode < 0 || topNode >= outline.nodes.size() || outline.nodes.at(topNode).id.isEmpty())
        return {};
    return RowBuilder(outline, topNode, collapsed, searchResult).build(topNode);
}

// Lists sections with parents before children. A collapsed section is listed but its children are
// not, and unlike in the resource rows this also holds during a search.
QList<int> CourseOutline::visibleNavigationSections(const Outline &outline, const QSet<QString> &collapsed,
                                                    const SearchResult *searchResult)
{
    const bool searching = searchResult && searchResult->active;
    QList<int> result;
    // An explicit stack: a deep outline must not deepen the native stack with it.
    QList<int> pending;
    // Pushed in reverse because the stack hands out the last one first; the children below follow
    // the same rule.
    for (auto it = outline.roots.crbegin(); it != outline.roots.crend(); ++it)
        pending.append(*it);
    while (!pending.isEmpty()) {
        const int index = pending.takeLast();
        const Node &node = outline.nodes.at(index);
        if (searching && !searchResult->visible.contains(node.id))
            continue;
        result.append(index);
        if (collapsed.contains(node.id))
            continue;
        for (auto it = node.visibleChildren.crbegin(); it != node.visibleChildren.crend(); ++it)
            pending.append(*it);
    }
    return result;
}

bool CourseOutline::allSectionsExpanded(const Outline &outline, const QSet<QString> &collapsed)
{
    // Looks at sections in flat alone, so a collapsed id that is unknown or belongs to an empty
    // section does not count. An empty outline gives true.
    return std::none_of(outline.flat.cbegin(), outline.flat.cend(),
                        [&](int index) { return collapsed.contains(outline.nodes.at(index).id); });
}

// Picks the owner whose rows fill most of the viewport; on a tie the one with a row starting
// nearest to top wins, then the one met first. With top 100 and height 200, a row from 0 to 150
// counts 50 and one from 150 to 300 counts 150, so the second row's owner is chosen.
QString CourseOutline::activeSection(const QList<PlacedRow> &rows, double top, double height,
                                     const QString &fallbackOwner)
{
    struct Candidate
    {
        QString owner;
        double area = 0;
        double distance = 0;
    };
    QList<Candidate> candidates;
    const double bottom = top + height;
    for (const PlacedRow &row : rows) {
        const double overlap = std::min(bottom, row.yOffset + row.height) - std::max(top, row.yOffset);
        if (!(overlap > 0))
            continue;
        // Rows without an owner add to the area of the fallback owner and can make it win.
        const QString owner = row.ownerId.isEmpty() ? fallbackOwner : row.ownerId;
        const double distance = std::abs(row.yOffset - top);
        auto found = std::find_if(candidates.begin(), candidates.end(),
                                  [&](const Candidate &candidate) { return candidate.owner == owner; });
        if (found == candidates.end()) {
            candidates.append({owner, overlap, distance});
        } else {
            found->area += overlap;
            found->distance = std::min(found->distance, distance);
        }
    }
    const Candidate *winner = nullptr;
    for (const Candidate &candidate : candidates) {
        if (!winner || candidate.area > winner->area ||
            (candidate.area == winner->area && candidate.distance < winner->distance))
            winner = &candidate;
    }
    return winner ? winner->owner : fallbackOwner;
}

// Unites both lists so that leaving and arriving ids can be present together. The model order is
// kept and each new id goes right after its predecessor in the target: a, b, c with target a, d, c
// gives a, d, b, c.
QStringList CourseOutline::mergedTransitionIds(const QStringList &modelIds, const QStringList &targetIds)
{
    QStringList merged = modelIds;
    QSet<QString> present(modelIds.cbegin(), modelIds.cend());
    for (qsizetype targetIndex = 0; targetIndex < targetIds.size(); ++targetIndex) {
        const QString &id = targetIds.at(targetIndex);
        if (present.contains(id))
            continue;
        qsizetype place = std::min(targetIndex, merged.size());
        // Target ids already passed are in merged by now, so the directly preceding one is found
        // at once; the first target id has none and goes to place 0.
        for (qsizetype earlier = targetIndex - 1; earlier >= 0; --earlier) {
            const qsizetype found =
                present.contains(targetIds.at(earlier)) ? merged.indexOf(targetIds.at(earlier)) : -1;
            if (found >= 0) {
                place = found + 1;
                break;
            }
        }
        merged.insert(place, id);
        present.insert(id);
    }
    return merged;
}

// Finds the removals and insertions that turn currentIds into ids. From a, b, c, d to c, a, b, e,
// the elements a and b stay, the run {2, 2} is removed, and the new indexes 0 and 3 are inserted:
// a moved element is removed and inserted again.
CourseOutline::KeyedEdit CourseOutline::keyedEdit(const QStringList &currentIds, const QStringList &ids)
{
    // Each new element is matched with the first unmatched element of the same id; the matches
    // that stay are the longest run whose old positions rise with the new ones.
    QHash<QString, QList<int>> positions;
    // Filled from the back so that takeLast() hands out the smallest old position first, which
    // pairs repeated ids in their order.
    for (int index = int(currentIds.size()) - 1; index >= 0; --index)
        positions[currentIds.at(index)].append(index);
    QList<int> matched(ids.size(), -1);
    for (int index = 0; index < ids.size(); ++index) {
        auto found = positions.find(ids.at(index));
        if (found != positions.end() && !found->isEmpty())
            matched[index] = found->takeLast();
    }
    // Longest rising run over the matched positions (patience sorting), remembering each
    // element's predecessor to read the run back.
    QList<int> tails;
    QList<int> previous(ids.size(), -1);
    for (int index = 0; index < ids.size(); ++index) {
        if (matched.at(index) < 0)
            continue;
        // The entry at place k in tails is the new index that ends a rising run of k + 1 elements
        // at the lowest old position so far. Old positions are matched once, so the runs rise
        // strictly.
        const auto at = std::lower_bound(tails.begin(), tails.end(), matched.at(index),
                                         [&](int tail, int position) { return matched.at(tail) < position; });
        // The entry before it ends the best run that is one shorter, and this element continues
        // that run.
        if (at != tails.begin())
            previous[index] = *(at - 1);
        if (at == tails.end())
            tails.append(index);
        else
            *at = index;
    }
    QList<bool> keptNew(ids.size(), false);
    QList<bool> keptOld(currentIds.size(), false);
    for (int index = tails.isEmpty() ? -1 : tails.last(); index >= 0; index = previous.at(index)) {
        keptNew[index] = true;
        keptOld[matched.at(index)] = true;
    }

    KeyedEdit edit;
    // Going from the back lets neighbouring removals merge by moving the start of the run down.
    // The runs come out with the highest first, so removing them in this order leaves the
    // positions of the later ones valid.
    for (int index = int(currentIds.size()) - 1; index >= 0; --index) {
        if (keptOld.at(index))
            continue;
        if (!edit.removedRuns.isEmpty() && edit.removedRuns.last().first == index + 1) {
            edit.removedRuns.last().first = index;
            ++edit.removedRuns.last().second;
        } else {
            edit.removedRuns.append({index, 1});
        }
    }
    // Rising indexes in the new list: inserted in this order after the removals, each element
    // lands at its final place.
    for (int index = 0; index < ids.size(); ++index) {
        if (!keptNew.at(index))
            edit.inserted.append(index);
    }
    return edit;
}

QString CourseOutline::rowsSignature(const QStringList &ids)
{
    // The separator keeps the lists ab, c and a, bc apart, provided that no id contains it.
    return ids.join(QChar(0x1F));
}

} // namespace quorin
