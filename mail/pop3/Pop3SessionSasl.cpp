// The POP3 session's OAuth 2.0 sign-in: AUTH (RFC 5034) with XOAUTH2 or OAUTHBEARER. The
// mechanism goes alone and the response follows on the server's continuation, the exchange every
// server takes (Microsoft's takes no initial response, and a long token would not fit the
// 255 octets an AUTH line may have). An error challenge is answered as the mechanism asks, and
// its JSON gives the reason. A token kept from an earlier run that the server refuses (revoked
// since) is dropped and a new one tried once; a new one refused ends the log-in.
#include <optional>

#include "mail/auth/OAuth2SignIn.h"
#include "mail/auth/Sasl.h"
#include "mail/pop3/Pop3Session.h"
#include "mail/pop3/Pop3Wire.h"

namespace {

enum class Answer { Accepted, Refused, Continue };

struct SaslReply {
  Answer answer;
  QByteArray line;       // as received
  QByteArray challenge;  // Continue: what follows "+ "
};

// "+OK", "-ERR" or a continuation "+ ..." (a bare "+" too); none for anything else.
std::optional<SaslReply> readSaslReply(const QByteArray& line) {
  if (line.startsWith("+OK")) return SaslReply{Answer::Accepted, line, {}};
  if (line.startsWith("-ERR")) return SaslReply{Answer::Refused, line, {}};
  if (line == "+" || line.startsWith("+ ")) return SaslReply{Answer::Continue, line, line.mid(2)};
  return std::nullopt;
}

}  // namespace

QStringList TPop3Session::saslMechanisms() const {
  for (const QString& line : capabilities_) {
    QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (!words.isEmpty() &&
        words.takeFirst().compare(QLatin1String("SASL"), Qt::CaseInsensitive) == 0)
      return words;
  }
  return {};
}

void TPop3Session::logInWithToken() {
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
        QStringLiteral("The mail server %1 offers neither XOAUTH2 nor OAUTHBEARER (SASL: %2)")
            .arg(where(), offered.isEmpty() ? QStringLiteral("none") : offered.join(' ')));
  QString reason;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const QString token = oauth2_->AccessToken();
    const bool kept = oauth2_->LastFromStore();
    const QByteArray response = oauthResponse(*mechanism, username_, host_, port_, token);
    if (tokenAccepted(saslMechanismName(*mechanism), response, abortResponse(*mechanism), reason))
      return;
    oauth2_->Refused();
    if (!kept) break;
  }
  throw EMailboxTokenError(Kind::Refused,
                           QStringLiteral("The mail server %1 refused the access token for %2: %3")
                               .arg(where(), username_, reason));
}

// One exchange; false with the server's reason when the token is refused.
bool TPop3Session::tokenAccepted(const QString& mechanism, const QByteArray& response,
                                 const QByteArray& abort, QString& reason) {
  const QString name = QStringLiteral("AUTH ") + mechanism;
  const auto until = deadline(0);
  // The server's line as a message may show it: without the password, the tokens or the
  // response that carries one.
  const auto shown = [&](const QByteArray& line) {
    return scrub(QString::fromUtf8(line).replace(QString::fromLatin1(response), "****"));
  };
  const auto exchange = [&](const QByteArray& line) {
    QByteArray answer;
    try {
      wire_->send(line, until);
      answer = wire_->readLine(until);
    } catch (const ETransportError& error) {
      lost(name, error, 0);
    }
    const std::optional<SaslReply> reply = readSaslReply(answer);
    if (!reply) unreadable(name);
    lastReply_ = shown(reply->line);
    return *reply;
  };

  requireConnected();
  SaslReply reply = exchange(name.toLatin1());
  if (reply.answer == Answer::Continue) {
    sentSecrets_ << QString::fromLatin1(response);
    reply = exchange(response);
  }
  if (reply.answer == Answer::Continue) {
    // The error challenge: its reason, then the answer that lets the server say no.
    const std::optional<TOAuthErrorChallenge> challenge = readOAuthErrorChallenge(reply.challenge);
    reply = exchange(abort);
    if (reply.answer == Answer::Continue) unreadable(name);
    reason = lastReply_;
    if (challenge) reason += QStringLiteral(" (%1)").arg(describeOAuthError(*challenge));
  } else {
    reason = lastReply_;
  }
  return reply.answer == Answer::Accepted;
}
