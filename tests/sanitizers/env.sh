# Sanitizer options for the runs of a build with METERLO_SANITIZE
# (scripts/test --sanitize sources it; source it yourself to run single tests
# of build-sanitize/). Every process of ours started below inherits them.
sanitizers_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# detect_leaks=1: LeakSanitizer at every exit (and at the program's _exit,
#   METERLO_LEAK_CHECK_AT_EXIT); on by default on x86-64, said here because a
#   leak must fail the run.
# check_initialization_order=1: also reports a global whose constructor reads
#   a global of another file that is not constructed yet.
# fast_unwind_on_malloc=0: GTK, WebKit, fontconfig and the like are built
#   without frame pointers, where the fast unwinder stops: an allocation's
#   whole stack shows who asked for it, and lets lsan.supp name functions.
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:fast_unwind_on_malloc=0"
# suppressions: leaks inside system libraries only (see the file).
# print_suppressions=0: a run that met only those prints nothing.
export LSAN_OPTIONS="suppressions=$sanitizers_dir/lsan.supp:print_suppressions=0"
# print_stacktrace=1: where the undefined behaviour happened, not just the line.
export UBSAN_OPTIONS="print_stacktrace=1"
unset sanitizers_dir
