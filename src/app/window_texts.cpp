#include "app/window_texts.h"

#include <QLocale>

#include "imaging/format_table.h"

namespace tamblor {

QString KbText(long long bytes) {
    QString text = QString::number(static_cast<double>(bytes) / 1024.0, 'f', 2);
    return text.replace(u'.', QLocale().decimalPoint());
}

QString FileNamePart(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

QString CaptionText(int viewWidth, int viewHeight, int width, int height) {
    return QStringLiteral("%1 x %2 (%3 x %4)")
        .arg(QString::number(viewWidth), QString::number(viewHeight), QString::number(width), QString::number(height));
}

QString SizeLabelText(long long bytes) { return QStringLiteral("Current image: %1 Kb").arg(KbText(bytes)); }

QString OriginalStatusText(const QString& fileName, long long bytes, int width, int height) {
    return QStringLiteral("  Original image: %1  %2 Kb  %3 x %4 px")
        .arg(FileNamePart(fileName), KbText(bytes), QString::number(width), QString::number(height));
}

QString CompareStatusText(long long originalBytes, long long currentBytes) {
    return QStringLiteral("  Showing the picture as opened: %1 Kb  (current image: %2 Kb)")
        .arg(KbText(originalBytes), KbText(currentBytes));
}

QString SavedStatusText(const QString& path, long long bytes) {
    return QStringLiteral("  Saved %1 (%2 Kb)").arg(path, KbText(bytes));
}

QString TargetUnreachableText(const std::string& reason) {
    QString text = QString::fromStdString(reason);
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text +
           QStringLiteral("; make the picture smaller with \"Resize to\" or set a larger target size under Options");
}

namespace {

// One block of a batch's closing message: the heading, the lines named, how many more.
QString ReportBlock(const QString& heading, int count, const QStringList& named) {
    QString text = heading;
    for (const QString& line : named) text += u'\n' + line;
    if (count > named.size()) text += QStringLiteral("\nand %1 more.").arg(count - named.size());
    return text;
}

}  // namespace

QString BatchReportText(const BatchReport& report) {
    QStringList blocks;
    if (report.failed > 0)
        blocks << ReportBlock(report.failed == 1
                                  ? QStringLiteral("1 file could not be converted:")
                                  : QStringLiteral("%1 files could not be converted:").arg(report.failed),
                              report.failed, report.failures);
    if (report.warned > 0)
        blocks << ReportBlock(report.warned == 1
                                  ? QStringLiteral("1 file was converted with a warning:")
                                  : QStringLiteral("%1 files were converted with a warning:").arg(report.warned),
                              report.warned, report.warnings);
    return blocks.join(u'\n');
}

QStringList OpenDialogFilters() {
    // Every extension read, each once, in the order of the image file mask.
    QStringList patterns;
    const QStringList mask = QString::fromStdString(ImageFileMask()).split(u';', Qt::SkipEmptyParts);
    for (const QString& pattern : mask)
        if (!patterns.contains(pattern, Qt::CaseInsensitive)) patterns << pattern.toLower();
    return {QStringLiteral("Image files (%1)").arg(patterns.join(u' ')), QStringLiteral("All files (*)")};
}

}  // namespace tamblor
