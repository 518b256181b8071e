#pragma once
// Certified mail (Italian PEC) built as providers build it, for the tests: a message of the
// provider whose body is multipart/signed around multipart/mixed (the provider's notice as
// text/plain, the certification data daticert.xml as application/xml in base64, the carried
// message as message/rfc822), signed with `openssl cms -sign` by a provider's S/MIME certificate
// of TestCertificates. The headers above the signed part are the provider's: Date, From,
// To, Subject, Message-ID and X-Trasporto or X-Ricevuta. What comes out is what a mailbox gives
// back: every line ends in CR LF.
//
//   CertifiedMailBuilder builder;                  // defaults: a certified order, signed
//   builder.data.mittente.clear();                 // daticert.xml without <mittente>
//   QByteArray raw = builder.envelope(original);   // the transport envelope around original
//
// Raises std::runtime_error when the openssl command fails.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include "tests/support/TestCertificates.h"

// The fields of daticert.xml. An empty field is left out of the document (its element, or its
// attribute, is not written), so that a reader's fallbacks can be tried.
struct CertifiedData {
  // postacert's tipo; empty: the message's own ("posta-certificata" for an envelope, the
  // X-Ricevuta value for a receipt).
  QString tipo;
  QString errore = QStringLiteral("nessuno");
  QString mittente = QStringLiteral("mario.rossi@pec.fornitore.example");
  QStringList destinatari = {QStringLiteral("ufficio@pec.ditta.example")};  // tipo="certificato"
  QString oggetto = QStringLiteral("Ordine n. 42");
  QString gestore = QStringLiteral("Gestore PEC di prova S.p.A.");
  QString giorno = QStringLiteral("07/11/2014");  // <data zona=...><giorno/><ora/></data>
  QString ora = QStringLiteral("16:52:00");
  QString zona = QStringLiteral("+0100");
  QString identificativo =
      QStringLiteral("opec275.20141107165200.04321.01.1.1@pec.gestore.example");
  QString msgid = QStringLiteral("<4F5E6D7C.1030405@fornitore.example>");
  // Where the message was delivered (delivery receipts). receipt() writes the first of
  // destinatari when this is empty and the kind is about a delivery (avvenuta-consegna,
  // errore-consegna, preavviso-errore-consegna).
  QString consegna;
  QString erroreEsteso;  // <errore-esteso>, failures
  // The document type line after the XML declaration; empty: none.
  QString doctype = QStringLiteral("<!DOCTYPE postacert SYSTEM \"Postacert.dtd\">");
};

struct CertifiedMailBuilder {
  // The provider's domain: From is posta-certificata@<domain> (and the signing certificate's
  // address is that of pec.gestore.example).
  static inline const QString kProvider = QStringLiteral("pec.gestore.example");

  CertifiedData data;
  // daticert.xml is in the message (envelope and receipts; an anomaly envelope never has one).
  bool withDaticert = true;
  // Replaces the whole text of daticert.xml by these bytes (damaged or hostile documents); the
  // part stays as providers write it (application/xml, base64).
  std::optional<QByteArray> daticertText;
  // The carried message is in the envelope (postacert.eml; an anomaly envelope's own name).
  bool withPostacert = true;
  // Signs with this certificate; none: the message is not signed at all (multipart/mixed at the
  // top). TestCertificates::instance().untrustedProvider() signs by the authority nobody trusts.
  std::optional<TestCertificates::Pair> signer = TestCertificates::instance().provider();
  // After signing, one byte of the provider's notice is changed (a letter's case): the signature
  // is still there, the signed content is no longer what was signed.
  bool alteredAfterSigning = false;
  // The address in the envelope's From display name ("Per conto di: <address>"); empty: mittente;
  // both empty: no display name.
  QString perContoDi;
  // The provider's Date header; empty: none.
  QByteArray date = "Fri, 07 Nov 2014 16:52:03 +0100";

  // A transport envelope (X-Trasporto: posta-certificata, "POSTA CERTIFICATA: <oggetto>") around
  // original, carried as postacert.eml with its lines ending in CR LF; daticert's tipo
  // "posta-certificata".
  QByteArray envelope(const QByteArray& original) const;
  // An anomaly envelope (X-Trasporto: errore, "ANOMALIA MESSAGGIO: <oggetto>", From the
  // provider) around original, carried as message/rfc822 named "messaggio-originale.eml"; no
  // daticert.xml. An empty original, or withPostacert false: no message carried.
  QByteArray anomaly(const QByteArray& original) const;
  // A receipt or notice of the given X-Ricevuta kind ("accettazione", "avvenuta-consegna",
  // "errore-consegna", any other value as given), subject as providers write it for the kind
  // ("ACCETTAZIONE: <oggetto>", "CONSEGNA: <oggetto>", ...), To the mittente. With an original
  // (a complete delivery receipt) it is carried as postacert.eml.
  QByteArray receipt(const QString& kind, const QByteArray& original = {}) const;

 private:
  struct Layout;
  QByteArray build(const Layout& layout) const;
  QByteArray daticert(const QString& tipo, bool delivery) const;
  QByteArray sign(const QByteArray& content) const;
};

// A small ordinary message as a certified mailbox's user sends it (From mittente, Subject
// oggetto, a UTF-8 text body), with CR LF line ends: the default original of the tests.
QByteArray sampleCertifiedOriginal(const CertifiedData& data = {});
