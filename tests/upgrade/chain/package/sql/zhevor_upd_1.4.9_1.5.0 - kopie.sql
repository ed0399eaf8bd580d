/* Zapomenutá kopie: nesmí se spustit. */
CREATE TABLE KOPIE_NESMI_BEZET (ID INTEGER);
