# Shared by scripts/run and scripts/test: installs the Debian packages the
# build needs (only when one is missing), then configures and builds a preset.
# Sourced, not run.

# What building and running the programs needs.
KORVEL_RUN_PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-svg-dev libqcustomplot-dev libcli11-dev libcurl4-openssl-dev nlohmann-json3-dev
  fonts-liberation2
)
# What the tests and benchmarks need besides: GoogleTest and Google
# Benchmark, clang with its sanitizer runtimes (the sanitizer build is
# clang's), lld and ccache for short builds, an X server for the window, the
# validators of the installed files, the package tools, strace to fail a read
# on purpose, the TNC the live tests talk to, and the HTTP server and
# certificate the forwarder's tests use.
KORVEL_TEST_PACKAGES=(
  libgtest-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev lld ccache
  xvfb xauth x11-utils x11-apps xdotool time
  desktop-file-utils appstream libxml2-utils shared-mime-info man-db groff-base
  dpkg-dev file strace
  direwolf python3 openssl
)
KORVEL_PACKAGES=("${KORVEL_RUN_PACKAGES[@]}")

# korvel_install_packages [PACKAGE...]: those missing of the list given,
# KORVEL_PACKAGES without one.
korvel_install_packages() {
  local wanted=("$@")
  [ ${#wanted[@]} -eq 0 ] && wanted=("${KORVEL_PACKAGES[@]}")
  local missing=()
  local pkg
  for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}" >&2
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# korvel_build PRESET [TARGET...]: configure once, then build what changed
# (of the targets given, else of everything).
korvel_build() {
  local preset=$1
  shift
  if [ ! -f "build/$preset/build.ninja" ]; then
    cmake --preset "$preset" >/dev/null
  fi
  if [ $# -gt 0 ]; then
    cmake --build --preset "$preset" --target "$@"
  else
    cmake --build --preset "$preset"
  fi
}
