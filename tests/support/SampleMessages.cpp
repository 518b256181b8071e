/*
 * Prepares mail bytes for tests: fixture messages with uniform line ends, saved messages turned
 * back into their original lines, and random filler text. The filler's words come from the
 * caller's generator, so equal seeds give equal text.
 */
#include "tests/support/SampleMessages.h"

#include <QFile>
#include <QStringList>
#include <stdexcept>

QByteArray sampleMessage(const QString& fileName) {
  QFile file(QStringLiteral(VELARIN_SOURCE_DIR "/tests/fixtures/mail/") + fileName);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("no sample message " + fileName.toStdString());
  QByteArray bytes = file.readAll();
  // Reducing to LF first keeps an existing CR LF from becoming CR CR LF.
  bytes.replace("\r\n", "\n");
  bytes.replace("\n", "\r\n");
  return bytes;
}

QByteArray undoDotStuffing(const QByteArray& saved) {
  // The final line: ".", after the line end of the last line (LF, or CR LF).
  if (!saved.endsWith("\n.\r\n") && saved != ".\r\n")
    throw std::runtime_error("the saved message does not end with a \".\" line");
  // Drops the three bytes of "." CR LF and keeps the line end before them.
  QByteArray body = saved.left(saved.size() - 3);
  QByteArray result;
  qsizetype start = 0;
  while (start < body.size()) {
    qsizetype end = body.indexOf('\n', start);
    end = end < 0 ? body.size() : end + 1;
    QByteArray line = body.mid(start, end - start);
    // "..a" becomes ".a"; a single leading dot means that it was not doubled on saving, so it
    // raises.
    if (line.startsWith("..")) {
      line.remove(0, 1);
    } else if (line.startsWith('.')) {
      throw std::runtime_error("a line of the saved message begins with a single \".\"");
    }
    result += line;
    start = end;
  }
  return result;
}

QByteArray officeText(QRandomGenerator& random, qsizetype size) {
  static const QStringList words = {"fattura",   "consegna",  "preventivo", "città",
                                    "però",      "perché",    "ordine",     "cliente",
                                    "magazzino", "pagamento", "più",        "così"};
  QByteArray text;
  qsizetype column = 0;
  while (text.size() < size) {
    const QByteArray word = words[random.bounded(words.size())].toUtf8();
    text += word + ' ';
    column += word.size() + 1;
    // column counts UTF-8 bytes and the blank, so "città " adds 7.
    if (column > 66) {
      text += "\r\n";
      column = 0;
    }
  }
  return text;
}
