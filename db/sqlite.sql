-- The keyword database for SQLite: keyword definitions by instrument and file type,
-- and the header layouts that pull them in. Texts compare in byte order (BINARY).
create table if not exists cgg1_keyword (
  instrument  text    not null,  -- instrument code, at most 3 characters
  file_type   text    not null,  -- keyword group code of the definition set
  order_index integer not null,  -- position within the definition set
  keyword_str text    not null,  -- keyword name, at most 14 characters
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
  header_type text    not null,  -- header name, at most 48 characters
  ftype_order integer not null,  -- position of the definition set within the header
  cgg1_instr  text    not null,  -- instrument of the definition set pulled in
  cgg1_ftype  text    not null   -- file type of the definition set pulled in
);
create index if not exists cgg4_order_instrument on cgg4_order (instrument, header_type, ftype_order);
