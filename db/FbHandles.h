#pragma once
// Typed owners of the client library's interfaces whose end is a call to the server that may
// fail: an attachment ends by detaching, a transaction by commit or rollback, a statement by
// being freed, a result set or a blob by being closed. The ending call reports its failure as
// EIBError and leaves the interface with its owner; on success the client library has released
// the interface itself. Whatever an owner still holds when it goes is released without a call
// to the server, which then ends it on its own (a transaction rolls back, an attachment is
// dropped): a destructor never throws.
#include <utility>

#include "db/FbApi.h"

namespace fb {

template <typename T>
class Handle {
 public:
  Handle() = default;
  explicit Handle(T* handle) : ref_(handle) {}

  T* get() const { return ref_.get(); }
  T* operator->() const { return ref_.get(); }
  explicit operator bool() const { return static_cast<bool>(ref_); }
  // Lets go of the interface without calling the server (after its ending call failed).
  void reset() { ref_.reset(); }

 protected:
  // Runs the ending call; the reference is gone only when it succeeded.
  template <typename End>
  void end(End&& call) {
    if (!ref_) return;
    fb::call(
        [&](Firebird::ThrowStatusWrapper* status) { std::forward<End>(call)(ref_.get(), status); });
    (void)ref_.release();  // released by the client library together with the successful end
  }
  // Forgets the interface without touching the client library at all.
  void forget() { (void)ref_.release(); }

 private:
  Ref<T> ref_;
};

class Attachment : public Handle<Firebird::IAttachment> {
 public:
  using Handle::Handle;
  void detach() {
    end([](Firebird::IAttachment* a, Firebird::ThrowStatusWrapper* s) { a->detach(s); });
  }
  // At process exit the client library may already be shut down: the attachment is dropped
  // with the process instead.
  void abandon() { forget(); }
};

class Transaction : public Handle<Firebird::ITransaction> {
 public:
  using Handle::Handle;
  void commit() {
    end([](Firebird::ITransaction* t, Firebird::ThrowStatusWrapper* s) { t->commit(s); });
  }
  void rollback() {
    end([](Firebird::ITransaction* t, Firebird::ThrowStatusWrapper* s) { t->rollback(s); });
  }
  // Not an end: the transaction goes on.
  void commitRetaining() {
    fb::call([&](Firebird::ThrowStatusWrapper* s) { get()->commitRetaining(s); });
  }
  // At process exit, as for an attachment.
  void abandon() { forget(); }
};

class Statement : public Handle<Firebird::IStatement> {
 public:
  using Handle::Handle;
  void free() {
    end([](Firebird::IStatement* st, Firebird::ThrowStatusWrapper* s) { st->free(s); });
  }
  // At process exit, as for an attachment.
  void abandon() { forget(); }
};

class ResultSet : public Handle<Firebird::IResultSet> {
 public:
  using Handle::Handle;
  // At process exit, as for an attachment.
  void abandon() { forget(); }
  void close() {
    end([](Firebird::IResultSet* r, Firebird::ThrowStatusWrapper* s) { r->close(s); });
  }
};

class Blob : public Handle<Firebird::IBlob> {
 public:
  using Handle::Handle;
  void close() {
    end([](Firebird::IBlob* b, Firebird::ThrowStatusWrapper* s) { b->close(s); });
  }
};

}  // namespace fb
