-- Indexes recommended for the company database of an installation that imports its mail.
--
-- Before it registers a message the import asks the contact log whether an entry with the same
-- line, day, time, title and body exists. Without an index that question reads the whole of
-- CONTATT for every message, so the import slows down as the contact log grows; with the index
-- below it reads only the entries of the same line, day, time and title, whatever the size of
-- the log. The body (NOTE, a text blob) cannot be part of an index and is compared on those few
-- entries only.
--
-- The program never changes the schema by itself: the administrator applies this script once,
-- at a quiet moment (creating the index reads the whole table), for example:
--   isql-fb -user SYSDBA -password '...' -i recommended-indexes.sql server:/path/archivio.fdb
-- Applying it again changes nothing.
SET TERM ^ ;
EXECUTE BLOCK AS
BEGIN
  IF (NOT EXISTS (SELECT 1 FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'CONTATT_DOPPIONI')) THEN
    EXECUTE STATEMENT
      'CREATE INDEX CONTATT_DOPPIONI ON CONTATT (LINEA, DATACONTATTO, ORACONTATTO, TITOLO)';
END^
SET TERM ; ^
COMMIT;
