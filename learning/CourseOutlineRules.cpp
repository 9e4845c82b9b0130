/*
 * Carries course outlines between the page's scripts and CourseOutline: arguments are read from
 * script values, the rule runs on plain C++ data, and the result goes back as script objects.
 * normalize() has to come first, since its outline record carries the C++ outline in a handle and
 * its node records link back to that record by key and index. match() and the row queries find the
 * outline through these links and treat it as empty when there is no handle. A match() record
 * carries a handle of its own, so a later row query uses the C++ result directly. Lists within one
 * outline share the same node and item objects, so scripts can compare them by identity.
 */
#include "learning/CourseOutlineRules.h"

#include "learning/CourseOutline.h"

#include <QJSEngine>
#include <QJSValueIterator>
#include <QQmlEngine>
#include <memory>

namespace {

using quorin::CourseOutline;

// Used on both outline and search records; the type of the handle stored under it tells the two
// apart, see handleOf().
const QString kModelKey = QStringLiteral("_model");
// Set on a node record: the outline record it belongs to, which lets a query start from a node
// alone.
const QString kOutlineKey = QStringLiteral("_outline");
// Set on a node record: its position in Outline::nodes, and so also in the array under kNodesKey.
const QString kIndexKey = QStringLiteral("_index");
// Set on an outline record: the node records in the order of Outline::nodes, so an index from C++
// picks the matching record without a search by id.
const QString kNodesKey = QStringLiteral("_nodes");

// The C++ outline behind one outline record; the record owns it through the engine's collector,
// and it holds no script values, so an unreachable outline is collected whole.
class OutlineHandle : public QObject
{
public:
    explicit OutlineHandle(CourseOutline::Outline outline)
        : outline(std::move(outline))
    {
    }
    // Const because the script records store indexes into it; a change to the node list would
    // leave those indexes pointing at other nodes.
    const CourseOutline::Outline outline;
};

// Keeps the C++ result of match() with its script record. The row queries prefer it to the
// record's own fields, so changes a script makes to those fields have no effect on them while the
// handle is present.
class SearchHandle : public QObject
{
public:
    explicit SearchHandle(CourseOutline::SearchResult result)
        : result(std::move(result))
    {
    }
    const CourseOutline::SearchResult result;
};

// Returns null when the record is not an object, has no handle, or holds a handle of another type,
// so passing a search record where an outline is expected reads as no outline. The handles do not
// declare Q_OBJECT, which qobject_cast needs, hence dynamic_cast. The pointer is borrowed: it
// stays valid only as long as the engine keeps the handle alive.
template<typename Handle>
const Handle *handleOf(const QJSValue &record)
{
    if (!record.isObject())
        return nullptr;
    return dynamic_cast<const Handle *>(record.property(kModelKey).toQObject());
}

// Writes the set in the form markedIds() reads: {a, b} becomes an object with a: true and b: true,
// so a script tests membership by a plain property lookup.
QJSValue idSet(QJSEngine *engine, const QSet<QString> &ids)
{
    QJSValue set = engine->newObject();
    for (const QString &id : ids)
        set.setProperty(id, true);
    return set;
}

QJSValue boolArray(QJSEngine *engine, const QList<bool> &flags)
{
    QJSValue array = engine->newArray(quint32(flags.size()));
    for (qsizetype index = 0; index < flags.size(); ++index)
        array.setProperty(quint32(index), flags.at(index));
    return array;
}

// Turns indexes into references to the existing node records, not copies. With indexes {2, 0} the
// array holds the very objects at nodes[2] and nodes[0], in that order.
QJSValue nodeArray(QJSEngine *engine, const QJSValue &nodes, const QList<int> &indexes)
{
    QJSValue array = engine->newArray(quint32(indexes.size()));
    for (qsizetype index = 0; index < indexes.size(); ++index)
        array.setProperty(quint32(index), nodes.property(quint32(indexes.at(index))));
    return array;
}

// Builds the outline's records: first every node with its own fields and items, then the links
// between them, so that every list refers to the one object of each node and item.
class OutlineRecords
{
public:
    OutlineRecords(QJSEngine *engine, const CourseOutline::Outline &outline)
        : m_engine(engine)
        , m_outline(outline)
        , m_nodes(engine->newArray(quint32(outline.nodes.size())))
        , m_record(engine->newObject())
    {
    }

