/*
 * Finds, writes and deletes one per-user desktop entry. The path is worked out afresh from the
 * environment on each call, so nothing is cached or shared between calls. Creating goes in a fixed
 * order: the text, the path, the missing folders, then the file, so an executable path that cannot
 * be quoted fails before the disk is touched. Errors in creating or removing reach the caller as
 * Exception, while the existence check turns a missing base folder into false.
 */
#include "app/sendto_link.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include <QSaveFile>

#include "app/desktop_mime_types.h"
#include "app/file_paths.h"
#include "graphics/errors.h"

namespace tamblor {

namespace {

namespace fs = std::filesystem;

// The image types the program reads: those of the package's desktop entry.
constexpr const char* kMimeTypes = TAMBLOR_DESKTOP_MIME_TYPES;

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

// An empty path stands for "no usable value", and the callers test for it with empty(). An empty
// variable is caught by the same test as a relative one, since its first character is the
// terminator.
fs::path AbsoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return {};  // unset, empty or relative: not usable
    return fs::path(value);
}

fs::path HomeFolder() {
    fs::path home = AbsoluteFromEnvironment("HOME");
    if (!home.empty()) return home;
    // getpwuid_r puts the strings that `entry` points to into this buffer, so pw_dir is valid only
    // while the buffer lives. The returned path is a copy. A record that does not fit makes the
    // call fail and counts as no home folder.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A return of 0 is not enough: an unknown user also gives 0, but leaves `found` null.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return fs::path(found->pw_dir);
    return {};
}

fs::path DataHome() {
    fs::path dataHome = AbsoluteFromEnvironment("XDG_DATA_HOME");
    if (!dataHome.empty()) return dataHome;
    const fs::path home = HomeFolder();
    // An empty home must not be joined, or the result would be the relative path .local/share
    // below the current directory.
    return home.empty() ? fs::path() : home / ".local" / "share";
}

// Creates the missing folders of `folder`, each readable by the user only (the base
// directory rules ask for 0700).
void MakeFolders(const fs::path& folder) {
    std::error_code error;
    if (fs::is_directory(folder, error)) return;
    // Parents come first, as mkdir makes one level only. With just /home/u present,
    // /home/u/.local/share/applications is made in three steps from the top down. The comparison
    // ends the recursion at the root, which is its own parent.
    if (folder.has_parent_path() && folder.parent_path() != folder) MakeFolders(folder.parent_path());
    // EEXIST is accepted because another process may create the folder between the check above and
    // this call.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw Exception(Utf8(QStringLiteral("Cannot create the folder %1 for the SendTo link: %2")
                                 .arg(PathText(folder), QString::fromLocal8Bit(std::strerror(errno)))));
}

}  // namespace

fs::path SendToEntryPath() {
    const fs::path dataHome = DataHome();
    if (dataHome.empty())
        throw Exception("Cannot find the folder for the SendTo link: neither XDG_DATA_HOME nor a home folder is set");
    return dataHome / "applications" / kSendToEntryFileName;
}

bool SendToEntryExists() {
    fs::path path;
    try {
        path = SendToEntryPath();
    } catch (const Exception&) {
        return false;
    }
    std::error_code error;
    return fs::is_regular_file(path, error);
}

std::string QuoteExecArgument(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        const auto byte = static_cast<unsigned char>(c);
        // The byte is compared unsigned: where char is signed, the bytes of a UTF-8 letter are
        // negative and would pass for control characters. Newline, tab and carriage return are let
        // through because the second pass has escapes for them.
        if ((byte < 0x20 && c != '\n' && c != '\t' && c != '\r') || byte == 0x7F)
            throw Exception("The program's path holds a control character and cannot be named in a desktop entry");
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        // A single % would start a field code such as %F, so "50%" is written as "50%%".
        quoted += c == '%' ? std::string("%%") : std::string(1, c);
    }
    quoted += '"';
    // The Exec value is a string value too: its own escapes apply on top.
    std::string escaped;
    // The second pass doubles the backslashes the first one added: $ becomes \$ and then \\$, and
    // one backslash in the path ends up as four.
    for (const char c : quoted) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string DesktopEntryText(const QString& executable) {
    return std::string(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Version=1.0\n"
               "Name=The Image Tamblor\n"
               "Exec=") +
           QuoteExecArgument(Utf8(executable)) +
           " %F\n"
           "MimeType=" +
           kMimeTypes +
           "\n"
           "Terminal=false\n"
           // Offered under "Open With" for its types, but kept out of the menus.
           "NoDisplay=true\n";
}

void CreateSendToEntry(const QString& executable) {
    const std::string text = DesktopEntryText(executable);
    const fs::path path = SendToEntryPath();
    MakeFolders(path.parent_path());
    // Written to a temporary file in the folder that then takes the entry's place.
    QSaveFile file(PathText(path));
    // The steps run left to right and stop at the first failure, so a short write is never
    // committed over an existing entry.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.commit()) {
        // The reason is read before cancelling, so that it describes the step that failed.
        const QString reason = file.errorString();
        file.cancelWriting();
        throw Exception(Utf8(QStringLiteral("Cannot write the SendTo link %1: %2").arg(PathText(path), reason)));
    }
}

void RemoveSendToEntry() {
    const fs::path path = SendToEntryPath();
    std::error_code error;
    fs::remove(path, error);
    if (error && error != std::errc::no_such_file_or_directory)
        throw Exception(Utf8(QStringLiteral("Cannot remove the SendTo link %1: %2")
                                 .arg(PathText(path), QString::fromLocal8Bit(error.message().c_str()))));
}

}  // namespace tamblor
