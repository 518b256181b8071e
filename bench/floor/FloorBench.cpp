// The floor of one imported message: what each primitive of the import costs on this machine,
// measured alone. A commit with forced writes (the import commits a message's rows once), a
// round trip to the database server, a counter draw as the program makes it (the company
// database found once for the run, each value drawn and committed on its own), and an .eml
// file written and synced. Beside them, what the import writes in the company database for one
// small message, split in two: the duplicate test it asks first, and the message's rows with
// their one commit (see MessageRows.h).
//
// The server cases need a Firebird server: VELARIN_BENCH_SERVER names it ("host/port"), and
// ISC_USER / ISC_PASSWORD give the credentials; without it they are skipped.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <memory>

#include "bench/floor/MessageRows.h"
#include "db/AttachmentPool.h"
#include "db/Credentials.h"
#include "db/DatabaseLocation.h"
#include "db/FbApi.h"
#include "db/IBSQL.h"
#include "db/Transactions.h"
#include "mail/message/InternetMessage.h"
#include "params/ContatoreArchivio.h"
#include "params/OrbIni22.h"
#include "platform/Errors.h"
#include "tests/support/ImportScenario.h"
#include "tests/support/TestDatabase.h"

namespace {

QString server() {
  return qEnvironmentVariable("VELARIN_BENCH_SERVER");
}

// A folder that a server running as another user can write into.
struct SharedFolder {
  SharedFolder() { ::chmod(dir.path().toLocal8Bit().constData(), 0777); }
  TempDir dir;
};

std::unique_ptr<TIBDatabase> createThrough(const QString& name) {
  auto database = std::make_unique<TIBDatabase>();
  database->SetDatabaseName(name);
  database->Params() =
      QStringList{"USER \"" + defaultDatabaseUser() + "\"",
                  "PASSWORD \"" + defaultDatabasePassword() + "\"", "PAGE_SIZE 4096"};
  database->SetSQLDialect(3);
  database->CreateDatabase();
  return database;
}

// One small row inserted and committed (ending the transaction, as the import does after a
// message's rows), in a loop.
void commitLoop(benchmark::State& state, const QString& name) {
  auto database = createThrough(name);
  execSql(*database, "CREATE TABLE T (ID INTEGER, TESTO VARCHAR(100))");
  auto transaction = CreaTransazione(*database, 0);
  TIBSQL insert;
  insert.SetDatabase(database.get());
  insert.SetTransaction(transaction.get());
  insert.SQL() << "INSERT INTO T (ID, TESTO) VALUES (:ID, :TESTO)";
  int id = 0;
  for (auto _ : state) {
    insert.ParamByName("ID").SetAsInteger(++id);
    insert.ParamByName("TESTO").SetAsString("riga di prova");
    insert.ExecQuery();
    transaction->Commit();
  }
}

void BM_CommitEmbedded(benchmark::State& state) {
  TempDir dir;
  commitLoop(state, dir.file("commit.fdb"));
}

void BM_CommitServer(benchmark::State& state) {
  if (server().isEmpty()) return state.SkipWithError("VELARIN_BENCH_SERVER not set");
  SharedFolder folder;
  commitLoop(state, server() + ":" + folder.dir.file("commit.fdb"));
}

void BM_RoundTripServer(benchmark::State& state) {
  if (server().isEmpty()) return state.SkipWithError("VELARIN_BENCH_SERVER not set");
  SharedFolder folder;
  auto database = createThrough(server() + ":" + folder.dir.file("ping.fdb"));
  Firebird::IAttachment* attachment = database->attachment();
  for (auto _ : state)
    fb::call([&](Firebird::ThrowStatusWrapper* status) { attachment->ping(status); });
}

// An installation whose databases a server running as another user can open.
struct BenchInstallation {
  explicit BenchInstallation(bool throughServer) : scenario(folder.dir.path()) {
    if (!throughServer) return;
    scenario.useServer(server());
    for (const QString& file : {scenario.companyPath(), scenario.registryPath()})
      ::chmod(file.toLocal8Bit().constData(), 0666);
    ::chmod(QString(scenario.root() + "/data").toLocal8Bit().constData(), 0777);
  }
  SharedFolder folder;
  ImportScenario scenario;
};

// The number the import draws for every message, with the attachment pool on as in the
// program.
void counterLoop(benchmark::State& state, bool throughServer) {
  if (throughServer && server().isEmpty())
    return state.SkipWithError("VELARIN_BENCH_SERVER not set");
  BenchInstallation installation(throughServer);
  AttachmentPool::instance().setEnabled(true);
  {
    TOrbIni22 store(nullptr, installation.scenario.binFolder(), "ParametriVelarin.ini");
    TContatoreArchivio counter(store, "CODICECONTATTCOUNTER");
    for (auto _ : state)
      if (counter.Valore().isEmpty()) return state.SkipWithError("no value");
  }
  AttachmentPool::instance().setEnabled(false);
}

void BM_CounterDrawEmbedded(benchmark::State& state) {
  counterLoop(state, false);
}
void BM_CounterDrawServer(benchmark::State& state) {
  counterLoop(state, true);
}

// Applies the recommended indexes to the company database file with isql-fb; empty when it
// worked, what went wrong otherwise.
QString applyRecommendedIndexes(const QString& companyPath) {
  QProcess isql;
  isql.setProcessChannelMode(QProcess::MergedChannels);
  isql.start("isql-fb", {"-q", "-bail", "-user", "SYSDBA", "-i",
                         sourcePath("scripts/recommended-indexes.sql"), companyPath});
  if (!isql.waitForFinished(120000) || isql.exitStatus() != QProcess::NormalExit ||
      isql.exitCode() != 0)
    return "isql-fb: " + QString::fromUtf8(isql.readAll()) + isql.errorString();
  return {};
}

// The company database as the program opens it (no character set, default credentials).
std::unique_ptr<TIBDatabase> openCompany(const ImportScenario& scenario, bool throughServer) {
  auto database = std::make_unique<TIBDatabase>();
  if (!AttivaDatabase(*database, scenario.companyPath(), throughServer ? server() : QString(),
                      QString(), QString(), QString()))
    throw Exception("company database not opened: " + database->whyNotOpen());
  return database;
}

// Which part of a message's database work a loop measures; each iteration does both, in the
// import's order, on a contact log that grows by one entry a message.
enum class MessagePart { DuplicateTest, Rows };

// Runs step with the timer going when measured; the timer is stopped before and after.
template <typename Step>
void timedIf(benchmark::State& state, bool measured, Step&& step) {
  if (measured) state.ResumeTiming();
  step();
  if (measured) state.PauseTiming();
}

// The installation the small-message import finds: the settings, the customer, the
// installation's folder as the contacts' base folder (the mail folder lies under it), and the
// recommended indexes; its company database open as the program opens it.
std::unique_ptr<TIBDatabase> prepareCompany(ImportScenario& scenario, bool throughServer) {
  scenario.applySettings(ImportSettings());
  scenario.exec("INSERT INTO CLIENTI (CODICE, RAGSOC) VALUES ('C001', 'Rossi Forniture S.r.l.')");
  scenario.addBaseFolder(1, scenario.root());
  const QString indexes = applyRecommendedIndexes(scenario.companyPath());
  if (!indexes.isEmpty()) throw Exception(indexes);
  if (throughServer) {
    ::chmod(scenario.companyPath().toLocal8Bit().constData(), 0666);
    ::chmod(QString(scenario.root() + "/data").toLocal8Bit().constData(), 0777);
  }
  return openCompany(scenario, throughServer);
}

void messageLoop(benchmark::State& state, bool throughServer, MessagePart part) {
  if (throughServer && server().isEmpty())
    return state.SkipWithError("VELARIN_BENCH_SERVER not set");
  SharedFolder folder;
  int written = 0;
  try {
    ImportScenario scenario(folder.dir.path());
    auto database = prepareCompany(scenario, throughServer);
    MessageRows rows(*database, MessageSettings(), scenario.mailFolder());
    for (auto _ : state) {
      state.PauseTiming();
      const DatiMessaggio dati = MessageRows::smallMessage(written + 1);
      bool duplicate = false;
      timedIf(state, part == MessagePart::DuplicateTest, [&] { duplicate = rows.duplicate(dati); });
      if (duplicate) return state.SkipWithError("a new message found as a duplicate");
      timedIf(state, part == MessagePart::Rows, [&] { rows.write(written + 1, dati); });
      ++written;
      state.ResumeTiming();
    }
    if (!rows.testedThroughIndex())
      return state.SkipWithError("the duplicate test does not use the recommended index");
    // Every message left its four rows.
    const QStringList counts = queryRows(
        *database,
        "SELECT (SELECT COUNT(*) FROM POSTARIC), (SELECT COUNT(*) FROM CONTATT), (SELECT "
        "COUNT(*) FROM DOCESTERNI), (SELECT COUNT(*) FROM DOCESTERNICOLL) FROM RDB$DATABASE");
    const QString expected = QStringLiteral("%1|%1|%1|%1").arg(written);
    if (counts.value(0) != expected)
      return state.SkipWithError(
          QString("rows %1, expected %2").arg(counts.value(0), expected).toStdString().c_str());
  } catch (const std::exception& failure) {
    return state.SkipWithError(failure.what());
  }
}

void BM_MessageRowsEmbedded(benchmark::State& state) {
  messageLoop(state, false, MessagePart::Rows);
}
void BM_MessageRowsServer(benchmark::State& state) {
  messageLoop(state, true, MessagePart::Rows);
}
void BM_DuplicateTestEmbedded(benchmark::State& state) {
  messageLoop(state, false, MessagePart::DuplicateTest);
}
void BM_DuplicateTestServer(benchmark::State& state) {
  messageLoop(state, true, MessagePart::DuplicateTest);
}

// A message of the given size in KB (26: the large case's typical size, 4: the small case's),
// saved as the import saves it.
void BM_EmlWrittenAndSynced(benchmark::State& state) {
  TempDir dir;
  QByteArray raw =
      "From: cliente@example.it\r\nTo: ufficio@example.com\r\nSubject: Ordine\r\n"
      "Date: Mon, 15 Jan 2024 10:00:00 +0100\r\n\r\n";
  QRandomGenerator random(1);
  while (raw.size() < state.range(0) * 1024)
    raw += "consegna fattura ordine " + QByteArray::number(random.generate()) + "\r\n";
  TInternetMessage message;
  message.LoadFromBytes(raw);
  int n = 0;
  for (auto _ : state) message.SaveToFile(dir.file(QString::number(++n) + ".eml"));
}

}  // namespace

BENCHMARK(BM_CommitEmbedded)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_CommitServer)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_RoundTripServer)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_CounterDrawEmbedded)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_CounterDrawServer)->Unit(benchmark::kMillisecond)->MinTime(2);
// As many messages as the small case of bench/import imports: the contact log grows from empty
// to the same size in both, whose figures add up to the database work of such a message.
constexpr int kSmallMessages = 500;
BENCHMARK(BM_MessageRowsEmbedded)->Unit(benchmark::kMillisecond)->Iterations(kSmallMessages);
BENCHMARK(BM_MessageRowsServer)->Unit(benchmark::kMillisecond)->Iterations(kSmallMessages);
BENCHMARK(BM_DuplicateTestEmbedded)->Unit(benchmark::kMillisecond)->Iterations(kSmallMessages);
BENCHMARK(BM_DuplicateTestServer)->Unit(benchmark::kMillisecond)->Iterations(kSmallMessages);
BENCHMARK(BM_EmlWrittenAndSynced)->Arg(26)->Arg(4)->Unit(benchmark::kMillisecond)->MinTime(2);

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  AttachmentPool::instance().clear();
  return 0;
}
