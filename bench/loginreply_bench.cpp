// A login reply of 256 message lines of about 60 characters, sent at once by
// a fake server: the time until the list is filled, split into the quiet wait
// the dispatcher keeps before taking a reply and the walk through the lines.
// Prints markdown table rows. Not a test.

#include "ProtocolHarness.h"
#include "core/EventPump.h"
#include "core/FrmClient.h"
#include "wire/Wire.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
constexpr int Repeats = 7;

struct Times {
    double firstRow = -1; // the walk has begun
    double filled = -1;   // Record is given, the list is complete
};

Times once()
{
    ProtocolHarness h;
    if (!h.connect()) return {};
    QByteArray reply = ProtocolHarness::Lead;
    for (int i = 0; i < wire::MaxMessageLines; ++i)
        reply += QByteArray::number(i).rightJustified(4, '0') + QByteArray(54, 'x') + "\r\n";
    QElapsedTimer t;
    Times out;
    QObject::connect(h.w().txtInbox->model(), &QAbstractItemModel::rowsInserted, h.w().txtInbox,
                     [&] {
                         if (out.firstRow < 0)
                             out.firstRow = static_cast<double>(t.nsecsElapsed()) / 1e6;
                     });
    t.start();
    h.server.send(reply);
    QDeadlineTimer deadline(10000);
    QTimer wake;
    wake.start(100);
    while (!h.w().cmdRecord->isEnabled() && !deadline.hasExpired())
        events::waitForNext();
    out.filled = static_cast<double>(t.nsecsElapsed()) / 1e6;
    if (h.w().txtInbox->count() != wire::MaxMessageLines) return {};
    return out;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<double> walk, total, quiet;
    for (int i = 0; i < Repeats; ++i) {
        const Times t = once();
        if (t.filled < 0) {
            std::fprintf(stderr, "the list was not filled\n");
            return 1;
        }
        quiet.push_back(t.firstRow);
        walk.push_back(t.filled - t.firstRow);
        total.push_back(t.filled);
    }
    auto verdict = [](double ms) { return ms <= 50 ? "holds" : "does not hold"; };
    std::printf("| login reply of 256 lines: the walk until the list is filled (ms) | %.1f | - | - "
                "| <= 50 ms | %s |\n",
                median(walk), verdict(median(walk)));
    std::printf(
        "| login reply of 256 lines: total, with the quiet wait of %d ms (ms) | %.1f | - | - "
        "| <= 50 ms | %s |\n",
        50, median(total), verdict(median(total)));
    return 0;
}
