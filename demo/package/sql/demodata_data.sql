-- Demo data of the products: a sample subject with its records. Stored in
-- the database by the upgrade; the products load it on request.
INSERT INTO SUBJEKT (ID_SUB, NAZEV, ICO, ULICE, OBEC, PSC, EMAIL)
  VALUES (900001, 'Ukázková obec Zelená Hora', '00012345', 'Námìstí 1', 'Zelená Hora', '79201', 'obec@zelenahora.example');
INSERT INTO PROVOZOVNA (ID_SUB, PORADCIS, NAZEV, ULICE, OBEC, PSC)
  VALUES (900001, 1, 'Sbìrné místo u høištì', 'Sportovní 4', 'Zelená Hora', '79201');
INSERT INTO ODPEVI (ID_SUB, DATUM, KAT_CIS, MNOZSTVI)
  VALUES (900001, CURRENT_DATE, '200301', 25.0);
COMMIT;
