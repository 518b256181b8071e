#!/usr/bin/env bash
# Builds what a mail server's bytes go through (POP3 framing, message reader, .eml writer) with
# AddressSanitizer and UndefinedBehaviorSanitizer in a tree of its own, build-sanitize/, and runs
# its tests, the thousands of generated damaged messages among them: any crash, leak or
# sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELARIN_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j"$(nproc)" --target mail_sanitized_tests
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS=suppressions=tests/mail/lsan.supp \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  QT_QPA_PLATFORM=offscreen \
  build-sanitize/tests/mail/mail_sanitized_tests --gtest_brief=1
