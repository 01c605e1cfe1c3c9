// The threads that run the driver's code, by what they may do (THREADS.md beside
// the driver tells the rules). One query answers for the calling thread.
#pragma once

#include <cstdint>

enum class ThreadRole : std::uint8_t {
    Host,      // any thread of the host: its calls, also from inside the driver's callbacks
    Window,    // the hidden window: named objects, power messages and timers
    Watcher,   // the settings watcher: the panel's change notices
    Streaming, // one running stream: period waits, copies, buffer switches
    Teardown,  // destroys an object that the host let go of inside the driver
};

// The calling thread's role.
ThreadRole CurrentThreadRole();
