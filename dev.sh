#!/usr/bin/env bash
# One command to set up, build and test this tree on Debian 12:
#   ./dev.sh test          install what is missing, configure, build, run every test
#   ./dev.sh test --asan   the same with AddressSanitizer + UndefinedBehaviorSanitizer
#   ./dev.sh test --tsan   the same with ThreadSanitizer
#   ./dev.sh build [...]   configure and build only
#   ./dev.sh bench         build and run the benchmarks (not part of the tests)
#   ./dev.sh run [--retail] run the client (Classic, or retail) from run/ against a
#                          local sample server; without a display the frames go to run/frames
#   ./dev.sh fuzz [secs]   build the fuzz targets with clang into build-fuzz and run
#                          them on a copy of their corpus (default 60 s; not part of the tests)
#   ./dev.sh setup         install the Debian packages only
set -euo pipefail
cd "$(dirname "$0")"

# Every Debian package the build, the tests and the benchmarks need.
PACKAGES=(
  cmake ninja-build g++ pkg-config ca-certificates openssl
  libcurl4-openssl-dev libssl-dev libjsoncpp-dev libtinyxml-dev libzip-dev yad
  p7zip-full libgtest-dev libgmock-dev libbenchmark-dev desktop-file-utils libpng-dev
  libfreetype-dev libfontconfig1-dev fonts-wqy-microhei
  libx11-dev libxext-dev libxft-dev xvfb xdotool
  # a window manager for the X11 tests that need one
  openbox
  chromium
  # the base pack benchmark's anchors
  curl unzip
)

# What ./dev.sh fuzz needs on top: clang and its libFuzzer runtime.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# Installs whichever of the given packages (default: PACKAGES) are missing.
setup() {
  local wanted=("$@") missing=()
  [ ${#wanted[@]} -gt 0 ] || wanted=("${PACKAGES[@]}")
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

configure_and_build() {
  local build_dir="build" flags=()
  case "${1:-}" in
    --asan) build_dir="build-asan"; flags+=(-DTAMWICK_ASAN=ON) ;;
    --tsan) build_dir="build-tsan"; flags+=(-DTAMWICK_TSAN=ON) ;;
    --bench) build_dir="build-bench"; flags+=(-DTAMWICK_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release) ;;
    "") ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "${flags[@]}" >/dev/null
  cmake --build "$build_dir" -j "$(nproc)"
  BUILD_DIR="$build_dir"
}

# Builds the client and the sample world's tools, lays out run/ as a portable
# install against a local sample server and runs the client until it ends
# (Ctrl-C stops both).
run_client() {
  local program="Tamwick-WOW-Classic"
  case "${1:-}" in
    --retail) program="Tamwick-WOW" ;;
    "") ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  setup
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build build -j "$(nproc)" --target Tamwick-WOW-Classic Tamwick-WOW TamwickTurbo-WOW \
    resource_packs local_server stand_in_game
  local run_dir="$PWD/run" version extra=()
  version=$(sed -n 's/^set(TAMWICK_CLIENT_VERSION "\(.*\)")$/\1/p' client/CMakeLists.txt)
  mkdir -p "$run_dir/tmp"
  if [ -z "${DISPLAY:-}" ]; then
    mkdir -p "$run_dir/frames"
    extra+=(--setting "frame_dump_dir=$run_dir/frames")
  fi
  # The exit trap runs after this function has returned when the client ends
  # by itself: what it stops lives outside the function.
  RUN_SERVER_PID="" RUN_CLIENT_PID=""
  trap 'kill ${RUN_CLIENT_PID:-} ${RUN_SERVER_PID:-} 2>/dev/null; wait 2>/dev/null' EXIT
  trap 'exit 130' INT TERM
  # There before the server starts, so that the wait below can read it at once.
  : >"$run_dir/server.log"
  build/tools/local_server/local_server --port 0 --sample "$version" --install "$run_dir" \
    --programs build/bin --game-runner build/tools/stand_in_game/stand_in_game "${extra[@]}" \
    >"$run_dir/server.log" 2>&1 &
  RUN_SERVER_PID=$!
  local url="" tries=0
  while [ -z "$url" ]; do
    url=$(sed -n 's/^sample world .* at \(http[^ ]*\)$/\1/p' "$run_dir/server.log")
    if [ -z "$url" ]; then
      if ! kill -0 "$RUN_SERVER_PID" 2>/dev/null || [ $((tries += 1)) -gt 300 ]; then
        echo "the sample server did not start:" >&2; cat "$run_dir/server.log" >&2; exit 1
      fi
      sleep 0.1
    fi
  done
  curl -fsS -o /dev/null "$url/wow/log.html" || { echo "the sample server does not answer" >&2; exit 1; }
  echo "sample server at $url (log: $run_dir/server.log)"
  [ -z "${DISPLAY:-}" ] && echo "no display: the windows' frames go to $run_dir/frames as PNG files"
  echo "starting $program in $run_dir (its log: $run_dir/debug.log)"
  (cd "$run_dir" && TMPDIR="$run_dir/tmp" exec "./$program") &
  RUN_CLIENT_PID=$!
  local status=0
  wait "$RUN_CLIENT_PID" || status=$?
  RUN_CLIENT_PID=""
  echo "$program ended with $status"
  return "$status"
}

cmd="${1:-test}"
shift || true
case "$cmd" in
  setup) setup ;;
  build) setup; configure_and_build "$@" ;;
  test)
    setup
    configure_and_build "$@"
    # Leaks that belong to system libraries, not to us (every program the
    # tests start inherits this).
    export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 600
    ;;
  bench)
    setup
    configure_and_build --bench
    for b in "$BUILD_DIR"/bench/*_bench; do [ -x "$b" ] && "$b"; done
    ;;
  run) run_client "$@" ;;
  fuzz)
    seconds="${1:-60}"
    case "$seconds" in ''|*[!0-9]*) echo "fuzz: seconds must be a number" >&2; exit 2 ;; esac
    setup
    setup "${FUZZ_PACKAGES[@]}"
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAMWICK_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
    cmake --build build-fuzz -j "$(nproc)"
    # The fuzzer adds what it finds to its corpus folder: run it on a copy, and
    # keep crashing inputs under build-fuzz/findings to be added by hand.
    rm -rf build-fuzz/corpus
    mkdir -p build-fuzz/corpus build-fuzz/findings
    cp -r tests/fuzz/corpus/lua_saved_variables build-fuzz/corpus/
    build-fuzz/lua_saved_variables_fuzzer -max_total_time="$seconds" -max_len=4096 \
      -artifact_prefix=build-fuzz/findings/ build-fuzz/corpus/lua_saved_variables
    ;;
  *) echo "usage: $0 [setup|build|test|bench|run|fuzz] [--asan|--tsan|--retail|seconds]" >&2; exit 2 ;;
esac
