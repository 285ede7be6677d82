-- A payment is dated at most on the school's today (the schools' day, as for a withdrawal): a
-- payment dated next month or in 2099 would mark its instalment paid while its money stayed out
-- of every month's and year's figures. A receipt number has at most the 50 characters the
-- payment dialog takes. Both hold for every payment written by a caller of the data interface
-- (record_payment's included), checked when the date or the number is set or changed; the
-- server's own connections without a request (fixtures, maintenance) are not held, like the
-- same-school checks.

create or replace function private.check_payment_in_range() returns trigger
language plpgsql set search_path = ''
as $$
begin
  if auth.role() is null then
    return new;
  end if;
  if new.payment_date is not null
     and (tg_op = 'INSERT' or new.payment_date is distinct from old.payment_date)
     and new.payment_date > private.today() then
    raise exception 'Data plății nu poate fi în viitor.' using errcode = '22023';
  end if;
  if new.receipt_number is not null
     and (tg_op = 'INSERT' or new.receipt_number is distinct from old.receipt_number)
     and char_length(new.receipt_number) > 50 then
    raise exception 'Numărul chitanței poate avea cel mult 50 de caractere.' using errcode = '22023';
  end if;
  return new;
end
$$;

revoke all on function private.check_payment_in_range() from public, anon;
grant execute on function private.check_payment_in_range() to authenticated, service_role;

create trigger payments_date_and_receipt_in_range
  before insert or update of payment_date, receipt_number on public.payments
  for each row execute function private.check_payment_in_range();
