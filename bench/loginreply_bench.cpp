// A login reply of 256 message lines of about 60 characters, sent at once by
// a fake server: the time until the list is filled, split into the wait
// before the dispatcher takes the reply and the walk through the lines. Once
// with a lead field that counts the lines (the reference server's), once with
// one that is no count, which the dispatcher takes after its quiet wait.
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

Times once(const QByteArray& lead)
{
    ProtocolHarness h;
    if (!h.connect()) return {};
    QByteArray reply = lead;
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
    const QByteArray counted =
        QByteArray::number(wire::MaxMessageLines).rightJustified(wire::LeadFieldLength, ' ');
    const QByteArray noCount("      ???");
    std::vector<double> walk, total, totalNoCount;
    // The two kinds take turns, so a busy spell of the machine falls on both.
    for (int i = 0; i < Repeats; ++i) {
        const Times t = once(counted);
        const Times u = once(noCount);
        if (t.filled < 0 || u.filled < 0) {
            std::fprintf(stderr, "the list was not filled\n");
            return 1;
        }
        walk.push_back(t.filled - t.firstRow);
        total.push_back(t.filled);
        totalNoCount.push_back(u.filled);
    }
    auto verdict = [](double ms) { return ms <= 50 ? "holds" : "does not hold"; };
    std::printf("| login reply of 256 lines: the walk until the list is filled (ms) | %.1f | - | - "
                "| reported | - |\n",
                median(walk));
    std::printf("| login reply of 256 lines, lead field counting them: first byte to list filled "
                "(ms) | %.1f | - | - | <= 50 ms | %s |\n",
                median(total), verdict(median(total)));
    std::printf("| login reply of 256 lines, lead field no count: with the quiet wait of %d ms "
                "(ms) | %.1f | - | - | reported | - |\n",
                50, median(totalNoCount));
    return 0;
}
