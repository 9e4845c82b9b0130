// Writes the PDF fixtures. QPdfWriter makes a three-page lecture and a one-page handout; the
// viewer's fixtures are written object by object, because QPdfWriter writes no outline (Qt 6.4)
// and each of them needs an exact shape: five pages of two sizes, five pages with a table of
// contents, three hundred pages, 24 MiB, and files that only claim to be PDFs.
// Usage: make_fixture_pdfs <output folder>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QSizeF>
#include <QStringList>
#include <QTemporaryDir>
#include <vector>

namespace {

// Returns what ending the painter reports; a path that cannot be opened already fails at begin()
// and gives false.
bool writeWithQPdfWriter(const QString &path, const QString &title, int pages)
{
    QPdfWriter writer(path);
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("Quorin fixtures"));
    writer.setPageSize(QPageSize(QPageSize::A4));
    // At 72 dots per inch one painter unit is one point, so the rectangles below are in points.
    writer.setResolution(72);
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    QFont font = painter.font();
    font.setPointSize(24);
    painter.setFont(font);
    for (int page = 1; page <= pages; ++page) {
        // begin() already starts the first page; calling newPage() for it too would leave a blank
        // page in front.
        if (page > 1)
            writer.newPage();
        painter.drawText(QRect(40, 40, 500, 80), Qt::AlignLeft, title);
        painter.drawText(QRect(40, 140, 500, 80), Qt::AlignLeft,
                         QStringLiteral("Page %1 of %2").arg(page).arg(pages));
        painter.drawRect(QRect(40, 240, 300, 200));
    }
    return painter.end();
}

// A PDF written object by object: numbered objects, a cross-reference table and a trailer.
class PdfBuilder
{
public:
    struct OutlineEntry
    {
        QString title;
        int page = 0;
        std::vector<OutlineEntry> children;
    };

    // Reserves an object number; its body is set later.
    int reserve()
    {
        // Object numbers start at 1, because PDF keeps 0 for the head of the free list: the body
        // at index 0 is object 1.
        m_bodies.emplace_back();
        return int(m_bodies.size());
    }

    void set(int object, const QByteArray &body) { m_bodies[size_t(object - 1)] = body; }

    int add(const QByteArray &body)
    {
        const int object = reserve();
        set(object, body);
        return object;
    }

    int addStream(const QByteArray &data, const QByteArray &dictionary = QByteArray())
    {
        // /Length counts the data alone, without the line breaks around it. The dictionary
        // argument lands inside the same brackets, so it holds bare entries.
        return add("<< /Length " + QByteArray::number(data.size()) + dictionary + " >>\nstream\n" + data +
                   "\nendstream");
    }

    // Pages of the given sizes in points, each showing the title, its number and a frame.
    void addPages(const QString &title, const std::vector<QSizeF> &sizes)
    {
        // Reserved before its body is known: each page names it as /Parent, while /Kids is
        // complete only after the loop. In a new builder it is object 1, the font is 2, and the
        // first pages are 4, 6 and 8, each just after its stream.
        m_pagesObject = reserve();
        const int font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        QByteArray kids;
        for (size_t index = 0; index < sizes.size(); ++index) {
            const QSizeF size = sizes[index];
            const QByteArray width = QByteArray::number(size.width());
            const QByteArray height = QByteArray::number(size.height());
            // PDF measures from the bottom left corner, so distances from the top are subtracted
            // from the height. On A4, 595 by 842, the title's baseline is at 778, the page line at
            // 732, and the frame starts at 40, 40 and is 515 by 672.
            const QByteArray content = "BT /F1 24 Tf 40 " + QByteArray::number(size.height() - 64) + " Td (" +
                                       escaped(title) + ") Tj ET\nBT /F1 18 Tf 40 " +
                                       QByteArray::number(size.height() - 110) + " Td (Page " +
                                       QByteArray::number(qulonglong(index + 1)) + " of " +
                                       QByteArray::number(qulonglong(sizes.size())) + ") Tj ET\n40 40 " +
                                       QByteArray::number(size.width() - 80) + " " +
                                       QByteArray::number(size.height() - 170) + " re S\n";
            const int stream = addStream(content);
            const int page = add("<< /Type /Page /Parent " + reference(m_pagesObject) + " /MediaBox [0 0 " +
                                 width + " " + height + "] /Resources << /Font << /F1 " + reference(font) +
                                 " >> >> /Contents " + reference(stream) + " >>");
            m_pages.push_back(page);
            m_pageHeights.push_back(size.height());
            kids += reference(page) + " ";
        }
        set(m_pagesObject, "<< /Type /Pages /Kids [" + kids.trimmed() + "] /Count " +
                               QByteArray::number(qulonglong(sizes.size())) + " >>");
    }

