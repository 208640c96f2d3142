CREATE TABLE articoli (
  codice      INTEGER PRIMARY KEY,
  descrizione VARCHAR(40) NOT NULL,
  reparto     VARCHAR(10),
  prezzo      NUMBER(9,2),
  aggiornato  DATE
)
/

INSERT INTO articoli VALUES (1, 'Pane casereccio', 'FORNO', 2.5, TO_DATE('14/12/2026 06:30:00','DD/MM/YYYY HH24:MI:SS'))
/

INSERT INTO articoli VALUES (2, 'Olio "Il Frantoio" d''oliva', 'DISPENSA', 8.9, TO_DATE('01/12/2026 00:00:00','DD/MM/YYYY HH24:MI:SS'))
/

INSERT INTO articoli VALUES (3, 'Cesto natalizio
con panettone', 'REGALI', 34, TO_DATE('10/12/2026 17:45:30','DD/MM/YYYY HH24:MI:SS'))
/

INSERT INTO articoli VALUES (4, 'Sacchetto biodegradabile', NULL, 0.1, NULL)
/

INSERT INTO articoli VALUES (5, 'Parmigiano 24 mesi al kg', 'BANCO', 21.75, TO_DATE('15/12/2026 08:00:00','DD/MM/YYYY HH24:MI:SS'))
/
