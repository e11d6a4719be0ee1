# Environment shared by the build and the tests (sourced, not run).
qs_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The compiler cache keys on what it is given: with the tree's own folder as its base, the paths of
# a build become relative to it, so another clone of the tree (CI clones into a new folder each
# time) reuses what an earlier one compiled. The build folder itself is left out of the key too;
# the debug information of a reused object then names the folder that compiled it first.
export CCACHE_BASEDIR="$qs_root"
export CCACHE_NOHASHDIR=1
# Test programs run at build time too (test discovery), so the sanitizer
# settings must hold there as well.
export LSAN_OPTIONS="suppressions=$qs_root/tests/lsan.supp:print_suppressions=0"
# The windows of the program and of the tests draw with cairo, never with GL. Left to itself GDK
# probes the GL driver at start-up; Mesa's software driver then loads and unloads itself and
# leaves allocations behind whose code is gone, which LeakSanitizer reports as leaks of an unknown
# module that no suppression can name. Without the probe the sanitizer keeps watching the project's
# own code as before.
export GDK_GL=disable
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export NO_AT_BRIDGE=1
# The tests start the mosquitto broker, which Debian installs in /usr/sbin; a
# login shell of an ordinary user may not have it on the PATH.
case ":$PATH:" in
  *:/usr/sbin:*) ;;
  *) export PATH="$PATH:/usr/sbin:/sbin" ;;
esac
