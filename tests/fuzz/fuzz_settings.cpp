// The settings file reader on any file, and the item rule on any line.

#include "FuzzSupport.h"
#include "core/SettingsFile.h"
#include "wire/Wire.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto* dir =
        new QTemporaryDir(fuzz::scratchBase() + QStringLiteral("/kestra-fuzz-XXXXXX"));
    const QString path = dir->filePath(QStringLiteral("kestra.ini"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) __builtin_trap();
        f.write(bytes);
    }
    const auto address = settingsfile::readAddress(path);
    if (address) {
        // An address read is written back in the file's own form and read
        // again unchanged, unless it holds what the rule would cut.
        if (!settingsfile::writeAddress(path, *address)) __builtin_trap();
        const auto again = settingsfile::readAddress(path);
        if (!again) __builtin_trap();
        auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
        const bool plain =
            !address->contains(QLatin1Char(',')) && !address->contains(QLatin1Char('"')) &&
            (address->isEmpty() || (!blank(address->front()) && !blank(address->back())));
        if (plain && *again != *address) __builtin_trap();
    }
    (void)settingsfile::firstItem(wire::fromWire(bytes));
    return 0;
}
