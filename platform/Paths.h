#pragma once
// Folder and file-name handling. Pure functions take the separator as a parameter, with the
// platform's own as default, so Windows paths (backslash) are handled the same on every
// platform. With the backslash, the drive delimiter ":" also ends a folder, as on Windows.
#include <QChar>
#include <QString>

// The platform's path separator: backslash on Windows, slash elsewhere.
QChar pathSeparator();

// Full path of the running executable, in the platform's notation.
QString executableFile();
// Folder of the running executable, always ending with the separator.
QString executableFolder();

// folder with the separator appended unless its last character already is one.
QString includeTrailingSeparator(const QString& folder, QChar separator = pathSeparator());
// Folder part of a file name, up to and including its last separator ("" when none).
QString extractFilePath(const QString& fileName, QChar separator = pathSeparator());
// File-name part: what follows the last separator (the whole text when none).
QString extractFileName(const QString& fileName, QChar separator = pathSeparator());
