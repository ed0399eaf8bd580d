#pragma once
// The support upload: databases, further files and a short report about the
// installation go to the maker's support. The files are copied into a
// private temporary tree made fresh for the upload (a database on another
// computer is pulled there as a backup by the installed gbak), packed into
// "db.zip" and "other.zip", stored by FTP over explicit TLS in a new remote
// folder named after the time and the sender, and the report is posted as a
// web form. Server, account, password, web endpoint and CA file come from
// the settings file; the connections verify the certificate and the host
// name and use TLS 1.2 or later.
//
// Everything runs on the GUI thread with the shared wait window showing
// where it is; hard stops show an error box at once, successes an
// information box each, and everything that failed on the way is listed in
// one warning box at the end.

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>

class TAEdit;

struct TSendParams {
    QString LoggedUser; // databases go only for "admin" (any case)
    QString Jmeno;
    QString Email;
    QString Telefon;
    QString Poznamka;
    QString Chyba;
    QString StackTrace;
    QString KodProg;
    QString NactiGBAKzDB; // kept for callers; the backup tool is the installed gbak
};

// The report: key and value pairs in order. Each value is sent whole (one
// form field), whatever lines it holds.
using TSendReport = QList<QPair<QString, QString>>;

// Where the upload goes.
struct TSupportServer {
    QString FtpHost;
    quint16 FtpPort = 21;
    QString FtpUser;
    QString FtpPassword;
    QString ReportUrl; // full address of the report form
    QString CaFile; // empty: the system's certificate store
    static TSupportServer fromSettings();
};

class TclSend {
public:
    void p_SendFiles(QStringList* pDBFiles, QStringList* pOFiles, const TSendParams& pSendParams);
    QStringList p_GetErrorText(const TSendParams& pSP, const QString& pFTP, const QDateTime& pDateTime) const;
    // Posts the report; true when the server took it.
    bool p_SendEmail(const TSendReport& pMessage);
    void p_CreateAndSendEmail(const QStringList& pDBFiles, const TSendParams& pSP, const QString& pFtpDir,
        const QDateTime& pDateTime);

    // ---- Pure rules, public for tests.
    // "yyyy-mm-dd hh-mm-ss" and "_" with the sender's name; the characters a
    // folder name cannot hold become blanks.
    static QString p_FtpDirName(const QString& pName, const QDateTime& pNow);
    // True when two non-empty lines carry the same file name (ignoring case).
    static bool p_HasDuplicateNames(const QStringList& pFiles);
    // The form body: every key and value percent-encoded whole in WIN1250;
    // throws qd::text::EncodingError for a character outside it.
    static QByteArray p_FormBody(const TSendReport& pReport);
    // The report lines "key=value" as saved in "email.txt".
    static QStringList p_ReportLines(const TSendReport& pReport);

    const TSendReport& Report() const { return fvEmailMessage; }
    const QString& FtpDir() const { return fvFTPDir; }
    const QString& TmpRoot() const { return fvTmpDirQxr; }

private:
    bool p_IsAdminUser() const;
    bool p_CheckSSLLibs() const;
    static void p_RemoveEmptyLines(QStringList* pList);
    void p_SetMessageTexts(int pDbCount);
    bool p_CreateTmpDirs();
    TSendReport p_BuildReport(const QStringList& pDBFiles, const TSendParams& pSP, const QDateTime& pDateTime,
        const QString& pFtpDir);
    void p_SaveReportFiles();
    void p_CopyFiles();
    QString p_PullRemoteDb(int pIndex, const QString& pLine, const QString& pServer, const QString& pPath);
    void p_ZipFolders();
    bool p_FtpUpload();
    void p_ClearTmpDirs();
    void p_AddError(const QString& pText);
    void p_ShowErrors();

    QStringList fvDBFiles;
    QStringList fvOtherFiles;
    QStringList fvErrors;
    TSendReport fvEmailMessage;
    QString fvTmpDirQxr;
    QString fvTmpDirDB;
    QString fvTmpDirOther;
    QString fvTmpDirSend;
    QString fvDBZip;
    QString fvOtherZip;
    QString fvFTPDir;
    TSendParams fvSendParams;
    QDateTime fvDateTime;
    std::array<QString, 4> fvVeta;
    TSupportServer fvServer;
};

// Runs one upload. Either list may be null; empty lines are dropped from the
// lists given (the caller's lists are changed).
void p_SendSupportFiles(QStringList* pDBFiles, QStringList* pOtherFiles, const TSendParams& pSendParams);

// The sender's contact check of the zip-or-send dialog; shows a warning for
// the first field that fails.
bool p_CheckSenderData(TAEdit* edtJmeno, TAEdit* edtEmail, TAEdit* edtTelefon);

// Test seam: called with the bytes sent and announced while an archive is
// stored. An empty function removes it.
using TSendFtpWorkHook = std::function<void(const QString& pFile, qint64 pDone, qint64 pTotal)>;
TSendFtpWorkHook p_SetSendFtpWorkHook(TSendFtpWorkHook pHook);
