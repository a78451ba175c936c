/*
 * Fills the module's function table. The functions that need the key pair load it from its file on
 * each call and keep it only in a local, so no key outlasts a call.
 */
#include "SealingApi.h"

#include "sealing/SealingRecord.h"

namespace sealing {
namespace {

std::optional<QByteArray> loadOrMakeKeys(const QString& keyFilePath, QString* error)
{
    const auto keys = EncryptionKeyFile{keyFilePath}.loadOrMake(error);
    return keys ? std::optional(keys->publicKey()) : std::nullopt;
}

std::optional<QByteArray> makeRecordOfFile(const QString& keyFilePath,
                                           const QByteArray& identityKeyPem)
{
    const auto keys = EncryptionKeyFile{keyFilePath}.load();
    return keys ? makeRecord(identityKeyPem, keys->publicKey()) : std::nullopt;
}

OpenResult openWithFile(const QString& keyFilePath, const OpenInput& input)
{
    const auto keys = EncryptionKeyFile{keyFilePath}.load();
    if (!keys) return OpenResult{OpenFailure::CannotOpen, {}};
    OpenInput withKeys = input;
    // Points at the local pair, which is enough because open uses it only during the call.
    withKeys.own = &*keys;
    return open(withKeys);
}

// The entries must stay in the order of Api's fields.
constexpr Api Table{&loadOrMakeKeys, &makeRecordOfFile, &verifiedRecordKey, &seal, &openWithFile};

} // namespace

const Api& api()
{
    return Table;
}

} // namespace sealing
