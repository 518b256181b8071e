/*
 * Takes the server name and disk letter from dati.ini and asks the user only when the name is
 * empty. ChiediPosizioneServer first reports why the file gave no name, then, where dialogs can be
 * shown, prepares and runs the form and writes an OK answer to the same keys it reads. Without an
 * OK, the result keeps an empty server and whatever letter the file had.
 */
#include "db/ServerLocation.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <memory>

#include "db/OrbIn2Form.h"
#include "platform/FolderAccess.h"
#include "platform/IniFile.h"
#include "platform/UserInteraction.h"

namespace {

const QString kConfig = QStringLiteral("CONFIG");
const QString kNomeServer = QStringLiteral("Nome Server");
const QString kLettera = QStringLiteral("Lettera Disco Server");
const QString kNonTrovato = QStringLiteral("Non trovato dati.ini");

// Why dati.ini gave no server: missing, unreadable, or without the key.
QString datiIniState(const QString& file) {
  // The missing name is blamed only once the file is known to exist and be readable.
  if (!QFileInfo::exists(file))
    return QStringLiteral("%1 does not exist, so it names no server to reach the database through")
        .arg(file);
  if (const QString reason = fileReadProblem(file); !reason.isEmpty())
    return QStringLiteral("%1 cannot be read (%2), so it names no server").arg(file, reason);
  return QStringLiteral("%1 names no server (%2)").arg(file, kNomeServer);
}

}  // namespace

void PreparaDomandaServer(TOrbIn2Form& form) {
  form.setWindowTitle(kNonTrovato);
  // The question's two lines; a label breaks lines at the line feed.
  form.Label1->setText(
      QStringLiteral("Inserire il nome del computer e la lettera della sua\n") +
      QString::fromUtf8("unità disco dove risulta ospitato (o sarà ospitato) il database"));
  // Set before adjustSize, which measures the text in the font then in force.
  form.setFont(QFont(QStringLiteral("Arial"), 8));  // the controls follow the window's font
  form.Label1->adjustSize();                        // the label sizes itself to its text
  // Relative to the current position, so a second call on the same form would raise the label by
  // another 10 pixels.
  form.Label1->move(form.Label1->x(), form.Label1->y() - 10);
  form.Edit1->clear();
}

PosizioneServer ChiediPosizioneServer(const QString& folder, QObject* owner, const QString& why) {
  TIniFile datiIni(folder + QStringLiteral("dati.ini"));
  PosizioneServer result{datiIni.ReadString(kConfig, kNomeServer, QString()),
                         datiIni.ReadString(kConfig, kLettera, QString())};
  // A missing letter alone does not bring up the question.
  if (!result.server.isEmpty()) return result;

  UserInteraction& user = userInteraction();
  user.ShowMessage(kNonTrovato,
                   why.isEmpty() ? datiIniState(datiIni.FileName())
                                 : why + QStringLiteral("; ") + datiIniState(datiIni.FileName()));
  if (!user.CanShowDialogs()) return result;  // nobody to ask: as if cancelled

  auto* parent = qobject_cast<QWidget*>(owner);
  // Deleted on return; a destroyed QObject leaves its parent's child list, so the parent does not
  // delete it again.
  auto form = std::make_unique<TOrbIn2Form>(parent);
  PreparaDomandaServer(*form);
  user.ExecDialog(*form);
  if (form->Esito == TOrbIn2Form::kEsitoOK) {
    result.server = form->Edit1->text();
    result.letter = form->Edit2->text();
    datiIni.WriteString(kConfig, kNomeServer, result.server);
    // An empty letter is not written, so a letter already in the file stays there.
    if (!result.letter.isEmpty()) datiIni.WriteString(kConfig, kLettera, result.letter);
  }
  return result;
}
