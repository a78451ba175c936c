// Sealed voice mail: what sealing and opening a 15 s recording cost on the
// user's machine, and how many bytes sealing adds to the upload. The
// recording is the client's own format (11,025 Hz, 16-bit mono wave). Both
// times include what the client does around the box: the identity key is
// read from its PEM for each seal, the encryption key from its file for
// each open, as the sealing module does. Prints rows of the results table.

#include "keys/OpenSslKeyPair.h"
#include "sealing/SealingApi.h"
#include "sealing/SealingRecord.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Runs = 101;
constexpr double GoalMs = 5.0;
constexpr int GoalOverheadBytes = 200;

QByteArray fifteenSeconds()
{
    const int samples = 11025 * 15;
    QByteArray wave = "RIFF";
    wave.resize(44 + samples * 2);
    for (int i = 44; i < wave.size(); ++i)
        wave[i] = char((i * 131) ^ (i >> 7));
    return wave;
}

template <typename F> double medianMs(F&& work)
{
    std::vector<double> ms;
    for (int i = 0; i < Runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::nth_element(ms.begin(), ms.begin() + Runs / 2, ms.end());
    return ms[Runs / 2];
}

void timeRow(const char* what, double ms)
{
    std::printf("| %s | %.2f | - | - | < %.0f ms | %s |\n", what, ms, GoalMs,
                ms < GoalMs ? "holds" : "does not hold");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const sealing::Api& api = sealing::api();
    const auto alice = keys::makeKeyPairWithOpenSsl("alice@example.org");
    const auto bob = keys::makeKeyPairWithOpenSsl("bob@example.org");
    QTemporaryDir dir;
    const QString bobKeys = dir.filePath("kestra-sealing.key");
    const auto bobPublic = api.loadOrMakeKeys(bobKeys, nullptr);
    if (!alice || !bob || !bobPublic) return 1;
    const QByteArray aliceCert = QSslCertificate(alice->certificate).toDer();
    const QByteArray audio = fifteenSeconds();

    const sealing::SealInput input{audio,      "alice@example.org", "bob@example.org",
                                   1798000000, alice->key,          *bobPublic};
    QByteArray sealed;
    const double sealMs = medianMs([&] { sealed = *api.seal(input); });
    const sealing::OpenInput openInput{sealed, nullptr, "bob@example.org", "alice@example.org",
                                       aliceCert};
    bool opened = true;
    const double openMs =
        medianMs([&] { opened = opened && api.open(bobKeys, openInput).message.audio == audio; });
    if (!opened) return 1;

    const qsizetype overhead = sealed.size() - audio.size();
    const auto longest =
        api.seal({audio, QString(254, 'a'), QString(254, 'b'), 0, alice->key, *bobPublic});
    const auto record = api.makeRecord(bobKeys, bob->key);

    timeRow("sealing: seal a 15 s recording (323 KiB) to the recipient's key (ms, median)", sealMs);
    timeRow("sealing: open and verify it (ms, median)", openMs);
    std::printf("| sealing: bytes added to the upload (alice@example.org to bob@example.org) | "
                "%lld | - | - | < %d bytes | %s |\n",
                qlonglong(overhead), GoalOverheadBytes,
                overhead < GoalOverheadBytes ? "holds" : "does not hold");
    std::printf("| sealing: bytes added, with two addresses of 254 characters | %lld | - | - | "
                "reported | - |\n",
                qlonglong(longest ? longest->size() - audio.size() : -1));
    std::printf("| sealing: size of a user's record (bytes) | %lld | - | - | reported | - |\n",
                qlonglong(record ? record->size() : -1));
    return 0;
}
