#!/usr/bin/env bash
# Motlin's one entry point: installs what is missing, builds, and runs the program, the tests or the
# benchmarks, or makes the Debian package.
# Usage: ./motlin.sh run | test | bench | sanitize | fuzz SECONDS [RUNS] | package
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libqt6opengl6-dev qt6-charts-dev libgl-dev libx11-dev
  libqt6svg6 fonts-liberation xvfb xauth
  clang-14 libclang-rt-14-dev
  libsystemd-dev nlohmann-json3-dev socat jq
  libmosquitto-dev mosquitto mosquitto-clients openssl python3-jinja2
)

# Only the package command needs these.
PACKAGE_TOOLS=(lintian appstream man-db dpkg-dev)

install_deps() {
  local missing=()
  for p in "${PACKAGES[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if ((${#missing[@]})); then
    echo "motlin: installing ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

jobs() { nproc 2>/dev/null || echo 2; }

configure() {
  local dir=$1 type=$2
  shift 2
  # ccache, where a developer has it, makes rebuilds in several work trees cheap; CI builds without.
  if command -v ccache >/dev/null 2>&1; then
    set -- -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@"
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$ROOT")}"
  fi
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
}

configure_build() {
  configure "$@"
  cmake --build "$1" -j "$(jobs)"
}

cmd=${1:-}
case "$cmd" in
  test)
    install_deps
    configure_build build Debug
    export QT_QPA_PLATFORM=offscreen
    ctest --test-dir build --output-on-failure -j "$(jobs)"
    ;;
  sanitize)
    # The core under ASan+UBSan, the window under ASan.
    install_deps
    export QT_QPA_PLATFORM=offscreen
    configure_build build-asan Debug -DMOTLIN_SANITIZE=ON -DMOTLIN_BUILD_APP=OFF
    ctest --test-dir build-asan --output-on-failure -j "$(jobs)"
    if [ -d app ]; then
      configure_build build-asan-app Debug -DMOTLIN_SANITIZE_ADDRESS=ON
      ctest --test-dir build-asan-app --output-on-failure -j "$(jobs)" -R '^(app|e2e)'
    fi
    ;;
  run)
    # The optimised program, in a folder of its own so the Debug build of the tests stays as is.
    install_deps
    configure "build-run" Release
    cmake --build build-run -j "$(jobs)" --target motlin motlin-nodesim
    if [ -x build-run/app/motlin ]; then
      exec "$ROOT/scripts/run-with-sim.sh" "$ROOT/build-run"
    else
      echo "motlin: the window is not built yet; nothing to start."
      exit 0
    fi
    ;;
  bench)
    install_deps
    configure_build build-release Release -DMOTLIN_BENCH=ON
    status=0
    for b in build-release/bench/bench_*; do
      [ -f "$b" ] && [ -x "$b" ] || continue
      echo "== $(basename "$b")"
      QT_QPA_PLATFORM=offscreen "$b" || status=1
    done
    exit $status
    ;;
  fuzz)
    # Each target for SECONDS (or until RUNS inputs); prints what each got through, per second.
    # FUZZ_JOBS=N runs N targets at once (default 1, one after the other); FUZZ_TIMEOUT is the
    # seconds one input may take (default 10). New inputs go to build-fuzz/corpus-fuzz_NAME, a
    # crashing or timed-out input to build-fuzz/crashes/fuzz_NAME/.
    secs=${2:-60}
    runs=${3:-}
    fuzz_jobs=${FUZZ_JOBS:-1}
    fuzz_timeout=${FUZZ_TIMEOUT:-10}
    install_deps
    CXX=clang++-14 CC=clang-14 configure_build build-fuzz RelWithDebInfo -DMOTLIN_FUZZ=ON -DMOTLIN_BUILD_APP=OFF
    fuzz_one() {
      local f=$1 name corpus log crashes rc=0 start end done_runs ms
      name=$(basename "$f")
      corpus="$ROOT/fuzz/corpus/${name#fuzz_}"
      crashes="$ROOT/build-fuzz/crashes/$name/"
      log=build-fuzz/"$name".log
      mkdir -p build-fuzz/corpus-"$name" "$crashes"
      start=$(date +%s%N)
      "$f" -max_total_time="$secs" ${runs:+-runs="$runs"} -timeout="$fuzz_timeout" \
        -print_final_stats=1 -artifact_prefix="$crashes" \
        build-fuzz/corpus-"$name" "$corpus" >"$log" 2>&1 || rc=$?
      end=$(date +%s%N)
      ms=$(((end - start) / 1000000))
      # libFuzzer's own count of the inputs it ran, over the time the run took.
      done_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
      {
        if [ "$rc" -ne 0 ]; then
          tail -n 40 "$log"
          echo "$name: failed (status $rc) after $((ms / 1000))s, log in $log, input kept in $crashes"
          ls "$crashes"
        elif [ -n "$done_runs" ]; then
          echo "$name: $done_runs inputs in $((ms / 1000))s, $((done_runs * 1000 / (ms > 0 ? ms : 1))) inputs/s"
        else
          echo "$name: no count in $log"
        fi
      } >build-fuzz/"$name".result
      return "$rc"
    }
    targets=()
    for f in build-fuzz/fuzz/fuzz_*; do
      [ -x "$f" ] && targets+=("$f")
    done
    status=0
    pids=()
    names=()
    for f in "${targets[@]}"; do
      name=$(basename "$f")
      echo "== $name for ${secs}s${runs:+ or $runs inputs}"
      if [ "$fuzz_jobs" -le 1 ]; then
        fuzz_one "$f" || status=1
        cat build-fuzz/"$name".result
        continue
      fi
      # At most FUZZ_JOBS at once: wait for the oldest before starting another.
      if [ "${#pids[@]}" -ge "$fuzz_jobs" ]; then
        wait "${pids[0]}" || status=1
        cat build-fuzz/"${names[0]}".result
        pids=("${pids[@]:1}")
        names=("${names[@]:1}")
      fi
      fuzz_one "$f" &
      pids+=($!)
      names+=("$name")
    done
    for i in "${!pids[@]}"; do
      wait "${pids[$i]}" || status=1
      cat build-fuzz/"${names[$i]}".result
    done
    exit $status
    ;;
  package)
    # A Release build with Debian's hardening flags, of what the package holds only, then CPack's
    # .deb and the checks of scripts/check-package.sh.
    install_deps "${PACKAGE_TOOLS[@]}"
    eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
    configure build-release Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" \
      -DCMAKE_C_FLAGS="$CPPFLAGS $CFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS"
    cmake --build build-release -j "$(jobs)" --target motlin mtqtool motlin-nodesim motlind motlin_docs
    exec "$ROOT/scripts/check-package.sh" build-release
    ;;
  *)
    echo "usage: $0 run | test | bench | sanitize | fuzz SECONDS [RUNS] | package" >&2
    exit 2
    ;;
esac