    // Two passes are needed because a link may point to a node at a higher index, whose record
    // would not exist yet in a single pass. The handle must be the one that owns m_outline, since
    // the records' indexes are later resolved against it.
    QJSValue build(std::unique_ptr<OutlineHandle> handle)
    {
        for (qsizetype index = 0; index < m_outline.nodes.size(); ++index)
            m_nodes.setProperty(quint32(index), nodeRecord(int(index)));
        for (qsizetype index = 0; index < m_outline.nodes.size(); ++index)
            linkNode(int(index));
        QJSValue byId = m_engine->newObject();
        for (auto it = m_outline.byId.cbegin(); it != m_outline.byId.cend(); ++it)
            byId.setProperty(it.key(), m_nodes.property(quint32(it.value())));
        m_record.setProperty(QStringLiteral("roots"), nodeArray(m_engine, m_nodes, m_outline.roots));
        m_record.setProperty(QStringLiteral("flat"), nodeArray(m_engine, m_nodes, m_outline.flat));
        m_record.setProperty(QStringLiteral("byId"), byId);
        m_record.setProperty(kNodesKey, m_nodes);
        // The engine takes ownership of the parentless handle, so release() keeps the unique_ptr
        // from deleting it a second time. m_outline stays valid, as the object itself does not
        // move.
        m_record.setProperty(kModelKey, m_engine->newQObject(handle.release()));
        return m_record;
    }

private:
    // Makes the parts of a record that need no other node. The items are converted here once, and
    // linkNode() reuses those objects; converting them again there would give scripts separate
    // copies of one item.
    QJSValue nodeRecord(int index)
    {
        const CourseOutline::Node &node = m_outline.nodes.at(index);
        QJSValue record = m_engine->newObject();
        record.setProperty(QStringLiteral("id"), node.id);
        record.setProperty(QStringLiteral("title"), node.title);
        record.setProperty(QStringLiteral("order"), node.order);
        record.setProperty(QStringLiteral("insertion"), node.insertion);
        record.setProperty(QStringLiteral("parentId"), node.parentId);
        record.setProperty(QStringLiteral("itemCount"), node.itemCount);
        record.setProperty(QStringLiteral("depth"), node.depth);
        record.setProperty(QStringLiteral("hasChildren"), node.hasChildren());
        record.setProperty(QStringLiteral("isLastSibling"), node.isLastSibling);
        record.setProperty(QStringLiteral("ancestorContinues"), boolArray(m_engine, node.ancestorContinues));
        QJSValue items = m_engine->newArray(quint32(node.directContent.size()));
        for (qsizetype item = 0; item < node.directContent.size(); ++item)
            items.setProperty(quint32(item), m_engine->toScriptValue(node.directContent.at(item)));
        record.setProperty(QStringLiteral("directContent"), items);
        // m_record is still empty at this point, but a QJSValue refers to the object itself, so
        // the node sees the fields build() adds later. The resulting cycle is left to the engine's
        // collector.
        record.setProperty(kOutlineKey, m_record);
        record.setProperty(kIndexKey, index);
        return record;
    }

