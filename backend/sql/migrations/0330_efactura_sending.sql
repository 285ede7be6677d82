-- e-Factura: the documents each school sends to the national system, the school's connection,
-- the working days that count for the five-day limit, and the lists the window reads.
--
-- The back end alone writes the states (as the service role, under row locks): staff read their
-- school's rows and may only ask for a document to be sent ("Trimite", "Retrimite"), through
-- public.efactura_send_invoice. The OAuth tokens are never in the database: the back end keeps
-- them in its secrets folder.

-- -------------------------------------------------------------------------------------------
-- Working days in Romania: weekends and the legal holidays (Codul muncii, art. 139).

-- Orthodox Easter Sunday in the Gregorian calendar: the Julian computus (Meeus) plus the 13 days
-- by which the calendars differ from 1900 to 2099.
create function private.ro_orthodox_easter(p_year integer) returns date
language plpgsql immutable strict parallel safe set search_path = ''
as $$
declare
  a integer := p_year % 4;
  b integer := p_year % 7;
  c integer := p_year % 19;
  d integer := (19 * c + 15) % 30;
  e integer := (2 * a + 4 * b - d + 34) % 7;
  month integer := (d + e + 114) / 31;
  day integer := ((d + e + 114) % 31) + 1;
begin
  if p_year < 1900 or p_year > 2099 then
    raise exception 'Orthodox Easter is computed for 1900-2099 only, not %', p_year;
  end if;
  return make_date(p_year, month, day) + 13;
end
$$;

create function private.ro_is_legal_holiday(p_day date) returns boolean
language plpgsql immutable strict parallel safe set search_path = ''
as $$
declare
  easter date := private.ro_orthodox_easter(extract(year from p_day)::integer);
  md text := to_char(p_day, 'MM-DD');
begin
  return md in ('01-01', '01-02', '01-06', '01-07', '01-24', '05-01', '06-01', '08-15', '11-30', '12-01',
                '12-25', '12-26')
      or p_day in (easter - 2, easter, easter + 1, easter + 49, easter + 50);
end
$$;

create function private.ro_is_working_day(p_day date) returns boolean
language sql immutable strict parallel safe set search_path = ''
as $$
  select extract(isodow from p_day) < 6 and not private.ro_is_legal_holiday(p_day)
$$;

-- The n-th working day after p_day (p_day itself not counted): the last day on which an invoice
-- of p_day may reach the national system when n is 5.
create function private.ro_working_day_after(p_day date, p_n integer) returns date
language plpgsql immutable strict parallel safe set search_path = ''
as $$
declare
  d date := p_day;
  left_to_count integer := p_n;
begin
  while left_to_count > 0 loop
    d := d + 1;
    if private.ro_is_working_day(d) then
      left_to_count := left_to_count - 1;
    end if;
  end loop;
  return d;
end
$$;

revoke all on function private.ro_orthodox_easter(integer), private.ro_is_legal_holiday(date),
  private.ro_is_working_day(date), private.ro_working_day_after(date, integer) from public;
grant execute on function private.ro_orthodox_easter(integer), private.ro_is_legal_holiday(date),
  private.ro_is_working_day(date), private.ro_working_day_after(date, integer) to authenticated, service_role;

-- -------------------------------------------------------------------------------------------
-- The school's connection: when it was made and the first invoice date it sends by itself.
create table public.efactura_connections (
  school_id uuid primary key references public.schools (id),
  send_from date not null,
  connected_at timestamptz not null default now(),
  -- The Admin who connected it (a users id, kept as it was when the user is gone).
  connected_by uuid,
  -- Set when the national system refused the stored authorisation: the Admin connects again.
  last_error text,
  updated_at timestamptz not null default now()
);
alter table public.efactura_connections enable row level security;
revoke all on public.efactura_connections from public, anon, authenticated;
grant select on public.efactura_connections to authenticated;
grant all on public.efactura_connections to service_role;
create policy efactura_connections_read on public.efactura_connections for select to authenticated
  using (school_id = (select private.caller_school_id()) or (select private.caller_is_super_admin()));

