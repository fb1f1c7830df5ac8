// Shared by the work and mobile agent tests: the test's main thread is the UI
// thread (a QCoreApplication and its event loop), a temporary folder per
// test, and a language file written there.
#pragma once

#include "TempFolder.h"

#include <stdlib.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace plx::worktest {

inline void EnsureApp() {
    static int argc = 1;
    static char name[] = "plxwork_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Runs the UI thread's event loop until done() or the time is up.
template <class F>
bool RunUntil(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Handles what is already queued for the UI thread, for a short while.
inline void Pump(std::chrono::milliseconds span = std::chrono::milliseconds(50)) {
    auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

using TempFolder = plx::test::TempFolder;

}  // namespace plx::worktest
