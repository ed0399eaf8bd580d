#!/usr/bin/env bash
# The demo upgrade: creates a demo product database at version 1.4.9 and one
# archive database of last year afresh, makes a program folder from the demo
# upgrade package with Ravnel in it, stores the connection where Ravnel looks
# for it and runs "ravnel -s" unattended on the embedded engine. Prints the
# database versions before and after, the backup file and the log folder.
#
#   demo/run_demo.sh [build folder] [demo folder]
#
# The demo folder (default: <build folder>/ravnel-demo, or $QD_DEMO_DIR) is
# replaced on every run; it holds only what this script made.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-${QD_BUILD_DIR:-$root/build}}
# The program folder links to the built ravnel: a relative build folder would
# make that link point nowhere.
if [ -d "$build" ]; then build=$(cd "$build" && pwd); fi
demo=${2:-${QD_DEMO_DIR:-$build/ravnel-demo}}
ravnel=$build/upgrade/ravnel
marker=.ravnel-demo

if [ ! -x "$ravnel" ]; then
  echo "Chyba: program $ravnel neexistuje, nejdřív spusťte sestavení (tools/run.sh demo)." >&2
  exit 1
fi
if ! command -v isql-fb >/dev/null; then
  echo "Chyba: chybí isql-fb (balíček firebird3.0-utils)." >&2
  exit 1
fi

# Only a folder that an earlier demo run made is replaced.
if [ -e "$demo" ]; then
  if [ ! -f "$demo/$marker" ]; then
    echo "Chyba: složka $demo existuje a nevytvořil ji tento skript; zvolte jinou složku." >&2
    exit 1
  fi
  rm -rf -- "$demo"
fi
mkdir -p -- "$demo"
demo=$(cd "$demo" && pwd)
touch "$demo/$marker"

program=$demo/program
data=$demo/data
mkdir -p "$program" "$data" "$demo/registry" "$demo/settings"
mkdir -m 700 "$demo/tmp" "$demo/tmp/runtime"

# The package is the program folder: the scripts, programs and data files lie
# beside the program, which is a link to the one just built.
cp -R "$root/demo/package/." "$program/"
ln -s "$ravnel" "$program/ravnel"

year=$(date +%Y)
last_year=$((year - 1))
main_db=$data/Zhevor.gdb
archive_db=$data/zhevor$last_year.gdb

create_db() { # file, rows script
  local sql
  sql=$(mktemp "$demo/tmp/create.XXXXXX")
  cat >"$sql" <<EOF
CREATE DATABASE '$1' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1250;
INPUT '$root/demo/schema/zhevor_schema.sql';
INPUT '$root/demo/schema/zhevor_demo_tables.sql';
INPUT '$2';
EOF
  isql-fb -q -ch WIN1250 -i "$sql" >/dev/null
  rm -f -- "$sql"
}

db_version() { # file
  printf "SET HEADING OFF;\nSELECT VALUE_S FROM QXR\$PARAMS WHERE UZIV = 'QXR\$PARAMS' AND KOD_PROG = 'QXR' AND SEKCE = 'DATABASE' AND NAZEV = 'VERSION';\n" |
    isql-fb -q -ch UTF8 -user SYSDBA "$1" | sed -e '/^[[:space:]]*$/d' -e 's/[[:space:]]*$//' -e 's/^[[:space:]]*//'
}

row_count() { # file, table (a fixed name of this script)
  printf "SET HEADING OFF;\nSELECT COUNT(*) FROM %s;\n" "$2" |
    isql-fb -q -ch UTF8 -user SYSDBA "$1" | sed -e '/^[[:space:]]*$/d' -e 's/[[:space:]]//g'
}

echo "Ukázková aktualizace databáze Zhevor"
echo "Složka ukázky: $demo"
create_db "$main_db" "$root/demo/schema/zhevor_demo_rows.sql"
create_db "$archive_db" "$root/demo/schema/zhevor_demo_rows_archive.sql"

# The stored connection Ravnel finds at start-up (the registry store of this
# demo). The embedded engine asks for no password, so none is stored.
reg_value() { printf '%s' "$1" | sed -e 's/%/%25/g'; }
cat >"$demo/registry/HKEY_CURRENT_USER.reg" <<EOF
[Software\\QUELTAR\\Zhevor]
sz:CharSet=WIN1250
sz:DatabaseName=$(reg_value "$main_db")
dword:LoginPrompt=0
sz:Password=
sz:Role=
dword:SQLDialect=3
sz:UserName=SYSDBA
EOF
chmod 600 "$demo/registry/HKEY_CURRENT_USER.reg"

echo
echo "Před aktualizací:"
echo "  hlavní databáze   $main_db: verze $(db_version "$main_db")"
echo "  archiv $last_year       $archive_db: verze $(db_version "$archive_db")"
echo
echo "Spouštím: $program/ravnel -s"
status=0
(
  cd "$demo"
  QD_UNATTENDED=1 QT_QPA_PLATFORM=offscreen QD_REGISTRY_DIR="$demo/registry" \
    QD_SETTINGS_FILE="$demo/settings/zhevor.ini" TMPDIR="$demo/tmp" XDG_RUNTIME_DIR="$demo/tmp/runtime" \
    "$program/ravnel" -s
) 2>"$demo/ravnel-stderr.txt" | sed -e 's/^/  /' || status=$?
# The boxes of the run, as the unattended mode writes them.
grep -E '^\[' "$demo/ravnel-stderr.txt" | sed -e 's/^/  /' || true

echo
echo "Po aktualizaci:"
echo "  hlavní databáze   $main_db: verze $(db_version "$main_db")"
echo "  archiv $last_year       $archive_db: verze $(db_version "$archive_db")"
echo "Číselníky nahrané do hlavní databáze (počet řádků):"
for table in PSC ZUJ OKEC UIRADR ADR32A KATALOG; do
  printf '  %-8s %s\n' "$table" "$(row_count "$main_db" "$table")"
done
echo
backups=$(find "$data" -maxdepth 1 -name '*.gbk' ! -name 'dbimex_.gbk' | sort)
if [ -n "$backups" ]; then
  echo "Zálohy databází pořízené před jejich aktualizací:"
  printf '  %s\n' $backups
else
  echo "Záloha databáze před aktualizací nevznikla."
fi
if [ -f "$data/dbimex_.gbk" ]; then
  echo "Nová importní databáze (záloha): $data/dbimex_.gbk"
else
  echo "Importní databáze nebyla vytvořena."
fi
logs=$(find "$demo/tmp" -type d -name zhevor_upg | head -n 1)
echo "Složka protokolů aktualizace: ${logs:-(nevznikla)}"
if [ -n "$logs" ]; then
  find "$logs" -type f -printf '  %f\n' | sort
fi
echo "Výstup programu (chyby a hlášení): $demo/ravnel-stderr.txt"

if [ "$status" -ne 0 ]; then
  echo "Aktualizace neskončila úspěchem (návratový kód $status)." >&2
  exit "$status"
fi
echo "Aktualizace byla úspěšně dokončena."
