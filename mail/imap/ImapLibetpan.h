#pragma once
// libetpan's IMAP structures as the session's files use them: owners that free them on every way
// out, the budget of an ordinary answer, and the IMAP syntax the session writes itself.
#include <libetpan/libetpan.h>

#include <QByteArray>
#include <memory>

namespace imapwire {

// What the answer to a command may hold besides message bodies: greetings, capability lists,
// folder lists and tagged answers are short; a larger one is no IMAP server's.
inline constexpr qint64 kAnswerBudget = 1024 * 1024;

template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* value) const { Free(value); }
};
template <typename T, void (*Free)(T*)>
using Owner = std::unique_ptr<T, Freer<T, Free>>;

using SetOwner = Owner<mailimap_set, mailimap_set_free>;
using FetchTypeOwner = Owner<mailimap_fetch_type, mailimap_fetch_type_free>;
using FetchListOwner = Owner<clist, mailimap_fetch_list_free>;
using ListResultOwner = Owner<clist, mailimap_list_result_free>;
using CapabilityOwner = Owner<mailimap_capability_data, mailimap_capability_data_free>;
using SearchResultOwner = Owner<clist, mailimap_search_result_free>;
using SearchKeyOwner = Owner<mailimap_search_key, mailimap_search_key_free>;
using NamespaceOwner = Owner<mailimap_namespace_data, mailimap_namespace_data_free>;
using MyRightsOwner = Owner<mailimap_acl_myrights_data, mailimap_acl_myrights_data_free>;

// An astring as IMAP writes it: an atom when it is one, else a quoted string.
QByteArray astring(const QByteArray& text);

}  // namespace imapwire
