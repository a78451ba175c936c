#pragma once
// Recognisable message bytes for transfer tests: no run repeats within 251
// bytes, so a lost, doubled or shifted block shows.

#include <QByteArray>

inline QByteArray patternBytes(int size, int step = 7)
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = static_cast<char>(i * step % 251);
    return out;
}
