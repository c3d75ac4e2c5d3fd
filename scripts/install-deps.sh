#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need, when any is missing.
set -euo pipefail
packages=(
  build-essential cmake pkg-config git clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libmp3lame-dev libcdio-paranoia-dev libcdio-cdda-dev libcdio-dev libpulse-dev
  qt6-base-dev qt6-translations-l10n libgl-dev fonts-ipafont-gothic libfontconfig-dev libxcb1-dev libx11-dev
  ffmpeg sox lame cdrdao
  flac python3-mutagen libimage-exiftool-perl
  xvfb openbox x11-utils xdotool wmctrl imagemagick time bc
  dpkg-dev desktop-file-utils appstream file lintian shared-mime-info
  # readers other than ffmpeg that the tests check the outputs with
  gstreamer1.0-tools gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-good
  gstreamer1.0-plugins-ugly gstreamer1.0-libav libimage-exiftool-perl mediainfo mp3val mkvtoolnix
  python3-mutagen
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
