-- e-Factura: each document (an invoice and its credit note) has its own state, deadline and
-- "Retrimite"; an invoice that lacks data has a state of its own naming what to fill in; a
-- failed try says in Romanian why it waits; an invoice of 0 RON is not due; a payment that a sent
-- credit note already counts is no longer voided.

-- The day a credit note is issued on (what it states and what its deadline counts from), kept
-- once it is queued so that it does not move from one try to the next. Null for an invoice: its
-- day is the invoice's own.
alter table public.efactura_documents
  add column issue_date date,
  -- Why the last try failed, in the words the page shows (last_error keeps the technical text).
  add column waiting_reason text;

-- The credit note's day: the invoice's cancellation, or the withdrawal that cancelled the rest of
-- its plan; a day before the invoice itself (or none) gives p_today.
create function private.efactura_credit_note_date(p_invoice_date date, p_deleted_at timestamptz,
                                                  p_withdrawn_on date, p_today date) returns date
language sql stable parallel safe set search_path = ''
as $$
  select case when d is null or d < p_invoice_date then p_today else d end
    from (select coalesce((p_deleted_at at time zone 'Europe/Bucharest')::date, p_withdrawn_on) as d) x
$$;
revoke all on function private.efactura_credit_note_date(date, timestamptz, date, date) from public;
grant execute on function private.efactura_credit_note_date(date, timestamptz, date, date) to authenticated, service_role;

-- The credit notes queued by the earlier release: the day they were (or would have been) built on.
update public.efactura_documents d
   set issue_date = private.efactura_credit_note_date(
         i.invoice_date, i.deleted_at, e.withdrawn_on,
         (coalesce(d.sending_started_at, d.created_at) at time zone 'Europe/Bucharest')::date)
  from public.student_invoices i
  left join public.student_enrollments e on e.id = i.enrollment_id
 where d.kind = 'credit_note' and d.issue_date is null and i.id = d.invoice_id;

-- An invoice of 0 RON states nothing to report: it is never due. The ones queued by the earlier
-- release and never uploaded are taken out of the queue.
delete from public.efactura_documents d
 using public.student_invoices i
 where i.id = d.invoice_id and d.kind = 'invoice' and d.state = 'queued' and d.upload_index is null
   and d.attempts = 0 and i.total_price <= 0;

-- Whether an invoice without a document is one the program sends by itself.
create function private.efactura_invoice_due(p_send_from date, p_invoice_date date, p_total numeric) returns boolean
language sql immutable parallel safe set search_path = ''
as $$
  select p_send_from is not null and p_invoice_date >= p_send_from and coalesce(p_total, 0) > 0
$$;
revoke all on function private.efactura_invoice_due(date, date, numeric) from public;
grant execute on function private.efactura_invoice_due(date, date, numeric) to authenticated, service_role;

