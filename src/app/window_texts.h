// The texts the main window shows, made from the numbers it is given.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

namespace tamblor {

// "%f" of the Kb figure: two decimals, the user's decimal separator, no grouping.
QString KbText(long long bytes);
// The file name part of a path: everything after the last "/".
QString FileNamePart(const QString& path);

// The caption with a picture: the view's size, then the picture's.
QString CaptionText(int viewWidth, int viewHeight, int width, int height);
// The size label: the current picture's JPEG stream, or its bytes in the
// format named (not JPEG).
QString SizeLabelText(long long bytes, const QString& format = QString());
// The status text about the picture as opened or pasted.
QString OriginalStatusText(const QString& fileName, long long bytes, int width, int height);
// The status text while the picture as opened is shown in place of the
// current one: both sizes.
QString CompareStatusText(long long originalBytes, long long currentBytes, const QString& format = QString());
// The status text after "Save": where the file went and its size.
QString SavedStatusText(const QString& path, long long bytes);
// The error of a target size that not even quality 1 reaches, with what to do.
QString TargetUnreachableText(const std::string& reason);

// What a batch has to tell at its end: how many files could not be converted
// and how many were converted with a warning, and lines naming the first few
// of each, in drop order.
struct BatchReport {
    int failed = 0, warned = 0, larger = 0;
    QStringList failures, warnings;
};

// The closing message of a batch in which files failed or have a warning: the
// failures, then the warnings, each block naming its lines and counting the
// rest, then how many outputs came out larger than their source.
QString BatchReportText(const BatchReport& report);

// The batch list's summary line: "30 written, 2 failed, 94.6 % smaller" (the
// written files' bytes out against their bytes in), skipped and cancelled
// files counted between when there are any; no percentage before a file is
// written; then the outputs larger than their source, when there are any
// ("2 larger than their source"), so that a total saving hides no file that grew.
QString BatchSummaryText(int written, int failed, int skipped, int cancelled, unsigned long long bytesIn,
                         unsigned long long bytesOut, int larger = 0);
// The question before dropped folders are converted: how many image files
// they hold (subfolders included), naming a single folder, and how many
// dropped image files come with them.
QString FolderDropQuestion(int folderFiles, const QStringList& folders, int otherFiles);

// A dropped folder without image files (none in its subfolders either).
QString NoImageFilesText(const QStringList& folders);
// The output folder set under Options is gone.
QString MissingOutputFolderText(const QString& folder);

// The open dialog's filters: the image files the program reads, then all files.
QStringList OpenDialogFilters();

}  // namespace tamblor