    // Runs only after nodeRecord() has filled m_nodes for the whole outline, because the parent,
    // children and content may lie in other nodes.
    void linkNode(int index)
    {
        const CourseOutline::Node &node = m_outline.nodes.at(index);
        QJSValue record = m_nodes.property(quint32(index));
        const QJSValue items = record.property(QStringLiteral("directContent"));
        // A root has parent -1, which as a quint32 would become 4294967295 and read as undefined;
        // the check gives scripts a plain null instead.
        record.setProperty(QStringLiteral("parent"), node.parent >= 0 ? m_nodes.property(quint32(node.parent))
                                                                      : QJSValue(QJSValue::NullValue));
        record.setProperty(QStringLiteral("children"), nodeArray(m_engine, m_nodes, node.children));
        record.setProperty(QStringLiteral("visibleChildren"),
                           nodeArray(m_engine, m_nodes, node.visibleChildren));
        QJSValue entries = m_engine->newArray(quint32(node.entries.size()));
        for (qsizetype position = 0; position < node.entries.size(); ++position)
            entries.setProperty(quint32(position), entryRecord(node.entries.at(position), items));
        record.setProperty(QStringLiteral("entries"), entries);
        QJSValue content = m_engine->newArray(quint32(node.content.size()));
        for (qsizetype position = 0; position < node.content.size(); ++position)
            content.setProperty(quint32(position), itemRecord(node.content.at(position)));
        record.setProperty(QStringLiteral("content"), content);
    }

    // The meaning of entry.index depends on the kind: index 3 of a section entry is m_nodes[3],
    // while index 3 of a resource entry is the fourth item of the node being linked. items must
    // therefore be that node's own directContent.
    QJSValue entryRecord(const CourseOutline::Entry &entry, const QJSValue &items) const
    {
        QJSValue record = m_engine->newObject();
        record.setProperty(QStringLiteral("kind"),
                           entry.isSection ? QStringLiteral("section") : QStringLiteral("resource"));
        record.setProperty(QStringLiteral("order"), entry.order);
        if (entry.isSection)
            record.setProperty(QStringLiteral("section"), m_nodes.property(quint32(entry.index)));
        else
            record.setProperty(QStringLiteral("item"), items.property(quint32(entry.index)));
        return record;
    }

    // A node's content may refer to items of other nodes, so the item is looked up through
    // ref.node rather than in the node being linked.
    QJSValue itemRecord(const CourseOutline::ItemRef &ref) const
    {
        return m_nodes.property(quint32(ref.node))
            .property(QStringLiteral("directContent"))
            .property(quint32(ref.item));
    }

