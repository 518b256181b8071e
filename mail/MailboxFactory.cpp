/*
 * Picks the session class for a protocol and completes its settings on the way, so that the
 * session starts with a usable port.
 */
#include "mail/MailboxFactory.h"

#include "mail/imap/ImapSession.h"
#include "mail/pop3/Pop3Session.h"

std::unique_ptr<TMailboxSession> makeMailbox(TMailProtocol protocol, TMailboxSettings settings) {
  // Done before the settings are moved away, since the session connects to the port as given. With
  // 0, IMAP in Implicit mode gets kImplicitTlsPort.
  if (settings.port == 0) settings.port = defaultMailPort(protocol, settings.tlsMode);
  switch (protocol) {
    case TMailProtocol::Imap:
      return std::make_unique<TImapSession>(std::move(settings));
    case TMailProtocol::Pop3:
      break;
  }
  return std::make_unique<TPop3Session>(std::move(settings));
}

quint16 defaultMailPort(TMailProtocol protocol, TTlsMode mode) {
  switch (protocol) {
    case TMailProtocol::Imap:
      return mode == TTlsMode::Implicit ? TImapSession::kImplicitTlsPort
                                        : TImapSession::kDefaultPort;
    case TMailProtocol::Pop3:
      break;
  }
  return TPop3Session::kDefaultPort;
}

QString mailProtocolName(TMailProtocol protocol) {
  return protocol == TMailProtocol::Imap ? QStringLiteral("imap") : QStringLiteral("pop3");
}
