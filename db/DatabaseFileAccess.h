#pragma once
// What the file system says about a database file opened in-process. The engine opens it for
// reading and writing as the running account, and its message ("I/O error during "open"
// operation ... Permission denied") names neither the account nor the way out; the file, the
// folders on the way to it and, for a file not there yet, the folder it would be made in are
// asked with access(2), and what stops the account is named with its owner, group and mode and
// the commands that let the account in, as for Firebird's lock folder (db/LockFolder.h).
#include <QString>

// What the sentence about one file or folder is made of, gathered by databaseFileProblem.
struct FileAccessFacts {
  enum class Use {
    ReadWrite,  // the database file itself
    Search,     // a folder on the way to it
    Create,     // the folder a missing database file is made in
  };
  Use use = Use::ReadWrite;
  QString file;             // the database file
  QString path;             // what stops the account: the file, or a folder
  QString reason;           // the system's text
  bool permissions = true;  // the reason is the permissions (EACCES), so the commands below help
  QString account;
  QString owner;
  QString group;
  unsigned mode = 0;            // the permission bits
  bool accountOwns = false;     // the account is the owner
  bool accountInGroup = false;  // the account is a member of the group
  bool sharedGroup = true;      // a group accounts may be added to (not root's, not nogroup)
};

// One sentence: which file or folder, the account, the reason, owner, group and mode, and the
// ways out ("chown ACCOUNT FILE", "usermod -aG GROUP ACCOUNT && chmod g+rw FILE", ...).
QString fileAccessSentence(const FileAccessFacts& facts);

// Empty when the running account can read and write the database file at path and reach it, or,
// when there is no file there, make one in its folder (and for whatever the file system does not
// say: a missing folder, a file that is not a regular one); otherwise fileAccessSentence for
// the first thing on the way that stops the account.
QString databaseFileProblem(const QString& path);