    QJSEngine *m_engine;
    // A reference into the handle given to build(), not a copy, so the handle has to outlive this
    // builder's use of it.
    const CourseOutline::Outline &m_outline;
    QJSValue m_nodes;
    QJSValue m_record;
};

// Group rows get a node property and resource rows an item property, never both. The item is
// looked up under row.node, so that must be the node whose directContent holds it.
QJSValue rowRecord(QJSEngine *engine, const CourseOutline::Row &row, const QJSValue &nodes)
{
    QJSValue record = engine->newObject();
    record.setProperty(QStringLiteral("stableId"), row.stableId);
    record.setProperty(QStringLiteral("rowType"),
                       row.isGroup ? QStringLiteral("group") : QStringLiteral("resource"));
    record.setProperty(QStringLiteral("depth"), row.depth);
    record.setProperty(QStringLiteral("ownerId"), row.ownerId);
    const QJSValue node = nodes.property(quint32(row.node));
    if (row.isGroup)
        record.setProperty(QStringLiteral("node"), node);
    else
        record.setProperty(QStringLiteral("item"),
                           node.property(QStringLiteral("directContent")).property(quint32(row.item.item)));
    record.setProperty(QStringLiteral("enclosingGroupPath"), engine->toScriptValue(row.enclosingGroupPath));
    record.setProperty(QStringLiteral("startsGroup"), row.startsGroup);
    record.setProperty(QStringLiteral("baseHeight"), row.baseHeight);
    record.setProperty(QStringLiteral("leadingInset"), row.leadingInset);
    record.setProperty(QStringLiteral("trailingInset"), row.trailingInset);
    // The content box sits inside the row, below the leading inset. With a base height of 40 and
    // insets of 8 and 4, the row is 52 high and its content runs from 8 to 48.
    record.setProperty(QStringLiteral("contentOffsetY"), row.leadingInset);
    record.setProperty(QStringLiteral("contentHeight"), row.baseHeight);
    record.setProperty(QStringLiteral("deterministicHeight"), row.deterministicHeight());
    record.setProperty(QStringLiteral("yOffset"), row.yOffset);
    record.setProperty(QStringLiteral("effectiveInset"), row.effectiveInset);
    return record;
}

// Returns an array that also carries the indexes, spans and total height as properties of its own,
// so scripts can loop over it as a plain list. An empty list still has all three, with a total of
// 0.
QJSValue rowListRecord(QJSEngine *engine, const CourseOutline::RowList &list, const QJSValue &nodes)
{
    QJSValue rows = engine->newArray(quint32(list.rows.size()));
    for (qsizetype index = 0; index < list.rows.size(); ++index)
        rows.setProperty(quint32(index), rowRecord(engine, list.rows.at(index), nodes));
    QJSValue indexes = engine->newObject();
    // If an id occurs twice in the list, the later index replaces the earlier one.
    for (const auto &[id, index] : list.sectionRowIndexes)
        indexes.setProperty(id, index);
    QJSValue spans = engine->newArray(quint32(list.groupSpans.size()));
    for (qsizetype index = 0; index < list.groupSpans.size(); ++index) {
        const CourseOutline::GroupSpan &span = list.groupSpans.at(index);
        QJSValue record = engine->newObject();
        record.setProperty(QStringLiteral("id"), span.id);
        record.setProperty(QStringLiteral("depth"), span.depth);
        record.setProperty(QStringLiteral("startRow"), span.startRow);
        record.setProperty(QStringLiteral("startOffset"), span.startOffset);
        record.setProperty(QStringLiteral("height"), span.height);
        spans.setProperty(quint32(index), record);
    }
    rows.setProperty(QStringLiteral("sectionRowIndexes"), indexes);
    rows.setProperty(QStringLiteral("groupSpans"), spans);
    rows.setProperty(QStringLiteral("totalDeterministicHeight"), list.totalDeterministicHeight);
    return rows;
}

// A map from id to a true value, as the page keeps its collapsed sections and search sets.
QSet<QString> markedIds(const QJSValue &map)
{
    QSet<QString> ids;
    if (!map.isObject())
        return ids;
    QJSValueIterator it(map);
    while (it.hasNext()) {
        it.next();
        if (it.value().toBool())
            ids.insert(it.name());
    }
    return ids;
}

// A search record made elsewhere than match(): read back from its own fields.
CourseOutline::SearchResult searchFromRecord(const QJSValue &record)
{
    CourseOutline::SearchResult result;
    result.active = record.property(QStringLiteral("active")).toBool();
    result.sections = markedIds(record.property(QStringLiteral("sections")));
    result.resources = markedIds(record.property(QStringLiteral("resources")));
    result.visible = markedIds(record.property(QStringLiteral("visible")));
    return result;
}

// Follows script truthiness, so undefined, null, false, 0, NaN and "" are empty. Callers check it
// before toString(), which would turn undefined into the text "undefined".
bool isEmptyScriptValue(const QJSValue &value)
{
    return value.isUndefined() || value.isNull() || !value.toBool();
}

} // namespace

CourseOutlineRules::CourseOutlineRules(QJSEngine *engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
}

// Prefers the engine given at construction, otherwise the one this object has been exposed to. The
// methods that build records use the result unchecked, so one of the two has to exist.
QJSEngine *CourseOutlineRules::engine() const
{
    return m_engine ? m_engine.data() : qjsEngine(this);
}

