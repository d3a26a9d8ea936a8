#!/usr/bin/env bash
# The documented Slurm job array, run as a user runs it, on a one-node
# cluster this test sets up and takes down: munged, slurmctld and slurmd
# started by hand (no systemd) on ports and paths of their own, CPU binding
# by task affinity. The job script is taken from the documentation, with
# only its two folders changed; it shifts a small corpus, each file exactly
# once and bit for bit as the unsharded run; then a task that failed is run
# again and makes only what its part lacked.
#
# Usage: slurm_test.sh PATH-TO-TESSIVAR
# Needs root and Debian's slurm-wlm and munge.
set -euo pipefail

tessivar=$(realpath "$1")
here=$(cd "$(dirname "$0")/../.." && pwd)

fail() {
  echo "slurm_test: FAILED: $*" >&2
  exit 1
}

for tool in munged mungekey slurmctld slurmd sbatch squeue scontrol sox; do
  command -v "$tool" >/dev/null || fail "$tool is missing (Debian's slurm-wlm, munge, sox)"
done
[ "$(id -u)" -eq 0 ] || fail "the daemons run as root"

work=$(mktemp -d /tmp/tessivar-slurm.XXXXXX)
chmod 0700 "$work"
pids=()

stop_all() {
  local status=$?
  # Jobs first, while slurmd can still end their steps, then the daemons,
  # last started first.
  if [ -n "${SLURM_CONF:-}" ] && [ -f "$SLURM_CONF" ]; then
    scancel --full --quiet --user=root 2>/dev/null || true
    for _ in $(seq 50); do
      [ -z "$(squeue -h -o %i 2>/dev/null)" ] && break
      sleep 0.1
    done
  fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null || true
  done
  if [ "$status" -ne 0 ]; then
    for log in "$work"/*.log; do
      [ -f "$log" ] && { echo "--- $log (last lines)" >&2; tail -n 15 "$log" >&2; }
    done
  fi
  rm -rf "$work"
  exit "$status"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- the job script, as documented -------------------------------------------
# The shell block of the page (README or docs/) that holds "#SBATCH --array".
doc=$(grep -l -- '^#SBATCH --array' "$here/README.md" "$here"/docs/*.md 2>/dev/null | head -n 1 || true)
[ -n "$doc" ] || fail "no page of README.md and docs/ holds the job-array script"
# The script itself runs from its "#!" line; a block that writes it with a
# here-document ends it at the terminator.
awk '/^```/ { if (block) { if (text ~ /#SBATCH --array/) { printf "%s", text; exit } block = 0; text = "" }
              else block = 1; next }
     block { text = text $0 "\n" }' "$doc" |
  awk '/^#!/ { on = 1 } on && end != "" && $0 == end { exit } on { print }
       !on && match($0, /<<-?[\x27"]?[A-Za-z_]+/) { end = substr($0, RSTART, RLENGTH); gsub(/^<<-?[\x27"]?/, "", end) }' \
  >"$work/documented.sh"
grep -q '^#SBATCH --array' "$work/documented.sh" || fail "no job-array script in $doc"
grep -q '/shared/corpus' "$work/documented.sh" || fail "the script in $doc no longer reads /shared/corpus"
grep -q '/shared/shifted' "$work/documented.sh" || fail "the script in $doc no longer writes /shared/shifted"
sed -e "s|/shared/corpus|$work/corpus|g" -e "s|/shared/shifted|$work/shifted|g" "$work/documented.sh" >"$work/shift-corpus.sh"

# --- the cluster ---------------------------------------------------------------
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
ctld_port=$(free_port)
slurmd_port=$(free_port)
[ "$ctld_port" != "$slurmd_port" ] || slurmd_port=$(free_port)
host=$(hostname -s)
mkdir -p "$work/state" "$work/spool"

mungekey --create --keyfile="$work/munge.key" 2>/dev/null
munged --foreground --force --socket="$work/munge.socket" --key-file="$work/munge.key" \
  --pid-file="$work/munged.pid" --log-file="$work/munged.log" --seed-file="$work/munged.seed" \
  >"$work/munged.out" 2>&1 &
pids+=($!)

# The node as slurmd finds it (sockets, cores, memory), so that it is not
# drained for a mismatch.
hardware=$(slurmd -C | head -n 1 | sed 's/^NodeName=[^ ]* //')
export SLURM_CONF="$work/slurm.conf"
cat >"$SLURM_CONF" <<EOF
ClusterName=tessivar-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge.socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/affinity
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
SchedulerParameters=bf_interval=1
MpiDefault=none
ReturnToService=2
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
PlugStackConfig=$work/plugstack.conf
NodeName=$host NodeAddr=127.0.0.1 $hardware State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
: >"$work/plugstack.conf"

# The waits below are for events; their bounds are only for a daemon that
# never comes, so they are wide enough for a slow, loaded machine.
for _ in $(seq 1200); do [ -S "$work/munge.socket" ] && break; sleep 0.05; done
[ -S "$work/munge.socket" ] || fail "munged did not start"
slurmctld -D -i -f "$SLURM_CONF" >"$work/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" >"$work/slurmd.out" 2>&1 &
pids+=($!)
for _ in $(seq 1200); do
  state=$(sinfo -h -n "$host" -o %T 2>/dev/null || true)
  [ "$state" = idle ] && break
  sleep 0.1
done
[ "$state" = idle ] || fail "the node did not come up (state '$state')"

# --- the corpus and the run without shards ----------------------------------
mkdir "$work/corpus"
for n in $(seq 0 7); do
  # Short pieces of the bundled voice, at two rates, one in stereo.
  rate=$((n % 2 ? 16000 : 8000))
  channels=$((n == 5 ? 2 : 1))
  sox "$here/data/voice.wav" -r "$rate" -c "$channels" "$work/corpus/clip-$n.wav" trim "0.$n" 0.4
done
"$tessivar" process "$work/corpus" --out-dir "$work/whole" --pitch 150 --quiet

# A folder where one output goes makes that file's task fail; the others
# of its part are still made.
blocked=clip-3.wav
mkdir -p "$work/shifted/$blocked"

# Submits the script with sbatch's OPTIONS, waits for every task and prints
# each task's number and final state. (sbatch --wait polls at growing
# intervals, up to half a minute.)
run_array() {
  local job
  job=$(sbatch --parsable "$@" shift-corpus.sh) || fail "sbatch $* refused the script"
  for _ in $(seq 6000); do
    [ -z "$(squeue -h -j "$job" -o %i 2>/dev/null)" ] && break
    sleep 0.1
  done
  [ -z "$(squeue -h -j "$job" -o %i)" ] || fail "job $job still runs after 10 minutes"
  scontrol -o show job "$job" | sed -n 's/.* ArrayTaskId=\([0-9]*\) .* JobState=\([A-Z_]*\) .*/\1 \2/p'
}
unfinished() {
  grep -v ' COMPLETED$' <<<"$1" || true
}

