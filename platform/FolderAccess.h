#pragma once
// What the running account may do with a folder or a file, asked of the system before the work
// needs it: a check can then name the folder, the account and the system's own reason, where
// the work itself would only fail later and say less.
#include <sys/types.h>

#include <QString>

// The account the process runs as: its user name, or "uid N" when it has none.
QString currentAccount();
// The user name of uid, or "uid N" when it has none.
QString accountName(uid_t uid);
// The name of the group gid, or "gid N" when it has none.
QString groupName(gid_t gid);

// The system's reason (its error text) why the running account cannot read file; empty when it
// can.
QString fileReadProblem(const QString& file);

// The system's reason why the running account cannot create files in folder; empty when it
// can. Asks access(2) first (permissions, a read-only file system), then creates a probe file
// of a name of its own and removes it again (access control lists, a file system that refuses
// what the permissions allow). Nothing else in the folder is touched.
QString folderWriteProblem(const QString& folder);

// The same as folderWriteProblem with access(2) alone: no file is made.
QString folderAccessProblem(const QString& folder);
