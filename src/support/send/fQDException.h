#pragma once
// The support upload: databases, further files and a short report about the
// installation go to the maker's support. A fresh private temporary tree is
// made for the upload (locked for its whole life, see SupportTree.h); each
// database is taken into it as a backup in one snapshot (the embedded
// engine's backup service for a file of this computer, the installed gbak
// through the server for a database behind one, also the loopback server;
// never a byte copy of a live file), the files are packed into "db.zip" and
// "other.zip", stored by FTP over explicit TLS in a new remote folder named
// after the time and the sender, and the report is posted as a web form.
// Server, account, password, web endpoint and CA file come from the
// settings file; the connections verify the certificate and the host name
// and use TLS 1.2 or later, and give up a server that does not answer within
// the connect limit of the settings.
//
// The long steps run on a worker thread while the window stays alive and the
// shared wait window shows where they are, with a cancel button that stops
// the upload and removes the tree. Hard stops show an error box at once,
// successes an information box each, and everything that failed on the way
// (each archive that was not stored, with its cause in Czech) is listed in
// one warning box at the end.

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>

class TAEdit;
class TSupportTree;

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
    TclSend();
    ~TclSend();

    void p_SendFiles(QStringList* pDBFiles, QStringList* pOFiles, const TSendParams& pSendParams);
    QStringList p_GetErrorText(const TSendParams& pSP, const QString& pFTP, const QDateTime& pDateTime) const;
    // Posts the report; true when the server took it.
    bool p_SendEmail(const TSendReport& pMessage);
    void p_CreateAndSendEmail(const QStringList& pDBFiles, const TSendParams& pSP, const QString& pFtpDir,
        const QDateTime& pDateTime);

    // ---- Pure rules, public for tests.
    // "yyyy-mm-dd hh-mm-ss" and "_" with the sender's name; the characters a
    // folder name cannot hold and those outside WIN1250 (the server's code
    // page) become blanks, and the name never ends in a blank.
    static QString p_FtpDirName(const QString& pName, const QDateTime& pNow);
    // True when two non-empty lines carry the same file name (ignoring case).
    static bool p_HasDuplicateNames(const QStringList& pFiles);
    // The text with every character outside WIN1250 replaced by a blank.
    static QString p_Win1250Text(const QString& pText);
    // The form body: every key and value percent-encoded whole in WIN1250,
    // a character outside it replaced by a blank as in the folder name (one
    // arrow in the note must not lose the whole report).
    static QByteArray p_FormBody(const TSendReport& pReport);
    // The report lines "key=value" as saved in "email.txt".
    static QStringList p_ReportLines(const TSendReport& pReport);

    const TSendReport& Report() const { return fvEmailMessage; }
    const QString& FtpDir() const { return fvFTPDir; }
    const QString& TmpRoot() const { return fvTmpDirQxr; }
    // True when the user cancelled the upload.
    bool Cancelled() const { return fvCancelled; }

private:
    bool p_IsAdminUser() const;
    bool p_CheckSSLLibs() const;
    static void p_RemoveEmptyLines(QStringList* pList);
    void p_SetMessageTexts(int pDbCount);
    bool p_CreateTmpDirs();
    TSendReport p_BuildReport(const QStringList& pDBFiles, const TSendParams& pSP, const QDateTime& pDateTime,
        const QString& pFtpDir);
    void p_SaveReportFiles();
    bool p_CopyFiles();
    bool p_ZipFolders();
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
    std::unique_ptr<TSupportTree> fvTree;
    bool fvCancelled = false;
    QString fvDbZipFailure; // why "db.zip" was not made
    QString fvOtherZipFailure;
};

// Runs one upload. Either list may be null; empty lines are dropped from the
// lists given (the caller's lists are changed).
void p_SendSupportFiles(QStringList* pDBFiles, QStringList* pOtherFiles, const TSendParams& pSendParams);

// The sender's contact check of the zip-or-send dialog; shows a warning for
// the first field that fails.
bool p_CheckSenderData(TAEdit* edtJmeno, TAEdit* edtEmail, TAEdit* edtTelefon);

// Test seam: called with the bytes sent and announced while an archive is
// stored (on the worker thread that stores it). An empty function removes
// it.
using TSendFtpWorkHook = std::function<void(const QString& pFile, qint64 pDone, qint64 pTotal)>;
TSendFtpWorkHook p_SetSendFtpWorkHook(TSendFtpWorkHook pHook);
