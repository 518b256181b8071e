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
  const QString key = serverKey(protocol, host, port);
  // Read and written under the state folder's lock: another installation sharing it may be
  // adding its own server at the same moment.
  folder_.updateJson(kFileName, [&](QJsonObject known) -> std::optional<QJsonObject> {
    if (known.contains(key)) return std::nullopt;
    known.insert(key, QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    return known;
  });
}
