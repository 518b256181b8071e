#pragma once
// Firebird's lock folder, which every process that opens a database file in-process (embedded)
// must be able to write: FIREBIRD_LOCK, or /tmp/firebird as Debian's engine has it. When the
// folder belongs to the firebird account (mode 0770, made by the server), another account
// fails to open any local database, and the engine's message does not say what to do about it.
#include <QString>

// The lock folder the engine of this process uses.
QString firebirdLockFolder();

// Empty when the running account can use the lock folder (or the engine can make it); otherwise
// one sentence naming the folder, the account, the system's reason and the ways out.
QString lockFolderProblem();
