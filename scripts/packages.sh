# Debian packages Pelto needs, and a helper that installs the missing ones.
# Sourced by scripts/run and scripts/test.

BUILD_PACKAGES=(
    cmake ninja-build g++ pkg-config ccache
    juce-modules-source
    libasound2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    libjpeg-dev libpng-dev zlib1g-dev libexpat1-dev
    fonts-dejavu-core
)

TEST_PACKAGES=(
    libgtest-dev libbenchmark-dev
    xvfb xauth imagemagick clang-format
    libxtst-dev openbox x11-utils
)

ensure_packages ()
{
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

use_ccache ()
{
    export CCACHE_BASEDIR="$1"
    export CCACHE_SLOPPINESS=time_macros
}
