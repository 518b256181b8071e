/*
 * Sends a form as one blocking https POST and hands back status, body and redirect target, or
 * raises EHttpsError. postForm refuses a non-https address before touching libcurl, then sets up a
 * fresh handle for each call. While the transfer runs, libcurl passes the body piece by piece to a
 * Receiver on postForm's stack. Afterwards the size flag is read first, then libcurl's result,
 * which failed() turns into an error kind. An HTTP error status is not a failure here: it is
 * returned as an answer for the caller to judge.
 */
#include "mail/auth/HttpsClient.h"

#include <curl/curl.h>
#include <openssl/x509.h>

#include <QFile>
#include <QUrl>
#include <memory>

namespace {

// libcurl's process-wide set-up, done once before the first handle (the library's own
// singleton, like OpenSSL's).
void initialiseCurl() {
  // A function-local static, so concurrent first calls run it once. The outcome is kept too: after
  // a failed start each later call throws again without a retry.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised)
    throw EHttpsError(EHttpsError::Kind::Unreachable, QStringLiteral("libcurl did not start"));
}

struct CurlFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Receiver {
  QByteArray body;
  qint64 limit = 0;
  bool tooLong = false;
};

// libcurl may call this many times for one answer. Any return value other than the bytes offered
// makes it abort the transfer with a write error.
size_t receive(char* data, size_t size, size_t count, void* user) {
  auto* receiver = static_cast<Receiver*>(user);
  const qint64 bytes = static_cast<qint64>(size * count);
  // Tested before appending, so body never grows past limit. With a limit of 262144 and 262000
  // bytes held, a piece of 144 still fits and one of 145 ends the transfer.
  if (receiver->body.size() + bytes > receiver->limit) {
    receiver->tooLong = true;
    return 0;  // libcurl ends the transfer
  }
  receiver->body.append(data, bytes);
  return size * count;
}

// The system's store as OpenSSL finds it (the folder of hashed certificates, or the one that
// SSL_CERT_DIR names), the one the mailbox's TLS trusts besides the further file.
QByteArray systemCertificateFolder() {
  const QByteArray configured = qgetenv(X509_get_default_cert_dir_env());
  return configured.isEmpty() ? QByteArray(X509_get_default_cert_dir()) : configured;
}

// curl_easy_setopt is variadic and converts nothing, so T must be exactly the type the option
// reads: 0L rather than 0 for a long, curl_off_t for the _LARGE options.
template <typename T>
void set(CURL* handle, CURLoption option, T value) {
  if (curl_easy_setopt(handle, option, value) != CURLE_OK)
    throw EHttpsError(EHttpsError::Kind::Unreachable,
                      QStringLiteral("libcurl refused option %1").arg(int(option)));
}

[[noreturn]] void failed(CURLcode code, const char* detail, const QString& url,
                         const THttpsOptions& options) {
  using Kind = EHttpsError::Kind;
  const QString where = endpointForMessages(url);
  // detail stays an empty string when libcurl wrote no text of its own; the general text for the
  // code then stands in.
  const QString why = QString::fromUtf8(*detail ? detail : curl_easy_strerror(code));
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      throw EHttpsError(
          Kind::Unreachable,
          QStringLiteral("The endpoint %1 did not answer in time: %2").arg(where, why));
    case CURLE_PEER_FAILED_VERIFICATION:
      throw EHttpsError(
          Kind::Insecure,
          QStringLiteral("The certificate of the endpoint %1 was refused: %2").arg(where, why));
    case CURLE_SSL_CACERT_BADFILE:
      throw EHttpsError(Kind::Insecure,
                        QStringLiteral("The trusted certificates file %1 cannot be read")
                            .arg(options.trustedCertificatesFile));
    case CURLE_SSL_CONNECT_ERROR:
      throw EHttpsError(
          Kind::Insecure,
          QStringLiteral("No secure connection to the endpoint %1: %2").arg(where, why));
    default:
      throw EHttpsError(Kind::Unreachable,
                        QStringLiteral("The endpoint %1 could not be reached: %2").arg(where, why));
  }
}

}  // namespace