    // Call after addPages(), since destinations look pages up by index, and with at least one
    // entry, since the level's first and last objects are taken from the list.
    void setOutline(const std::vector<OutlineEntry> &entries)
    {
        m_outlines = reserve();
        const QPair<int, int> ends = addOutlineLevel(entries, m_outlines);
        set(m_outlines, "<< /Type /Outlines /First " + reference(ends.first) + " /Last " +
                            reference(ends.second) + " /Count " + QByteArray::number(visibleCount(entries)) +
                            " >>");
    }

    // Adds the catalog, then joins the bodies in number order and notes where each begins. It
    // belongs after the other calls: objects added later are not in the file.
    [[nodiscard]] bool write(const QString &path)
    {
        QByteArray out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
        QByteArray catalog = "<< /Type /Catalog /Pages " + reference(m_pagesObject);
        if (m_outlines > 0)
            catalog += " /Outlines " + reference(m_outlines) + " /PageMode /UseOutlines";
        // Added before the loop so that the catalog gets an offset and is counted in the table.
        const int root = add(catalog + " >>");
        std::vector<qsizetype> offsets;
        for (size_t index = 0; index < m_bodies.size(); ++index) {
            // Taken before the object is appended, so it points at the object's number. The header
            // is 15 bytes long, so object 1 has offset 15.
            offsets.push_back(out.size());
            out += QByteArray::number(qulonglong(index + 1)) + " 0 obj\n" + m_bodies[index] + "\nendobj\n";
        }
        const qsizetype table = out.size();
        // Table entries must be exactly 20 bytes, hence the space before each line break and the
        // ten-digit padding below. Entry 0 heads the free list, so the count is one more than the
        // bodies.
        out += "xref\n0 " + QByteArray::number(qulonglong(m_bodies.size() + 1)) + "\n0000000000 65535 f \n";
        for (const qsizetype offset : offsets)
            out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
        out += "trailer\n<< /Size " + QByteArray::number(qulonglong(m_bodies.size() + 1)) + " /Root " +
               reference(root) + " >>\nstartxref\n" + QByteArray::number(table) + "\n%%EOF\n";
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
    }

private:
    static QByteArray reference(int object) { return QByteArray::number(object) + " 0 R"; }

    static QByteArray escaped(const QString &text)
    {
        QByteArray latin = text.toLatin1();
        // Backslashes go first; done last, this step would double the ones just put before the
        // parentheses. The text f(x) becomes f\(x\).
        latin.replace('\\', "\\\\").replace('(', "\\(").replace(')', "\\)");
        return latin;
    }

    // Counts entries at all depths, since a positive /Count means they are shown unfolded: the
    // outline fixture has three at the top and one below, giving 4.
    static int visibleCount(const std::vector<OutlineEntry> &entries)
    {
        int count = int(entries.size());
        for (const OutlineEntry &entry : entries)
            count += visibleCount(entry.children);
        return count;
    }

    // Writes one level of the outline under parent; answers its first and last objects.
    QPair<int, int> addOutlineLevel(const std::vector<OutlineEntry> &entries, int parent)
    {
        // Numbers for the whole level come first, because an entry's /Next names one whose body is
        // not written yet.
        std::vector<int> objects;
        for (size_t index = 0; index < entries.size(); ++index)
            objects.push_back(reserve());
        for (size_t index = 0; index < entries.size(); ++index) {
            const OutlineEntry &entry = entries[index];
            QByteArray body = "<< /Title (" + escaped(entry.title) + ") /Parent " + reference(parent);
            if (index > 0)
                body += " /Prev " + reference(objects[index - 1]);
            if (index + 1 < entries.size())
                body += " /Next " + reference(objects[index + 1]);
            // Keeps the recursion from reaching front() on an empty list. In the outline fixture
            // "Limits" is object 15 and its only child 17, so /First and /Last both name 17.
            if (!entry.children.empty()) {
                const QPair<int, int> ends = addOutlineLevel(entry.children, objects[index]);
                body += " /First " + reference(ends.first) + " /Last " + reference(ends.second) + " /Count " +
                        QByteArray::number(visibleCount(entry.children));
            }
            // The page number counts from 0. The destination is the top left corner of that page,
            // and the zoom of 0 keeps the viewer's current zoom.
            body += " /Dest [" + reference(m_pages[size_t(entry.page)]) + " /XYZ 0 " +
                    QByteArray::number(m_pageHeights[size_t(entry.page)]) + " 0] >>";
            set(objects[index], body);
        }
        return {objects.front(), objects.back()};
    }

