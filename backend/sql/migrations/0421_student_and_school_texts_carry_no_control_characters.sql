-- The student's and the school's texts go into the school's electronic invoices, which are XML
-- 1.0 documents: a character XML 1.0 does not allow (the control characters but the tab, the
-- line feed and the carriage return; U+FFFE and U+FFFF) makes a document that is not XML. Such a
-- character, pasted with a text (a vertical tab from a word processor), is refused in every text
-- field of a student or of the school (those named below), on every path, with a Romanian sentence naming the field
-- (errcode 23514, hint 'xml_forbidden_character', the column named). U+0000 and lone surrogates
-- never reach a text value. As with the other text rules, only a value the write sets or changes
-- is judged: a row stored before keeps what it has until that field is written.

create function private.xml_forbidden_characters() returns text
language sql immutable parallel safe set search_path = ''
as $$
  select '[\u0001-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]'
$$;
revoke all on function private.xml_forbidden_characters() from public, anon;
grant execute on function private.xml_forbidden_characters() to authenticated, service_role;

-- The first of the fields (the keys of p_fields) of the written row that carries such a
-- character and that the write set or changed; null when none does.
create function private.xml_forbidden_column(p_new jsonb, p_old jsonb, p_fields jsonb) returns text
language sql immutable parallel safe set search_path = ''
as $$
  select f.key
    from jsonb_each(p_new) f
   where p_fields ? f.key
     and jsonb_typeof(f.value) = 'string'
     and (f.value #>> '{}') ~ private.xml_forbidden_characters()
     and (p_old is null or f.value is distinct from p_old -> f.key)
   order by f.key
   limit 1
$$;
revoke all on function private.xml_forbidden_column(jsonb, jsonb, jsonb) from public, anon;
grant execute on function private.xml_forbidden_column(jsonb, jsonb, jsonb) to authenticated, service_role;

create function private.texts_without_xml_forbidden_characters() returns trigger
language plpgsql set search_path = ''
as $$
declare
  labels constant jsonb := case tg_table_name
    when 'students' then '{
      "first_name": "Prenume", "last_name": "Nume", "previous_name": "Nume anterior",
      "father_initial": "Inițiala tatălui", "father_name": "Prenume tată", "mother_name": "Prenume mamă",
      "citizenship": "Cetățenie", "cnp": "CNP", "birth_place": "Locul nașterii", "birth_country": "Țara nașterii",
      "birth_county": "Județul nașterii", "address": "Adresă", "address_number": "Număr adresă", "bloc": "Bloc",
      "apartament": "Apartament", "city": "Oraș", "county": "Județ", "postal_code": "Cod poștal",
      "id_series": "Serie CI", "id_number": "Număr CI", "id_issued_by": "Emis de", "phone": "Telefon",
      "phone_secondary": "Telefon secundar", "email": "Email", "emergency_contact_name": "Nume contact urgență",
      "emergency_contact_phone": "Telefon contact urgență",
      "emergency_contact_relationship": "Relație contact urgență",
      "medical_certificate_number": "Număr certificat medical", "medical_facility": "Unitate medicală",
      "enrollment_number": "Număr înregistrare", "arr_registry": "Registru ARR", "notes": "Note"}'::jsonb
    else '{
      "name": "Nume școală", "cui": "CUI", "reg_com": "Reg. Com.", "address": "Adresă", "city": "Localitate",
      "county": "Județ", "phone": "Telefon", "email": "Email", "authorization_number": "Nr. Autorizație",
      "director_name": "Director", "manager_name": "Administrator", "secretary_name": "Secretar",
      "vat_exemption_reason": "Motivul scutirii de TVA", "iban": "Cont IBAN", "bank_name": "Banca"}'::jsonb
  end;
  field text := private.xml_forbidden_column(to_jsonb(new), case when tg_op = 'UPDATE' then to_jsonb(old) end, labels);
begin
  if field is not null then
    raise exception '„%” conține un caracter de control pe care e-Factura nu îl primește (de exemplu un tab vertical copiat din Word). Ștergeți-l.',
      labels ->> field
      using errcode = '23514', hint = 'xml_forbidden_character', column = field;
  end if;
  return new;
end
$$;
revoke all on function private.texts_without_xml_forbidden_characters() from public, anon;
grant execute on function private.texts_without_xml_forbidden_characters() to authenticated, service_role;

create trigger students_texts_without_xml_forbidden_characters before insert or update on public.students
  for each row execute function private.texts_without_xml_forbidden_characters();
create trigger schools_texts_without_xml_forbidden_characters before insert or update on public.schools
  for each row execute function private.texts_without_xml_forbidden_characters();
