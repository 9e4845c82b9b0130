#include "pdf/PdfPreparationPolicy.h"

#include <QRegularExpression>
#include <QSet>

namespace {

constexpr qsizetype kMaximumStemLength = 120;

// Device names that some systems refuse as file names whatever their extension.
const QSet<QString> &reservedDeviceNames()
{
    static const QSet<QString> names = [] {
        QSet<QString> set = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                             QStringLiteral("NUL")};
        for (int digit = 1; digit <= 9; ++digit) {
            set.insert(QStringLiteral("COM%1").arg(digit));
            set.insert(QStringLiteral("LPT%1").arg(digit));
        }
        return set;
    }();
    return names;
}

} // namespace

QString PdfPreparationPolicy::sanitizedFileName(const QString &title)
{
    QString name = title.normalized(QString::NormalizationForm_C).trimmed();
    name.replace(QRegularExpression(QStringLiteral("[\\x{0000}-\\x{001F}<>:\"/\\\\|?*]")),
                 QStringLiteral("_"));
    name.remove(QRegularExpression(QStringLiteral("[. ]+$")));
    if (name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        name.chop(4);
    if (name.size() > kMaximumStemLength) {
        // A cut between the halves of a surrogate pair would leave a lone half, which no file
        // system name should carry.
        const qsizetype keep =
            name.at(kMaximumStemLength - 1).isHighSurrogate() ? kMaximumStemLength - 1 : kMaximumStemLength;
        name.truncate(keep);
    }
    if (reservedDeviceNames().contains(name.toUpper()))
        name.prepend(QLatin1Char('_'));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("document");
    return name + QStringLiteral(".pdf");
}
