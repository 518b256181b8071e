#pragma once
// What a check-mode run has verified, step by step, for the line that ends it: either every step
// with what it verified (which file, database, mailbox and folders), or the step that failed and
// those verified before it. The failure's own reason is in the lines before the summary.
#include <QString>
#include <array>
#include <optional>

class TControlloAvvio {
 public:
  // The steps in the order the start-up takes them.
  enum class Passo {
    FileParametri,      // the parameter file, read, with valid mailbox settings
    EsecuzioneUnica,    // no other run for the same user and company
    RegistroUtenti,     // the user registry opened and the user's "Archivio" read
    DatabaseDitta,      // the company database opened and the run's transactions started
    Impostazioni,       // the user's OPERATOR and VELARIN rows
    Casella,            // the mailbox log-in
    CartellaImportati,  // IMAP: the folder imported messages go to, there or creatable
    CartellaPosta,      // the mail folder writable by the running account
    CartellaStato,      // the state folder writable (or, not there yet, makeable) by it
    Conteggio           // not a step: the number of steps
  };

  // Says what a step verifies, as precisely as it is known so far ("registro utenti /x.fdb").
  void descrivi(Passo passo, const QString& descrizione);
  void verificato(Passo passo);
  // A step this installation does not take (no target folder): left out of the summary.
  void nonPrevisto(Passo passo);
  // The step that stopped the start-up, where it is not simply the first one not verified (the
  // run lock is taken before the parameter file's values are read).
  void nonRiuscito(Passo passo);
  bool riuscito() const;
  // "Controllo completato: verificati <every step>" or "Controllo non riuscito: <the step that
  // failed, or the first one not verified>; verificati prima: <the steps verified>".
  QString riassunto() const;

 private:
  static constexpr auto kPassi = static_cast<size_t>(Passo::Conteggio);
  std::array<QString, kPassi> descrizioni_ = {
      QStringLiteral("file dei parametri"),
      QStringLiteral("nessun'altra esecuzione per l'utente e la ditta"),
      QStringLiteral("registro utenti"),
      QStringLiteral("database della ditta"),
      QStringLiteral("impostazioni dell'utente (tabelle OPERATOR e VELARIN)"),
      QStringLiteral("accesso alla casella di posta"),
      QStringLiteral("cartella dei messaggi importati"),
      QStringLiteral("cartella della posta scrivibile"),
      QStringLiteral("cartella di stato scrivibile")};
  std::array<bool, kPassi> verificati_{};
  std::optional<Passo> nonRiuscito_;
};
