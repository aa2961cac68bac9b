// What the window benchmarks share: wall-clock seconds since a start, a
// paint that lets Qt finish its queued work, and the peak resident memory.
#pragma once

#include <sys/resource.h>

#include <chrono>

#include <QApplication>
#include <QWidget>

namespace vt::bench {

using Clock = std::chrono::steady_clock;

inline double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

inline void Paint(QWidget& w) {
    QApplication::processEvents();
    w.repaint();
    QApplication::processEvents();
}

inline double PeakRssMb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

}  // namespace vt::bench