QByteArray encodeForm(const THttpsForm& fields) {
  QByteArray body;
  for (const auto& [name, value] : fields) {
    // Each field adds at least its '=', so body is empty only before the first one. The pairs (a,
    // "x y") and (b, "1&2") give a=x%20y&b=1%262.
    if (!body.isEmpty()) body += '&';
    body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
  }
  return body;
}

QString endpointForMessages(const QString& url) {
  return QUrl(url).toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

THttpsAnswer postForm(const QString& url, const THttpsForm& fields, const THttpsOptions& options) {
  const QUrl parsed(url);
  // compare() gives 0 for a match, so a nonzero result means another scheme; "HTTPS" passes.
  if (!parsed.isValid() || parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) ||
      parsed.host().isEmpty())
    throw EHttpsError(
        EHttpsError::Kind::NotHttps,
        QStringLiteral("The endpoint %1 is not an https address").arg(endpointForMessages(url)));
  initialiseCurl();
  std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
  if (!handle)
    throw EHttpsError(EHttpsError::Kind::Unreachable, QStringLiteral("libcurl gave no handle"));
  CURL* h = handle.get();

  const QByteArray address = parsed.toEncoded();
  // libcurl keeps only a pointer to the post data, so body has to outlive curl_easy_perform.
  const QByteArray body = encodeForm(fields);
  const QByteArray trusted = QFile::encodeName(options.trustedCertificatesFile);
  Receiver receiver;
  receiver.limit = options.maxAnswerBytes;
  char detail[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, ListFree> headers(
      curl_slist_append(nullptr, "Accept: application/json"));

  set(h, CURLOPT_URL, address.constData());
  set(h, CURLOPT_PROTOCOLS_STR, "https");
  set(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(h, CURLOPT_FOLLOWLOCATION, 0L);
  set(h, CURLOPT_NOSIGNAL, 1L);
  set(h, CURLOPT_SSL_VERIFYPEER, 1L);
  set(h, CURLOPT_SSL_VERIFYHOST, 2L);
  set(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
  // With a further file, the file and the system's folder; without, libcurl's own default
  // (the system's bundle). Both TLS libraries libcurl comes with read both.
  const QByteArray systemFolder = systemCertificateFolder();
  if (!trusted.isEmpty()) {
    set(h, CURLOPT_CAINFO, trusted.constData());
    set(h, CURLOPT_CAPATH, systemFolder.constData());
  }
  set(h, CURLOPT_CONNECTTIMEOUT_MS, long(options.connectTimeout.count()));
  set(h, CURLOPT_TIMEOUT_MS, long(options.timeout.count()));
  set(h, CURLOPT_POST, 1L);
  set(h, CURLOPT_POSTFIELDS, body.constData());
  set(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  set(h, CURLOPT_HTTPHEADER, headers.get());
  set(h, CURLOPT_USERAGENT, "Velarin/1.0");
  set(h, CURLOPT_WRITEFUNCTION, receive);
  set(h, CURLOPT_WRITEDATA, static_cast<void*>(&receiver));
  set(h, CURLOPT_ERRORBUFFER, detail);

  const CURLcode result = curl_easy_perform(h);
  // Must come before the check of result: the aborted transfer also reports an error code, which
  // failed() would turn into Unreachable.
  if (receiver.tooLong)
    throw EHttpsError(EHttpsError::Kind::TooLong,
                      QStringLiteral("The answer of the endpoint %1 is longer than %2 bytes")
                          .arg(endpointForMessages(url))
                          .arg(options.maxAnswerBytes));
  if (result != CURLE_OK) failed(result, detail, url, options);
  THttpsAnswer answer;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  // The address a redirect named, resolved against the request's (libcurl works it out without
  // following it), so that the refusal can say where it pointed.
  const char* location = nullptr;
  // The string belongs to the handle, so it is copied before the handle is cleaned up on return.
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
    answer.location = QString::fromUtf8(location);
  answer.body = std::move(receiver.body);
  return answer;
}
