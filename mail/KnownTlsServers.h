#pragma once
// The mail servers that have been reached over TLS, remembered in the state folder: a server that
// spoke TLS once is required to do so from then on when the settings leave the choice to the
// program, so that someone between the program and the server cannot talk it down to plain text
// by taking STLS or STARTTLS out of the server's capabilities.
#include <QString>

#include "platform/StateFolder.h"

class TKnownTlsServers {
 public:
  static const QString kFileName;

  explicit TKnownTlsServers(TStateFolder folder) : folder_(std::move(folder)) {}

  // Whether the server was reached over TLS before. A damaged file counts as no server known,
  // with why in *damaged.
  bool contains(const QString& protocol, const QString& host, quint16 port,
                QString* damaged = nullptr) const;
  // Remembers the server (once); raises EInOutError when the file cannot be written.
  void add(const QString& protocol, const QString& host, quint16 port) const;
  QString filePath() const { return folder_.filePath(kFileName); }

 private:
  TStateFolder folder_;
};
