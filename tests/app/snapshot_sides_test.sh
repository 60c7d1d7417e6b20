#!/usr/bin/env bash
# Every kind of side that is not a live directory (a snapshot file of either
# form, either form on standard input, another machine through dircomp and
# through find) with every matching tolerance, on either side, against the
# lists of the two live directories; a listing by find that the other
# machine forged; then what a snapshot is taken with:
# times past 2262, exclusions as sets and fewer of them, and a sub-tree that
# could not be read (the fault shim makes the directory unreadable, as a
# directory of another user is).
set -u
exe=$(realpath "$1")
sshd_script=$2
shim=$(realpath "$3")
tmp=$(mktemp -d)
cleanup() { "$sshd_script" stop "$tmp/sshd" >/dev/null 2>&1; rm -rf "$tmp"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

config=$("$sshd_script" start "$tmp/sshd") || {
  rc=$?
  [ $rc -eq 77 ] && { echo "SKIP: sshd cannot start here"; exit 77; }
  fail "starting sshd ($rc)"
}
ssh_cmd="ssh -F $config"
export HOME=$tmp/sshd/home
work=$tmp/work
run() { timeout 60 "$exe" --work "$work" "$@"; }

# Entries that only a tolerance matches: names in another letter case and in
# another Unicode form, times a second and an hour apart.
a=$tmp/a b=$tmp/b
mkdir -p "$a" "$b"
echo x >"$a/Foo.txt"; echo x >"$b/foo.txt"
echo y >"$a/cafe$(printf '\xcc\x81').txt"; echo y >"$b/caf$(printf '\xc3\xa9').txt"
echo z >"$a/plain"; echo z >"$b/plain"
echo s >"$a/second"; echo s >"$b/second"
echo h >"$a/hour"; echo h >"$b/hour"
touch -d '2020-01-01 00:00:00' "$a"/* "$b"/*
touch -d '2020-01-01 00:00:01' "$b/second"
touch -d '2020-01-01 01:00:00' "$b/hour"
for d in a b; do
  run snapshot "$tmp/$d" -o "$tmp/$d.db" || fail "snapshot $d to a file"
  run snapshot "$tmp/$d" -o - >"$tmp/$d.jsonl" || fail "snapshot $d to standard output"
done

# A side of each kind for directory D (a or b): the words, and what goes to
# standard input.
kinds=(sqlite jsonl stdin-sqlite stdin-jsonl remote-dircomp remote-find)
side_words() {
  case $1 in
    sqlite) side=("$tmp/$2.db") ;;
    jsonl) side=("$tmp/$2.jsonl") ;;
    stdin-sqlite | stdin-jsonl) side=(-) ;;
    remote-dircomp) side=(--ssh "$ssh_cmd" --remote-dircomp "$exe" "dircomp-test:$tmp/$2") ;;
    remote-find) side=(--ssh "$ssh_cmd" --remote-dircomp /nonexistent "dircomp-test:$tmp/$2") ;;
  esac
  case $1 in
    stdin-sqlite) input=$tmp/$2.db ;;
    stdin-jsonl) input=$tmp/$2.jsonl ;;
    *) input=/dev/null ;;
  esac
}

# Each tolerance, and the fields it takes effect with.
tolerances=(
  "--names nocase|"
  "--names nfc|"
  "--time-window 2|--fields name,size,date,time"
  "--ignore-hour-shift|--fields name,size,date,time"
)
for t in "${tolerances[@]}"; do
  read -ra tol <<<"${t%|*}"
  read -ra fields <<<"${t#*|}"
  expected=$(run compare --format csv "${fields[@]}" "${tol[@]}" "$a" "$b"); want=$?
  exact=$(run compare --format csv "${fields[@]}" "$a" "$b")
  [ "$exact" != "$expected" ] || fail "$t: the fixture does not need it"
  for k in "${kinds[@]}"; do
    side_words "$k" a
    out=$(run compare --format csv "${fields[@]}" "${tol[@]}" "${side[@]}" "$b" <"$input" 2>&1); rc=$?
    [ $rc -eq $want ] && [ "$out" = "$expected" ] || fail "$t, $k as side one: exit $rc: $out"
    side_words "$k" b
    # The side's options before both sides, its text last.
    opts=("${side[@]:0:${#side[@]}-1}")
    out=$(run compare --format csv "${fields[@]}" "${tol[@]}" "${opts[@]}" "$a" "${side[-1]}" \
      <"$input" 2>&1); rc=$?
    [ $rc -eq $want ] && [ "$out" = "$expected" ] || fail "$t, $k as side two: exit $rc: $out"
  done
done

# A listing by find that the other machine forged: names that leave the
# directory, sizes and times no file has. Each is refused with its reason.
fakebin=$tmp/fake-find-bin
mkdir -p "$fakebin"
cat >"$tmp/ssh-forged" <<SCRIPT
#!/bin/sh
[ "\$1" = -- ] && shift
dest=\$1; shift
exec $ssh_cmd -- "\$dest" "PATH=$fakebin:\\\$PATH \$1"
SCRIPT
chmod +x "$tmp/ssh-forged"
for forged in "a/b|1|1.0000000000|name with '/'" "..|1|1.0000000000|'..'" \
  "big|18446744073709551615|1.0000000000|size" "t|1|1e5|time"; do
  IFS='|' read -r name size time reason <<<"$forged"
  # Each record: the kind, then the fields' directives in the fields' order
  # (name, size, mode, time).
  cat >"$fakebin/find" <<SCRIPT
#!/bin/sh
printf '%s\0' -f '$name' '$size' 644 '$time' '' 0
SCRIPT
  chmod +x "$fakebin/find"
  out=$(run compare --ssh "$tmp/ssh-forged" --remote-dircomp /nonexistent "dircomp-test:$a" "$b" 2>&1); rc=$?
  [ $rc -eq 2 ] && printf '%s' "$out" | grep -q "$reason" || fail "forged find entry $name: $rc $out"
done

# Times past 2262 (and before the epoch): a snapshot agrees with its own
# unchanged directory, to the nanosecond.
far=$tmp/far
mkdir -p "$far"
echo f >"$far/future"; echo p >"$far/past"
touch -d '2300-01-01 00:00:00.123456789 UTC' "$far/future"
touch -d '1950-06-01 12:00:00.5 UTC' "$far/past"
[ "$(stat -c %Y "$far/future")" = 10413792000 ] || fail "the file system keeps no time past 2262"
run snapshot "$far" -o "$tmp/far.db" || fail "snapshot of far times"
run snapshot "$far" -o - >"$tmp/far.jsonl" || fail "snapshot of far times to standard output"
for s in "$tmp/far.db" "$tmp/far.jsonl"; do
  out=$(run compare --format csv "$s" "$far"); rc=$?
  [ $rc -eq 0 ] || fail "far times in $s: exit $rc: $out"
  printf '%s\n' "$out" | grep -q '^both,future,.*,2300-01-01,' || fail "far times in $s: $out"
done

# Exclusions: a set of patterns, and a snapshot taken with fewer of them.
t1=$tmp/t1 t2=$tmp/t2
mkdir -p "$t1/src/build" "$t1/build"
for f in keep x.tmp y.o src/main.c src/z.tmp build/out src/build/out; do echo "$f" >"$t1/$f"; done
cp -a "$t1/." "$t2/"
for f in keep x.tmp y.o src/z.tmp build/out; do echo changed >>"$t2/$f"; done
run snapshot -r --exclude '*.tmp' --exclude '*.o' "$t1" -o "$tmp/t1-two.db" || fail "snapshot -x twice"
run snapshot -r "$t1" -o - >"$tmp/t1-none.jsonl" || fail "snapshot -r"
wanted=(--exclude '*.o' --exclude 'build/' --exclude '*.tmp' --exclude '*.o')
expected=$(run compare -r --format csv "${wanted[@]}" "$t1" "$t2")
printf '%s\n' "$expected" | grep -q 'build' && fail "the exclusions leave build out: $expected"
for s in "$tmp/t1-two.db" "$tmp/t1-none.jsonl"; do
  out=$(run compare -r --format csv "${wanted[@]}" "$s" "$t2"); rc=$?
  [ $rc -eq 1 ] && [ "$out" = "$expected" ] || fail "more exclusions than $s: exit $rc: $out"
done
out=$(run compare -r --exclude '*.tmp' "$tmp/t1-two.db" "$t2" 2>&1); rc=$?
[ $rc -eq 2 ] && printf '%s' "$out" | grep -q -- "--exclude '\*.o'" || fail "fewer exclusions: $rc $out"

# A sub-tree that cannot be read: the snapshot holds the rest and says so
# (exit 2), and a comparison with it leaves that sub-tree out of the other
# side's lists too, naming it.
mkdir -p "$t1/src/locked" "$t2/src/locked"
echo l >"$t1/src/locked/inner"; echo other >"$t2/src/locked/inner"; echo new >"$t2/src/locked/new"
locked() { LD_PRELOAD=$shim ASAN_OPTIONS=verify_asan_link_order=0 DIRCOMP_FAULTS='getdents:EACCES:/src/locked' "$@"; }
locked timeout 60 "$exe" --work "$work" snapshot -r "$t1" -o "$tmp/t1-locked.db" 2>"$tmp/err"; rc=$?
[ $rc -eq 2 ] || fail "a snapshot with an unreadable sub-tree: exit $rc: $(cat "$tmp/err")"
grep -q "cannot read '$t1/src/locked'" "$tmp/err" || fail "the sub-tree not named: $(cat "$tmp/err")"
[ -s "$tmp/t1-locked.db" ] || fail "no snapshot written"
cat >"$tmp/dircomp-locked" <<SCRIPT
#!/bin/sh
LD_PRELOAD=$shim ASAN_OPTIONS=verify_asan_link_order=0 DIRCOMP_FAULTS='getdents:EACCES:/src/locked' exec "$exe" "\$@"
SCRIPT
chmod +x "$tmp/dircomp-locked"
expected=$(run compare -r --format csv "$t1" "$t2")
printf '%s\n' "$expected" | grep -q 'src/locked/new' || fail "the fixture differs inside the sub-tree"
for s in "$tmp/t1-locked.db" "--ssh|$ssh_cmd|--remote-dircomp|$tmp/dircomp-locked|dircomp-test:$t1"; do
  IFS='|' read -ra words <<<"$s"
  out=$(run compare -r --format csv "${words[@]}" "$t2" 2>"$tmp/err"); rc=$?
  [ $rc -eq 2 ] || fail "compare with ${words[-1]}: exit $rc: $(cat "$tmp/err")"
  grep -q "cannot read '.*src/locked'" "$tmp/err" || fail "${words[-1]}: not named: $(cat "$tmp/err")"
  printf '%s\n' "$out" | grep -q 'src/locked/' && fail "${words[-1]}: the sub-tree was compared: $out"
  # Everything else is as the live comparison has it.
  [ "$(printf '%s\n' "$out" | grep -v -e '^trouble,' -e 'src/locked/')" = \
    "$(printf '%s\n' "$expected" | grep -v -e '^trouble,' -e 'src/locked/')" ] ||
    fail "${words[-1]}: the rest differs: $out"
done
echo "snapshot sides: all passed"
