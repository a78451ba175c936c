#pragma once
// Where the client's modules are: beside the programs (<bin>/../lib/kestra),
// in the build tree or under the install prefix, looked for in that order as
// the shared files are.

#include <QString>

QString modulePath(const QString& fileName);