double CourseOutlineRules::orderOf(const QJSValue &value, double fallback) const
{
    // Only the three ordering keys are read, so a section's nested lists are never converted.
    QVariantMap keys;
    // A value that is not an object leaves the map empty, and CourseOutline::orderOf() then
    // decides with the fallback.
    if (value.isObject()) {
        for (const QString &key :
             {QStringLiteral("order"), QStringLiteral("position"), QStringLiteral("index")}) {
            if (value.hasProperty(key))
                keys.insert(key, value.property(key).toVariant());
        }
    }
    return CourseOutline::orderOf(keys, fallback);
}

QJSValue CourseOutlineRules::normalize(const QVariant &rawSections) const
{
    QVariant sections = rawSections;
    // A script array can arrive still wrapped in a QJSValue; it is unwrapped into plain variants
    // before the list is read. A value that cannot be read as a list becomes an empty one.
    if (sections.metaType() == QMetaType::fromType<QJSValue>())
        sections = sections.value<QJSValue>().toVariant();
    auto handle = std::make_unique<OutlineHandle>(CourseOutline::normalize(sections.toList()));
    const CourseOutline::Outline &outline = handle->outline;
    return OutlineRecords(engine(), outline).build(std::move(handle));
}

// Without an outline handle the search runs over an empty outline, so the caller still gets a
// record with all its fields.
QJSValue CourseOutlineRules::match(const QJSValue &outline, const QJSValue &query) const
{
    QJSEngine *const scriptEngine = engine();
    const OutlineHandle *handle = handleOf<OutlineHandle>(outline);
    const CourseOutline::Outline empty;
    const QString text = isEmptyScriptValue(query) ? QString() : query.toString();
    CourseOutline::SearchResult result = CourseOutline::match(handle ? handle->outline : empty, text);
    QJSValue record = scriptEngine->newObject();
    record.setProperty(QStringLiteral("active"), result.active);
    record.setProperty(QStringLiteral("sections"), idSet(scriptEngine, result.sections));
    record.setProperty(QStringLiteral("resources"), idSet(scriptEngine, result.resources));
    record.setProperty(QStringLiteral("visible"), idSet(scriptEngine, result.visible));
    const QJSValue outlineRoots = outline.isObject() ? outline.property(QStringLiteral("roots")) : QJSValue();
    // With no active search the record shares the outline's own roots array, so scripts see the
    // same object and not an equal copy.
    if (!result.active && outlineRoots.isArray())
        record.setProperty(QStringLiteral("roots"), outlineRoots);
    else
        record.setProperty(QStringLiteral("roots"),
                           nodeArray(scriptEngine, outline.property(kNodesKey), result.roots));
    // This comes last because it moves result away; the fields above are read from it first.
    record.setProperty(kModelKey, scriptEngine->newQObject(new SearchHandle(std::move(result))));
    return record;
}

QJSValue CourseOutlineRules::visibleResourceRows(const QJSValue &topNode, const QJSValue &collapsed,
                                                 const QJSValue &searchResult) const
{
    QJSEngine *const scriptEngine = engine();
    const QJSValue outline = topNode.isObject() ? topNode.property(kOutlineKey) : QJSValue();
    const OutlineHandle *handle = handleOf<OutlineHandle>(outline);
    const int index = topNode.isObject() ? topNode.property(kIndexKey).toInt() : -1;
    // A missing index reads as 0, which is a valid position, so the range check alone is not
    // enough. Comparing the ids also rejects a record whose index belongs to a different node.
    if (!handle || index < 0 || index >= handle->outline.nodes.size() ||
        handle->outline.nodes.at(index).id != topNode.property(QStringLiteral("id")).toString())
        return rowListRecord(scriptEngine, {}, QJSValue());

    // Declared outside the branch because search may point to it until the call below has
    // finished. A search argument that is not an object leaves search null, which means no search.
    CourseOutline::SearchResult readBack;
    const CourseOutline::SearchResult *search = nullptr;
    if (const SearchHandle *searchHandle = handleOf<SearchHandle>(searchResult)) {
        search = &searchHandle->result;
    } else if (searchResult.isObject()) {
        readBack = searchFromRecord(searchResult);
        search = &readBack;
    }
    const CourseOutline::RowList rows =
        CourseOutline::visibleResourceRows(handle->outline, index, markedIds(collapsed), search);
    return rowListRecord(scriptEngine, rows, outline.property(kNodesKey));
}

