// The import over secure mailbox connections, the real executable against a private Dovecot with
// TLS: every value of SicurezzaPOP3 imports the same rows and files as a plain connection, and a
// connection that cannot be made secure stops the run before the log-in, touching nothing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "tests/support/DovecotServer.h"
#include "tests/support/ImportScenario.h"
#include "tests/support/SampleMessages.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestFiles.h"

namespace {

// Imports the same samples over a plain connection and over each kind of TLS, and compares the
// database rows and the bytes of the saved files. A second, table-driven test gives the program a
// server it must refuse and checks the reason it reports and that mailbox, folder and database are
// unchanged. Each import builds its own server and installation, so counters start alike and
// results can be compared directly.
const QStringList kCorpus = {"utf8-base64-subject.eml", "cp1252-euro.eml", "dot-lines.eml"};

struct Imported {
  // Numbers and dates are part of the rows, so two imports compare equal only if they start from
  // the same state.
  QStringList rows;
  QList<QByteArray> files;
  QString log;
};

// One import into a fresh installation through a fresh server.
Imported importWith(const TestCertificates::Pair& certificate, const QString& mode,
                    bool implicitPort) {
  TempDir dir;
  // The server offers TLS for the plain import too, so only the client's mode and port differ
  // between the runs.
  DovecotServer dovecot(DovecotServer::Tls{certificate.certificate, certificate.key});
  dovecot.addUser("mario", "segreta");
  for (const QString& sample : kCorpus) dovecot.deliver("mario", sampleMessage(sample));
  ImportScenario scenario(dir.path());
  scenario.addBaseFolder(1, dir.path());
  ImportSettings settings;
  // On the TLS port encryption starts with the first byte; on the other the session opens in the
  // clear and may be upgraded with STLS.
  settings.porta = QString::number(implicitPort ? dovecot.tlsPort() : dovecot.port());
  settings.parametri = {{"SicurezzaPOP3", mode},
                        {"CertificatiPOP3", TestCertificates::instance().authority()}};
  scenario.applySettings(settings);
  const RunResult result = scenario.run();
  // Only a plain-text log-in says that the password went in clear.
  int warnings = 0;
  // Takes the expected warning out and counts it, so anything else on standard error fails here,
  // and a wrong number of warnings fails on the next check.
  EXPECT_TRUE(withoutPlainTextWarning(result.standardError, &warnings).isEmpty())
      << result.standardError.toStdString();
  EXPECT_EQ(warnings, mode == "nessuna" ? 1 : 0) << result.standardError.toStdString();
  EXPECT_TRUE(dovecot.messages("mario").isEmpty());
  Imported imported;
  // The joins are inner: a contact without its mail record, link or document drops out, and the
  // caller's count of rows notices it. The ORDER BY keeps the rows of two imports comparable.
  imported.rows = scenario.rows(
      "SELECT C.CODICE, C.LINEA, C.DATACONTATTO, C.ORACONTATTO, C.TITOLO, C.NOTE, "
      "C.INIZIOCONTATTO, "
      "P.INDIRIZZOEMAIL, P.DATA, D.PERCORSOPARZIALE, D.NOMEFILE FROM CONTATT C JOIN POSTARIC P ON "
      "P.CODICECONTATTO = C.CODICE JOIN DOCESTERNICOLL L ON L.RIFCOLLEGAMENTO = C.CODICE JOIN "
      "DOCESTERNI D ON D.ID = L.IDDOCESTERNO ORDER BY C.CODICE");
  for (const QString& name : scenario.emlFiles()) {
    // Read as raw bytes, so a changed line end or character set would show.
    QFile file(scenario.mailFolder() + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    imported.files << file.readAll();
  }
  // Must be copied here, since the server ends with this function.
  imported.log = dovecot.log();
  return imported;
}

TEST(SecureImport, EveryKindOfTlsImportsWhatAPlainConnectionImports) {
  const TestCertificates::Pair server = TestCertificates::instance().server();
  const Imported plain = importWith(server, "nessuna", false);
  // Without this, two imports that both brought in nothing would compare as equal.
  ASSERT_EQ(plain.rows.size(), kCorpus.size());
  // Shows that the marker is missing from a plain session's log, which gives its presence below a
  // meaning.
  EXPECT_FALSE(plain.log.contains(", TLS"));
  struct Kind {
    const char* mode;
    bool implicitPort;
  };
  // The upper-case spelling here and "starttls" in the refusals below are both taken as the same
  // mode.
  for (const Kind kind : {Kind{"ssl", true}, Kind{"STARTTLS", false}, Kind{"", false}}) {
    SCOPED_TRACE(kind.mode);
    const Imported secure = importWith(server, kind.mode, kind.implicitPort);
    EXPECT_EQ(secure.rows, plain.rows);
    EXPECT_EQ(secure.files, plain.files);
    EXPECT_TRUE(secure.log.contains(", TLS")) << secure.log.toStdString();
  }
}

struct Refusal {
  const char* name;
  // A pointer to member, called only when the test runs, so building the table creates no
  // certificate.
  TestCertificates::Pair (TestCertificates::*certificate)() const;  // null: a server without TLS
  const char* mode;
  bool implicitPort;
  const char* reason;
  bool known = false;  // the state folder remembers the server speaking TLS
  // Rows are filled by position: one that replaces this list must also give known, and must repeat
  // the default hint if it is still unwanted.
  QStringList absent = {"cancellare il file"};  // hints that do not fit the cause
};
void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << refusal.name;
}

class SecureImportRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(SecureImportRefusals, StopTheRunBeforeTheLogInAndTouchNothing) {
  const Refusal& c = GetParam();
  const auto& certificates = TestCertificates::instance();
  // Left empty when the row has no certificate, which starts a server without TLS.
  std::optional<DovecotServer::Tls> tls;
  if (c.certificate != nullptr) {
    const TestCertificates::Pair pair = (certificates.*c.certificate)();
    tls = DovecotServer::Tls{pair.certificate, pair.key};
  }
  TempDir dir;
  DovecotServer dovecot(tls);
  dovecot.addUser("mario", "segreta");
  dovecot.deliver("mario", sampleMessage("dot-lines.eml"));
  ImportScenario scenario(dir.path());
  scenario.addBaseFolder(1, dir.path());
  ImportSettings settings;
  settings.porta = QString::number(c.implicitPort ? dovecot.tlsPort() : dovecot.port());
  settings.parametri = {{"SicurezzaPOP3", c.mode}, {"CertificatiPOP3", certificates.authority()}};
  if (c.known) {
    const QString state = dir.file("stato");
    ASSERT_TRUE(QDir().mkpath(state));
    ASSERT_TRUE(QFile::setPermissions(
        state, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    writeFile(state + "/server-tls.json",
              "{\"pop3://127.0.0.1:" + settings.porta.toUtf8() + "\":\"2024-01-01\"}");
    settings.parametri << qMakePair(QStringLiteral("CartellaStato"), state);
  }
  scenario.applySettings(settings);
  const RunResult result = scenario.run();
  ASSERT_TRUE(result.finished);
  // Takes all of standard error, so the check on its beginning also fails if a warning about a
  // password sent in the clear comes first.
  const QString line = result.standardError.trimmed();
  EXPECT_TRUE(line.startsWith("Attenzione: Errore durante la connessione al server di posta "))
      << line.toStdString();
  EXPECT_TRUE(line.contains(QString::fromUtf8(c.reason))) << line.toStdString();
  for (const QString& hint : c.absent) EXPECT_FALSE(line.contains(hint)) << line.toStdString();
  // The message must not give away the password it was configured with.
  EXPECT_FALSE(line.contains("segreta"));
  // The server's own log is the witness that no log-in succeeded; the message still in the mailbox
  // and the empty folder and table show that nothing was fetched or deleted.
  EXPECT_FALSE(dovecot.log().contains("Login: user=<mario>")) << dovecot.log().toStdString();
  EXPECT_EQ(dovecot.messages("mario").size(), 1);
  EXPECT_TRUE(scenario.emlFiles().isEmpty());
  EXPECT_TRUE(scenario.rows("SELECT CODICE FROM CONTATT").isEmpty());
}

// Each reason is matched as a part of the line, so it may stop before the line ends. The known
// server's row shares the beginning of its reason with the first row, and its list of absent hints
// is what tells the two messages apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecureImportRefusals,
    ::testing::Values(
        // Chosen by default: the line names the two ways out.
        Refusal{"AutoWithAnUntrustedAuthority", &TestCertificates::untrusted, "auto", false,
                "not issued by a trusted authority. Per continuare: indicare in CertificatiPOP3 il "
                "file PEM dell'autorità che ha emesso il certificato del server, oppure impostare "
                "SicurezzaPOP3=nessuna"},
        // A server known to speak TLS whose certificate fails: its authority's file is the way
        // out, not forgetting that it speaks TLS, nor sending the password in the clear.
        Refusal{"AutoKnownServerWithAnUntrustedAuthority",
                &TestCertificates::untrusted,
                "auto",
                false,
                "not issued by a trusted authority. Per continuare: indicare in CertificatiPOP3 "
                "il file PEM dell'autorità che ha emesso il certificato del server",
                true,
                {"cancellare il file", "nessuna"}},
        Refusal{"SslWithAnotherHostsCertificate", &TestCertificates::otherHost, "ssl", true,
                "is for another host, not 127.0.0.1"},
        Refusal{"StartTlsNotOffered", nullptr, "starttls", false, "does not offer STLS"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
