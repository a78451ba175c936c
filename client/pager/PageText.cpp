#include "PageText.h"

namespace pagetext {

QString shown(QStringView text)
{
    const QStringView kept = text.left(MaxShownChars);
    QString out;
    out.reserve(kept.size() + 1);
    for (const QChar c : kept)
        out += c.isPrint() ? c : Replacement;
    if (text.size() > kept.size()) out += Ellipsis;
    return out;
}

} // namespace pagetext
