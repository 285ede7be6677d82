-- What the law or the bank fixes for a school is its Admin's to change (and the super
-- administrator's): the training limits (settings -> training_rules) and the fiscal data every
-- invoice and e-Factura carry (the CUI, VAT, the account, the seat, how the student is named, each
-- training service's VAT). The column rights and the row rule of `schools` let every member of the
-- school write them; this rule sits on the rows, so it holds on every path a member writes by (the
-- data interface, any procedure run in the member's name). The server itself (the service role, its
-- own maintenance) is not a member and is not held by it. Every other setting stays the members'.

-- The first of the Admin's fields a write changes: its column, and the sentence said when the
-- writer is no Admin. Null when the write leaves them all as they were.
create or replace function private.school_admin_field_changed(p_new public.schools, p_old public.schools)
returns table (field text, message text)
language sql immutable set search_path = ''
as $$
  select x.field, x.message
    from (values
      (1, 'settings', (p_new.settings -> 'training_rules') is distinct from (p_old.settings -> 'training_rules'),
       'Doar administratorul școlii poate schimba limitele ordinului de pregătire.'),
      (2, 'cui', p_new.cui is distinct from p_old.cui, 'Doar administratorul școlii poate schimba CUI-ul școlii.'),
      (3, 'vat_payer', p_new.vat_payer is distinct from p_old.vat_payer, null),
      (4, 'vat_rate', p_new.vat_rate is distinct from p_old.vat_rate, null),
      (5, 'vat_exemption_category', p_new.vat_exemption_category is distinct from p_old.vat_exemption_category, null),
      (6, 'vat_exemption_reason', p_new.vat_exemption_reason is distinct from p_old.vat_exemption_reason, null),
      (7, 'iban', p_new.iban is distinct from p_old.iban, null),
      (8, 'bank_name', p_new.bank_name is distinct from p_old.bank_name, null),
      (9, 'city', p_new.city is distinct from p_old.city, null),
      (10, 'county', p_new.county is distinct from p_old.county, null),
      (11, 'sector', p_new.sector is distinct from p_old.sector, null),
      (12, 'invoice_buyer_cnp', p_new.invoice_buyer_cnp is distinct from p_old.invoice_buyer_cnp, null)
    ) as c (n, field, changed, said)
    cross join lateral (select c.field,
                               coalesce(c.said, 'Doar administratorul școlii poate schimba datele fiscale ale școlii.') as message) x
   where c.changed
   order by c.n
   limit 1
$$;
revoke all on function private.school_admin_field_changed(public.schools, public.schools) from public;
grant execute on function private.school_admin_field_changed(public.schools, public.schools) to authenticated, service_role;

-- Whether the caller may change them in a school: its live Admin, or a live super administrator.
create or replace function public.can_change_school_rules(p_school_id uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select coalesce(auth.role(), '') = 'service_role' or current_user = 'service_role'
      or private.caller_is_school_admin(p_school_id)
$$;
revoke all on function public.can_change_school_rules(uuid) from public, anon;
grant execute on function public.can_change_school_rules(uuid) to authenticated, service_role;

create or replace function private.keep_school_rules_to_the_admin() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  changed record;
begin
  if coalesce(auth.role(), '') not in ('anon', 'authenticated') then
    return new;
  end if;
  select * into changed from private.school_admin_field_changed(new, old);
  if found and not public.can_change_school_rules(old.id) then
    raise exception using message = changed.message, errcode = '42501', table = 'schools', column = changed.field;
  end if;
  return new;
end
$$;
revoke all on function private.keep_school_rules_to_the_admin() from public;

-- after the fiscal fields are put in their stored form (schools_fiscal_data_valid), so that a
-- write that leaves them as stored is no change
create trigger schools_rules_kept_to_the_admin
  before update on public.schools
  for each row execute function private.keep_school_rules_to_the_admin();

-- A training service's VAT is the school's fiscal data too.
create or replace function private.keep_service_vat_to_the_admin() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if coalesce(auth.role(), '') not in ('anon', 'authenticated')
     or (tg_op = 'INSERT' and new.vat_category is null and new.vat_rate is null)
     or (tg_op = 'UPDATE' and new.vat_category is not distinct from old.vat_category
         and new.vat_rate is not distinct from old.vat_rate) then
    return new;
  end if;
  if not public.can_change_school_rules(new.school_id) then
    raise exception using message = 'Doar administratorul școlii poate schimba TVA-ul serviciilor.', errcode = '42501',
      table = 'categories', column = case when new.vat_category is distinct from
                                               case when tg_op = 'UPDATE' then old.vat_category end
                                          then 'vat_category' else 'vat_rate' end;
  end if;
  return new;
end
$$;
revoke all on function private.keep_service_vat_to_the_admin() from public;

create trigger categories_vat_kept_to_the_admin
  before insert or update on public.categories
  for each row execute function private.keep_service_vat_to_the_admin();
