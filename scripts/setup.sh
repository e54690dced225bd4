#!/usr/bin/env bash
# Installs the Debian packages the three builds, the painter, the host, the
# browser test and the fuzz targets (clang 14 with libFuzzer and the
# sanitizers) need.
# A no-op when everything is already present.
set -euo pipefail

packages=(
  cmake ninja-build pkg-config g++ g++-multilib g++-mingw-w64-i686 binutils-mingw-w64-i686
  qemu-user googletest
  libcairo2-dev zlib1g-dev fonts-dejavu-core nlohmann-json3-dev
  # The live view's HTTP and WebSocket server (Boost.Beast, Asio, URL; header-only);
  # cpp-httplib is the web tests' HTTP client.
  libboost1.81-dev libcpp-httplib-dev
  libfreetype-dev fonts-dejavu-extra
  libunicorn-dev libseccomp-dev libbenchmark-dev
  libcli11-dev libspng-dev libfmt-dev
  # Video output (H.264 and VP9 through FFmpeg's libraries); ffmpeg decodes for the tests.
  libavcodec-dev libavformat-dev libswscale-dev libavutil-dev ffmpeg
  # The live view's browser test: headless Chromium driven by Selenium.
  chromium chromium-driver python3-selenium
  # Fuzz targets and the replay of their corpora under the sanitizers.
  clang-14 libclang-rt-14-dev
  # The format check.
  clang-format
  # The release zip and the preview tool's Debian package (dpkg-shlibdeps;
  # CPack's DEB generator runs `file`, which --no-install-recommends leaves out).
  python3 dpkg-dev file
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done

if ((${#missing[@]})); then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
