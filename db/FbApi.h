#pragma once
// Access to Firebird's object-oriented API: the master, utility and dispatcher interfaces,
// status objects that clean up after themselves, and the translation of the server's errors
// into EIBError.
#include <firebird/Interface.h>

#include <QByteArray>
#include <QString>
#include <memory>
#include <utility>

#include "db/IBError.h"

namespace fb {

Firebird::IMaster* master();
Firebird::IUtil* util();
// The dispatcher: a plain path opens embedded (Engine12), "host:path" through a server.
Firebird::IProvider* provider();

// A status vector that throws FbException on errors and is disposed on scope exit.
class Status {
 public:
  Status() : wrapper_(master()->getStatus()) {}
  ~Status() { wrapper_.dispose(); }
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;
  Firebird::ThrowStatusWrapper* get() { return &wrapper_; }

 private:
  Firebird::ThrowStatusWrapper wrapper_;
};

// The server's whole message for a status vector.
QString formatStatus(const Firebird::IStatus* status);
// A server's message on one line, for a detail line: its continuation lines (which begin with
// "-") joined by " - ".
QString oneLine(const QString& message);
[[noreturn]] void raise(const Firebird::FbException& error);

// Runs f with a fresh throwing status and turns any Firebird error into EIBError.
template <typename F>
auto call(F&& f) {
  Status status;
  try {
    return std::forward<F>(f)(status.get());
  } catch (const Firebird::FbException& error) {
    raise(error);
  }
}

// Owns a disposable interface (builders, metadata builders).
struct Disposer {
  template <typename T>
  void operator()(T* handle) const {
    if (handle) handle->dispose();
  }
};
template <typename T>
using Owned = std::unique_ptr<T, Disposer>;

// Holds one reference of a reference-counted interface (metadata, metadata builders).
struct Releaser {
  template <typename T>
  void operator()(T* handle) const {
    if (handle) handle->release();
  }
};
template <typename T>
using Ref = std::unique_ptr<T, Releaser>;

// File names and connection strings as the client library expects them.
QByteArray connectionString(const QString& name);
// A plain path ("/dati/a.fdb", "C:\\Dati\\a.fdb") that the engine opens in-process, as opposed to
// "host:path" or "host/port:path", which goes through a server.
bool isLocalPath(const QString& name);

}  // namespace fb
