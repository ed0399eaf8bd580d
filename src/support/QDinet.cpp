/*
 * Implements TQDSystem's helpers for environment expansion, shell opening, e-mail address checking
 * and mail sending on a desktop with the xdg tools. Mail goes first through xdg-email, with
 * subject, body and attachment passed as options. p_MailResultCode maps its exit status onto the
 * numbered result codes for which p_MapiResultText holds Czech texts. A general failure falls back
 * to a mailto: URL opened with xdg-open. The address check is a hand-written state machine that
 * walks the local part and then the domain labels.
 */
#include "support/QDinet.h"

#include "all/QDfunc/QDFuncClass.h"
#include "all/QDfunc/QDfunc.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"

#include <QDebug>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

namespace {

constexpr const char* kMailProgram = "xdg-email";
constexpr const char* kOpenProgram = "xdg-open";
// The code for a failure that is not otherwise mapped; p_SendMapiMail treats it as the signal to
// try the mailto: route.
constexpr int kMapiGeneralFailure = 2;

bool isAtomChar(char16_t c)
{
    // Characters 128 to 255 count as atom characters; anything above 255 does not, so such
    // characters end the check with false.
    if (c >= 128 && c <= 255)
        return true;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '=':
    case '?':
    case '^':
    case '_':
    case '`':
    case '{':
    case '|':
    case '}':
    case '~':
        return true;
    default:
        return false;
    }
}

bool isLetterOrDigit(char16_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Domain-label characters also allow '_' and '-'. State 6 accepts them as a label's first
// character, so a label may start with either.
bool isLabelChar(char16_t c) { return isLetterOrDigit(c) || c == '_' || c == '-'; }

} // namespace

bool TQDSystem::p_ExpandEnvironmentVar(QString& pValue)
{
    QString expanded = qd::expandEnvironmentRefs(pValue);
    // The expanded text is cut at the first NUL character and only what precedes it is kept; the
    // result is always reported as success.
    const qsizetype nul = expanded.indexOf(QChar(u'\0'));
    if (nul >= 0)
        expanded.truncate(nul);
    pValue = expanded;
    return true;
}

void TQDSystem::p_ShellOpen(const QString& pTarget)
{
    // A failure is only logged, never shown to the user, and the caller gets no result either way.
    if (!TQDFunc::QD_ShellExec(nullptr, QStringLiteral("open"), pTarget, {}, {}, SW_SHOWNORMAL))
        qWarning().noquote() << "Nelze otevřít:" << pTarget;
}

bool TQDSystem::p_IsValidEmail(const QString& pEmail)
{
    // States: 1 inside an unquoted atom, 2 inside a quoted string, 3 after a backslash in it, 4
    // after the closing quote, 6 at the start of a domain label, 7 inside a label, 8 after a
    // hyphen in a label.
    int state = 0;
    int labels = 1;
    for (const QChar qc : pEmail) {
        const char16_t c = qc.unicode();
        switch (state) {
        case 0: // start of the local part
        case 5: // after a dot in it
            if (isAtomChar(c))
                state = 1;
            else if (c == '"')
                state = 2;
            else
                return false;
            break;
        case 1:
            if (c == '@')
                state = 6;
            else if (c == '.')
                state = 5;
            else if (!isAtomChar(c))
                return false;
            break;
        case 2:
            // Inside quotes any Latin-1 character except CR is accepted, and a backslash lets the
            // next character through whatever it is.
            if (c == '\\')
                state = 3;
            else if (c == '"')
                state = 4;
            else if (c > 255 || c == 13)
                return false;
            break;
        case 3:
            state = 2;
            break;
        case 4:
            if (c == '@')
                state = 6;
            else if (c == '.')
                state = 5;
            else
                return false;
            break;
        case 6:
            if (isLabelChar(c))
                state = 7;
            else
                return false;
            break;
        case 7:
            if (c == '.') {
                state = 6;
                ++labels;
            } else if (c == '-')
                state = 8;
            else if (!isLetterOrDigit(c))
                return false;
            break;
        case 8:
            if (isLetterOrDigit(c))
                state = 7;
            else if (c != '-')
                return false;
            break;
        }
    }
    return state == 7 && labels >= 2 && pEmail.size() >= 2 && pEmail.at(pEmail.size() - 2) != u'.';
}