-- The fields a queued document still lacks (the sender's problems), named for the page; null when
-- nothing is missing.
create function private.efactura_missing(p_state text, p_problems jsonb) returns text
language sql immutable parallel safe set search_path = ''
as $$
  select case when p_state = 'queued' and jsonb_typeof(p_problems) = 'array' and jsonb_array_length(p_problems) > 0
              then (select string_agg(distinct p->>'field', ', ') from jsonb_array_elements(p_problems) p)
         end
$$;
revoke all on function private.efactura_missing(text, jsonb) from public;
grant execute on function private.efactura_missing(text, jsonb) to authenticated, service_role;

-- The state the window shows for one document (or an invoice that has none yet):
--   accepted, refused, incomplete (queued, but data the school must fill in is missing),
--   overdue (not accepted and its fifth working day is past), in_progress, not_sent.
create function private.efactura_state(p_state text, p_missing text, p_counts boolean, p_day date, p_today date)
returns text
language sql immutable parallel safe set search_path = ''
as $$
  select case
           when p_state = 'accepted' then 'accepted'
           when p_state = 'refused' then 'refused'
           when p_state = 'queued' and p_missing is not null then 'incomplete'
           when p_counts and p_day is not null
                and (p_day < p_today - 20 or private.ro_working_day_after(p_day, 5) < p_today) then 'overdue'
           when p_state is not null then 'in_progress'
           else 'not_sent'
         end
$$;
revoke all on function private.efactura_state(text, text, boolean, date, date) from public;
grant execute on function private.efactura_state(text, text, boolean, date, date) to authenticated, service_role;

-- The invoice list's states, as arrays of one length: [invoice ids, the invoice's state codes,
-- the credit note's state codes (null: none), the fields the invoice's document lacks (null:
-- none)], over the school's live invoices.
create or replace function public.get_efactura_states(p_school_id uuid, p_today date)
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
           'states', json_build_array(coalesce(array_agg(x.id), '{}'), coalesce(array_agg(x.state), '{}'),
                                      coalesce(array_agg(x.credit_state), '{}'), coalesce(array_agg(x.missing), '{}')))
    into out
    from (select i.id,
                 private.efactura_state(d.state, private.efactura_missing(d.state, d.problems),
                                        d.id is not null or private.efactura_invoice_due(conn.send_from, i.invoice_date, i.total_price),
                                        i.invoice_date, today) as state,
                 case when n.id is not null
                      then private.efactura_state(n.state, private.efactura_missing(n.state, n.problems), true, n.issue_date, today)
                 end as credit_state,
                 private.efactura_missing(d.state, d.problems) as missing
            from public.student_invoices i
            left join public.efactura_documents d on d.invoice_id = i.id and d.kind = 'invoice'
            left join public.efactura_documents n on n.invoice_id = i.id and n.kind = 'credit_note'
           where i.school_id = p_school_id and i.deleted_at is null) x;
  return out;
end
$$;

-- One invoice's e-Factura detail: the invoice's state and deadline, the credit note's own (when
-- there is one), each document with the national system's reasons, why it waits, and the stored
-- files, and what the page may offer (send by hand, resend either document).
create or replace function public.get_efactura_invoice(p_invoice_id uuid, p_today date)
returns json
language plpgsql stable security definer set search_path = ''
as $$
declare
  today date := coalesce(p_today, private.today());
  inv public.student_invoices;
  conn public.efactura_connections;
  invoice_doc public.efactura_documents;
  credit public.efactura_documents;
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
  select * into credit from public.efactura_documents d where d.invoice_id = inv.id and d.kind = 'credit_note';
  counts := invoice_doc.id is not null or private.efactura_invoice_due(conn.send_from, inv.invoice_date, inv.total_price);
  select coalesce(json_agg(json_build_object(
           'id', d.id, 'kind', d.kind, 'state', d.state, 'upload_index', d.upload_index,
           'problems', d.problems, 'missing', private.efactura_missing(d.state, d.problems),
           'reasons', d.answer_reasons, 'last_error', d.last_error,
           -- a lost upload ('sending') is not tried again on a timer: its last_error is the note
           -- that says what is known of it
           'waiting_reason', case when d.last_error is not null and d.state in ('queued', 'uploaded')
                                  then coalesce(d.waiting_reason, 'Sistemul național nu a putut fi contactat.') end,
           'attempts', d.attempts, 'xml_object', d.xml_object, 'answer_object', d.answer_object,
           'sending_started_at', d.sending_started_at, 'answered_at', d.answered_at,
           'next_try_at', d.next_try_at) order by d.kind desc), '[]')
    into docs
    from public.efactura_documents d where d.invoice_id = inv.id;
  return json_build_object(
    'invoice_id', inv.id,
    'state', private.efactura_state(invoice_doc.state, private.efactura_missing(invoice_doc.state, invoice_doc.problems),
                                    counts, inv.invoice_date, today),
    'deadline', private.ro_working_day_after(inv.invoice_date, 5),
    'connected', conn.school_id is not null,
    'send_from', conn.send_from,
    'zero_total', coalesce(inv.total_price, 0) <= 0,
    'can_send', conn.school_id is not null and invoice_doc.id is null and inv.deleted_at is null
                and coalesce(inv.total_price, 0) > 0,
    'can_resend', conn.school_id is not null and invoice_doc.state = 'refused',
    'credit_note', case when credit.id is not null then json_build_object(
        'state', private.efactura_state(credit.state, private.efactura_missing(credit.state, credit.problems), true,
                                        credit.issue_date, today),
        'issue_date', credit.issue_date,
        'deadline', private.ro_working_day_after(credit.issue_date, 5),
        'can_resend', conn.school_id is not null and credit.state = 'refused') end,
    'documents', docs);
