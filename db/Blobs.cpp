/*
 * Moves whole blobs between memory and the database piece by piece, with open, transfer and close
 * inside one fb::call.
 */
#include "db/Blobs.h"

#include <algorithm>

#include "db/FbHandles.h"

QByteArray readBlob(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction,
                    ISC_QUAD id) {
  return fb::call([&](Firebird::ThrowStatusWrapper* status) {
    QByteArray content;
    fb::Blob blob(attachment->openBlob(status, transaction, &id, 0, nullptr));
    char buffer[32768];
    for (;;) {
      unsigned length = 0;
      const int result = blob->getSegment(status, sizeof buffer, buffer, &length);
      // RESULT_SEGMENT means the buffer filled before the segment ended; the next call brings the
      // rest, so a 65535-byte segment arrives as 32768 and 32767.
      if (result == Firebird::IStatus::RESULT_OK || result == Firebird::IStatus::RESULT_SEGMENT)
        content.append(buffer, static_cast<int>(length));
      else
        break;
    }
    blob.close();
    return content;
  });
}

ISC_QUAD writeBlob(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction,
                   const QByteArray& content) {
  return fb::call([&](Firebird::ThrowStatusWrapper* status) {
    ISC_QUAD id{};
    fb::Blob blob(attachment->createBlob(status, transaction, &id, 0, nullptr));
    // The longest segment a 16-bit length can hold: 100000 bytes go as 65535 and 34465, while
    // empty content still makes a blob, without segments.
    constexpr qsizetype kSegment = 65535;
    for (qsizetype at = 0; at < content.size(); at += kSegment) {
      const auto length = static_cast<unsigned>(std::min(kSegment, content.size() - at));
      blob->putSegment(status, length, content.constData() + at);
    }
    blob.close();
    return id;
  });
}
