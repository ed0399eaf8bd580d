
/* Grant Roles for this database */


/* Role: R_CTENI, Owner: SYSDBA */

CREATE ROLE R_CTENI;
