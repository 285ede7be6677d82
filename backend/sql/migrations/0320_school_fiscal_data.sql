-- The school's fiscal data, which its electronic invoices (RO e-Factura) carry: whether it is a
-- VAT payer and at what rate its services are taxed, or why they are not; the account payments
-- go to; the sector for a school in București; whether invoices name the student by the CNP.
-- The invoice series is the invoice prefix of the school's settings (the numbers carry it), and
-- the county code is derived from the county the school already stores.
--
-- A training service may be taxed otherwise than the school's rate (another rate, or exempt).

alter table public.schools
  add column vat_payer boolean not null default false,
  add column vat_rate numeric(5, 2) not null default 21,
  add column vat_exemption_category text,
  add column vat_exemption_reason text,
  add column iban text,
  add column bank_name text,
  add column sector smallint,
  add column invoice_buyer_cnp boolean not null default true,
  add constraint schools_vat_rate_within_range check (vat_rate > 0 and vat_rate < 100),
  add constraint schools_vat_exemption_category_known
    check (vat_exemption_category is null or vat_exemption_category in ('E', 'O')),
  add constraint schools_sector_known check (sector is null or sector between 1 and 6);

alter table public.categories
  add column vat_category text,
  add column vat_rate numeric(5, 2),
  add constraint categories_vat_category_known check (vat_category is null or vat_category in ('S', 'E')),
  add constraint categories_vat_rate_within_range check (vat_rate is null or (vat_rate > 0 and vat_rate < 100));

-- An IBAN as ISO 13616 checks it: the first four characters moved to the end, letters as
-- numbers (A = 10 … Z = 35), the whole number modulo 97 is 1. Romanian accounts have 24
-- characters: RO, two check digits, four letters of the bank, sixteen letters or digits.
create or replace function private.iban_is_valid(p_iban text) returns boolean
language plpgsql immutable set search_path = ''
as $$
declare
  s text;
  digits text := '';
  ch text;
  rest int := 0;
  i int;
begin
  if p_iban is null or p_iban !~ '^RO[0-9]{2}[A-Z]{4}[0-9A-Z]{16}$' then
    return false;
  end if;
  s := substr(p_iban, 5) || substr(p_iban, 1, 4);
  for i in 1 .. length(s) loop
    ch := substr(s, i, 1);
    if ch between '0' and '9' then
      digits := digits || ch;
    else
      digits := digits || (ascii(ch) - 55)::text;
    end if;
  end loop;
  for i in 1 .. length(digits) loop
    rest := (rest * 10 + (ascii(substr(digits, i, 1)) - 48)) % 97;
  end loop;
  return rest = 1;
end
$$;

revoke all on function private.iban_is_valid(text) from public, anon;
grant execute on function private.iban_is_valid(text) to authenticated, service_role;

-- The fiscal fields as they are written: the IBAN kept without blanks and in capitals, the bank's
-- name and the exemption reason trimmed (empty as none), each refused with a Romanian sentence
-- naming the field (errcode 23514, the column named). A value stored before stays as it is
-- until it is changed.
create or replace function private.schools_fiscal_data_valid() returns trigger
language plpgsql set search_path = ''
as $$
begin
  if new.iban is not null then
    new.iban := upper(regexp_replace(new.iban, '\s', '', 'g'));
    if new.iban = '' then new.iban := null; end if;
  end if;
  new.bank_name := nullif(btrim(new.bank_name), '');
  new.vat_exemption_reason := nullif(btrim(new.vat_exemption_reason), '');

  if new.iban is not null and (tg_op = 'INSERT' or new.iban is distinct from old.iban) then
    if new.iban !~ '^RO' or length(new.iban) <> 24 then
      raise exception 'Contul IBAN trebuie să înceapă cu RO și să aibă 24 de caractere' using errcode = '23514', column = 'iban';
    end if;
    if not private.iban_is_valid(new.iban) then
      raise exception 'Contul IBAN nu este valid: cifrele de control nu se potrivesc' using errcode = '23514', column = 'iban';
    end if;
  end if;
  if new.bank_name is not null and char_length(new.bank_name) > 100
     and (tg_op = 'INSERT' or new.bank_name is distinct from old.bank_name) then
    raise exception 'Numele băncii poate avea cel mult 100 de caractere' using errcode = '22001', column = 'bank_name';
  end if;
  if new.vat_exemption_reason is not null and char_length(new.vat_exemption_reason) > 100
     and (tg_op = 'INSERT' or new.vat_exemption_reason is distinct from old.vat_exemption_reason) then
    raise exception 'Motivul scutirii de TVA poate avea cel mult 100 de caractere' using errcode = '22001',
      column = 'vat_exemption_reason';
  end if;
  return new;
end
$$;

revoke all on function private.schools_fiscal_data_valid() from public, anon;
grant execute on function private.schools_fiscal_data_valid() to authenticated, service_role;

create trigger schools_fiscal_data_valid
  before insert or update of iban, bank_name, vat_exemption_reason on public.schools
  for each row execute function private.schools_fiscal_data_valid();

-- The county and the town are part of the address an invoice carries; they are written on the
-- e-Factura page beside the fiscal fields.
grant update (city, county, vat_payer, vat_rate, vat_exemption_category, vat_exemption_reason, iban, bank_name,
              sector, invoice_buyer_cnp)
  on public.schools to authenticated;
