#pragma once
// What arrives on the pager port comes from anyone: before it is shown in a
// list line, the status line or the address box, control characters are
// replaced and its length is capped, so one page cannot break or swamp the
// window.

#include <QString>
#include <QStringView>

namespace pagetext {

inline constexpr int MaxShownChars = 1024;
inline constexpr QChar Replacement{0xFFFD};
inline constexpr QChar Ellipsis{0x2026};

// `text` with every non-printable character replaced, cut to MaxShownChars
// (an ellipsis marks the cut).
QString shown(QStringView text);

// Whether a page's sender can stand as an address: printable ASCII without
// blanks. Anything else (a no-break space, a Latin-1 letter) can look like
// a known address while being another one, so it is never taken as one.
bool isPlainAddress(QStringView sender);

} // namespace pagetext