end
$$;

-- The documents not yet accepted whose fifth working day is today or past, oldest first, at
-- most p_limit: the invoices the program sends (from the connection's first date on, or sent by
-- hand) and the credit notes. kind: 'invoice' or 'credit_note'; missing: the fields to fill in.
create or replace function public.get_efactura_due(p_school_id uuid, p_today date, p_limit integer default 200)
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
           'kind', x.kind, 'deadline', x.deadline,
           'state', private.efactura_state(x.state, x.missing, true, x.day, today),
           'missing', x.missing, 'student_name', s.student_name)
           order by x.deadline, x.invoice_number, x.kind desc), '[]')
    into out
    from (select y.*, private.ro_working_day_after(y.day, 5) as deadline
            from (select i.id, i.invoice_number, i.invoice_date, d.kind, d.state,
                         private.efactura_missing(d.state, d.problems) as missing,
                         case when d.kind = 'credit_note' then d.issue_date else i.invoice_date end as day,
                         i.student_id
                    from public.student_invoices i
                    join public.efactura_documents d on d.invoice_id = i.id
                   where i.school_id = p_school_id and d.state <> 'accepted'
                  union all
                  select i.id, i.invoice_number, i.invoice_date, 'invoice', null, null, i.invoice_date, i.student_id
                    from public.student_invoices i
                   where i.school_id = p_school_id and i.deleted_at is null
                     and private.efactura_invoice_due(send_from, i.invoice_date, i.total_price)
                     and not exists (select 1 from public.efactura_documents d where d.invoice_id = i.id and d.kind = 'invoice')) y
           where y.day is not null and y.day <= today and private.ro_working_day_after(y.day, 5) <= today
           order by private.ro_working_day_after(y.day, 5), y.invoice_number
           limit greatest(coalesce(p_limit, 200), 0)) x
    left join lateral (
      select nullif(concat_ws(' ', nullif(btrim(s.last_name), ''), nullif(btrim(s.first_name), '')), '') as student_name
        from public.students s where s.id = x.student_id) s on true;
  return out;
end
$$;

-- "Trimite" (an invoice older than the connection's first date) and "Retrimite" (a refused
-- invoice or credit note, once mended): the document is queued and its refusal's reasons are put
-- aside at once into its history; the back end sends it at its next pass. The school's Admins and
-- Secretaries only.
drop function public.efactura_send_invoice(uuid);
create function public.efactura_send_invoice(p_invoice_id uuid, p_kind text default 'invoice')
returns json
language plpgsql security definer set search_path = ''
as $$
declare
  inv public.student_invoices;
  doc public.efactura_documents;
  role_name text;
  doc_kind text := coalesce(p_kind, 'invoice');
