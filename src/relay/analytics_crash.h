// The relay hears how the process ended: APP_EXITED with NORMAL when the
// event loop exits, CRASH when the process dies of an unrecoverable error in
// any thread (an exception that reaches std::terminate, a fatal signal:
// SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT). A crash always ends the whole
// process: nothing catches it; after the report was attempted the default
// report and action run (the terminate message on standard error, then the
// signal's default action). Nothing about the crash itself is sent.
//
// At most one crash event per process. A signal handler may not start
// threads or use libcurl, so the crash reporter is a thread started once at
// install time that waits on a pipe; the crashing thread wakes it and waits
// at most 3 s for the send to finish.
#pragma once

#include <chrono>

namespace meterlo::relay::analytics {

// How long a crashing thread waits for the crash event before the process
// goes on dying.
inline constexpr std::chrono::milliseconds kCrashReportWait = std::chrono::seconds(3);

// The crash reporter's thread name; the kernel keeps its first 15 characters.
inline constexpr char kCrashReporterThreadName[] = "meterlo-crash-reporter";

// Installs the std::terminate handler and the fatal-signal handlers (run on
// an alternate stack, so a stack overflow of the main thread is reported
// too) and starts the crash-reporter thread. Call first thing in main, on
// the main thread; later calls do nothing. When the reporter thread cannot
// be started the handlers are still installed and crashes are not reported.
// A build without a relay (sender::relay_configured) installs nothing:
// crashes take their default course and nothing is sent.
void install_panic_hook();

// Sends APP_EXITED with NORMAL and waits for the attempt (at most about the
// 1-s send time-out). A failure is logged as a warning under "on_finish_app".
// Without a relay it returns at once, sending and logging nothing.
// Sends nothing once a crash was reported: a crash on another thread is
// then ending the process, and this waits for it (at most kCrashReportWait)
// rather than racing it to a normal exit. Call once, from the event-loop
// thread at the loop's exit; it blocks that thread.
void on_finish_app();

namespace logger {

// Reports a crash: the first call in the process wakes the crash reporter and
// waits at most kCrashReportWait for the send; every later call, in any
// thread, returns at once. Sends nothing before install_panic_hook or when
// its reporter thread did not start. Test builds with
// METERLO_TEST_TRACE_CRASH_WAIT set at install time write how the wait ended
// and how long it took on standard error ("crash-report-wait: answered 1004",
// or "timed-out" once kCrashReportWait passed). Async-signal-safe; any thread.
void report_crash() noexcept;

}  // namespace logger

}  // namespace meterlo::relay::analytics
