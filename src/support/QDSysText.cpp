/*
 * Turns errno values and English library or engine messages into short Czech cause phrases.
 * p_SystemErrorText maps a fixed set of errno codes to phrases and falls back to a numbered
 * phrase. p_CauseOfLibraryText scans a table of English fragments. A matching rule either supplies
 * its own Czech text or passes its errno to p_SystemErrorText, so a system failure reads the same
 * whichever way it arrives.
 */
#include "support/QDSysText.h"

#include <cerrno>

QString p_SystemErrorText(int pErrno)
{
    switch (pErrno) {
    case ENOSPC:
        return QStringLiteral("na disku není dost volného místa");
    case EDQUOT:
        return QStringLiteral("byla překročena disková kvóta");
    case EFBIG:
        return QStringLiteral("soubor by překročil největší povolenou velikost");
    case EACCES:
    // Both permission errors share one phrase, since the user's remedy is the same.
    case EPERM:
        return QStringLiteral("chybí přístupová práva");
    case ENOENT:
        return QStringLiteral("soubor nebo složka neexistuje");
    case EROFS:
        return QStringLiteral("disk je určen jen pro čtení");
    case EIO:
        return QStringLiteral("chyba čtení nebo zápisu na disku");
    case ENOMEM:
        return QStringLiteral("nedostatek paměti");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("je otevřeno příliš mnoho souborů");
    case ENAMETOOLONG:
        return QStringLiteral("název souboru je příliš dlouhý");
    case EISDIR:
        return QStringLiteral("cesta je složka, nikoli soubor");
    case ENOTDIR:
        return QStringLiteral("část cesty není složka");
    case EEXIST:
        return QStringLiteral("soubor již existuje");
    case ETIMEDOUT:
        return QStringLiteral("vypršel časový limit spojení");
    case ECONNREFUSED:
        return QStringLiteral("server odmítl spojení");
    case EHOSTUNREACH:
    case ENETUNREACH:
        return QStringLiteral("server není v síti dosažitelný");
    case EINTR:
        return QStringLiteral("operace byla přerušena");
    default:
        // Any errno not listed, including 0 or a negative number, gives the generic phrase with
        // the number; for example, 999 gives the phrase ending in "č. 999".
        return QStringLiteral("systémová chyba č. %1").arg(pErrno);
    }
}

QString p_CauseOfLibraryText(const QString& pText)
{
    // A rule either carries its own Czech text, or has a null czech and an errno whose phrase
    // p_SystemErrorText supplies.
    struct Rule {
        const char* english;
        int error; // errno, or 0 with a text of its own
        const char* czech;
    };
    // Order matters: the loop returns on the first rule whose fragment occurs anywhere in the
    // text, so an earlier rule wins over any later one that also matches.
    static const Rule rules[] = {
        { "Database already opened with engine instance", 0,
            "databázi má otevřenou jiný program, který k ní nepustí nikoho dalšího" },
        { "I/O error during \"lock\" operation", 0, "soubor databáze je zamčený jiným programem" },
        { "No space left on device", ENOSPC, nullptr },
        { "free disk space exhausted", ENOSPC, nullptr },
        { "Disk quota exceeded", EDQUOT, nullptr },
        { "File too large", EFBIG, nullptr },
        { "Permission denied", EACCES, nullptr },
        { "Operation not permitted", EPERM, nullptr },
        { "Read-only file system", EROFS, nullptr },
        { "Input/output error", EIO, nullptr },
        { "No such file or directory", ENOENT, nullptr },
        { "Connection refused", ECONNREFUSED, nullptr },
        { "Connection timed out", ETIMEDOUT, nullptr },
        { "No route to host", EHOSTUNREACH, nullptr },
        { "Network is unreachable", ENETUNREACH, nullptr },
        { "user name and password are not defined", 0,
            "server odmítl přihlášení (jméno nebo heslo správce databáze není správné)" },
        { "connection rejected by remote interface", 0,
            "server databáze spojení nepřijal nebo neodpověděl v časovém limitu" },
        { "Unable to complete network request", 0, "spojení se serverem databáze se nepodařilo navázat" },
        { "not a valid database", 0, "soubor není databáze Firebird" },
        { "file is not a valid database", 0, "soubor není databáze Firebird" },
        { "database file appears corrupt", 0, "soubor databáze je poškozený" },
        { "lock time-out", 0, "databázi drží jiný program" },
    };
    // Matching is a case-insensitive substring test, so "write failed: NO SPACE LEFT ON DEVICE"
    // hits the ENOSPC rule and yields the same phrase as p_SystemErrorText(ENOSPC).
    for (const Rule& rule : rules)
        if (pText.contains(QLatin1String(rule.english), Qt::CaseInsensitive))
            return rule.czech ? QString::fromUtf8(rule.czech) : p_SystemErrorText(rule.error);
    // An empty string tells the caller that no known cause was found in the text.
    return {};
}
