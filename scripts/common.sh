# Sourced by the scripts: where the cache lives, and the Debian packages a script needs.

# Everything the scripts keep between runs lives in one folder: ONNX Runtime, the Windows
# build's libraries, the compiler cache. PICTORA_CACHE moves it (an empty folder starts from
# nothing), else XDG_CACHE_HOME, else ~/.cache.
pictora_cache() {
  local base=${XDG_CACHE_HOME:-}
  [ -n "$base" ] || base="$HOME/.cache"
  echo "${PICTORA_CACHE:-$base/pictora}"
}
export CCACHE_DIR="${CCACHE_DIR:-$(pictora_cache)/ccache}"

# Parallel build jobs: every core this machine has, unless told otherwise.
PICTORA_JOBS=${PICTORA_JOBS:-$(nproc)}

# need_packages LABEL PACKAGE...: installs the packages not installed yet, quietly. The package
# lists are refreshed first: a fresh machine may have none.
need_packages() {
  local label=$1 p
  shift
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "$label: installing ${missing[*]}" >&2
  local sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
