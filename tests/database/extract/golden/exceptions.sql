
/*  Exceptions */

CREATE EXCEPTION E_CHYBA 'Chyba ''x''';
