.pragma library

// Course bodies as the backend answers "courses/<id>", for the course page tests.

function lecture(id, title, extra) {
    return Object.assign({ id: id, title: title, type: "VIDEO", url: "https://media.invalid/" + id + ".m3u8",
                           durationSeconds: 60 }, extra || {})
}

function notes(id, title, extra) {
    return Object.assign({ id: id, title: title, type: "PDF", url: "https://media.invalid/" + id + ".pdf",
                           pageCount: 2 }, extra || {})
}

function quiz(id, title) {
    return { id: id, title: title, type: "ORDINARY", questionCount: 3 }
}

// A top node with items a and b (orders 0 and 1) and, at order 2, a subsection S with c and d:
// rows of 1, 100, 100, 64, 100 and 108 pixels, 473 in all, S's background at 209, 264 high.
function workedExample() {
    return [{ id: "top", title: "Top", order: 0,
              content: [lecture("a", "Alpha", { order: 0 }), lecture("b", "Beta", { order: 1 })],
              children: [{ id: "S", title: "Sub", order: 2,
                           content: [notes("c", "Gamma"), lecture("d", "Delta")] }] }]
}

// Three top-level sections, the first nested three deep; a hidden lecture, a quiz, a lecture
// listed in two sections, one item complete by the course data.
function threeRoots() {
    return [
        { id: "r1", title: "Mechanics", order: 1,
          content: [lecture("m1", "Velocity", { order: 1 }),
                    notes("m2", "Mechanics notes", { order: 2, ContentProgress: [{ isCompleted: true }] }),
                    lecture("hidden", "Draft", { order: 3, isHidden: true })],
          quizzes: [quiz("q1", "Mechanics quiz")],
          children: [{ id: "r1-1", title: "Worked examples", order: 10,
                       content: [lecture("w1", "Free fall"), lecture("m1", "Velocity")],
                       children: [{ id: "r1-1-1", title: "Extra practice", order: 10,
                                    content: [notes("x1", "Practice sheet")],
                                    children: [{ id: "r1-1-1-1", title: "Challenge", order: 10,
                                                 content: [lecture("x2", "Hard problem")] }] }] }] },
        { id: "r2", title: "Waves", order: 2, content: [lecture("v1", "Sound"), notes("v2", "Light")] },
        { id: "r3", title: "Energy", order: 3, content: [lecture("e1", "Work")] }
    ]
}

function quizzesOnly() {
    return [{ id: "qs", title: "Practice", quizzes: [quiz("q1", "First"), quiz("q2", "Second")] }]
}

// A branch of the given number of lectures in one top-level section.
function longBranch(count) {
    const content = []
    for (let index = 0; index < count; ++index)
        content.push(lecture("l" + index, "Lecture " + index, { order: index }))
    return [{ id: "long", title: "Long", content: content }]
}

function course(id, sections, extra) {
    return Object.assign({ id: id, title: "Course " + id, description: "", imageUrl: "",
                           author: { fullName: "Dr. Test Author" },
                           year: { institution: { name: "Test Academy" } },
                           sections: sections }, extra || {})
}

// A top node with a and b, a subsection S with c and d, then e after it: collapsing S moves e up.
function collapsible() {
    return [{ id: "top", title: "Top", order: 0,
              content: [lecture("a", "Alpha", { order: 0 }), lecture("b", "Beta", { order: 1 }),
                        lecture("e", "Epsilon", { order: 3 })],
              children: [{ id: "S", title: "Sub", order: 2,
                           content: [notes("c", "Gamma"), lecture("d", "Delta")] }] }]
}

// A branch long enough to scroll: twelve lectures, a subsection of twelve, a last one of two.
function scrolling() {
    const lectures = (prefix, count) => {
        const list = []
        for (let index = 0; index < count; ++index)
            list.push(lecture(prefix + index, "Lecture " + prefix + index, { order: index }))
        return list
    }
    return [{ id: "top", title: "Top", content: lectures("t", 12),
              children: [{ id: "mid", title: "Middle", order: 20, content: lectures("m", 12) },
                         { id: "end", title: "End", order: 21, content: lectures("e", 2) }] }]
}

// The sample platform's large course in shape: parts of units, each section with its own items.
function generated(parts, unitsPerPart, itemsPerSection) {
    let number = 0
    const items = () => {
        const list = []
        for (let order = 0; order < itemsPerSection; ++order) {
            number += 1
            list.push(number % 2 === 0 ? notes("g" + number, "Notes " + number, { order: order })
                                       : lecture("g" + number, "Lesson " + number, { order: order }))
        }
        return list
    }
    const sections = []
    for (let part = 1; part <= parts; ++part) {
        const units = []
        for (let unit = 1; unit <= unitsPerPart; ++unit)
            units.push({ id: "p" + part + "-" + unit, title: "Part " + part + ", unit " + unit,
                         order: itemsPerSection + unit, content: items() })
        sections.push({ id: "p" + part, title: "Part " + part, order: part, content: items(), children: units })
    }
    return sections
}

// Forty top-level sections of two lectures each: the tree scrolls.
function fortyRoots() {
    const sections = []
    for (let index = 1; index <= 40; ++index)
        sections.push({ id: "s" + index, title: "Section " + index, order: index,
                        content: [lecture("s" + index + "a", "Lesson " + index + "a"),
                                  lecture("s" + index + "b", "Lesson " + index + "b")] })
    return sections
}

// Two branches: "first" with two lectures, "second" with twelve lectures, a subsection "deep" of
// twelve and, inside it, "deeper" with two; a search for "ocean" matches only the second branch.
function twoBranches() {
    const lectures = (prefix, count) => {
        const list = []
        for (let index = 0; index < count; ++index)
            list.push(lecture(prefix + index, "Lecture " + prefix + index, { order: index }))
        return list
    }
    return [{ id: "first", title: "First", order: 1, content: lectures("f", 2) },
            { id: "second", title: "Second", order: 2, content: lectures("s", 12),
              children: [{ id: "deep", title: "Deep ocean", order: 20, content: lectures("d", 12),
                           children: [{ id: "deeper", title: "Deeper", order: 30, content: lectures("e", 2) }] }] }]
}
