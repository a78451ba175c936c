#pragma once
// The server's key and certificate for TLS: the operator's files
// (--tls-cert/--tls-key), or a self-signed pair made once in the data
// folder and reused, so users' pins stay valid across restarts.

#include "ServerConfig.h"
#include "keys/KeyFiles.h"

#include <optional>

namespace ServerIdentity {

inline constexpr char KeyFileName[] = "tls-key.pem";
inline constexpr char CertificateFileName[] = "tls-cert.pem";

// The files the configuration names: the operator's, or those in dataDir.
keys::KeyFiles filesFor(const ServerConfig& config, const QString& dataDir);
// Loads the identity; in the data folder it is made when missing.
std::optional<keys::Identity> load(const ServerConfig& config, const QString& dataDir,
                                   QString* error);

} // namespace ServerIdentity
