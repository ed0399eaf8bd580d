/*
 * Turns the raw failure signals of two tools into one short Czech cause for the support dialogs.
 * For gbak the signals are its whole output text and its exit code; for libcurl they are a
 * CURLcode and an HTTP status. Neither function runs a tool. gbak text is first offered to
 * p_CauseOfLibraryText, so a known engine message gets its Czech wording. Anything else is quoted.
 * CURLcodes go through a fixed switch, and several codes share one wording.
 */
#include "support/send/SupportTexts.h"

#include "support/QDSysText.h"

#include <QStringList>

#include <curl/curl.h>

QString p_GbakFailureText(const QString& pOutput, int pExitCode)
{
    // reasons collects the text after each "ERROR:" marker, in output order. last keeps the final
    // meaningful line as a fallback for output that carries no marker at all.
    QStringList reasons;
    QString last;
    for (QString line : pOutput.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        // The closing line is skipped before last is set, so it can neither become a reason nor
        // the fallback line.
        if (line.contains(QLatin1String("Exiting before completion"), Qt::CaseInsensitive))
            continue;
        last = line;
        // The search ignores case. mid(error + 6) below skips the six characters of the marker, so
        // "gbak: ERROR:unavailable database" yields "unavailable database".
        const qsizetype error = line.indexOf(QLatin1String("ERROR:"), 0, Qt::CaseInsensitive);
        if (error >= 0)
            reasons << line.mid(error + 6).trimmed();
    }
    // Only when no line carried a marker does the last non-empty line stand as the single reason.
    if (reasons.isEmpty() && !last.isEmpty())
        reasons << last;
    const QString joined = reasons.join(QStringLiteral("; "));
    // Several reasons are offered as one text joined by "; ". An empty answer means the text is
    // not a known one, so it is quoted instead.
    const QString cause = p_CauseOfLibraryText(joined);
    if (!cause.isEmpty())
        return cause;
    if (!joined.isEmpty())
        return QStringLiteral("program gbak ohlásil: %1").arg(joined);
    // Reached for empty output, or output holding only the closing line; for example, exit code 1
    // gives "(kód 1)".
    return QStringLiteral("program gbak skončil s chybou (kód %1)").arg(pExitCode);
}

QString p_CurlFailureText(int pCurlCode, long pHttpStatus, int pConnectSeconds)
{
    // pCurlCode arrives as a plain int, so it is compared with the CURLcode constants; any code
    // not listed falls to the numbered default.
    switch (pCurlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("název serveru se nepodařilo najít (DNS)");
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QStringLiteral("název proxy serveru se nepodařilo najít");
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("server nepřijal spojení");
    case CURLE_OPERATION_TIMEDOUT:
        // The only case that uses pConnectSeconds. It names the limit, as in "(30 s)", whichever
        // timeout actually ran out.
        return QStringLiteral("server neodpověděl v časovém limitu (%1 s)").arg(pConnectSeconds);
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_CANT_GET_HOST:
        return QStringLiteral("datové spojení s FTP serverem se nepodařilo navázat");
    case CURLE_WEIRD_SERVER_REPLY:
        return QStringLiteral("server odpověděl nesrozumitelně");
    case CURLE_LOGIN_DENIED:
        return QStringLiteral("server odmítl přihlášení (jméno nebo heslo není správné)");
    case CURLE_REMOTE_ACCESS_DENIED:
        return QStringLiteral("server odmítl přístup do složky nebo k souboru");
    case CURLE_USE_SSL_FAILED:
        return QStringLiteral("server nenabízí šifrované spojení (TLS)");
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("šifrované spojení (TLS) se nepodařilo navázat");
    case CURLE_PEER_FAILED_VERIFICATION:
        return QStringLiteral(
            "certifikát serveru se nepodařilo ověřit (není důvěryhodný nebo nepatří serveru)");
    case CURLE_SSL_CACERT_BADFILE:
        return QStringLiteral("soubor důvěryhodných certifikátů nelze přečíst");
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
        return QStringLiteral("šifrované spojení (TLS) se nepodařilo navázat");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        return QStringLiteral("spojení se serverem bylo přerušeno");
    case CURLE_UPLOAD_FAILED:
        return QStringLiteral("server soubor nepřijal");
    case CURLE_QUOTE_ERROR:
        return QStringLiteral("server odmítl vytvořit složku");
    case CURLE_READ_ERROR:
        return QStringLiteral("odesílaný soubor nelze přečíst");
    case CURLE_WRITE_ERROR:
        return QStringLiteral("odpověď serveru nelze uložit");
    case CURLE_OUT_OF_MEMORY:
        return QStringLiteral("nedostatek paměti");
    case CURLE_ABORTED_BY_CALLBACK:
        return QStringLiteral("přerušeno uživatelem");
    case CURLE_HTTP_RETURNED_ERROR:
        // pHttpStatus is used only for this code. A status of 0 (no answer read) drops the number
        // from the text.
        return pHttpStatus > 0 ? QStringLiteral("server odpověděl chybou %1").arg(pHttpStatus)
                               : QStringLiteral("server odpověděl chybou");
    case CURLE_TOO_MANY_REDIRECTS:
        return QStringLiteral("server přesměrovává bez konce");
    case CURLE_UNSUPPORTED_PROTOCOL:
        return QStringLiteral("adresa serveru má nepodporovaný protokol");
    case CURLE_URL_MALFORMAT:
        return QStringLiteral("adresa serveru není správně zapsaná");
    case CURLE_FILESIZE_EXCEEDED:
        return QStringLiteral("soubor je pro server příliš velký");
    case CURLE_REMOTE_DISK_FULL:
        return QStringLiteral("na disku serveru není dost volného místa");
    default:
        // An unlisted code is shown by its number, so it can still be looked up in the libcurl
        // error list.
        return QStringLiteral("chyba síťového spojení č. %1").arg(pCurlCode);
    }
}
