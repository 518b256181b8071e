#pragma once
// Real-world sample messages of tests/fixtures/mail/, as a POP3 server delivers them.
#include <QByteArray>
#include <QRandomGenerator>
#include <QString>

// The file's bytes with every line ending in CR LF (the files are kept with LF line ends).
QByteArray sampleMessage(const QString& fileName);
// Undoes what TInternetMessage::SaveToFile adds: the final "." line and the doubled dots.
QByteArray undoDotStuffing(const QByteArray& saved);
// Italian office text of about size bytes (accented words included), in CR LF lines of some 70
// characters, for messages made up in bulk.
QByteArray officeText(QRandomGenerator& random, qsizetype size);
