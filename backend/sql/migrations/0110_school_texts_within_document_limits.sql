-- The school's own texts are printed in every document; past these lengths a document's
-- signatures and stamp run off their page. The profile form says the same limits.
--
-- A trigger rather than CHECK constraints: it judges only the values a write sets or changes,
-- so a row stored before the limits stays readable and can still be written (an image address,
-- the update-check report) until someone edits its long text. The refusal is a
-- string_data_right_truncation (22001) with a Romanian sentence naming the field, which the
-- interface shows unchanged.
create or replace function private.schools_texts_within_limits() returns trigger
language plpgsql set search_path = pg_catalog, public as $$
declare
  limits constant jsonb := '{
    "name": [120, "Numele școlii"],
    "address": [200, "Adresa școlii"],
    "city": [60, "Localitatea școlii"],
    "county": [50, "Județul școlii"],
    "phone": [20, "Telefonul școlii"],
    "email": [100, "Emailul școlii"],
    "cui": [12, "CUI-ul școlii"],
    "reg_com": [100, "Numărul de înregistrare la Registrul Comerțului"],
    "authorization_number": [60, "Numărul autorizației"],
    "director_name": [80, "Numele directorului"],
    "manager_name": [80, "Numele administratorului"],
    "secretary_name": [80, "Numele secretarului"]
  }';
  fresh jsonb := to_jsonb(new);
  stored jsonb := case when tg_op = 'UPDATE' then to_jsonb(old) else '{}'::jsonb end;
  field text;
  value text;
  most int;
begin
  for field in select jsonb_object_keys(limits) loop
    value := fresh ->> field;
    most := (limits -> field ->> 0)::int;
    if value is not null and char_length(value) > most
       and (tg_op = 'INSERT' or value is distinct from stored ->> field) then
      raise exception '% poate avea cel mult % %caractere', limits -> field ->> 1, most,
        case when most % 100 between 1 and 19 then '' else 'de ' end
        using errcode = '22001', column = field;
    end if;
  end loop;
  return new;
end
$$;
revoke execute on function private.schools_texts_within_limits() from public, anon;

create trigger schools_texts_within_limits before insert or update on public.schools
  for each row execute function private.schools_texts_within_limits();