    std::vector<QByteArray> m_bodies;
    std::vector<int> m_pages;
    std::vector<qreal> m_pageHeights;
    int m_pagesObject = 0;
    int m_outlines = 0;
};

const QSizeF kA4(595, 842);
const QSizeF kLetterLandscape(792, 612);

bool writeFivePages(const QString &path)
{
    PdfBuilder pdf;
    pdf.addPages(QStringLiteral("Five pages"), {kA4, kA4, kLetterLandscape, kA4, kA4});
    return pdf.write(path);
}

bool writeOutline(const QString &path)
{
    PdfBuilder pdf;
    pdf.addPages(QStringLiteral("Lecture 3: Limits"), std::vector<QSizeF>(5, kA4));
    // The numbers are indexes, so 0, 2 and 4 open pages 1, 3 and 5, and the nested entry opens
    // page 4.
    pdf.setOutline({{QStringLiteral("Introduction"), 0, {}},
                    {QStringLiteral("Limits"), 2, {{QStringLiteral("One-sided limits"), 3, {}}}},
                    {QStringLiteral("Summary"), 4, {}}});
    return pdf.write(path);
}

bool writeManyPages(const QString &path)
{
    PdfBuilder pdf;
    pdf.addPages(QStringLiteral("Three hundred pages"), std::vector<QSizeF>(300, kA4));
    return pdf.write(path);
}

// Three pages and an unused stream of bytes that do not compress, 24 MiB in all.
bool writeLarge(const QString &path)
{
    constexpr qsizetype kTotal = 24 * 1024 * 1024;
    PdfBuilder pdf;
    pdf.addPages(QStringLiteral("A large document"), std::vector<QSizeF>(3, kA4));
    // Leaves 4096 bytes for the pages, the table and the trailer, so the file comes out close to
    // kTotal, not exactly that long.
    QByteArray filler(kTotal - 4096, Qt::Uninitialized);
    // A fixed start gives the same bytes on every run. It must not be 0, which the shifts and XORs
    // below would keep at 0.
    quint32 state = 0x2545F491u;
    for (char &byte : filler) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = char(state & 0xFF);
    }
    pdf.addStream(filler);
    return pdf.write(path);
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char *argv[])
{
    // Must be set before the application object exists, which picks its platform plugin as it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform asks for the session's runtime folder, which a build's shell (a
    // container, CI) may lack; Qt then warns in the build's output. A private one stands in.
    const QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QGuiApplication application(argc, argv);
    // Checked after the application is made, because Qt takes its own options out of argc and
    // argv.
    if (argc < 2)
        return 2;
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral(".")))
        return 1;
    // The chain stops at the first failure, leaving the files written so far in the folder.
    const bool written =
        writeWithQPdfWriter(folder.filePath(QStringLiteral("lecture.pdf")), QStringLiteral("Lecture notes"),
                            3) &&
        writeWithQPdfWriter(folder.filePath(QStringLiteral("handout.pdf")), QStringLiteral("Handout"), 1) &&
        writeFivePages(folder.filePath(QStringLiteral("five-pages.pdf"))) &&
        writeOutline(folder.filePath(QStringLiteral("outline.pdf"))) &&
        writeManyPages(folder.filePath(QStringLiteral("three-hundred-pages.pdf"))) &&
        writeLarge(folder.filePath(QStringLiteral("large.pdf"))) &&
        writeBytes(folder.filePath(QStringLiteral("not-a-pdf.pdf")), "<html>not a pdf</html>\n")
        // The controller's check finds the signature; the renderer finds nothing it can read.
        && writeBytes(folder.filePath(QStringLiteral("garbage.pdf")),
                      "%PDF-1.7\nthis is no document: no objects, no table, no trailer\n");
    return written ? 0 : 1;
}
