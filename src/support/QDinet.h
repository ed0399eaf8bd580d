#pragma once
// System helpers of the support functions: environment references, opening
// an address or file with the desktop's program for it, preparing a mail in
// the desktop's mail client and the syntax check of e-mail addresses.
//
// The mail goes through xdg-email, the desktop's standard way to open its
// mail composer; its exit codes are mapped onto the result codes the callers
// and the result texts were written for (0 done, 2 general failure, 11 and 12
// attachment problems, -1 nothing could be started). When the composer fails
// as a whole, a "mailto:" address opened by the desktop's opener (xdg-open)
// is the fallback; it counts only when the opener ends with success.

#include <QString>

#include <vector>

struct TMapiClient {
    QString ClientName;
    QString ClientPath; // the program that opens the client's composer
    QString RegKeyName;
    bool Valid = false;
    bool IsDefault = false;
};
using TMapiClientsArray = std::vector<TMapiClient>;

class TQDSystem {
public:
    TQDSystem() = delete;

    // Expands %NAME% references; the text is cut at its first NUL.
    static bool p_ExpandEnvironmentVar(QString& pValue);
    // Opens a web address or file with the desktop's program; silent.
    static void p_ShellOpen(const QString& pTarget);
    // Prepares (and, as far as the client does it, sends) a mail; true when
    // the client took it.
    static bool p_SendMapiMail(const QString& pAddress, const QString& pName, const QString& pSubject,
        const QString& pBody, const QString& pAttachment, bool pShowDialog, bool pShowResult);
    static bool p_IsValidEmail(const QString& pEmail);
    static void p_EnsureMapiMark();
    // The desktop's mail client; true when one can be started.
    static bool p_GetMapiClients(TMapiClientsArray& pClients);
    static bool p_IsMapiClientValid(TMapiClient& pClient);
    static void p_MapiResultText(int pCode, QString& pText);
    static void p_ShowMapiResult(int pCode);
    static bool p_SendMailto(
        const QString& pAddress, const QString& pSubject, const QString& pBody, const QString& pAttachment);
    // The address p_SendMailto opens.
    static QString p_MailtoText(
        const QString& pAddress, const QString& pSubject, const QString& pBody, const QString& pAttachment);
    // Result code of the mail client for an exit code of xdg-email (-1 when
    // it did not start).
    static int p_MailResultCode(int pExitCode, bool pStarted);
};
