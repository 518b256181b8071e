// velarin-latency-relay: a relay on loopback that delays the data of every connection.
//
//   velarin-latency-relay TARGET_PORT DELAY_MS [TARGET_HOST [LISTEN_PORT]]
//
// Prints "RELAY_PORT=<port>" when it listens (on a free 127.0.0.1 port unless LISTEN_PORT is
// given), then relays to TARGET_HOST (default 127.0.0.1):TARGET_PORT, delaying the data by
// DELAY_MS in each direction, until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include "bench/relay/LatencyRelay.h"

namespace {

volatile bool stopRequested = false;

void requestStop(int) {
  stopRequested = true;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: velarin-latency-relay TARGET_PORT DELAY_MS [TARGET_HOST [LISTEN_PORT]]\n");
    return 2;
  }
  try {
    const auto targetPort = static_cast<std::uint16_t>(std::stoi(argv[1]));
    const std::chrono::milliseconds delay(std::stoi(argv[2]));
    const std::string host = argc > 3 ? argv[3] : "127.0.0.1";
    const auto listenPort = static_cast<std::uint16_t>(argc > 4 ? std::stoi(argv[4]) : 0);
    LatencyRelay relay(listenPort, host, targetPort, delay);
    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("RELAY_PORT=%u\n", relay.port());
    std::fflush(stdout);
    relay.run(stopRequested);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "velarin-latency-relay: %s\n", failure.what());
    return 1;
  }
  return 0;
}
