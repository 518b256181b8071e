// velarin-latency-relay: a relay on loopback that delays the data of every connection.
//
//   velarin-latency-relay TARGET_PORT DELAY_MS [TARGET_HOST [LISTEN_PORT]]
//
// Prints "RELAY_PORT=<port>" when it listens (on a free 127.0.0.1 port unless LISTEN_PORT is
// given), then relays to TARGET_HOST (default 127.0.0.1):TARGET_PORT, delaying the data by
// DELAY_MS in each direction (a decimal: 2.5 is 2,500 microseconds), until SIGTERM or SIGINT.
// On SIGUSR1, and once more when it stops, it prints what the clients sent so far as
//   RELAY_COUNTS connections=<accepted> open=<still relayed> client_chunks=<n> client_turns=<n>
//   server_chunks=<n> client_late_us=<n> server_late_us=<n>
// (a turn: a client's send after the server's data reached it; late: the microseconds past
// their due that the chunks of each side were passed on, summed; see LatencyRelay.h).
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "bench/relay/LatencyRelay.h"

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "set by signal handlers");
std::atomic<bool> wake = false;
std::atomic<bool> stopRequested = false;
std::atomic<bool> countsRequested = false;

void requestStop(int) {
  stopRequested = true;
  wake = true;
}

void requestCounts(int) {
  countsRequested = true;
  wake = true;
}

void onSignal(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

std::chrono::microseconds delayOf(const std::string& milliseconds) {
  std::size_t used = 0;
  const double value = std::stod(milliseconds, &used);
  if (used != milliseconds.size() || !(value >= 0) || value > 600000)
    throw std::invalid_argument("DELAY_MS must be a number of milliseconds: " + milliseconds);
  return std::chrono::microseconds(std::llround(value * 1000));
}

void printCounts(const LatencyRelay::Counts& counts) {
  const auto number = [](auto value) { return static_cast<unsigned long long>(value); };
  std::printf(
      "RELAY_COUNTS connections=%llu open=%llu client_chunks=%llu client_turns=%llu "
      "server_chunks=%llu client_late_us=%llu server_late_us=%llu\n",
      number(counts.connections), number(counts.open), number(counts.clientChunks),
      number(counts.clientTurns), number(counts.serverChunks),
      number(counts.clientLateness.count()), number(counts.serverLateness.count()));
  std::fflush(stdout);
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
    const std::chrono::microseconds delay = delayOf(argv[2]);
    const std::string host = argc > 3 ? argv[3] : "127.0.0.1";
    const auto listenPort = static_cast<std::uint16_t>(argc > 4 ? std::stoi(argv[4]) : 0);
    LatencyRelay relay(listenPort, host, targetPort, delay);
    onSignal(SIGTERM, requestStop);
    onSignal(SIGINT, requestStop);
    onSignal(SIGUSR1, requestCounts);
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("RELAY_PORT=%u\n", relay.port());
    std::fflush(stdout);
    while (!stopRequested) {
      relay.run(wake);
      wake = false;  // before the flags: a signal from here on wakes the next run at once
      if (countsRequested) {
        countsRequested = false;
        printCounts(relay.counts());
      }
    }
    printCounts(relay.counts());
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "velarin-latency-relay: %s\n", failure.what());
    return 1;
  }
  return 0;
}
