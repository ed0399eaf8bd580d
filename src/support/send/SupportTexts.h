#pragma once
// The Czech causes the support functions give for failures of the tools and
// libraries they use (gbak, libcurl): pure rules, without the tools.

#include <QString>

// The cause of a failed gbak run from its whole output: the lines that
// carry the reason (not the closing "Exiting before completion"), in Czech
// where the reason is known, else quoted as gbak wrote them.
QString p_GbakFailureText(const QString& pOutput, int pExitCode);

// The cause of a failed libcurl transfer (a CURLcode); pHttpStatus is the
// server's answer when it gave one. pConnectSeconds names the limit a
// timeout ran into.
QString p_CurlFailureText(int pCurlCode, long pHttpStatus, int pConnectSeconds);
