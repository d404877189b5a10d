#pragma once

#include <chrono>

// The desktop's font configuration (fontconfig's files and caches), read on
// a thread of its own while the program starts, so that the first text a
// window lays out does not read it on the GUI thread. fontconfig builds its
// configuration once per process, safely from any thread: should the GUI
// thread get there first, it builds one too and one of them is dropped.
//
// fontconfig reads the environment while it works, and changing the
// environment (setenv, unsetenv) may move or free the array it reads: start
// it only while nothing changes the environment, and finish() before
// anything does. Main thread only.
namespace halvane::FontConfigWarmUp {

// Whether Qt's application object leaves the environment alone while it
// starts: it removes a startup notification id it finds, and puts a
// variable for Mesa when software OpenGL is forced.
bool environmentStaysWhileQtStarts();

// Starts the reading; once per process, later calls do nothing.
void start();

// True once the reading is over (or was never started), waiting for it up
// to `deadline`.
bool finish(std::chrono::milliseconds deadline);

} // namespace halvane::FontConfigWarmUp
