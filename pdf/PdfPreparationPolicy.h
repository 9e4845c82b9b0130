#pragma once

#include <QString>

// Turns a document title into a file name a save dialog can offer on any desktop system.
class PdfPreparationPolicy
{
public:
    // Never empty, free of path and control characters, at most 124 UTF-16 code units, ending in
    // ".pdf".
    [[nodiscard]] static QString sanitizedFileName(const QString &title);
};
