#pragma once
// Czech causes for failures that the system or a library reports in
// English: a message must say what happened in Czech, and the English text
// of errno, libzip, libcurl or the Firebird tools is no cause a user reads.

#include <QString>

// The cause of a system error number (errno), as a phrase without a final
// full stop ("na disku není dost volného místa").
QString p_SystemErrorText(int pErrno);

// The cause recognised in an English library or engine text ("No space
// left on device", "Connection refused", ...); empty when none is.
QString p_CauseOfLibraryText(const QString& pText);
