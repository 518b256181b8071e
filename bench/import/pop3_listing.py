#!/usr/bin/env python3
"""How long the POP3 server alone takes to answer what a run on a kept mailbox asks of it.

    pop3_listing.py PORT USER PASSWORD [RUNS]

A bare client logs in, asks STAT, LIST and UIDL and quits, RUNS times (default 3); prints the
median in seconds. A kept mailbox's second run asks for the same listings before it reads its
memory of seen messages: what grows with the mailbox on the server's side is this, and the
program's own share is what is left of its time. Standard library only.
"""
import poplib
import statistics
import sys
import time


def session(port, user, password):
    start = time.perf_counter()
    client = poplib.POP3("127.0.0.1", port)
    client.user(user)
    client.pass_(password)
    count, _ = client.stat()
    listed = client.list()[1]
    uids = client.uidl()[1]
    client.quit()
    if len(listed) != count or len(uids) != count:
        sys.exit(f"the server listed {len(listed)} and {len(uids)} of {count} messages")
    return time.perf_counter() - start


def main():
    port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    print(f"{statistics.median(session(port, user, password) for _ in range(runs)):.3f}")


if __name__ == "__main__":
    main()
