#pragma once
// A certificate's fingerprint: the SHA-256 of its DER bytes, written as 64
// lower-case hex digits. Input may carry colons (or blanks) between the
// digits and either case, as operators copy them from other tools.

#include <QSslCertificate>
#include <QString>
#include <QStringView>
#include <optional>

namespace keys {

inline constexpr int FingerprintDigits = 64;

QString fingerprint(const QSslCertificate& certificate);
// The canonical form, or nothing when the text is not a fingerprint.
std::optional<QString> parseFingerprint(QStringView text);

} // namespace keys
