// Certified mail whose certified data cannot be read, or must not be: a missing daticert.xml or
// postacert.eml, a document that is not well-formed or too large, and hostile documents whose
// entities would expand without end or read a file or a URL. Each is refused with its reason,
// and nothing is expanded, read or fetched.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <functional>

#include "mail/message/CertifiedMail.h"
#include "tests/support/CertifiedMailBuilder.h"
#include "tests/support/TestFiles.h"

namespace {

// A loopback port that listens and never answers: a connection made to it stays in its queue.
class SilentListener {
 public:
  // Non-blocking, so that the accept in connectedTo returns at once when nobody has connected,
  // instead of holding the test up.
  SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    // The zeroed address leaves the port 0, so the kernel picks a free one at bind; getsockname
    // then writes the chosen port back into the same address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size))
      throw std::runtime_error("no listening loopback port");
    port_ = ntohs(address.sin_port);
  }
  // The descriptor has a single owner, which is why copying is deleted below: a copy would close
  // it twice.
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  QString url(const char* path) const {
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(port_).arg(QLatin1String(path));
  }
  // Whether anything has connected since the port was opened (asked without waiting).
  bool connectedTo() const {
    const int connection = ::accept(fd_, nullptr, nullptr);
    if (connection >= 0) ::close(connection);
    return connection >= 0;
  }

 private:
  int fd_;
  quint16 port_ = 0;
};

const QByteArray kSecret = "contenuto-riservato-del-file";

const char kFields[] =
    "<intestazione><mittente>%1</mittente><oggetto>Ordine</oggetto></intestazione>"
    "<dati><data zona=\"+0100\"><giorno>07/11/2014</giorno><ora>16:52:00</ora></data></dati>";

// A daticert.xml with the doctype and the mittente given.
QByteArray document(const QString& doctype, const QString& mittente) {
  // Only kFields goes through arg, as the call binds before the +. The doctype is joined as it
  // stands, so a % in it, as in a parameter entity, can't be taken for a placeholder.
  return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doctype +
          "\n<postacert tipo=\"posta-certificata\" errore=\"nessuno\">" +
          QString::fromLatin1(kFields).arg(mittente) + "</postacert>\n")
      .toUtf8();
}

// Nine levels, each naming the one before ten times: lol1 is 10 times "lol", lol2 is 100 times,
// and lol9 would be 10^9 times, about 3 GB of text from a document of under 1 KB.
QByteArray billionLaughs() {
  QString entities = QStringLiteral("<!ENTITY lol0 \"lol\">");
  for (int level = 1; level < 10; ++level) {
    QString references;
    for (int i = 0; i < 10; ++i) references += QStringLiteral("&lol%1;").arg(level - 1);
    entities += QStringLiteral("<!ENTITY lol%1 \"%2\">").arg(level).arg(references);
  }
  return document(QStringLiteral("<!DOCTYPE postacert [") + entities + "]>",
                  QStringLiteral("&lol9;"));
}

// The listener can be neither copied nor moved, so this is built in place and handed to the setups
// by reference.
struct Hostile {
  QString file;  // holds kSecret
  SilentListener listener;
};

struct Damage {
  // Also the last part of the test's name, so it must be unique among the cases and made of
  // letters and digits only.
  const char* name;
  bool receipt;  // a receipt, else a transport envelope
  std::function<void(CertifiedMailBuilder&, const Hostile&)> setup;
  const char* reason;  // words of the error's message
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Damage;
// without it a failing case would be shown as raw bytes.
void PrintTo(const Damage& damage, std::ostream* out) {
  *out << damage.name;
}

void withDocument(CertifiedMailBuilder& builder, const QString& doctype, const QString& mittente) {
  builder.daticertText = document(doctype, mittente);
}

class DamagedCertifiedMail : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedCertifiedMail, IsRefusedWithItsReasonAndNothingIsReadOrFetched) {
  const Damage& damage = GetParam();
  QTemporaryDir dir;
  // Made for every case, also those that use neither file nor listener, so the checks on the
  // secret and on connections hold for all of them.
  Hostile hostile{dir.filePath(QStringLiteral("segreto.txt")), {}};
  writeFile(hostile.file, kSecret);
  CertifiedMailBuilder builder;
  damage.setup(builder, hostile);
  const QByteArray raw = damage.receipt ? builder.receipt(QStringLiteral("accettazione"))
                                        : builder.envelope(sampleCertifiedOriginal());
  // Any return counts as a failure, even an empty optional: damaged certified mail must not pass
  // for ordinary mail. An exception of another type isn't caught here and fails the test too.
  try {
    readCertifiedMail(raw, {});
    ADD_FAILURE() << "read as certified mail";
  } catch (const ECertifiedMailError& error) {
    EXPECT_TRUE(error.message().contains(QLatin1String(damage.reason)))
        << qPrintable(error.message());
    EXPECT_FALSE(error.message().contains(QString::fromLatin1(kSecret)));
  }
  // Asked after the read, when a fetch made during it would already be waiting in the queue.
  EXPECT_FALSE(hostile.listener.connectedTo());
}

