#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// Index of the last character that ends a folder: the separator, and with Windows notation
// also the drive delimiter.
qsizetype lastDelimiter(const QString& fileName, QChar separator) {
  for (qsizetype i = fileName.size() - 1; i >= 0; --i) {
    const QChar c = fileName.at(i);
    if (c == separator || (separator == u'\\' && c == u':')) return i;
  }
  return -1;
}

}  // namespace

QChar pathSeparator() {
  return QDir::separator();
}

QString executableFile() {
  QString path;
  if (QCoreApplication::instance() != nullptr) {
    path = QCoreApplication::applicationFilePath();
  } else {
    // Before the application object exists (or in tools without one).
    path = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  }
  return QDir::toNativeSeparators(path);
}

QString executableFolder() {
  return includeTrailingSeparator(extractFilePath(executableFile()));
}

QString includeTrailingSeparator(const QString& folder, QChar separator) {
  if (folder.endsWith(separator)) return folder;
  return folder + separator;
}

QString extractFilePath(const QString& fileName, QChar separator) {
  return fileName.left(lastDelimiter(fileName, separator) + 1);
}

QString extractFileName(const QString& fileName, QChar separator) {
  return fileName.mid(lastDelimiter(fileName, separator) + 1);
}
