#pragma once

#include <chrono>

class QProcess;

namespace halvane::SchedulerSlice {

// How long the kernel lets the calling thread run before another runnable
// thread on its processor may take over, as a request to the scheduler
// (Linux 6.12 and later; earlier kernels take the request and change
// nothing). A thread that asks a short slice is let in sooner when it wakes
// on a busy processor: the GUI thread and Qt's X11 event reader, which wake
// for the desktop's events and then run briefly, wait no longer behind the
// threads that move an answer's bytes. Its share of the processor is the
// same. The thread's policy and nice value stay as they are; a thread with a
// real-time or idle policy is left alone. Threads the caller starts
// afterwards inherit the slice. Whether the scheduler took the request.
bool askShortSlice();
// Back to the kernel's default slice, for a thread that does bulk work.
// Async-signal-safe: system calls only.
bool askDefaultSlice();
// A program the process starts (the sign-in helper, the browser through
// xdg-open) would inherit the calling thread's slice, and keep it for its
// life: it starts with the default one instead.
void startWithDefaultSlice(QProcess& process);

// What askShortSlice() asks for: well under the kernel's default (0.75 to
// 3 ms, by the number of processors), near its shortest (0.1 ms).
inline constexpr std::chrono::microseconds shortSlice{150};

} // namespace halvane::SchedulerSlice
