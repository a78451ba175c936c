/*
 * Wraps libsodium's random generator and its URL-safe base64 without padding. Both directions use
 * the same variant, so what toBase64Url() writes fromBase64Url() reads back, given room for the
 * bytes.
 */
#include "SodiumText.h"

#include <sodium.h>

namespace SodiumText {

namespace {
constexpr int Variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

void initSodiumOnce()
{
    // Thread-safe and idempotent by libsodium's own account.
    if (sodium_init() < 0) qFatal("libsodium could not start");
}
} // namespace

QByteArray randomBytes(int count)
{
    initSodiumOnce();
    QByteArray bytes(count, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(count));
    return bytes;
}

QByteArray toBase64Url(const QByteArray& bytes)
{
    // The length libsodium gives counts a terminating zero: 16 bytes need 22 characters and so 23
    // places, and the chop below brings the text back to 22.
    QByteArray text(qsizetype(sodium_base64_ENCODED_LEN(size_t(bytes.size()), Variant)),
                    Qt::Uninitialized);
    sodium_bin2base64(text.data(), size_t(text.size()),
                      reinterpret_cast<const unsigned char*>(bytes.constData()),
                      size_t(bytes.size()), Variant);
    text.chop(1); // the terminating zero
    return text;
}

std::optional<QByteArray> fromBase64Url(const QByteArray& text, int maxBytes)
{
    initSodiumOnce();
    QByteArray bytes(maxBytes, Qt::Uninitialized);
    size_t length = 0;
    const char* end = nullptr;
    // Decoding stops without an error at the first character outside the alphabet, because `end`
    // is asked for. Only the comparison of `end` with the end of the text refuses trailing junk.
    // More than maxBytes fails in the call itself.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), size_t(bytes.size()),
                          text.constData(), size_t(text.size()), nullptr, &length, &end,
                          Variant) != 0 ||
        end != text.constData() + text.size())
        return std::nullopt;
    // The buffer was made for the longest allowed result, so it is cut to the bytes decoded.
    bytes.truncate(qsizetype(length));
    return bytes;
}

} // namespace SodiumText
