#!/usr/bin/env bash
# Checks the reach of ubsan.supp with a stand-in for WebKit:
#   ubsan_scope_test.sh PROGRAM SUPPRESSIONS
# without suppressions the library's release is reported (so the check below
# means something); with them it is not, and the same release in our own code
# still is.
set -uo pipefail
program=$1 supp=$2
run() { UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:$1" "$program" "$2" 2>&1; }
status=0
out=$(run "" library)
if [[ $out != *"runtime error"* ]]; then
  echo "no report for the library's release even without suppressions:"; echo "$out"; status=1
fi
out=$(run "suppressions=$supp" library)
if [[ $out != *"no report"* ]]; then
  echo "the library's release is reported despite the suppressions:"; echo "$out"; status=1
fi
out=$(run "suppressions=$supp" own)
if [[ $out != *"runtime error"* ]]; then
  echo "the suppressions hide a report in our own code:"; echo "$out"; status=1
fi
exit "$status"
