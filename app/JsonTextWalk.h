#pragma once

#include <QByteArrayView>

namespace quorin {

// Reads a JSON text, whole or damaged, a byte at a time for its structure: the brackets, braces,
// commas and colons that stand outside its strings. A string's escapes are passed over, so a quote
// or a bracket inside a string never counts. What the structure means (the depth that counts, where
// a piece ends) is the caller's: damaged text may hold brackets that do not pair.
class JsonTextWalk
{
public:
    // Calls visit(at, byte) for each byte from `start` outside a string, and stops at the first for
    // which it returns false: that byte's place, or -1 when the text ends first.
    template<typename Visit>
    [[nodiscard]] static qsizetype outsideStrings(QByteArrayView text, qsizetype start, Visit visit)
    {
        bool inString = false;
        for (qsizetype at = start; at < text.size(); ++at) {
            const char byte = text.at(at);
            if (inString) {
                if (byte == '\\')
                    ++at;
                else if (byte == '"')
                    inString = false;
            } else if (byte == '"') {
                inString = true;
            } else if (!visit(at, byte)) {
                return at;
            }
        }
        return -1;
    }
};

} // namespace quorin
