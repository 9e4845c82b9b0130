#pragma once

#include <QString>
#include <QUrl>

// The file an export writes for what the student chose in the save dialog.
//
// Qt 6.4's own dialog hands a typed name over as the folder's URL path and the name joined into
// URL text, not as a file URL: nothing could be written there, "#" and "?" cut the name short and
// an escape such as "%41" turns into "A". So a name the dialog made from the student's typing is
// taken as it was typed; a file URL (a native dialog, the proposed name, a file picked in the
// list) as it is.
class PdfExportDestination
{
public:
    // `chosen` is the dialog's answer, `folder` the folder it showed, `typedName` the text last
    // typed into its file-name field ("" when none). A typed name may lead with a folder of its
    // own, relative to `folder`, absolute or under "~/". The file always ends in ".pdf", the one
    // kind the dialog offers: "my notes" is saved as "my notes.pdf". An empty URL when the choice
    // names no file: a folder ("sub/", ".", ".."), or no absolute path.
    [[nodiscard]] static QUrl resolve(const QUrl &chosen, const QUrl &folder, const QString &typedName);
    // The path of a folder that stands where the choice would be written, or "" when none does:
    // the chosen file URL itself (a folder a dialog handed over), or the file resolve() names
    // ("notes.pdf" typed, or "notes" made "notes.pdf", where a folder of that name is). Nothing
    // can be written there, so nothing is to be asked about it either.
    [[nodiscard]] static QString folderInTheWay(const QUrl &chosen, const QUrl &folder,
                                                const QString &typedName);
};
