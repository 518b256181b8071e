#!/usr/bin/env python3
"""What a page fault costs on this machine, for reading getmail6's time beside the program's.

    page_fault_cost.py

getmail6 delivers every message from a child it forks for the purpose, so each message costs it
a fork of a 25 MB Python process and over a thousand page faults (the child's and the parent's
copies on write). Where a page fault is dear (some virtual machines), that is most of its time.
Prints two lines for eval, the microseconds of one fault on 25 MB of anonymous memory:
  FAULT_FIRST_TOUCH_US=   a page written for the first time
  FAULT_AFTER_FORK_US=    a page written by the parent after a fork (the best of five forks)
Standard library only.
"""
import mmap
import os
import time

PAGE = mmap.PAGESIZE
SIZE = 25 << 20


def touch(memory, value):
    """Writes one byte of every page; the seconds it took."""
    start = time.perf_counter()
    for offset in range(0, SIZE, PAGE):
        memory[offset] = value
    return time.perf_counter() - start


def main():
    pages = SIZE // PAGE
    memory = mmap.mmap(-1, SIZE, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
    first = touch(memory, 1)
    # What the loop costs without faults, to be taken off.
    loop = min(touch(memory, 2) for _ in range(3))
    after_fork = []
    for round_ in range(5):
        child = os.fork()
        if child == 0:
            os._exit(0)
        os.waitpid(child, 0)
        after_fork.append(touch(memory, 3 + round_))
    print("FAULT_FIRST_TOUCH_US=%.2f" % (1e6 * max(first - loop, 0) / pages))
    print("FAULT_AFTER_FORK_US=%.2f" % (1e6 * max(min(after_fork) - loop, 0) / pages))


if __name__ == "__main__":
    main()
