#pragma once
// The mailbox password for velarin-prova: typed on the terminal without echo, or read from a file
// descriptor another program writes it to (a pipe, a file opened by the shell). Never an argument
// of the command line, which every account of the machine can read (ps, /proc/PID/cmdline).
#include <QString>

// One line typed on the terminal of standard input, with echo off meanwhile; the terminal is put
// back as it was whatever happens. Raises Exception when standard input is not a terminal.
QString parolaChiaveDalTerminale(const QString& domanda);

// The first line read from descriptor fd (up to its end or the first line end, which is not part
// of it; a CR before it neither), at most 4 KiB. The descriptor stays open. Raises Exception when
// it cannot be read or holds a longer line.
QString parolaChiaveDaDescrittore(int fd);