cd "$work"
export PATH="$(dirname "$tessivar"):$PATH"
# One CPU a task: the documented 8 would never be granted on a small node.
states=$(run_array --cpus-per-task=1)
logs=("$work"/slurm-*_*.out)
[ "${#logs[@]}" -gt 1 ] || fail "no task logs (${logs[*]})"
[ "$(wc -l <<<"$states")" -eq "${#logs[@]}" ] || fail "${#logs[@]} task logs, but the tasks' states are: $states"

# Every output named once among the tasks' summary lines, none twice.
grep -ho -- "-> $work/shifted/[^:]*" "${logs[@]}" | sed 's|.*/||' | sort >"$work/written"
[ -z "$(uniq -d "$work/written")" ] || fail "written twice: $(uniq -d "$work/written" | tr '\n' ' ')"
ls "$work/whole" | grep -vx "$blocked" >"$work/expected"
diff -u "$work/expected" "$work/written" >&2 || fail "the tasks wrote other files than the unsharded run"
for name in $(cat "$work/expected"); do
  cmp -s "$work/whole/$name" "$work/shifted/$name" || fail "$name differs from the unsharded run"
done

# The failed task, found by its log, runs again once the folder is gone,
# with the same script: it makes the one missing file and leaves the rest.
failed_log=$(grep -l -- "$blocked" "${logs[@]}")
task=$(echo "$failed_log" | sed 's/.*_\([0-9]*\)\.out$/\1/')
rmdir "$work/shifted/$blocked"
files() { find "$work/shifted" -type f ! -name "$blocked" -printf '%i %T@ %s %f\n' | sort; }
files >"$work/before"
rm -f "${logs[@]}"
[ "$(unfinished "$states")" = "$task FAILED" ] ||
  fail "tasks that did not complete: $(unfinished "$states") (expected: $task FAILED)"
states=$(run_array --cpus-per-task=1 --array="$task")
[ "$states" = "$task COMPLETED" ] || fail "task $task run again: $states; $(cat "$work"/slurm-*_*.out)"
rerun=("$work"/slurm-*_"$task".out)
grep -q -- "-> $work/shifted/$blocked:" "${rerun[@]}" || fail "the rerun did not make $blocked: $(cat "${rerun[@]}")"
[ "$(grep -c -- '->' "${rerun[@]}")" -eq 1 ] || fail "the rerun made more than its missing file: $(cat "${rerun[@]}")"
cmp -s "$work/whole/$blocked" "$work/shifted/$blocked" || fail "$blocked differs from the unsharded run"
files | diff -u "$work/before" - >&2 || fail "the rerun touched finished files"
diff -u <(ls "$work/whole") <(ls -A "$work/shifted") >&2 || fail "the output folder holds other files than the run"
