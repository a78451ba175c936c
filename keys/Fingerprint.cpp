/*
 * Turns a certificate into hex text and brings text from elsewhere into that same form, so the two
 * can be compared as plain strings.
 */
#include "Fingerprint.h"

namespace keys {

QString fingerprint(const QSslCertificate& certificate)
{
    if (certificate.isNull()) return QString();
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex());
}

std::optional<QString> parseFingerprint(QStringView text)
{
    QString digits;
    digits.reserve(FingerprintDigits);
    for (const QChar c : text.trimmed()) {
        if (c == QLatin1Char(':') || c == QLatin1Char(' ')) continue;
        const char16_t u = c.toLower().unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f'))) return std::nullopt;
        digits += QChar(u);
    }
    // Separators do not count: 64 digits with 31 colons between the pairs pass, 63 digits do not.
    if (digits.size() != FingerprintDigits) return std::nullopt;
    return digits;
}

} // namespace keys
