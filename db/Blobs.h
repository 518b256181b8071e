#pragma once
// Blobs of a statement's messages, read and written whole in the statement's transaction.
#include <QByteArray>

#include "db/FbApi.h"

QByteArray readBlob(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction,
                    ISC_QUAD id);
// A new blob with that content; its id goes into the message.
ISC_QUAD writeBlob(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction,
                   const QByteArray& content);
