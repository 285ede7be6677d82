-- A payment's notes ("Observații") are printed on its receipt, in the panel that closes it with
-- the signatures; past 2000 characters that panel no longer fits one sheet and would be cut
-- across two. The payment dialog says the same limit. Held like the receipt number: for every
-- payment written by a caller of the data interface, checked when the notes are set or changed,
-- so a payment stored with a longer note stays as it is until its notes are edited.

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
  if new.notes is not null
     and (tg_op = 'INSERT' or new.notes is distinct from old.notes)
     and char_length(new.notes) > 2000 then
    raise exception 'Observațiile pot avea cel mult 2000 de caractere.' using errcode = '22023';
  end if;
  return new;
end
$$;

revoke all on function private.check_payment_in_range() from public, anon;
grant execute on function private.check_payment_in_range() to authenticated, service_role;

drop trigger payments_date_and_receipt_in_range on public.payments;
create trigger payments_date_and_receipt_in_range
  before insert or update of payment_date, receipt_number, notes on public.payments
  for each row execute function private.check_payment_in_range();
