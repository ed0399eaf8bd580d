/* Zhevor product database: base schema.
   Schema version 1 (database version 1.7.9).

   ASCII only, so the file reads the same as WIN1250. Runs under isql-fb
   after CREATE DATABASE / CONNECT and under the test fixture's script
   runner: plain statements end with a semicolon, procedure bodies are
   framed by a change of the terminator to "^" and back.

   Later steps append their objects to this file; keep what is here stable,
   the library reads these names and columns. */

/* Parameter store: one row per (UZIV, KOD_PROG, SEKCE, NAZEV); DATATYP
   tells which VALUE_ column holds the value ('S', 'M', 'D', 'B'). The key
   is not declared unique: the writers update first and insert only when no
   row was touched, and older databases hold duplicates that must still
   load. */
CREATE TABLE QXR$PARAMS (
  UZIV      VARCHAR(40) NOT NULL,
  KOD_PROG  VARCHAR(10) NOT NULL,
  SEKCE     VARCHAR(40) NOT NULL,
  NAZEV     VARCHAR(60) NOT NULL,
  DATATYP   CHAR(1) DEFAULT 'S' NOT NULL,
  VALUE_S   VARCHAR(200),
  VALUE_M   BLOB SUB_TYPE TEXT,
  VALUE_D   TIMESTAMP,
  VALUE_B   SMALLINT,
  SPRAVCE   SMALLINT DEFAULT 0
);

CREATE INDEX QXR$PARAMS_KEY ON QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV);

/* Users of the products; the logged-users list joins on LOGIN. */
CREATE TABLE UZIVATEL (
  LOGIN     VARCHAR(40) NOT NULL,
  JMENO     VARCHAR(40),
  PRIJMENI  VARCHAR(40),
  CONSTRAINT PK_UZIVATEL PRIMARY KEY (LOGIN)
);

/* Registered program sessions: one row per login, program and computer. */
CREATE TABLE PRIHLASEN (
  LOGIN     VARCHAR(40) NOT NULL,
  KOD_PROG  VARCHAR(6) NOT NULL,
  PC_NAZEV  VARCHAR(80) NOT NULL,
  WIN_UZIV  VARCHAR(80),
  DATCAS    TIMESTAMP,
  LOGSTAV   SMALLINT DEFAULT 0,
  CONSTRAINT PK_PRIHLASEN PRIMARY KEY (LOGIN, KOD_PROG, PC_NAZEV)
);

SET TERM ^ ;

/* Whether sign-ins are being recorded: 1 when the database-wide parameter
   PRIHLASEN/LOGSTAV holds '1' (or VALUE_B 1), else 0. */
CREATE PROCEDURE P_GET_LOGSTAV
RETURNS (LOGSTAV INTEGER)
AS
DECLARE VARIABLE V_S VARCHAR(200);
DECLARE VARIABLE V_B SMALLINT;
BEGIN
  LOGSTAV = 0;
  FOR SELECT VALUE_S, VALUE_B FROM QXR$PARAMS
      WHERE (UZIV = 'QXR$PARAMS') AND (KOD_PROG = 'QXR')
        AND (SEKCE = 'PRIHLASEN') AND (NAZEV = 'LOGSTAV')
      INTO :V_S, :V_B DO
  BEGIN
    IF ((TRIM(COALESCE(V_S, '')) = '1') OR (COALESCE(V_B, 0) = 1)) THEN
      LOGSTAV = 1;
  END
END^

/* Registers (or refreshes) the session of one program on one computer. */
CREATE PROCEDURE P_SET_SESSION (
  P_LOGIN    VARCHAR(40),
  P_KOD_PROG VARCHAR(6),
  P_PC_NAZEV VARCHAR(80),
  P_WIN_UZIV VARCHAR(80),
  P_LOGSTAV  INTEGER)
AS
BEGIN
  UPDATE OR INSERT INTO PRIHLASEN (LOGIN, KOD_PROG, PC_NAZEV, WIN_UZIV, DATCAS, LOGSTAV)
  VALUES (:P_LOGIN, :P_KOD_PROG, COALESCE(:P_PC_NAZEV, ''),
          NULLIF(:P_WIN_UZIV, ''), CURRENT_TIMESTAMP, COALESCE(:P_LOGSTAV, 0))
  MATCHING (LOGIN, KOD_PROG, PC_NAZEV);
END^

SET TERM ; ^

COMMIT;
