#pragma once
// IMAP folder names on the wire: modified UTF-7 (RFC 3501, 5.1.3). Printable US-ASCII stands for
// itself, "&" is written "&-", and every run of other characters is written as its UTF-16 code
// units in base64 (with "," for "/", no padding) between "&" and "-". A folder the settings name
// in plain text ("Posta importata", "Archivio/Già letti") travels in this form, and a name the
// server lists is read back from it.
#include <QByteArray>
#include <QString>
#include <optional>

// The name as the server expects it.
QByteArray imapFolderName(const QString& name);
// The name a server gave, in plain text; none when it is not valid modified UTF-7 (a bare 8-bit
// byte, an unterminated or badly padded base64 run, a run that encodes printable ASCII).
std::optional<QString> imapFolderNameText(const QByteArray& wire);
