#include "mail/SecretMask.h"

#include <QByteArray>
#include <algorithm>

namespace {

const QString kMask = QStringLiteral("****");

QString imapQuoted(const QString& secret) {
  QString quoted;
  quoted.reserve(secret.size() + 4);
  for (const QChar c : secret) {
    if (c == u'"' || c == u'\\') quoted += u'\\';
    quoted += c;
  }
  return quoted;
}

}  // namespace

QStringList secretForms(const QString& secret) {
  if (secret.isEmpty()) return {};
  QStringList forms = {
      secret, imapQuoted(secret), QString::fromLatin1(secret.toUtf8().toBase64()),
      QString::fromLatin1(secret.toUtf8().toBase64(QByteArray::OmitTrailingEquals))};
  forms.removeDuplicates();
  return forms;
}

QString maskSecrets(QString text, const QStringList& secrets) {
  QStringList forms;
  for (const QString& secret : secrets) forms << secretForms(secret);
  forms.removeDuplicates();
  // A longer form may contain a shorter one (the quoted form the secret itself): it goes first,
  // so no piece of it is left beside a mask.
  std::sort(forms.begin(), forms.end(),
            [](const QString& a, const QString& b) { return a.size() > b.size(); });
  for (const QString& form : forms) text.replace(form, kMask);
  return text;
}
