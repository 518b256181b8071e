#pragma once
// TOrbIni22, the parameter store: one parameter file (section "CONFIG") and, through it, the
// user registry (table UTENTI, one settings text per user with a section per company) and the
// company database named by the key "Archivio" of the configured user's company.
//
// Nothing is kept between calls: every operation reads the parameter file again and opens and
// closes its own connections (the one exception is the connection DatabaseKestaUser hands out).
// Every value that enters a statement travels as a statement parameter.
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class TIBDatabase;
class TIBTransaction;
class TIniFile;

// The result of a user-registry log-in; the caller owns it.
struct TUserLogin {
  int Id = 0;           // the user's number (CODICE)
  QString Nome;         // the user's name as stored (NOMEUTENTE)
  QString Ditta;        // the user's current company (DITTA)
  bool Valido = false;  // whether name and password identify exactly one user
};

class TOrbIni22 : public QObject {
  Q_OBJECT
 public:
  // The executable's folder and "parametriquery.ini".
  explicit TOrbIni22(QObject* owner = nullptr);
  // Percorso and "parametriquery.ini".
  TOrbIni22(QObject* owner, const QString& Percorso);
  TOrbIni22(QObject* owner, const QString& Percorso, const QString& FileParametri);

  // Values of the configured user's settings text (parameter file, user registry).
  QString ValoreKestaUser(const QString& Nome);
  // The empty string (not Default) when the parameter file does not exist.
  QString ValoreKestaUser(const QString& Nome, const QString& Default);
  // User, company and registry location from FileIniPercorso, which need not exist.
  QString ValoreKestaUser(const QString& FileIniPercorso, const QString& Nome,
                          const QString& Default);
  // User and company given; registry location from the parameter file ("" without it).
  QString ValoreKestaUser(const QString& UtenteIni, const QString& DittaIni, const QString& Nome,
                          const QString& Default);
  // The lookup itself. UtenteIni goes to the database as text, unchanged.
  QString ValoreKestaUser(const QString& FileUserFdb, const QString& NomeServer,
                          const QString& Alias, const QString& LetteraDiscoServer,
                          const QString& UtenteIni, const QString& DittaIni, const QString& Nome,
                          const QString& Default);
  // Default for an empty value; a value that is not an integer raises EConvertError.
  int ValoreKestaUserInt(const QString& Nome, int Default);
  // Why the value Nome of the user and company named by FileIniPercorso is empty, in a sentence
  // that names the user, the company's section and where the settings text lives (the user's
  // row of the registry, missing or with an empty text; the section missing, with the sections
  // there are; the key missing or empty); empty when the value is not. It reads the registry
  // anew, so it is meant for the path where a value was missing.
  QString descriviValoreMancante(const QString& FileIniPercorso, const QString& Nome);

  // Key Nome of section "CONFIG" of the parameter file, Default when the file or key is missing.
  QString ValoreConfigIni(const QString& Nome, const QString& Default);
  // Key "Utente" as an integer ("0x" hexadecimal accepted); 0 for anything unreadable.
  int NumeroUtente();
  // The user registry's connection string as the parameter file makes it ("server:alias",
  // "server:path" or the path), for messages.
  QString PosizioneRegistroUtenti() const;
  // An accessor over the parameter file, whose existence is not tested.
  std::unique_ptr<TIniFile> getFileParametriIni() const;
  // Checks that FileParametriQuery exists and that the registry it names opens (creating it).
  void Inizializza(const QString& FileParametriQuery);

  // User registry.
  // Makes sure the registry, table UTENTI and the configured user's row exist.
  void InizializzaQuery(const QString& PercorsoArchivio);
  // A connection to the registry, child of the store (delete it to release it earlier), or
  // nullptr without a parameter file. Whether it opened is for the caller to ask.
  TIBDatabase* DatabaseKestaUser();
  // Sets key Nome of the configured company's section of the configured user's settings text.
  void SettaValoreKestaUser(const QString& Nome, const QString& Valore);
  // Never logs, shows or keeps the password.
  std::unique_ptr<TUserLogin> LoginKestaUser(const QString& Nome, const QString& Password);
  // The user's companies in text order, without the inactive ones ("<INATTIVA>").
  QStringList ElencoDitteUtente(int UserId);
  // 1, or -1 without a parameter file.
  int SettaDittaUtente(int UtenteId, const QString& ditta);
  QString ValoreKestaUserInfo2(const QString& UtenteIni, const QString& DittaIni);
  QString ValoreKestaUserInfo2(const QString& FileUserFdb, const QString& NomeServer,
                               const QString& Alias, const QString& LetteraDiscoServer,
                               const QString& UtenteIni, const QString& DittaIni);

  // Company database ("Archivio" of the configured user's company).
  // The counter's next value (step 1) as decimal text; "" when the database cannot be reached.
  // A name that is not an SQL identifier raises Exception before anything is opened.
  // A run that draws many values keeps a TContatoreArchivio (params/ContatoreArchivio.h).
  QString ValoreGeneratore(const QString& NomeGeneratore);
  // Setting Nome of user Utente (the shared value when Utente <= 0); "" when there is none.
  QString ValoreTabX(const QString& Nome, int Utente);
  // Writes setting Nome; false only when the write itself fails.
  bool SettaValoreTabX(const QString& Nome, const QString& Valore, int Utente);

 private:
  // The four keys of "CONFIG" that say where the user registry is.
  struct PosizioneRegistro {
    QString FileUserFdb;         // "PercorsoDatabase"
    QString NomeServer;          // "Nome Server"
    QString Alias;               // "Alias"
    QString LetteraDiscoServer;  // "Lettera Disco Server"
  };
  // An open registry and a read-committed transaction on it; the transaction ends first.
  struct SessioneRegistro {
    std::unique_ptr<TIBDatabase> database;
    std::unique_ptr<TIBTransaction> transaction;
  };

  QString fileParametri() const { return PercorsoBase + FILE_PARAMETRI; }
  bool esisteFileParametri() const;
  static PosizioneRegistro leggiPosizione(const TIniFile& ini);
  bool ConnettiDatabaseUtenti(TIBDatabase& Database, const QString& FileUserFdb,
                              const QString& NomeServer, const QString& Alias,
                              const QString& LetteraDiscoServer);
  std::unique_ptr<TIBDatabase> apriRegistro(const PosizioneRegistro& posizione);
  // The transaction reads committed rows; opzioni may add to it (read-only for lookups). A
  // registry that did not open fails on that transaction, with a detail that names it, where
  // its location comes from and the engine's reason.
  SessioneRegistro apriSessioneRegistro(const PosizioneRegistro& posizione, int opzioni = 0);
  // "registro utenti <connection string>", for the details of the registry's failures.
  static QString nomeRegistro(const TIBDatabase& database);
  // Opens the company database named by "Archivio"; null when there is none or it fails.
  std::unique_ptr<TIBDatabase> apriArchivio();
  friend class TContatoreArchivio;

  QString FILE_PARAMETRI;  // file name of the parameter file, without folder
  QString PercorsoBase;    // its folder, always ending with the separator
};
