#pragma once
// The S/MIME signature of a message as retrieved, checked by OpenSSL's CMS: that the signed
// content is what was signed (always), and, with a file of trusted signers, that the signer's
// certificate is one of them or issued by one of them and made for signing mail.
#include <QByteArray>
#include <QString>

#include "mail/message/CertifiedMail.h"

struct TSignatureCheck {
  TCertifiedMail::Signature signature = TCertifiedMail::Signature::Broken;
  QString problem;  // why it is not Verified, in plain words
};

// raw: the whole message (headers, then multipart/signed or application/pkcs7-mime), line ends
// as the mailbox gave them; the content is checked in its canonical form (CR LF), as it was
// signed. With trusted signers (see TTrustedSigners) each signer is checked against them too.
TSignatureCheck checkSignature(const QByteArray& raw, const TTrustedSigners& trustedSigners);
