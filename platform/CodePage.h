#pragma once
// Text of the database travels in the connection character set NONE, encoded in the
// workstation's ANSI code page (Windows-1252 unless VELARIN_ANSI_CODEPAGE names another), so
// rows written by the other programs of the installation read back unchanged.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The code page in use: "windows-1252" by default, or the value of VELARIN_ANSI_CODEPAGE.
QString ansiCodePage();
// Changes the code page for the rest of the process (an unknown name raises Exception).
void setAnsiCodePage(const QString& name);

QByteArray toAnsi(QStringView text);
QString fromAnsi(QByteArrayView bytes);
