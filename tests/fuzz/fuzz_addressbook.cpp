// The address book loader on any file: every entry it yields hands over an
// address, and writing the entries and reading them back gives them again.

#include "FuzzSupport.h"
#include "addressbook/AddressBookFile.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto* dir =
        new QTemporaryDir(fuzz::scratchBase() + QStringLiteral("/kestra-fuzz-XXXXXX"));
    const QString path = dir->filePath(QStringLiteral("adrbk.lst"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) __builtin_trap();
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    const AddressBookFile book(path);
    const auto entries = book.read();
    if (!entries) __builtin_trap();
    for (const QString& e : *entries) {
        if (e.isEmpty() || !AddressBookFile::storable(e)) __builtin_trap();
        (void)AddressBookFile::addressOf(e);
    }
    if (!book.write(*entries) || book.read() != entries) __builtin_trap();
    return 0;
}
