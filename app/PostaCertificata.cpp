// Certified mail (PEC) in the import: with PostaCertificata=estrai a provider's envelope becomes
// the contact of the sender it certifies, with the sender's subject, text and date; a receipt
// the contact of its counterpart, titled with its kind. The saved .eml stays the whole envelope
// as retrieved, whose signature is its legal value. With invariata (the default) every message
// is imported as it comes.
#include "app/DatiMessaggio.h"
#include "app/FileParametri.h"
#include "app/Sincro.h"
#include "mail/message/CertifiedMail.h"
#include "params/OrbIni22.h"

namespace {

const QString kChiavePostaCertificata = QStringLiteral("PostaCertificata");
const QString kChiaveCertificatiPec = QStringLiteral("CertificatiPEC");

// The message as a line names it: its number on the server, its sender and subject.
QString nomeMessaggio(qint64 numero, const QString& mittente, const QString& oggetto) {
  return QStringLiteral("Il messaggio %1 da %2 (\"%3\")").arg(numero).arg(mittente, oggetto);
}

QString problemaFirma(const TCertifiedMail& certificata) {
  return certificata.signature == TCertifiedMail::Signature::Untrusted
             ? QStringLiteral(
                   "la firma del gestore di posta certificata è integra ma non è di un "
                   "gestore elencato in %1 (%2)")
                   .arg(kChiaveCertificatiPec, certificata.signatureProblem)
             : QStringLiteral("la firma del gestore di posta certificata non è valida (%1)")
                   .arg(certificata.signatureProblem);
}

}  // namespace

bool TSincroForm::leggiPostaCertificata() {
  const QString modo = OrbIni22->ValoreConfigIni(kChiavePostaCertificata, QString()).trimmed();
  if (modo.compare(QLatin1String("estrai"), Qt::CaseInsensitive) == 0) {
    estraiCertificata_ = true;
  } else if (modo.isEmpty() || modo.compare(QLatin1String("invariata"), Qt::CaseInsensitive) == 0) {
    estraiCertificata_ = false;
  } else {
    AggiungiLog(QStringLiteral("Valore non valido per %1 in %2: \"%3\" (valori ammessi: "
                               "invariata, estrai)")
                    .arg(kChiavePostaCertificata, kFileParametri, modo),
                Severity::Error);
    return false;
  }
  if (!leggiFileCertificati(kChiaveCertificatiPec, certificatiPec_)) return false;
  if (estraiCertificata_) opzioniCertificata_.trustedSigners = TTrustedSigners(certificatiPec_);
  return true;
}

void TSincroForm::leggiCertificata(qint64 messaggio, DatiMessaggio& dati) {
  std::optional<TCertifiedMail> certificata;
  try {
    certificata = readCertifiedMail(Msg.RawBytes(), opzioniCertificata_);
  } catch (const ECertifiedMailError& danno) {
    AggiungiLog(nomeMessaggio(messaggio, dati.mittente, dati.oggetto) +
                    QStringLiteral(" si presenta come posta certificata, ma i suoi dati "
                                   "certificati non si possono leggere (%1): importato come un "
                                   "messaggio ordinario")
                        .arg(danno.message()),
                Severity::Warning);
    return;
  }
  if (!certificata) return;
  dati.mittente = certificata->sender;
  dati.oggetto = certificata->subject;
  dati.corpo = certificata->body;
  if (certificata->date != 0) dati.dataOra = certificata->date;
  if (certificata->signature == TCertifiedMail::Signature::Verified) return;
  // The sender's mail all the same: imported, and whoever reads the entry is told first.
  const QString problema = problemaFirma(*certificata);
  AggiungiLog(
      nomeMessaggio(messaggio, dati.mittente, dati.oggetto) + QStringLiteral(": ") + problema,
      Severity::Warning);
  dati.corpo = QStringLiteral("ATTENZIONE: ") + problema + QStringLiteral(".\r\n") + dati.corpo;
}
