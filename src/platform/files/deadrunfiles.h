#pragma once
// What a killed run leaves behind: a local backup's partial file
// "<backup>.<token>.qdpart", the rebuild's scratch copy
// "dbreidx.<token>[.<ext>]" and its scratch backup
// "<database>.<token>.tmp.gbk". A run that ends in any other way removes its
// own; a later run of the same computer removes those whose maker is no
// longer alive (the token names the process, its start and its computer).
// Nothing else is touched: no file of another name, no file of another user,
// no link (nor what it leads to), no file of a process that is alive, no
// file whose token names another computer or no computer at all (the forms
// older versions wrote), and no backup a rebuild keeps as the way back
// ("<database>.<token>.gbk").

#include "platform/files/newfile.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace qd::platform {

// The token in pFileName (a name without a folder) when it is one of the
// names above; nullopt for any other name.
std::optional<RunToken> deadRunFileToken(const QString& pFileName);

struct DeadRunFilesResult {
    // The files removed, with their folder, sorted.
    QStringList Removed;
    // Files of dead runs that could not be removed, each with why.
    QStringList Failed;
};

// Removes from the folder pFolder (not below it) the regular files named as
// above whose token names a process of this computer that is not alive,
// owned by the user of this process. A folder that cannot be read gives an empty result.
DeadRunFilesResult removeDeadRunFiles(const QString& pFolder);

} // namespace qd::platform
