#pragma once
// Certified mail (Italian PEC, RFC 6109) as it arrives in the mailbox: a message built and
// S/MIME-signed by the provider, around the sender's own message (a transport envelope), around a
// message that is not certified (an anomaly envelope), or a provider's receipt or notice. This
// module recognises such a message by its headers (X-Trasporto, X-Ricevuta; names compared
// without regard to case), reads its certification data (daticert.xml, by Qt's XML stream
// reader: no entity is ever expanded, no DTD or file or URL fetched) and the message it carries
// (postacert.eml), and checks the provider's signature (OpenSSL CMS). It gives the import the
// fields a contact-log entry takes; the bytes the import saves stay those retrieved.
#include <QByteArray>
#include <QString>
#include <optional>

#include "mail/message/TrustedSigners.h"
#include "platform/DayCount.h"
#include "platform/Errors.h"

// A message that says it is certified mail but whose certified data cannot be read: a transport
// envelope without daticert.xml or postacert.eml, a daticert.xml that is not well-formed, larger
// than 1 MB, or that declares entities. The message says what, in English.
class ECertifiedMailError : public Exception {
 public:
  using Exception::Exception;
};

struct TCertifiedMailOptions {
  // The providers' certificates a signer must be among or issued by (CertificatiPEC); none: the
  // signature is checked for integrity only. The signer's certificate must be made for signing
  // mail.
  TTrustedSigners trustedSigners;
};

struct TCertifiedMail {
  enum class Kind {
    Envelope,  // X-Trasporto: posta-certificata, the sender's message certified
    Anomaly,   // X-Trasporto: errore, a message that is not certified
    Receipt,   // X-Ricevuta: a receipt or notice of the provider
  };
  // How the provider's S/MIME signature over the message stands.
  enum class Signature {
    Verified,   // intact (and, with trusted signers, by one of them)
    Broken,     // missing, unreadable, or the signed content changed after signing
    Untrusted,  // intact, but its signer is not among the trusted signers
  };

  Kind kind = Kind::Envelope;
  QString receipt;  // Receipt: X-Ricevuta's value as sent ("avvenuta-consegna"), lower case

  // The fields the contact-log entry takes, by the rules an ordinary message follows (the
  // carried message read as TInternetMessage reads any message):
  // - Envelope: sender from daticert's mittente, else the From of postacert.eml, else the
  //   address in the envelope's "Per conto di:" display name; subject and body from
  //   postacert.eml; date from daticert's data with its zone, else the envelope's Date.
  // - Anomaly: sender, body from the carried message (its From, its text; without a From the
  //   sender as without a carried message), subject "ANOMALIA MESSAGGIO: " and the carried
  //   message's subject (the provider's own subject when no message is carried, the prefix not
  //   doubled; then the sender is that of the envelope's "Per conto di:" name or its From, and
  //   the body the provider's notice), date from the envelope's Date.
  // - Receipt: sender the certified counterpart (a delivery receipt's consegna, otherwise
  //   mittente); subject the kind in words ("Ricevuta di consegna", "Ricevuta di accettazione",
  //   "Avviso di mancata consegna", ...), ": " and daticert's oggetto; body what was certified,
  //   to whom and when, in Italian, each line followed by CR LF; date from daticert's data, else
  //   the receipt's Date.
  QString sender;
  QString subject;
  QString body;
  TDateTime date = 0;  // local time, as TInternetMessage::Date(); 0 when unknown

  Signature signature = Signature::Broken;
  QString signatureProblem;  // why it is not Verified, in English (OpenSSL's reason)
};

// True when the header block of raw names it certified mail (X-Trasporto or X-Ricevuta), found
// without parsing the message: the whole cost for ordinary mail.
bool looksCertified(const QByteArray& raw);

// Reads raw as certified mail; none when it is not (looksCertified false, or an X-Trasporto
// value that is neither posta-certificata nor errore). Raises ECertifiedMailError when it is
// certified mail whose certified data cannot be read (see above); never for a broken signature,
// which Signature reports.
std::optional<TCertifiedMail> readCertifiedMail(const QByteArray& raw,
                                                const TCertifiedMailOptions& options);
