# Shared by scripts/run and scripts/test: installs the Debian packages the
# build needs (only when one is missing), then configures and builds a preset.
# Sourced, not run.

KORVEL_PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev libqcustomplot-dev
  libgtest-dev libbenchmark-dev libcli11-dev
  xvfb xauth x11-utils xdotool fonts-liberation2 time
  desktop-file-utils appstream libxml2-utils shared-mime-info man-db groff-base
  dpkg-dev file
  direwolf
)

korvel_install_packages() {
  local missing=()
  local pkg
  for pkg in "${KORVEL_PACKAGES[@]}"; do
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

# korvel_build PRESET: configure once, then build what changed.
korvel_build() {
  local preset=$1
  if [ ! -f "build/$preset/build.ninja" ]; then
    cmake --preset "$preset" >/dev/null
  fi
  cmake --build --preset "$preset"
}