void TQDSystem::p_EnsureMapiMark()
{
    try {
        qd::platform::Registry reg(qd::platform::HKEY_CURRENT_USER, qd::platform::KEY_ALL_ACCESS);
        // Writes MAPI=1 only when no MAPI subkey already exists. Any std::exception thrown by the
        // registry calls is caught below and only logged.
        if (reg.KeyExists(QStringLiteral("\\SOFTWARE\\Microsoft\\Windows Messaging Subsystem\\MAPI")))
            return;
        if (reg.OpenKey(QStringLiteral("\\SOFTWARE\\Microsoft\\Windows Messaging Subsystem"), true))
            reg.WriteString(QStringLiteral("MAPI"), QStringLiteral("1"));
    } catch (const std::exception& e) {
        // Only a mark for older mail clients; the mail itself does not need it.
        qWarning().noquote() << "MAPI:" << e.what();
    }
}

bool TQDSystem::p_IsMapiClientValid(TMapiClient& pClient)
{
    const QFileInfo fi(pClient.ClientPath);
    // A client is valid only with a non-empty path to an executable regular file; the result is
    // also stored in pClient.Valid.
    pClient.Valid = !pClient.ClientPath.isEmpty() && fi.isFile() && fi.isExecutable();
    return pClient.Valid;
}

bool TQDSystem::p_GetMapiClients(TMapiClientsArray& pClients)
{
    // The list always holds exactly one entry, xdg-email as found on PATH, marked as default even
    // when not found; the return value says whether it is usable.
    pClients.clear();
    TMapiClient client;
    client.ClientName = QString::fromLatin1(kMailProgram);
    client.RegKeyName = QString::fromLatin1(kMailProgram);
    client.ClientPath = QStandardPaths::findExecutable(QString::fromLatin1(kMailProgram));
    client.IsDefault = true;
    const bool valid = p_IsMapiClientValid(client);
    pClients.push_back(client);
    return valid;
}

void TQDSystem::p_MapiResultText(int pCode, QString& pText)
{
    // From this file the codes arrive as 0, 2, 11 and 12 from p_MailResultCode, 15 from
    // p_SendMapiMail, and -1 when the tool did not run, which falls to the default text.
    switch (pCode) {
    case 0:
        pText = QStringLiteral("E-mail byl vytvořen, spusťte poštovní klient a e-mail odešlete.");
        break;
    case 1:
        pText = QStringLiteral("Akce byla přerušena uživatelem. Zpráva nebyla odeslána!");
        break;
    case 2:
        pText = QStringLiteral(
            "Chyba při odesílání. Pravděpodobně není nainstalován žádný e-mailový klient, nebo "
            "není nastaven jako výchozí!");
        break;
    case 3:
        pText = QStringLiteral("Chybné přihlášení. Zpráva nebyla odeslána!");
        break;
    case 5:
        pText = QStringLiteral("Nedostatek paměti. Zpráva nebyla odeslána!");
        break;
    case 9:
        pText = QStringLiteral("Příliš mnoho přiložených souborů. Zpráva nebyla odeslána!");
        break;
    case 10:
        pText = QStringLiteral("Příliš mnoho příjemců. Zpráva nebyla odeslána!");
        break;
    case 11:
        pText = QStringLiteral("Příloha nebyla nalezena. Zpráva nebyla odeslána!");
        break;
    case 12:
        pText = QStringLiteral("Přílohu nelze otevřít. Zpráva nebyla odeslána!");
        break;
    case 14:
        pText = QStringLiteral("Příjemce není v adresáři. Zpráva nebyla odeslána!");
        break;
    case 15:
        pText = QStringLiteral("Chybné nastavení příjemce. Zpráva nebyla odeslána!");
        break;
    case 18:
        pText = QStringLiteral("Text je příliš dlouhý. Zpráva nebyla odeslána!");
        break;
    case 21:
        pText = QStringLiteral("Chybně vyplněný příjemce. Zpráva nebyla odeslána!");
        break;
    default:
        pText = QStringLiteral("Chyba při odesílání zprávy.");
        break;
    }
}

void TQDSystem::p_ShowMapiResult(int pCode)
{
    QString text;
    p_MapiResultText(pCode, text);
    // Only code 0 gets an information box; every other code, including -1, is shown as a warning.
    if (pCode == 0)
        p_InfoBox(text);
    else
        p_WarningBox(text);
}

int TQDSystem::p_MailResultCode(int pExitCode, bool pStarted)
{
    // The caller passes started && !crashed, so a crash also gives -1.
    if (!pStarted)
        return -1;
    // For example, xdg-email exiting with 2 becomes 11, so the user reads that the attachment was
    // not found; any exit not listed becomes the general failure 2.
    switch (pExitCode) {
    case 0:
        return 0;
    case 2:
        return 11; // a file does not exist: the attachment
    case 5:
        return 12; // no permission to read a file
    default:
        return kMapiGeneralFailure; // syntax, no tool for the desktop, action failed
    }
}

