#pragma once
// The mask of the permissions every file and folder the program creates gets (umask), set by
// the program itself: what it writes holds mail (senders, subjects, bodies) and must not be
// readable by every account of the machine, whichever launcher started it (cron and a login
// shell leave 0022, systemd's service sets its own). The default keeps the group's reading and
// closes everything to others; an installation may loosen it, say for a group that must also
// change the mail folder's files.
#include <QString>
#include <optional>

// 0027: files 0640, folders 0750 (less whatever mode a file asks for itself).
constexpr unsigned kDefaultFileMask = 027;

// A mask written in octal, as umask takes it ("0027", "027", "7"): one to four octal digits, at
// most 0777; none for anything else.
std::optional<unsigned> parseFileMask(const QString& text);
// Sets the process's mask.
void setFileMask(unsigned mask);