-- An authorisation the Admin started ("Conectează e-Factura") and the national system has not
-- sent back yet: the state parameter's SHA-256 only.
create table private.efactura_authorizations (
  state_sha256 text primary key,
  school_id uuid not null references public.schools (id),
  user_id uuid not null references public.users (id),
  send_from date not null,
  created_at timestamptz not null default now()
);
revoke all on private.efactura_authorizations from public, anon, authenticated;

-- -------------------------------------------------------------------------------------------
-- One row per document sent or to send: an invoice, or the credit note of a cancelled one.
--   queued    due, not uploaded yet (problems: what the school must mend first, or empty)
--   sending   recorded just before an upload; no index yet (a crash or a lost answer here is
--             reconciled with the national system's list of messages before any new upload)
--   uploaded  the national system gave its index; its answer is asked for until ok or nok
--   accepted  "ok": the signed answer (ZIP) is stored
--   refused   "nok" or refused at the upload: the reasons are kept, the school mends and resends
create table public.efactura_documents (
  id uuid primary key default gen_random_uuid(),
  school_id uuid not null references public.schools (id),
  invoice_id uuid not null references public.student_invoices (id),
  kind text not null,
  state text not null default 'queued',
  buyer_kind text,
  problems jsonb not null default '[]',
  upload_index text,
  sending_started_at timestamptz,
  attempts integer not null default 0,
  failures integer not null default 0,
  next_try_at timestamptz not null default now(),
  lease_until timestamptz,
  last_error text,
  answer text,
  answer_reasons jsonb not null default '[]',
  download_id text,
  -- Objects of the storage bucket 'efactura': the XML as sent, the national system's ZIP.
  xml_object text,
  answer_object text,
  -- Earlier refused sendings of this document: [{upload_index, reasons, answer_object, at}].
  history jsonb not null default '[]',
  queued_by uuid references public.users (id),
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  answered_at timestamptz,
  constraint efactura_documents_one_per_kind unique (invoice_id, kind),
  constraint efactura_documents_kind_known check (kind in ('invoice', 'credit_note')),
  constraint efactura_documents_state_known check (state in ('queued', 'sending', 'uploaded', 'accepted', 'refused')),
  constraint efactura_documents_buyer_known check (buyer_kind is null or buyer_kind in ('person', 'company')),
  constraint efactura_documents_answer_known check (answer is null or answer in ('ok', 'nok'))
);
create index idx_efactura_documents_due on public.efactura_documents (next_try_at)
  where state in ('queued', 'sending', 'uploaded');
create index idx_efactura_documents_school on public.efactura_documents (school_id, invoice_id);
alter table public.efactura_documents enable row level security;
revoke all on public.efactura_documents from public, anon, authenticated;
grant select on public.efactura_documents to authenticated;
grant all on public.efactura_documents to service_role;
create policy efactura_documents_read on public.efactura_documents for select to authenticated
  using (school_id = (select private.caller_school_id()) or (select private.caller_is_super_admin()));

-- The files: private, one folder per school, read by the school's staff, written by the back end.
insert into storage.buckets (id, name, public, file_size_limit, allowed_mime_types)
values ('efactura', 'efactura', false, 10485760, array['application/xml', 'application/zip'])
on conflict (id) do update
  set public = excluded.public,
      file_size_limit = excluded.file_size_limit,
      allowed_mime_types = excluded.allowed_mime_types;
create policy efactura_files_read on storage.objects for select to authenticated
  using (bucket_id = 'efactura'
         and ((storage.foldername(name))[1] = (select private.caller_school_id())::text
              or (select private.caller_is_super_admin())));

-- -------------------------------------------------------------------------------------------
-- A sent invoice keeps what it said: its stored fields change no more once an upload began
-- (a refused one may be mended and sent again). Cancelling it stays possible: that is what the
-- credit note reports.
create function private.keep_sent_invoice() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if (new.invoice_number, new.invoice_date, new.base_price, new.discount_type, new.discount_value,
      new.discount_reason, new.total_price, new.student_id, new.enrollment_id, new.school_id)
     is distinct from
     (old.invoice_number, old.invoice_date, old.base_price, old.discount_type, old.discount_value,
      old.discount_reason, old.total_price, old.student_id, old.enrollment_id, old.school_id)
     and exists (select 1 from public.efactura_documents d
                  where d.invoice_id = old.id and d.kind = 'invoice'
                    and d.state in ('sending', 'uploaded', 'accepted')) then
    raise exception 'Factura a fost transmisă în e-Factura; corecturile se fac prin factură storno.'
      using errcode = '23514', hint = 'efactura_invoice_sent';
  end if;
  return new;
end
$$;
revoke all on function private.keep_sent_invoice() from public;
grant execute on function private.keep_sent_invoice() to authenticated, service_role;
create trigger student_invoices_keep_sent before update on public.student_invoices
  for each row execute function private.keep_sent_invoice();

-- -------------------------------------------------------------------------------------------
-- The state the window shows for a document (or for an invoice that has none yet):
--   accepted, refused, overdue (not accepted and its fifth working day is past), in_progress,
--   not_sent. An invoice older than the school's first sent date, without a document, is
--   not_sent: it may have been reported elsewhere.
create function private.efactura_state(p_state text, p_counts boolean, p_day date, p_today date) returns text
language sql immutable parallel safe set search_path = ''
as $$
  select case
           when p_state = 'accepted' then 'accepted'
           when p_state = 'refused' then 'refused'
           when p_counts and p_day is not null
                and (p_day < p_today - 20 or private.ro_working_day_after(p_day, 5) < p_today) then 'overdue'
           when p_state is not null then 'in_progress'
           else 'not_sent'
         end
$$;

revoke all on function private.efactura_state(text, boolean, date, date) from public;
grant execute on function private.efactura_state(text, boolean, date, date) to authenticated, service_role;

-- The invoice list's states, as two arrays of one length: [invoice ids, state codes], over the
-- school's live invoices. connected / send_from: the school's connection, or false / null.
create function public.get_efactura_states(p_school_id uuid, p_today date)
returns json
language plpgsql stable security definer set search_path = ''
as $$
declare
  today date := coalesce(p_today, private.today());
  conn public.efactura_connections;
  out json;
begin
  perform private.require_school_access(p_school_id);
  select * into conn from public.efactura_connections c where c.school_id = p_school_id;
  select json_build_object(
           'connected', conn.school_id is not null,
           'send_from', conn.send_from,
           'states', json_build_array(coalesce(array_agg(x.id), '{}'), coalesce(array_agg(x.state), '{}')))
    into out
    from (select i.id,
                 private.efactura_state(d.state,
                                        d.id is not null or (conn.send_from is not null and i.invoice_date >= conn.send_from),
                                        i.invoice_date, today) as state
            from public.student_invoices i
            left join public.efactura_documents d on d.invoice_id = i.id and d.kind = 'invoice'
           where i.school_id = p_school_id and i.deleted_at is null) x;
  return out;
end
$$;
revoke execute on function public.get_efactura_states(uuid, date) from public, anon;
grant execute on function public.get_efactura_states(uuid, date) to authenticated, service_role;

-- One invoice's e-Factura detail: its state and deadline, its documents (the invoice's and a
-- credit note's) with the national system's reasons and the stored files, and what the page may
-- offer (send by hand, resend).
create function public.get_efactura_invoice(p_invoice_id uuid, p_today date)
returns json
language plpgsql stable security definer set search_path = ''
as $$
declare
  today date := coalesce(p_today, private.today());
  inv public.student_invoices;
  conn public.efactura_connections;
  invoice_doc public.efactura_documents;
  counts boolean;
  docs json;
begin
  select * into inv from public.student_invoices i where i.id = p_invoice_id;
  if inv.id is null then
    return null;
  end if;
  perform private.require_school_access(inv.school_id);
  select * into conn from public.efactura_connections c where c.school_id = inv.school_id;
  select * into invoice_doc from public.efactura_documents d where d.invoice_id = inv.id and d.kind = 'invoice';
  counts := invoice_doc.id is not null or (conn.send_from is not null and inv.invoice_date >= conn.send_from);
  select coalesce(json_agg(json_build_object(
           'id', d.id, 'kind', d.kind, 'state', d.state, 'upload_index', d.upload_index,
           'problems', d.problems, 'reasons', d.answer_reasons, 'last_error', d.last_error,
           'attempts', d.attempts, 'xml_object', d.xml_object, 'answer_object', d.answer_object,
           'sending_started_at', d.sending_started_at, 'answered_at', d.answered_at,
           'next_try_at', d.next_try_at) order by d.kind desc), '[]')
    into docs
    from public.efactura_documents d where d.invoice_id = inv.id;
  return json_build_object(
    'invoice_id', inv.id,
    'state', private.efactura_state(invoice_doc.state, counts, inv.invoice_date, today),
    'deadline', private.ro_working_day_after(inv.invoice_date, 5),
    'connected', conn.school_id is not null,
    'send_from', conn.send_from,
    'can_send', conn.school_id is not null and invoice_doc.id is null and inv.deleted_at is null,
    'can_resend', conn.school_id is not null and invoice_doc.state = 'refused',
    'documents', docs);
end
$$;
revoke execute on function public.get_efactura_invoice(uuid, date) from public, anon;
grant execute on function public.get_efactura_invoice(uuid, date) to authenticated, service_role;

-- The invoices not yet accepted whose fifth working day is today or past (of those the program
-- sends: from the connection's first date on, or sent by hand), oldest first, at most p_limit.
create function public.get_efactura_due(p_school_id uuid, p_today date, p_limit integer default 200)
returns json
language plpgsql stable security definer set search_path = ''
as $$
declare
  today date := coalesce(p_today, private.today());
  send_from date;
  out json;
begin
  perform private.require_school_access(p_school_id);
  select c.send_from into send_from from public.efactura_connections c where c.school_id = p_school_id;
  select coalesce(json_agg(json_build_object(
           'invoice_id', x.id, 'invoice_number', x.invoice_number, 'invoice_date', x.invoice_date,
           'deadline', x.deadline, 'state', coalesce(x.state, 'not_sent'),
           'student_name', x.student_name) order by x.invoice_date, x.invoice_number), '[]')
    into out
    from (select i.id, i.invoice_number, i.invoice_date, d.state,
                 private.ro_working_day_after(i.invoice_date, 5) as deadline,
                 nullif(concat_ws(' ', nullif(btrim(s.last_name), ''), nullif(btrim(s.first_name), '')), '') as student_name
            from public.student_invoices i
            left join public.efactura_documents d on d.invoice_id = i.id and d.kind = 'invoice'
            left join public.students s on s.id = i.student_id
           where i.school_id = p_school_id
             and (d.state is distinct from 'accepted')
             and ((d.id is not null) or (i.deleted_at is null and send_from is not null and i.invoice_date >= send_from))
             and i.invoice_date <= today
             and private.ro_working_day_after(i.invoice_date, 5) <= today
           order by i.invoice_date, i.invoice_number
           limit greatest(coalesce(p_limit, 200), 0)) x;
  return out;
end
$$;
revoke execute on function public.get_efactura_due(uuid, date, integer) from public, anon;
grant execute on function public.get_efactura_due(uuid, date, integer) to authenticated, service_role;

-- "Trimite" (an invoice older than the connection's first date) and "Retrimite" (a refused one,
-- once mended): the document is queued; the back end sends it at its next pass. The school's
-- Admins and Secretaries only.
create function public.efactura_send_invoice(p_invoice_id uuid)
returns json
language plpgsql security definer set search_path = ''
as $$
declare
  inv public.student_invoices;
  doc public.efactura_documents;
  role_name text;
begin
  select * into inv from public.student_invoices i where i.id = p_invoice_id;
  if inv.id is null then
    raise exception 'Factura nu a fost găsită.' using errcode = 'P0002';
  end if;
  perform private.require_school_access(inv.school_id);
  select r.name into role_name from public.users u left join public.roles r on r.id = u.role_id
   where u.auth_id = auth.uid() and u.deleted_at is null;
  if coalesce(auth.role(), '') <> 'service_role' and current_user <> 'service_role'
     and not private.caller_is_super_admin() and coalesce(role_name, '') not in ('Admin', 'Secretary') then
    raise exception 'Doar administratorul sau secretariatul pot trimite facturi în e-Factura.' using errcode = '42501';
  end if;
  if not exists (select 1 from public.efactura_connections c where c.school_id = inv.school_id) then
    raise exception 'Școala nu este conectată la e-Factura. Conectați-o din Setări.' using errcode = '22023';
  end if;
  select * into doc from public.efactura_documents d where d.invoice_id = inv.id and d.kind = 'invoice' for update;
  if doc.id is null then
    if inv.deleted_at is not null then
      raise exception 'Factura a fost anulată.' using errcode = '22023';
    end if;
    insert into public.efactura_documents (school_id, invoice_id, kind, queued_by)
    values (inv.school_id, inv.id, 'invoice', private.caller_user_id())
    returning * into doc;
  elsif doc.state = 'refused' then
    update public.efactura_documents d
       set state = 'queued', problems = '[]', upload_index = null, sending_started_at = null, failures = 0,
           next_try_at = now(), lease_until = null, last_error = null, answer = null, answer_reasons = '[]',
           download_id = null, xml_object = null, answer_object = null, answered_at = null,
           history = d.history || jsonb_build_array(jsonb_build_object(
             'upload_index', d.upload_index, 'reasons', d.answer_reasons, 'answer_object', d.answer_object,
             'xml_object', d.xml_object, 'at', d.answered_at)),
           queued_by = private.caller_user_id(), updated_at = now()
     where d.id = doc.id
     returning * into doc;
  else
    raise exception 'Factura este deja în e-Factura.' using errcode = '22023';
  end if;
  return json_build_object('id', doc.id, 'state', doc.state);
end
$$;
revoke execute on function public.efactura_send_invoice(uuid) from public, anon;
grant execute on function public.efactura_send_invoice(uuid) to authenticated, service_role;

-- The back end's pass: the documents that became due since the last one. An invoice of a
-- connected school from its first date on; a credit note for an accepted invoice that was then
-- cancelled, or whose withdrawn enrolment cancelled the rest of its plan.
create function private.efactura_queue_due() returns integer
language plpgsql security definer set search_path = ''
as $$
declare
  added integer;
  more integer;
begin
  insert into public.efactura_documents (school_id, invoice_id, kind)
  select i.school_id, i.id, 'invoice'
    from public.student_invoices i
    join public.efactura_connections c on c.school_id = i.school_id
   where i.deleted_at is null and i.invoice_date >= c.send_from
     and not exists (select 1 from public.efactura_documents d where d.invoice_id = i.id and d.kind = 'invoice')
  on conflict (invoice_id, kind) do nothing;
  get diagnostics added = row_count;
  insert into public.efactura_documents (school_id, invoice_id, kind)
  select i.school_id, i.id, 'credit_note'
    from public.student_invoices i
    join public.efactura_documents d on d.invoice_id = i.id and d.kind = 'invoice' and d.state = 'accepted'
    left join public.student_enrollments e on e.id = i.enrollment_id
   where (i.deleted_at is not null
          or (e.withdrawn_on is not null
              and exists (select 1 from public.payment_schedule ps
                           where ps.student_invoice_id = i.id and ps.deleted_at is null
                             and ps.status = 'cancelled' and ps.amount > ps.paid_amount)))
     and not exists (select 1 from public.efactura_documents n where n.invoice_id = i.id and n.kind = 'credit_note')
  on conflict (invoice_id, kind) do nothing;
  get diagnostics more = row_count;
  return added + more;
end
$$;
revoke all on function private.efactura_queue_due() from public, authenticated;
grant execute on function private.efactura_queue_due() to service_role;
