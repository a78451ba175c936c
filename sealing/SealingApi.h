#pragma once
// What the sealing module (libkestra_sealing.so) offers the client, as one
// table of functions, so that the client maps libsodium and OpenSSL only
// when it seals or opens mail, never for plain links. The secret key is
// read from its file inside the module for each use and wiped there; the
// client holds only the file's path and the public key.

#include "sealing/SealedMessage.h"

namespace sealing {

struct Api {
    // The public key of the pair kept at keyFilePath, made there on first use.
    std::optional<QByteArray> (*loadOrMakeKeys)(const QString& keyFilePath, QString* error);
    // The record of that pair, signed with the identity key (PEM).
    std::optional<QByteArray> (*makeRecord)(const QString& keyFilePath,
                                            const QByteArray& identityKeyPem);
    std::optional<QByteArray> (*verifiedRecordKey)(const QByteArray& record,
                                                   const QByteArray& certificateDer);
    std::optional<QByteArray> (*seal)(const SealInput& input);
    // input.own is ignored: the pair at keyFilePath opens the message.
    OpenResult (*open)(const QString& keyFilePath, const OpenInput& input);
};

// The same table, in this process (tests, benchmarks, the server).
const Api& api();

using ApiEntry = const Api* (*)();
inline constexpr char ApiEntryName[] = "kestraSealingApi";

} // namespace sealing
