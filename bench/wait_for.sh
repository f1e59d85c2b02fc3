# Sourced by the bench scripts that start the program and the fakes in the background and read
# their announced addresses from their output files.

# wait_for FILE PATTERN: the first match of a sed pattern in a growing output file.
wait_for() {
  for _ in $(seq 1 500); do
    local v
    v="$(sed -n "$2" "$1" 2>/dev/null | head -1)"
    if [[ -n "$v" ]]; then echo "$v"; return 0; fi
    sleep 0.02
  done
  echo "timed out waiting in $1" >&2
  return 1
}
