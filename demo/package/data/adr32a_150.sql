INSERT INTO ADR32A (KOD_ADR, OBEC, CAST_OBCE, ULICE, PSC) VALUES (1, 'Dolní Lhota', 'Dolní Lhota', 'Prùmyslová', '79001');
INSERT INTO ADR32A (KOD_ADR, OBEC, CAST_OBCE, ULICE, PSC) VALUES (2, 'Dolní Lhota', 'Dolní Lhota', 'Nádražní', '79001');

INSERT INTO ADR32A (KOD_ADR, OBEC, CAST_OBCE, ULICE, PSC) VALUES (3, 'Zelená Hora', 'Zelená Hora', 'Námìstí', '79201');
INSERT INTO ADR32A (KOD_ADR, OBEC, CAST_OBCE, ULICE, PSC) VALUES (4, 'Horní Údolí', 'Podhùøí', 'Horská', '79302');
INSERT INTO ADR32A (KOD_ADR, OBEC, CAST_OBCE, ULICE, PSC) VALUES (5, 'Žïárek', 'Luèany', 'U Mlýna', '46402');
UPDATE ADR32A SET ULICE = 'U Øeky' WHERE KOD_ADR = 5;
