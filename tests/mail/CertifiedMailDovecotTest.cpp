// Certified mail as a real server gives it back: signed by `openssl cms -sign`, delivered to a
// private Dovecot, retrieved over POP3 and IMAP, then read and its signature checked against the
// test authority.
#include <gtest/gtest.h>

#include "mail/MailboxFactory.h"
#include "mail/message/CertifiedMail.h"
#include "tests/support/CertifiedMailBuilder.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/MailProtocols.h"
#include "tests/support/TestCertificates.h"

namespace {

const QString kUser = QStringLiteral("ufficio");
const QString kPassword = QStringLiteral("Pec-segreta-1");

class CertifiedMailDovecot : public ::testing::TestWithParam<TMailProtocol> {};

// Three messages go in: an intact envelope, an intact receipt and an altered envelope. The checks
// after the loop address them by that order, so adding or reordering deliveries means changing the
// indexes too.
TEST_P(CertifiedMailDovecot, RetrievedMessagesVerifyAndRead) {
  CertifiedMailBuilder builder;
  const QList<QByteArray> delivered = {builder.envelope(sampleCertifiedOriginal()),
                                       builder.receipt(QStringLiteral("avvenuta-consegna"))};
  // Set after the two intact messages are built, because the builder applies the flag to whatever
  // it builds next. Moved up, it would break their signatures as well.
  builder.alteredAfterSigning = true;
  const QByteArray altered = builder.envelope(sampleCertifiedOriginal());
  DovecotServer server;
  server.addUser(kUser, kPassword);
  for (const QByteArray& message : delivered) server.deliver(kUser, message);
  server.deliver(kUser, altered);

  TMailboxSettings settings;
  settings.host = QStringLiteral("127.0.0.1");
  settings.port = server.portFor(GetParam(), false);
  settings.username = kUser;
  settings.password = kPassword;
  const auto mailbox = makeMailbox(GetParam(), settings);
  mailbox->Connect();
  const QList<TMailboxEntry> listed = mailbox->List();
  // An assertion rather than an expectation, since read[0] to read[2] below need exactly three
  // messages.
  ASSERT_EQ(listed.size(), 3);
  TCertifiedMailOptions options;
  options.trustedSigners = TTrustedSigners(TestCertificates::instance().authority());
  QList<TCertifiedMail> read;
  for (int i = 0; i < listed.size(); ++i) {
    QByteArray raw;
    ASSERT_EQ(mailbox->Retrieve(listed[i], raw), TMailbox::Retrieval::Retrieved);
    // The bytes must come back exactly as built, as the signature covers them: entries 0 and 1 are
    // compared with delivered, entry 2 with altered.
    EXPECT_EQ(raw, i < delivered.size() ? delivered[i] : altered);
    const std::optional<TCertifiedMail> mail = readCertifiedMail(raw, options);
    ASSERT_TRUE(mail);
    read.append(*mail);
  }
  mailbox->Disconnect();

  EXPECT_EQ(read[0].kind, TCertifiedMail::Kind::Envelope);
  EXPECT_EQ(read[0].sender, QStringLiteral("mario.rossi@pec.fornitore.example"));
  EXPECT_EQ(read[0].subject, QStringLiteral("Ordine n. 42"));
  EXPECT_EQ(read[1].kind, TCertifiedMail::Kind::Receipt);
  EXPECT_EQ(read[1].subject, QStringLiteral("Ricevuta di consegna: Ordine n. 42"));
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(read[i].signature, TCertifiedMail::Signature::Verified)
        << qPrintable(read[i].signatureProblem);
  // The altered envelope has the same signer as the intact ones, whose authority is trusted, so
  // the result must be Broken and not Untrusted.
  EXPECT_EQ(read[2].signature, TCertifiedMail::Signature::Broken);
  EXPECT_EQ(read[2].signatureProblem,
            QStringLiteral("the signed content was changed after signing"));
}

// Runs the whole exchange once per protocol in kMailProtocols, with the protocol's name as the
// test's suffix.
INSTANTIATE_TEST_SUITE_P(Protocols, CertifiedMailDovecot, kMailProtocols,
                         [](const auto& info) { return protocolName(info.param); });

}  // namespace
