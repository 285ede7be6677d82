-- An invoice keeps the tax of the day it was issued: whether the school paid VAT, the VAT
-- category of its service (S standard, E exempt, O not subject), the rate of a standard one and
-- the exemption reason, written beside its rows when it is inserted (by the new-invoice page, the
-- procedure, a REST insert as staff or the service role) and never changed afterwards. Its
-- electronic documents, the invoice's and its credit note's, are made from these and never from
-- what the settings say on the day they are built: a storno of an invoice issued at 19 %
-- reverses 19 %, though the school's rate is 21 % by then.
--
-- Invoices stored before this release are given what the school's settings say today, except
-- that a standard rate of 21 % on an invoice dated before 1 August 2025 is taken as the 19 % then
-- in force (the standard rate rose from 19 % to 21 % on that day). A row written with the
-- triggers off (a fixture, a repair by hand) may lack them: its documents then read the settings.
--
-- The VAT of an amount that includes it is worked out here, once: the amount's share at the
-- rate, total × r / (100 + r), rounded once to the ban, half away from zero. The amount without
-- VAT is the rest, so that the two add up to the stored total.

alter table public.student_invoices
  add column vat_payer boolean,
  add column vat_category text,
  add column vat_rate numeric(5, 2),
  add column vat_exemption_reason text,
  add constraint student_invoices_vat_category_known check (vat_category is null or vat_category in ('S', 'E', 'O')),
  add constraint student_invoices_vat_rate_of_standard
    check ((vat_category = 'S') = (vat_rate is not null) or vat_category is null);

-- The VAT contained in an amount that includes it, at a rate in percent (0 or none: no VAT).
create function private.vat_share(p_gross numeric, p_rate numeric) returns numeric
language sql immutable parallel safe set search_path = ''
as $$
  select case when coalesce(p_rate, 0) = 0 then 0::numeric(12, 2)
              else round(p_gross * p_rate / (100 + p_rate), 2) end
$$;
revoke all on function private.vat_share(numeric, numeric) from public, anon;
grant execute on function private.vat_share(numeric, numeric) to authenticated, service_role;

-- The tax an invoice of the school for the student (and enrolment) carries as the settings say
-- now: a school that pays no VAT gives its exemption (O unless it chose E) with its reason ("Neplătitor
-- de TVA" when it wrote none); a VAT payer gives its service's category and rate, or its own rate.
-- It reads with the caller's rights: a member of staff learns only their own school's.
create function private.invoice_tax_now(p_school_id uuid, p_student_id uuid, p_enrollment_id uuid,
                                        out vat_payer boolean, out vat_category text, out vat_rate numeric,
                                        out vat_exemption_reason text)
language sql stable set search_path = ''
as $$
  select s.vat_payer,
         x.category,
         case when x.category = 'S' then coalesce(c.vat_rate, s.vat_rate) end,
         case when x.category = 'O' then coalesce(nullif(btrim(s.vat_exemption_reason), ''), 'Neplătitor de TVA')
              when x.category = 'E' then nullif(btrim(s.vat_exemption_reason), '') end
    from public.schools s
    left join public.students st on st.id = p_student_id and st.school_id = s.id
    left join public.student_enrollments e on e.id = p_enrollment_id and e.school_id = s.id
    left join public.categories c on c.id = coalesce(e.category_id, st.category_id) and c.school_id = s.id
    cross join lateral (select case when not s.vat_payer then case when s.vat_exemption_category = 'E' then 'E' else 'O' end
                                    when c.vat_category = 'E' then 'E'
                                    else 'S' end as category) x
   where s.id = p_school_id
$$;
revoke all on function private.invoice_tax_now(uuid, uuid, uuid) from public, anon;
grant execute on function private.invoice_tax_now(uuid, uuid, uuid) to authenticated, service_role;

-- The invoices stored so far.
alter table public.student_invoices disable trigger user;
update public.student_invoices i
   set (vat_payer, vat_category, vat_rate, vat_exemption_reason) =
       (select t.vat_payer, t.vat_category,
               case when t.vat_category = 'S' and t.vat_rate = 21 and i.invoice_date < date '2025-08-01' then 19
                    else t.vat_rate end,
               t.vat_exemption_reason
          from private.invoice_tax_now(i.school_id, i.student_id, i.enrollment_id) t);
alter table public.student_invoices enable trigger user;

-- Written at the insert, whatever the caller sent; kept as it is by every update.
create function private.invoice_tax_at_issue() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if tg_op = 'INSERT' then
    select t.vat_payer, t.vat_category, t.vat_rate, t.vat_exemption_reason
      into new.vat_payer, new.vat_category, new.vat_rate, new.vat_exemption_reason
      from private.invoice_tax_now(new.school_id, new.student_id, new.enrollment_id) t;
  else
    new.vat_payer := old.vat_payer;
    new.vat_category := old.vat_category;
    new.vat_rate := old.vat_rate;
    new.vat_exemption_reason := old.vat_exemption_reason;
  end if;
  return new;
end
$$;
revoke all on function private.invoice_tax_at_issue() from public, anon;
grant execute on function private.invoice_tax_at_issue() to authenticated, service_role;

create trigger student_invoices_tax_at_issue
  before insert or update of vat_payer, vat_category, vat_rate, vat_exemption_reason on public.student_invoices
  for each row execute function private.invoice_tax_at_issue();
