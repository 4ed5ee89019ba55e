# Sourced by the host checks: a JACK server on the dummy driver (no sound
# card), 48 kHz, 256-frame periods, private to the calling script.
#   start_dummy_jack NAME LOG   sets JACK_DEFAULT_SERVER and jack_pid; waits until it answers
start_dummy_jack() {
  export JACK_DEFAULT_SERVER="$1-$$"
  jackd --no-realtime -d dummy -r 48000 -p 256 >"$2" 2>&1 &
  jack_pid=$!
  for _ in $(seq 50); do
    jack_lsp >/dev/null 2>&1 && return 0
    sleep 0.1
  done
}
