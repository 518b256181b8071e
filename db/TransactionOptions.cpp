/*
 * Translates transaction options between bits, codes and names through one table indexed by code.
 * Since a code is also its bit's position, 132 (4 + 128) has bits 2 and 7 set and gives
 * isc_tpb_concurrency and isc_tpb_nowait.
 */
#include "db/TransactionOptions.h"

#include <array>

namespace {

// Option names by their code in the server's transaction-parameter interface (1..20).
constexpr std::array<const char*, 21> kOpzioni = {
    nullptr,          "consistency", "concurrency", "shared",         "protected",
    "exclusive",      "wait",        "nowait",      "read",           "write",
    "lock_read",      "lock_write",  "verb_time",   "commit_time",    "ignore_limbo",
    "read_committed", "autocommit",  "rec_version", "no_rec_version", "restart_requests",
    "no_auto_undo"};

}  // namespace

QString nomeOpzioneTransazione(int code) {
  // The range test also keeps out entry 0, a null pointer that makes index and code agree.
  return code >= 1 && code <= 20 ? QString::fromLatin1(kOpzioni[code]) : QString();
}

int codiceOpzioneTransazione(const QString& name) {
  // The match is exact: "NOWAIT" gives 0.
  for (int code = 1; code <= 20; ++code)
    if (name == QLatin1String(kOpzioni[code])) return code;
  return 0;
}

QStringList lineeTransazione(int options) {
  QStringList lines;
  for (int bit = 1; bit <= 20; ++bit)
    if (options & (1 << bit)) lines << "isc_tpb_" + nomeOpzioneTransazione(bit);
  return lines;
}
