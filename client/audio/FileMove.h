#pragma once
// Moving the received message to a name of the user's choice without ever
// losing it: a rename where one works, otherwise copy, flush and delete.

#include <QString>

namespace filemove {

enum class Result { Moved, NoSource, TargetExists, Failed };

struct Outcome {
    Result result;
    QString reason; // for the user, when not moved
};

// Moves `source` to `target`. An existing file is replaced only when
// `replace` is set, and then only once the new content is complete; a
// folder never is. On any failure the source stays where it was.
Outcome move(const QString& source, const QString& target, bool replace);

} // namespace filemove
