# Shared by scripts/test and scripts/sanitize (sourced, not run): the
# services the tests need, ctest and the whole widget programs with their
# results counted, and the closing summary.
#
# After `testenv_start WORK`: a private Dovecot on 127.0.0.1 (its settings
# exported), a virtual X display on a free number (VARN_TEST_DISPLAY), a
# private XDG_RUNTIME_DIR where none is set. testenv_stop ends what it started.
# Under CI (CI=true) a missing Dovecot or display fails the run, and so does a
# test that skipped for want of one.

testenv_passed=0
testenv_failed=0
testenv_skipped=0
testenv_failures=()
testenv_failure_details=()
testenv_ci_skips=()
testenv_work=""
testenv_xvfb_pid=""

testenv_ci() { [ "${CI:-}" = true ]; }

testenv_start() {
  testenv_work=$1
  mkdir -p "$testenv_work"
  # Qt wants a private runtime folder; a CI shell has none.
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR="$testenv_work/xdg-runtime"
    mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  fi

  # The private Dovecot for the tests that read real mailboxes.
  if [ -x tests/servers/dovecot.sh ] && tests/servers/dovecot.sh start "$testenv_work/dovecot"; then
    set -a
    # shellcheck disable=SC1091
    . "$testenv_work/dovecot/env"
    set +a
    export VARN_REQUIRE_DOVECOT=1
  elif testenv_ci; then
    echo "tests: the private Dovecot did not start; CI needs it" >&2
    return 1
  else
    echo "tests: no private Dovecot; the tests that read a real mailbox skip" >&2
  fi

  # A virtual X display for the tests that need a real one (global hotkeys).
  # Xvfb takes a free display number itself and writes it to the given file
  # descriptor once it accepts connections.
  if command -v Xvfb >/dev/null; then
    local fifo="$testenv_work/xvfb-display" number=""
    rm -f "$fifo"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >"$testenv_work/xvfb.log" 2>&1 &
    testenv_xvfb_pid=$!
    # The read ends when Xvfb writes the number, or with nothing when it dies.
    read -r -t 30 number <"$fifo" || true
    rm -f "$fifo"
    if [[ $number =~ ^[0-9]+$ ]]; then
      export VARN_TEST_DISPLAY=":$number"
      export VARN_REQUIRE_DISPLAY=1
      echo "tests: virtual display $VARN_TEST_DISPLAY"
    else
      cat "$testenv_work/xvfb.log" >&2 || true
      kill "$testenv_xvfb_pid" 2>/dev/null || true
      testenv_xvfb_pid=""
    fi
  fi
  if [ -z "${VARN_TEST_DISPLAY:-}" ]; then
    if testenv_ci; then
      echo "tests: no virtual display (Xvfb); CI needs one" >&2
      return 1
    fi
    echo "tests: no virtual display (Xvfb); the tests that need one skip" >&2
  fi
}

testenv_stop() {
  if [ -n "$testenv_work" ] && [ -x tests/servers/dovecot.sh ] && [ -d "$testenv_work/dovecot" ]; then
    tests/servers/dovecot.sh stop "$testenv_work/dovecot" || true
  fi
  if [ -n "$testenv_xvfb_pid" ]; then kill "$testenv_xvfb_pid" 2>/dev/null || true; fi
}

