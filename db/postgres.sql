-- The keyword database for PostgreSQL: keyword definitions by instrument and file type,
-- and the header layouts that pull them in. Texts compare in byte order (collation "C").
--
-- Every import runs this first, and several imports may run at once. When the tables
-- and their indexes are all there it does nothing and takes no lock: a create index
-- statement locks its table even when the index is there, to the end of the import,
-- and two imports holding that lock wait for each other's writes. When something is
-- missing, the first import creates it while the others wait for that import to end
-- (a lock on the name of the schema), rather than fail on the names it has taken.
do $schema$
declare
  here text := quote_ident(current_schema()) || '.';  -- null when no schema is selected
begin
  if to_regclass(here || 'cgg1_keyword') is not null and to_regclass(here || 'cgg1_keyword_set') is not null and
     to_regclass(here || 'cgg1_keyword_name') is not null and to_regclass(here || 'cgg1_keyword_list') is not null and
     to_regclass(here || 'cgg4_order') is not null and
     to_regclass(here || 'cgg4_order_instrument') is not null then
    return;
  end if;
  perform pg_advisory_xact_lock(hashtext('kw schema ' || coalesce(current_schema(), '')));

  create table if not exists cgg1_keyword (
    instrument  text    not null,  -- instrument code, at most 3 characters
    file_type   text    not null,  -- keyword group code of the definition set
    order_index integer not null,  -- position within the definition set
    keyword_str text    collate "C" not null,  -- keyword name, at most 14 characters
    keyword_typ text    not null,  -- data type: COM, CHR, Cnn, R4, R8, L..., anything else integer
    keyword_val text    not null,  -- default value, at most 20 characters
    comment_str text    not null,  -- comment, at most 72 characters
    optional    text    not null   -- Y optional, C fixed, anything else required
  );
  create index if not exists cgg1_keyword_set on cgg1_keyword (instrument, file_type, order_index);
  create index if not exists cgg1_keyword_name on cgg1_keyword (keyword_str);
  -- The keyword list of one instrument in name order, distinct names and defaults
  -- adjacent: its statement walks this index instead of sorting the rows.
  create index if not exists cgg1_keyword_list on cgg1_keyword (instrument, keyword_str, keyword_val, file_type);

  create table if not exists cgg4_order (
    instrument  text    not null,  -- instrument whose layouts these are
    header_type text    collate "C" not null,  -- header name, at most 48 characters
    ftype_order integer not null,  -- position of the definition set within the header
    cgg1_instr  text    not null,  -- instrument of the definition set pulled in
    cgg1_ftype  text    not null   -- file type of the definition set pulled in
  );
  create index if not exists cgg4_order_instrument on cgg4_order (instrument, header_type, ftype_order);
end
$schema$;
