-- Zhevor: data of version 1.7.9
-- The part of the waste catalogue the demo records use.
UPDATE OR INSERT INTO KATALOG (KOD_ODP, NAZEV, KTG, NEBEZPECNY)
  VALUES ('170405', 'Železo a ocel', 'O', 0) MATCHING (KOD_ODP);
UPDATE OR INSERT INTO KATALOG (KOD_ODP, NAZEV, KTG, NEBEZPECNY)
  VALUES ('200201', 'Biologicky rozložitelný odpad', 'O', 0) MATCHING (KOD_ODP);
UPDATE OR INSERT INTO KATALOG (KOD_ODP, NAZEV, KTG, NEBEZPECNY)
  VALUES ('200301', 'Smìsný komunální odpad', 'O', 0) MATCHING (KOD_ODP);
UPDATE OR INSERT INTO KATALOG (KOD_ODP, NAZEV, KTG, NEBEZPECNY)
  VALUES ('130205', 'Nechlorované minerální motorové, pøevodové a mazací oleje', 'N', 1) MATCHING (KOD_ODP);
COMMIT;
