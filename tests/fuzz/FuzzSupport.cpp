#include "FuzzSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QThread>

namespace fuzz {

namespace {
// Millions of runs: the programs' own logs would only drown the fuzzer's.
void quiet()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.warning=false"));
}
} // namespace

void initGui(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("PULSE_SERVER", "unix:/nonexistent/kestra-fuzz-no-sound");
    // Kept for the life of the process; libFuzzer ends it with exit().
    static auto* app = new QApplication(*argc, *argv);
    (void)app;
    quiet();
}

void initCore(int* argc, char*** argv)
{
    static auto* app = new QCoreApplication(*argc, *argv);
    (void)app;
    quiet();
}

QString scratchBase()
{
    return QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                     : QDir::tempPath();
}

void pump(int rounds)
{
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents();
}

bool pumpUntil(const std::function<bool()>& done, int maxRounds)
{
    for (int i = 0; i < maxRounds; ++i) {
        if (done()) return true;
        QCoreApplication::processEvents();
        // Past the first rounds the kernel may still be at work (a connect).
        if (i > 50) QThread::usleep(100);
    }
    return done();
}

void deleteRetired()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::vector<Step> steps(const uint8_t* data, size_t size, size_t maxSteps)
{
    std::vector<Step> out;
    size_t at = 0;
    while (at < size && out.size() < maxSteps) {
        const uint8_t header = data[at++];
        if (header == 0xFF) {
            out.push_back({true, {}});
            continue;
        }
        const size_t n = std::min<size_t>(header, size - at);
        if (n > 0)
            out.push_back({false, QByteArray(reinterpret_cast<const char*>(data + at),
                                             static_cast<qsizetype>(n))});
        at += n;
    }
    return out;
}

} // namespace fuzz
