/*
 * Caps and filters text for display and tests sender addresses; neither function keeps state.
 */
#include "PageText.h"

namespace pagetext {

QString shown(QStringView text)
{
    // Cut before the loop, so a huge page costs no more: 1025 characters give 1024 and the
    // ellipsis.
    const QStringView kept = text.left(MaxShownChars);
    QString out;
    out.reserve(kept.size() + 1);
    for (const QChar c : kept)
        out += c.isPrint() ? c : Replacement;
    if (text.size() > kept.size()) out += Ellipsis;
    return out;
}

bool isPlainAddress(QStringView sender)
{
    if (sender.isEmpty()) return false;
    for (const QChar c : sender)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F) return false;
    return true;
}

} // namespace pagetext
