// The address book loader on any file: every entry it yields hands over an
// address, and writing the entries and reading them back gives them again.
// The bytes are read in memory for every input; the file itself is written
// and read now and then, so that the file layer stays covered without its
// system calls bounding the rate.

#include "FuzzSupport.h"
#include "addressbook/AddressBookFile.h"

#include <QFile>
#include <QTemporaryDir>

namespace {
void checkFile(const QByteArray& bytes, const QStringList& expected)
{
    static auto* dir =
        new QTemporaryDir(fuzz::scratchBase() + QStringLiteral("/kestra-fuzz-XXXXXX"));
    const QString path = dir->filePath(QStringLiteral("adrbk.lst"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) __builtin_trap();
        f.write(bytes);
    }
    const AddressBookFile book(path);
    if (book.read() != expected) __builtin_trap();
    if (!book.write(expected) || book.read() != expected) __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static unsigned runs = 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QStringList entries = AddressBookFile::entriesFrom(bytes);
    for (const QString& e : entries) {
        if (e.isEmpty() || !AddressBookFile::storable(e)) __builtin_trap();
        (void)AddressBookFile::addressOf(e);
    }
    if (AddressBookFile::entriesFrom(AddressBookFile::bytesOf(entries)) != entries)
        __builtin_trap();
    if (runs++ % 1024 == 0) checkFile(bytes, entries);
    return 0;
}
