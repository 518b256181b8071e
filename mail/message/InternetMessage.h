#pragma once
// An Internet message as retrieved from the mailbox: the bytes exactly as received, and the
// values the import reads from them (parsed by GMime): the first sender's address, the date in
// local time, the decoded subject and the body text.
#include <QByteArray>
#include <QString>

#include "platform/DayCount.h"

class TInternetMessage {
 public:
  // Empties everything: no bytes, no sender, no subject, no body, date 0.
  void Clear();
  // Replaces the message by the given bytes (kept exactly) and parses them.
  void LoadFromBytes(QByteArray raw);

  const QByteArray& RawBytes() const { return raw_; }
  // The bare address of the first mailbox of the From header, looking inside a group; empty
  // when there is none.
  const QString& SenderAddress() const { return sender_; }
  // The Date header converted to local time; 0 when it is missing or unreadable.
  TDateTime Date() const { return date_; }
  // The subject with its encoded words (RFC 2047) decoded.
  const QString& Subject() const { return subject_; }
  // The body as lines, each followed by CR LF (empty body: empty text). For a single-part
  // message the decoded text of a text body; for a multipart message only the text before the
  // first boundary.
  const QString& BodyText() const { return body_; }

  // Writes the bytes as retrieved to an .eml file (see mail/EmlFile.h): complete and exact, or
  // not there. Raises EInOutError.
  void SaveToFile(const QString& path) const;

 private:
  QByteArray raw_;
  QString sender_;
  TDateTime date_ = 0;
  QString subject_;
  QString body_;
};
