// The OAuth 2.0 sign-in, the same exchange under POP3's AUTH (RFC 5034) and IMAP's AUTHENTICATE
// (RFC 3501) with XOAUTH2 or OAUTHBEARER: the mechanism goes alone and the response follows on
// the server's continuation, the exchange every server takes (Microsoft's takes no initial
// response, and a long token would not fit the 255 octets a POP3 AUTH line may have). An error
// challenge is answered as the mechanism asks, and its JSON gives the reason. A token kept from
// an earlier run that the server refuses (revoked since) is dropped and a new one tried once; a
// new one refused ends the log-in. The protocol only sends each line and reads its answer.
#include <optional>

#include "mail/MailboxSession.h"
#include "mail/auth/OAuth2SignIn.h"
#include "mail/auth/Sasl.h"

void TMailboxSession::logInWithToken() {
  using Kind = EMailboxTokenError::Kind;
  if (!Encrypted())
    throw EMailboxTokenError(
        Kind::NotEncrypted, QStringLiteral("The connection to the mail server %1 is not encrypted: "
                                           "an access token is sent only under TLS")
                                .arg(where()));
  const QStringList offered = saslMechanisms();
  const std::optional<TSaslMechanism> mechanism = chooseOAuthMechanism(offered);
  if (!mechanism)
    throw EMailboxTokenError(
        Kind::NoMechanism,
        QStringLiteral("The mail server %1 offers neither XOAUTH2 nor OAUTHBEARER (%2: %3)")
            .arg(where(), QString::fromLatin1(protocol_.mechanisms),
                 offered.isEmpty() ? QStringLiteral("none") : offered.join(' ')));
  TOAuth2SignIn& signIn = *settings_.oauth2;
  QString reason;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const QString token = signIn.AccessToken();
    const bool kept = signIn.LastFromStore();
    const QByteArray response =
        oauthResponse(*mechanism, settings_.username, settings_.host, settings_.port, token);
    if (tokenAccepted(saslMechanismName(*mechanism), response, abortResponse(*mechanism), reason))
      return;
    signIn.Refused();
    if (!kept) break;
  }
  throw EMailboxTokenError(Kind::Refused,
                           QStringLiteral("The mail server %1 refused the access token for %2: %3")
                               .arg(where(), settings_.username, reason));
}

// One exchange; false with the server's reason when the token is refused.
bool TMailboxSession::tokenAccepted(const QString& mechanism, const QByteArray& response,
                                    const QByteArray& abort, QString& reason) {
  using Kind = SaslAnswer::Kind;
  const QString name = QString::fromLatin1(protocol_.authenticate) + QLatin1Char(' ') + mechanism;
  const auto until = deadline(0);
  // The server's line as a message may show it: without the password, the tokens or the
  // response that carries one.
  const auto step = [&](const QByteArray& line, bool first) {
    SaslAnswer answer = saslStep(line, first, name, until);
    lastReply_ = scrub(answer.text.replace(QString::fromLatin1(response), QStringLiteral("****")));
    return answer;
  };

  requireConnected();
  SaslAnswer answer = step(name.toLatin1(), true);
  std::optional<TOAuthErrorChallenge> challenge;
  if (answer.kind == Kind::Continue) {
    sentSecrets_ << QString::fromLatin1(response);
    answer = step(response, false);
  }
  if (answer.kind == Kind::Continue) {
    // The error challenge: its reason, then the answer that lets the server say no.
    challenge = readOAuthErrorChallenge(answer.challenge);
    answer = step(abort, false);
    if (answer.kind == Kind::Continue) unreadable(name);
  }
  reason = lastReply_;
  if (challenge) reason += QStringLiteral(" (%1)").arg(describeOAuthError(*challenge));
  return answer.kind == Kind::Accepted;
}
