/*
 * Writes a mail message with POP3-style dot stuffing: a line beginning with "." gets one more, and
 * a line holding only "." ends the file. emlFileSize applies the same rules to predict the length
 * that writeEmlFile checks on disk, so the two must change together.
 */
#include "mail/EmlFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include "platform/Errors.h"

namespace {

bool needsLineEnd(QByteArrayView raw) {
  return !raw.isEmpty() && !raw.endsWith('\n');
}

}  // namespace

qint64 emlFileSize(QByteArrayView raw) {
  // For ".a\nb": 4 bytes, 2 for the missing line end, 3 for the closing line and 1 for the leading
  // dot make 10.
  qint64 size = raw.size() + (needsLineEnd(raw) ? 2 : 0) + 3;
  if (raw.startsWith('.')) ++size;
  for (qsizetype lf = raw.indexOf('\n'); lf >= 0 && lf + 1 < raw.size();
       lf = raw.indexOf('\n', lf + 1))
    if (raw[lf + 1] == '.') ++size;
  return size;
}

void writeEmlFile(const QString& path, QByteArrayView raw) {
  QSaveFile file(path);
  const auto failed = [&](const QString& reason) {
    return EInOutError(
        QStringLiteral("Cannot write the file %1: %2").arg(QDir::toNativeSeparators(path), reason));
  };
  if (!file.open(QIODevice::WriteOnly)) throw failed(file.errorString());
  bool ok = true;
  const auto write = [&](QByteArrayView piece) {
    ok = ok && file.write(piece.data(), piece.size()) == piece.size();
  };
  // Pieces between the lines that begin with ".", each such line after a "." of its own.
  qsizetype start = 0;
  if (raw.startsWith('.')) write(".");
  for (qsizetype lf = raw.indexOf('\n'); lf >= 0 && lf + 1 < raw.size();
       lf = raw.indexOf('\n', lf + 1)) {
    if (raw[lf + 1] != '.') continue;
    // The piece includes its line feed; the line's own "." goes out with the next piece.
    write(raw.sliced(start, lf + 1 - start));
    write(".");
    start = lf + 1;
  }
  write(raw.sliced(start));
  if (needsLineEnd(raw)) write("\r\n");
  write(".\r\n");
  // After a failed write commit is not called, so an existing file at path is not replaced.
  if (!ok || !file.commit()) throw failed(file.errorString());
  const qint64 expected = emlFileSize(raw);
  const qint64 written = QFileInfo(path).size();
  if (written != expected)
    throw failed(QStringLiteral("%1 bytes on disk instead of %2").arg(written).arg(expected));
}
