#pragma once
// The protocols a mailbox test runs over, for tables whose cases hold for POP3 and IMAP alike:
// ::testing::Combine(cases, kMailProtocols), and the protocol's name in the test's name.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

#include "mail/MailboxSettings.h"

inline const auto kMailProtocols = ::testing::Values(TMailProtocol::Pop3, TMailProtocol::Imap);

inline std::string protocolName(TMailProtocol protocol) {
  return protocol == TMailProtocol::Imap ? "Imap" : "Pop3";
}

inline void PrintTo(TMailProtocol protocol, std::ostream* out) {
  *out << protocolName(protocol);
}

// The name of a case of a table run over the protocols: "<case>_<protocol>".
struct CaseAndProtocolName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return std::string(std::get<0>(info.param).name) + '_' + protocolName(std::get<1>(info.param));
  }
};