QJSValue CourseOutlineRules::visibleNavigationSections(const QJSValue &outline, const QJSValue &collapsed,
                                                       const QJSValue &searchResult) const
{
    QJSEngine *const scriptEngine = engine();
    const OutlineHandle *handle = handleOf<OutlineHandle>(outline);
    if (!handle)
        return scriptEngine->newArray();
    CourseOutline::SearchResult readBack;
    const CourseOutline::SearchResult *search = nullptr;
    if (const SearchHandle *searchHandle = handleOf<SearchHandle>(searchResult)) {
        search = &searchHandle->result;
    } else if (searchResult.isObject()) {
        readBack = searchFromRecord(searchResult);
        search = &readBack;
    }
    const QList<int> indexes =
        CourseOutline::visibleNavigationSections(handle->outline, markedIds(collapsed), search);
    return nodeArray(scriptEngine, outline.property(kNodesKey), indexes);
}

bool CourseOutlineRules::allSectionsExpanded(const QJSValue &outline, const QJSValue &collapsed) const
{
    const OutlineHandle *handle = handleOf<OutlineHandle>(outline);
    // No handle counts as expanded, in line with the answer for an empty outline.
    return !handle || CourseOutline::allSectionsExpanded(handle->outline, markedIds(collapsed));
}

QString CourseOutlineRules::activeSection(const QJSValue &rows, double top, double height,
                                          const QString &fallbackOwner) const
{
    QList<CourseOutline::PlacedRow> placed;
    // Anything but an array gives no rows, and the fallback owner is then the answer.
    const quint32 count = rows.isArray() ? rows.property(QStringLiteral("length")).toUInt() : 0;
    placed.reserve(qsizetype(count));
    for (quint32 index = 0; index < count; ++index) {
        const QJSValue row = rows.property(index);
        const QJSValue owner = row.property(QStringLiteral("ownerId"));
        // An empty owner is passed on as an empty string, which CourseOutline::activeSection()
        // counts for fallbackOwner.
        placed.append({isEmptyScriptValue(owner) ? QString() : owner.toString(),
                       row.property(QStringLiteral("yOffset")).toNumber(),
                       row.property(QStringLiteral("deterministicHeight")).toNumber()});
    }
    return CourseOutline::activeSection(placed, top, height, fallbackOwner);
}

QStringList CourseOutlineRules::mergedTransitionIds(const QStringList &modelIds,
                                                    const QStringList &targetIds) const
{
    return CourseOutline::mergedTransitionIds(modelIds, targetIds);
}

// Going from a, b, c, d to a, d, e gives removedRuns [[1, 2]] and inserted [2]: removing two
// elements from index 1 leaves a, d, and e then goes in at index 2. The order of both lists is
// kept, as the steps depend on it.
QVariantMap CourseOutlineRules::keyedEdit(const QStringList &currentIds, const QStringList &ids) const
{
    const CourseOutline::KeyedEdit edit = CourseOutline::keyedEdit(currentIds, ids);
    QVariantList runs;
    for (const auto &[start, count] : edit.removedRuns)
        runs.append(QVariant(QVariantList{start, count}));
    QVariantList inserted;
    for (const int index : edit.inserted)
        inserted.append(index);
    return {{QStringLiteral("removedRuns"), runs}, {QStringLiteral("inserted"), inserted}};
}

QString CourseOutlineRules::rowsSignature(const QStringList &ids) const
{
    return CourseOutline::rowsSignature(ids);
}