// Empty expects the file's name in its reason: a daticert.xml without content is reported as
// malformed, not as missing. Truncated loses exactly "</dati></postacert>" and the newline, 20
// characters, so two elements stay open.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedCertifiedMail,
    ::testing::Values(
        Damage{"EnvelopeWithoutDaticert", false, [](auto& b, auto&) { b.withDaticert = false; },
               "no daticert.xml"},
        Damage{"ReceiptWithoutDaticert", true, [](auto& b, auto&) { b.withDaticert = false; },
               "no daticert.xml"},
        Damage{"EnvelopeWithoutPostacert", false, [](auto& b, auto&) { b.withPostacert = false; },
               "no postacert.eml"},
        Damage{"NotWellFormed", false,
               [](auto& b, auto&) {
                 // The mittente element is still open when intestazione closes.
                 b.daticertText =
                     "<postacert tipo=\"posta-certificata\"><intestazione>"
                     "<mittente>a@b.example</intestazione></postacert>";
               },
               "not well-formed"},
        Damage{"Truncated", true,
               [](auto& b, auto&) { b.daticertText = document({}, "a@b.example").chopped(20); },
               "not well-formed"},
        Damage{"Empty", false, [](auto& b, auto&) { b.daticertText = QByteArray(); },
               "daticert.xml is not well-formed"},
        Damage{"NotCertificationData", false,
               [](auto& b, auto&) { b.daticertText = "<?xml version=\"1.0\"?><html><p/></html>"; },
               "not certification data"},
        Damage{"LargerThanOneMegabyte", false,
               [](auto& b, auto&) {
                 const QByteArray xml = document({}, "a@b.example");
                 // The comment's marks and the newline take 8 bytes; subtracting only 7 makes the
                 // document 1048577 bytes, one over the limit. It is otherwise well-formed, so
                 // size is the only ground for refusal.
                 b.daticertText =
                     xml + "<!--" + QByteArray(1024 * 1024 - xml.size() - 7, 'x') + "-->\n";
               },
               "larger than 1 MB"},
        Damage{"BillionLaughs", false, [](auto& b, auto&) { b.daticertText = billionLaughs(); },
               "declares entities"},
        Damage{"EntityDeclaredInside", true,
               [](auto& b, auto&) {
                 // A harmless entity, with no expansion to speak of and nothing external:
                 // declaring one is enough to be refused.
                 withDocument(b, "<!DOCTYPE postacert [<!ENTITY nome \"a@b.example\">]>", "&nome;");
               },
               "declares entities"},
        Damage{"ExternalEntityToAFile", false,
               [](auto& b, const Hostile& h) {
                 withDocument(b,
                              "<!DOCTYPE postacert SYSTEM \"Postacert.dtd\" [<!ENTITY segreto "
                              "SYSTEM \"file://" +
                                  h.file + "\">]>",
                              "&segreto;");
               },
               "declares entities"},
        Damage{"ExternalEntityToAUrl", true,
               [](auto& b, const Hostile& h) {
                 withDocument(b,
                              "<!DOCTYPE postacert [<!ENTITY remoto SYSTEM \"" +
                                  h.listener.url("entita") + "\">]>",
                              "&remoto;");
               },
               "declares entities"},
        Damage{"ExternalParameterEntityToAUrl", false,
               [](auto& b, const Hostile& h) {
                 // A parameter entity is referenced within the DTD itself, so it would be fetched
                 // before any element is read; the mittente is therefore plain text here.
                 withDocument(b,
                              "<!DOCTYPE postacert [<!ENTITY % remoto SYSTEM \"" +
                                  h.listener.url("dtd") + "\"> %remoto;]>",
                              "a@b.example");
               },
               "declares entities"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CertifiedMailDoctype, ADocumentOfOneMegabyteIsStillRead) {
  CertifiedMailBuilder builder;
  const QByteArray xml = document({}, QStringLiteral("a@b.example"));
  // Here all 8 bytes around the filler are subtracted, giving exactly 1048576. With
  // LargerThanOneMegabyte, one byte longer, this fixes the limit on both sides.
  builder.daticertText = xml + "<!--" + QByteArray(1024 * 1024 - xml.size() - 8, 'x') + "-->\n";
  ASSERT_EQ(builder.daticertText->size(), 1024 * 1024);
  const std::optional<TCertifiedMail> mail =
      readCertifiedMail(builder.envelope(sampleCertifiedOriginal()), {});
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->sender, QStringLiteral("a@b.example"));
}

// The document type providers write names a DTD that is never fetched, wherever it points.
TEST(CertifiedMailDoctype, ANamedDtdIsNeverFetchedAndTheDocumentIsRead) {
  SilentListener listener;
  CertifiedMailBuilder builder;
  // Unlike the refused cases, this doctype has no internal subset and declares no entity, so the
  // mail must be read in full.
  withDocument(builder, "<!DOCTYPE postacert SYSTEM \"" + listener.url("Postacert.dtd") + "\">",
               "mario.rossi@pec.fornitore.example");
  const std::optional<TCertifiedMail> mail =
      readCertifiedMail(builder.envelope(sampleCertifiedOriginal()), {});
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->sender, QStringLiteral("mario.rossi@pec.fornitore.example"));
  EXPECT_FALSE(listener.connectedTo());
}

}  // namespace
