# Shared by the test scripts: counting, and a fresh work folder removed at
# the end (also when a test made parts of it read-only). Sourced, not run.
set -u
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
passes=0

pass() { passes=$((passes + 1)); }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() {  # check DESCRIPTION -- COMMAND...: passes when the command succeeds
  local what=$1
  shift 2
  if "$@" >"$work/check.out" 2>&1; then pass; else fail "$what: $(head -c 2000 "$work/check.out")"; fi
}
# A tool of the Debian packages scripts/setup.sh installs.
need() {
  command -v "$1" >/dev/null || { echo "FAIL: $1 is missing (Debian package $2; scripts/test installs it)"; exit 1; }
}
finish() {
  echo "$passes passed, $failures failed"
  [ "$failures" -eq 0 ]
}
