// The settings file reader on any file, and the item rule on any line.
// The bytes are read in memory for every input; the file itself is written
// and read now and then, so that the file layer stays covered without its
// system calls bounding the rate.

#include "FuzzSupport.h"
#include "core/SettingsFile.h"
#include "wire/Wire.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

namespace {
// The first line as the file reader takes it. Where the reader's bound on
// a line cannot bite, that is up to and with the first LF; a longer input
// goes through the reader's own readLine() and bound on a buffer (slower,
// so only then), and the two readings agree at any input length.
QByteArray firstLine(const QByteArray& bytes)
{
    if (bytes.size() < settingsfile::MaxLineBytes - 1) {
        const qsizetype end = bytes.indexOf('\n');
        return end < 0 ? bytes : bytes.left(end + 1);
    }
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) __builtin_trap();
    return buffer.readLine(settingsfile::MaxLineBytes);
}

void checkFile(const QByteArray& bytes, const std::optional<QString>& expected)
{
    static auto* dir =
        new QTemporaryDir(fuzz::scratchBase() + QStringLiteral("/kestra-fuzz-XXXXXX"));
    const QString path = dir->filePath(QStringLiteral("kestra.ini"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) __builtin_trap();
        f.write(bytes);
    }
    if (settingsfile::readAddress(path) != expected) __builtin_trap();
    if (expected) {
        if (!settingsfile::writeAddress(path, *expected)) __builtin_trap();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly) || f.readAll() != settingsfile::bytesFor(*expected))
            __builtin_trap();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static unsigned runs = 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto address = settingsfile::addressFromLine(firstLine(bytes));
    if (address) {
        // An address read is written back in the file's own form and read
        // again unchanged, unless it holds what the rule would cut.
        const auto again = settingsfile::addressFromLine(settingsfile::bytesFor(*address));
        if (!again) __builtin_trap();
        auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
        const bool plain =
            !address->contains(QLatin1Char(',')) && !address->contains(QLatin1Char('"')) &&
            (address->isEmpty() || (!blank(address->front()) && !blank(address->back())));
        if (plain && *again != *address) __builtin_trap();
    }
    if (runs++ % 1024 == 0) checkFile(bytes, address);
    (void)settingsfile::firstItem(wire::fromWire(bytes));
    return 0;
}
