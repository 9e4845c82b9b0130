.pragma library

// Checks shared by the control tests.

function asColour(value) {
    // Qt.lighter by 1.0 turns a colour text into a colour value and leaves a colour unchanged.
    return Qt.lighter(value, 1.0)
}

// True when every channel (alpha included) is within `tolerance` steps of 255.
function coloursClose(actual, expected, tolerance) {
    const a = asColour(actual)
    const e = asColour(expected)
    const limit = (tolerance === undefined ? 1 : tolerance) + 0.01
    return Math.abs(a.r - e.r) * 255 <= limit && Math.abs(a.g - e.g) * 255 <= limit
           && Math.abs(a.b - e.b) * 255 <= limit && Math.abs(a.a - e.a) * 255 <= limit
}

function describe(actual, expected) {
    return "got " + asColour(actual) + " (alpha " + asColour(actual).a.toFixed(3) + "), expected " + expected
}

// WCAG 2 relative luminance of an opaque colour.
function relativeLuminance(value) {
    const colour = asColour(value)
    const linear = channel => channel <= 0.04045 ? channel / 12.92 : Math.pow((channel + 0.055) / 1.055, 2.4)
    return 0.2126 * linear(colour.r) + 0.7152 * linear(colour.g) + 0.0722 * linear(colour.b)
}

// A colour drawn over an opaque background, as the eye sees it.
function over(value, background) {
    const top = asColour(value)
    const bottom = asColour(background)
    return Qt.rgba(top.r * top.a + bottom.r * (1 - top.a), top.g * top.a + bottom.g * (1 - top.a),
                   top.b * top.a + bottom.b * (1 - top.a), 1)
}

// The WCAG 2 contrast ratio of a colour against the opaque background it is drawn on, 1 to 21.
function contrastRatio(value, background) {
    const lighter = relativeLuminance(over(value, background))
    const darker = relativeLuminance(background)
    return (Math.max(lighter, darker) + 0.05) / (Math.min(lighter, darker) + 0.05)
}