# Reads a ctest JUnit file: adds its passed, failed and skipped tests to the
# counts and notes the skipped ones whose reason is a missing Dovecot or
# display (gtest prints the reason on the line after "Skipped").
testenv_count_junit() {  # label junit-file
  local label=$1 file=$2 p f s
  if [ ! -s "$file" ]; then
    echo "tests: $label: ctest wrote no results" >&2
    testenv_failed=$((testenv_failed + 1))
    testenv_failures+=("$label: no results")
    return
  fi
  p=$(grep -c '<testcase .*status="run"' "$file" || true)
  f=$(grep -c '<testcase .*status="fail"' "$file" || true)
  s=$(grep -c '<testcase .*status="\(notrun\|disabled\)"' "$file" || true)
  testenv_passed=$((testenv_passed + p))
  testenv_failed=$((testenv_failed + f))
  testenv_skipped=$((testenv_skipped + s))
  echo "tests: $label: $p passed, $f failed, $s skipped"
  local name
  while IFS= read -r name; do
    [ -n "$name" ] && testenv_failures+=("$label: $name")
  done < <(sed -n 's/.*<testcase name="\([^"]*\)".*status="fail".*/\1/p' "$file")
  # What each failed test printed of its failures, for the closing lines:
  # its name and output, unescaped, each ended by a NUL.
  local out
  while IFS= read -r -d '' name && IFS= read -r -d '' out; do
    testenv_failure_details+=("-- $label: $name
$(testenv_failure_excerpt <<<"$out")")
  done < <(awk '
    function unescape(t) {
      gsub(/&lt;/, "<", t); gsub(/&gt;/, ">", t); gsub(/&quot;/, "\"", t); gsub(/&amp;/, "\\&", t); return t }
    /<testcase / { failed = ($0 ~ /status="fail"/); out = 0
                   match($0, /name="[^"]*"/); name = substr($0, RSTART + 6, RLENGTH - 7) }
    failed && /<system-out>/ { out = 1; text = ""; sub(/.*<system-out>/, "") }
    failed && out {
      line = $0; last = sub(/<\/system-out>.*/, "", line)
      text = text unescape(line) "\n"
      if (last) { printf "%s%c%s%c", name, 0, text, 0; out = 0; failed = 0 } }' "$file")
  while IFS= read -r name; do
    [ -n "$name" ] && testenv_ci_skips+=("$label: $name")
  done < <(awk '
    /<testcase / { match($0, /name="[^"]*"/); name = substr($0, RSTART + 6, RLENGTH - 7)
                   skipped = ($0 ~ /status="(notrun|disabled)"/); after = 0 }
    skipped && after && tolower($0) ~ /dovecot|display/ { print name; skipped = 0 }
    { after = ($0 ~ /: Skipped$/) }' "$file")
}

# ctest over a build folder with the given extra arguments; its results counted.
testenv_ctest() {  # label build-dir ctest-args...
  local label=$1 dir=$2
  shift 2
  local junit="$testenv_work/junit-${label//[^A-Za-z0-9_.-]/_}.xml"
  rm -f "$junit"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j"$(nproc)" --timeout 900 \
    --output-junit "$junit" "$@" || true
  testenv_count_junit "$label" "$junit"
}

# Every widget test program once more as one whole process, so that a test
# that passes only when it runs alone fails here. Counts tests, not programs.
testenv_whole_programs() {  # build-dir
  local dir=$1 root src name log p f s
  root=$(pwd)
  echo "== widget test programs, each run whole"
  for src in tests/ui/test_*.cpp; do
    name=$(basename "$src" .cpp)
    log="$testenv_work/whole-$name.log"
    env VARN_SOURCE_DIR="$root" VARN_TEST_DATA="$root/tests/data" VARN_BINARY_DIR="$root/$dir" \
      QT_QPA_PLATFORM=offscreen timeout 900 "$dir/tests/$name" --gtest_brief=1 >"$log" 2>&1
    local rc=$?
    p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$log" | tail -n 1)
    f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below.*/\1/p' "$log" | tail -n 1)
    s=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?[,.].*/\1/p' "$log" | tail -n 1)
    p=${p:-0} f=${f:-0} s=${s:-0}
    if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi  # a crash or a time-out: no summary
    if [ $((p + f + s)) -eq 0 ]; then f=1; fi             # ran no test at all
    echo "-- $name: $p passed, $f failed, $s skipped"
    testenv_passed=$((testenv_passed + p))
    testenv_failed=$((testenv_failed + f))
    testenv_skipped=$((testenv_skipped + s))
    if [ "$f" -gt 0 ]; then
      cat "$log"
      echo "$name failed when run whole (exit $rc)"
      testenv_failures+=("whole: $name")
      testenv_failure_details+=("-- whole: $name (exit $rc)
$(testenv_failure_excerpt <"$log")")
    fi
    while IFS= read -r reason; do
      testenv_ci_skips+=("whole: $name: $reason")
    done < <(awk 'after && tolower($0) ~ /dovecot|display/ { print } { after = ($0 ~ /: Skipped$/) }' "$log")
  done
}

# The lines a failed test printed of its failures, from its output on
# standard input: each failure line with the 12 after it (60 lines at most),
# or, where it printed none (a crash, a time-out), its last 20 lines. Kept
# for the closing lines: a long run's log is often read from its end only.
testenv_failure_excerpt() {
  awk '/: Failure$|^\[  FAILED  \] [A-Za-z_]/ { left = 13 }
       left > 0 && shown < 60 { print; --left; ++shown }
       { tail[n++ % 20] = $0 }
       END { if (!shown) for (i = (n > 20 ? n - 20 : 0); i < n; ++i) print tail[i % 20] }'
}

# The closing lines; returns non-zero when a test failed, or when under CI a
# test skipped for want of Dovecot or a display.
testenv_summary() {
  local status=0 x
  if [ "${#testenv_failures[@]}" -gt 0 ]; then
    echo "== failed"
    for x in "${testenv_failures[@]}"; do echo "  $x"; done
    # The failures themselves, of the first ten tests.
    local shown=0
    for x in "${testenv_failure_details[@]}"; do
      if [ "$shown" -eq 10 ]; then
        echo "-- (and $((${#testenv_failure_details[@]} - shown)) more, above)"
        break
      fi
      echo "$x"
      shown=$((shown + 1))
    done
    status=1
  fi
  if [ "${#testenv_ci_skips[@]}" -gt 0 ]; then
    echo "== skipped for want of Dovecot or a display"
    for x in "${testenv_ci_skips[@]}"; do echo "  $x"; done
    if testenv_ci; then
      echo "tests: CI needs these tests to run"
      status=1
    fi
  fi
  [ "$testenv_failed" -eq 0 ] || status=1
  echo "tests: $testenv_passed passed, $testenv_failed failed, $testenv_skipped skipped"
  return "$status"
}
