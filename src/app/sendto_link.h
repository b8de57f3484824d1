// The "SendTo link": a per-user desktop entry that offers the program in the file
// manager's "Open With" for the image types it reads, starting it with the chosen
// files (only the first is opened).
//
// How the main window uses it:
//   start-up:             CheckBox1->setChecked(SendToEntryExists());   (creates nothing)
//   CheckBox1 checked:    CreateSendToEntry(QCoreApplication::applicationFilePath());
//   CheckBox1 unchecked:  RemoveSendToEntry();
// Create and Remove throw tamblor::Exception with a message for the user when the
// folder cannot be found or written; they never touch any other path.
//
// The entry is $XDG_DATA_HOME/applications/the-image-tamblor.desktop, XDG_DATA_HOME
// defaulting to ~/.local/share (a relative XDG_DATA_HOME is ignored, as the base
// directory rules say).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <QString>

namespace tamblor {

inline constexpr const char* kSendToEntryFileName = "the-image-tamblor.desktop";

// The entry's full path; throws Exception when neither XDG_DATA_HOME nor a home
// folder can be found.
std::filesystem::path SendToEntryPath();

// Whether the entry exists; false when its folder cannot be found.
bool SendToEntryExists();

// Writes the entry (replacing an earlier one) for `executable`, creating the
// applications folder when missing. The entry appears complete or not at all.
void CreateSendToEntry(const QString& executable);

// Removes the entry; an entry that is not there is fine.
void RemoveSendToEntry();

// The entry's text for `executable`.
std::string DesktopEntryText(const QString& executable);

// One argument of an Exec line: quoted, with ", `, $ and \ escaped inside the quotes
// and % doubled, then escaped as a desktop entry string value (\ becomes \\).
std::string QuoteExecArgument(std::string_view argument);

}  // namespace tamblor
