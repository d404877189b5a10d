# Sourced by the window benchmarks that run against the local stack: starts
# devstack/server.mjs with its run folder in "$run/stack" (the caller makes
# $run and stops $stack on exit), waits until it is ready and gives $info
# (its devstack.json), `field NAME` and `write_app_resources FOLDER`
# (scripts/stack-resources.sh).
DEVSTACK_RUN_DIR="$run/stack" node "$root/devstack/server.mjs" >"$run/stack.log" 2>&1 &
stack=$!
for _ in $(seq 1 200); do [ -s "$run/stack/devstack.json" ] && break; sleep 0.05; done
info="$run/stack/devstack.json"
[ -s "$info" ] || { cat "$run/stack.log" >&2; echo "the local stack did not start" >&2; exit 1; }
source "$root/scripts/stack-resources.sh"
