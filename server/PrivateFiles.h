#pragma once
// Everything the server keeps on disk is for its owner alone: voice mail,
// addresses, pagers' IP addresses and the TLS key. Folders are made (or
// made again) 0700 and files 0600 whatever the umask, also when an
// operator made the folder beforehand with looser modes; an operator's key
// file that others may read is refused rather than used.

#include <QString>
#include <QStringList>
#include <optional>

namespace PrivateFiles {

// From here on, whatever this process creates is owner-only.
void ownerOnlyFromNowOn();

// Makes `folder` (and the folders above it) exist, and makes it 0700
// whether it existed or not. On failure, false with the reason in *error.
bool ownerOnlyFolder(const QString& folder, QString* error);

// Makes each of these files that exists 0600; creates none.
bool ownerOnlyFiles(const QStringList& files, QString* error);

// Creates `file` empty and 0600 when it is missing (so that what opens it
// next, and the files SQLite makes beside it with its mode, start private),
// or makes it 0600 when it exists.
bool ownerOnlyFile(const QString& file, QString* error);

// Nothing when the private key in `file` is safe to use: owned by this
// user and neither group nor others have access, or owned by root and
// readable by its group only (a key shared through a group such as
// ssl-cert). Otherwise the line that tells the operator why it is refused.
std::optional<QString> exposedKeyFile(const QString& file, const QString& optionName);

} // namespace PrivateFiles
