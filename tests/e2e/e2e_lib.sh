# Helpers that the end-to-end shell tests source.

# Polls a condition every 50 ms, at most $1 seconds; false when it never held.
within() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.05
  done
}
