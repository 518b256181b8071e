#include "app/Sincro.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPlainTextEdit>

#include "platform/CodePage.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/RegionalFormat.h"
#include "platform/UserInteraction.h"

namespace {

constexpr int kExitCode = 1001;
const QString kParameterFile = QStringLiteral("ParametriVelarin.ini");

// Distance of MemoLog's right and bottom edges from the client area's, as designed
// (851 x 332 client area, MemoLog at 8, 8 sized 567 x 316): it keeps them on resizing.
constexpr int kMemoRightMargin = 851 - (8 + 567);
constexpr int kMemoBottomMargin = 332 - (8 + 316);

}  // namespace

StatoApplicazione& statoApplicazione() {
  static StatoApplicazione stato;
  return stato;
}

void SetExitCode(int code) {
  statoApplicazione().exitCode = code;
}

int ExitCode() {
  return statoApplicazione().exitCode;
}

void TerminaApplicazione() {
  statoApplicazione().terminated = true;
  // exit(), not quit(): ending the loop must not close the windows (and run FormClose).
  if (QCoreApplication::instance() != nullptr) QCoreApplication::exit(0);
}

bool ApplicazioneTerminata() {
  return statoApplicazione().terminated;
}

QString rigaLog(const QString& text, const QDateTime& moment, const QLocale& locale) {
  return shortDateText(moment.date(), locale) + u' ' + longTimeText(moment.time(), locale) +
         QStringLiteral("  ") + text;
}

TSincroForm::TSincroForm(QWidget* parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("Sincro"));
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(13);
  setFont(font);
  resize(851, 332);
  move(189, 109);  // the designed position on the screen

  MemoLog = new QPlainTextEdit(this);
  MemoLog->setObjectName(QStringLiteral("MemoLog"));
  MemoLog->setGeometry(8, 8, 567, 316);
  MemoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MemoLog->setReadOnly(false);

  QueryAux1 = new TIBQuery(this);
  QueryAux1->setObjectName(QStringLiteral("QueryAux1"));
  QueryAux2 = new TIBQuery(this);
  QueryAux2->setObjectName(QStringLiteral("QueryAux2"));
}

TSincroForm::~TSincroForm() = default;

void TSincroForm::Crea() {
  try {
    FormCreate(this);
  } catch (const Exception& failure) {
    userInteraction().ShowError(failure.message());
  } catch (const std::exception& failure) {
    userInteraction().ShowError(QString::fromLocal8Bit(failure.what()));
  }
}

void TSincroForm::FormCreate(QObject* /*Sender*/) {
  SetExitCode(kExitCode);
  PercorsoBinIniziale = includeTrailingSeparator(extractFilePath(PercorsoEseguibile()));
  // A symbolic link counts by its target; a folder of that name is no parameter file.
  if (!QFileInfo(PercorsoBinIniziale + kParameterFile).isFile()) {
    userInteraction().ShowErrorMessage(QStringLiteral("File ParametriVelarin.ini non esistente!"));
    return;
  }
  ContinuaAvvio();
}

QString TSincroForm::PercorsoEseguibile() const {
  return executableFile();
}

void TSincroForm::FormClose(QObject* /*Sender*/, TCloseAction& /*Action*/) {
  DatabaseKestana.reset();
  OrbIni22.reset();
  TerminaApplicazione();
}

void TSincroForm::closeEvent(QCloseEvent* event) {
  TCloseAction action = TCloseAction::caHide;
  FormClose(this, action);
  if (action == TCloseAction::caNone)
    event->ignore();
  else
    event->accept();
}

void TSincroForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Anchored to all four sides.
  MemoLog->setGeometry(8, 8, width() - 8 - kMemoRightMargin, height() - 8 - kMemoBottomMargin);
}

void TSincroForm::AggiungiLog(const QString& line, Severity severity) {
  MemoLog->appendPlainText(line);
  userInteraction().LogLine(line, severity);
}

void TSincroForm::AppendLog(const QString& Log) {
  QFile file(QStringLiteral("logVelarin.txt"));
  const QByteArray line =
      toAnsi(rigaLog(Log, QDateTime::currentDateTime(), QLocale())) + QByteArrayLiteral("\r\n");
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(line) != line.size() ||
      !file.flush())
    throw EInOutError(file.errorString());
}
