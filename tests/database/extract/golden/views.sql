
/* View: V_A                            , Owner: SYSDBA */

CREATE VIEW V_A (
  ID, 
  NAZEV
) AS
SELECT ID, NAZEV FROM T_A
;

/* View: V_SEZNAM                       , Owner: SYSDBA */

CREATE VIEW V_SEZNAM (
  ID, 
  NAZEV
) AS
SELECT R_ID, R_NAZEV FROM P_SEZNAM(0, '')
;
