INSERT INTO KROK1 (ID, NAZEV) VALUES (100, 'Ukázková firma s.r.o.');
INSERT INTO KROK1 (ID, NAZEV) VALUES (101, 'Obec Dolní Ústí');