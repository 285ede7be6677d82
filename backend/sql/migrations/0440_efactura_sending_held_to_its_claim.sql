-- e-Factura: a document reaches the national system once, through restores, two instances and
-- lost answers, and the sending stays within the national system's published limits.
--
-- A restore brings back documents as they were when the copy was made, while the tokens (kept
-- beside the database) still work: each restored school's messages are read from the national
-- system before anything of it is uploaded again (restored_at, cleared by the back end once read).
-- The messages read are kept (private.efactura_messages): each of the school's own sent messages
-- is downloaded once, and a document whose own accepted message is found there is adopted, never
-- uploaded again.
alter table public.efactura_connections add column restored_at timestamptz;

-- stareMesaj asks of the current upload (or looks in the list for a lost one): the pauses grow
-- with them; asks_today counts those of asks_day (the national system allows 100 a day per upload).
alter table public.efactura_documents
  add column asks integer not null default 0,
  add column asks_day date,
  add column asks_today integer not null default 0;

-- The school's own messages the list of messages showed, each downloaded at most once: the
-- document it holds (its root, number, date and seller's CIF) and the ZIP kept in the bucket.
-- A received invoice ("FACTURA PRIMITA") is never kept nor downloaded.
create table private.efactura_messages (
  school_id uuid not null references public.schools (id),
  message_id text not null,
  upload_index text not null,
  kind text not null,
  created text not null default '',
  seen_at timestamptz not null default now(),
  read_at timestamptz,
  doc_root text,
  doc_number text,
  doc_date text,
  seller_cif text,
  zip_object text,
  -- An instance opening it (one at a time).
  opening_until timestamptz,
  primary key (school_id, message_id)
);
create index idx_efactura_messages_document on private.efactura_messages (school_id, doc_number, doc_date);
revoke all on private.efactura_messages from public, anon, authenticated;
grant all on private.efactura_messages to service_role;

-- The uploads a school's documents know: their current ones and those of earlier refused sendings.
create function private.efactura_known_uploads(p_school_id uuid) returns setof text
language sql stable set search_path = ''
as $$
  select d.upload_index from public.efactura_documents d
   where d.school_id = p_school_id and d.upload_index is not null
  union
  select h->>'upload_index' from public.efactura_documents d, jsonb_array_elements(d.history) h
   where d.school_id = p_school_id and h->>'upload_index' is not null
$$;

-- Downloads of one message on one day (the national system allows 10 a day per message).
create table private.efactura_downloads (
  download_id text not null,
  day date not null,
  count integer not null default 0,
  primary key (download_id, day)
);
revoke all on private.efactura_downloads from public, anon, authenticated;
grant all on private.efactura_downloads to service_role;

-- One pace for every call to the national system, shared by every instance on this database:
-- the next free call time, and a pause after a 429.
create table private.efactura_pace (
  id boolean primary key default true check (id),
  next_at timestamptz not null default now(),
  paused_until timestamptz not null default now()
);
insert into private.efactura_pace default values;
revoke all on private.efactura_pace from public, anon, authenticated;
grant all on private.efactura_pace to service_role;

-- A call's slot: the seconds to wait before it (0 when it may go now). p_step: the seconds
-- between two calls of the budget.
create function private.efactura_take_call(p_step double precision) returns double precision
language sql volatile set search_path = ''
as $$
  update private.efactura_pace
     set next_at = greatest(next_at, clock_timestamp(), paused_until) + make_interval(secs => p_step)
  returning greatest(extract(epoch from next_at - make_interval(secs => p_step) - clock_timestamp()), 0)::double precision
$$;

-- A 429: every call waits p_seconds from now.
create function private.efactura_pause_calls(p_seconds double precision) returns void
language sql volatile set search_path = ''
as $$
  update private.efactura_pace
     set paused_until = greatest(paused_until, clock_timestamp() + make_interval(secs => p_seconds)),
         next_at = greatest(next_at, clock_timestamp() + make_interval(secs => p_seconds))
$$;

-- Counts one download of a message today; false (nothing counted) when p_limit are reached.
create function private.efactura_count_download(p_download_id text, p_limit integer) returns boolean
language plpgsql volatile set search_path = ''
as $$
declare
  n integer;
begin
  insert into private.efactura_downloads as d (download_id, day, count)
  values (p_download_id, private.today(), 1)
  on conflict (download_id, day) do update set count = d.count + 1 where d.count < p_limit
  returning d.count into n;
  return n is not null;
end
$$;

-- After a restore: every school's messages are read before any upload.
create function private.efactura_after_restore() returns void
language sql volatile set search_path = ''
as $$
  update public.efactura_connections set restored_at = now()
$$;

revoke all on function private.efactura_take_call(double precision), private.efactura_pause_calls(double precision),
  private.efactura_count_download(text, integer), private.efactura_after_restore(),
  private.efactura_known_uploads(uuid) from public;
grant execute on function private.efactura_take_call(double precision), private.efactura_pause_calls(double precision),
  private.efactura_count_download(text, integer), private.efactura_after_restore(),
  private.efactura_known_uploads(uuid) to service_role;
