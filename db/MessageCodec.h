#pragma once
// The bytes of a statement's messages: the input message built from the parameter values, and
// a fetched row decoded into the column values. Text travels in the ANSI code page. Blobs are
// read and written through the statement, which knows their attachment and transaction.
#include <QByteArray>
#include <functional>
#include <vector>

#include "db/FbApi.h"
#include "db/SqlValues.h"

struct InputMessage {
  fb::Ref<Firebird::IMessageMetadata> metadata;
  std::vector<unsigned char> buffer;
};

using BlobWriter = std::function<ISC_QUAD(const QByteArray& content)>;
using BlobReader = std::function<QByteArray(ISC_QUAD id)>;

// The input message for a statement whose parameters are declared so: the i-th marker takes
// params[markers[i]]. Each value travels in the type it has and the server converts it to the
// column's; text or an integer for a BLOB goes into a new blob. On a connection of dialect 1 a
// date travels with its time. Raises EIBError when the statement declares another number of
// parameters.
InputMessage encodeParameters(Firebird::IMessageMetadata* declared,
                              const std::vector<TIBXSQLParam>& params,
                              const std::vector<int>& markers, int dialect,
                              const BlobWriter& writeBlob);

// Copies a fetched row, laid out as the statement's output says, into its fields (one for each
// column, named when prepared); BLOB columns are read whole.
void decodeRow(Firebird::IMessageMetadata* layout, const std::vector<unsigned char>& row,
               std::vector<TIBXSQLField>& fields, const BlobReader& readBlob);
