/*
 * Opens the Firebird database named by the first argument as SYSDBA and prints the extracted
 * statements, CRLF-ended: the whole database, or only the data of the object the second argument
 * names.
 */
#include "database/QDextract.h"
#include "platform/firebird/fbdb.h"
#include <cstdio>
int main(int argc, char** argv) {
  qd::fb::Database db; db.DatabaseName = QString::fromLocal8Bit(argv[1]);
  db.DBParams << QStringLiteral("user_name=SYSDBA") << QStringLiteral("lc_ctype=WIN1250");
  db.Open();
  TFIBExtract x(&db);
  if (argc > 2) x.ExtractObject(eoData, QString::fromLocal8Bit(argv[2])); else x.ExtractObject(eoDatabase);
  for (const QString& e : x.Items()) std::printf("%s\r\n", e.toUtf8().constData());
}