QString TQDSystem::p_MailtoText(
    const QString& pAddress, const QString& pSubject, const QString& pBody, const QString& pAttachment)
{
    // An empty body becomes a single space, which the replacements turn into "%20". Only CR, LF
    // and space in the body are escaped, so "a b\r\n" gives "a%20b%0D%0A". Address, subject and
    // attachment go in unchanged.
    QString body = pBody.isEmpty() ? QStringLiteral(" ") : pBody;
    body.replace(QLatin1Char('\r'), QStringLiteral("%0D"));
    body.replace(QLatin1Char('\n'), QStringLiteral("%0A"));
    body.replace(QLatin1Char(' '), QStringLiteral("%20"));
    return QStringLiteral("mailto:%1?subject=%2&body=%3&attach=%4")
        .arg(pAddress, pSubject, body, pAttachment);
}

bool TQDSystem::p_SendMailto(
    const QString& pAddress, const QString& pSubject, const QString& pBody, const QString& pAttachment)
{
    // Tolerant mode lets QUrl accept the unescaped parts; a URL it still finds invalid returns
    // false without starting anything.
    const QUrl url(p_MailtoText(pAddress, pSubject, pBody, pAttachment), QUrl::TolerantMode);
    if (!url.isValid())
        return false;
    // The desktop's opener says by its exit status whether a program took
    // the address; an opener that started but found no mail program is a
    // failure (QDesktopServices only reports that the opener started).
    qd::platform::StartOptions options;
    options.wait = true;
    // The mail program the opener starts is the user's, not waited for.
    options.waitForGroup = false;
    const qd::platform::ProcessResult run = qd::platform::startProcess(
        QString::fromLatin1(kOpenProgram), { QString::fromUtf8(url.toEncoded()) }, options);
    // Success needs the opener to start, not crash and exit with 0; any non-zero exit counts as
    // failure.
    return run.started && !run.crashed && run.exitCode == 0;
}

bool TQDSystem::p_SendMapiMail(const QString& pAddress, const QString& pName, const QString& pSubject,
    const QString& pBody, const QString& pAttachment, bool /*pShowDialog*/, bool pShowResult)
{
    // xdg-email always opens the composer, so the dialog flag changes
    // nothing, and it takes bare addresses: the recipient's name stays out.
    Q_UNUSED(pName);
    TMapiClientsArray clients;
    // Without a usable xdg-email the user is told, and nothing is sent, not even through mailto:.
    if (!p_GetMapiClients(clients)) {
        p_InfoBox(QStringLiteral("Pravděpodobně není nainstalován žádný e-mailový klient."));
        return false;
    }
    p_EnsureMapiMark();

    // The --utf8 option comes first, before every text argument; empty fields are left out rather
    // than passed as empty options.
    QStringList args { QStringLiteral("--utf8") };
    if (!pSubject.isEmpty())
        args << QStringLiteral("--subject") << pSubject;
    if (!pBody.isEmpty())
        args << QStringLiteral("--body") << pBody;
    if (!pAttachment.isEmpty())
        args << QStringLiteral("--attach") << pAttachment;
    // Code 15 selects the wrong-recipient text; an address starting with '-' skips the tool
    // entirely and leads straight to that result.
    int code = 15; // an address that would read as an option is no recipient
    if (!pAddress.startsWith(QLatin1Char('-'))) {
        // An empty address adds no recipient argument.
        if (!pAddress.isEmpty())
            args << pAddress;
        qd::platform::StartOptions options;
        options.wait = true;
        // Its exit status is the answer; the composer it opens is the
        // user's, not waited for.
        options.waitForGroup = false;
        const qd::platform::ProcessResult run
            = qd::platform::startProcess(clients.front().ClientPath, args, options);
        code = p_MailResultCode(run.exitCode, run.started && !run.crashed);
    }

    // Only the general failure tries the mailto: route, and the error box appears only when that
    // also fails. Any other code, success included, is reported through p_ShowMapiResult when
    // pShowResult is set.
    if (code == kMapiGeneralFailure) {
        if (!p_SendMailto(pAddress, pSubject, pBody, pAttachment))
            p_ErrorBox(QStringLiteral(
                "Operace se nezdařila. Pokud je emailový klient spuštěn, ukončete jej prosím a "
                "zopakujte operaci."));
    } else if (pShowResult) {
        p_ShowMapiResult(code);
    }
    return code == 0;
}
