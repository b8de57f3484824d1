/*
 * Builds display strings from sizes, names and counts. No function here keeps state, so they can
 * be called in any order; beyond the arguments, only the default locale's decimal separator and
 * the image file mask influence a result. Sizes in Kb go through KbText and so look alike in the
 * label and the status texts. The batch report is put together from blocks, the batch summary from
 * comma-separated parts, and both leave out optional groups whose count is zero.
 */
#include "app/window_texts.h"

#include <QDir>
#include <QLocale>

#include "imaging/format_table.h"

namespace tamblor {

QString KbText(long long bytes) {
    // QString::number writes a point whatever the locale, so the separator is replaced afterwards:
    // 1536 bytes give "1.50", or "1,50" where the locale uses a comma.
    QString text = QString::number(static_cast<double>(bytes) / 1024.0, 'f', 2);
    return text.replace(u'.', QLocale().decimalPoint());
}

// Without a "/" lastIndexOf gives -1, so mid starts at 0 and the whole text is returned. A path
// that ends in "/" gives an empty name.
QString FileNamePart(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

QString CaptionText(int viewWidth, int viewHeight, int width, int height) {
    return QStringLiteral("%1 x %2 (%3 x %4)")
        .arg(QString::number(viewWidth), QString::number(viewHeight), QString::number(width), QString::number(height));
}

QString SizeLabelText(long long bytes, const QString& format) {
    // Not longer than the JPEG text by much, so the label keeps clear of "AUTO".
    if (!format.isEmpty()) return QStringLiteral("Current %1: %2 Kb").arg(format, KbText(bytes));
    return QStringLiteral("Current image: %1 Kb").arg(KbText(bytes));
}

QString OriginalStatusText(const QString& fileName, long long bytes, int width, int height) {
    // All values go into one arg() call, which fills the markers in a single pass. With chained
    // calls a file named "a%2.jpg" would have its own "%2" replaced by the size.
    return QStringLiteral("  Original image: %1  %2 Kb  %3 x %4 px")
        .arg(FileNamePart(fileName), KbText(bytes), QString::number(width), QString::number(height));
}

QString CompareStatusText(long long originalBytes, long long currentBytes, const QString& format) {
    // An empty format is worded as "image", which gives "(current image: 20.00 Kb)".
    return QStringLiteral("  Showing the picture as opened: %1 Kb  (current %2: %3 Kb)")
        .arg(KbText(originalBytes), format.isEmpty() ? QStringLiteral("image") : format, KbText(currentBytes));
}

QString SavedStatusText(const QString& path, long long bytes) {
    return QStringLiteral("  Saved %1 (%2 Kb)").arg(path, KbText(bytes));
}

QString TargetUnreachableText(const std::string& reason) {
    QString text = QString::fromStdString(reason);
    // The reason opens the sentence, so it gets a capital letter. The test is needed because an
    // empty string has no first character to change.
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text +
           QStringLiteral("; make the picture smaller with \"Resize to\" or set a larger target size under Options");
}

namespace {

// One block of a batch's closing message: the heading, the lines named, how many more.
QString ReportBlock(const QString& heading, int count, const QStringList& named) {
    QString text = heading;
    for (const QString& line : named) text += u'\n' + line;
    // `count` is the full total and `named` may hold fewer lines: 5 failures with 3 named end in
    // "and 2 more."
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
    // Counted only: the batch list marks each of them.
    if (report.larger > 0)
        blocks << (report.larger == 1
                       ? QStringLiteral("1 file came out larger than its source.")
                       : QStringLiteral("%1 files came out larger than their source.").arg(report.larger));
    // Groups with a count of zero added no block, so a report with nothing to tell gives an empty
    // string.
    return blocks.join(u'\n');
}

QString BatchSummaryText(int written, int failed, int skipped, int cancelled, unsigned long long bytesIn,
                         unsigned long long bytesOut, int larger) {
    QStringList parts{QStringLiteral("%1 written").arg(written), QStringLiteral("%1 failed").arg(failed)};
    if (skipped > 0) parts << QStringLiteral("%1 skipped").arg(skipped);
    if (cancelled > 0) parts << QStringLiteral("%1 cancelled").arg(cancelled);
    // The sizes are compared only when there is something to divide by; bytesIn of 0 would make
    // the ratio meaningless.
    if (written > 0 && bytesIn > 0) {
        // 1000000 bytes in and 54000 out give 100 * (0.054 - 1) = -94.6, shown as "94.6 %
        // smaller". The casts come before the division, as whole-number division would turn 0.054
        // into 0. The sign is dropped and told by the word; no change at all reads "0.0 %
        // smaller".
        const double change = 100.0 * (static_cast<double>(bytesOut) / static_cast<double>(bytesIn) - 1.0);
        QString percent = QString::number(change < 0 ? -change : change, 'f', 1);
        percent.replace(u'.', QLocale().decimalPoint());
        parts << QStringLiteral("%1 % %2").arg(percent,
                                               change > 0 ? QStringLiteral("larger") : QStringLiteral("smaller"));
    }
    if (larger > 0) parts << QStringLiteral("%1 larger than their source").arg(larger);
    return parts.join(QStringLiteral(", "));
}

QString FolderDropQuestion(int folderFiles, const QStringList& folders, int otherFiles) {
    const QString files =
        folderFiles == 1 ? QStringLiteral("1 image file") : QStringLiteral("%1 image files").arg(folderFiles);
    // A folder name may hold a "%", so it goes in together with `files` in one arg() call. The
    // plural wording can chain its calls, since its values are fixed words and numbers without
    // markers.
    QString text = folders.size() == 1
                       ? QStringLiteral("Convert the %1 in %2 and its subfolders").arg(files, folders.first())
                       : QStringLiteral("Convert the %1 in the %2 dropped folders and their subfolders")
                             .arg(files)
                             .arg(folders.size());
    if (otherFiles == 1) text += QStringLiteral(", and 1 more dropped file");
    if (otherFiles > 1) text += QStringLiteral(", and %1 more dropped files").arg(otherFiles);
    return text + u'?';
}

QString NoImageFilesText(const QStringList& folders) {
    // An empty list gets the plural wording, so first() is called only when there is an element.
    return folders.size() == 1
               ? QStringLiteral("There are no image files in %1 or its subfolders.").arg(folders.first())
               : QStringLiteral("There are no image files in the dropped folders or their subfolders.");
}

QString MissingOutputFolderText(const QString& folder) {
    return QStringLiteral("The output folder %1 does not exist; choose another under Options")
        .arg(QDir::toNativeSeparators(folder));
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
