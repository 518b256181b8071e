/*
 * Turns the configured TLS mode and port into the step a session takes; the port matters only in
 * the automatic mode.
 */
#include "mail/Mailbox.h"

TMailbox::~TMailbox() = default;

TTlsStep planTls(TTlsMode mode, quint16 port, quint16 implicitTlsPort) {
  switch (mode) {
    case TTlsMode::Auto:
      return port == implicitTlsPort ? TTlsStep::Implicit : TTlsStep::StartTlsIfOffered;
    case TTlsMode::Implicit:
      return TTlsStep::Implicit;
    case TTlsMode::StartTls:
      return TTlsStep::StartTlsRequired;
    case TTlsMode::None:
      break;
  }
  return TTlsStep::Plain;
}
