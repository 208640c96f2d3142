SELECT codice, descrizione, reparto, prezzo, aggiornato
  FROM articoli
 ORDER BY codice
/
