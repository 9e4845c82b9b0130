pragma Singleton
import QtQml
import Quorin.Controllers

// The course outline for the course page: a tree of sections, a title search over it and the rows
// of one top-level branch. The rules run natively (they run on every keystroke of a search) and
// hand back records of this engine: every call builds new ones and keeps nothing.
QtObject {
    function orderOf(value, fallback) {
        return CourseOutlineRules.orderOf(value, fallback)
    }

    function normalize(rawSections) {
        return CourseOutlineRules.normalize(rawSections === undefined || rawSections === null ? [] : rawSections)
    }

    function match(outline, query) {
        return CourseOutlineRules.match(outline, query)
    }

    function visibleResourceRows(topNode, collapsed, searchResult) {
        return CourseOutlineRules.visibleResourceRows(topNode, collapsed, searchResult)
    }

    function visibleNavigationSections(outline, collapsed, searchResult) {
        return CourseOutlineRules.visibleNavigationSections(outline, collapsed, searchResult)
    }

    function allSectionsExpanded(outline, collapsed) {
        return CourseOutlineRules.allSectionsExpanded(outline, collapsed)
    }

    function activeSection(rows, top, height, fallbackOwner) {
        return CourseOutlineRules.activeSection(rows, top, height, fallbackOwner)
    }
}
