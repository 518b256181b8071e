#pragma once
// The mailbox settings of an existing installation, found where the program finds them: the
// parameter file beside the program names the user and the user registry, the user's settings
// text there names the company database ("Archivio"), opened in-process or through the server
// that dati.ini beside it names, with ISC_USER and ISC_PASSWORD; its VELARIN row of the user
// holds server, port, account and password. Protocol and security are keys of the parameter
// file, which stays the administrator's: they are shown, never written.
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class TIBDatabase;
class TOrbIni22;

// The columns of the settings row to change; those not given keep their value.
struct TModificheCasella {
  std::optional<QString> server;        // POP3
  std::optional<QString> porta;         // PORTAPOP3; empty: the protocol's default
  std::optional<QString> account;       // NOMEACCOUNT
  std::optional<QString> parolaChiave;  // PAROLACHIAVE
  bool nessuna() const { return !server && !porta && !account && !parolaChiave; }
};

class TImpostazioniCasella {
 public:
  // The installation in folder (with ParametriVelarin.ini); raises Exception, with a detail that
  // names the file or database and the reason, when the row cannot be reached.
  explicit TImpostazioniCasella(const QString& installazione);
  ~TImpostazioniCasella();
  TImpostazioniCasella(const TImpostazioniCasella&) = delete;
  TImpostazioniCasella& operator=(const TImpostazioniCasella&) = delete;

  int utente() const { return utente_; }
  // The company database as it was reached (a path, or server:path).
  QString database() const;
  // One line per setting, for a person: the password only as set or not.
  QStringList descrizione();
  // Writes the given columns of the user's row in one transaction; every value travels as a
  // statement parameter. Raises Exception when the row is missing or the write fails.
  void cambia(const TModificheCasella& modifiche);

 private:
  struct Riga {
    QString server, porta, account;
    bool parolaChiave = false;
  };
  Riga leggi();
  QString chiaveParametri(const QString& chiave) const;

  QString fileParametri_;
  std::unique_ptr<TOrbIni22> parametri_;
  std::unique_ptr<TIBDatabase> database_;
  int utente_ = 0;
};
