#include "mail/KnownTlsServers.h"

#include <QDateTime>
#include <QJsonObject>

const QString TKnownTlsServers::kFileName = QStringLiteral("server-tls.json");

namespace {

// Host names are not case-sensitive; the same host on another port is another server.
QString serverKey(const QString& protocol, const QString& host, quint16 port) {
  return QStringLiteral("%1://%2:%3").arg(protocol.toLower(), host.trimmed().toLower()).arg(port);
}

}  // namespace

bool TKnownTlsServers::contains(const QString& protocol, const QString& host, quint16 port,
                                QString* damaged) const {
  const auto known = folder_.readJson(kFileName, damaged);
  return known && known->contains(serverKey(protocol, host, port));
}

void TKnownTlsServers::add(const QString& protocol, const QString& host, quint16 port) const {
  QJsonObject known = folder_.readJson(kFileName).value_or(QJsonObject());
  const QString key = serverKey(protocol, host, port);
  if (known.contains(key)) return;
  known.insert(key, QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
  folder_.writeJson(kFileName, known);
}
