#include "app/RegistroEsecuzioni.h"

#include <fcntl.h>

#include <QDateTime>
#include <QDir>
#include <QLocale>

#include "platform/CodePage.h"
#include "platform/Errors.h"
#include "platform/OwnFile.h"
#include "platform/RegionalFormat.h"

const QString kChiaveRegistroEsecuzioni = QStringLiteral("RegistroEsecuzioni");

QString testoRegistroEsecuzione(const QString& utente, const QString& ditta,
                                const ContatoriImportazione& conteggi, const QString& esito) {
  // One pass over the pattern: a "%" in the user's or company's text stays as it is.
  const QString giaVisti =
      conteggi.giaVisti < 0 ? QString() : QStringLiteral(", già visti %1").arg(conteggi.giaVisti);
  return QStringLiteral(
             "Utente %1 ditta %2: importati %3, doppioni %4, lasciati sul server %5%6; "
             "esito: %7")
      .arg(utente, ditta, QString::number(conteggi.importati), QString::number(conteggi.doppioni),
           QString::number(conteggi.lasciatiSulServer), giaVisti, esito);
}

QString primaRiga(const QString& testo) {
  for (qsizetype i = 0; i < testo.size(); ++i)
    if (testo.at(i) == u'\r' || testo.at(i) == u'\n') return testo.left(i);
  return testo;
}

QString fileAccantoEseguibile(const QString& valore, const QString& cartellaEseguibile) {
  return QDir::isAbsolutePath(valore) ? valore : QDir(cartellaEseguibile).filePath(valore);
}

// Appended, so that a long log is never rewritten, to a regular file of the running account
// only: a link at the name is not followed, a FIFO not waited on (see TOwnFile).
QString rigaLog(const QString& text, const QDateTime& moment, const QLocale& locale) {
  return shortDateText(moment.date(), locale) + u' ' + longTimeText(moment.time(), locale) +
         QStringLiteral("  ") + text;
}

void aggiungiRigaLog(const QString& file, const QString& text) {
  const QByteArray line =
      toAnsi(rigaLog(text, QDateTime::currentDateTime(), QLocale())) + QByteArrayLiteral("\r\n");
  TOwnFile::open(file, O_WRONLY | O_APPEND | O_CREAT, 0666)->write(line);
}
