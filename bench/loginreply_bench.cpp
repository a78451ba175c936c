// A login reply of 256 message lines of about 60 characters, sent at once by
// a fake server: the time until the list is filled, split into the wait
// before the dispatcher takes the reply and the walk through the lines. Once
// with a lead field that counts the lines (the reference server's), once with
// one that is no count, which the dispatcher takes after its quiet wait.
// Prints markdown table rows. Not a test.

#include "ProtocolHarness.h"
#include "audio/MultimediaControl.h"
#include "core/EventPump.h"
#include "core/FrmClient.h"
#include "core/ProcessEnd.h"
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
    double lastRow = -1;  // the walk has added the last row
    double filled = -1;   // the list is complete and its prompt has started
    bool heard = false;   // the prompt played (a sound server was there)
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
                         const double now = static_cast<double>(t.nsecsElapsed()) / 1e6;
                         if (out.firstRow < 0) out.firstRow = now;
                         out.lastRow = now;
                     });
    // The prompt starts once the list is whole; without a sound server it
    // fails at once and Record is given straight away.
    QObject::connect(h.w().MMControl1, &MultimediaControl::modeChanged, h.w().txtInbox, [&](int m) {
        if (m != MultimediaControl::ModePlaying || out.heard) return;
        out.heard = true;
        out.filled = static_cast<double>(t.nsecsElapsed()) / 1e6;
    });
    t.start();
    h.server.send(reply);
    QDeadlineTimer deadline(10000);
    QTimer wake;
    wake.start(100);
    while (!out.heard && !h.w().cmdRecord->isEnabled() && !deadline.hasExpired())
        events::waitForNext();
    if (!out.heard) out.filled = static_cast<double>(t.nsecsElapsed()) / 1e6;
    if (h.w().txtInbox->count() != wire::MaxMessageLines) return {};
    return out;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}
} // namespace

static int runBench(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QByteArray counted =
        QByteArray::number(wire::MaxMessageLines).rightJustified(wire::LeadFieldLength, ' ');
    const QByteArray noCount("      ???");
    std::vector<double> walk, total, totalNoCount;
    int heard = 0;
    // The two kinds take turns, so a busy spell of the machine falls on both.
    for (int i = 0; i < Repeats; ++i) {
        const Times t = once(counted);
        const Times u = once(noCount);
        if (t.filled < 0 || u.filled < 0) {
            std::fprintf(stderr, "the list was not filled\n");
            return 1;
        }
        heard += t.heard + u.heard;
        walk.push_back(t.lastRow - t.firstRow);
        total.push_back(t.filled);
        totalNoCount.push_back(u.filled);
    }
    auto verdict = [](double ms) { return ms <= 50 ? "holds" : "does not hold"; };
    std::printf("| login reply of 256 lines: the walk, first row to last (ms) | %.1f | - | - "
                "| reported | - |\n",
                median(walk));
    std::printf("| login reply of 256 lines, lead field counting them: first byte to list filled "
                "and prompt started (ms; prompt heard in %d/%d) | %.1f | - | - | <= 50 ms | %s |\n",
                heard, 2 * Repeats, median(total), verdict(median(total)));
    std::printf("| login reply of 256 lines, lead field no count: with the quiet wait of %d ms "
                "(ms) | %.1f | - | - | reported | - |\n",
                50, median(totalNoCount));
    return 0;
}

// Ends as the client program does: the windows here load its sound stack.
int main(int argc, char** argv)
{
    endProcess(runBench(argc, argv));
}