begin
  if doc_kind not in ('invoice', 'credit_note') then
    raise exception 'Tipul documentului nu este cunoscut.' using errcode = '22023';
  end if;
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
  select * into doc from public.efactura_documents d where d.invoice_id = inv.id and d.kind = doc_kind for update;
  if doc.id is null and doc_kind = 'credit_note' then
    raise exception 'Factura nu are o factură storno în e-Factura.' using errcode = '22023';
  elsif doc.id is null then
    if inv.deleted_at is not null then
      raise exception 'Factura a fost anulată.' using errcode = '22023';
    end if;
    if coalesce(inv.total_price, 0) <= 0 then
      raise exception 'Factura are totalul 0 RON: nu se transmite în e-Factura.' using errcode = '22023';
    end if;
    insert into public.efactura_documents (school_id, invoice_id, kind, queued_by)
    values (inv.school_id, inv.id, 'invoice', private.caller_user_id())
    returning * into doc;
  elsif doc.state = 'refused' then
    update public.efactura_documents d
       set state = 'queued', problems = '[]', upload_index = null, sending_started_at = null, failures = 0,
           next_try_at = now(), lease_until = null, last_error = null, waiting_reason = null, answer = null,
           answer_reasons = '[]', download_id = null, xml_object = null, answer_object = null, answered_at = null,
           history = d.history || jsonb_build_array(jsonb_build_object(
             'upload_index', d.upload_index, 'reasons', d.answer_reasons, 'answer_object', d.answer_object,
             'xml_object', d.xml_object, 'at', d.answered_at)),
           queued_by = private.caller_user_id(), updated_at = now()
     where d.id = doc.id
     returning * into doc;
  elsif doc_kind = 'credit_note' then
    raise exception 'Factura storno este deja în e-Factura.' using errcode = '22023';
  else
    raise exception 'Factura este deja în e-Factura.' using errcode = '22023';
  end if;
  return json_build_object('id', doc.id, 'kind', doc.kind, 'state', doc.state);
end
$$;
revoke execute on function public.efactura_send_invoice(uuid, text) from public, anon;
grant execute on function public.efactura_send_invoice(uuid, text) to authenticated, service_role;

-- The back end's pass: the documents that became due since the last one. An invoice of a
-- connected school from its first date on (not one of 0 RON, taken out of the queue if it was
-- mended to 0 before its first try); a credit note, with its day, for an
-- accepted invoice that was then cancelled, or whose withdrawn enrolment cancelled the rest of
-- its plan.
create or replace function private.efactura_queue_due() returns integer
language plpgsql security definer set search_path = ''
as $$
declare
  added integer;
  more integer;
begin
  -- An invoice mended to 0 RON before its first try is no longer due.
  delete from public.efactura_documents d
   using public.student_invoices i
   where i.id = d.invoice_id and d.kind = 'invoice' and d.state = 'queued' and d.attempts = 0
     and d.history = '[]' and i.total_price <= 0;
  insert into public.efactura_documents (school_id, invoice_id, kind)
  select i.school_id, i.id, 'invoice'
    from public.student_invoices i
    join public.efactura_connections c on c.school_id = i.school_id
   where i.deleted_at is null and private.efactura_invoice_due(c.send_from, i.invoice_date, i.total_price)
     and not exists (select 1 from public.efactura_documents d where d.invoice_id = i.id and d.kind = 'invoice')
  on conflict (invoice_id, kind) do nothing;
  get diagnostics added = row_count;
  insert into public.efactura_documents (school_id, invoice_id, kind, issue_date)
  select i.school_id, i.id, 'credit_note',
         private.efactura_credit_note_date(i.invoice_date, i.deleted_at, e.withdrawn_on, private.today())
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

-- A credit note sent for the cancelled rest of a plan states what was unpaid then: a payment on
-- one of those instalments is no longer voided (the books would credit more than the national
-- system holds). A credit note not sent yet, or refused, is made from the books as they are.
create function private.keep_sent_credit_note() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if old.status = 'cancelled' and new.paid_amount < old.paid_amount
     and exists (select 1 from public.efactura_documents d
                   join public.student_invoices i on i.id = d.invoice_id
                  where d.invoice_id = old.student_invoice_id and d.kind = 'credit_note'
                    and d.state in ('sending', 'uploaded', 'accepted') and i.deleted_at is null) then
    raise exception 'Plata nu poate fi anulată: rata anulată pe care o acoperă este cuprinsă în factura storno transmisă în e-Factura.'
      using errcode = '23514', hint = 'efactura_credit_note_sent';
  end if;
  return new;
end
$$;
revoke all on function private.keep_sent_credit_note() from public;
grant execute on function private.keep_sent_credit_note() to authenticated, service_role;
create trigger payment_schedule_keep_sent_credit_note before update of paid_amount on public.payment_schedule
  for each row execute function private.keep_sent_credit_note();
