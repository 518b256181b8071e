#!/usr/bin/env python3
"""Times how an IMAP server takes the removal of imported messages, one UID EXPUNGE per message
against one per batch, with and without a UID COPY to a target folder first.

    expunge.py --server NAME --port PORT --user USER --password PASSWORD COUNT...

For every COUNT and every mode the folder INBOX is filled with COUNT small messages by APPEND
(not timed), then the removal is timed from the first command to the last answer:
  each        per message: UID STORE +FLAGS.SILENT (\\Deleted) and UID EXPUNGE of that UID,
              sent together (pipelined) and both answers read before the next message
  batch       per message: UID STORE +FLAGS.SILENT (\\Deleted), its answer awaited; every
              BATCH messages (and after the last) one UID EXPUNGE of those UIDs
  copy+each   UID COPY to the target folder, its answer awaited, then as "each"
  copy+batch  UID COPY to the target folder, its answer awaited, then as "batch"
The target folder is the personal namespace's prefix followed by "Importati", emptied (deleted
and created again) before each copy mode. After each mode INBOX must be empty and the target
must hold COUNT messages, or the run stops.
One line per (COUNT, mode) on standard output: server, count, mode, seconds, ms per message.
Standard library only.
"""

import argparse
import re
import socket
import sys
import time

BATCH = 50
MODES = ("each", "batch", "copy+each", "copy+batch")


class ImapError(Exception):
    pass


class Imap:
    """A plain IMAP4rev1 client that can have several commands in flight."""

    def __init__(self, host, port, timeout=600):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.file = self.sock.makefile("rb")
        self.counter = 0
        self.greeting = self.read_response()

    def close(self):
        self.file.close()
        self.sock.close()

    def read_response(self):
        """One response, with any literals it carries folded into it."""
        line = self.file.readline()
        if not line:
            raise ImapError("the server closed the connection")
        while True:
            match = re.search(rb"\{(\d+)\}\r\n$", line)
            if not match:
                return line.rstrip(b"\r\n").decode("utf-8", "replace")
            line += self.file.read(int(match.group(1)))
            line += self.file.readline()

    def send(self, command):
        """Sends a command without waiting; returns its tag."""
        self.counter += 1
        tag = "b%04d" % self.counter
        self.sock.sendall(("%s %s\r\n" % (tag, command)).encode())
        return tag

    def wait(self, tags):
        """Reads until every tag has completed; fails on any completion other than OK."""
        pending = set(tags)
        untagged = []
        while pending:
            line = self.read_response()
            tag, _, rest = line.partition(" ")
            if tag in pending:
                pending.discard(tag)
                if not rest.startswith("OK"):
                    raise ImapError("%s: %s" % (tag, rest))
            elif tag == "*":
                untagged.append(line)
        return untagged

    def run(self, command):
        return self.wait([self.send(command)])

    def try_run(self, command):
        try:
            self.run(command)
            return True
        except ImapError:
            return False

    def append(self, folder, message):
        tag = self.send("APPEND %s {%d}" % (quote(folder), len(message)))
        line = self.read_response()
        if not line.startswith("+"):
            raise ImapError("APPEND refused: " + line)
        self.sock.sendall(message + b"\r\n")
        self.wait([tag])

    def uids(self):
        found = []
        for line in self.run("UID SEARCH ALL"):
            if line.upper().startswith("* SEARCH"):
                found += [int(n) for n in line.split()[2:]]
        return sorted(found)

    def messages(self, folder):
        for line in self.run("STATUS %s (MESSAGES)" % quote(folder)):
            match = re.search(r"MESSAGES (\d+)", line, re.IGNORECASE)
            if match:
                return int(match.group(1))
        raise ImapError("no STATUS answer for " + folder)

    def personal_prefix(self):
        """The prefix of the first personal namespace ("" when the server has no NAMESPACE)."""
        try:
            lines = self.run("NAMESPACE")
        except ImapError:
            return ""
        for line in lines:
            match = re.match(r'\* NAMESPACE \(\("([^"]*)"', line, re.IGNORECASE)
            if match:
                return match.group(1)
        return ""


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def uid_set(uids):
    """The UIDs as an IMAP sequence set of ranges: 3,5:9."""
    parts, start, last = [], None, None
    for uid in uids:
        if start is not None and uid == last + 1:
            last = uid
            continue
        if start is not None:
            parts.append(str(start) if start == last else "%d:%d" % (start, last))
        start = last = uid
    if start is not None:
        parts.append(str(start) if start == last else "%d:%d" % (start, last))
    return ",".join(parts)


def message(n):
    body = "Messaggio di prova numero %d.\r\n" % n
    return (
        "From: Mittente <mittente@example.com>\r\n"
        "To: Ufficio <ufficio@example.com>\r\n"
        "Subject: Prova %d\r\n"
        "Date: Mon, 02 Jan 2023 10:%02d:00 +0100\r\n"
        "Message-ID: <expunge-%d@example.com>\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "\r\n" % (n, n % 60, n) + body * 8
    ).encode()


def remove(imap, uids, mode, target):
    copy = mode.startswith("copy+")
    batched = mode.endswith("batch")
    waiting = []
    for uid in uids:
        if copy:
            imap.run("UID COPY %d %s" % (uid, quote(target)))
        store = "UID STORE %d +FLAGS.SILENT (\\Deleted)" % uid
        if batched:
            imap.run(store)
            waiting.append(uid)
            if len(waiting) == BATCH:
                imap.run("UID EXPUNGE " + uid_set(waiting))
                waiting = []
        else:
            imap.wait([imap.send(store), imap.send("UID EXPUNGE %d" % uid)])
    if waiting:
        imap.run("UID EXPUNGE " + uid_set(waiting))


def measure(imap, count, mode, target):
    imap.run("SELECT INBOX")
    if imap.uids():
        raise ImapError("INBOX is not empty before the run")
    for n in range(count):
        imap.append("INBOX", message(n))
    if copy_mode(mode):
        imap.try_run("DELETE %s" % quote(target))
        imap.run("CREATE %s" % quote(target))
    imap.run("SELECT INBOX")
    uids = imap.uids()
    if len(uids) != count:
        raise ImapError("INBOX holds %d messages, not %d" % (len(uids), count))
    start = time.perf_counter()
    remove(imap, uids, mode, target)
    seconds = time.perf_counter() - start
    if imap.uids():
        raise ImapError("%s left messages in INBOX" % mode)
    if copy_mode(mode) and imap.messages(target) != count:
        raise ImapError("%s: the target does not hold %d messages" % (mode, count))
    return seconds


def copy_mode(mode):
    return mode.startswith("copy+")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--modes", default=",".join(MODES))
    parser.add_argument("counts", type=int, nargs="+")
    args = parser.parse_args()

    imap = Imap(args.host, args.port)
    imap.run("LOGIN %s %s" % (quote(args.user), quote(args.password)))
    target = imap.personal_prefix() + "Importati"
    for count in args.counts:
        for mode in args.modes.split(","):
            seconds = measure(imap, count, mode, target)
            print("%s\t%d\t%s\t%.3f\t%.2f" % (args.server, count, mode, seconds,
                                             1000 * seconds / count), flush=True)
    imap.try_run("DELETE %s" % quote(target))
    imap.run("LOGOUT")
    imap.close()


if __name__ == "__main__":
    try:
        main()
    except (ImapError, OSError) as error:
        print("expunge.py: %s" % error, file=sys.stderr)
        sys.exit(1)
