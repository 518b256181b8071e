#pragma once
// The one place that knows which session speaks which protocol: whoever opens a mailbox names
// the protocol and gives the settings.
#include <QString>
#include <memory>

#include "mail/MailboxSession.h"
#include "mail/MailboxSettings.h"

// A session of the protocol with the settings (a port of 0 is the protocol's default for the
// TLS mode), not connected yet.
std::unique_ptr<TMailboxSession> makeMailbox(TMailProtocol protocol, TMailboxSettings settings);

// The port of the protocol's server for a TLS mode when the settings name none: IMAP's is that of
// implicit TLS when the settings ask for TLS from the start.
quint16 defaultMailPort(TMailProtocol protocol, TTlsMode mode);

// "pop3", "imap": the protocol as the state files name it.
QString mailProtocolName(TMailProtocol protocol);
