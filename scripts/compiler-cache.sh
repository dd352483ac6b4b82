# Sourced by the build scripts: ccache (scripts/packages.txt) for every compiler, within and across
# builds. CCACHE_BASEDIR keeps the paths under the source folder relative, so that the plain, the
# sanitizer and the cross build of any clone share the cache; __FILE__ is then relative too.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
compiler_cache=()
if command -v ccache >/dev/null; then
  compiler_cache=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
