#include "mail/message/EmlFile.h"

#include <QDir>

#include "platform/DurableFile.h"

namespace {

bool needsLineEnd(QByteArrayView raw) {
  return !raw.isEmpty() && !raw.endsWith('\n');
}

}  // namespace

qint64 emlFileSize(QByteArrayView raw) {
  qint64 size = raw.size() + (needsLineEnd(raw) ? 2 : 0) + 3;
  if (raw.startsWith('.')) ++size;
  for (qsizetype lf = raw.indexOf('\n'); lf >= 0 && lf + 1 < raw.size();
       lf = raw.indexOf('\n', lf + 1))
    if (raw[lf + 1] == '.') ++size;
  return size;
}

void writeEmlFile(const QString& path, QByteArrayView raw) {
  // Readable by the other programs of the installation, as far as the umask allows.
  TDurableFile file(path, 0666);
  // Pieces between the lines that begin with ".", each such line after a "." of its own.
  qsizetype start = 0;
  if (raw.startsWith('.')) file.write(".");
  for (qsizetype lf = raw.indexOf('\n'); lf >= 0 && lf + 1 < raw.size();
       lf = raw.indexOf('\n', lf + 1)) {
    if (raw[lf + 1] != '.') continue;
    file.write(raw.sliced(start, lf + 1 - start));
    file.write(".");
    start = lf + 1;
  }
  file.write(raw.sliced(start));
  if (needsLineEnd(raw)) file.write("\r\n");
  file.write(".\r\n");
  if (file.written() != emlFileSize(raw))
    throw EInOutError(QStringLiteral("Cannot write the file %1: %2 bytes instead of %3")
                          .arg(QDir::toNativeSeparators(path))
                          .arg(file.written())
                          .arg(emlFileSize(raw)));
  // An older message's file under this name is its only raw copy: never replaced.
  file.commit(TDurableFile::Replace::Forbidden);
}
