#pragma once
// The .eml file of a retrieved message, in the form the installation's programs read: the
// message's bytes exactly as the server sent them, a "." put in front of every line that begins
// with one, and a last line holding only ".". Line ends are kept as they came (CR LF, and a
// lone LF or CR where the server sent one); only bytes that do not end with a line end get a
// CR LF before the final line, which never happens to a message retrieved by POP3.
#include <QByteArrayView>
#include <QString>

// Writes the file durably under its name (see TDurableFile), never over an existing one: a name
// already taken raises EFileExists and leaves what is there untouched; any other failure
// raises EInOutError.
void writeEmlFile(const QString& path, QByteArrayView raw);
// The bytes writeEmlFile writes for raw.
qint64 emlFileSize(QByteArrayView raw);
