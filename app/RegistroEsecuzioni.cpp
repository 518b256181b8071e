/*
 * Turns the outcome of a run into one line of text and appends it to a log file. The caller
 * classifies the run from its arguments, builds the text from the user, company and counters,
 * resolves the file name and hands both over. rigaRegistro then encodes the whole line, and
 * aggiungi writes it. The application's other log takes the same path with the Windows format
 * fixed. No state is kept between calls: the file is opened anew for each line.
 */
#include "app/RegistroEsecuzioni.h"

#include <fcntl.h>

#include <QDateTime>
#include <QDir>
#include <QLocale>

#include "app/CommandLine.h"
#include "platform/CodePage.h"
#include "platform/Errors.h"
#include "platform/OwnFile.h"
#include "platform/RegionalFormat.h"

const QString kChiaveRegistroEsecuzioni = QStringLiteral("RegistroEsecuzioni");

TipoEsecuzione tipoEsecuzione(const QStringList& arguments) {
  if (arguments.isEmpty()) return TipoEsecuzione::Importazione;
  if (richiestaAutorizzazione(arguments)) return TipoEsecuzione::Autorizzazione;
  return TipoEsecuzione::Controllo;
}

// The ending agrees with the Italian noun: "controllo" is masculine, "importazione" and
// "autorizzazione" are feminine.
QString esitoRiuscito(TipoEsecuzione tipo) {
  return tipo == TipoEsecuzione::Controllo ? QStringLiteral("completato")
                                           : QStringLiteral("completata");
}

QString testoRegistroEsecuzione(const QString& utente, const QString& ditta, TipoEsecuzione tipo,
                                const ContatoriImportazione& conteggi, const QString& esito) {
  // One pass over each pattern: a "%" in the user's or company's text stays as it is.
  if (tipo != TipoEsecuzione::Importazione)
    return QStringLiteral("Utente %1 ditta %2: %3; esito: %4")
        .arg(utente, ditta,
             tipo == TipoEsecuzione::Controllo ? QStringLiteral("controllo")
                                               : QStringLiteral("autorizzazione"),
             esito);
  // Only a negative count drops the phrase: 0 still gives ", già visti 0", which tells a run that
  // skips known messages from one that does not.
  const QString giaVisti =
      conteggi.giaVisti < 0 ? QString() : QStringLiteral(", già visti %1").arg(conteggi.giaVisti);
  // %6 follows %5 without a blank because giaVisti brings its own comma, or is empty. The numbers
  // become strings first, since the arg overload that fills all places in one pass takes only
  // strings.
  return QStringLiteral(
             "Utente %1 ditta %2: importati %3, doppioni %4, lasciati sul server %5%6; "
             "esito: %7")
      .arg(utente, ditta, QString::number(conteggi.importati), QString::number(conteggi.doppioni),
           QString::number(conteggi.lasciatiSulServer), giaVisti, esito);
}

// "abc\r\ndef" gives "abc"; a text that starts with a break gives an empty string.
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

namespace {

// The line must arrive complete with its line end, as nothing is added here. 0666 applies only
// when the file is created, and is narrowed by the umask.
void aggiungi(const QString& file, const QByteArray& line) {
  TOwnFile::open(file, O_WRONLY | O_APPEND | O_CREAT, 0666)->write(line);
}

}  // namespace

void aggiungiRigaLog(const QString& file, const QString& text) {
  aggiungi(file, rigaRegistro(text, QDateTime::currentDateTime(), FormatoRegistro::Windows));
}

FormatoRegistro formatoRegistroPredefinito() {
#ifdef Q_OS_WIN
  return FormatoRegistro::Windows;
#else
  return FormatoRegistro::Iso;
#endif
}

QByteArray rigaRegistro(const QString& text, const QDateTime& moment, FormatoRegistro formato,
                        const QLocale& locale) {
  if (formato == FormatoRegistro::Windows)
    return toAnsi(rigaLog(text, moment, locale)) + QByteArrayLiteral("\r\n");
  // A line break inside the text would start a line that does not begin with a date.
  QString testo = text;
  // Each character is replaced on its own, so a CR LF pair leaves two blanks.
  testo.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  return (moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("  ") + testo)
             .toUtf8() +
         '\n';
}

void aggiungiRigaRegistro(const QString& file, const QString& text) {
  aggiungi(file, rigaRegistro(text, QDateTime::currentDateTime(), formatoRegistroPredefinito()));
}
