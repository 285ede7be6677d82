-- The database as the migrations of backend/sql/ leave it (pg_dump --schema-only,
-- normalised). Made by scripts/schema-sql write; ./dev test fails when it is out of date.
-- Do not edit: a change to the schema is a new migration.
--
-- PostgreSQL database dump
--

--
-- Name: auth; Type: SCHEMA; Schema: -; Owner: postgres
--

CREATE SCHEMA auth;

ALTER SCHEMA auth OWNER TO postgres;

--
-- Name: private; Type: SCHEMA; Schema: -; Owner: postgres
--

CREATE SCHEMA private;

ALTER SCHEMA private OWNER TO postgres;

--
-- Name: storage; Type: SCHEMA; Schema: -; Owner: postgres
--

CREATE SCHEMA storage;

ALTER SCHEMA storage OWNER TO postgres;

--
-- Name: tarvelin_meta; Type: SCHEMA; Schema: -; Owner: postgres
--

CREATE SCHEMA tarvelin_meta;

ALTER SCHEMA tarvelin_meta OWNER TO postgres;

--
-- Name: natural_sort; Type: COLLATION; Schema: public; Owner: postgres
--

CREATE COLLATION public.natural_sort (provider = icu, locale = 'und-u-kn-true');

ALTER COLLATION public.natural_sort OWNER TO postgres;

--
-- Name: romanian; Type: COLLATION; Schema: public; Owner: postgres
--

CREATE COLLATION public.romanian (provider = icu, locale = 'ro-RO');

ALTER COLLATION public.romanian OWNER TO postgres;

--
-- Name: email(); Type: FUNCTION; Schema: auth; Owner: postgres
--

CREATE FUNCTION auth.email() RETURNS text
    LANGUAGE sql STABLE
    AS $$
  select coalesce(
    nullif(current_setting('request.jwt.claim.email', true), ''),
    nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'email'
  )
$$;

ALTER FUNCTION auth.email() OWNER TO postgres;

--
-- Name: jwt(); Type: FUNCTION; Schema: auth; Owner: postgres
--

CREATE FUNCTION auth.jwt() RETURNS jsonb
    LANGUAGE sql STABLE
    AS $$
  select coalesce(
    nullif(current_setting('request.jwt.claim', true), ''),
    nullif(current_setting('request.jwt.claims', true), '')
  )::jsonb
$$;

ALTER FUNCTION auth.jwt() OWNER TO postgres;

--
-- Name: role(); Type: FUNCTION; Schema: auth; Owner: postgres
--

CREATE FUNCTION auth.role() RETURNS text
    LANGUAGE sql STABLE
    AS $$
  select coalesce(
    nullif(current_setting('request.jwt.claim.role', true), ''),
    nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'role'
  )
$$;

ALTER FUNCTION auth.role() OWNER TO postgres;

--
-- Name: uid(); Type: FUNCTION; Schema: auth; Owner: postgres
--

CREATE FUNCTION auth.uid() RETURNS uuid
    LANGUAGE sql STABLE
    AS $$
  select nullif(
    coalesce(
      nullif(current_setting('request.jwt.claim.sub', true), ''),
      nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub'
    ), ''
  )::uuid
$$;

ALTER FUNCTION auth.uid() OWNER TO postgres;

--
-- Name: amount_text(numeric); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.amount_text(p_amount numeric) RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$
  select translate(to_char(round(coalesce(p_amount, 0), 2), 'FM999,999,999,999,990.00'), ',.', '.,')
$$;

ALTER FUNCTION private.amount_text(p_amount numeric) OWNER TO postgres;

--
-- Name: audit_file_and_exam_change(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.audit_file_and_exam_change() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if auth.role() is null then
    return null;
  end if;
  insert into public.audit_logs (school_id, user_id, table_name, record_id, action, old_values, new_values)
  values (new.school_id, private.caller_user_id(), tg_table_name, new.id,
          case when tg_op = 'INSERT' then 'create'
               when to_jsonb(new) ->> 'deleted_at' is not null and to_jsonb(old) ->> 'deleted_at' is null then 'delete'
               else 'update' end,
          case when tg_op = 'UPDATE' then to_jsonb(old) end, to_jsonb(new));
  return null;
end
$$;

ALTER FUNCTION private.audit_file_and_exam_change() OWNER TO postgres;

--
-- Name: audit_lesson_change(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.audit_lesson_change() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if auth.role() is null then
    return null;
  end if;
  insert into public.audit_logs (school_id, user_id, table_name, record_id, action, old_values, new_values)
  values (new.school_id, private.caller_user_id(), tg_table_name, new.id,
          case when tg_op = 'INSERT' then 'create'
               when new.deleted_at is not null and old.deleted_at is null then 'delete'
               else 'update' end,
          case when tg_op = 'UPDATE' then to_jsonb(old) end, to_jsonb(new));
  return null;
end
$$;

ALTER FUNCTION private.audit_lesson_change() OWNER TO postgres;

--
-- Name: caller_is_school_admin(uuid); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.caller_is_school_admin(p_school_id uuid) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select exists (
    select 1 from public.users u
    left join public.roles r on r.id = u.role_id
    where u.auth_id = auth.uid() and u.deleted_at is null
      and (u.is_super_admin or (u.school_id = p_school_id and r.name = 'Admin')))
$$;

ALTER FUNCTION private.caller_is_school_admin(p_school_id uuid) OWNER TO postgres;

--
-- Name: caller_is_super_admin(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.caller_is_super_admin() RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select coalesce((select u.is_super_admin from public.users u
                   where u.auth_id = auth.uid() and u.deleted_at is null), false)
$$;

ALTER FUNCTION private.caller_is_super_admin() OWNER TO postgres;

--
-- Name: caller_school_id(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.caller_school_id() RETURNS uuid
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select u.school_id from public.users u where u.auth_id = auth.uid() and u.deleted_at is null
$$;

ALTER FUNCTION private.caller_school_id() OWNER TO postgres;

--
-- Name: caller_user_id(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.caller_user_id() RETURNS uuid
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select u.id from public.users u where u.auth_id = auth.uid() and u.deleted_at is null
$$;

ALTER FUNCTION private.caller_user_id() OWNER TO postgres;

--
-- Name: can_access_school(uuid); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.can_access_school(p_school_id uuid) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select p_school_id is not null and exists (
    select 1 from public.users u
    where u.auth_id = auth.uid() and u.deleted_at is null
      and (u.is_super_admin or u.school_id = p_school_id))
$$;

ALTER FUNCTION private.can_access_school(p_school_id uuid) OWNER TO postgres;

--
-- Name: carry_session_to_its_lessons(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.carry_session_to_its_lessons() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if (new.starts_at, new.duration_hours, new.teacher_id, new.subject, new.status, new.deleted_at)
     is not distinct from (old.starts_at, old.duration_hours, old.teacher_id, old.subject, old.status, old.deleted_at) then
    return null;
  end if;
  update public.lessons l
     set starts_at = new.starts_at,
         duration_hours = new.duration_hours,
         teacher_id = new.teacher_id,
         subject = new.subject,
         status = case
           when new.status is not distinct from old.status then l.status
           when new.status = 'cancelled' and l.status in ('planned', 'held') then 'cancelled'
           when old.status = 'cancelled' and l.status = 'cancelled' then new.status
           when old.status <> 'cancelled' and new.status <> 'cancelled' and l.status = old.status then new.status
           else l.status end,
         deleted_at = case
           when new.deleted_at is not null and old.deleted_at is null and l.deleted_at is null then new.deleted_at
           when new.deleted_at is null and old.deleted_at is not null and l.deleted_at = old.deleted_at then null
           else l.deleted_at end
   where l.session_id = new.id;
  return null;
end
$$;

ALTER FUNCTION private.carry_session_to_its_lessons() OWNER TO postgres;

--
-- Name: category_needs_earlier_licence(text); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.category_needs_earlier_licence(p_code text) RETURNS boolean
    LANGUAGE sql IMMUTABLE
    SET search_path TO ''
    AS $$
  select coalesce(upper(btrim(p_code)) in ('BE', 'C1', 'C1E', 'C', 'CE', 'D1', 'D1E', 'D', 'DE', 'TB', 'TV'), false)
$$;

ALTER FUNCTION private.category_needs_earlier_licence(p_code text) OWNER TO postgres;

--
-- Name: character_class(jsonb, text[]); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.character_class(p_list jsonb, p_kinds text[]) RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$
  select '[' || string_agg(private.regex_code_point(greatest(first_code, 1))
                           || case when last_code > greatest(first_code, 1) then '-' || private.regex_code_point(last_code) else '' end,
                           '' order by first_code) || ']'
    from (select (r ->> 0)::integer as first_code, (r ->> 1)::integer as last_code, r ->> 2 as kind
            from jsonb_array_elements(p_list) r) x
   where kind = any (p_kinds) and last_code >= 1
$$;

ALTER FUNCTION private.character_class(p_list jsonb, p_kinds text[]) OWNER TO postgres;

--
-- Name: check_inserted_lessons(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.check_inserted_lessons() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform private.check_written_lessons(array(select w::public.lessons from written w), null);
  return null;
end
$$;

ALTER FUNCTION private.check_inserted_lessons() OWNER TO postgres;

--
-- Name: check_invoice_number(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.check_invoice_number() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  number text := private.invoice_number_key(new.invoice_number);
  taken text;
begin
  -- a caller who may not write in the school is refused by the row rights, and learns nothing
  -- of its numbers here
  if new.deleted_at is not null
     or (auth.role() in ('anon', 'authenticated') and not private.can_access_school(new.school_id))
     or (tg_op = 'UPDATE' and old.deleted_at is null
         and new.school_id is not distinct from old.school_id
         and new.invoice_number is not distinct from old.invoice_number) then
    return new;
  end if;
  perform pg_advisory_xact_lock(hashtextextended('invoice_number:' || new.school_id::text || ':' || number, 0));
  select i.invoice_number into taken from public.student_invoices i
   where i.school_id = new.school_id and i.deleted_at is null and i.id <> new.id
     and private.invoice_number_key(i.invoice_number) = number
   limit 1;
  if found then
    raise exception 'Numărul de factură % există deja în această școală.', btrim(taken)
      using errcode = 'P0001', hint = 'duplicate_invoice_number';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.check_invoice_number() OWNER TO postgres;

--
-- Name: check_invoice_total(numeric, text, numeric, numeric); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.check_invoice_total(p_base numeric, p_discount_type text, p_discount_value numeric, p_total numeric) RETURNS void
    LANGUAGE plpgsql IMMUTABLE
    SET search_path TO ''
    AS $$
declare
  rule numeric := private.invoice_total(p_base, p_discount_type, p_discount_value);
  discount text;
begin
  if round(coalesce(p_total, 0), 2) = rule then
    return;
  end if;
  discount := case
    when p_discount_type is null or round(coalesce(p_discount_value, 0), 2) = 0 then 'fără reducere'
    when p_discount_type = 'fixed' then 'cu reducerea de ' || private.amount_text(p_discount_value) || ' RON'
    else 'cu reducerea de '
         || replace(rtrim(rtrim(to_char(round(p_discount_value, 2), 'FM999999990.00'), '0'), '.'), '.', ',') || '%'
  end;
  raise exception using
    message = format('Totalul facturii este %s RON, dar prețul de bază %s RON %s dă %s RON.',
                     private.amount_text(p_total), private.amount_text(p_base), discount, private.amount_text(rule)),
    errcode = '23514', table = 'student_invoices', column = 'total_price',
    constraint = 'student_invoices_total_by_rule', hint = 'invoice_total_not_by_rule';
end
$$;

ALTER FUNCTION private.check_invoice_total(p_base numeric, p_discount_type text, p_discount_value numeric, p_total numeric) OWNER TO postgres;

--
-- Name: check_new_user_address(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.check_new_user_address() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
  if auth.role() is not null and not private.is_valid_address(new.email) then
    raise exception 'Adresa de email nu este validă.' using errcode = '22023';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.check_new_user_address() OWNER TO postgres;

--
-- Name: check_payment_in_range(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.check_payment_in_range() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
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

ALTER FUNCTION private.check_payment_in_range() OWNER TO postgres;

--
-- Name: check_school_group_settings(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.check_school_group_settings() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
declare
  v jsonb := new.settings -> 'group_settings' -> 'max_students_per_group';
  n numeric;
begin
  if v is null or jsonb_typeof(v) = 'null'
     or (tg_op = 'UPDATE' and v is not distinct from old.settings -> 'group_settings' -> 'max_students_per_group') then
    return new;
  end if;
  if jsonb_typeof(v) <> 'number' then
    raise exception 'Capacitatea maximă trebuie să fie un număr întreg între 1 și 100' using errcode = '22023';
  end if;
  n := (v #>> '{}')::numeric;
  if n <> trunc(n) then
    raise exception 'Capacitatea maximă trebuie să fie un număr întreg între 1 și 100' using errcode = '22023';
  end if;
  if n < 1 then
    raise exception 'Capacitatea maximă trebuie să fie cel puțin 1' using errcode = '22023';
  end if;
  if n > 100 then
    raise exception 'Capacitatea maximă nu poate depăși 100' using errcode = '22023';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.check_school_group_settings() OWNER TO postgres;

--
-- Name: check_updated_lessons(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.check_updated_lessons() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  new_rows public.lessons[];
  old_rows public.lessons[];
begin
  select array_agg(w::public.lessons order by w.id), array_agg(b::public.lessons order by w.id) into new_rows, old_rows
    from written w join previous b on b.id = w.id;
  perform private.check_written_lessons(new_rows, old_rows);
  return null;
end
$$;

ALTER FUNCTION private.check_updated_lessons() OWNER TO postgres;

--
-- Name: check_user_role_school(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.check_user_role_school() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if new.role_id is not null and not exists (
       select 1 from public.roles r where r.id = new.role_id and r.school_id = new.school_id) then
    raise exception 'Rolul ales nu aparține școlii utilizatorului.' using errcode = '23503';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.check_user_role_school() OWNER TO postgres;

--
-- Name: check_withdrawal_date(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.check_withdrawal_date() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
  if new.withdrawn_on is not null
     and (tg_op = 'INSERT' or new.withdrawn_on is distinct from old.withdrawn_on)
     and new.withdrawn_on > private.today() then
    raise exception 'Data retragerii nu poate fi în viitor.' using errcode = '22023';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.check_withdrawal_date() OWNER TO postgres;

--
-- Name: lessons; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.lessons (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    school_id uuid NOT NULL,
    student_id uuid NOT NULL,
    instructor_id uuid,
    lesson_date date NOT NULL,
    duration_hours numeric(5,2) DEFAULT 0 NOT NULL,
    lesson_type text NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    deleted_at timestamp with time zone,
    enrollment_id uuid,
    starts_at timestamp with time zone,
    teacher_id uuid,
    vehicle_id uuid,
    km_start integer,
    km_end integer,
    subject text,
    status text DEFAULT 'held'::text NOT NULL,
    note text,
    session_id uuid,
    created_by uuid,
    updated_by uuid,
    updated_at timestamp with time zone,
    calendar_sequence integer DEFAULT 0 NOT NULL,
    awaiting_enrollment boolean DEFAULT false NOT NULL,
    CONSTRAINT lessons_km_not_negative CHECK (((COALESCE(km_start, 0) >= 0) AND (COALESCE(km_end, 0) >= 0))),
    CONSTRAINT lessons_km_ordered CHECK (((km_start IS NULL) OR (km_end IS NULL) OR (km_end >= km_start))),
    CONSTRAINT lessons_note_length CHECK (((note IS NULL) OR (char_length(note) <= 500))),
    CONSTRAINT lessons_status_known CHECK ((status = ANY (ARRAY['planned'::text, 'held'::text, 'missed'::text, 'cancelled'::text]))),
    CONSTRAINT lessons_subject_known CHECK (((subject IS NULL) OR (subject = ANY (ARRAY['road_law'::text, 'specific_law'::text, 'defensive_driving'::text, 'first_aid'::text, 'vehicle_knowledge'::text])))),
    CONSTRAINT lessons_type_known CHECK ((lesson_type = ANY (ARRAY['theory'::text, 'practical'::text])))
);

ALTER TABLE public.lessons OWNER TO postgres;

--
-- Name: COLUMN lessons.id; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lessons.id IS 'Identificatorul lecției';

--
-- Name: COLUMN lessons.school_id; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lessons.school_id IS 'Școala';

--
-- Name: COLUMN lessons.student_id; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lessons.student_id IS 'Cursantul';

--
-- Name: COLUMN lessons.instructor_id; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lessons.instructor_id IS 'Contul instructorului';

--
-- Name: COLUMN lessons.lesson_date; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lessons.lesson_date IS 'Ziua lecției';

--
-- Name: COLUMN lessons.duration_hours; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lessons.duration_hours IS 'Durata lecției';

--
-- Name: COLUMN lessons.lesson_type; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lessons.lesson_type IS 'Tipul lecției';

--
-- Name: COLUMN lessons.created_at; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lessons.created_at IS 'Creată la';

--
-- Name: COLUMN lessons.deleted_at; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lessons.deleted_at IS 'Ștearsă la';

--
-- Name: COLUMN lessons.enrollment_id; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lessons.enrollment_id IS 'Înscrierea';

--
-- Name: COLUMN lessons.starts_at; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lessons.starts_at IS 'Ziua și ora lecției';

--
-- Name: COLUMN lessons.teacher_id; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lessons.teacher_id IS 'Instructorul';

--
-- Name: COLUMN lessons.vehicle_id; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lessons.vehicle_id IS 'Autovehiculul';

--
-- Name: COLUMN lessons.km_start; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lessons.km_start IS 'Kilometrii la început';

--
-- Name: COLUMN lessons.km_end; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lessons.km_end IS 'Kilometrii la sfârșit';

--
-- Name: COLUMN lessons.subject; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lessons.subject IS 'Materia';

--
-- Name: COLUMN lessons.status; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lessons.status IS 'Starea lecției';

--
-- Name: COLUMN lessons.note; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lessons.note IS 'Nota lecției';

--
-- Name: COLUMN lessons.session_id; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lessons.session_id IS 'Lecția de teorie a grupei';

--
-- Name: COLUMN lessons.created_by; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lessons.created_by IS 'Creată de';

--
-- Name: COLUMN lessons.updated_by; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lessons.updated_by IS 'Modificată de';

--
-- Name: COLUMN lessons.updated_at; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lessons.updated_at IS 'Modificată la';

--
-- Name: COLUMN lessons.calendar_sequence; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lessons.calendar_sequence IS 'Versiunea din calendar';

--
-- Name: COLUMN lessons.awaiting_enrollment; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lessons.awaiting_enrollment IS 'Așteaptă înscrierea';

--
-- Name: check_written_lessons(public.lessons[], public.lessons[]); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.check_written_lessons(p_new public.lessons[], p_old public.lessons[]) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  requested boolean := auth.role() is not null;
  l public.lessons;
  o public.lessons;
  older_row boolean;
  is_live boolean;
  documents boolean;
  changed text[];
  more_in_day boolean;
  more_in_month boolean;
  problem record;
begin
  perform private.lock_lesson_keys(array(
    select k from unnest(p_new) w,
           unnest(private.lesson_party_keys(w.teacher_id, case when w.lesson_type = 'practical' then w.vehicle_id end,
                                            w.student_id, private.lesson_group_id(w))) k
     where w.deleted_at is null and private.lesson_status_busy(w.status)));
  for i in 1 .. coalesce(array_length(p_new, 1), 0) loop
    l := p_new[i];
    o := p_old[i];
    -- a row without a time written by the server itself is taken as it is
    continue when l.starts_at is null and not requested and (o.id is null or o.starts_at is null);
    older_row := o.id is not null and o.starts_at is null and l.starts_at is null;
    is_live := l.deleted_at is null and private.lesson_status_busy(l.status);
    documents := o.id is null or o.deleted_at is not null or not private.lesson_status_busy(o.status)
                 or (l.student_id, l.enrollment_id, l.lesson_type, l.starts_at, l.duration_hours, l.teacher_id, l.vehicle_id)
                    is distinct from
                    (o.student_id, o.enrollment_id, o.lesson_type, o.starts_at, o.duration_hours, o.teacher_id, o.vehicle_id);
    -- what an older row was given: the fields whose rules it is held to
    changed := array_remove(array[
      case when l.student_id is distinct from o.student_id then 'student_id' end,
      case when l.enrollment_id is distinct from o.enrollment_id then 'enrollment_id' end,
      case when l.duration_hours is distinct from o.duration_hours then 'duration_hours' end,
      case when l.teacher_id is distinct from o.teacher_id or l.lesson_type is distinct from o.lesson_type then 'teacher_id' end,
      case when l.vehicle_id is distinct from o.vehicle_id or l.lesson_type is distinct from o.lesson_type then 'vehicle_id' end],
      null);
    select p.field, p.message, p.code into problem
      from private.lesson_problems(l.school_id, l.id, l.student_id, l.enrollment_id, l.lesson_type,
                                   l.starts_at, l.duration_hours, l.teacher_id, l.vehicle_id, l.session_id)
           with ordinality p (field, message, code, kind, n)
     where case when older_row then p.field = any(changed) and p.kind <> 'clash'
                when not is_live then p.kind in ('reference', 'rule')
                else p.kind not in ('document', 'limit') or documents end
     order by p.n
     limit 1;
    -- An older row has no start for the limits to be counted from: a row that takes more of its
    -- student's day or of its instructor's month (brought back, lengthened, given to another
    -- student or instructor, made a driving lesson) is counted from its day.
    if not found and older_row and is_live and l.lesson_type = 'practical' then
      more_in_day := o.deleted_at is not null or not private.lesson_status_busy(o.status)
                     or o.lesson_type is distinct from l.lesson_type or o.lesson_date is distinct from l.lesson_date
                     or o.duration_hours < l.duration_hours or o.student_id is distinct from l.student_id;
      more_in_month := o.deleted_at is not null or not private.lesson_status_busy(o.status)
                       or o.lesson_type is distinct from l.lesson_type
                       or date_trunc('month', o.lesson_date) is distinct from date_trunc('month', l.lesson_date)
                       or o.duration_hours < l.duration_hours or o.teacher_id is distinct from l.teacher_id;
      select p.field, p.message, p.code into problem
        from private.lesson_training_problems(l.school_id, l.id, l.student_id, l.enrollment_id, l.lesson_type,
                                              l.lesson_date::timestamp at time zone 'Europe/Bucharest', l.duration_hours,
                                              l.teacher_id, l.vehicle_id, l.session_id) p
       where (p.field = 'starts_at' and more_in_day) or (p.field = 'teacher_id' and more_in_month)
       limit 1;
    end if;
    if found and problem.code = '42501' then
      -- as the same-school checks of the other tables say it
      raise exception using message = problem.message, errcode = problem.code, table = 'lessons', column = problem.field,
        constraint = 'lessons_' || problem.field || '_fkey';
    elsif found then
      raise exception using message = problem.message, errcode = problem.code, column = problem.field;
    end if;
  end loop;
end
$$;

ALTER FUNCTION private.check_written_lessons(p_new public.lessons[], p_old public.lessons[]) OWNER TO postgres;

--
-- Name: clock_minutes(text); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.clock_minutes(p_text text) RETURNS integer
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $_$
  select case when m is null then null
              when m[1]::int > 24 or m[2]::int > 59 or (m[1]::int = 24 and m[2]::int > 0) then null
              else m[1]::int * 60 + m[2]::int end
    from (select regexp_match(coalesce(p_text, ''), '^(\d{1,2}):(\d{2})$') as m) x
$_$;

ALTER FUNCTION private.clock_minutes(p_text text) OWNER TO postgres;

--
-- Name: complete_enrollment_on_passed_exam(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.complete_enrollment_on_passed_exam() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  passed date;
begin
  if tg_op in ('UPDATE', 'DELETE') and old.deleted_at is null and old.kind = 'practical' and old.result = 'admis'
     and (tg_op = 'DELETE' or new.deleted_at is not null or new.kind <> 'practical' or new.result is distinct from 'admis'
          or new.exam_date <> old.exam_date) then
    select min(x.exam_date) into passed from public.enrollment_exams x
     where x.enrollment_id = old.enrollment_id and x.kind = 'practical' and x.result = 'admis' and x.deleted_at is null;
    update public.student_enrollments e
       set status = case when passed is null then 'active' else 'completed' end, completion_date = passed
     where e.id = old.enrollment_id and e.status = 'completed' and e.completion_date = old.exam_date;
  end if;
  if tg_op <> 'DELETE' and new.deleted_at is null and new.kind = 'practical' and new.result = 'admis' then
    update public.student_enrollments e
       set status = 'completed', completion_date = new.exam_date
     where e.id = new.enrollment_id and coalesce(e.status, '') not in ('withdrawn', 'completed');
  end if;
  return null;
end
$$;

ALTER FUNCTION private.complete_enrollment_on_passed_exam() OWNER TO postgres;

--
-- Name: dash_characters(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.dash_characters() RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$select E'[\\u02d7\\u058a\\u05be\\u1806\\u2010-\\u2015\\u207b\\u208b\\u2212\\u2796\\u2e3a-\\u2e3b\\ufe31-\\ufe32\\ufe58\\ufe63\\uff0d]'$$;

ALTER FUNCTION private.dash_characters() OWNER TO postgres;

--
-- Name: driving_hours_held_between(uuid, date, date); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.driving_hours_held_between(p_enrollment_id uuid, p_from date, p_to date) RETURNS numeric
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select coalesce(sum(l.duration_hours), 0)
    from public.student_enrollments e
    join public.lessons l on l.student_id = e.student_id
   where e.id = p_enrollment_id
     and (l.enrollment_id = e.id or l.enrollment_id is null)
     and l.deleted_at is null and l.status = 'held' and l.lesson_type = 'practical'
     and l.lesson_date between p_from and p_to
$$;

ALTER FUNCTION private.driving_hours_held_between(p_enrollment_id uuid, p_from date, p_to date) OWNER TO postgres;

--
-- Name: driving_hours_reached_on(uuid, date, numeric); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.driving_hours_reached_on(p_enrollment_id uuid, p_from date, p_hours numeric) RETURNS date
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select min(h.lesson_date)
    from (select l.lesson_date,
                 sum(l.duration_hours) over (order by l.lesson_date rows between unbounded preceding and current row) as total
            from public.student_enrollments e
            join public.lessons l on l.student_id = e.student_id
           where e.id = p_enrollment_id
             and (l.enrollment_id = e.id or l.enrollment_id is null)
             and l.deleted_at is null and l.status = 'held' and l.lesson_type = 'practical'
             and l.lesson_date >= p_from) h
   where h.total >= p_hours
$$;

ALTER FUNCTION private.driving_hours_reached_on(p_enrollment_id uuid, p_from date, p_hours numeric) OWNER TO postgres;

--
-- Name: efactura_after_restore(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.efactura_after_restore() RETURNS void
    LANGUAGE sql
    SET search_path TO ''
    AS $$
  update public.efactura_connections set restored_at = now()
$$;

ALTER FUNCTION private.efactura_after_restore() OWNER TO postgres;

--
-- Name: efactura_count_download(text, integer); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.efactura_count_download(p_download_id text, p_limit integer) RETURNS boolean
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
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

ALTER FUNCTION private.efactura_count_download(p_download_id text, p_limit integer) OWNER TO postgres;

--
-- Name: efactura_credit_note_date(date, timestamp with time zone, date, date); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.efactura_credit_note_date(p_invoice_date date, p_deleted_at timestamp with time zone, p_withdrawn_on date, p_today date) RETURNS date
    LANGUAGE sql STABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$
  select case when d is null or d < p_invoice_date then p_today else d end
    from (select coalesce((p_deleted_at at time zone 'Europe/Bucharest')::date, p_withdrawn_on) as d) x
$$;

ALTER FUNCTION private.efactura_credit_note_date(p_invoice_date date, p_deleted_at timestamp with time zone, p_withdrawn_on date, p_today date) OWNER TO postgres;

--
-- Name: efactura_invoice_due(date, date, numeric); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.efactura_invoice_due(p_send_from date, p_invoice_date date, p_total numeric) RETURNS boolean
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$
  select p_send_from is not null and p_invoice_date >= p_send_from and coalesce(p_total, 0) > 0
$$;

ALTER FUNCTION private.efactura_invoice_due(p_send_from date, p_invoice_date date, p_total numeric) OWNER TO postgres;

--
-- Name: efactura_known_uploads(uuid); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.efactura_known_uploads(p_school_id uuid) RETURNS SETOF text
    LANGUAGE sql STABLE
    SET search_path TO ''
    AS $$
  select d.upload_index from public.efactura_documents d
   where d.school_id = p_school_id and d.upload_index is not null
  union
  select h->>'upload_index' from public.efactura_documents d, jsonb_array_elements(d.history) h
   where d.school_id = p_school_id and h->>'upload_index' is not null
$$;

ALTER FUNCTION private.efactura_known_uploads(p_school_id uuid) OWNER TO postgres;

--
-- Name: efactura_missing(text, jsonb); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.efactura_missing(p_state text, p_problems jsonb) RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$
  select case when p_state = 'queued' and jsonb_typeof(p_problems) = 'array' and jsonb_array_length(p_problems) > 0
              then (select string_agg(distinct p->>'field', ', ') from jsonb_array_elements(p_problems) p)
         end
$$;

ALTER FUNCTION private.efactura_missing(p_state text, p_problems jsonb) OWNER TO postgres;

--
-- Name: efactura_pause_calls(double precision); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.efactura_pause_calls(p_seconds double precision) RETURNS void
    LANGUAGE sql
    SET search_path TO ''
    AS $$
  update private.efactura_pace
     set paused_until = greatest(paused_until, clock_timestamp() + make_interval(secs => p_seconds)),
         next_at = greatest(next_at, clock_timestamp() + make_interval(secs => p_seconds))
$$;

ALTER FUNCTION private.efactura_pause_calls(p_seconds double precision) OWNER TO postgres;

--
-- Name: efactura_queue_due(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.efactura_queue_due() RETURNS integer
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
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

ALTER FUNCTION private.efactura_queue_due() OWNER TO postgres;

--
-- Name: efactura_state(text, boolean, date, date); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.efactura_state(p_state text, p_counts boolean, p_day date, p_today date) RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$
  select case
           when p_state = 'accepted' then 'accepted'
           when p_state = 'refused' then 'refused'
           when p_counts and p_day is not null
                and (p_day < p_today - 20 or private.ro_working_day_after(p_day, 5) < p_today) then 'overdue'
           when p_state is not null then 'in_progress'
           else 'not_sent'
         end
$$;

ALTER FUNCTION private.efactura_state(p_state text, p_counts boolean, p_day date, p_today date) OWNER TO postgres;

--
-- Name: efactura_state(text, text, boolean, date, date); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.efactura_state(p_state text, p_missing text, p_counts boolean, p_day date, p_today date) RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$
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

ALTER FUNCTION private.efactura_state(p_state text, p_missing text, p_counts boolean, p_day date, p_today date) OWNER TO postgres;

--
-- Name: efactura_take_call(double precision); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.efactura_take_call(p_step double precision) RETURNS double precision
    LANGUAGE sql
    SET search_path TO ''
    AS $$
  update private.efactura_pace
     set next_at = greatest(next_at, clock_timestamp(), paused_until) + make_interval(secs => p_step)
  returning greatest(extract(epoch from next_at - make_interval(secs => p_step) - clock_timestamp()), 0)::double precision
$$;

ALTER FUNCTION private.efactura_take_call(p_step double precision) OWNER TO postgres;

--
-- Name: enrollment_file_problems(uuid, date); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.enrollment_file_problems(p_enrollment_id uuid, p_day date) RETURNS TABLE(item text, message text)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  day date := coalesce(p_day, private.today());
  enr record;
  f public.enrollment_files;
  until date;
begin
  select e.id, e.student_id, c.code, s.medical_certificate_date, s.medical_certificate_valid_until into enr
    from public.student_enrollments e
    join public.students s on s.id = e.student_id
    left join public.categories c on c.id = e.category_id
   where e.id = p_enrollment_id;
  if not found then
    return;
  end if;
  select * into f from public.enrollment_files x where x.enrollment_id = p_enrollment_id;

  if f.application_date is null then
    return query select 'application', 'Lipsește cererea de înscriere.';
  end if;
  if f.id_copy_date is null then
    return query select 'id_copy', 'Lipsește copia actului de identitate.';
  end if;

  until := coalesce(enr.medical_certificate_valid_until, (enr.medical_certificate_date + interval '1 year')::date);
  if until is null then
    return query select 'medical', 'Lipsește certificatul medical „apt”.';
  elsif until < day then
    return query select 'medical', format('Certificatul medical a expirat la %s.', to_char(until, 'DD.MM.YYYY'));
  end if;

  until := coalesce(f.psychological_valid_until, (f.psychological_date + interval '1 year')::date);
  if until is null then
    return query select 'psychological', 'Lipsește avizul psihologic „apt”.';
  elsif until < day then
    return query select 'psychological', format('Avizul psihologic a expirat la %s.', to_char(until, 'DD.MM.YYYY'));
  end if;

  until := coalesce(f.criminal_record_valid_until, (f.criminal_record_date + interval '6 months')::date);
  if until is null then
    return query select 'criminal_record', 'Lipsește certificatul de cazier judiciar sau declarația pe propria răspundere.';
  elsif until < day then
    return query select 'criminal_record',
      format('%s a expirat la %s.',
             case when f.criminal_record_kind = 'statement' then 'Declarația pe propria răspundere'
                  else 'Certificatul de cazier judiciar' end,
             to_char(until, 'DD.MM.YYYY'));
  end if;

  if private.category_needs_earlier_licence(enr.code) and f.licence_copy_date is null then
    return query select 'licence_copy',
      format('Lipsește copia permisului de conducere (categoria %s cere un permis anterior).', upper(btrim(enr.code)));
  end if;
end
$$;

ALTER FUNCTION private.enrollment_file_problems(p_enrollment_id uuid, p_day date) OWNER TO postgres;

--
-- Name: exam_kind_text(text); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.exam_kind_text(p_kind text) RETURNS text
    LANGUAGE sql IMMUTABLE
    SET search_path TO ''
    AS $$
  select case p_kind when 'theory' then 'proba teoretică' when 'practical' then 'proba practică'
                     else 'depunerea dosarului' end
$$;

ALTER FUNCTION private.exam_kind_text(p_kind text) OWNER TO postgres;

--
-- Name: exam_problems(uuid, uuid, text, date, text); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.exam_problems(p_enrollment_id uuid, p_exam_id uuid, p_kind text, p_exam_date date, p_result text) RETURNS TABLE(field text, message text)
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  sheet date;
  prior record;
  later record;
  held numeric;
begin
  if p_kind not in ('theory', 'practical') or p_exam_date is null then
    return;
  end if;

  select f.schooling_sheet_date into sheet from public.enrollment_files f where f.enrollment_id = p_enrollment_id;
  if sheet is not null and p_exam_date >= (sheet + interval '1 year')::date then
    return query select 'exam_date',
      format('Fișa de școlarizare, eliberată la %s, a expirat la %s: cursantul trebuie să refacă pregătirea înainte de o nouă încercare.',
             to_char(sheet, 'DD.MM.YYYY'), to_char((sheet + interval '1 year')::date, 'DD.MM.YYYY'));
    return;
  end if;

  select x.exam_date into prior from public.enrollment_exams x
   where x.enrollment_id = p_enrollment_id and x.kind = p_kind and x.deleted_at is null and x.result = 'admis'
     and x.exam_date <= p_exam_date and x.id is distinct from p_exam_id
   order by x.exam_date limit 1;
  if found then
    return query select 'exam_date',
      format('Cursantul a promovat deja %s la %s.', private.exam_kind_text(p_kind), to_char(prior.exam_date, 'DD.MM.YYYY'));
    return;
  end if;

  -- the next attempt, to which a failed attempt is held (its waiting time) and a passed one too
  -- (no attempt after a pass)
  if p_result in ('admis', 'respins') then
    select x.exam_date into later from public.enrollment_exams x
     where x.enrollment_id = p_enrollment_id and x.kind = p_kind and x.deleted_at is null
       and x.exam_date >= p_exam_date
       and x.id is distinct from p_exam_id
     order by x.exam_date limit 1;
    if found and p_result = 'admis' then
      return query select 'result',
        format('Încercarea următoare, din %s, ar veni după %s promovată; modificați-o întâi pe aceea.',
               to_char(later.exam_date, 'DD.MM.YYYY'), private.exam_kind_text(p_kind));
      return;
    end if;
    if found and (later.exam_date < p_exam_date + 15
                  or (p_kind = 'practical'
                      and private.driving_hours_held_between(p_enrollment_id, p_exam_date + 1, later.exam_date) < 6)) then
      return query select 'result',
        format('Încercarea următoare, din %s, nu ar mai respecta timpul de așteptare după o probă respinsă; modificați-o întâi pe aceea.',
               to_char(later.exam_date, 'DD.MM.YYYY'));
      return;
    end if;
  end if;

  -- the latest failed attempt on or before this one
  select x.exam_date into prior from public.enrollment_exams x
   where x.enrollment_id = p_enrollment_id and x.kind = p_kind and x.deleted_at is null and x.result = 'respins'
     and x.exam_date <= p_exam_date and x.id is distinct from p_exam_id
   order by x.exam_date desc limit 1;
  if not found then
    return;
  end if;
  if p_exam_date < prior.exam_date + 15 then
    return query select 'exam_date',
      format('După %s respinsă din %s, o nouă încercare se poate face după cel puțin 15 zile, de la %s.',
             private.exam_kind_text(p_kind), to_char(prior.exam_date, 'DD.MM.YYYY'),
             to_char(prior.exam_date + 15, 'DD.MM.YYYY'));
  end if;
  if p_kind = 'practical' then
    held := private.driving_hours_held_between(p_enrollment_id, prior.exam_date + 1, p_exam_date);
    if held < 6 then
      return query select 'exam_date',
        format('După proba practică respinsă din %s cursantul are %s de conducere ținute până la %s; o nouă încercare cere cel puțin 6 ore.',
               to_char(prior.exam_date, 'DD.MM.YYYY'), private.hours_text(held), to_char(p_exam_date, 'DD.MM.YYYY'));
    end if;
  end if;
end
$$;

ALTER FUNCTION private.exam_problems(p_enrollment_id uuid, p_exam_id uuid, p_kind text, p_exam_date date, p_result text) OWNER TO postgres;

--
-- Name: follow_same_school_checks(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.follow_same_school_checks() RETURNS event_trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
  if tg_tag = 'DROP TABLE'
     or exists (select 1 from pg_event_trigger_ddl_commands() c
                 where c.schema_name = 'public' and c.command_tag in ('CREATE TABLE', 'ALTER TABLE')) then
    perform private.install_same_school_checks();
  end if;
end
$$;

ALTER FUNCTION private.follow_same_school_checks() OWNER TO postgres;

--
-- Name: follow_sign_in_address(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.follow_sign_in_address() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if new.email is not null and new.email is distinct from old.email then
    update public.users u set email = new.email
     where u.auth_id = new.id and lower(u.email) is distinct from lower(new.email);
  end if;
  return null;
end
$$;

ALTER FUNCTION private.follow_sign_in_address() OWNER TO postgres;

--
-- Name: format_characters(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.format_characters() RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$select E'[\\u00ad\\u034f\\u0600-\\u0605\\u061c\\u06dd\\u070f\\u0890-\\u0891\\u08e2\\u115f-\\u1160\\u17b4-\\u17b5\\u180b-\\u180f\\u200b-\\u200f\\u202a-\\u202e\\u2060-\\u206f\\u3164\\ufe00-\\ufe0f\\ufeff\\uffa0\\ufff9-\\ufffb\\U000110bd\\U000110cd\\U00013430-\\U0001343f\\U0001bca0-\\U0001bca3\\U0001d173-\\U0001d17a\\U000e0000-\\U000e0fff]'$$;

ALTER FUNCTION private.format_characters() OWNER TO postgres;

--
-- Name: grant_school_admin(text); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.grant_school_admin(p_address text) RETURNS TABLE(school uuid, school_name text, member_name text, address text, was_admin boolean, reactivated boolean)
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  account uuid;
  member public.users;
  admin_role uuid;
begin
  select a.id, a.email into account, address from auth.users a where lower(a.email) = lower(btrim(p_address));
  if not found then
    raise exception 'no account signs in with %', btrim(p_address) using errcode = 'P0002';
  end if;
  select * into member from public.users u where u.auth_id = account;
  if not found then
    raise exception '% is not a member of any school', address using errcode = 'P0002';
  end if;
  select s.id, s.name into school, school_name from public.schools s where s.id = member.school_id and s.deleted_at is null;
  if not found then
    raise exception 'the school of % is deleted', address using errcode = 'P0002';
  end if;
  select r.id into admin_role from public.roles r where r.school_id = school and r.name = 'Admin' order by r.created_at, r.id limit 1;
  if not found then
    insert into public.roles (school_id, name) values (school, 'Admin') returning id into admin_role;
  end if;
  was_admin := private.is_live_school_admin(member.school_id, member.role_id, member.deleted_at, member.is_super_admin);
  reactivated := member.deleted_at is not null;
  update public.users u set role_id = admin_role, deleted_at = null where u.id = member.id;
  member_name := btrim(member.first_name || ' ' || member.last_name);
  return next;
end
$$;

ALTER FUNCTION private.grant_school_admin(p_address text) OWNER TO postgres;

--
-- Name: guard_audit_author(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.guard_audit_author() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
  if current_user not in ('anon', 'authenticated') then
    return new;
  end if;
  if new.user_id is distinct from private.caller_user_id() and not private.caller_is_super_admin() then
    raise exception 'O intrare în jurnal poate fi scrisă doar în numele utilizatorului conectat.'
      using errcode = '42501', table = 'audit_logs', column = 'user_id';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.guard_audit_author() OWNER TO postgres;

--
-- Name: guard_enrollment_withdrawal(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.guard_enrollment_withdrawal() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
  if current_user not in ('anon', 'authenticated') then
    return new;
  end if;
  if tg_op = 'INSERT' then
    if new.status = 'withdrawn' then
      raise exception 'O înscriere se retrage doar prin operațiunea de retragere.' using errcode = '42501';
    end if;
  elsif new.status is distinct from old.status
        and (new.status = 'withdrawn' or old.status = 'withdrawn') then
    raise exception 'Starea unei înscrieri retrase se schimbă doar prin retragere sau anularea retragerii.'
      using errcode = '42501';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.guard_enrollment_withdrawal() OWNER TO postgres;

--
-- Name: guard_user_administration(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.guard_user_administration() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
  if current_user not in ('anon', 'authenticated') or new is not distinct from old then
    return new;
  end if;
  if old.is_super_admin and not private.caller_is_super_admin() then
    raise exception 'Doar un super administrator poate modifica contul unui super administrator.'
      using errcode = '42501';
  end if;
  if (new.role_id is distinct from old.role_id or new.deleted_at is distinct from old.deleted_at)
     and not private.caller_is_school_admin(old.school_id) then
    raise exception 'Doar administratorul școlii poate schimba rolul sau starea unui cont.'
      using errcode = '42501';
  end if;
  if old.auth_id is distinct from auth.uid() and not private.caller_is_school_admin(old.school_id) then
    raise exception 'Puteți modifica doar datele propriului cont; ceilalți membri îi modifică administratorul școlii.'
      using errcode = '42501';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.guard_user_administration() OWNER TO postgres;

--
-- Name: held_lesson_hours(uuid, uuid[]); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.held_lesson_hours(p_school_id uuid, p_student_ids uuid[]) RETURNS TABLE(student_id uuid, enrollment_id uuid, theory_hours numeric, practical_hours numeric, practical_km bigint)
    LANGUAGE sql STABLE
    AS $$
  select h.student_id, h.enrollment_id,
         coalesce(sum(h.duration_hours) filter (where h.lesson_type = 'theory'), 0),
         coalesce(sum(h.duration_hours) filter (where h.lesson_type = 'practical'), 0),
         coalesce(sum(h.km_end - h.km_start) filter (where h.lesson_type = 'practical'), 0)::bigint
    from private.held_lessons(p_school_id, p_student_ids) h
   group by h.student_id, h.enrollment_id
$$;

ALTER FUNCTION private.held_lesson_hours(p_school_id uuid, p_student_ids uuid[]) OWNER TO postgres;

--
-- Name: held_lessons(uuid, uuid[]); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.held_lessons(p_school_id uuid, p_student_ids uuid[]) RETURNS TABLE(lesson_id uuid, student_id uuid, enrollment_id uuid, lesson_type text, subject text, lesson_date date, starts_at timestamp with time zone, duration_hours numeric, km_start integer, km_end integer)
    LANGUAGE sql STABLE
    AS $$
  with shown as (
    select e.id, e.student_id,
           row_number() over (partition by e.student_id
                              order by (e.status in ('active', 'pending')) desc, e.enrollment_date desc, e.created_at desc, e.id) as rank
      from public.student_enrollments e
     where e.school_id = p_school_id and e.student_id = any (p_student_ids)
       and e.deleted_at is null and e.status is distinct from 'withdrawn'
  )
  select l.id, l.student_id, coalesce(own.id, main.id), l.lesson_type, l.subject, l.lesson_date, l.starts_at,
         l.duration_hours, l.km_start, l.km_end
    from public.lessons l
    left join shown own on own.id = l.enrollment_id and own.student_id = l.student_id
    left join shown main on main.student_id = l.student_id and main.rank = 1
   where l.school_id = p_school_id and l.student_id = any (p_student_ids)
     and private.lesson_counts_as_held(l.status, l.awaiting_enrollment, l.deleted_at)
$$;

ALTER FUNCTION private.held_lessons(p_school_id uuid, p_student_ids uuid[]) OWNER TO postgres;

--
-- Name: hours_number_text(numeric); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.hours_number_text(p_hours numeric) RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$
  select replace(trim_scale(p_hours)::text, '.', ',')
$$;

ALTER FUNCTION private.hours_number_text(p_hours numeric) OWNER TO postgres;

--
-- Name: hours_text(numeric); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.hours_text(p_hours numeric) RETURNS text
    LANGUAGE sql IMMUTABLE
    SET search_path TO ''
    AS $$
  select private.hours_number_text(p_hours)
         || case when p_hours = 1 then ' oră'
                 when p_hours = trunc(p_hours) and p_hours <> 0
                      and (p_hours::bigint % 100 = 0 or p_hours::bigint % 100 >= 20)
                   then ' de ore'
                 else ' ore' end
$$;

ALTER FUNCTION private.hours_text(p_hours numeric) OWNER TO postgres;

--
-- Name: iban_is_valid(text); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.iban_is_valid(p_iban text) RETURNS boolean
    LANGUAGE plpgsql IMMUTABLE
    SET search_path TO ''
    AS $_$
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
$_$;

ALTER FUNCTION private.iban_is_valid(p_iban text) OWNER TO postgres;

--
-- Name: install_same_school_checks(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.install_same_school_checks() RETURNS void
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $_$
declare
  t record;
  r record;
  body text;
  fn text;
begin
  for t in select c.relname::text as table_name, g.tgname::text as trigger_name from pg_trigger g
             join pg_class c on c.oid = g.tgrelid
             join pg_namespace n on n.oid = c.relnamespace and n.nspname = 'public'
            where g.tgname in ('same_school_references', 'same_school_moves') and not g.tgisinternal loop
    execute format('drop trigger %I on public.%I', t.trigger_name, t.table_name);
  end loop;

  -- The referencing side.
  for t in select distinct table_name from private.school_references order by 1 loop
    body := '';
    for r in select * from private.school_references where table_name = t.table_name order by column_name loop
      body := body || format($check$
  if new.%1$I is not null
     and (tg_op = 'INSERT' or new.%1$I is distinct from old.%1$I or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.%2$I r
                  where r.%3$I = new.%1$I and r.school_id is distinct from new.school_id%4$s%5$s) then
    raise exception using message = %6$L, errcode = '42501', constraint = %7$L, table = %8$L, column = %1$L,
      detail = %9$L;
  end if;$check$,
        r.column_name, r.referenced_table, r.referenced_column,
        case when r.referenced_school_optional then ' and r.school_id is not null' else '' end,
        case when r.referenced_has_super_admin then ' and not r.is_super_admin' else '' end,
        private.school_row_noun(r.referenced_table) || ' nu aparține acestei școli.',
        r.constraint_name, r.table_name,
        format('%s.%s names a row of %s of another school.', r.table_name, r.column_name, r.referenced_table));
    end loop;
    fn := 'same_school_references_' || t.table_name;
    execute format($fn$
create or replace function private.%1$I() returns trigger
language plpgsql security definer set search_path = ''
as $body$
begin
  if not private.same_school_checks_apply() then
    return new;
  end if;%2$s
  return new;
end
$body$$fn$, fn, body);
    execute format('revoke all on function private.%I() from public', fn);
    execute format('grant execute on function private.%I() to authenticated, service_role', fn);
    execute format('create trigger same_school_references before insert or update on public.%I'
                   ' for each row execute function private.%I()', t.table_name, fn);
  end loop;

  -- The referenced side.
  for t in select referenced_table as table_name, bool_or(referenced_has_super_admin) as has_super_admin
             from private.school_references group by referenced_table order by 1 loop
    body := '';
    for r in select * from private.school_references where referenced_table = t.table_name
              order by table_name, column_name loop
      body := body || format($check$
  if exists (select 1 from public.%1$I x where x.%2$I = new.%3$I and x.school_id is distinct from new.school_id) then
    raise exception using message = %4$L, errcode = '42501', constraint = %5$L, table = %6$L,
      detail = %7$L;
  end if;$check$,
        r.table_name, r.column_name, r.referenced_column,
        'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.',
        r.constraint_name, t.table_name,
        format('rows of %s name it through %s', r.table_name, r.column_name));
    end loop;
    fn := 'same_school_moves_' || t.table_name;
    execute format($fn$
create or replace function private.%1$I() returns trigger
language plpgsql security definer set search_path = ''
as $body$
begin
  if not private.same_school_checks_apply() or new.school_id is not distinct from old.school_id%2$s then
    return new;
  end if;%3$s
  return new;
end
$body$$fn$, fn, case when t.has_super_admin then ' or new.is_super_admin' else '' end, body);
    execute format('revoke all on function private.%I() from public', fn);
    execute format('grant execute on function private.%I() to authenticated, service_role', fn);
    execute format('create trigger same_school_moves before update of school_id on public.%I'
                   ' for each row execute function private.%I()', t.table_name, fn);
  end loop;
end
$_$;

ALTER FUNCTION private.install_same_school_checks() OWNER TO postgres;

--
-- Name: instalment_status(text, numeric, numeric, date, date); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.instalment_status(p_status text, p_amount numeric, p_paid numeric, p_due date, p_today date) RETURNS text
    LANGUAGE sql IMMUTABLE
    AS $$
  select case
    when p_status = 'cancelled' then 'cancelled'
    when p_paid >= p_amount then 'paid'
    when p_due < p_today then 'overdue'
    else 'pending'
  end
$$;

ALTER FUNCTION private.instalment_status(p_status text, p_amount numeric, p_paid numeric, p_due date, p_today date) OWNER TO postgres;

--
-- Name: invisible_characters(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.invisible_characters() RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$select E'[\\u0001-\\u001f\\u007f-\\u009f\\u00a0\\u00ad\\u034f\\u0600-\\u0605\\u061c\\u06dd\\u070f\\u0890-\\u0891\\u08e2\\u115f-\\u1160\\u1680\\u17b4-\\u17b5\\u180b-\\u180f\\u2000-\\u200a\\u200b-\\u200f\\u2028-\\u2029\\u202a-\\u202e\\u202f\\u205f\\u2060-\\u206f\\u2800\\u3000\\u3164\\ufe00-\\ufe0f\\ufeff\\uffa0\\ufff9-\\ufffb\\U000110bd\\U000110cd\\U00013430-\\U0001343f\\U0001bca0-\\U0001bca3\\U0001d173-\\U0001d17a\\U000e0000-\\U000e0fff]'$$;

ALTER FUNCTION private.invisible_characters() OWNER TO postgres;

--
-- Name: invoice_figures(uuid, uuid[], date); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.invoice_figures(p_school_id uuid, p_invoice_ids uuid[], p_today date) RETURNS TABLE(invoice_id uuid, total numeric, planned numeric, paid numeric, remaining numeric, owed numeric, overdue numeric)
    LANGUAGE sql STABLE
    SET search_path TO ''
    AS $$
  select i.id, i.total_price,
         coalesce(sum(ps.amount), 0),
         coalesce(sum(ps.paid_amount), 0),
         i.total_price - coalesce(sum(ps.paid_amount), 0)
           - coalesce(sum(greatest(0, ps.amount - ps.paid_amount)) filter (where ps.status = 'cancelled'), 0),
         coalesce(sum(greatest(0, ps.amount - ps.paid_amount)) filter (where ps.status is distinct from 'cancelled'), 0),
         coalesce(sum(greatest(0, ps.amount - ps.paid_amount))
                    filter (where ps.status is distinct from 'cancelled' and ps.due_date < p_today), 0)
    from public.student_invoices i
    left join public.payment_schedule ps
           on ps.student_invoice_id = i.id and ps.school_id = i.school_id and ps.deleted_at is null
   where i.school_id = p_school_id
     and (case when p_invoice_ids is null then i.deleted_at is null else i.id = any (p_invoice_ids) end)
   group by i.id, i.total_price
$$;

ALTER FUNCTION private.invoice_figures(p_school_id uuid, p_invoice_ids uuid[], p_today date) OWNER TO postgres;

--
-- Name: invoice_number_key(text); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.invoice_number_key(p_number text) RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $_$
  select lower(regexp_replace(
           regexp_replace(
             regexp_replace(normalize(coalesce(p_number, ''), nfkc), private.format_characters(), '', 'g'),
             '^(' || private.invisible_characters() || '| )+|(' || private.invisible_characters() || '| )+$', '', 'g'),
           private.dash_characters(), '-', 'g'))
$_$;

ALTER FUNCTION private.invoice_number_key(p_number text) OWNER TO postgres;

--
-- Name: invoice_tax_at_issue(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.invoice_tax_at_issue() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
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

ALTER FUNCTION private.invoice_tax_at_issue() OWNER TO postgres;

--
-- Name: invoice_tax_now(uuid, uuid, uuid); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.invoice_tax_now(p_school_id uuid, p_student_id uuid, p_enrollment_id uuid, OUT vat_payer boolean, OUT vat_category text, OUT vat_rate numeric, OUT vat_exemption_reason text) RETURNS record
    LANGUAGE sql STABLE
    SET search_path TO ''
    AS $$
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

ALTER FUNCTION private.invoice_tax_now(p_school_id uuid, p_student_id uuid, p_enrollment_id uuid, OUT vat_payer boolean, OUT vat_category text, OUT vat_rate numeric, OUT vat_exemption_reason text) OWNER TO postgres;

--
-- Name: invoice_total(numeric, text, numeric); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.invoice_total(p_base numeric, p_discount_type text, p_discount_value numeric) RETURNS numeric
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$
  select case
           when p_discount_type is null or x.v = 0 then x.b
           when p_discount_type = 'fixed' then greatest(0, x.b - x.v)
           when x.v >= 100 or x.b <= 0 then 0
           else round(x.b * (100 - x.v) / 100, 2)
         end
    from (select round(coalesce(p_base, 0), 2) as b, round(coalesce(p_discount_value, 0), 2) as v) x
$$;

ALTER FUNCTION private.invoice_total(p_base numeric, p_discount_type text, p_discount_value numeric) OWNER TO postgres;

--
-- Name: FUNCTION invoice_total(p_base numeric, p_discount_type text, p_discount_value numeric); Type: COMMENT; Schema: private; Owner: postgres
--

COMMENT ON FUNCTION private.invoice_total(p_base numeric, p_discount_type text, p_discount_value numeric) IS 'The total of an invoice from its base price, discount type and value. The cases of config/money-rules.json hold for it and for the new-invoice page''s preview.';

--
-- Name: is_live_school_admin(uuid, uuid, timestamp with time zone, boolean); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.is_live_school_admin(p_school_id uuid, p_role_id uuid, p_deleted_at timestamp with time zone, p_is_super_admin boolean) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select p_deleted_at is null and not coalesce(p_is_super_admin, false)
     and exists (select 1 from public.roles r where r.id = p_role_id and r.school_id = p_school_id and r.name = 'Admin')
$$;

ALTER FUNCTION private.is_live_school_admin(p_school_id uuid, p_role_id uuid, p_deleted_at timestamp with time zone, p_is_super_admin boolean) OWNER TO postgres;

--
-- Name: is_valid_address(text); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.is_valid_address(p_address text) RETURNS boolean
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $_$
  select coalesce(a ~ '^[^@]+@[^@]+$' and octet_length(a) <= 254
                  and substr(a, strpos(a, '@') + 1) ~ '[^.]\.[^.]+$' and strpos(substr(a, strpos(a, '@') + 1), '..') = 0
                  and a !~ '[\u0001-\u0020<>(),;:\\"\[\]]' and a !~ private.invisible_characters(), false)
    from (select regexp_replace(p_address, '^[ \t\n\v\f\r]+|[ \t\n\v\f\r]+$', '', 'g') as a) t
$_$;

ALTER FUNCTION private.is_valid_address(p_address text) OWNER TO postgres;

--
-- Name: keep_a_school_admin(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.keep_a_school_admin() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if auth.role() is null
     or not private.is_live_school_admin(old.school_id, old.role_id, old.deleted_at, old.is_super_admin)
     or (new.school_id = old.school_id
         and private.is_live_school_admin(new.school_id, new.role_id, new.deleted_at, new.is_super_admin)) then
    return null;
  end if;
  perform 1 from public.schools s where s.id = old.school_id and s.deleted_at is null for no key update;
  if not found then
    return null;
  end if;
  if not exists (select 1 from public.users u
                  where u.school_id = old.school_id
                    and private.is_live_school_admin(u.school_id, u.role_id, u.deleted_at, u.is_super_admin)) then
    raise exception 'Școala trebuie să păstreze cel puțin un administrator activ. Numiți mai întâi un alt administrator, apoi schimbați rolul sau starea acestui cont.'
      using errcode = 'P0001', hint = 'last_school_admin';
  end if;
  return null;
end
$$;

ALTER FUNCTION private.keep_a_school_admin() OWNER TO postgres;

--
-- Name: keep_a_school_admin_on_delete(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.keep_a_school_admin_on_delete() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if auth.role() is null
     or not private.is_live_school_admin(old.school_id, old.role_id, old.deleted_at, old.is_super_admin) then
    return old;
  end if;
  perform private.require_school_admin(old.school_id, case when tg_when = 'BEFORE' then old.id end, null);
  return old;
end
$$;

ALTER FUNCTION private.keep_a_school_admin_on_delete() OWNER TO postgres;

--
-- Name: keep_enrollment_file_rules(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.keep_enrollment_file_rules() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  actor uuid := private.caller_user_id();
  enr record;
begin
  if coalesce(auth.role(), '') in ('anon', 'authenticated') then
    if not private.can_access_school(new.school_id)
       or (tg_op = 'UPDATE' and not private.can_access_school(old.school_id)) then
      raise exception 'Nu aveți acces la această școală.' using errcode = '42501';
    end if;
  end if;
  if tg_op = 'UPDATE' and new.enrollment_id is distinct from old.enrollment_id then
    raise exception 'Dosarul rămâne al înscrierii sale.' using errcode = 'P0001', column = 'enrollment_id';
  end if;
  select e.school_id, e.student_id into enr from public.student_enrollments e where e.id = new.enrollment_id;
  if not found or enr.school_id is distinct from new.school_id then
    raise exception 'Înscrierea nu aparține acestei școli.' using errcode = '42501',
      constraint = 'enrollment_files_enrollment_id_fkey', table = 'enrollment_files', column = 'enrollment_id';
  end if;
  new.student_id := enr.student_id;
  if new.criminal_record_date is null then
    new.criminal_record_kind := null;
  elsif new.criminal_record_kind is null then
    new.criminal_record_kind := 'certificate';
  end if;
  if new.psychological_date is not null and new.psychological_valid_until is null then
    new.psychological_valid_until := (new.psychological_date + interval '1 year')::date;
  end if;
  if new.criminal_record_date is not null and new.criminal_record_valid_until is null then
    new.criminal_record_valid_until := (new.criminal_record_date + interval '6 months')::date;
  end if;
  if new.psychological_valid_until < new.psychological_date then
    raise exception 'Valabilitatea avizului psihologic nu poate fi înaintea datei lui.'
      using errcode = '22023', column = 'psychological_valid_until';
  end if;
  if new.criminal_record_valid_until < new.criminal_record_date then
    raise exception 'Valabilitatea cazierului nu poate fi înaintea datei lui.'
      using errcode = '22023', column = 'criminal_record_valid_until';
  end if;
  perform private.refuse_other_school_user(new.school_id, 'enrollment_files', 'created_by', new.created_by,
                                           case when tg_op = 'UPDATE' then old.created_by end);
  perform private.refuse_other_school_user(new.school_id, 'enrollment_files', 'updated_by', new.updated_by,
                                           case when tg_op = 'UPDATE' then old.updated_by end);
  if tg_op = 'INSERT' then
    new.created_at := now();
    new.updated_at := now();
    if actor is not null then
      new.created_by := actor;
      new.updated_by := actor;
    end if;
  else
    new.created_at := old.created_at;
    new.created_by := old.created_by;
    new.updated_at := now();
    if actor is not null then
      new.updated_by := actor;
    end if;
  end if;
  return new;
end
$$;

ALTER FUNCTION private.keep_enrollment_file_rules() OWNER TO postgres;

--
-- Name: keep_exam_rules(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.keep_exam_rules() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  actor uuid := private.caller_user_id();
  enr record;
  problem record;
begin
  if coalesce(auth.role(), '') in ('anon', 'authenticated') then
    if not private.can_access_school(new.school_id)
       or (tg_op = 'UPDATE' and not private.can_access_school(old.school_id)) then
      raise exception 'Nu aveți acces la această școală.' using errcode = '42501';
    end if;
  end if;
  if tg_op = 'UPDATE' and (new.enrollment_id is distinct from old.enrollment_id or new.school_id is distinct from old.school_id) then
    raise exception 'Un examen rămâne al înscrierii sale.' using errcode = 'P0001', column = 'enrollment_id';
  end if;
  select e.school_id, e.student_id into enr from public.student_enrollments e where e.id = new.enrollment_id;
  if not found or enr.school_id is distinct from new.school_id then
    raise exception 'Înscrierea nu aparține acestei școli.' using errcode = '42501',
      constraint = 'enrollment_exams_enrollment_id_fkey', table = 'enrollment_exams', column = 'enrollment_id';
  end if;
  new.student_id := enr.student_id;

  if new.kind is null or new.kind not in ('file_submitted', 'theory', 'practical') then
    raise exception 'Alegeți tipul evenimentului.' using errcode = '22023', column = 'kind';
  end if;
  if new.exam_date is null then
    raise exception 'Alegeți data.' using errcode = 'P0001', column = 'exam_date';
  end if;
  if new.result is not null and new.result not in ('admis', 'respins', 'absent') then
    raise exception 'Rezultatul trebuie să fie Admis, Respins sau Absent.' using errcode = '22023', column = 'result';
  end if;
  if new.kind = 'file_submitted' and new.result is not null then
    raise exception 'Depunerea dosarului nu are rezultat.' using errcode = 'P0001', column = 'result';
  end if;
  new.examiner_name := nullif(btrim(new.examiner_name), '');
  new.note := nullif(btrim(new.note), '');
  if new.kind <> 'practical' and new.examiner_name is not null then
    raise exception 'Examinatorul se trece doar la proba practică.' using errcode = 'P0001', column = 'examiner_name';
  end if;
  if char_length(new.examiner_name) > 100 then
    raise exception 'Numele examinatorului poate avea cel mult 100 de caractere.' using errcode = '22023', column = 'examiner_name';
  end if;
  if char_length(new.note) > 500 then
    raise exception 'Nota poate avea cel mult 500 de caractere.' using errcode = '22023', column = 'note';
  end if;

  -- The waiting times, the further hours and the sheet's year, when the attempt is live and what
  -- they depend on changes; deleting an event, or writing its note, is never refused by them.
  if new.deleted_at is null
     and (tg_op = 'INSERT' or old.deleted_at is not null or new.kind is distinct from old.kind
          or new.exam_date is distinct from old.exam_date or new.result is distinct from old.result) then
    perform pg_advisory_xact_lock(hashtextextended('exams.enrollment:' || new.enrollment_id::text, 0));
    select p.field, p.message into problem
      from private.exam_problems(new.enrollment_id, new.id, new.kind, new.exam_date, new.result) p limit 1;
    if found then
      raise exception using message = problem.message, errcode = 'P0001', column = problem.field;
    end if;
  end if;

  perform private.refuse_other_school_user(new.school_id, 'enrollment_exams', 'created_by', new.created_by,
                                           case when tg_op = 'UPDATE' then old.created_by end);
  perform private.refuse_other_school_user(new.school_id, 'enrollment_exams', 'updated_by', new.updated_by,
                                           case when tg_op = 'UPDATE' then old.updated_by end);
  if tg_op = 'INSERT' then
    new.created_at := now();
    new.updated_at := now();
    if actor is not null then
      new.created_by := actor;
      new.updated_by := actor;
    end if;
  else
    new.created_at := old.created_at;
    new.created_by := old.created_by;
    new.updated_at := now();
    if actor is not null then
      new.updated_by := actor;
    end if;
  end if;
  return new;
end
$$;

ALTER FUNCTION private.keep_exam_rules() OWNER TO postgres;

--
-- Name: keep_invoice_total(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.keep_invoice_total() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
  if tg_op = 'UPDATE'
     and new.total_price is not distinct from old.total_price
     and new.base_price is not distinct from old.base_price
     and new.discount_type is not distinct from old.discount_type
     and new.discount_value is not distinct from old.discount_value then
    return new;
  end if;
  perform private.check_invoice_total(new.base_price, new.discount_type, new.discount_value, new.total_price);
  return new;
end
$$;

ALTER FUNCTION private.keep_invoice_total() OWNER TO postgres;

--
-- Name: keep_lesson_awaiting_enrollment(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.keep_lesson_awaiting_enrollment() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
  new.awaiting_enrollment := case when tg_op = 'INSERT' then false
                                  else old.awaiting_enrollment and new.enrollment_id is null end;
  return new;
end
$$;

ALTER FUNCTION private.keep_lesson_awaiting_enrollment() OWNER TO postgres;

--
-- Name: keep_lesson_day_in_range(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.keep_lesson_day_in_range() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
  if (tg_op = 'INSERT' or new.starts_at is distinct from old.starts_at) and not private.lesson_moment_in_range(new.starts_at) then
    raise exception using message = private.lesson_day_range_message(), errcode = '22008', column = 'starts_at';
  end if;
  if new.starts_at is null and (tg_op = 'INSERT' or new.lesson_date is distinct from old.lesson_date)
     and not private.lesson_day_in_range(new.lesson_date) then
    raise exception using message = private.lesson_day_range_message(), errcode = '22008', column = 'lesson_date';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.keep_lesson_day_in_range() OWNER TO postgres;

--
-- Name: keep_lesson_rules(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.keep_lesson_rules() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  requested boolean := auth.role() is not null;
  actor uuid := private.caller_user_id();
  ses record;
  older_row boolean;
begin
  -- Another school's rows are refused before anything about them is said.
  if coalesce(auth.role(), '') in ('anon', 'authenticated') then
    if not private.can_access_school(new.school_id)
       or (tg_op = 'UPDATE' and not private.can_access_school(old.school_id)) then
      raise exception 'Nu aveți acces la această școală.' using errcode = '42501';
    end if;
  end if;

  -- A lesson keeps its id: the checks after the statement pair each row with what it was by it.
  if tg_op = 'UPDATE' and new.id is distinct from old.id then
    raise exception 'O lecție își păstrează identificatorul.' using errcode = 'P0001', column = 'id';
  end if;

  -- Stamps: the acting user's users row. A row of another school given for them (or for the
  -- teacher's account, which follows the teacher) is refused as the same-school checks do.
  perform private.refuse_other_school_user(new.school_id, 'lessons', 'instructor_id', new.instructor_id,
                                           case when tg_op = 'UPDATE' then old.instructor_id end);
  perform private.refuse_other_school_user(new.school_id, 'lessons', 'created_by', new.created_by,
                                           case when tg_op = 'UPDATE' then old.created_by end);
  perform private.refuse_other_school_user(new.school_id, 'lessons', 'updated_by', new.updated_by,
                                           case when tg_op = 'UPDATE' then old.updated_by end);
  if tg_op = 'INSERT' then
    new.created_at := now();
    if actor is not null then
      new.created_by := actor;
      new.updated_by := actor;
    end if;
  else
    new.created_at := old.created_at;
    new.created_by := old.created_by;
    new.updated_at := now();
    if actor is not null then
      new.updated_by := actor;
    end if;
  end if;

  -- A row of the catalogue's columns only, written by the server itself (maintenance, the
  -- upgrade of older rows), is taken as it is.
  if new.starts_at is null and not requested and (tg_op = 'INSERT' or old.starts_at is null) then
    if not coalesce(private.lesson_status_known(new.status), false) then
      raise exception 'Starea lecției nu este cunoscută.' using errcode = '22023', column = 'status';
    end if;
    if new.note is not null and char_length(new.note) > 500 then
      raise exception 'Nota lecției poate avea cel mult 500 de caractere.' using errcode = '22023', column = 'note';
    end if;
    return new;
  end if;

  -- A row written before lessons had a time keeps what it lacks (its time, the subject of its
  -- theory) when the school annotates, marks, assigns or archives it; whatever it is given is
  -- held to the rules.
  older_row := tg_op = 'UPDATE' and old.starts_at is null and new.starts_at is null;

  -- What a lesson cannot be stored without is said before the table refuses it.
  if new.student_id is null then
    raise exception 'Alegeți cursantul lecției.' using errcode = 'P0001', column = 'student_id';
  end if;
  if new.starts_at is null and not older_row then
    raise exception 'Alegeți ziua și ora lecției.' using errcode = 'P0001', column = 'starts_at';
  end if;
  if (tg_op = 'INSERT' or new.duration_hours is distinct from old.duration_hours)
     and not private.lesson_duration_valid(new.duration_hours) then
    raise exception using message = private.lesson_duration_message(), errcode = '22023', column = 'duration_hours';
  end if;

  if tg_op = 'UPDATE' and new.school_id is distinct from old.school_id then
    raise exception 'O lecție nu se mută la altă școală.' using errcode = 'P0001';
  end if;
  -- What the lesson names belongs to its school, whoever writes it (the service role too).
  perform private.refuse_other_school_row(new.school_id, 'student_id', 'students', 'Cursantul', new.student_id,
                                          case when tg_op = 'UPDATE' then old.student_id end);
  perform private.refuse_other_school_row(new.school_id, 'enrollment_id', 'student_enrollments', 'Înscrierea',
                                          new.enrollment_id, case when tg_op = 'UPDATE' then old.enrollment_id end);
  perform private.refuse_other_school_row(new.school_id, 'teacher_id', 'instructors', 'Instructorul', new.teacher_id,
                                          case when tg_op = 'UPDATE' then old.teacher_id end);
  perform private.refuse_other_school_row(new.school_id, 'vehicle_id', 'vehicles', 'Autovehiculul', new.vehicle_id,
                                          case when tg_op = 'UPDATE' then old.vehicle_id end);
  perform private.refuse_other_school_row(new.school_id, 'session_id', 'lesson_sessions', 'Lecția de teorie a grupei',
                                          new.session_id, case when tg_op = 'UPDATE' then old.session_id end);
  if new.lesson_type is null or new.lesson_type not in ('theory', 'practical') then
    raise exception 'Tipul lecției trebuie să fie teorie sau practică.' using errcode = '22023', column = 'lesson_type';
  end if;
  if not coalesce(private.lesson_status_known(new.status), false) then
    raise exception 'Starea lecției nu este cunoscută.' using errcode = '22023', column = 'status';
  end if;
  if new.note is not null and char_length(new.note) > 500 then
    raise exception 'Nota lecției poate avea cel mult 500 de caractere.' using errcode = '22023', column = 'note';
  end if;
  if new.lesson_type = 'theory' then
    if new.subject is null and not (older_row and old.subject is null) then
      raise exception 'Alegeți materia lecției de teorie.' using errcode = 'P0001', column = 'subject';
    elsif not private.lesson_subject_known(new.subject) then
      raise exception 'Materia lecției nu este cunoscută.' using errcode = '22023', column = 'subject';
    end if;
    if new.km_start is not null or new.km_end is not null then
      raise exception 'O lecție de teorie nu are kilometri.' using errcode = 'P0001', column = 'km_start';
    end if;
  else
    if new.subject is not null then
      raise exception 'O lecție practică nu are materie de teorie.' using errcode = 'P0001', column = 'subject';
    end if;
    if new.km_start < 0 or new.km_end < 0 then
      raise exception 'Kilometrii trebuie să fie numere întregi pozitive.' using errcode = '22023', column = 'km_start';
    end if;
    if new.km_end < new.km_start then
      raise exception 'Kilometrii de la sfârșit nu pot fi mai puțini decât cei de la început.'
        using errcode = '22023', column = 'km_end';
    end if;
  end if;

  -- A group session's lesson keeps the session's teacher, subject and time.
  if new.session_id is not null then
    select s.school_id, s.teacher_id, s.subject, s.starts_at, s.duration_hours into ses
      from public.lesson_sessions s where s.id = new.session_id;
    if ses.school_id is distinct from new.school_id then
      raise exception 'Lecția de teorie a grupei nu aparține acestei școli.'
        using errcode = '42501', constraint = 'lessons_session_id_fkey', table = 'lessons', column = 'session_id';
    end if;
    if new.lesson_type <> 'theory' or new.teacher_id is distinct from ses.teacher_id
       or new.subject is distinct from ses.subject or new.starts_at is distinct from ses.starts_at
       or new.duration_hours is distinct from ses.duration_hours then
      raise exception 'Lecția unui cursant dintr-o lecție de teorie a grupei are profesorul, materia și ora grupei.'
        using errcode = 'P0001', column = 'session_id';
    end if;
  end if;

  -- The day and the teacher's account follow the start and the teacher.
  if new.starts_at is not null then
    new.lesson_date := (new.starts_at at time zone 'Europe/Bucharest')::date;
  end if;
  if tg_op = 'INSERT' or new.teacher_id is distinct from old.teacher_id or new.instructor_id is distinct from old.instructor_id then
    if new.teacher_id is not null then
      new.instructor_id := (select i.user_id from public.instructors i where i.id = new.teacher_id);
    end if;
  end if;

  -- The checks that depend on other rows run once the statement has written all of its rows
  -- (check_written_lessons).
  return new;
end
$$;

ALTER FUNCTION private.keep_lesson_rules() OWNER TO postgres;

--
-- Name: keep_lesson_session_rules(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.keep_lesson_session_rules() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  actor uuid := private.caller_user_id();
begin
  if not private.lesson_subject_known(new.subject) then
    raise exception 'Materia lecției nu este cunoscută.' using errcode = '22023', column = 'subject';
  end if;
  if (tg_op = 'INSERT' or new.duration_hours is distinct from old.duration_hours)
     and not private.lesson_duration_valid(new.duration_hours) then
    raise exception using message = private.lesson_duration_message(), errcode = '22023', column = 'duration_hours';
  end if;
  if new.note is not null and char_length(new.note) > 500 then
    raise exception 'Nota lecției poate avea cel mult 500 de caractere.' using errcode = '22023', column = 'note';
  end if;
  if not coalesce(private.lesson_session_status_known(new.status), false) then
    raise exception 'Starea lecției nu este cunoscută.' using errcode = '22023', column = 'status';
  end if;
  new.lesson_date := (new.starts_at at time zone 'Europe/Bucharest')::date;
  perform private.refuse_other_school_user(new.school_id, 'lesson_sessions', 'created_by', new.created_by,
                                           case when tg_op = 'UPDATE' then old.created_by end);
  perform private.refuse_other_school_user(new.school_id, 'lesson_sessions', 'updated_by', new.updated_by,
                                           case when tg_op = 'UPDATE' then old.updated_by end);
  if tg_op = 'INSERT' then
    new.created_at := now();
    new.updated_at := now();
    if actor is not null then
      new.created_by := actor;
      new.updated_by := actor;
    end if;
  else
    new.created_at := old.created_at;
    new.created_by := old.created_by;
    new.updated_at := now();
    if actor is not null then
      new.updated_by := actor;
    end if;
  end if;
  return new;
end
$$;

ALTER FUNCTION private.keep_lesson_session_rules() OWNER TO postgres;

--
-- Name: keep_lesson_session_whole(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.keep_lesson_session_whole() RETURNS trigger
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if new.id is null then
    raise exception 'Identificatorul lecției lipsește.' using errcode = '23502', column = 'id';
  end if;
  if new.school_id is null then
    raise exception 'Alegeți școala lecției.' using errcode = '23502', column = 'school_id';
  end if;
  if new.group_id is null then
    raise exception 'Alegeți grupa lecției de teorie.' using errcode = '23502', column = 'group_id';
  end if;
  if new.teacher_id is null then
    raise exception 'Alegeți profesorul lecției.' using errcode = '23502', column = 'teacher_id';
  end if;
  if new.starts_at is null then
    raise exception 'Alegeți ziua și ora lecției.' using errcode = '23502', column = 'starts_at';
  end if;
  if not private.lesson_start_valid(new.starts_at) then
    raise exception 'Ziua și ora lecției nu sunt o dată din calendar.' using errcode = '22008', column = 'starts_at';
  end if;
  perform private.refuse_unknown_user('lesson_sessions', 'created_by', new.created_by,
                                      case when tg_op = 'UPDATE' then old.created_by end);
  perform private.refuse_unknown_user('lesson_sessions', 'updated_by', new.updated_by,
                                      case when tg_op = 'UPDATE' then old.updated_by end);
  return new;
end
$$;

ALTER FUNCTION private.keep_lesson_session_whole() OWNER TO postgres;

--
-- Name: keep_lesson_whole(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.keep_lesson_whole() RETURNS trigger
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if new.id is null then
    raise exception 'Identificatorul lecției lipsește.' using errcode = '23502', column = 'id';
  end if;
  if new.school_id is null then
    raise exception 'Alegeți școala lecției.' using errcode = '23502', column = 'school_id';
  end if;
  if not private.lesson_start_valid(new.starts_at) then
    raise exception 'Ziua și ora lecției nu sunt o dată din calendar.' using errcode = '22008', column = 'starts_at';
  end if;
  if new.lesson_date is null or not isfinite(new.lesson_date) then
    raise exception 'Alegeți ziua lecției.' using errcode = '23502', column = 'lesson_date';
  end if;
  perform private.refuse_unknown_user('lessons', 'instructor_id', new.instructor_id,
                                      case when tg_op = 'UPDATE' then old.instructor_id end);
  perform private.refuse_unknown_user('lessons', 'created_by', new.created_by,
                                      case when tg_op = 'UPDATE' then old.created_by end);
  perform private.refuse_unknown_user('lessons', 'updated_by', new.updated_by,
                                      case when tg_op = 'UPDATE' then old.updated_by end);
  return new;
end
$$;

ALTER FUNCTION private.keep_lesson_whole() OWNER TO postgres;

--
-- Name: keep_school_rules_to_the_admin(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.keep_school_rules_to_the_admin() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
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

ALTER FUNCTION private.keep_school_rules_to_the_admin() OWNER TO postgres;

--
-- Name: keep_sent_credit_note(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.keep_sent_credit_note() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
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

ALTER FUNCTION private.keep_sent_credit_note() OWNER TO postgres;

--
-- Name: keep_sent_invoice(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.keep_sent_invoice() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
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

ALTER FUNCTION private.keep_sent_invoice() OWNER TO postgres;

--
-- Name: keep_service_vat_to_the_admin(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.keep_service_vat_to_the_admin() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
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

ALTER FUNCTION private.keep_service_vat_to_the_admin() OWNER TO postgres;

--
-- Name: keep_session_lesson_in_group(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.keep_session_lesson_in_group() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if new.session_id is null or (tg_op = 'UPDATE' and new.session_id is not distinct from old.session_id
                                and new.student_id is not distinct from old.student_id) then
    return new;
  end if;
  -- A session of another school is refused by the same-school rule, which says so; this check
  -- never speaks of another school's groups.
  if not exists (select 1 from public.lesson_sessions s
                  where s.id = new.session_id and s.school_id = new.school_id) then
    return new;
  end if;
  if not exists (select 1 from public.lesson_sessions s
                   join public.student_enrollments e on e.group_id = s.group_id and e.deleted_at is null
                                                    and e.status is distinct from 'withdrawn'
                  where s.id = new.session_id and e.student_id = new.student_id) then
    raise exception 'Cursantul nu este înscris în grupa acestei lecții de teorie.' using errcode = 'P0001', column = 'session_id';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.keep_session_lesson_in_group() OWNER TO postgres;

--
-- Name: keep_the_admin_role(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.keep_the_admin_role() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if auth.role() is null or old.name is distinct from 'Admin' then
    return old;
  end if;
  if tg_op = 'UPDATE' then
    if new.name is distinct from old.name or new.school_id is distinct from old.school_id then
      perform private.require_school_admin(old.school_id, null, null);
    end if;
    return null;
  end if;
  if exists (select 1 from public.users u
              where u.role_id = old.id
                and private.is_live_school_admin(u.school_id, u.role_id, u.deleted_at, u.is_super_admin)) then
    perform private.require_school_admin(old.school_id, null, old.id);
  end if;
  return old;
end
$$;

ALTER FUNCTION private.keep_the_admin_role() OWNER TO postgres;

--
-- Name: keep_user_address(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.keep_user_address() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if new.email is not distinct from old.email or auth.role() is null then
    return new;
  end if;
  if btrim(new.email) = old.email then
    new.email := old.email;
    return new;
  end if;
  if exists (select 1 from auth.users a where a.id = old.auth_id and lower(a.email) = lower(btrim(new.email))) then
    new.email := btrim(new.email);
    return new;
  end if;
  raise exception 'Adresa de email a unui cont nu se poate schimba: este adresa cu care titularul contului se autentifică.'
    using errcode = 'P0001', hint = 'email_fixed';
end
$$;

ALTER FUNCTION private.keep_user_address() OWNER TO postgres;

--
-- Name: lesson_clash(text, uuid, timestamp with time zone, numeric, uuid, uuid); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.lesson_clash(p_party text, p_party_id uuid, p_starts_at timestamp with time zone, p_duration_hours numeric, p_lesson_id uuid, p_session_id uuid) RETURNS TABLE(field text, message text)
    LANGUAGE plpgsql STABLE
    SET search_path TO ''
    AS $$
declare
  ends_at timestamptz := p_starts_at + p_duration_hours * interval '1 hour';
  other record;
begin
  if p_party_id is null or p_starts_at is null or p_duration_hours is null then
    return;
  end if;
  if p_party = 'teacher' then
    select c.starts_at, c.duration_hours, c.who into other
      from (select l.starts_at, l.duration_hours, l.id,
                   coalesce(g.name, s.last_name || ' ' || s.first_name) as who
              from public.lessons l
              join public.students s on s.id = l.student_id
              left join public.lesson_sessions ls on ls.id = l.session_id
              left join public.groups g on g.id = ls.group_id
             where l.teacher_id = p_party_id
               and l.deleted_at is null and private.lesson_status_busy(l.status)
               and private.lesson_overlaps(l.starts_at, l.duration_hours, p_starts_at, ends_at)
               and l.id is distinct from p_lesson_id
               and (p_session_id is null or l.session_id is distinct from p_session_id)
            union all
            select ls.starts_at, ls.duration_hours, ls.id, g.name
              from public.lesson_sessions ls
              join public.groups g on g.id = ls.group_id
             where ls.teacher_id = p_party_id
               and ls.deleted_at is null and private.lesson_status_busy(ls.status)
               and private.lesson_overlaps(ls.starts_at, ls.duration_hours, p_starts_at, ends_at)
               and ls.id is distinct from p_session_id) c
     order by c.starts_at, c.id
     limit 1;
    if found then
      return query select 'teacher_id',
        format('Instructorul are deja o lecție în acest interval (%s, %s).',
               private.lesson_interval_text(other.starts_at, other.duration_hours), other.who);
    end if;
  elsif p_party = 'vehicle' then
    select l.starts_at, l.duration_hours, s.last_name || ' ' || s.first_name as who into other
      from public.lessons l join public.students s on s.id = l.student_id
     where l.vehicle_id = p_party_id
       and l.deleted_at is null and private.lesson_status_busy(l.status)
       and private.lesson_overlaps(l.starts_at, l.duration_hours, p_starts_at, ends_at)
       and l.id is distinct from p_lesson_id
     order by l.starts_at, l.id
     limit 1;
    if found then
      return query select 'vehicle_id',
        format('Autovehiculul are deja o lecție în acest interval (%s, %s).',
               private.lesson_interval_text(other.starts_at, other.duration_hours), other.who);
    end if;
  elsif p_party = 'student' then
    select l.starts_at, l.duration_hours, coalesce(i.last_name || ' ' || i.first_name, '—') as who into other
      from public.lessons l left join public.instructors i on i.id = l.teacher_id
     where l.student_id = p_party_id
       and l.deleted_at is null and private.lesson_status_busy(l.status)
       and private.lesson_overlaps(l.starts_at, l.duration_hours, p_starts_at, ends_at)
       and l.id is distinct from p_lesson_id
     order by l.starts_at, l.id
     limit 1;
    if found then
      return query select 'student_id',
        format('Cursantul are deja o lecție în acest interval (%s, %s).',
               private.lesson_interval_text(other.starts_at, other.duration_hours), other.who);
    end if;
  else
    raise exception 'a lesson clashes for a teacher, a vehicle or a student, not for %', p_party;
  end if;
end
$$;

ALTER FUNCTION private.lesson_clash(p_party text, p_party_id uuid, p_starts_at timestamp with time zone, p_duration_hours numeric, p_lesson_id uuid, p_session_id uuid) OWNER TO postgres;

--
-- Name: lesson_counts_as_held(text, boolean, timestamp with time zone); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.lesson_counts_as_held(p_status text, p_awaiting_enrollment boolean, p_deleted_at timestamp with time zone) RETURNS boolean
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    AS $$
  select p_deleted_at is null and p_status = 'held' and not coalesce(p_awaiting_enrollment, false)
$$;

ALTER FUNCTION private.lesson_counts_as_held(p_status text, p_awaiting_enrollment boolean, p_deleted_at timestamp with time zone) OWNER TO postgres;

--
-- Name: lesson_day_in_range(date); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.lesson_day_in_range(p_day date) RETURNS boolean
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$select p_day is null or not isfinite(p_day) or p_day between date '1900-01-01' and date '2200-12-31'$$;

ALTER FUNCTION private.lesson_day_in_range(p_day date) OWNER TO postgres;

--
-- Name: lesson_day_range_message(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.lesson_day_range_message() RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$select 'Data lecției trebuie să fie între 01.01.1900 și 31.12.2200.'$$;

ALTER FUNCTION private.lesson_day_range_message() OWNER TO postgres;

--
-- Name: lesson_day_short(integer); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.lesson_day_short(p_dow integer) RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$select ('{dum,lun,mar,mie,joi,vin,sâm}'::text[])[p_dow + 1]$$;

ALTER FUNCTION private.lesson_day_short(p_dow integer) OWNER TO postgres;

--
-- Name: lesson_duration_message(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.lesson_duration_message() RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$select 'Durata lecției trebuie să fie între 0,5 și 4 ore, în jumătăți de oră.'$$;

ALTER FUNCTION private.lesson_duration_message() OWNER TO postgres;

--
-- Name: lesson_duration_valid(numeric); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.lesson_duration_valid(p_hours numeric) RETURNS boolean
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$select coalesce(p_hours between 0.5 and 4 and mod(p_hours, 0.5) = 0, false)$$;

ALTER FUNCTION private.lesson_duration_valid(p_hours numeric) OWNER TO postgres;

--
-- Name: lesson_group_id(public.lessons); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.lesson_group_id(p_lesson public.lessons) RETURNS uuid
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select case when p_lesson.session_id is not null
              then (select s.group_id from public.lesson_sessions s where s.id = p_lesson.session_id)
              when p_lesson.lesson_type = 'theory' and p_lesson.enrollment_id is not null
              then (select e.group_id from public.student_enrollments e where e.id = p_lesson.enrollment_id)
         end
$$;

ALTER FUNCTION private.lesson_group_id(p_lesson public.lessons) OWNER TO postgres;

--
-- Name: lesson_interval_text(timestamp with time zone, numeric); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.lesson_interval_text(p_starts_at timestamp with time zone, p_duration_hours numeric) RETURNS text
    LANGUAGE sql STABLE
    SET search_path TO ''
    AS $$
  select private.lesson_day_short(extract(dow from b)::int)
         || ' ' || to_char(b, 'DD.MM') || ', ' || to_char(b, 'HH24:MI') || '–'
         || to_char(e, 'HH24:MI')
    from (select p_starts_at at time zone 'Europe/Bucharest' as b,
                 (p_starts_at + p_duration_hours * interval '1 hour') at time zone 'Europe/Bucharest' as e) t
$$;

ALTER FUNCTION private.lesson_interval_text(p_starts_at timestamp with time zone, p_duration_hours numeric) OWNER TO postgres;

--
-- Name: lesson_moment_in_range(timestamp with time zone); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.lesson_moment_in_range(p_starts_at timestamp with time zone) RETURNS boolean
    LANGUAGE sql STABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$
  select p_starts_at is null or not isfinite(p_starts_at)
      or (p_starts_at >= timestamptz '1900-01-01 00:00:00 Europe/Bucharest'
          and p_starts_at < timestamptz '2201-01-01 00:00:00 Europe/Bucharest')
$$;

ALTER FUNCTION private.lesson_moment_in_range(p_starts_at timestamp with time zone) OWNER TO postgres;

--
-- Name: lesson_overlaps(timestamp with time zone, numeric, timestamp with time zone, timestamp with time zone); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.lesson_overlaps(p_starts_at timestamp with time zone, p_duration_hours numeric, p_from timestamp with time zone, p_to timestamp with time zone) RETURNS boolean
    LANGUAGE sql STABLE PARALLEL SAFE
    AS $$
  select p_starts_at < p_to
     and p_starts_at > p_from - (private.lesson_rules() #>> '{lengths,longest_hours}')::numeric * interval '1 hour'
     and p_starts_at + p_duration_hours * interval '1 hour' > p_from
$$;

ALTER FUNCTION private.lesson_overlaps(p_starts_at timestamp with time zone, p_duration_hours numeric, p_from timestamp with time zone, p_to timestamp with time zone) OWNER TO postgres;

--
-- Name: lesson_party_keys(uuid, uuid, uuid, uuid); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.lesson_party_keys(p_teacher_id uuid, p_vehicle_id uuid, p_student_id uuid, p_group_id uuid) RETURNS bigint[]
    LANGUAGE sql IMMUTABLE
    SET search_path TO ''
    AS $$
  select array_remove(array[
    case when p_teacher_id is not null then hashtextextended('lessons.teacher:' || p_teacher_id::text, 0) end,
    case when p_vehicle_id is not null then hashtextextended('lessons.vehicle:' || p_vehicle_id::text, 0) end,
    case when p_student_id is not null then hashtextextended('lessons.student:' || p_student_id::text, 0) end,
    case when p_group_id is not null then hashtextextended('lessons.group:' || p_group_id::text, 0) end], null)
$$;

ALTER FUNCTION private.lesson_party_keys(p_teacher_id uuid, p_vehicle_id uuid, p_student_id uuid, p_group_id uuid) OWNER TO postgres;

--
-- Name: lesson_problems(uuid, uuid, uuid, uuid, text, timestamp with time zone, numeric, uuid, uuid, uuid); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.lesson_problems(p_school_id uuid, p_lesson_id uuid, p_student_id uuid, p_enrollment_id uuid, p_lesson_type text, p_starts_at timestamp with time zone, p_duration_hours numeric, p_teacher_id uuid, p_vehicle_id uuid, p_session_id uuid) RETURNS TABLE(field text, message text, code text, kind text)
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  day date := (p_starts_at at time zone 'Europe/Bucharest')::date;
  timed boolean := p_starts_at is not null and private.lesson_duration_valid(p_duration_hours);
  practical boolean := p_lesson_type = 'practical';
  student_ok boolean := false;
  category_code text;
  enr record;
  tch record;
  veh record;
begin
  -- the student
  student_ok := exists (select 1 from public.students s where s.id = p_student_id and s.school_id = p_school_id);
  if p_student_id is null then
    return query select 'student_id', 'Alegeți cursantul lecției.', 'P0001', 'rule';
  elsif not student_ok then
    return query select 'student_id', 'Cursantul nu aparține acestei școli.', '42501', 'reference';
  end if;

  -- the enrolment it counts for
  if p_enrollment_id is not null then
    select e.id, e.school_id, e.student_id, c.code into enr
      from public.student_enrollments e left join public.categories c on c.id = e.category_id
     where e.id = p_enrollment_id;
    if not found or enr.school_id is distinct from p_school_id then
      return query select 'enrollment_id', 'Înscrierea nu aparține acestei școli.', '42501', 'reference';
    elsif enr.student_id is distinct from p_student_id then
      return query select 'enrollment_id', 'Înscrierea aleasă este a altui cursant.', 'P0001', 'rule';
    else
      category_code := nullif(btrim(enr.code), '');
    end if;
  end if;

  -- the time
  if p_starts_at is null then
    return query select 'starts_at', 'Alegeți ziua și ora lecției.', 'P0001', 'rule';
  end if;
  if not private.lesson_duration_valid(p_duration_hours) then
    return query select 'duration_hours', private.lesson_duration_message(), '22023', 'rule';
  end if;

  -- the teacher
  if p_teacher_id is null then
    return query select 'teacher_id',
      case when practical then 'Alegeți instructorul lecției.' else 'Alegeți profesorul lecției.' end, 'P0001', 'rule';
  else
    select i.id, i.school_id, i.first_name, i.last_name, i.license_expiry_date, i.is_instructor, i.is_professor into tch
      from public.instructors i where i.id = p_teacher_id;
    if not found or tch.school_id is distinct from p_school_id then
      return query select 'teacher_id', 'Instructorul nu aparține acestei școli.', '42501', 'reference';
    else
      if practical and not tch.is_instructor then
        return query select 'teacher_id',
          format('%s %s nu este instructor auto; lecția practică se face cu un instructor.', tch.last_name, tch.first_name),
          'P0001', 'document';
      elsif p_lesson_type = 'theory' and not tch.is_professor then
        return query select 'teacher_id',
          format('%s %s nu este profesor de legislație; lecția de teorie se face cu un profesor.', tch.last_name, tch.first_name),
          'P0001', 'document';
      end if;
      if practical and day is not null and tch.license_expiry_date < day then
        return query select 'teacher_id',
          format('Permisul instructorului %s %s a expirat la %s.', tch.last_name, tch.first_name,
                 to_char(tch.license_expiry_date, 'DD.MM.YYYY')), 'P0001', 'document';
      end if;
      if timed then
        -- The teacher's other lessons, and the group sessions held or planned: a session whose
        -- students were all marked absent still takes its teacher's hour.
        return query select c.field, c.message, 'P0001', 'clash'
          from private.lesson_clash('teacher', p_teacher_id, p_starts_at, p_duration_hours, p_lesson_id, p_session_id) c;
      end if;
    end if;
  end if;

  -- the vehicle
  if not practical then
    if p_vehicle_id is not null then
      return query select 'vehicle_id', 'O lecție de teorie nu se face cu un autovehicul.', 'P0001', 'rule';
    end if;
  elsif p_vehicle_id is null then
    return query select 'vehicle_id', 'Alegeți autovehiculul lecției.', 'P0001', 'rule';
  else
    select v.id, v.school_id, v.registration_number, v.category, v.itp_expiry, v.insurance_expiry,
           v.vignette_expiry into veh
      from public.vehicles v where v.id = p_vehicle_id;
    if not found or veh.school_id is distinct from p_school_id then
      return query select 'vehicle_id', 'Autovehiculul nu aparține acestei școli.', '42501', 'reference';
    else
      if day is not null and veh.itp_expiry < day then
        return query select 'vehicle_id', format('ITP-ul autovehiculului %s a expirat la %s.',
          veh.registration_number, to_char(veh.itp_expiry, 'DD.MM.YYYY')), 'P0001', 'document';
      end if;
      if day is not null and veh.insurance_expiry < day then
        return query select 'vehicle_id', format('Asigurarea RCA a autovehiculului %s a expirat la %s.',
          veh.registration_number, to_char(veh.insurance_expiry, 'DD.MM.YYYY')), 'P0001', 'document';
      end if;
      if day is not null and veh.vignette_expiry < day then
        return query select 'vehicle_id', format('Rovinieta autovehiculului %s a expirat la %s.',
          veh.registration_number, to_char(veh.vignette_expiry, 'DD.MM.YYYY')), 'P0001', 'document';
      end if;
      if nullif(btrim(veh.category), '') is not null and category_code is not null
         and upper(btrim(veh.category)) <> upper(category_code) then
        return query select 'vehicle_id', format('Autovehiculul %s este de categoria %s, iar înscrierea este pentru categoria %s.',
          veh.registration_number, btrim(veh.category), category_code), 'P0001', 'document';
      end if;
      if timed then
        return query select c.field, c.message, 'P0001', 'clash'
          from private.lesson_clash('vehicle', p_vehicle_id, p_starts_at, p_duration_hours, p_lesson_id, p_session_id) c;
      end if;
    end if;
  end if;

  -- the student's other lessons
  if student_ok and timed then
    return query select c.field, c.message, 'P0001', 'clash'
      from private.lesson_clash('student', p_student_id, p_starts_at, p_duration_hours, p_lesson_id, p_session_id) c;
  end if;

  -- What the training order allows.
  return query select t.field, t.message, t.code, t.kind
    from private.lesson_training_problems(p_school_id, p_lesson_id, p_student_id, p_enrollment_id, p_lesson_type,
                                          p_starts_at, p_duration_hours, p_teacher_id, p_vehicle_id, p_session_id) t;
end
$$;

ALTER FUNCTION private.lesson_problems(p_school_id uuid, p_lesson_id uuid, p_student_id uuid, p_enrollment_id uuid, p_lesson_type text, p_starts_at timestamp with time zone, p_duration_hours numeric, p_teacher_id uuid, p_vehicle_id uuid, p_session_id uuid) OWNER TO postgres;

--
-- Name: lesson_rule_keys(jsonb); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.lesson_rule_keys(p_list jsonb) RETURNS text[]
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$
  select coalesce(array_agg(coalesce(e ->> 'key', e #>> '{}') order by n), array[]::text[])
    from jsonb_array_elements(case when jsonb_typeof(p_list) = 'array' then p_list else '[]'::jsonb end)
         with ordinality x (e, n)
$$;

ALTER FUNCTION private.lesson_rule_keys(p_list jsonb) OWNER TO postgres;

--
-- Name: lesson_rules(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.lesson_rules() RETURNS jsonb
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$select '{"days": [{"key": "monday", "name": "Luni", "short": "lun"}, {"key": "tuesday", "name": "Marți", "short": "mar"}, {"key": "wednesday", "name": "Miercuri", "short": "mie"}, {"key": "thursday", "name": "Joi", "short": "joi"}, {"key": "friday", "name": "Vineri", "short": "vin"}, {"key": "saturday", "name": "Sâmbătă", "short": "sâm"}, {"key": "sunday", "name": "Duminică", "short": "dum"}], "lengths": {"step_hours": 0.5, "step_words": "în jumătăți de oră", "longest_hours": 4, "shortest_hours": 0.5}, "statuses": [{"key": "planned", "busy": true, "label": "Programată"}, {"key": "held", "busy": true, "label": "Efectuată"}, {"key": "missed", "busy": false, "label": "Absent"}, {"key": "cancelled", "busy": false, "label": "Anulată"}], "subjects": [{"key": "road_law", "label": "Legislație rutieră"}, {"key": "specific_law", "label": "Legislație specifică"}, {"key": "defensive_driving", "label": "Conducere defensivă"}, {"key": "first_aid", "label": "Prim ajutor"}, {"key": "vehicle_knowledge", "label": "Cunoașterea autovehiculului"}], "session_statuses": ["planned", "held", "cancelled"]}'::jsonb$$;

ALTER FUNCTION private.lesson_rules() OWNER TO postgres;

--
-- Name: lesson_session_status_known(text); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.lesson_session_status_known(p_status text) RETURNS boolean
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$select p_status in ('planned', 'held', 'cancelled')$$;

ALTER FUNCTION private.lesson_session_status_known(p_status text) OWNER TO postgres;

--
-- Name: lesson_start_valid(timestamp with time zone); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.lesson_start_valid(p_starts_at timestamp with time zone) RETURNS boolean
    LANGUAGE sql IMMUTABLE
    SET search_path TO ''
    AS $$
  select p_starts_at is null or isfinite(p_starts_at)
$$;

ALTER FUNCTION private.lesson_start_valid(p_starts_at timestamp with time zone) OWNER TO postgres;

--
-- Name: lesson_status_busy(text); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.lesson_status_busy(p_status text) RETURNS boolean
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    AS $$select p_status in ('planned', 'held')$$;

ALTER FUNCTION private.lesson_status_busy(p_status text) OWNER TO postgres;

--
-- Name: lesson_status_known(text); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.lesson_status_known(p_status text) RETURNS boolean
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$select p_status in ('planned', 'held', 'missed', 'cancelled')$$;

ALTER FUNCTION private.lesson_status_known(p_status text) OWNER TO postgres;

--
-- Name: lesson_subject_known(text); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.lesson_subject_known(p_subject text) RETURNS boolean
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$select p_subject in ('road_law', 'specific_law', 'defensive_driving', 'first_aid', 'vehicle_knowledge')$$;

ALTER FUNCTION private.lesson_subject_known(p_subject text) OWNER TO postgres;

--
-- Name: lesson_training_problems(uuid, uuid, uuid, uuid, text, timestamp with time zone, numeric, uuid, uuid, uuid); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.lesson_training_problems(p_school_id uuid, p_lesson_id uuid, p_student_id uuid, p_enrollment_id uuid, p_lesson_type text, p_starts_at timestamp with time zone, p_duration_hours numeric, p_teacher_id uuid, p_vehicle_id uuid, p_session_id uuid) RETURNS TABLE(field text, message text, code text, kind text)
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  day date := (p_starts_at at time zone 'Europe/Bucharest')::date;
  month_start date := date_trunc('month', (p_starts_at at time zone 'Europe/Bucharest'))::date;
  school_settings jsonb;
  most numeric;
  so_far numeric;
  enr record;
  who record;
  grp record;
  missing text;
begin
  if p_starts_at is null or not private.lesson_duration_valid(p_duration_hours) or p_student_id is null then
    return;
  end if;
  select s.settings into school_settings from public.schools s where s.id = p_school_id;

  if p_lesson_type = 'practical' then
    -- a driving lesson ends on the day it starts: its hours are the day's, and its date is the
    -- one the student's notebook and the instructor's month name
    if ((p_starts_at + p_duration_hours * interval '1 hour') at time zone 'Europe/Bucharest') > (day + 1)::timestamp then
      return query select 'starts_at',
        format('O lecție de conducere se încheie în ziua în care începe: cea de la %s, de %s, s-ar încheia a doua zi, la %s.',
               to_char(p_starts_at at time zone 'Europe/Bucharest', 'HH24:MI'), private.hours_text(p_duration_hours),
               to_char((p_starts_at + p_duration_hours * interval '1 hour') at time zone 'Europe/Bucharest', 'HH24:MI')),
        'P0001', 'limit';
    end if;

    -- the student's day
    most := private.training_rule_number(school_settings, 'driving_hours_per_day', 2, 0.5, 24);
    select coalesce(sum(l.duration_hours), 0) into so_far
      from public.lessons l
     where l.student_id = p_student_id and l.school_id = p_school_id and l.lesson_type = 'practical'
       and l.deleted_at is null and l.status in ('planned', 'held') and l.lesson_date = day
       and l.id is distinct from p_lesson_id;
    if so_far + p_duration_hours > most then
      return query select 'starts_at',
        case when so_far = 0
          then format('O lecție de %s depășește maximum de %s de conducere pe zi ale cursantului.',
                      private.hours_text(p_duration_hours), private.hours_text(most))
          else format('Cursantul are deja %s de conducere în %s (maximum %s pe zi).',
                      private.hours_text(so_far), to_char(day, 'DD.MM.YYYY'), replace(trim_scale(most)::text, '.', ','))
        end, 'P0001', 'limit';
    end if;

    -- the instructor's month
    if p_teacher_id is not null then
      select i.first_name, i.last_name, i.user_id into who
        from public.instructors i where i.id = p_teacher_id and i.school_id = p_school_id;
      if found then
        most := private.training_rule_number(school_settings, 'driving_hours_per_instructor_month', 210, 1, 744);
        select coalesce(sum(x.duration_hours), 0) into so_far from (
          select l.duration_hours from public.lessons l
           where l.teacher_id = p_teacher_id and l.lesson_type = 'practical'
             and l.deleted_at is null and l.status in ('planned', 'held')
             and l.starts_at >= (month_start::timestamp at time zone 'Europe/Bucharest') - interval '1 day'
             and l.starts_at < ((month_start + interval '1 month')::timestamp at time zone 'Europe/Bucharest') + interval '1 day'
             and l.lesson_date >= month_start and l.lesson_date < (month_start + interval '1 month')::date
             and l.id is distinct from p_lesson_id
          union all
          select l.duration_hours from public.lessons l
           where l.starts_at is null and l.school_id = p_school_id
             and (l.teacher_id = p_teacher_id or (l.teacher_id is null and l.instructor_id = who.user_id))
             and l.lesson_type = 'practical'
             and l.deleted_at is null and l.status in ('planned', 'held')
             and l.lesson_date >= month_start and l.lesson_date < (month_start + interval '1 month')::date
             and l.id is distinct from p_lesson_id) x;
        if so_far + p_duration_hours > most then
          return query select 'teacher_id',
            format('Instructorul %s %s are deja %s de conducere în %s (maximum %s pe lună).',
                   who.last_name, who.first_name, private.hours_text(so_far), private.month_text(day),
                   replace(trim_scale(most)::text, '.', ',')), 'P0001', 'limit';
        end if;
      end if;
    end if;

    -- what comes before driving: the enrolment's theory hours and its file
    select e.id, c.code, c.theory_hours into enr
      from public.student_enrollments e left join public.categories c on c.id = e.category_id
     where e.school_id = p_school_id and e.student_id = p_student_id
       and (e.id = p_enrollment_id
            or (p_enrollment_id is null and e.deleted_at is null and coalesce(e.status, '') not in ('withdrawn', 'completed')))
     order by e.id = p_enrollment_id desc, e.enrollment_date desc, e.created_at desc
     limit 1;
    if found then
      if private.training_rule_on(school_settings, 'theory_before_driving') and coalesce(enr.theory_hours, 0) > 0 then
        select coalesce(sum(l.duration_hours), 0) into so_far
          from public.lessons l
         where l.student_id = p_student_id and l.school_id = p_school_id and l.lesson_type = 'theory'
           and l.deleted_at is null and l.status = 'held'
           and (l.enrollment_id = enr.id or l.enrollment_id is null)
           and case when l.starts_at is null then l.lesson_date <= day
                    else l.starts_at + l.duration_hours * interval '1 hour' <= p_starts_at end;
        if so_far < enr.theory_hours then
          return query select 'student_id',
            format('Cursantul are %s de teorie ținute din cele %s cerute pentru categoria %s; conducerea începe după ce le încheie.',
                   private.hours_text(so_far), enr.theory_hours, coalesce(nullif(btrim(enr.code), ''), '—')),
            'P0001', 'limit';
        end if;
      end if;
      if private.training_rule_on(school_settings, 'file_before_driving') then
        select p.message into missing from private.enrollment_file_problems(enr.id, day) p limit 1;
        if found then
          return query select 'student_id',
            format('Dosarul cursantului nu este complet la %s: %s%s', to_char(day, 'DD.MM.YYYY'),
                   lower(left(missing, 1)), substr(missing, 2)), 'P0001', 'limit';
        end if;
      end if;
    elsif p_enrollment_id is null and private.training_rule_on(school_settings, 'file_before_driving') then
      return query select 'student_id',
        format('Dosarul cursantului nu este complet la %s: lipsește înscrierea.', to_char(day, 'DD.MM.YYYY')), 'P0001', 'limit';
    end if;

  elsif p_lesson_type = 'theory' and p_session_id is not null then
    -- the group's day: each of its live sessions once
    select g.id, regexp_replace(g.name, '^\s*grupa\s+', '', 'i') as name into grp
      from public.lesson_sessions s join public.groups g on g.id = s.group_id
     where s.id = p_session_id and s.school_id = p_school_id;
    if found then
      most := private.training_rule_number(school_settings, 'theory_hours_per_group_day', 5, 0.5, 24);
      select coalesce(sum(s.duration_hours), 0) into so_far
        from public.lesson_sessions s
       where s.group_id = grp.id and s.lesson_date = day and s.id <> p_session_id
         and s.deleted_at is null and s.status in ('planned', 'held')
         and exists (select 1 from public.lessons l where l.session_id = s.id and l.deleted_at is null
                                                       and l.status in ('planned', 'held'));
      if so_far + p_duration_hours > most then
        return query select 'starts_at',
          case when so_far = 0
            then format('O lecție de %s depășește maximum de %s de teorie pe zi ale grupei %s.',
                        private.hours_text(p_duration_hours), private.hours_text(most), grp.name)
            else format('Grupa %s are deja %s de teorie în %s (maximum %s pe zi).',
                        grp.name, private.hours_text(so_far), to_char(day, 'DD.MM.YYYY'), replace(trim_scale(most)::text, '.', ','))
          end, 'P0001', 'limit';
      end if;
    end if;
  end if;
end
$$;

ALTER FUNCTION private.lesson_training_problems(p_school_id uuid, p_lesson_id uuid, p_student_id uuid, p_enrollment_id uuid, p_lesson_type text, p_starts_at timestamp with time zone, p_duration_hours numeric, p_teacher_id uuid, p_vehicle_id uuid, p_session_id uuid) OWNER TO postgres;

--
-- Name: payments; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.payments (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    school_id uuid NOT NULL,
    student_id uuid NOT NULL,
    payment_schedule_id uuid NOT NULL,
    amount numeric(12,2) NOT NULL,
    payment_date date NOT NULL,
    payment_method text NOT NULL,
    receipt_number text,
    notes text,
    created_by uuid,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    voided_at timestamp with time zone,
    void_reason text,
    voided_by uuid,
    deleted_at timestamp with time zone,
    CONSTRAINT payments_amount_positive CHECK ((amount > (0)::numeric)),
    CONSTRAINT payments_method_known CHECK ((payment_method = ANY (ARRAY['cash'::text, 'card'::text, 'transfer'::text, 'other'::text])))
);

ALTER TABLE public.payments OWNER TO postgres;

--
-- Name: live_payments(uuid, date, date); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.live_payments(p_school_id uuid, p_from date, p_to date) RETURNS SETOF public.payments
    LANGUAGE sql STABLE
    AS $$
  select p.* from public.payments p
   where p.school_id = p_school_id and p.deleted_at is null and p.voided_at is null
     and (p_from is null or p.payment_date >= p_from)
     and (p_to is null or p.payment_date <= p_to)
$$;

ALTER FUNCTION private.live_payments(p_school_id uuid, p_from date, p_to date) OWNER TO postgres;

--
-- Name: lock_lesson_keys(bigint[]); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.lock_lesson_keys(p_keys bigint[]) RETURNS void
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
declare
  k bigint;
begin
  for k in select distinct u.k from unnest(p_keys) u(k) where u.k is not null order by u.k loop
    perform pg_advisory_xact_lock(k);
  end loop;
end
$$;

ALTER FUNCTION private.lock_lesson_keys(p_keys bigint[]) OWNER TO postgres;

--
-- Name: lock_lesson_parties(uuid, uuid, uuid); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.lock_lesson_parties(p_teacher_id uuid, p_vehicle_id uuid, p_student_id uuid) RETURNS void
    LANGUAGE sql
    SET search_path TO ''
    AS $$
  select private.lock_lesson_keys(private.lesson_party_keys(p_teacher_id, p_vehicle_id, p_student_id, null))
$$;

ALTER FUNCTION private.lock_lesson_parties(p_teacher_id uuid, p_vehicle_id uuid, p_student_id uuid) OWNER TO postgres;

--
-- Name: month_text(date); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.month_text(p_day date) RETURNS text
    LANGUAGE sql IMMUTABLE
    SET search_path TO ''
    AS $$
  select (array['ianuarie', 'februarie', 'martie', 'aprilie', 'mai', 'iunie', 'iulie', 'august', 'septembrie',
                'octombrie', 'noiembrie', 'decembrie'])[extract(month from p_day)::int]
         || ' ' || extract(year from p_day)::int
$$;

ALTER FUNCTION private.month_text(p_day date) OWNER TO postgres;

--
-- Name: overdue_outstanding(uuid, date); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.overdue_outstanding(p_school_id uuid, p_today date) RETURNS TABLE(overdue numeric)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform private.require_school_access(p_school_id);
  return query
  select coalesce(sum(ps.amount - ps.paid_amount), 0)::numeric
    from public.payment_schedule ps
    join public.student_invoices i on i.id = ps.student_invoice_id and i.school_id = ps.school_id
   where ps.school_id = p_school_id and ps.deleted_at is null and i.deleted_at is null
     and ps.status is distinct from 'cancelled'
     and ps.paid_amount < ps.amount and ps.due_date < p_today;
end
$$;

ALTER FUNCTION private.overdue_outstanding(p_school_id uuid, p_today date) OWNER TO postgres;

--
-- Name: preset_plan(numeric, jsonb, date); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.preset_plan(p_total numeric, p_installments jsonb, p_start date) RETURNS TABLE(installment_number integer, amount numeric, due_date date)
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $_$
  with steps as (
    select e.n::integer as n, count(*) over () as steps,
           case when e.value->>'percent' ~ '^\s*[-+]?[0-9]+(\.[0-9]*)?\s*$' then (e.value->>'percent')::numeric else 0 end as percent,
           case when e.value->>'due_days' ~ '^\s*[-+]?[0-9]+(\.[0-9]*)?\s*$' then trunc((e.value->>'due_days')::numeric)::integer else 0 end as days
      from jsonb_array_elements(case when jsonb_typeof(p_installments) = 'array' then p_installments else '[]'::jsonb end)
           with ordinality e(value, n)
  ), shares as (
    select s.n, s.steps, s.days,
           case when s.n < s.steps then round(round(coalesce(p_total, 0), 2) * s.percent / 100, 2) end as share
      from steps s
  )
  select s.n,
         case when s.n < s.steps then s.share
              else round(coalesce(p_total, 0), 2) - coalesce(sum(s.share) over (), 0) end,
         p_start + s.days
    from shares s
   order by s.n
$_$;

ALTER FUNCTION private.preset_plan(p_total numeric, p_installments jsonb, p_start date) OWNER TO postgres;

--
-- Name: FUNCTION preset_plan(p_total numeric, p_installments jsonb, p_start date); Type: COMMENT; Schema: private; Owner: postgres
--

COMMENT ON FUNCTION private.preset_plan(p_total numeric, p_installments jsonb, p_start date) IS 'The instalment plan of a preset for a total and a start day. The cases of config/money-rules.json hold for it and for the interface''s preview.';

--
-- Name: put_character_rules(jsonb); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.put_character_rules(p_list jsonb) RETURNS boolean
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  invisible text := private.character_class(p_list, array['control', 'space', 'format']);
  format_only text := private.character_class(p_list, array['format']);
  dashes text := private.character_class(p_list, array['dash']);
  body constant text := 'create or replace function private.%s() returns text language sql immutable parallel safe '
                        'set search_path = '''' as %L';
begin
  if invisible is null or format_only is null or dashes is null then
    raise exception 'the list of characters has no range of some kind';
  end if;
  -- one back end at a time, and the comparison with what the last one left
  perform pg_advisory_xact_lock(hashtextextended('character_rules', 0));
  if private.invisible_characters() = invisible and private.format_characters() = format_only
     and private.dash_characters() = dashes then
    return false;
  end if;
  execute format(body, 'invisible_characters', 'select ' || quote_literal(invisible));
  execute format(body, 'format_characters', 'select ' || quote_literal(format_only));
  execute format(body, 'dash_characters', 'select ' || quote_literal(dashes));
  perform private.rebuild_invoice_number_keys();
  return true;
end
$$;

ALTER FUNCTION private.put_character_rules(p_list jsonb) OWNER TO postgres;

--
-- Name: put_lesson_rules(jsonb, boolean); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.put_lesson_rules(p_rules jsonb, p_write_all boolean DEFAULT false) RETURNS boolean
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  rules jsonb;
  held jsonb := private.lesson_rules();
  subjects text[];
  statuses text[];
  busy text[];
  session_statuses text[];
  shortest numeric;
  longest numeric;
  step numeric;
  step_words text;
  days text[];
  body constant text := 'create or replace function private.%s returns %s language sql immutable parallel safe '
                        'set search_path = '''' as %L';
begin
  if jsonb_typeof(p_rules) is distinct from 'object' then
    raise exception 'the lesson rules are not an object';
  end if;
  rules := jsonb_build_object('subjects', p_rules -> 'subjects', 'statuses', p_rules -> 'statuses',
                              'session_statuses', p_rules -> 'session_statuses', 'lengths', p_rules -> 'lengths',
                              'days', p_rules -> 'days');
  if jsonb_typeof(rules -> 'subjects') is distinct from 'array' or jsonb_typeof(rules -> 'statuses') is distinct from 'array'
     or jsonb_typeof(rules -> 'days') is distinct from 'array' then
    raise exception 'the lesson rules'' subjects, statuses and days are not lists';
  end if;
  subjects := private.lesson_rule_keys(rules -> 'subjects');
  statuses := private.lesson_rule_keys(rules -> 'statuses');
  busy := array(select s ->> 'key' from jsonb_array_elements(rules -> 'statuses') with ordinality x (s, n)
                 where s -> 'busy' = 'true'::jsonb order by n);
  session_statuses := private.lesson_rule_keys(rules -> 'session_statuses');
  days := array(select d ->> 'short' from jsonb_array_elements(rules -> 'days') with ordinality x (d, n) order by n);
  if cardinality(subjects) = 0 or cardinality(statuses) = 0 or cardinality(session_statuses) = 0
     or array_position(subjects, null) is not null or array_position(statuses, null) is not null
     or not (session_statuses <@ statuses) then
    raise exception 'the lesson rules lack a subject or a status, or name a session status that is no status';
  end if;
  if exists (select 1 from (select jsonb_array_elements(rules -> 'subjects') union all
                            select jsonb_array_elements(rules -> 'statuses')) x (e)
              where nullif(btrim(e ->> 'label'), '') is null) then
    raise exception 'the lesson rules have a subject or a status without a label';
  end if;
  if exists (select 1 from jsonb_array_elements(rules -> 'statuses') s where jsonb_typeof(s -> 'busy') is distinct from 'boolean')
     or exists (select 1 from jsonb_array_elements(rules -> 'days') d
                 where nullif(btrim(d ->> 'key'), '') is null or nullif(btrim(d ->> 'name'), '') is null
                    or nullif(btrim(d ->> 'short'), '') is null) then
    raise exception 'the lesson rules have a status that does not say busy, or a day without its names';
  end if;
  if jsonb_typeof(rules #> '{lengths,shortest_hours}') is distinct from 'number'
     or jsonb_typeof(rules #> '{lengths,longest_hours}') is distinct from 'number'
     or jsonb_typeof(rules #> '{lengths,step_hours}') is distinct from 'number'
     or jsonb_typeof(rules #> '{lengths,step_words}') is distinct from 'string' then
    raise exception 'the lesson rules'' lengths are not shortest_hours, longest_hours, step_hours and step_words';
  end if;
  shortest := (rules #>> '{lengths,shortest_hours}')::numeric;
  longest := (rules #>> '{lengths,longest_hours}')::numeric;
  step := (rules #>> '{lengths,step_hours}')::numeric;
  step_words := rules #>> '{lengths,step_words}';
  if not (step > 0 and shortest > 0 and shortest <= longest and mod(shortest, step) = 0 and mod(longest, step) = 0) then
    raise exception 'the lesson rules'' lengths do not run from the shortest to the longest in steps';
  end if;
  if cardinality(days) <> 7 or array_position(days, null) is not null then
    raise exception 'the lesson rules do not name the seven days';
  end if;

  -- one back end at a time, and the comparison with what the last one left
  perform pg_advisory_xact_lock(hashtextextended('lesson_rules', 0));
  held := private.lesson_rules();
  if held = rules and not p_write_all then
    return false;
  end if;
  execute format(body, 'lesson_rules()', 'jsonb', 'select ' || quote_literal(rules::text) || '::jsonb');
  execute format(body, 'lesson_subject_known(p_subject text)', 'boolean', 'select p_subject ' || private.sql_in_list(subjects));
  execute format(body, 'lesson_status_known(p_status text)', 'boolean', 'select p_status ' || private.sql_in_list(statuses));
  execute format(body, 'lesson_session_status_known(p_status text)', 'boolean',
                 'select p_status ' || private.sql_in_list(session_statuses));
  -- without a search path (it names nothing), so that the planner inlines it into the clash test
  execute format('create or replace function private.lesson_status_busy(p_status text) returns boolean '
                 'language sql immutable parallel safe as %L',
                 case when cardinality(busy) = 0 then 'select p_status is not null and false'
                      else 'select p_status ' || private.sql_in_list(busy) end);
  execute format(body, 'lesson_duration_valid(p_hours numeric)', 'boolean',
                 format('select coalesce(p_hours between %s and %s and mod(p_hours, %s) = 0, false)', shortest, longest, step));
  execute format(body, 'lesson_duration_message()', 'text',
                 'select ' || quote_literal(format('Durata lecției trebuie să fie între %s și %s ore, %s.',
                                                   private.hours_number_text(shortest), private.hours_number_text(longest),
                                                   step_words)));
  -- from Sunday, as extract(dow …) counts
  execute format(body, 'lesson_day_short(p_dow integer)', 'text',
                 format('select (%L::text[])[p_dow + 1]', array[days[7]] || days[1:6]));

  if private.lesson_rule_keys(held -> 'subjects') is distinct from subjects then
    execute format('alter table public.lessons drop constraint if exists lessons_subject_known, '
                   'add constraint lessons_subject_known check (subject is null or subject %s)', private.sql_in_list(subjects));
    execute format('alter table public.lesson_sessions drop constraint if exists lesson_sessions_subject_known, '
                   'add constraint lesson_sessions_subject_known check (subject %s)', private.sql_in_list(subjects));
  end if;
  if private.lesson_rule_keys(held -> 'statuses') is distinct from statuses then
    execute format('alter table public.lessons drop constraint if exists lessons_status_known, '
                   'add constraint lessons_status_known check (status %s)', private.sql_in_list(statuses));
  end if;
  if private.lesson_rule_keys(held -> 'session_statuses') is distinct from session_statuses then
    execute format('alter table public.lesson_sessions drop constraint if exists lesson_sessions_status_known, '
                   'add constraint lesson_sessions_status_known check (status %s)', private.sql_in_list(session_statuses));
  end if;
  return true;
end
$$;

ALTER FUNCTION private.put_lesson_rules(p_rules jsonb, p_write_all boolean) OWNER TO postgres;

--
-- Name: raise_lesson_calendar_sequence(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.raise_lesson_calendar_sequence() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
  if tg_op = 'INSERT' then
    new.calendar_sequence := 0;
  elsif (new.starts_at, new.duration_hours, new.status, new.deleted_at, new.lesson_type, new.subject,
         new.teacher_id, new.vehicle_id, new.student_id, new.session_id, new.note)
        is distinct from
        (old.starts_at, old.duration_hours, old.status, old.deleted_at, old.lesson_type, old.subject,
         old.teacher_id, old.vehicle_id, old.student_id, old.session_id, old.note) then
    new.calendar_sequence := old.calendar_sequence + 1;
  else
    new.calendar_sequence := old.calendar_sequence;
  end if;
  return new;
end
$$;

ALTER FUNCTION private.raise_lesson_calendar_sequence() OWNER TO postgres;

--
-- Name: raise_lesson_session_calendar_sequence(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.raise_lesson_session_calendar_sequence() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
  if tg_op = 'INSERT' then
    new.calendar_sequence := 0;
  elsif (new.starts_at, new.duration_hours, new.status, new.deleted_at, new.subject, new.teacher_id,
         new.group_id, new.note)
        is distinct from
        (old.starts_at, old.duration_hours, old.status, old.deleted_at, old.subject, old.teacher_id,
         old.group_id, old.note) then
    new.calendar_sequence := old.calendar_sequence + 1;
  else
    new.calendar_sequence := old.calendar_sequence;
  end if;
  return new;
end
$$;

ALTER FUNCTION private.raise_lesson_session_calendar_sequence() OWNER TO postgres;

--
-- Name: rebuild_invoice_number_keys(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.rebuild_invoice_number_keys() RETURNS integer
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  idx regclass;
  n integer := 0;
begin
  for idx in select distinct d.objid::regclass from pg_catalog.pg_depend d
              where d.classid = 'pg_catalog.pg_class'::regclass and d.refclassid = 'pg_catalog.pg_proc'::regclass
                and d.refobjid = 'private.invoice_number_key(text)'::regprocedure
                and exists (select 1 from pg_catalog.pg_index i where i.indexrelid = d.objid) loop
    execute format('reindex index %s', idx);
    n := n + 1;
  end loop;
  return n;
end
$$;

ALTER FUNCTION private.rebuild_invoice_number_keys() OWNER TO postgres;

--
-- Name: refuse_file_or_exam_of_other_school(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.refuse_file_or_exam_of_other_school() RETURNS trigger
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() then
    return new;
  end if;
  if new.student_id is not null and (tg_op = 'INSERT' or new.student_id is distinct from old.student_id)
     and not exists (select 1 from public.students s where s.id = new.student_id and s.school_id = new.school_id) then
    raise exception using message = 'Cursantul nu aparține acestei școli.', errcode = '42501',
      constraint = tg_table_name || '_student_id_fkey', table = tg_table_name, column = 'student_id';
  end if;
  if new.enrollment_id is not null and (tg_op = 'INSERT' or new.enrollment_id is distinct from old.enrollment_id)
     and not exists (select 1 from public.student_enrollments e
                      where e.id = new.enrollment_id and e.school_id = new.school_id) then
    raise exception using message = 'Înscrierea nu aparține acestei școli.', errcode = '42501',
      constraint = tg_table_name || '_enrollment_id_fkey', table = tg_table_name, column = 'enrollment_id';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.refuse_file_or_exam_of_other_school() OWNER TO postgres;

--
-- Name: refuse_other_school_row(uuid, text, text, text, uuid, uuid); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.refuse_other_school_row(p_school_id uuid, p_column text, p_table text, p_noun text, p_id uuid, p_old_id uuid) RETURNS void
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $_$
declare
  owner uuid;
begin
  if p_id is null or p_id is not distinct from p_old_id then
    return;
  end if;
  execute format('select school_id from public.%I where id = $1', p_table) into owner using p_id;
  if owner is distinct from p_school_id then
    raise exception using message = p_noun || ' nu aparține acestei școli.', errcode = '42501',
      constraint = 'lessons_' || p_column || '_fkey', table = 'lessons', column = p_column;
  end if;
end
$_$;

ALTER FUNCTION private.refuse_other_school_row(p_school_id uuid, p_column text, p_table text, p_noun text, p_id uuid, p_old_id uuid) OWNER TO postgres;

--
-- Name: refuse_other_school_user(uuid, text, text, uuid, uuid); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.refuse_other_school_user(p_school_id uuid, p_table text, p_column text, p_user_id uuid, p_old_user_id uuid) RETURNS void
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if p_user_id is null or p_user_id is not distinct from p_old_user_id or not private.same_school_checks_apply() then
    return;
  end if;
  if exists (select 1 from public.users u where u.id = p_user_id and u.school_id is distinct from p_school_id
                                          and not u.is_super_admin) then
    raise exception using message = 'Utilizatorul nu aparține acestei școli.', errcode = '42501',
      constraint = p_table || '_' || p_column || '_fkey', table = p_table, column = p_column;
  end if;
end
$$;

ALTER FUNCTION private.refuse_other_school_user(p_school_id uuid, p_table text, p_column text, p_user_id uuid, p_old_user_id uuid) OWNER TO postgres;

--
-- Name: refuse_unknown_user(text, text, uuid, uuid); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.refuse_unknown_user(p_table text, p_column text, p_user_id uuid, p_old_user_id uuid) RETURNS void
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if p_user_id is not null and p_user_id is distinct from p_old_user_id
     and not exists (select 1 from public.users u where u.id = p_user_id) then
    raise exception using message = 'Utilizatorul nu aparține acestei școli.', errcode = '42501',
      constraint = p_table || '_' || p_column || '_fkey', table = p_table, column = p_column;
  end if;
end
$$;

ALTER FUNCTION private.refuse_unknown_user(p_table text, p_column text, p_user_id uuid, p_old_user_id uuid) OWNER TO postgres;

--
-- Name: regex_code_point(integer); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.regex_code_point(p_code integer) RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$
  select case when p_code <= 65535 then '\u' || lpad(to_hex(p_code), 4, '0')
              else '\U' || lpad(to_hex(p_code), 8, '0') end
$$;

ALTER FUNCTION private.regex_code_point(p_code integer) OWNER TO postgres;

--
-- Name: release_archived_group(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.release_archived_group() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if (new.deleted_at is not null and old.deleted_at is null)
     or (new.status = 'archived' and old.status is distinct from 'archived') then
    update public.student_enrollments set group_id = null where group_id = new.id and school_id = new.school_id;
  end if;
  return new;
end
$$;

ALTER FUNCTION private.release_archived_group() OWNER TO postgres;

--
-- Name: reminder_days(jsonb, text, integer); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.reminder_days(p_settings jsonb, p_key text, p_default integer) RETURNS integer
    LANGUAGE sql IMMUTABLE
    SET search_path TO ''
    AS $_$
  select case
    when jsonb_typeof(p_settings -> 'notifications') is distinct from 'object' then p_default
    when not ((p_settings -> 'notifications') ? p_key) then p_default
    when jsonb_typeof(p_settings -> 'notifications' -> p_key) = 'number'
      then least(greatest(floor((p_settings -> 'notifications' ->> p_key)::numeric), 0), 36500)::integer
    when jsonb_typeof(p_settings -> 'notifications' -> p_key) = 'null' then null
    when jsonb_typeof(p_settings -> 'notifications' -> p_key) = 'string' then
      case when btrim(p_settings -> 'notifications' ->> p_key) = '' then null
           when btrim(p_settings -> 'notifications' ->> p_key) ~ '^[0-9]{1,5}$'
             then least((btrim(p_settings -> 'notifications' ->> p_key))::integer, 36500)
           else p_default end
    else p_default
  end
$_$;

ALTER FUNCTION private.reminder_days(p_settings jsonb, p_key text, p_default integer) OWNER TO postgres;

--
-- Name: repair_sign_in_addresses(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.repair_sign_in_addresses() RETURNS TABLE(account uuid, address text, repaired text, outcome text)
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  r record;
  fixed text;
begin
  perform pg_advisory_xact_lock(hashtextextended('sign_in_addresses', 0));
  for r in select u.id, u.email from auth.users u
            where u.email ~ private.invisible_characters()
            order by u.created_at, u.id loop
    fixed := private.repaired_address(r.email);
    account := r.id;
    address := r.email;
    repaired := fixed;
    if not private.is_valid_address(fixed) then
      outcome := 'invalid';
      repaired := null;
    elsif exists (select 1 from auth.users o where lower(o.email) = fixed and o.id <> r.id) then
      outcome := 'taken';
    else
      update auth.users set email = fixed, updated_at = now() where id = r.id;
      outcome := 'repaired';
    end if;
    return next;
  end loop;
end
$$;

ALTER FUNCTION private.repair_sign_in_addresses() OWNER TO postgres;

--
-- Name: repaired_address(text); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.repaired_address(p_address text) RETURNS text
    LANGUAGE sql STABLE PARALLEL SAFE
    SET search_path TO ''
    AS $_$
  select lower(regexp_replace(regexp_replace(p_address, private.format_characters(), '', 'g'),
                              '^(' || private.invisible_characters() || '| )+|(' || private.invisible_characters() || '| )+$',
                              '', 'g'))
$_$;

ALTER FUNCTION private.repaired_address(p_address text) OWNER TO postgres;

--
-- Name: require_row_limit(bigint, text); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.require_row_limit(p_limit bigint, p_field text DEFAULT 'p_limit'::text) RETURNS void
    LANGUAGE plpgsql IMMUTABLE
    SET search_path TO ''
    AS $$
begin
  if p_limit < 0 then
    raise exception 'Numărul de rânduri cerute nu poate fi negativ.' using errcode = '22023', column = p_field;
  end if;
end
$$;

ALTER FUNCTION private.require_row_limit(p_limit bigint, p_field text) OWNER TO postgres;

--
-- Name: require_school_access(uuid); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.require_school_access(p_school_id uuid) RETURNS void
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if coalesce(auth.role(), '') = 'service_role' or current_user = 'service_role' then
    return;
  end if;
  if not private.can_access_school(p_school_id) then
    raise exception 'Nu aveți acces la această școală.' using errcode = '42501';
  end if;
end
$$;

ALTER FUNCTION private.require_school_access(p_school_id uuid) OWNER TO postgres;

--
-- Name: require_school_admin(uuid, uuid, uuid); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.require_school_admin(p_school_id uuid, p_except_user uuid, p_except_role uuid) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform 1 from public.schools s where s.id = p_school_id and s.deleted_at is null for no key update;
  if not found then
    return;
  end if;
  if not exists (select 1 from public.users u
                  where u.school_id = p_school_id
                    and u.id is distinct from p_except_user
                    and u.role_id is distinct from p_except_role
                    and private.is_live_school_admin(u.school_id, u.role_id, u.deleted_at, u.is_super_admin)) then
    raise exception 'Școala trebuie să păstreze cel puțin un administrator activ. Numiți mai întâi un alt administrator, apoi schimbați rolul sau starea acestui cont.'
      using errcode = 'P0001', hint = 'last_school_admin';
  end if;
end
$$;

ALTER FUNCTION private.require_school_admin(p_school_id uuid, p_except_user uuid, p_except_role uuid) OWNER TO postgres;

--
-- Name: ro_is_legal_holiday(date); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.ro_is_legal_holiday(p_day date) RETURNS boolean
    LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE
    SET search_path TO ''
    AS $$
declare
  easter date := private.ro_orthodox_easter(extract(year from p_day)::integer);
  md text := to_char(p_day, 'MM-DD');
begin
  return md in ('01-01', '01-02', '01-06', '01-07', '01-24', '05-01', '06-01', '08-15', '11-30', '12-01',
                '12-25', '12-26')
      or p_day in (easter - 2, easter, easter + 1, easter + 49, easter + 50);
end
$$;

ALTER FUNCTION private.ro_is_legal_holiday(p_day date) OWNER TO postgres;

--
-- Name: ro_is_working_day(date); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.ro_is_working_day(p_day date) RETURNS boolean
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
    SET search_path TO ''
    AS $$
  select extract(isodow from p_day) < 6 and not private.ro_is_legal_holiday(p_day)
$$;

ALTER FUNCTION private.ro_is_working_day(p_day date) OWNER TO postgres;

--
-- Name: ro_orthodox_easter(integer); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.ro_orthodox_easter(p_year integer) RETURNS date
    LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE
    SET search_path TO ''
    AS $$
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

ALTER FUNCTION private.ro_orthodox_easter(p_year integer) OWNER TO postgres;

--
-- Name: ro_working_day_after(date, integer); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.ro_working_day_after(p_day date, p_n integer) RETURNS date
    LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE
    SET search_path TO ''
    AS $$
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

ALTER FUNCTION private.ro_working_day_after(p_day date, p_n integer) OWNER TO postgres;

--
-- Name: same_school_checks_apply(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_checks_apply() RETURNS boolean
    LANGUAGE sql STABLE
    SET search_path TO ''
    AS $$
  select coalesce(auth.role(), 'service_role') <> 'service_role'
$$;

ALTER FUNCTION private.same_school_checks_apply() OWNER TO postgres;

--
-- Name: same_school_moves_categories(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_moves_categories() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() or new.school_id is not distinct from old.school_id then
    return new;
  end if;
  if exists (select 1 from public.student_enrollments x where x.category_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'student_enrollments_category_id_fkey', table = 'categories',
      detail = 'rows of student_enrollments name it through category_id';
  end if;
  if exists (select 1 from public.students x where x.category_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'students_category_id_fkey', table = 'categories',
      detail = 'rows of students name it through category_id';
  end if;
  if exists (select 1 from public.template_category_restrictions x where x.category_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'template_category_restrictions_category_id_fkey', table = 'categories',
      detail = 'rows of template_category_restrictions name it through category_id';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_moves_categories() OWNER TO postgres;

--
-- Name: same_school_moves_document_templates(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_moves_document_templates() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() or new.school_id is not distinct from old.school_id then
    return new;
  end if;
  if exists (select 1 from public.student_documents x where x.template_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'student_documents_template_id_fkey', table = 'document_templates',
      detail = 'rows of student_documents name it through template_id';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_moves_document_templates() OWNER TO postgres;

--
-- Name: same_school_moves_groups(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_moves_groups() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() or new.school_id is not distinct from old.school_id then
    return new;
  end if;
  if exists (select 1 from public.lesson_sessions x where x.group_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'lesson_sessions_group_id_fkey', table = 'groups',
      detail = 'rows of lesson_sessions name it through group_id';
  end if;
  if exists (select 1 from public.student_enrollments x where x.group_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'student_enrollments_group_id_fkey', table = 'groups',
      detail = 'rows of student_enrollments name it through group_id';
  end if;
  if exists (select 1 from public.student_group_history x where x.group_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'student_group_history_group_id_fkey', table = 'groups',
      detail = 'rows of student_group_history name it through group_id';
  end if;
  if exists (select 1 from public.students x where x.group_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'students_group_id_fkey', table = 'groups',
      detail = 'rows of students name it through group_id';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_moves_groups() OWNER TO postgres;

--
-- Name: same_school_moves_instructors(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_moves_instructors() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() or new.school_id is not distinct from old.school_id then
    return new;
  end if;
  if exists (select 1 from public.lesson_sessions x where x.teacher_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'lesson_sessions_teacher_id_fkey', table = 'instructors',
      detail = 'rows of lesson_sessions name it through teacher_id';
  end if;
  if exists (select 1 from public.lessons x where x.teacher_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'lessons_teacher_id_fkey', table = 'instructors',
      detail = 'rows of lessons name it through teacher_id';
  end if;
  if exists (select 1 from public.series x where x.theory_instructor_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'series_theory_instructor_id_fkey', table = 'instructors',
      detail = 'rows of series name it through theory_instructor_id';
  end if;
  if exists (select 1 from public.student_enrollments x where x.instructor_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'student_enrollments_instructor_id_fkey', table = 'instructors',
      detail = 'rows of student_enrollments name it through instructor_id';
  end if;
  if exists (select 1 from public.student_enrollments x where x.professor_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'student_enrollments_professor_id_fkey', table = 'instructors',
      detail = 'rows of student_enrollments name it through professor_id';
  end if;
  if exists (select 1 from public.students x where x.instructor_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'students_instructor_id_fkey', table = 'instructors',
      detail = 'rows of students name it through instructor_id';
  end if;
  if exists (select 1 from public.students x where x.professor_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'students_professor_id_fkey', table = 'instructors',
      detail = 'rows of students name it through professor_id';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_moves_instructors() OWNER TO postgres;

--
-- Name: same_school_moves_lesson_sessions(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_moves_lesson_sessions() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() or new.school_id is not distinct from old.school_id then
    return new;
  end if;
  if exists (select 1 from public.lessons x where x.session_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'lessons_session_id_fkey', table = 'lesson_sessions',
      detail = 'rows of lessons name it through session_id';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_moves_lesson_sessions() OWNER TO postgres;

--
-- Name: same_school_moves_payment_presets(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_moves_payment_presets() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() or new.school_id is not distinct from old.school_id then
    return new;
  end if;
  if exists (select 1 from public.student_invoices x where x.payment_preset_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'student_invoices_payment_preset_id_fkey', table = 'payment_presets',
      detail = 'rows of student_invoices name it through payment_preset_id';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_moves_payment_presets() OWNER TO postgres;

--
-- Name: same_school_moves_payment_schedule(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_moves_payment_schedule() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() or new.school_id is not distinct from old.school_id then
    return new;
  end if;
  if exists (select 1 from public.payment_allocations x where x.payment_schedule_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'payment_allocations_payment_schedule_id_fkey', table = 'payment_schedule',
      detail = 'rows of payment_allocations name it through payment_schedule_id';
  end if;
  if exists (select 1 from public.payments x where x.payment_schedule_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'payments_payment_schedule_id_fkey', table = 'payment_schedule',
      detail = 'rows of payments name it through payment_schedule_id';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_moves_payment_schedule() OWNER TO postgres;

--
-- Name: same_school_moves_payments(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_moves_payments() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() or new.school_id is not distinct from old.school_id then
    return new;
  end if;
  if exists (select 1 from public.payment_allocations x where x.payment_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'payment_allocations_payment_id_fkey', table = 'payments',
      detail = 'rows of payment_allocations name it through payment_id';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_moves_payments() OWNER TO postgres;

--
-- Name: same_school_moves_roles(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_moves_roles() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() or new.school_id is not distinct from old.school_id then
    return new;
  end if;
  if exists (select 1 from public.users x where x.role_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'users_role_id_fkey', table = 'roles',
      detail = 'rows of users name it through role_id';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_moves_roles() OWNER TO postgres;

--
-- Name: same_school_moves_series(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_moves_series() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() or new.school_id is not distinct from old.school_id then
    return new;
  end if;
  if exists (select 1 from public.groups x where x.series_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'groups_series_id_fkey', table = 'series',
      detail = 'rows of groups name it through series_id';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_moves_series() OWNER TO postgres;

--
-- Name: same_school_moves_student_documents(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_moves_student_documents() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() or new.school_id is not distinct from old.school_id then
    return new;
  end if;
  if exists (select 1 from public.document_enrollments x where x.document_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'document_enrollments_document_id_fkey', table = 'student_documents',
      detail = 'rows of document_enrollments name it through document_id';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_moves_student_documents() OWNER TO postgres;

--
-- Name: same_school_moves_student_enrollments(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_moves_student_enrollments() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() or new.school_id is not distinct from old.school_id then
    return new;
  end if;
  if exists (select 1 from public.document_enrollments x where x.enrollment_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'document_enrollments_enrollment_id_fkey', table = 'student_enrollments',
      detail = 'rows of document_enrollments name it through enrollment_id';
  end if;
  if exists (select 1 from public.enrollment_exams x where x.enrollment_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'enrollment_exams_enrollment_id_fkey', table = 'student_enrollments',
      detail = 'rows of enrollment_exams name it through enrollment_id';
  end if;
  if exists (select 1 from public.enrollment_files x where x.enrollment_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'enrollment_files_enrollment_id_fkey', table = 'student_enrollments',
      detail = 'rows of enrollment_files name it through enrollment_id';
  end if;
  if exists (select 1 from public.lessons x where x.enrollment_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'lessons_enrollment_id_fkey', table = 'student_enrollments',
      detail = 'rows of lessons name it through enrollment_id';
  end if;
  if exists (select 1 from public.student_group_history x where x.enrollment_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'student_group_history_enrollment_id_fkey', table = 'student_enrollments',
      detail = 'rows of student_group_history name it through enrollment_id';
  end if;
  if exists (select 1 from public.student_invoices x where x.enrollment_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'student_invoices_enrollment_id_fkey', table = 'student_enrollments',
      detail = 'rows of student_invoices name it through enrollment_id';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_moves_student_enrollments() OWNER TO postgres;

--
-- Name: same_school_moves_student_invoices(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_moves_student_invoices() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() or new.school_id is not distinct from old.school_id then
    return new;
  end if;
  if exists (select 1 from public.efactura_documents x where x.invoice_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'efactura_documents_invoice_id_fkey', table = 'student_invoices',
      detail = 'rows of efactura_documents name it through invoice_id';
  end if;
  if exists (select 1 from public.payment_schedule x where x.student_invoice_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'payment_schedule_student_invoice_id_fkey', table = 'student_invoices',
      detail = 'rows of payment_schedule name it through student_invoice_id';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_moves_student_invoices() OWNER TO postgres;

--
-- Name: same_school_moves_students(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_moves_students() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() or new.school_id is not distinct from old.school_id then
    return new;
  end if;
  if exists (select 1 from public.enrollment_exams x where x.student_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'enrollment_exams_student_id_fkey', table = 'students',
      detail = 'rows of enrollment_exams name it through student_id';
  end if;
  if exists (select 1 from public.enrollment_files x where x.student_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'enrollment_files_student_id_fkey', table = 'students',
      detail = 'rows of enrollment_files name it through student_id';
  end if;
  if exists (select 1 from public.lessons x where x.student_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'lessons_student_id_fkey', table = 'students',
      detail = 'rows of lessons name it through student_id';
  end if;
  if exists (select 1 from public.payments x where x.student_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'payments_student_id_fkey', table = 'students',
      detail = 'rows of payments name it through student_id';
  end if;
  if exists (select 1 from public.student_documents x where x.student_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'student_documents_student_id_fkey', table = 'students',
      detail = 'rows of student_documents name it through student_id';
  end if;
  if exists (select 1 from public.student_enrollments x where x.student_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'student_enrollments_student_id_fkey', table = 'students',
      detail = 'rows of student_enrollments name it through student_id';
  end if;
  if exists (select 1 from public.student_group_history x where x.student_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'student_group_history_student_id_fkey', table = 'students',
      detail = 'rows of student_group_history name it through student_id';
  end if;
  if exists (select 1 from public.student_invoices x where x.student_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'student_invoices_student_id_fkey', table = 'students',
      detail = 'rows of student_invoices name it through student_id';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_moves_students() OWNER TO postgres;

--
-- Name: same_school_moves_users(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_moves_users() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() or new.school_id is not distinct from old.school_id or new.is_super_admin then
    return new;
  end if;
  if exists (select 1 from public.audit_logs x where x.user_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'audit_logs_user_id_fkey', table = 'users',
      detail = 'rows of audit_logs name it through user_id';
  end if;
  if exists (select 1 from public.efactura_documents x where x.queued_by = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'efactura_documents_queued_by_fkey', table = 'users',
      detail = 'rows of efactura_documents name it through queued_by';
  end if;
  if exists (select 1 from public.enrollment_exams x where x.created_by = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'enrollment_exams_created_by_fkey', table = 'users',
      detail = 'rows of enrollment_exams name it through created_by';
  end if;
  if exists (select 1 from public.enrollment_exams x where x.updated_by = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'enrollment_exams_updated_by_fkey', table = 'users',
      detail = 'rows of enrollment_exams name it through updated_by';
  end if;
  if exists (select 1 from public.enrollment_files x where x.created_by = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'enrollment_files_created_by_fkey', table = 'users',
      detail = 'rows of enrollment_files name it through created_by';
  end if;
  if exists (select 1 from public.enrollment_files x where x.updated_by = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'enrollment_files_updated_by_fkey', table = 'users',
      detail = 'rows of enrollment_files name it through updated_by';
  end if;
  if exists (select 1 from public.instructors x where x.user_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'instructors_user_id_fkey', table = 'users',
      detail = 'rows of instructors name it through user_id';
  end if;
  if exists (select 1 from public.lesson_sessions x where x.created_by = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'lesson_sessions_created_by_fkey', table = 'users',
      detail = 'rows of lesson_sessions name it through created_by';
  end if;
  if exists (select 1 from public.lesson_sessions x where x.updated_by = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'lesson_sessions_updated_by_fkey', table = 'users',
      detail = 'rows of lesson_sessions name it through updated_by';
  end if;
  if exists (select 1 from public.lessons x where x.created_by = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'lessons_created_by_fkey', table = 'users',
      detail = 'rows of lessons name it through created_by';
  end if;
  if exists (select 1 from public.lessons x where x.instructor_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'lessons_instructor_id_fkey', table = 'users',
      detail = 'rows of lessons name it through instructor_id';
  end if;
  if exists (select 1 from public.lessons x where x.updated_by = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'lessons_updated_by_fkey', table = 'users',
      detail = 'rows of lessons name it through updated_by';
  end if;
  if exists (select 1 from public.payments x where x.created_by = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'payments_created_by_fkey', table = 'users',
      detail = 'rows of payments name it through created_by';
  end if;
  if exists (select 1 from public.payments x where x.voided_by = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'payments_voided_by_fkey', table = 'users',
      detail = 'rows of payments name it through voided_by';
  end if;
  if exists (select 1 from public.student_documents x where x.generated_by = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'student_documents_generated_by_fkey', table = 'users',
      detail = 'rows of student_documents name it through generated_by';
  end if;
  if exists (select 1 from public.student_enrollments x where x.created_by = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'student_enrollments_created_by_fkey', table = 'users',
      detail = 'rows of student_enrollments name it through created_by';
  end if;
  if exists (select 1 from public.student_enrollments x where x.updated_by = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'student_enrollments_updated_by_fkey', table = 'users',
      detail = 'rows of student_enrollments name it through updated_by';
  end if;
  if exists (select 1 from public.student_invoices x where x.created_by = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'student_invoices_created_by_fkey', table = 'users',
      detail = 'rows of student_invoices name it through created_by';
  end if;
  if exists (select 1 from public.students x where x.created_by = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'students_created_by_fkey', table = 'users',
      detail = 'rows of students name it through created_by';
  end if;
  if exists (select 1 from public.students x where x.updated_by = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'students_updated_by_fkey', table = 'users',
      detail = 'rows of students name it through updated_by';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_moves_users() OWNER TO postgres;

--
-- Name: same_school_moves_vehicles(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_moves_vehicles() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() or new.school_id is not distinct from old.school_id then
    return new;
  end if;
  if exists (select 1 from public.lessons x where x.vehicle_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'lessons_vehicle_id_fkey', table = 'vehicles',
      detail = 'rows of lessons name it through vehicle_id';
  end if;
  if exists (select 1 from public.student_enrollments x where x.trailer_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'student_enrollments_trailer_id_fkey', table = 'vehicles',
      detail = 'rows of student_enrollments name it through trailer_id';
  end if;
  if exists (select 1 from public.student_enrollments x where x.vehicle_id = new.id and x.school_id is distinct from new.school_id) then
    raise exception using message = 'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.', errcode = '42501', constraint = 'student_enrollments_vehicle_id_fkey', table = 'vehicles',
      detail = 'rows of student_enrollments name it through vehicle_id';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_moves_vehicles() OWNER TO postgres;

--
-- Name: same_school_references_audit_logs(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_references_audit_logs() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() then
    return new;
  end if;
  if new.user_id is not null
     and (tg_op = 'INSERT' or new.user_id is distinct from old.user_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.users r
                  where r.id = new.user_id and r.school_id is distinct from new.school_id and not r.is_super_admin) then
    raise exception using message = 'Utilizatorul nu aparține acestei școli.', errcode = '42501', constraint = 'audit_logs_user_id_fkey', table = 'audit_logs', column = 'user_id',
      detail = 'audit_logs.user_id names a row of users of another school.';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_references_audit_logs() OWNER TO postgres;

--
-- Name: same_school_references_document_enrollments(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_references_document_enrollments() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() then
    return new;
  end if;
  if new.document_id is not null
     and (tg_op = 'INSERT' or new.document_id is distinct from old.document_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.student_documents r
                  where r.id = new.document_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Documentul nu aparține acestei școli.', errcode = '42501', constraint = 'document_enrollments_document_id_fkey', table = 'document_enrollments', column = 'document_id',
      detail = 'document_enrollments.document_id names a row of student_documents of another school.';
  end if;
  if new.enrollment_id is not null
     and (tg_op = 'INSERT' or new.enrollment_id is distinct from old.enrollment_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.student_enrollments r
                  where r.id = new.enrollment_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Înscrierea nu aparține acestei școli.', errcode = '42501', constraint = 'document_enrollments_enrollment_id_fkey', table = 'document_enrollments', column = 'enrollment_id',
      detail = 'document_enrollments.enrollment_id names a row of student_enrollments of another school.';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_references_document_enrollments() OWNER TO postgres;

--
-- Name: same_school_references_efactura_documents(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_references_efactura_documents() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() then
    return new;
  end if;
  if new.invoice_id is not null
     and (tg_op = 'INSERT' or new.invoice_id is distinct from old.invoice_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.student_invoices r
                  where r.id = new.invoice_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Factura nu aparține acestei școli.', errcode = '42501', constraint = 'efactura_documents_invoice_id_fkey', table = 'efactura_documents', column = 'invoice_id',
      detail = 'efactura_documents.invoice_id names a row of student_invoices of another school.';
  end if;
  if new.queued_by is not null
     and (tg_op = 'INSERT' or new.queued_by is distinct from old.queued_by or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.users r
                  where r.id = new.queued_by and r.school_id is distinct from new.school_id and not r.is_super_admin) then
    raise exception using message = 'Utilizatorul nu aparține acestei școli.', errcode = '42501', constraint = 'efactura_documents_queued_by_fkey', table = 'efactura_documents', column = 'queued_by',
      detail = 'efactura_documents.queued_by names a row of users of another school.';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_references_efactura_documents() OWNER TO postgres;

--
-- Name: same_school_references_enrollment_exams(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_references_enrollment_exams() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() then
    return new;
  end if;
  if new.created_by is not null
     and (tg_op = 'INSERT' or new.created_by is distinct from old.created_by or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.users r
                  where r.id = new.created_by and r.school_id is distinct from new.school_id and not r.is_super_admin) then
    raise exception using message = 'Utilizatorul nu aparține acestei școli.', errcode = '42501', constraint = 'enrollment_exams_created_by_fkey', table = 'enrollment_exams', column = 'created_by',
      detail = 'enrollment_exams.created_by names a row of users of another school.';
  end if;
  if new.enrollment_id is not null
     and (tg_op = 'INSERT' or new.enrollment_id is distinct from old.enrollment_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.student_enrollments r
                  where r.id = new.enrollment_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Înscrierea nu aparține acestei școli.', errcode = '42501', constraint = 'enrollment_exams_enrollment_id_fkey', table = 'enrollment_exams', column = 'enrollment_id',
      detail = 'enrollment_exams.enrollment_id names a row of student_enrollments of another school.';
  end if;
  if new.student_id is not null
     and (tg_op = 'INSERT' or new.student_id is distinct from old.student_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.students r
                  where r.id = new.student_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Cursantul nu aparține acestei școli.', errcode = '42501', constraint = 'enrollment_exams_student_id_fkey', table = 'enrollment_exams', column = 'student_id',
      detail = 'enrollment_exams.student_id names a row of students of another school.';
  end if;
  if new.updated_by is not null
     and (tg_op = 'INSERT' or new.updated_by is distinct from old.updated_by or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.users r
                  where r.id = new.updated_by and r.school_id is distinct from new.school_id and not r.is_super_admin) then
    raise exception using message = 'Utilizatorul nu aparține acestei școli.', errcode = '42501', constraint = 'enrollment_exams_updated_by_fkey', table = 'enrollment_exams', column = 'updated_by',
      detail = 'enrollment_exams.updated_by names a row of users of another school.';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_references_enrollment_exams() OWNER TO postgres;

--
-- Name: same_school_references_enrollment_files(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_references_enrollment_files() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() then
    return new;
  end if;
  if new.created_by is not null
     and (tg_op = 'INSERT' or new.created_by is distinct from old.created_by or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.users r
                  where r.id = new.created_by and r.school_id is distinct from new.school_id and not r.is_super_admin) then
    raise exception using message = 'Utilizatorul nu aparține acestei școli.', errcode = '42501', constraint = 'enrollment_files_created_by_fkey', table = 'enrollment_files', column = 'created_by',
      detail = 'enrollment_files.created_by names a row of users of another school.';
  end if;
  if new.enrollment_id is not null
     and (tg_op = 'INSERT' or new.enrollment_id is distinct from old.enrollment_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.student_enrollments r
                  where r.id = new.enrollment_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Înscrierea nu aparține acestei școli.', errcode = '42501', constraint = 'enrollment_files_enrollment_id_fkey', table = 'enrollment_files', column = 'enrollment_id',
      detail = 'enrollment_files.enrollment_id names a row of student_enrollments of another school.';
  end if;
  if new.student_id is not null
     and (tg_op = 'INSERT' or new.student_id is distinct from old.student_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.students r
                  where r.id = new.student_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Cursantul nu aparține acestei școli.', errcode = '42501', constraint = 'enrollment_files_student_id_fkey', table = 'enrollment_files', column = 'student_id',
      detail = 'enrollment_files.student_id names a row of students of another school.';
  end if;
  if new.updated_by is not null
     and (tg_op = 'INSERT' or new.updated_by is distinct from old.updated_by or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.users r
                  where r.id = new.updated_by and r.school_id is distinct from new.school_id and not r.is_super_admin) then
    raise exception using message = 'Utilizatorul nu aparține acestei școli.', errcode = '42501', constraint = 'enrollment_files_updated_by_fkey', table = 'enrollment_files', column = 'updated_by',
      detail = 'enrollment_files.updated_by names a row of users of another school.';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_references_enrollment_files() OWNER TO postgres;

--
-- Name: same_school_references_groups(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_references_groups() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() then
    return new;
  end if;
  if new.series_id is not null
     and (tg_op = 'INSERT' or new.series_id is distinct from old.series_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.series r
                  where r.id = new.series_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Seria nu aparține acestei școli.', errcode = '42501', constraint = 'groups_series_id_fkey', table = 'groups', column = 'series_id',
      detail = 'groups.series_id names a row of series of another school.';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_references_groups() OWNER TO postgres;

--
-- Name: same_school_references_instructors(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_references_instructors() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() then
    return new;
  end if;
  if new.user_id is not null
     and (tg_op = 'INSERT' or new.user_id is distinct from old.user_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.users r
                  where r.id = new.user_id and r.school_id is distinct from new.school_id and not r.is_super_admin) then
    raise exception using message = 'Utilizatorul nu aparține acestei școli.', errcode = '42501', constraint = 'instructors_user_id_fkey', table = 'instructors', column = 'user_id',
      detail = 'instructors.user_id names a row of users of another school.';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_references_instructors() OWNER TO postgres;

--
-- Name: same_school_references_lesson_sessions(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_references_lesson_sessions() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() then
    return new;
  end if;
  if new.created_by is not null
     and (tg_op = 'INSERT' or new.created_by is distinct from old.created_by or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.users r
                  where r.id = new.created_by and r.school_id is distinct from new.school_id and not r.is_super_admin) then
    raise exception using message = 'Utilizatorul nu aparține acestei școli.', errcode = '42501', constraint = 'lesson_sessions_created_by_fkey', table = 'lesson_sessions', column = 'created_by',
      detail = 'lesson_sessions.created_by names a row of users of another school.';
  end if;
  if new.group_id is not null
     and (tg_op = 'INSERT' or new.group_id is distinct from old.group_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.groups r
                  where r.id = new.group_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Grupa nu aparține acestei școli.', errcode = '42501', constraint = 'lesson_sessions_group_id_fkey', table = 'lesson_sessions', column = 'group_id',
      detail = 'lesson_sessions.group_id names a row of groups of another school.';
  end if;
  if new.teacher_id is not null
     and (tg_op = 'INSERT' or new.teacher_id is distinct from old.teacher_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.instructors r
                  where r.id = new.teacher_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Instructorul nu aparține acestei școli.', errcode = '42501', constraint = 'lesson_sessions_teacher_id_fkey', table = 'lesson_sessions', column = 'teacher_id',
      detail = 'lesson_sessions.teacher_id names a row of instructors of another school.';
  end if;
  if new.updated_by is not null
     and (tg_op = 'INSERT' or new.updated_by is distinct from old.updated_by or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.users r
                  where r.id = new.updated_by and r.school_id is distinct from new.school_id and not r.is_super_admin) then
    raise exception using message = 'Utilizatorul nu aparține acestei școli.', errcode = '42501', constraint = 'lesson_sessions_updated_by_fkey', table = 'lesson_sessions', column = 'updated_by',
      detail = 'lesson_sessions.updated_by names a row of users of another school.';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_references_lesson_sessions() OWNER TO postgres;

--
-- Name: same_school_references_lessons(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_references_lessons() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() then
    return new;
  end if;
  if new.created_by is not null
     and (tg_op = 'INSERT' or new.created_by is distinct from old.created_by or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.users r
                  where r.id = new.created_by and r.school_id is distinct from new.school_id and not r.is_super_admin) then
    raise exception using message = 'Utilizatorul nu aparține acestei școli.', errcode = '42501', constraint = 'lessons_created_by_fkey', table = 'lessons', column = 'created_by',
      detail = 'lessons.created_by names a row of users of another school.';
  end if;
  if new.enrollment_id is not null
     and (tg_op = 'INSERT' or new.enrollment_id is distinct from old.enrollment_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.student_enrollments r
                  where r.id = new.enrollment_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Înscrierea nu aparține acestei școli.', errcode = '42501', constraint = 'lessons_enrollment_id_fkey', table = 'lessons', column = 'enrollment_id',
      detail = 'lessons.enrollment_id names a row of student_enrollments of another school.';
  end if;
  if new.instructor_id is not null
     and (tg_op = 'INSERT' or new.instructor_id is distinct from old.instructor_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.users r
                  where r.id = new.instructor_id and r.school_id is distinct from new.school_id and not r.is_super_admin) then
    raise exception using message = 'Utilizatorul nu aparține acestei școli.', errcode = '42501', constraint = 'lessons_instructor_id_fkey', table = 'lessons', column = 'instructor_id',
      detail = 'lessons.instructor_id names a row of users of another school.';
  end if;
  if new.session_id is not null
     and (tg_op = 'INSERT' or new.session_id is distinct from old.session_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.lesson_sessions r
                  where r.id = new.session_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Lecția de teorie a grupei nu aparține acestei școli.', errcode = '42501', constraint = 'lessons_session_id_fkey', table = 'lessons', column = 'session_id',
      detail = 'lessons.session_id names a row of lesson_sessions of another school.';
  end if;
  if new.student_id is not null
     and (tg_op = 'INSERT' or new.student_id is distinct from old.student_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.students r
                  where r.id = new.student_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Cursantul nu aparține acestei școli.', errcode = '42501', constraint = 'lessons_student_id_fkey', table = 'lessons', column = 'student_id',
      detail = 'lessons.student_id names a row of students of another school.';
  end if;
  if new.teacher_id is not null
     and (tg_op = 'INSERT' or new.teacher_id is distinct from old.teacher_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.instructors r
                  where r.id = new.teacher_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Instructorul nu aparține acestei școli.', errcode = '42501', constraint = 'lessons_teacher_id_fkey', table = 'lessons', column = 'teacher_id',
      detail = 'lessons.teacher_id names a row of instructors of another school.';
  end if;
  if new.updated_by is not null
     and (tg_op = 'INSERT' or new.updated_by is distinct from old.updated_by or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.users r
                  where r.id = new.updated_by and r.school_id is distinct from new.school_id and not r.is_super_admin) then
    raise exception using message = 'Utilizatorul nu aparține acestei școli.', errcode = '42501', constraint = 'lessons_updated_by_fkey', table = 'lessons', column = 'updated_by',
      detail = 'lessons.updated_by names a row of users of another school.';
  end if;
  if new.vehicle_id is not null
     and (tg_op = 'INSERT' or new.vehicle_id is distinct from old.vehicle_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.vehicles r
                  where r.id = new.vehicle_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Vehiculul nu aparține acestei școli.', errcode = '42501', constraint = 'lessons_vehicle_id_fkey', table = 'lessons', column = 'vehicle_id',
      detail = 'lessons.vehicle_id names a row of vehicles of another school.';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_references_lessons() OWNER TO postgres;

--
-- Name: same_school_references_payment_allocations(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_references_payment_allocations() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() then
    return new;
  end if;
  if new.payment_id is not null
     and (tg_op = 'INSERT' or new.payment_id is distinct from old.payment_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.payments r
                  where r.id = new.payment_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Plata nu aparține acestei școli.', errcode = '42501', constraint = 'payment_allocations_payment_id_fkey', table = 'payment_allocations', column = 'payment_id',
      detail = 'payment_allocations.payment_id names a row of payments of another school.';
  end if;
  if new.payment_schedule_id is not null
     and (tg_op = 'INSERT' or new.payment_schedule_id is distinct from old.payment_schedule_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.payment_schedule r
                  where r.id = new.payment_schedule_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Rata nu aparține acestei școli.', errcode = '42501', constraint = 'payment_allocations_payment_schedule_id_fkey', table = 'payment_allocations', column = 'payment_schedule_id',
      detail = 'payment_allocations.payment_schedule_id names a row of payment_schedule of another school.';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_references_payment_allocations() OWNER TO postgres;

--
-- Name: same_school_references_payment_schedule(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_references_payment_schedule() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() then
    return new;
  end if;
  if new.student_invoice_id is not null
     and (tg_op = 'INSERT' or new.student_invoice_id is distinct from old.student_invoice_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.student_invoices r
                  where r.id = new.student_invoice_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Factura nu aparține acestei școli.', errcode = '42501', constraint = 'payment_schedule_student_invoice_id_fkey', table = 'payment_schedule', column = 'student_invoice_id',
      detail = 'payment_schedule.student_invoice_id names a row of student_invoices of another school.';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_references_payment_schedule() OWNER TO postgres;

--
-- Name: same_school_references_payments(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_references_payments() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() then
    return new;
  end if;
  if new.created_by is not null
     and (tg_op = 'INSERT' or new.created_by is distinct from old.created_by or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.users r
                  where r.id = new.created_by and r.school_id is distinct from new.school_id and not r.is_super_admin) then
    raise exception using message = 'Utilizatorul nu aparține acestei școli.', errcode = '42501', constraint = 'payments_created_by_fkey', table = 'payments', column = 'created_by',
      detail = 'payments.created_by names a row of users of another school.';
  end if;
  if new.payment_schedule_id is not null
     and (tg_op = 'INSERT' or new.payment_schedule_id is distinct from old.payment_schedule_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.payment_schedule r
                  where r.id = new.payment_schedule_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Rata nu aparține acestei școli.', errcode = '42501', constraint = 'payments_payment_schedule_id_fkey', table = 'payments', column = 'payment_schedule_id',
      detail = 'payments.payment_schedule_id names a row of payment_schedule of another school.';
  end if;
  if new.student_id is not null
     and (tg_op = 'INSERT' or new.student_id is distinct from old.student_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.students r
                  where r.id = new.student_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Cursantul nu aparține acestei școli.', errcode = '42501', constraint = 'payments_student_id_fkey', table = 'payments', column = 'student_id',
      detail = 'payments.student_id names a row of students of another school.';
  end if;
  if new.voided_by is not null
     and (tg_op = 'INSERT' or new.voided_by is distinct from old.voided_by or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.users r
                  where r.id = new.voided_by and r.school_id is distinct from new.school_id and not r.is_super_admin) then
    raise exception using message = 'Utilizatorul nu aparține acestei școli.', errcode = '42501', constraint = 'payments_voided_by_fkey', table = 'payments', column = 'voided_by',
      detail = 'payments.voided_by names a row of users of another school.';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_references_payments() OWNER TO postgres;

--
-- Name: same_school_references_series(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_references_series() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() then
    return new;
  end if;
  if new.theory_instructor_id is not null
     and (tg_op = 'INSERT' or new.theory_instructor_id is distinct from old.theory_instructor_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.instructors r
                  where r.id = new.theory_instructor_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Instructorul nu aparține acestei școli.', errcode = '42501', constraint = 'series_theory_instructor_id_fkey', table = 'series', column = 'theory_instructor_id',
      detail = 'series.theory_instructor_id names a row of instructors of another school.';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_references_series() OWNER TO postgres;

--
-- Name: same_school_references_student_documents(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_references_student_documents() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() then
    return new;
  end if;
  if new.generated_by is not null
     and (tg_op = 'INSERT' or new.generated_by is distinct from old.generated_by or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.users r
                  where r.id = new.generated_by and r.school_id is distinct from new.school_id and not r.is_super_admin) then
    raise exception using message = 'Utilizatorul nu aparține acestei școli.', errcode = '42501', constraint = 'student_documents_generated_by_fkey', table = 'student_documents', column = 'generated_by',
      detail = 'student_documents.generated_by names a row of users of another school.';
  end if;
  if new.student_id is not null
     and (tg_op = 'INSERT' or new.student_id is distinct from old.student_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.students r
                  where r.id = new.student_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Cursantul nu aparține acestei școli.', errcode = '42501', constraint = 'student_documents_student_id_fkey', table = 'student_documents', column = 'student_id',
      detail = 'student_documents.student_id names a row of students of another school.';
  end if;
  if new.template_id is not null
     and (tg_op = 'INSERT' or new.template_id is distinct from old.template_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.document_templates r
                  where r.id = new.template_id and r.school_id is distinct from new.school_id and r.school_id is not null) then
    raise exception using message = 'Șablonul de document nu aparține acestei școli.', errcode = '42501', constraint = 'student_documents_template_id_fkey', table = 'student_documents', column = 'template_id',
      detail = 'student_documents.template_id names a row of document_templates of another school.';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_references_student_documents() OWNER TO postgres;

--
-- Name: same_school_references_student_enrollments(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_references_student_enrollments() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() then
    return new;
  end if;
  if new.category_id is not null
     and (tg_op = 'INSERT' or new.category_id is distinct from old.category_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.categories r
                  where r.id = new.category_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Categoria nu aparține acestei școli.', errcode = '42501', constraint = 'student_enrollments_category_id_fkey', table = 'student_enrollments', column = 'category_id',
      detail = 'student_enrollments.category_id names a row of categories of another school.';
  end if;
  if new.created_by is not null
     and (tg_op = 'INSERT' or new.created_by is distinct from old.created_by or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.users r
                  where r.id = new.created_by and r.school_id is distinct from new.school_id and not r.is_super_admin) then
    raise exception using message = 'Utilizatorul nu aparține acestei școli.', errcode = '42501', constraint = 'student_enrollments_created_by_fkey', table = 'student_enrollments', column = 'created_by',
      detail = 'student_enrollments.created_by names a row of users of another school.';
  end if;
  if new.group_id is not null
     and (tg_op = 'INSERT' or new.group_id is distinct from old.group_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.groups r
                  where r.id = new.group_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Grupa nu aparține acestei școli.', errcode = '42501', constraint = 'student_enrollments_group_id_fkey', table = 'student_enrollments', column = 'group_id',
      detail = 'student_enrollments.group_id names a row of groups of another school.';
  end if;
  if new.instructor_id is not null
     and (tg_op = 'INSERT' or new.instructor_id is distinct from old.instructor_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.instructors r
                  where r.id = new.instructor_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Instructorul nu aparține acestei școli.', errcode = '42501', constraint = 'student_enrollments_instructor_id_fkey', table = 'student_enrollments', column = 'instructor_id',
      detail = 'student_enrollments.instructor_id names a row of instructors of another school.';
  end if;
  if new.professor_id is not null
     and (tg_op = 'INSERT' or new.professor_id is distinct from old.professor_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.instructors r
                  where r.id = new.professor_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Instructorul nu aparține acestei școli.', errcode = '42501', constraint = 'student_enrollments_professor_id_fkey', table = 'student_enrollments', column = 'professor_id',
      detail = 'student_enrollments.professor_id names a row of instructors of another school.';
  end if;
  if new.student_id is not null
     and (tg_op = 'INSERT' or new.student_id is distinct from old.student_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.students r
                  where r.id = new.student_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Cursantul nu aparține acestei școli.', errcode = '42501', constraint = 'student_enrollments_student_id_fkey', table = 'student_enrollments', column = 'student_id',
      detail = 'student_enrollments.student_id names a row of students of another school.';
  end if;
  if new.trailer_id is not null
     and (tg_op = 'INSERT' or new.trailer_id is distinct from old.trailer_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.vehicles r
                  where r.id = new.trailer_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Vehiculul nu aparține acestei școli.', errcode = '42501', constraint = 'student_enrollments_trailer_id_fkey', table = 'student_enrollments', column = 'trailer_id',
      detail = 'student_enrollments.trailer_id names a row of vehicles of another school.';
  end if;
  if new.updated_by is not null
     and (tg_op = 'INSERT' or new.updated_by is distinct from old.updated_by or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.users r
                  where r.id = new.updated_by and r.school_id is distinct from new.school_id and not r.is_super_admin) then
    raise exception using message = 'Utilizatorul nu aparține acestei școli.', errcode = '42501', constraint = 'student_enrollments_updated_by_fkey', table = 'student_enrollments', column = 'updated_by',
      detail = 'student_enrollments.updated_by names a row of users of another school.';
  end if;
  if new.vehicle_id is not null
     and (tg_op = 'INSERT' or new.vehicle_id is distinct from old.vehicle_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.vehicles r
                  where r.id = new.vehicle_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Vehiculul nu aparține acestei școli.', errcode = '42501', constraint = 'student_enrollments_vehicle_id_fkey', table = 'student_enrollments', column = 'vehicle_id',
      detail = 'student_enrollments.vehicle_id names a row of vehicles of another school.';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_references_student_enrollments() OWNER TO postgres;

--
-- Name: same_school_references_student_group_history(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_references_student_group_history() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() then
    return new;
  end if;
  if new.enrollment_id is not null
     and (tg_op = 'INSERT' or new.enrollment_id is distinct from old.enrollment_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.student_enrollments r
                  where r.id = new.enrollment_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Înscrierea nu aparține acestei școli.', errcode = '42501', constraint = 'student_group_history_enrollment_id_fkey', table = 'student_group_history', column = 'enrollment_id',
      detail = 'student_group_history.enrollment_id names a row of student_enrollments of another school.';
  end if;
  if new.group_id is not null
     and (tg_op = 'INSERT' or new.group_id is distinct from old.group_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.groups r
                  where r.id = new.group_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Grupa nu aparține acestei școli.', errcode = '42501', constraint = 'student_group_history_group_id_fkey', table = 'student_group_history', column = 'group_id',
      detail = 'student_group_history.group_id names a row of groups of another school.';
  end if;
  if new.student_id is not null
     and (tg_op = 'INSERT' or new.student_id is distinct from old.student_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.students r
                  where r.id = new.student_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Cursantul nu aparține acestei școli.', errcode = '42501', constraint = 'student_group_history_student_id_fkey', table = 'student_group_history', column = 'student_id',
      detail = 'student_group_history.student_id names a row of students of another school.';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_references_student_group_history() OWNER TO postgres;

--
-- Name: same_school_references_student_invoices(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_references_student_invoices() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() then
    return new;
  end if;
  if new.created_by is not null
     and (tg_op = 'INSERT' or new.created_by is distinct from old.created_by or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.users r
                  where r.id = new.created_by and r.school_id is distinct from new.school_id and not r.is_super_admin) then
    raise exception using message = 'Utilizatorul nu aparține acestei școli.', errcode = '42501', constraint = 'student_invoices_created_by_fkey', table = 'student_invoices', column = 'created_by',
      detail = 'student_invoices.created_by names a row of users of another school.';
  end if;
  if new.enrollment_id is not null
     and (tg_op = 'INSERT' or new.enrollment_id is distinct from old.enrollment_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.student_enrollments r
                  where r.id = new.enrollment_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Înscrierea nu aparține acestei școli.', errcode = '42501', constraint = 'student_invoices_enrollment_id_fkey', table = 'student_invoices', column = 'enrollment_id',
      detail = 'student_invoices.enrollment_id names a row of student_enrollments of another school.';
  end if;
  if new.payment_preset_id is not null
     and (tg_op = 'INSERT' or new.payment_preset_id is distinct from old.payment_preset_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.payment_presets r
                  where r.id = new.payment_preset_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Structura de plată nu aparține acestei școli.', errcode = '42501', constraint = 'student_invoices_payment_preset_id_fkey', table = 'student_invoices', column = 'payment_preset_id',
      detail = 'student_invoices.payment_preset_id names a row of payment_presets of another school.';
  end if;
  if new.student_id is not null
     and (tg_op = 'INSERT' or new.student_id is distinct from old.student_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.students r
                  where r.id = new.student_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Cursantul nu aparține acestei școli.', errcode = '42501', constraint = 'student_invoices_student_id_fkey', table = 'student_invoices', column = 'student_id',
      detail = 'student_invoices.student_id names a row of students of another school.';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_references_student_invoices() OWNER TO postgres;

--
-- Name: same_school_references_students(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_references_students() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() then
    return new;
  end if;
  if new.category_id is not null
     and (tg_op = 'INSERT' or new.category_id is distinct from old.category_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.categories r
                  where r.id = new.category_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Categoria nu aparține acestei școli.', errcode = '42501', constraint = 'students_category_id_fkey', table = 'students', column = 'category_id',
      detail = 'students.category_id names a row of categories of another school.';
  end if;
  if new.created_by is not null
     and (tg_op = 'INSERT' or new.created_by is distinct from old.created_by or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.users r
                  where r.id = new.created_by and r.school_id is distinct from new.school_id and not r.is_super_admin) then
    raise exception using message = 'Utilizatorul nu aparține acestei școli.', errcode = '42501', constraint = 'students_created_by_fkey', table = 'students', column = 'created_by',
      detail = 'students.created_by names a row of users of another school.';
  end if;
  if new.group_id is not null
     and (tg_op = 'INSERT' or new.group_id is distinct from old.group_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.groups r
                  where r.id = new.group_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Grupa nu aparține acestei școli.', errcode = '42501', constraint = 'students_group_id_fkey', table = 'students', column = 'group_id',
      detail = 'students.group_id names a row of groups of another school.';
  end if;
  if new.instructor_id is not null
     and (tg_op = 'INSERT' or new.instructor_id is distinct from old.instructor_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.instructors r
                  where r.id = new.instructor_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Instructorul nu aparține acestei școli.', errcode = '42501', constraint = 'students_instructor_id_fkey', table = 'students', column = 'instructor_id',
      detail = 'students.instructor_id names a row of instructors of another school.';
  end if;
  if new.professor_id is not null
     and (tg_op = 'INSERT' or new.professor_id is distinct from old.professor_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.instructors r
                  where r.id = new.professor_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Instructorul nu aparține acestei școli.', errcode = '42501', constraint = 'students_professor_id_fkey', table = 'students', column = 'professor_id',
      detail = 'students.professor_id names a row of instructors of another school.';
  end if;
  if new.updated_by is not null
     and (tg_op = 'INSERT' or new.updated_by is distinct from old.updated_by or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.users r
                  where r.id = new.updated_by and r.school_id is distinct from new.school_id and not r.is_super_admin) then
    raise exception using message = 'Utilizatorul nu aparține acestei școli.', errcode = '42501', constraint = 'students_updated_by_fkey', table = 'students', column = 'updated_by',
      detail = 'students.updated_by names a row of users of another school.';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_references_students() OWNER TO postgres;

--
-- Name: same_school_references_template_category_restrictions(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_references_template_category_restrictions() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() then
    return new;
  end if;
  if new.category_id is not null
     and (tg_op = 'INSERT' or new.category_id is distinct from old.category_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.categories r
                  where r.id = new.category_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Categoria nu aparține acestei școli.', errcode = '42501', constraint = 'template_category_restrictions_category_id_fkey', table = 'template_category_restrictions', column = 'category_id',
      detail = 'template_category_restrictions.category_id names a row of categories of another school.';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_references_template_category_restrictions() OWNER TO postgres;

--
-- Name: same_school_references_users(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.same_school_references_users() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not private.same_school_checks_apply() then
    return new;
  end if;
  if new.role_id is not null
     and (tg_op = 'INSERT' or new.role_id is distinct from old.role_id or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.roles r
                  where r.id = new.role_id and r.school_id is distinct from new.school_id) then
    raise exception using message = 'Rolul nu aparține acestei școli.', errcode = '42501', constraint = 'users_role_id_fkey', table = 'users', column = 'role_id',
      detail = 'users.role_id names a row of roles of another school.';
  end if;
  return new;
end
$$;

ALTER FUNCTION private.same_school_references_users() OWNER TO postgres;

--
-- Name: schools; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.schools (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    name text NOT NULL COLLATE public.romanian,
    cui text,
    reg_com text,
    address text,
    city text,
    county text,
    phone text,
    email text,
    authorization_number text,
    director_name text,
    manager_name text,
    secretary_name text,
    logo_url text,
    director_signature_url text,
    manager_signature_url text,
    secretary_signature_url text,
    school_stamp_url text,
    settings jsonb,
    last_update_check timestamp with time zone,
    current_app_version text,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    deleted_at timestamp with time zone,
    vat_payer boolean DEFAULT false NOT NULL,
    vat_rate numeric(5,2) DEFAULT 21 NOT NULL,
    vat_exemption_category text,
    vat_exemption_reason text,
    iban text,
    bank_name text,
    sector smallint,
    invoice_buyer_cnp boolean DEFAULT true NOT NULL,
    CONSTRAINT schools_sector_known CHECK (((sector IS NULL) OR ((sector >= 1) AND (sector <= 6)))),
    CONSTRAINT schools_vat_exemption_category_known CHECK (((vat_exemption_category IS NULL) OR (vat_exemption_category = ANY (ARRAY['E'::text, 'O'::text])))),
    CONSTRAINT schools_vat_rate_within_range CHECK (((vat_rate > (0)::numeric) AND (vat_rate < (100)::numeric)))
);

ALTER TABLE public.schools OWNER TO postgres;

--
-- Name: school_admin_field_changed(public.schools, public.schools); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.school_admin_field_changed(p_new public.schools, p_old public.schools) RETURNS TABLE(field text, message text)
    LANGUAGE sql IMMUTABLE
    SET search_path TO ''
    AS $$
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

ALTER FUNCTION private.school_admin_field_changed(p_new public.schools, p_old public.schools) OWNER TO postgres;

--
-- Name: school_row_noun(text); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.school_row_noun(p_table text) RETURNS text
    LANGUAGE sql IMMUTABLE
    SET search_path TO ''
    AS $$
  select case p_table
    when 'students' then 'Cursantul'
    when 'student_enrollments' then 'Înscrierea'
    when 'categories' then 'Categoria'
    when 'series' then 'Seria'
    when 'groups' then 'Grupa'
    when 'student_group_history' then 'Istoricul grupei'
    when 'instructors' then 'Instructorul'
    when 'vehicles' then 'Vehiculul'
    when 'payment_presets' then 'Structura de plată'
    when 'student_invoices' then 'Factura'
    when 'payment_schedule' then 'Rata'
    when 'payments' then 'Plata'
    when 'payment_allocations' then 'Repartizarea plății'
    when 'student_documents' then 'Documentul'
    when 'document_templates' then 'Șablonul de document'
    when 'lessons' then 'Lecția'
    when 'lesson_sessions' then 'Lecția de teorie a grupei'
    when 'users' then 'Utilizatorul'
    when 'roles' then 'Rolul'
    else 'Înregistrarea din ' || p_table
  end
$$;

ALTER FUNCTION private.school_row_noun(p_table text) OWNER TO postgres;

--
-- Name: school_time(timestamp with time zone); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.school_time(p_at timestamp with time zone) RETURNS timestamp without time zone
    LANGUAGE sql STABLE PARALLEL SAFE
    AS $$
  select p_at at time zone 'Europe/Bucharest'
$$;

ALTER FUNCTION private.school_time(p_at timestamp with time zone) OWNER TO postgres;

--
-- Name: schools_fiscal_data_valid(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.schools_fiscal_data_valid() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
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

ALTER FUNCTION private.schools_fiscal_data_valid() OWNER TO postgres;

--
-- Name: schools_texts_within_limits(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.schools_texts_within_limits() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO 'pg_catalog', 'public'
    AS $$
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

ALTER FUNCTION private.schools_texts_within_limits() OWNER TO postgres;

--
-- Name: schools_without_admin(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.schools_without_admin() RETURNS TABLE(school uuid, name text)
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select s.id, s.name from public.schools s
   where s.deleted_at is null
     and not exists (select 1 from public.users u
                      where u.school_id = s.id
                        and private.is_live_school_admin(u.school_id, u.role_id, u.deleted_at, u.is_super_admin))
   order by s.created_at, s.id
$$;

ALTER FUNCTION private.schools_without_admin() OWNER TO postgres;

--
-- Name: sql_in_list(text[]); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.sql_in_list(p_keys text[]) RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$
  select 'in (' || string_agg(quote_literal(k), ', ' order by n) || ')' from unnest(p_keys) with ordinality u (k, n)
$$;

ALTER FUNCTION private.sql_in_list(p_keys text[]) OWNER TO postgres;

--
-- Name: student_report_enrolment(uuid, uuid, date, date, text, uuid); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.student_report_enrolment(p_school_id uuid, p_student_id uuid, p_date_from date, p_date_to date, p_status text, p_category_id uuid) RETURNS TABLE(category_id uuid, enrollment_date date, status text)
    LANGUAGE sql STABLE
    AS $$
  select e.category_id, e.enrollment_date, e.status
    from public.student_enrollments e
   where e.student_id = p_student_id and e.school_id = p_school_id and e.deleted_at is null
     and (p_date_from is null or e.enrollment_date >= p_date_from)
     and (p_date_to is null or e.enrollment_date <= p_date_to)
     and (p_status is null or e.status = p_status)
     and (p_category_id is null or e.category_id = p_category_id)
   order by e.created_at, e.id
   limit 1
$$;

ALTER FUNCTION private.student_report_enrolment(p_school_id uuid, p_student_id uuid, p_date_from date, p_date_to date, p_status text, p_category_id uuid) OWNER TO postgres;

--
-- Name: students_medical_validity(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.students_medical_validity() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
  if new.medical_certificate_date is not null and new.medical_certificate_valid_until is null then
    new.medical_certificate_valid_until := (new.medical_certificate_date + interval '1 year')::date;
  end if;
  return new;
end
$$;

ALTER FUNCTION private.students_medical_validity() OWNER TO postgres;

--
-- Name: students_search_name(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.students_search_name() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO 'pg_catalog', 'public'
    AS $$
begin
  new.search_name := lower(translate(
    btrim(new.first_name) || ' ' || btrim(new.last_name) || '|' || btrim(new.last_name) || ' ' || btrim(new.first_name),
    'ăâîșşțţĂÂÎȘŞȚŢ', 'aaissttAAISSTT'));
  return new;
end
$$;

ALTER FUNCTION private.students_search_name() OWNER TO postgres;

--
-- Name: texts_without_xml_forbidden_characters(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.texts_without_xml_forbidden_characters() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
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

ALTER FUNCTION private.texts_without_xml_forbidden_characters() OWNER TO postgres;

--
-- Name: today(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.today() RETURNS date
    LANGUAGE sql STABLE
    SET search_path TO ''
    AS $$
  select private.school_time(now())::date
$$;

ALTER FUNCTION private.today() OWNER TO postgres;

--
-- Name: track_group_history(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.track_group_history() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  old_group uuid := case when tg_op = 'UPDATE' and old.deleted_at is null then old.group_id end;
  new_group uuid := case when new.deleted_at is null then new.group_id end;
begin
  if old_group is not distinct from new_group
     and (tg_op = 'INSERT' or old.student_id = new.student_id) then
    return new;
  end if;
  if old_group is not null then
    update public.student_group_history
       set left_at = now()
     where enrollment_id = new.id and group_id = old_group and school_id = old.school_id and left_at is null;
  end if;
  if new_group is not null then
    insert into public.student_group_history (school_id, student_id, group_id, enrollment_id)
    values (new.school_id, new.student_id, new_group, new.id);
  end if;
  return new;
end
$$;

ALTER FUNCTION private.track_group_history() OWNER TO postgres;

--
-- Name: training_rule_number(jsonb, text, numeric, numeric, numeric); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.training_rule_number(p_settings jsonb, p_key text, p_default numeric, p_min numeric, p_max numeric) RETURNS numeric
    LANGUAGE sql IMMUTABLE
    SET search_path TO ''
    AS $_$
  select case
    when jsonb_typeof(p_settings -> 'training_rules' -> p_key) = 'number'
         and (p_settings -> 'training_rules' ->> p_key)::numeric between p_min and p_max
      then (p_settings -> 'training_rules' ->> p_key)::numeric
    when jsonb_typeof(p_settings -> 'training_rules' -> p_key) = 'string'
         and btrim(p_settings -> 'training_rules' ->> p_key) ~ '^[0-9]{1,4}([.,][0-9]{1,2})?$'
         and replace(btrim(p_settings -> 'training_rules' ->> p_key), ',', '.')::numeric between p_min and p_max
      then replace(btrim(p_settings -> 'training_rules' ->> p_key), ',', '.')::numeric
    else p_default
  end
$_$;

ALTER FUNCTION private.training_rule_number(p_settings jsonb, p_key text, p_default numeric, p_min numeric, p_max numeric) OWNER TO postgres;

--
-- Name: training_rule_on(jsonb, text); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.training_rule_on(p_settings jsonb, p_key text) RETURNS boolean
    LANGUAGE sql IMMUTABLE
    SET search_path TO ''
    AS $$
  select coalesce((p_settings -> 'training_rules' -> p_key) <> 'false'::jsonb, true)
$$;

ALTER FUNCTION private.training_rule_on(p_settings jsonb, p_key text) OWNER TO postgres;

--
-- Name: vat_share(numeric, numeric); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.vat_share(p_gross numeric, p_rate numeric) RETURNS numeric
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$
  select case when coalesce(p_rate, 0) = 0 then 0::numeric(12, 2)
              else round(p_gross * p_rate / (100 + p_rate), 2) end
$$;

ALTER FUNCTION private.vat_share(p_gross numeric, p_rate numeric) OWNER TO postgres;

--
-- Name: xml_forbidden_characters(); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.xml_forbidden_characters() RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$
  select '[\u0001-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]'
$$;

ALTER FUNCTION private.xml_forbidden_characters() OWNER TO postgres;

--
-- Name: xml_forbidden_column(jsonb, jsonb, jsonb); Type: FUNCTION; Schema: private; Owner: postgres
--

CREATE FUNCTION private.xml_forbidden_column(p_new jsonb, p_old jsonb, p_fields jsonb) RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$
  select f.key
    from jsonb_each(p_new) f
   where p_fields ? f.key
     and jsonb_typeof(f.value) = 'string'
     and (f.value #>> '{}') ~ private.xml_forbidden_characters()
     and (p_old is null or f.value is distinct from p_old -> f.key)
   order by f.key
   limit 1
$$;

ALTER FUNCTION private.xml_forbidden_column(p_new jsonb, p_old jsonb, p_fields jsonb) OWNER TO postgres;

--
-- Name: auto_create_next_group(uuid, uuid, integer); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.auto_create_next_group(p_series_id uuid, p_school_id uuid, p_max_capacity integer) RETURNS uuid
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  s record;
  n integer;
  new_group uuid;
begin
  perform private.require_school_access(p_school_id);
  -- The series row lock makes concurrent calls take numbers one after the other.
  select sr.id, sr.end_date into s from public.series sr
   where sr.id = p_series_id and sr.school_id = p_school_id and sr.deleted_at is null
   for update;
  if not found then
    raise exception 'Seria nu a fost găsită.' using errcode = 'P0002';
  end if;
  if p_max_capacity < 0 then
    raise exception 'Capacitatea maximă trebuie să fie cel puțin 1' using errcode = '22023';
  end if;
  if p_max_capacity > 100 then
    raise exception 'Capacitatea maximă nu poate depăși 100' using errcode = '22023';
  end if;
  select coalesce(max(g.group_number), 0) + 1 into n from public.groups g where g.series_id = p_series_id;
  insert into public.groups (school_id, series_id, name, group_number, start_date, end_date, max_capacity, status)
  values (p_school_id, p_series_id, 'Grupa ' || n, n, private.today(), s.end_date,
          nullif(p_max_capacity, 0), 'active')
  returning id into new_group;
  return new_group;
end
$$;

ALTER FUNCTION public.auto_create_next_group(p_series_id uuid, p_school_id uuid, p_max_capacity integer) OWNER TO postgres;

--
-- Name: can_change_school_rules(uuid); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.can_change_school_rules(p_school_id uuid) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select coalesce(auth.role(), '') = 'service_role' or current_user = 'service_role'
      or private.caller_is_school_admin(p_school_id)
$$;

ALTER FUNCTION public.can_change_school_rules(p_school_id uuid) OWNER TO postgres;

--
-- Name: check_enrollment_file(uuid, uuid, date); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.check_enrollment_file(p_school_id uuid, p_enrollment_id uuid, p_day date DEFAULT NULL::date) RETURNS jsonb
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform private.require_school_access(p_school_id);
  if not exists (select 1 from public.student_enrollments e where e.id = p_enrollment_id and e.school_id = p_school_id) then
    raise exception 'Înscrierea nu aparține acestei școli.' using errcode = '42501';
  end if;
  return coalesce((select jsonb_agg(jsonb_build_object('item', p.item, 'message', p.message) order by p.n)
                     from private.enrollment_file_problems(p_enrollment_id, p_day) with ordinality p (item, message, n)),
                  '[]'::jsonb);
end
$$;

ALTER FUNCTION public.check_enrollment_file(p_school_id uuid, p_enrollment_id uuid, p_day date) OWNER TO postgres;

--
-- Name: check_exam(uuid, uuid, uuid, text, date, text); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.check_exam(p_school_id uuid, p_exam_id uuid, p_enrollment_id uuid, p_kind text, p_exam_date date, p_result text) RETURNS jsonb
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform private.require_school_access(p_school_id);
  if not exists (select 1 from public.student_enrollments e where e.id = p_enrollment_id and e.school_id = p_school_id) then
    raise exception 'Înscrierea nu aparține acestei școli.' using errcode = '42501';
  end if;
  return coalesce((select jsonb_agg(jsonb_build_object('field', p.field, 'message', p.message))
                     from private.exam_problems(p_enrollment_id, p_exam_id, p_kind, p_exam_date, p_result) p),
                  '[]'::jsonb);
end
$$;

ALTER FUNCTION public.check_exam(p_school_id uuid, p_exam_id uuid, p_enrollment_id uuid, p_kind text, p_exam_date date, p_result text) OWNER TO postgres;

--
-- Name: check_lesson(uuid, uuid, uuid, uuid, text, timestamp with time zone, numeric, uuid, uuid); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.check_lesson(p_school_id uuid, p_lesson_id uuid, p_student_id uuid, p_enrollment_id uuid, p_lesson_type text, p_starts_at timestamp with time zone, p_duration_hours numeric, p_teacher_id uuid, p_vehicle_id uuid) RETURNS jsonb
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  own_session uuid;
begin
  perform private.require_school_access(p_school_id);
  if p_lesson_type is null or p_lesson_type not in ('theory', 'practical') then
    return jsonb_build_array(jsonb_build_object('field', 'lesson_type',
                                                'message', 'Tipul lecției trebuie să fie teorie sau practică.'));
  end if;
  if not private.lesson_start_valid(p_starts_at) then
    return jsonb_build_array(jsonb_build_object('field', 'starts_at',
                                                'message', 'Ziua și ora lecției nu sunt o dată din calendar.'));
  end if;
  if not private.lesson_moment_in_range(p_starts_at) then
    return jsonb_build_array(jsonb_build_object('field', 'starts_at', 'message', private.lesson_day_range_message()));
  end if;
  if p_lesson_id is not null then
    select l.session_id into own_session from public.lessons l where l.id = p_lesson_id and l.school_id = p_school_id;
  end if;
  return coalesce((select jsonb_agg(jsonb_build_object('field', p.field, 'message', p.message) order by p.n)
                     from private.lesson_problems(p_school_id, p_lesson_id, p_student_id, p_enrollment_id, p_lesson_type,
                                                  p_starts_at, p_duration_hours, p_teacher_id, p_vehicle_id, own_session)
                          with ordinality p (field, message, code, kind, n)),
                  '[]'::jsonb);
end
$$;

ALTER FUNCTION public.check_lesson(p_school_id uuid, p_lesson_id uuid, p_student_id uuid, p_enrollment_id uuid, p_lesson_type text, p_starts_at timestamp with time zone, p_duration_hours numeric, p_teacher_id uuid, p_vehicle_id uuid) OWNER TO postgres;

--
-- Name: create_group_theory_session(uuid, uuid, uuid, text, timestamp with time zone, numeric, uuid[], text); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.create_group_theory_session(p_school_id uuid, p_group_id uuid, p_teacher_id uuid, p_subject text, p_starts_at timestamp with time zone, p_duration_hours numeric, p_present_student_ids uuid[], p_note text) RETURNS uuid
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  session_id uuid;
  present uuid[];
  missing int;
begin
  perform private.require_school_access(p_school_id);
  if not exists (select 1 from public.groups g where g.id = p_group_id and g.school_id = p_school_id and g.deleted_at is null) then
    raise exception 'Grupa nu aparține acestei școli.' using errcode = 'P0001';
  end if;
  if p_teacher_id is null then
    raise exception 'Alegeți profesorul lecției.' using errcode = 'P0001';
  end if;
  if not exists (select 1 from public.instructors i where i.id = p_teacher_id and i.school_id = p_school_id) then
    raise exception 'Instructorul nu aparține acestei școli.' using errcode = 'P0001';
  end if;
  if p_subject is null then
    raise exception 'Alegeți materia lecției de teorie.' using errcode = 'P0001';
  end if;
  if p_starts_at is null then
    raise exception 'Alegeți ziua și ora lecției.' using errcode = 'P0001';
  end if;
  select array_agg(distinct x order by x) into present from unnest(p_present_student_ids) x where x is not null;
  if present is null then
    raise exception 'Bifați cel puțin un cursant prezent.' using errcode = 'P0001';
  end if;
  select count(*) into missing from unnest(present) x
   where not exists (select 1 from public.student_enrollments e
                      where e.student_id = x and e.group_id = p_group_id and e.school_id = p_school_id
                        and e.deleted_at is null and e.status is distinct from 'withdrawn');
  if missing > 0 then
    raise exception 'Un cursant bifat nu mai este înscris în această grupă. Reîncărcați lista grupei.' using errcode = 'P0001';
  end if;

  insert into public.lesson_sessions (school_id, group_id, teacher_id, subject, starts_at, lesson_date, duration_hours,
                                      status, note)
  values (p_school_id, p_group_id, p_teacher_id, p_subject, p_starts_at,
          (p_starts_at at time zone 'Europe/Bucharest')::date, p_duration_hours, 'held', nullif(btrim(p_note), ''))
  returning id into session_id;

  -- In the students' order, so that the locks are taken in one order by every writer.
  insert into public.lessons (school_id, student_id, enrollment_id, lesson_type, starts_at, lesson_date, duration_hours,
                              teacher_id, subject, status, session_id)
  select p_school_id, x,
         (select e.id from public.student_enrollments e
           where e.student_id = x and e.group_id = p_group_id and e.school_id = p_school_id
             and e.deleted_at is null and e.status is distinct from 'withdrawn'
           order by e.enrollment_date desc, e.created_at desc limit 1),
         'theory', p_starts_at, (p_starts_at at time zone 'Europe/Bucharest')::date, p_duration_hours,
         p_teacher_id, p_subject, 'held', session_id
    from unnest(present) with ordinality u(x, n)
   order by n;
  return session_id;
end
$$;

ALTER FUNCTION public.create_group_theory_session(p_school_id uuid, p_group_id uuid, p_teacher_id uuid, p_subject text, p_starts_at timestamp with time zone, p_duration_hours numeric, p_present_student_ids uuid[], p_note text) OWNER TO postgres;

--
-- Name: create_invoice_with_schedule(jsonb, jsonb); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.create_invoice_with_schedule(p_invoice jsonb, p_installments jsonb) RETURNS jsonb
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
declare
  inv public.student_invoices;
  base numeric;
  total numeric;
  preset_steps jsonb;
  plan jsonb;
  sent text;
  expected text;
  planned numeric;
begin
  if p_invoice is null or jsonb_typeof(p_invoice) <> 'object' then
    raise exception 'Datele facturii lipsesc.' using errcode = '22023';
  end if;
  if p_installments is not null and jsonb_typeof(p_installments) not in ('array', 'null') then
    raise exception 'Graficul de plată trebuie să fie o listă.' using errcode = '22023';
  end if;
  if nullif(p_invoice->>'invoice_date', '') is null then
    raise exception 'Data facturii este obligatorie.' using errcode = '22023';
  end if;

  base := coalesce((p_invoice->>'base_price')::numeric, 0);
  total := private.invoice_total(base, nullif(p_invoice->>'discount_type', ''), (p_invoice->>'discount_value')::numeric);
  if nullif(p_invoice->>'total_price', '') is not null then
    perform private.check_invoice_total(base, nullif(p_invoice->>'discount_type', ''),
                                        (p_invoice->>'discount_value')::numeric, (p_invoice->>'total_price')::numeric);
  end if;

  if nullif(p_invoice->>'payment_preset_id', '') is not null then
    select p.installments into preset_steps
      from public.payment_presets p
     where p.id = (p_invoice->>'payment_preset_id')::uuid and p.school_id = (p_invoice->>'school_id')::uuid;
    if not found then
      raise exception 'Structura de plată selectată nu a fost găsită' using errcode = '22023';
    end if;
  end if;

  if p_installments is null or jsonb_typeof(p_installments) = 'null' then
    select coalesce(jsonb_agg(jsonb_build_object('installment_number', pl.installment_number, 'amount', pl.amount,
                                                 'due_date', pl.due_date) order by pl.installment_number), '[]'::jsonb)
      into plan
      from private.preset_plan(total, preset_steps,
                               coalesce(nullif(p_invoice->>'schedule_start', '')::date, (p_invoice->>'invoice_date')::date)) pl;
  else
    plan := p_installments;
  end if;

  if exists (select 1 from jsonb_array_elements(plan) e where nullif(e.value->>'due_date', '') is null) then
    raise exception 'Fiecare rată trebuie să aibă o dată scadentă.' using errcode = '22023';
  end if;
  if exists (select 1 from jsonb_array_elements(plan) e where nullif(e.value->>'amount', '') is null) then
    raise exception 'Fiecare rată trebuie să aibă o sumă.' using errcode = '22023';
  end if;

  if preset_steps is not null then
    select string_agg(private.amount_text((e.value->>'amount')::numeric), ' + ' order by e.n) into sent
      from jsonb_array_elements(plan) with ordinality e(value, n);
    select string_agg(private.amount_text(pl.amount), ' + ' order by pl.installment_number) into expected
      from private.preset_plan(total, preset_steps, current_date) pl;
    if sent is distinct from expected then
      raise exception using
        message = format('Ratele trimise (%s RON) nu sunt cele ale structurii de plată pentru totalul de %s RON (%s RON).',
                         coalesce(sent, '—'), private.amount_text(total), coalesce(expected, '—')),
        errcode = '22023', hint = 'plan_not_by_preset';
    end if;
  end if;

  select coalesce(sum(round((e.value->>'amount')::numeric, 2)), 0) into planned
    from jsonb_array_elements(plan) e;
  if planned <> total then
    raise exception 'Ratele însumează % RON, dar totalul facturii este % RON.',
      to_char(planned, 'FM999999999990.00'), to_char(total, 'FM999999999990.00')
      using errcode = '22023';
  end if;

  insert into public.student_invoices (school_id, student_id, enrollment_id, invoice_number, invoice_date,
                                       base_price, discount_type, discount_value, discount_reason, total_price,
                                       payment_preset_id, created_by)
  values ((p_invoice->>'school_id')::uuid,
          (p_invoice->>'student_id')::uuid,
          nullif(p_invoice->>'enrollment_id', '')::uuid,
          p_invoice->>'invoice_number',
          (p_invoice->>'invoice_date')::date,
          base,
          nullif(p_invoice->>'discount_type', ''),
          coalesce((p_invoice->>'discount_value')::numeric, 0),
          nullif(p_invoice->>'discount_reason', ''),
          total,
          nullif(p_invoice->>'payment_preset_id', '')::uuid,
          nullif(p_invoice->>'created_by', '')::uuid)
  returning * into inv;

  insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date,
                                       paid_amount, status)
  select inv.school_id, inv.id, coalesce((e.value->>'installment_number')::integer, e.n::integer),
         (e.value->>'amount')::numeric, (e.value->>'due_date')::date, 0, 'pending'
    from jsonb_array_elements(plan) with ordinality e(value, n);

  return to_jsonb(inv);
end
$$;

ALTER FUNCTION public.create_invoice_with_schedule(p_invoice jsonb, p_installments jsonb) OWNER TO postgres;

--
-- Name: efactura_send_invoice(uuid, text); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.efactura_send_invoice(p_invoice_id uuid, p_kind text DEFAULT 'invoice'::text) RETURNS json
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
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

ALTER FUNCTION public.efactura_send_invoice(p_invoice_id uuid, p_kind text) OWNER TO postgres;

--
-- Name: get_analytics_consent(uuid); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_analytics_consent(p_school_id uuid) RETURNS TABLE(analytics_enabled boolean, error_reporting_enabled boolean, last_consent_date timestamp with time zone, user_id_hash text)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform private.require_school_access(p_school_id);
  return query
  select c.analytics_enabled, c.error_reporting_enabled, c.last_consent_date, c.user_id_hash
    from public.school_analytics_consent c where c.school_id = p_school_id;
end
$$;

ALTER FUNCTION public.get_analytics_consent(p_school_id uuid) OWNER TO postgres;

--
-- Name: get_dashboard_figures(uuid, date); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_dashboard_figures(p_school_id uuid, p_today date) RETURNS jsonb
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
declare
  overdue numeric;
begin
  perform private.require_school_access(p_school_id);
  begin
    perform public.refresh_payment_schedule_statuses(p_school_id);
  exception when others then
    raise warning 'instalment statuses of school % not refreshed: %', p_school_id, sqlerrm;
  end;
  select t.overdue into overdue from private.overdue_outstanding(p_school_id, p_today) t;
  return public.get_dashboard_students(p_school_id) || jsonb_build_object('overdue_outstanding', coalesce(overdue, 0));
end
$$;

ALTER FUNCTION public.get_dashboard_figures(p_school_id uuid, p_today date) OWNER TO postgres;

--
-- Name: get_dashboard_students(uuid); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_dashboard_students(p_school_id uuid) RETURNS jsonb
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  out jsonb;
begin
  perform private.require_school_access(p_school_id);
  select jsonb_build_object(
           'total_students', count(*),
           'active_students', count(*) filter (where s.status = 'active'))
    into out
    from public.students s
   where s.school_id = p_school_id and s.deleted_at is null;
  return out || jsonb_build_object('recent_students', coalesce((
    select jsonb_agg(jsonb_build_object('id', r.id, 'first_name', r.first_name, 'last_name', r.last_name,
                                        'enrollment_date', r.enrollment_date, 'status', r.status)
                     order by r.created_at desc, r.id)
      from (select s.id, s.first_name, s.last_name, s.enrollment_date, s.status, s.created_at
              from public.students s
             where s.school_id = p_school_id and s.deleted_at is null
             order by s.created_at desc, s.id
             limit 5) r), '[]'::jsonb));
end
$$;

ALTER FUNCTION public.get_dashboard_students(p_school_id uuid) OWNER TO postgres;

--
-- Name: get_efactura_due(uuid, date, integer); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_efactura_due(p_school_id uuid, p_today date, p_limit integer DEFAULT 200) RETURNS json
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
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

ALTER FUNCTION public.get_efactura_due(p_school_id uuid, p_today date, p_limit integer) OWNER TO postgres;

--
-- Name: get_efactura_invoice(uuid, date); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_efactura_invoice(p_invoice_id uuid, p_today date) RETURNS json
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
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

ALTER FUNCTION public.get_efactura_invoice(p_invoice_id uuid, p_today date) OWNER TO postgres;

--
-- Name: get_efactura_states(uuid, date); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_efactura_states(p_school_id uuid, p_today date) RETURNS json
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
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

ALTER FUNCTION public.get_efactura_states(p_school_id uuid, p_today date) OWNER TO postgres;

--
-- Name: get_enrollment_category_counts(uuid); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_enrollment_category_counts(p_school_id uuid) RETURNS TABLE(category_id uuid, code text, name text, enrollment_count integer)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform private.require_school_access(p_school_id);
  return query
  select c.id, c.code, c.name, count(*)::integer
    from public.student_enrollments se
    join public.categories c on c.id = se.category_id
   where se.school_id = p_school_id and se.deleted_at is null
   group by c.id, c.code, c.name
   order by count(*) desc, min(se.id::text);
end
$$;

ALTER FUNCTION public.get_enrollment_category_counts(p_school_id uuid) OWNER TO postgres;

--
-- Name: get_enrollment_exam_record(uuid, uuid); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_enrollment_exam_record(p_school_id uuid, p_enrollment_id uuid) RETURNS jsonb
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  category text;
begin
  perform private.require_school_access(p_school_id);
  select nullif(btrim(c.code), '') into category
    from public.student_enrollments e left join public.categories c on c.id = e.category_id
   where e.id = p_enrollment_id and e.school_id = p_school_id;
  return (
    with x as (
      select x.id, x.kind, x.exam_date, x.result
        from public.enrollment_exams x
       where x.school_id = p_school_id and x.enrollment_id = p_enrollment_id and x.deleted_at is null
    ),
    requested as (
      select k.kind,
             coalesce((select min(x.exam_date) from x where x.kind = k.kind and x.result = 'admis'),
                      (select min(x.exam_date) from x
                        where x.kind = k.kind and x.result is null
                          and x.exam_date > coalesce((select max(y.exam_date) from x y where y.kind = k.kind and y.result is not null),
                                                     '-infinity'::date))) as day
        from (values ('theory'), ('practical')) k (kind)
    )
    select jsonb_build_object(
      'file_submitted_date', (select max(x.exam_date) from x where x.kind = 'file_submitted'),
      'theory_date', (select r.day from requested r where r.kind = 'theory'),
      'practical_date', (select r.day from requested r where r.kind = 'practical'),
      'attempts', coalesce((
        select jsonb_agg(jsonb_build_object(
                 'exam_date', x.exam_date, 'kind', x.kind, 'result', x.result,
                 'category', case when x.kind = 'practical' and x.result = 'admis' then category end,
                 'obtained_date', case when x.kind = 'practical' and x.result = 'admis' then x.exam_date end)
               order by x.exam_date, x.kind = 'practical', x.id)
          from x where x.kind in ('theory', 'practical')), '[]'::jsonb))
  );
end
$$;

ALTER FUNCTION public.get_enrollment_exam_record(p_school_id uuid, p_enrollment_id uuid) OWNER TO postgres;

--
-- Name: get_first_attempt_pass_rates(uuid, date, date); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_first_attempt_pass_rates(p_school_id uuid, p_from date, p_to date) RETURNS TABLE(is_school boolean, instructor_id uuid, first_attempts integer, passed integer)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform private.require_school_access(p_school_id);
  if p_from is null or p_to is null or p_to < p_from then
    raise exception 'Alegeți o perioadă validă (p_from, p_to).' using errcode = '22023';
  end if;
  return query
    with firsts as (
      select distinct on (x.enrollment_id) x.enrollment_id, x.exam_date, x.result
        from public.enrollment_exams x
       where x.school_id = p_school_id and x.deleted_at is null and x.kind = 'practical'
         and x.result in ('admis', 'respins')
       order by x.enrollment_id, x.exam_date, x.created_at
    )
    select grouping(e.instructor_id) = 0 is false, e.instructor_id, count(*)::integer,
           (count(*) filter (where f.result = 'admis'))::integer
      from firsts f
      join public.student_enrollments e on e.id = f.enrollment_id and e.deleted_at is null
     where f.exam_date between p_from and p_to
     group by grouping sets ((e.instructor_id), ())
    having grouping(e.instructor_id) = 1 or e.instructor_id is not null;
end
$$;

ALTER FUNCTION public.get_first_attempt_pass_rates(p_school_id uuid, p_from date, p_to date) OWNER TO postgres;

--
-- Name: get_group_student_counts(uuid); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_group_student_counts(p_series_id uuid) RETURNS TABLE(group_id uuid, student_count integer)
    LANGUAGE sql STABLE
    SET search_path TO ''
    AS $$
  select g.id, count(se.id)::integer
    from public.groups g
    left join public.student_enrollments se on se.group_id = g.id and se.deleted_at is null
   where g.series_id = p_series_id and g.deleted_at is null
   group by g.id
$$;

ALTER FUNCTION public.get_group_student_counts(p_series_id uuid) OWNER TO postgres;

--
-- Name: get_held_lesson_hours(uuid, uuid[]); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_held_lesson_hours(p_school_id uuid, p_student_ids uuid[]) RETURNS TABLE(student_id uuid, enrollment_id uuid, theory_hours numeric, practical_hours numeric, practical_km bigint)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform private.require_school_access(p_school_id);
  return query select * from private.held_lesson_hours(p_school_id, coalesce(p_student_ids, '{}'::uuid[]));
end
$$;

ALTER FUNCTION public.get_held_lesson_hours(p_school_id uuid, p_student_ids uuid[]) OWNER TO postgres;

--
-- Name: get_instructor_report_rows(uuid, date, date); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_instructor_report_rows(p_school_id uuid, p_month_start date, p_next_month date) RETURNS TABLE(is_school boolean, id uuid, first_name text, last_name text, is_instructor boolean, is_professor boolean, categories text[], license_expiry_date date, certificate_expiry_date date, medical_file_expiry_date date, psychological_test_expiry_date date, criminal_record_expiry_date date, active_students integer, completed_students integer, practical_students integer, theory_students integer, held_hundredths bigint)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform private.require_school_access(p_school_id);
  if p_month_start is null or p_next_month is null or p_next_month <= p_month_start then
    raise exception 'Alegeți o lună validă (p_month_start, p_next_month).' using errcode = '22023';
  end if;
  return query
    with enrolled as (
      select x.student_id, x.instructor_id, x.professor_id, x.status in ('active', 'enrolled') as in_training
        from public.student_enrollments x
       where x.school_id = p_school_id and x.deleted_at is null and x.status in ('active', 'enrolled', 'completed')
    ),
    -- each enrolment once for its instructor and once for its legislation teacher
    roles as (
      select r.person, e.student_id, e.in_training, r.practical
        from enrolled e
       cross join lateral (values (e.instructor_id, true), (e.professor_id, false)) as r (person, practical)
       where r.person is not null
    ),
    tallies as (
      select r.person,
             count(distinct r.student_id) filter (where r.in_training) as active,
             count(distinct r.student_id) filter (where not r.in_training) as completed,
             count(distinct r.student_id) filter (where r.in_training and r.practical) as practical,
             count(distinct r.student_id) filter (where r.in_training and not r.practical) as theory
        from roles r
       group by r.person
    ),
    month_lessons as (
      select l.id, l.session_id, l.teacher_id, l.duration_hours
        from public.lessons l
       where l.school_id = p_school_id and private.lesson_counts_as_held(l.status, l.awaiting_enrollment, l.deleted_at)
         and l.lesson_date >= p_month_start and l.lesson_date < p_next_month
         and l.teacher_id is not null
    ),
    counted as (
      select m.teacher_id, m.duration_hours from month_lessons m where m.session_id is null
      union all
      (select distinct on (m.session_id) m.teacher_id, m.duration_hours
         from month_lessons m
        where m.session_id is not null
        order by m.session_id, m.id)
    ),
    held as (
      select c.teacher_id, sum(round(c.duration_hours * 100))::bigint as hundredths
        from counted c
       group by c.teacher_id
    )
    select u.*
      from (
        select false as is_school, i.id, i.first_name, i.last_name,
               i.is_instructor, i.is_professor, i.categories, i.license_expiry_date, i.certificate_expiry_date,
               i.medical_file_expiry_date, i.psychological_test_expiry_date, i.criminal_record_expiry_date,
               coalesce(t.active, 0)::integer as active_students, coalesce(t.completed, 0)::integer as completed_students,
               coalesce(t.practical, 0)::integer as practical_students, coalesce(t.theory, 0)::integer as theory_students,
               coalesce(h.hundredths, 0)::bigint as held_hundredths
          from public.instructors i
          left join tallies t on t.person = i.id
          left join held h on h.teacher_id = i.id
         where i.school_id = p_school_id and i.deleted_at is null and i.is_active
        union all
        select true, null, null, null, null, null, null, null, null, null, null, null,
               (select count(distinct e.student_id)::integer
                  from enrolled e
                 where e.in_training and (e.instructor_id is not null or e.professor_id is not null)),
               null, null, null, null
      ) as u
     order by u.is_school desc, u.last_name collate public.romanian, u.first_name collate public.romanian, u.id;
end
$$;

ALTER FUNCTION public.get_instructor_report_rows(p_school_id uuid, p_month_start date, p_next_month date) OWNER TO postgres;

--
-- Name: get_invoice_figures(uuid, uuid[], date); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_invoice_figures(p_school_id uuid, p_invoice_ids uuid[] DEFAULT NULL::uuid[], p_today date DEFAULT NULL::date) RETURNS TABLE(invoice_id uuid, total numeric, planned numeric, paid numeric, remaining numeric, owed numeric, overdue numeric)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform private.require_school_access(p_school_id);
  return query select f.* from private.invoice_figures(p_school_id, p_invoice_ids, coalesce(p_today, private.today())) f;
end
$$;

ALTER FUNCTION public.get_invoice_figures(p_school_id uuid, p_invoice_ids uuid[], p_today date) OWNER TO postgres;

--
-- Name: get_invoice_list(uuid, date); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_invoice_list(p_school_id uuid, p_today date) RETURNS json
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    SET jit TO 'off'
    SET work_mem TO '32MB'
    AS $$
declare
  today date := coalesce(p_today, private.today());
  out json;
begin
  perform private.require_school_access(p_school_id);
  with plans as (
    select ps.student_invoice_id,
           sum(case when ps.status = 'cancelled' then ps.amount else ps.paid_amount end) as settled,
           bool_or(ps.status is distinct from 'cancelled' and ps.paid_amount < ps.amount and ps.due_date < today) as late
      from public.payment_schedule ps
     where ps.school_id = p_school_id and ps.deleted_at is null
     group by ps.student_invoice_id
  ), methods as (
    select ps.student_invoice_id, array_agg(distinct p.payment_method order by p.payment_method) as list
      from public.payments p
      join public.payment_schedule ps on ps.id = p.payment_schedule_id
     where p.school_id = p_school_id and p.deleted_at is null and p.voided_at is null
       and ps.school_id = p_school_id and ps.deleted_at is null
     group by ps.student_invoice_id
  )
  select coalesce(json_agg(json_build_array(
           i.id, i.invoice_number, i.invoice_date, i.total_price, i.discount_type, i.discount_value,
           s.first_name, s.last_name, s.cnp,
           coalesce(to_json(m.list), '[]'::json),
           case when pl.student_invoice_id is null then 'pending'
                when pl.settled >= i.total_price then 'paid'
                when pl.late then 'overdue'
                else 'pending' end)
           order by i.created_at desc, i.id), '[]'::json)
    into out
    from public.student_invoices i
    left join public.students s on s.id = i.student_id
    left join plans pl on pl.student_invoice_id = i.id
    left join methods m on m.student_invoice_id = i.id
   where i.school_id = p_school_id and i.deleted_at is null;
  return out;
end
$$;

ALTER FUNCTION public.get_invoice_list(p_school_id uuid, p_today date) OWNER TO postgres;

--
-- Name: FUNCTION get_invoice_list(p_school_id uuid, p_today date); Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON FUNCTION public.get_invoice_list(p_school_id uuid, p_today date) IS 'Not called by the application: the invoice list reads get_invoice_list_columns. Kept so that the tests can compare the two answers row for row.';

--
-- Name: get_invoice_list_columns(uuid, date); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_invoice_list_columns(p_school_id uuid, p_today date) RETURNS json
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    SET jit TO 'off'
    SET work_mem TO '32MB'
    AS $$
declare
  today date := coalesce(p_today, private.today());
  out json;
begin
  perform private.require_school_access(p_school_id);
  with paid as (
    select p.payment_schedule_id as id,
           bit_or(case p.payment_method when 'cash' then 1 when 'card' then 2 when 'transfer' then 4 else 8 end) as methods
      from public.payments p
     where p.school_id = p_school_id and p.deleted_at is null and p.voided_at is null
     group by p.payment_schedule_id
  ), plans as (
    select ps.student_invoice_id,
           sum(case when ps.status = 'cancelled' then ps.amount else ps.paid_amount end) as settled,
           bool_or(ps.status is distinct from 'cancelled' and ps.paid_amount < ps.amount and ps.due_date < today) as late,
           coalesce(bit_or(pd.methods), 0) as methods
      from public.payment_schedule ps
      left join paid pd on pd.id = ps.id
     where ps.school_id = p_school_id and ps.deleted_at is null
     group by ps.student_invoice_id
  ), listed as (
    select i.id, i.invoice_number, i.invoice_date, i.total_price, i.discount_type, i.discount_value,
           s.first_name, s.last_name, s.cnp, coalesce(pl.methods, 0) as methods,
           case when pl.student_invoice_id is null then 0
                when pl.settled >= i.total_price then 1
                when pl.late then 2
                else 0 end as status
      from public.student_invoices i
      left join public.students s on s.id = i.student_id
      left join plans pl on pl.student_invoice_id = i.id
     where i.school_id = p_school_id and i.deleted_at is null
     order by i.created_at desc, i.id
  )
  select json_build_array(
           coalesce(array_agg(l.id), '{}'), coalesce(array_agg(l.invoice_number), '{}'),
           coalesce(array_agg(l.invoice_date), '{}'), coalesce(array_agg(l.total_price), '{}'),
           coalesce(array_agg(l.discount_type), '{}'), coalesce(array_agg(l.discount_value), '{}'),
           coalesce(array_agg(l.first_name), '{}'), coalesce(array_agg(l.last_name), '{}'),
           coalesce(array_agg(l.cnp), '{}'), coalesce(array_agg(l.methods), '{}'),
           coalesce(array_agg(l.status), '{}'))
    into out
    from listed l;
  return out;
end
$$;

ALTER FUNCTION public.get_invoice_list_columns(p_school_id uuid, p_today date) OWNER TO postgres;

--
-- Name: get_invoiced_category_totals(uuid, date, date); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_invoiced_category_totals(p_school_id uuid, p_from date, p_to date) RETURNS TABLE(category_id uuid, code text, name text, amount numeric)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform private.require_school_access(p_school_id);
  return query
  select c.id, c.code, c.name, sum(i.total_price)
    from public.student_invoices i
    left join public.student_enrollments se on se.id = i.enrollment_id
    left join public.categories c on c.id = se.category_id
   where i.school_id = p_school_id and i.deleted_at is null
     and (p_from is null or i.invoice_date >= p_from)
     and (p_to is null or i.invoice_date <= p_to)
   group by c.id, c.code, c.name
   order by sum(i.total_price) desc, min(i.id::text);
end
$$;

ALTER FUNCTION public.get_invoiced_category_totals(p_school_id uuid, p_from date, p_to date) OWNER TO postgres;

--
-- Name: get_invoiced_total(uuid, date, date); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_invoiced_total(p_school_id uuid, p_from date, p_to date) RETURNS numeric
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform private.require_school_access(p_school_id);
  return coalesce((
    select sum(i.total_price) from public.student_invoices i
     where i.school_id = p_school_id and i.deleted_at is null
       and (p_from is null or i.invoice_date >= p_from)
       and (p_to is null or i.invoice_date <= p_to)), 0);
end
$$;

ALTER FUNCTION public.get_invoiced_total(p_school_id uuid, p_from date, p_to date) OWNER TO postgres;

--
-- Name: get_monthly_enrollment_counts(uuid, date, date); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_monthly_enrollment_counts(p_school_id uuid, p_from date, p_to date) RETURNS TABLE(month text, enrollment_count integer)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform private.require_school_access(p_school_id);
  return query
  select to_char(se.enrollment_date, 'YYYY-MM'), count(*)::integer
    from public.student_enrollments se
   where se.school_id = p_school_id and se.deleted_at is null
     and (p_from is null or se.enrollment_date >= p_from)
     and (p_to is null or se.enrollment_date <= p_to)
   group by 1
   order by 1;
end
$$;

ALTER FUNCTION public.get_monthly_enrollment_counts(p_school_id uuid, p_from date, p_to date) OWNER TO postgres;

--
-- Name: get_monthly_payment_totals(uuid, date, date); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_monthly_payment_totals(p_school_id uuid, p_from date, p_to date) RETURNS TABLE(month text, amount numeric)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform private.require_school_access(p_school_id);
  return query
  select to_char(p.payment_date, 'YYYY-MM'), sum(p.amount)
    from private.live_payments(p_school_id, p_from, p_to) p
   group by 1
   order by 1;
end
$$;

ALTER FUNCTION public.get_monthly_payment_totals(p_school_id uuid, p_from date, p_to date) OWNER TO postgres;

--
-- Name: get_next_group_number(uuid); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_next_group_number(p_series_id uuid) RETURNS integer
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  s record;
begin
  select sr.id, sr.school_id into s from public.series sr where sr.id = p_series_id;
  if not found then
    raise exception 'Seria nu a fost găsită.' using errcode = 'P0002';
  end if;
  perform private.require_school_access(s.school_id);
  return (select coalesce(max(g.group_number), 0) + 1 from public.groups g where g.series_id = p_series_id);
end
$$;

ALTER FUNCTION public.get_next_group_number(p_series_id uuid) OWNER TO postgres;

--
-- Name: get_notebook_lessons(uuid, uuid, uuid); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_notebook_lessons(p_school_id uuid, p_student_id uuid, p_enrollment_id uuid) RETURNS TABLE(lesson_type text, subject text, nr integer, day text, time_from text, time_to text, hours text, cumulated text, km_start integer, km_end integer, km_total integer)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform private.require_school_access(p_school_id);
  return query
    with rows as (
      select h.lesson_id, h.lesson_type,
             case when h.lesson_type = 'theory' then (case when private.lesson_subject_known(h.subject) then h.subject else 'none' end) end as subject,
             h.lesson_date, h.starts_at, h.duration_hours, h.km_start, h.km_end,
             coalesce(h.starts_at, h.lesson_date::timestamp at time zone 'UTC') as held_at
        from private.held_lessons(p_school_id, array[p_student_id]) h
       where p_enrollment_id is null or h.enrollment_id = p_enrollment_id
    )
    select r.lesson_type, r.subject,
           (row_number() over w)::integer,
           to_char(coalesce(private.school_time(r.starts_at)::date, r.lesson_date), 'DD.MM.YYYY'),
           coalesce(to_char(private.school_time(r.starts_at), 'HH24:MI'), ''),
           coalesce(to_char(private.school_time(r.starts_at + r.duration_hours * interval '1 hour'), 'HH24:MI'), ''),
           private.hours_number_text(r.duration_hours),
           private.hours_number_text(sum(r.duration_hours) over w),
           r.km_start, r.km_end, r.km_end - r.km_start
      from rows r
    window w as (partition by r.lesson_type, r.subject order by r.held_at, r.lesson_id rows between unbounded preceding and current row)
     order by r.lesson_type, r.subject, r.held_at, r.lesson_id;
end
$$;

ALTER FUNCTION public.get_notebook_lessons(p_school_id uuid, p_student_id uuid, p_enrollment_id uuid) OWNER TO postgres;

--
-- Name: get_overview_figures(uuid, timestamp with time zone, date, date, date, date); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_overview_figures(p_school_id uuid, p_month_start timestamp with time zone, p_year_from date, p_year_to date, p_from date, p_to date) RETURNS TABLE(total_students integer, students_before integer, active_students integer, invoice_count integer, paid_invoice_count integer, invoiced_in_year numeric, invoiced_in_period numeric, received_in_year numeric, received_in_period numeric)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    SET jit TO 'off'
    AS $$
begin
  perform private.require_school_access(p_school_id);
  return query
  with st as (
    select count(*)::integer as total,
           (count(*) filter (where s.created_at < p_month_start))::integer as before,
           (count(*) filter (where s.status = 'active'))::integer as active
      from public.students s
     where s.school_id = p_school_id and s.deleted_at is null
  ), shares as (
    -- an invoice's live, not cancelled instalments: how many, and what they have been paid
    select ps.student_invoice_id, count(*) as n, sum(ps.paid_amount) as paid
      from public.payment_schedule ps
     where ps.school_id = p_school_id and ps.deleted_at is null and ps.status is distinct from 'cancelled'
     group by ps.student_invoice_id
  ), iv as (
    select count(*)::integer as n,
           (count(*) filter (where sh.n > 0 and sh.paid >= i.total_price))::integer as paid,
           coalesce(sum(i.total_price) filter (
             where (p_year_from is null or i.invoice_date >= p_year_from)
               and (p_year_to is null or i.invoice_date <= p_year_to)), 0) as in_year,
           coalesce(sum(i.total_price) filter (
             where (p_from is null or i.invoice_date >= p_from)
               and (p_to is null or i.invoice_date <= p_to)), 0) as in_period
      from public.student_invoices i
      left join shares sh on sh.student_invoice_id = i.id
     where i.school_id = p_school_id and i.deleted_at is null
  ), pay as (
    select coalesce(sum(p.amount) filter (
             where (p_year_from is null or p.payment_date >= p_year_from)
               and (p_year_to is null or p.payment_date <= p_year_to)), 0) as in_year,
           coalesce(sum(p.amount) filter (
             where (p_from is null or p.payment_date >= p_from)
               and (p_to is null or p.payment_date <= p_to)), 0) as in_period
      from private.live_payments(p_school_id, null, null) p
  )
  select st.total, st.before, st.active, iv.n, iv.paid, iv.in_year, iv.in_period, pay.in_year, pay.in_period
    from st, iv, pay;
end
$$;

ALTER FUNCTION public.get_overview_figures(p_school_id uuid, p_month_start timestamp with time zone, p_year_from date, p_year_to date, p_from date, p_to date) OWNER TO postgres;

--
-- Name: get_owing_installments(uuid, date, date, date); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_owing_installments(p_school_id uuid, p_from date, p_to date, p_today date) RETURNS json
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    SET jit TO 'off'
    AS $$
declare
  out json;
begin
  perform private.require_school_access(p_school_id);
  select coalesce(json_agg(json_build_array(
           ps.id,
           case when s.id is null then 'N/A'
                else coalesce(s.first_name, '') || ' ' || coalesce(s.last_name, '') end,
           ps.amount,
           ps.paid_amount,
           ps.amount - ps.paid_amount,
           ps.due_date,
           p_today - ps.due_date)
         order by ps.due_date, ps.id), '[]'::json)
    into out
    from public.payment_schedule ps
    join public.student_invoices i on i.id = ps.student_invoice_id and i.deleted_at is null
    left join public.students s on s.id = i.student_id and s.school_id = p_school_id
   where ps.school_id = p_school_id and ps.deleted_at is null
     and ps.status is distinct from 'cancelled'
     and ps.paid_amount < ps.amount
     and (p_from is null or ps.due_date >= p_from)
     and (p_to is null or ps.due_date <= p_to);
  return out;
end
$$;

ALTER FUNCTION public.get_owing_installments(p_school_id uuid, p_from date, p_to date, p_today date) OWNER TO postgres;

--
-- Name: get_payment_method_totals(uuid, date, date); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_payment_method_totals(p_school_id uuid, p_from date, p_to date) RETURNS TABLE(payment_method text, amount numeric)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform private.require_school_access(p_school_id);
  return query
  select p.payment_method, sum(p.amount)
    from private.live_payments(p_school_id, p_from, p_to) p
   group by p.payment_method
   order by min(p.id::text);
end
$$;

ALTER FUNCTION public.get_payment_method_totals(p_school_id uuid, p_from date, p_to date) OWNER TO postgres;

--
-- Name: get_payments_total(uuid, date, date); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_payments_total(p_school_id uuid, p_from date, p_to date) RETURNS numeric
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform private.require_school_access(p_school_id);
  return coalesce((select sum(p.amount) from private.live_payments(p_school_id, p_from, p_to) p), 0);
end
$$;

ALTER FUNCTION public.get_payments_total(p_school_id uuid, p_from date, p_to date) OWNER TO postgres;

--
-- Name: get_reminders(uuid, date, integer); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_reminders(p_school_id uuid, p_today date DEFAULT NULL::date, p_limit integer DEFAULT NULL::integer) RETURNS json
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    SET jit TO 'off'
    AS $$
declare
  today date := coalesce(p_today, private.today());
  school_settings jsonb;
  medical_days integer;
  payment_days integer;
  month_limit numeric;
  out json;
begin
  perform private.require_school_access(p_school_id);
  if p_limit < 0 then
    raise exception 'Limita listei (p_limit) nu poate fi negativă.' using errcode = '22023';
  end if;
  select s.settings into school_settings from public.schools s where s.id = p_school_id;
  month_limit := private.training_rule_number(school_settings, 'driving_hours_per_instructor_month', 210, 1, 744);
  medical_days := private.reminder_days(school_settings, 'remind_medical_expiry_days', 30);
  payment_days := private.reminder_days(school_settings, 'remind_payment_due_days', 7);

  with followed as materialized (
    -- the enrolments of students in training or waiting for an exam, with their files' papers
    select e.id, e.student_id, s.first_name, s.last_name, s.medical_certificate_valid_until,
           ef.psychological_valid_until, ef.criminal_record_valid_until,
           (ef.schooling_sheet_date + interval '1 year')::date as sheet_until
      from public.student_enrollments e
      join public.students s on s.id = e.student_id and s.school_id = p_school_id and s.deleted_at is null
                            and s.status not in ('completed', 'withdrawn')
      left join public.enrollment_files ef on ef.enrollment_id = e.id and ef.school_id = p_school_id
     where e.school_id = p_school_id and e.deleted_at is null and e.status not in ('completed', 'withdrawn')
  ),
  -- the next exam of each of them: an event to come without a result
  next_exam as materialized (
    select f.student_id, min(x.exam_date) as exam_date
      from public.enrollment_exams x
      join followed f on f.id = x.enrollment_id
     where x.school_id = p_school_id and x.deleted_at is null and x.kind in ('theory', 'practical')
       and x.result is null and x.exam_date >= today
     group by f.student_id
  ),
  -- each student's papers: the medical certificate, the earliest psychological evaluation and
  -- criminal record of the files, and the next exam
  papers as materialized (
    select f.student_id as id, f.first_name, f.last_name, f.medical_certificate_valid_until as medical,
           min(f.psychological_valid_until) as psychological, min(f.criminal_record_valid_until) as criminal,
           min(nx.exam_date) as exam_date
      from followed f
      left join next_exam nx on nx.student_id = f.student_id
     group by f.student_id, f.first_name, f.last_name, f.medical_certificate_valid_until
  ),
  med as (
    select f.id, f.medical as day, f.first_name, f.last_name,
           case when f.medical < f.exam_date then f.exam_date end as exam_date
      from papers f
     where (f.medical <= today + medical_days or f.medical < f.exam_date)
       and (medical_days is not null or f.exam_date is not null)
  ),
  -- the papers of the enrolments' files (the earliest of a student's files)
  fpap as (
    select paper.kind, f.id, paper.day, f.first_name, f.last_name,
           case when paper.day < f.exam_date then f.exam_date end as exam_date
      from papers f
     cross join lateral (values ('psychological_evaluation', f.psychological),
                                ('criminal_record', f.criminal)) as paper (kind, day)
     where paper.day <= today + medical_days or paper.day < f.exam_date
  ),
  sheet as (
    select f.id, f.sheet_until as day, f.student_id, f.first_name, f.last_name
      from followed f
     where f.sheet_until <= today + 30
  ),
  -- an enrolment whose last attempt at a test failed, and which may try again (an absence after
  -- the fail is no attempt: the student still waits for one), from the later of the waiting time's
  -- end and, after a failed practical test, the day its sixth further hour was held
  ready as (
    select r.id, r.kind, greatest(r.day, h.reached) as day, r.student_id, r.first_name, r.last_name
      from (
      select distinct on (x.enrollment_id, x.kind) x.enrollment_id as id, x.kind, x.exam_date + 15 as day,
             x.exam_date, f.student_id, f.first_name, f.last_name
        from followed f
        join public.enrollment_exams x on x.enrollment_id = f.id
       where x.school_id = p_school_id and x.deleted_at is null and x.kind in ('theory', 'practical')
         and x.result = 'respins' and (f.sheet_until is null or f.sheet_until > today)
         and not exists (select 1 from public.enrollment_exams y
                          where y.enrollment_id = x.enrollment_id and y.kind = x.kind and y.deleted_at is null
                            and y.result is distinct from 'absent' and y.id <> x.id
                            and (y.exam_date > x.exam_date or (y.exam_date = x.exam_date and y.created_at > x.created_at)))
       order by x.enrollment_id, x.kind, x.exam_date desc, x.created_at desc
    ) r
      left join lateral (select private.driving_hours_reached_on(r.id, r.exam_date + 1, 6) as reached
                          where r.kind = 'practical') h on true
     where greatest(r.day, h.reached) <= today
       and (r.kind = 'theory' or h.reached is not null)
  ),
  busy as (
    select i.id, i.first_name, i.last_name, t.hours
      from (select l.teacher_id, sum(l.duration_hours) as hours
              from public.lessons l
             where l.school_id = p_school_id and l.deleted_at is null and l.status in ('planned', 'held')
               and l.lesson_type = 'practical' and l.teacher_id is not null
               and l.lesson_date >= date_trunc('month', today)::date
               and l.lesson_date < (date_trunc('month', today) + interval '1 month')::date
             group by l.teacher_id) t
      join public.instructors i on i.id = t.teacher_id and i.deleted_at is null and i.is_active
     where t.hours > 190
  ),
  inst as (
    select ps.id, ps.due_date as day, ps.amount - ps.paid_amount as left_to_pay, ps.installment_number,
           i.id as invoice_id, i.invoice_number, i.student_id
      from public.payment_schedule ps
      join public.student_invoices i on i.id = ps.student_invoice_id and i.deleted_at is null
     where payment_days is not null and ps.school_id = p_school_id and ps.deleted_at is null
       and ps.due_date <= today + payment_days
       and ps.status is distinct from 'cancelled'
       and ps.paid_amount < ps.amount
  ),
  lic as (
    select ins.id, ins.license_expiry_date as day, ins.first_name, ins.last_name
      from public.instructors ins
     where ins.school_id = p_school_id and ins.deleted_at is null and ins.is_active and ins.is_instructor
       and ins.license_expiry_date <= today + 30
  ),
  pap as (
    select paper.n, paper.kind, paper.day, v.id, v.registration_number
      from public.vehicles v
     cross join lateral (values (0, 'vehicle_itp', v.itp_expiry),
                                (1, 'vehicle_rca', v.insurance_expiry),
                                (2, 'vehicle_vignette', v.vignette_expiry)) as paper (n, kind, day)
     where v.school_id = p_school_id and v.deleted_at is null and v.is_active
       and paper.day <= today + 30
  ),
  les as (
    select * from (
      select l.id, l.lesson_date as day, l.starts_at, s.id as student_id, s.first_name, s.last_name,
             exists (select 1 from public.student_invoices i
                       join public.payment_schedule ps on ps.student_invoice_id = i.id
                      where i.student_id = s.id and i.school_id = p_school_id and i.deleted_at is null
                        and ps.deleted_at is null and ps.status is distinct from 'cancelled'
                        and ps.paid_amount < ps.amount and ps.due_date < today) as owes,
             coalesce(s.medical_certificate_valid_until < l.lesson_date, false) as medical
        from public.lessons l
        join public.students s on s.id = l.student_id and s.school_id = p_school_id and s.deleted_at is null
       where l.school_id = p_school_id and l.deleted_at is null and l.status = 'planned' and l.lesson_date = today + 1
    ) t
     where t.owes or t.medical
  ),
  lines as materialized (
    select 1 as rank, 'medical_certificate' as kind, m.day, m.id, m.last_name || ' ' || m.first_name as name,
           m.id as student_id, null::uuid as invoice_id, null::numeric as amount, null::text as invoice_number,
           null::integer as installment_number, null::jsonb as reasons, null::timestamptz as starts_at,
           m.exam_date
      from med m
    union all
    -- an instalment's student is named only if the line is among the first (see "firsts")
    select 2, 'instalment', x.day, x.id, null, x.student_id, x.invoice_id,
           x.left_to_pay, x.invoice_number, x.installment_number, null, null, null
      from inst x
    union all
    select 3, 'instructor_license', c.day, c.id, c.last_name || ' ' || c.first_name, null, null, null, null, null, null,
           null, null
      from lic c
    union all
    select 4 + p.n, p.kind, p.day, p.id, p.registration_number, null, null, null, null, null, null, null, null
      from pap p
    union all
    select 7, 'lesson', e.day, e.id, e.last_name || ' ' || e.first_name, e.student_id, null, null, null, null,
           to_jsonb(array_remove(array[case when e.owes then 'instalment' end,
                                       case when e.medical then 'medical' end], null)),
           e.starts_at, null
      from les e
    union all
    select 8 + case when f.kind = 'criminal_record' then 1 else 0 end, f.kind, f.day, f.id,
           f.last_name || ' ' || f.first_name, f.id, null, null, null, null, null, null, f.exam_date
      from fpap f
    union all
    select 10, 'schooling_sheet', h.day, h.id, h.last_name || ' ' || h.first_name, h.student_id, null, null, null, null,
           null, null, null
      from sheet h
    union all
    select 11, 'exam_ready', r.day, r.id, r.last_name || ' ' || r.first_name, r.student_id, null, null, null, null,
           jsonb_build_array(r.kind), null, null
      from ready r
    union all
    select 12, 'instructor_hours', (date_trunc('month', today) + interval '1 month - 1 day')::date, b.id,
           b.last_name || ' ' || b.first_name, null, null, b.hours, null, null, null, null, null
      from busy b
  ),
  -- the lines that may be among the first p_limit: those up to the day and kind of the p_limit-th
  -- (the day and the kind order the list before the name), the instalments' students named
  last_first as materialized (
    select l.day, l.rank from lines l order by l.day, l.rank offset greatest(coalesce(p_limit, 0) - 1, 0) limit 1
  ),
  firsts as (
    select l.rank, l.kind, l.day, l.id,
           case when l.kind = 'instalment' then coalesce(s.last_name || ' ' || s.first_name, 'N/A') else l.name end as name,
           case when l.kind = 'instalment' then s.id else l.student_id end as student_id, l.invoice_id, l.amount,
           l.invoice_number, l.installment_number, l.reasons, l.starts_at, l.exam_date
      from lines l
      left join public.students s on l.kind = 'instalment' and s.id = l.student_id and s.school_id = p_school_id
     where p_limit is null or not exists (select 1 from last_first t where (l.day, l.rank) > (t.day, t.rank))
  )
  select json_build_object(
           'total', (select count(*) from lines),
           'counts', (select coalesce(json_object_agg(k.kind, k.n order by k.rank), '{}'::json)
                        from (select l.kind, min(l.rank) as rank, count(*) as n from lines l group by l.kind) k),
           'items', (select coalesce(json_agg(json_build_object(
              'kind', o.kind, 'date', o.day, 'days', o.day - today, 'id', o.id, 'name', o.name,
              'student_id', o.student_id, 'invoice_id', o.invoice_id, 'amount', o.amount,
              'invoice_number', o.invoice_number, 'installment_number', o.installment_number,
              'reasons', o.reasons, 'starts_at', o.starts_at, 'exam_date', o.exam_date,
              'hours_limit', case when o.kind = 'instructor_hours' then month_limit end,
              'time', to_char(o.starts_at at time zone 'Europe/Bucharest', 'HH24:MI'))
            order by o.day, o.rank, o.starts_at, o.name, o.id), '[]'::json)
              from (select * from firsts order by day, rank, starts_at, name, id limit p_limit) o))
    into out;
  return out;
end
$$;

ALTER FUNCTION public.get_reminders(p_school_id uuid, p_today date, p_limit integer) OWNER TO postgres;

--
-- Name: get_school_payment_totals(uuid, date); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_school_payment_totals(p_school_id uuid, p_today date) RETURNS TABLE(outstanding numeric, overdue_outstanding numeric, paid_count integer, pending_count integer, overdue_count integer)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform private.require_school_access(p_school_id);
  return query
  select coalesce(sum(ps.amount - ps.paid_amount) filter (where ps.paid_amount < ps.amount), 0)::numeric,
         coalesce(sum(ps.amount - ps.paid_amount) filter (where ps.paid_amount < ps.amount and ps.due_date < p_today), 0)::numeric,
         (count(*) filter (where ps.paid_amount >= ps.amount))::integer,
         (count(*) filter (where ps.paid_amount < ps.amount and ps.due_date >= p_today))::integer,
         (count(*) filter (where ps.paid_amount < ps.amount and ps.due_date < p_today))::integer
    from public.payment_schedule ps
    join public.student_invoices i on i.id = ps.student_invoice_id and i.school_id = ps.school_id
   where ps.school_id = p_school_id and ps.deleted_at is null and i.deleted_at is null
     and ps.status is distinct from 'cancelled';
end
$$;

ALTER FUNCTION public.get_school_payment_totals(p_school_id uuid, p_today date) OWNER TO postgres;

--
-- Name: get_series_student_counts(uuid, uuid); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_series_student_counts(p_school_id uuid, p_series_id uuid) RETURNS TABLE(series_id uuid, student_count integer)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform private.require_school_access(p_school_id);
  return query
  select g.series_id, count(se.id)::integer
    from public.groups g
    join public.student_enrollments se on se.group_id = g.id and se.deleted_at is null
   where g.school_id = p_school_id and g.deleted_at is null
     and (p_series_id is null or g.series_id = p_series_id)
   group by g.series_id;
end
$$;

ALTER FUNCTION public.get_series_student_counts(p_school_id uuid, p_series_id uuid) OWNER TO postgres;

--
-- Name: get_student_lesson_hours(uuid, uuid[]); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_student_lesson_hours(p_school_id uuid, p_student_ids uuid[]) RETURNS TABLE(student_id uuid, theory_hours numeric, practical_hours numeric, practical_km bigint)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform private.require_school_access(p_school_id);
  return query
    select h.student_id, sum(h.theory_hours), sum(h.practical_hours), sum(h.practical_km)::bigint
      from private.held_lesson_hours(p_school_id, array(select distinct u.id from unnest(coalesce(p_student_ids, '{}'::uuid[])) u(id))) h
     group by h.student_id;
end
$$;

ALTER FUNCTION public.get_student_lesson_hours(p_school_id uuid, p_student_ids uuid[]) OWNER TO postgres;

--
-- Name: FUNCTION get_student_lesson_hours(p_school_id uuid, p_student_ids uuid[]); Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON FUNCTION public.get_student_lesson_hours(p_school_id uuid, p_student_ids uuid[]) IS 'Not called by the application (the many-students form): the same count for many students, for the tests.';

--
-- Name: get_student_lesson_hours(uuid, uuid); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_student_lesson_hours(p_school_id uuid, p_student_id uuid DEFAULT NULL::uuid) RETURNS TABLE(student_id uuid, theory_hours numeric, practical_hours numeric, practical_km bigint)
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select * from public.get_student_lesson_hours(
    p_school_id,
    case when p_student_id is null
         then array(select s.id from public.students s where s.school_id = p_school_id)
         else array[p_student_id] end)
$$;

ALTER FUNCTION public.get_student_lesson_hours(p_school_id uuid, p_student_id uuid) OWNER TO postgres;

--
-- Name: FUNCTION get_student_lesson_hours(p_school_id uuid, p_student_id uuid); Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON FUNCTION public.get_student_lesson_hours(p_school_id uuid, p_student_id uuid) IS 'A student''s held hours over all their enrolments, as private.held_lesson_hours counts them: what a document of no enrolment prints.';

--
-- Name: get_student_payment_alert_rows(uuid, date); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_student_payment_alert_rows(p_school_id uuid, p_last_day date) RETURNS json
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    SET jit TO 'off'
    AS $$
declare
  out json;
begin
  perform private.require_school_access(p_school_id);
  with unpaid as (
    select i.student_id, p.id, p.installment_number, p.amount, p.paid_amount, p.due_date
      from public.payment_schedule p
      join public.student_invoices i on i.id = p.student_invoice_id and i.school_id = p_school_id and i.deleted_at is null
     where p.school_id = p_school_id and p.deleted_at is null
       and p.status <> 'paid' and p.status <> 'cancelled'
       and p.due_date <= p_last_day
  ), per_student as (
    select u.student_id,
           json_agg(json_build_array(u.installment_number, u.amount, u.paid_amount, u.due_date) order by u.due_date, u.id) as list
      from unpaid u
     group by u.student_id
  )
  select coalesce(json_agg(json_build_array(s.student_id, s.list) order by s.student_id), '[]'::json)
    into out
    from per_student s;
  return out;
end
$$;

ALTER FUNCTION public.get_student_payment_alert_rows(p_school_id uuid, p_last_day date) OWNER TO postgres;

--
-- Name: get_student_payment_totals(uuid, uuid[]); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_student_payment_totals(p_school_id uuid, p_student_ids uuid[]) RETURNS TABLE(student_id uuid, amount numeric)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform private.require_school_access(p_school_id);
  return query
  select p.student_id, sum(p.amount)
    from private.live_payments(p_school_id, null, null) p
   where p.student_id = any (p_student_ids)
   group by p.student_id;
end
$$;

ALTER FUNCTION public.get_student_payment_totals(p_school_id uuid, p_student_ids uuid[]) OWNER TO postgres;

--
-- Name: FUNCTION get_student_payment_totals(p_school_id uuid, p_student_ids uuid[]); Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON FUNCTION public.get_student_payment_totals(p_school_id uuid, p_student_ids uuid[]) IS 'Not called by the application: the students report reads its sums with its rows. Kept so that the tests can compare those sums with these.';

--
-- Name: get_student_register_rows(uuid, timestamp with time zone, uuid); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_student_register_rows(p_school_id uuid, p_after_created_at timestamp with time zone, p_after_id uuid) RETURNS json
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    SET jit TO 'off'
    SET work_mem TO '32MB'
    AS $$
declare
  out json;
begin
  perform private.require_school_access(p_school_id);
  with live as (
    select s.id, s.first_name, s.last_name, s.email, s.cnp, s.phone, s.enrollment_number, s.enrollment_date,
           s.status, s.id_expiry_date, s.medical_certificate_valid_until, s.criminal_record_valid_until, s.created_at
      from public.students s
     where s.school_id = p_school_id and s.deleted_at is null
       and (p_after_created_at is null
            or s.created_at < p_after_created_at
            or (s.created_at = p_after_created_at and s.id > p_after_id))
  ), enrolled as (
    select e.student_id, json_agg(json_build_array(c.id, c.code) order by e.created_at, e.id) as list
      from public.student_enrollments e
      join live l on l.id = e.student_id
      left join public.categories c on c.id = e.category_id
     where e.school_id = p_school_id and e.deleted_at is null
     group by e.student_id
  )
  select coalesce(json_agg(json_build_array(
           l.id, l.first_name, l.last_name, l.email, l.cnp, l.phone, l.enrollment_number, l.enrollment_date,
           l.status, l.id_expiry_date, l.medical_certificate_valid_until, l.criminal_record_valid_until, l.created_at,
           coalesce(en.list, '[]'::json))
           order by l.created_at desc, l.id), '[]'::json)
    into out
    from live l
    left join enrolled en on en.student_id = l.id;
  return out;
end
$$;

ALTER FUNCTION public.get_student_register_rows(p_school_id uuid, p_after_created_at timestamp with time zone, p_after_id uuid) OWNER TO postgres;

--
-- Name: get_student_report_rows(uuid, uuid, uuid, integer, boolean, date, date, text, uuid, text); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.get_student_report_rows(p_school_id uuid, p_after uuid, p_up_to uuid, p_limit integer, p_with_count boolean, p_date_from date, p_date_to date, p_status text, p_category_id uuid, p_search text) RETURNS json
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    SET jit TO 'off'
    AS $$
declare
  total bigint;
  out json;
begin
  perform private.require_school_access(p_school_id);
  if p_with_count then
    select count(*) into total
      from public.students s
     cross join lateral private.student_report_enrolment(p_school_id, s.id, p_date_from, p_date_to, p_status, p_category_id) e
     where s.school_id = p_school_id and s.deleted_at is null
       and (p_search is null or s.search_name ilike p_search);
  end if;
  with page as (
    select s.id, s.first_name, s.last_name, e.category_id, e.enrollment_date, e.status
      from public.students s
     cross join lateral private.student_report_enrolment(p_school_id, s.id, p_date_from, p_date_to, p_status, p_category_id) e
     where s.school_id = p_school_id and s.deleted_at is null
       and (p_after is null or s.id > p_after)
       and (p_up_to is null or s.id <= p_up_to)
       and (p_search is null or s.search_name ilike p_search)
     order by s.id
     limit least(greatest(coalesce(p_limit, 1000), 0), 1000)
  )
  select coalesce(json_agg(json_build_array(
           p.id, p.first_name, p.last_name, p.category_id, c.code, c.name, p.enrollment_date, p.status,
           c.theory_hours, c.practical_hours, coalesce(h.theory, 0), coalesce(h.practical, 0),
           coalesce(inv.total, 0), coalesce(paid.total, 0))
           order by p.id), '[]'::json)
    into out
    from page p
    left join public.categories c on c.id = p.category_id and c.school_id = p_school_id
    left join lateral (
      select sum(l.duration_hours) filter (where l.lesson_type = 'theory') as theory,
             sum(l.duration_hours) filter (where l.lesson_type = 'practical') as practical
        from public.lessons l
       where l.student_id = p.id and l.school_id = p_school_id
         and private.lesson_counts_as_held(l.status, l.awaiting_enrollment, l.deleted_at)) h on true
    left join lateral (
      select sum(i.total_price) as total
        from public.student_invoices i
       where i.student_id = p.id and i.school_id = p_school_id and i.deleted_at is null) inv on true
    left join lateral (
      select sum(m.amount) as total
        from public.payments m
       where m.student_id = p.id and m.school_id = p_school_id and m.deleted_at is null and m.voided_at is null) paid on true;
  return json_build_object('total', total, 'rows', out);
end
$$;

ALTER FUNCTION public.get_student_report_rows(p_school_id uuid, p_after uuid, p_up_to uuid, p_limit integer, p_with_count boolean, p_date_from date, p_date_to date, p_status text, p_category_id uuid, p_search text) OWNER TO postgres;

--
-- Name: instructor_calendar_addresses(); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.instructor_calendar_addresses() RETURNS TABLE(instructor_id uuid, created_at timestamp with time zone)
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select f.instructor_id, f.created_at
    from private.instructor_calendar_feeds f
    join public.users u on u.auth_id = auth.uid() and u.deleted_at is null and u.school_id = f.school_id
    join public.roles r on r.id = u.role_id and r.name = 'Admin'
$$;

ALTER FUNCTION public.instructor_calendar_addresses() OWNER TO postgres;

--
-- Name: next_free_lesson_slot(uuid, uuid, uuid, uuid, numeric, jsonb, timestamp with time zone, integer); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.next_free_lesson_slot(p_school_id uuid, p_student_id uuid, p_teacher_id uuid, p_vehicle_id uuid, p_duration_hours numeric, p_business_hours jsonb, p_from timestamp with time zone DEFAULT now(), p_days integer DEFAULT 28) RETURNS jsonb
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  step constant integer := 30;
  here timestamp := coalesce(p_from, now()) at time zone 'Europe/Bucharest';
  day date := here::date;
  length integer := (p_duration_hours * 60)::integer;
  student uuid;
  teacher uuid;
  vehicle uuid;
  hours jsonb;
  open_at integer;
  close_at integer;
  m integer;
  starts timestamptz;
  reason text;
  problem text;
begin
  perform private.require_school_access(p_school_id);
  if not coalesce(private.lesson_duration_valid(p_duration_hours), false) or jsonb_typeof(p_business_hours) <> 'object' then
    return null;
  end if;
  select s.id into student from public.students s where s.id = p_student_id and s.school_id = p_school_id;
  select i.id into teacher from public.instructors i where i.id = p_teacher_id and i.school_id = p_school_id;
  select v.id into vehicle from public.vehicles v where v.id = p_vehicle_id and v.school_id = p_school_id;
  for i in 0 .. least(coalesce(p_days, 28), 366) - 1 loop
    hours := p_business_hours -> (private.lesson_rules() -> 'days' -> (extract(isodow from day)::int - 1) ->> 'key');
    -- a day is closed as the window reads it: closed set to anything but false, 0, "" or null
    if jsonb_typeof(hours) = 'object'
       and coalesce(hours -> 'closed', 'false') in ('false'::jsonb, '0'::jsonb, '""'::jsonb, 'null'::jsonb) then
      open_at := private.clock_minutes(hours ->> 'open');
      close_at := private.clock_minutes(hours ->> 'close');
      if open_at is not null and close_at is not null and close_at > open_at then
        m := open_at;
        if i = 0 then
          m := greatest(m, ceil((extract(hour from here)::int * 60 + extract(minute from here)::int + 1) / step::numeric)::int * step);
        end if;
        -- a day on which the student's driving or the instructor's month has no room for the lesson
        -- is passed over (the limits count the day and the month, not the hour)
        if exists (select 1 from private.lesson_training_problems(p_school_id, null, student, null, 'practical',
                                                                   (day + make_interval(mins => m)) at time zone 'Europe/Bucharest',
                                                                   p_duration_hours, teacher, vehicle, null) p
                    where p.kind = 'limit' and p.field in ('starts_at', 'teacher_id')) then
          m := close_at;
        end if;
        while m + length <= close_at loop
          starts := (day + make_interval(mins => m)) at time zone 'Europe/Bucharest';
          if not exists (select 1 from private.lesson_clash('student', student, starts, p_duration_hours, null, null))
             and not exists (select 1 from private.lesson_clash('teacher', teacher, starts, p_duration_hours, null, null))
             and not exists (select 1 from private.lesson_clash('vehicle', vehicle, starts, p_duration_hours, null, null)) then
            -- what comes before driving (the theory held, the file complete that day, the medical
            -- certificate among it), as the save asks it: a day that refuses it is passed over
            select p.message into problem
              from private.lesson_training_problems(p_school_id, null, student, null, 'practical', starts,
                                                     p_duration_hours, teacher, vehicle, null) p
             where p.kind = 'limit' and p.field = 'student_id'
             limit 1;
            if not found then
              return jsonb_build_object('date', to_char(day, 'YYYY-MM-DD'), 'time', to_char(make_time(m / 60, m % 60, 0), 'HH24:MI'));
            end if;
            reason := coalesce(reason, problem);
            exit;
          end if;
          m := m + step;
        end loop;
      end if;
    end if;
    day := day + 1;
  end loop;
  -- none: with the reason the save would give, when it is that and not a full calendar
  if reason is not null then
    return jsonb_build_object('field', 'student_id', 'reason', reason);
  end if;
  return null;
end
$$;

ALTER FUNCTION public.next_free_lesson_slot(p_school_id uuid, p_student_id uuid, p_teacher_id uuid, p_vehicle_id uuid, p_duration_hours numeric, p_business_hours jsonb, p_from timestamp with time zone, p_days integer) OWNER TO postgres;

--
-- Name: next_invoice_number(uuid); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.next_invoice_number(p_school_id uuid) RETURNS text
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $_$
declare
  s jsonb;
  prefix text;
  wanted bigint;
  n bigint;
  candidate text;
begin
  perform private.require_school_access(p_school_id);
  select coalesce(settings, '{}'::jsonb) into s from public.schools where id = p_school_id and deleted_at is null;
  if not found then
    raise exception 'Școala nu a fost găsită.' using errcode = 'P0002';
  end if;
  prefix := coalesce(nullif(btrim(s -> 'invoice_settings' ->> 'invoice_prefix'), ''), 'INV');
  wanted := case when (s -> 'invoice_settings' ->> 'next_invoice_number') ~ '^\s*[0-9]{1,15}\s*$'
                 then greatest(btrim(s -> 'invoice_settings' ->> 'next_invoice_number')::bigint, 1) else 1 end;

  insert into private.invoice_counters as c (school_id, last_number) values (p_school_id, wanted)
  on conflict (school_id) do update set last_number = greatest(c.last_number + 1, wanted)
  returning last_number into n;

  -- Skip numbers an invoice already carries in any form the uniqueness rule reads as the same
  -- (e.g. after the prefix was changed back, or one typed by hand in other letters or spaces).
  loop
    candidate := prefix || '-' || n::text;
    exit when not exists (select 1 from public.student_invoices i
                          where i.school_id = p_school_id
                            and private.invoice_number_key(i.invoice_number) = private.invoice_number_key(candidate));
    n := n + 1;
  end loop;
  update private.invoice_counters set last_number = n where school_id = p_school_id;
  return candidate;
end
$_$;

ALTER FUNCTION public.next_invoice_number(p_school_id uuid) OWNER TO postgres;

--
-- Name: record_document_with_links(jsonb, jsonb); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.record_document_with_links(p_document jsonb, p_enrollment_ids jsonb) RETURNS jsonb
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
declare
  doc public.student_documents;
begin
  if p_document is null or jsonb_typeof(p_document) <> 'object' then
    raise exception 'Datele documentului lipsesc.' using errcode = '22023';
  end if;
  if p_enrollment_ids is not null and jsonb_typeof(p_enrollment_ids) <> 'array' then
    raise exception 'Înscrierile documentului trebuie să fie o listă.' using errcode = '22023';
  end if;

  insert into public.student_documents (school_id, student_id, template_id, document_type_id, document_name,
                                        file_path, generated_at, generated_by, metadata, is_student_level)
  values ((p_document->>'school_id')::uuid,
          (p_document->>'student_id')::uuid,
          nullif(p_document->>'template_id', '')::uuid,
          nullif(p_document->>'document_type_id', '')::uuid,
          p_document->>'document_name',
          p_document->>'file_path',
          coalesce(nullif(p_document->>'generated_at', '')::timestamptz, now()),
          nullif(p_document->>'generated_by', '')::uuid,
          p_document->'metadata',
          coalesce((p_document->>'is_student_level')::boolean, false))
  returning * into doc;

  insert into public.document_enrollments (school_id, document_id, enrollment_id)
  select doc.school_id, doc.id, (e.value #>> '{}')::uuid
    from jsonb_array_elements(coalesce(p_enrollment_ids, '[]'::jsonb)) e;

  return to_jsonb(doc);
end
$$;

ALTER FUNCTION public.record_document_with_links(p_document jsonb, p_enrollment_ids jsonb) OWNER TO postgres;

--
-- Name: record_payment(uuid, uuid, numeric, date, text, text, text, uuid); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.record_payment(p_school_id uuid, p_invoice_id uuid, p_amount numeric, p_payment_date date, p_method text, p_receipt_number text, p_notes text, p_created_by uuid) RETURNS public.payments
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  inv record;
  inst record;
  open_rest numeric := 0;
  left_to_spread numeric;
  share numeric;
  receipt text := nullif(btrim(p_receipt_number), '');
  actor uuid;
  first_instalment uuid;
  pay public.payments;
begin
  perform private.require_school_access(p_school_id);
  actor := private.caller_user_id();
  if actor is not null and p_created_by is distinct from actor then
    raise exception 'Plata poate fi înregistrată doar în numele utilizatorului conectat.' using errcode = '42501';
  end if;
  actor := coalesce(actor, p_created_by);

  if p_amount is null or p_amount <= 0 or p_amount <> round(p_amount, 2) then
    raise exception 'Suma trebuie să fie pozitivă, cu cel mult două zecimale.' using errcode = '22023';
  end if;
  if p_payment_date is null then
    raise exception 'Data plății este obligatorie.' using errcode = '22023';
  end if;
  if p_method is null or p_method not in ('cash', 'card', 'transfer', 'other') then
    raise exception 'Metoda de plată nu este validă.' using errcode = '22023';
  end if;

  -- The invoice row and its instalments stay locked until the payment is stored, so that two
  -- payments at once cannot both pass the check against the open rest.
  select i.id, i.student_id into inv from public.student_invoices i
   where i.id = p_invoice_id and i.school_id = p_school_id and i.deleted_at is null
   for update;
  if not found then
    raise exception 'Factura nu a fost găsită.' using errcode = 'P0002';
  end if;
  perform 1 from public.payment_schedule ps
   where ps.student_invoice_id = inv.id and ps.school_id = p_school_id and ps.deleted_at is null
   order by ps.id for update;

  select coalesce(sum(ps.amount - ps.paid_amount), 0) into open_rest
    from public.payment_schedule ps
   where ps.student_invoice_id = inv.id and ps.school_id = p_school_id and ps.deleted_at is null
     and ps.status is distinct from 'cancelled' and ps.paid_amount < ps.amount;
  if p_amount > open_rest then
    raise exception 'Suma depășește restul de plată al facturii (% RON).', to_char(open_rest, 'FM999999990.00')
      using errcode = '22023';
  end if;

  if receipt is not null and exists (select 1 from public.payments p
                                     where p.school_id = p_school_id and p.receipt_number = receipt) then
    raise exception 'Numărul de chitanță există deja.'
      using errcode = '23505', hint = 'duplicate_receipt_number',
            constraint = 'payments_school_receipt_number_key';
  end if;

  select ps.id into first_instalment from public.payment_schedule ps
   where ps.student_invoice_id = inv.id and ps.school_id = p_school_id and ps.deleted_at is null
     and ps.status is distinct from 'cancelled' and ps.paid_amount < ps.amount
   order by ps.due_date, ps.installment_number limit 1;

  insert into public.payments (school_id, student_id, payment_schedule_id, amount, payment_date,
                               payment_method, receipt_number, notes, created_by)
  values (p_school_id, inv.student_id, first_instalment, p_amount, p_payment_date, p_method, receipt,
          nullif(btrim(p_notes), ''), actor)
  returning * into pay;

  left_to_spread := p_amount;
  for inst in
    select ps.id, ps.amount, ps.paid_amount from public.payment_schedule ps
     where ps.student_invoice_id = inv.id and ps.school_id = p_school_id and ps.deleted_at is null
       and ps.status is distinct from 'cancelled' and ps.paid_amount < ps.amount
     order by ps.due_date, ps.installment_number
  loop
    exit when left_to_spread <= 0;
    share := least(left_to_spread, inst.amount - inst.paid_amount);
    update public.payment_schedule
       set paid_amount = paid_amount + share,
           status = case when paid_amount + share >= amount then 'paid' else status end,
           paid_date = case when paid_amount + share >= amount then p_payment_date else paid_date end
     where id = inst.id;
    insert into public.payment_allocations (school_id, payment_id, payment_schedule_id, amount)
    values (p_school_id, pay.id, inst.id, share);
    left_to_spread := left_to_spread - share;
  end loop;

  return pay;
end
$$;

ALTER FUNCTION public.record_payment(p_school_id uuid, p_invoice_id uuid, p_amount numeric, p_payment_date date, p_method text, p_receipt_number text, p_notes text, p_created_by uuid) OWNER TO postgres;

--
-- Name: refresh_payment_schedule_statuses(uuid); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.refresh_payment_schedule_statuses(p_school_id uuid) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  today date := private.today();
begin
  perform private.require_school_access(p_school_id);
  update public.payment_schedule ps
     set status = private.instalment_status(ps.status, ps.amount, ps.paid_amount, ps.due_date, today)
   where ps.school_id = p_school_id and ps.deleted_at is null
     and ps.status = 'pending' and ps.due_date < today;
  update public.payment_schedule ps
     set status = private.instalment_status(ps.status, ps.amount, ps.paid_amount, ps.due_date, today)
   where ps.school_id = p_school_id and ps.deleted_at is null
     and ps.status = 'overdue' and ps.due_date >= today;
  update public.payment_schedule ps
     set status = private.instalment_status(ps.status, ps.amount, ps.paid_amount, ps.due_date, today)
   where ps.school_id = p_school_id and ps.deleted_at is null and ps.status is distinct from 'cancelled'
     and (ps.status is null or ps.status not in ('pending', 'overdue', 'paid')
          or (ps.status = 'paid') <> (ps.paid_amount >= ps.amount));
end
$$;

ALTER FUNCTION public.refresh_payment_schedule_statuses(p_school_id uuid) OWNER TO postgres;

--
-- Name: replace_school_image(uuid, text, text); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.replace_school_image(p_school_id uuid, p_column text, p_address text) RETURNS jsonb
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $_$
declare
  previous text;
  updated public.schools;
begin
  if p_column is null or p_column not in ('logo_url', 'director_signature_url', 'manager_signature_url',
                                          'secretary_signature_url', 'school_stamp_url') then
    raise exception 'Imagine necunoscută: %', coalesce(p_column, '') using errcode = '22023';
  end if;
  -- The column is one of the five names above, never the caller's text as such.
  execute format('select %I from public.schools where id = $1 for update', p_column)
    into previous using p_school_id;
  execute format('update public.schools set %I = $1 where id = $2 returning *', p_column)
    into updated using p_address, p_school_id;
  if updated.id is null then
    raise exception 'Școala nu există în baza de date.' using errcode = 'P0002';
  end if;
  return jsonb_build_object('row', to_jsonb(updated), 'previous', previous);
end
$_$;

ALTER FUNCTION public.replace_school_image(p_school_id uuid, p_column text, p_address text) OWNER TO postgres;

--
-- Name: set_analytics_user_hash(uuid, text); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.set_analytics_user_hash(p_school_id uuid, p_user_hash text) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $_$
begin
  perform private.require_school_access(p_school_id);
  if p_user_hash is null or p_user_hash !~ '^[0-9a-f]{64}$' then
    raise exception 'Identificatorul anonim nu este valid.' using errcode = '22023';
  end if;
  insert into public.school_analytics_consent as c (school_id, user_id_hash, updated_at)
  values (p_school_id, p_user_hash, now())
  on conflict (school_id) do update set user_id_hash = excluded.user_id_hash, updated_at = excluded.updated_at;
end
$_$;

ALTER FUNCTION public.set_analytics_user_hash(p_school_id uuid, p_user_hash text) OWNER TO postgres;

--
-- Name: signup_school_and_admin(text, text, text, text, text, text, text, text, uuid, text, text, text, text); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.signup_school_and_admin(school_name text, school_cui text, school_reg_com text, school_address text, school_city text, school_county text, school_phone text, school_email text, admin_auth_id uuid, admin_email text, admin_first_name text, admin_last_name text, admin_phone text) RETURNS jsonb
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  account record;
  caller uuid := auth.uid();
  new_school uuid;
  admin_role uuid;
begin
  if admin_auth_id is null then
    raise exception 'Contul administratorului lipsește.' using errcode = '22023';
  end if;
  -- A signed-in caller may only sign up themselves.
  if caller is not null and caller <> admin_auth_id then
    raise exception 'Contul administratorului nu corespunde utilizatorului conectat.' using errcode = '42501';
  end if;
  if coalesce(btrim(school_name), '') = '' then
    raise exception 'Numele școlii este obligatoriu.' using errcode = '22023';
  end if;
  if coalesce(btrim(admin_first_name), '') = '' or coalesce(btrim(admin_last_name), '') = '' then
    raise exception 'Numele administratorului este obligatoriu.' using errcode = '22023';
  end if;

  -- The auth user must exist, be new, carry the same e-mail and have no school yet. The row
  -- lock makes two calls for one account wait for each other: one school per sign-up.
  select u.id, u.email, u.created_at into account
    from auth.users u where u.id = admin_auth_id for update;
  if not found then
    raise exception 'Contul administratorului nu există.' using errcode = 'P0002';
  end if;
  -- Signed in as the account itself, the caller proves they made it: no age limit then.
  if caller is distinct from admin_auth_id and account.created_at < now() - interval '30 minutes' then
    raise exception 'Contul administratorului nu mai poate fi folosit pentru înscrierea unei școli.'
      using errcode = '55000';
  end if;
  if lower(coalesce(account.email, '')) <> lower(btrim(coalesce(admin_email, ''))) then
    raise exception 'Adresa de e-mail nu corespunde contului creat.' using errcode = '22023';
  end if;
  if exists (select 1 from public.users u where u.auth_id = admin_auth_id) then
    raise exception 'Acest cont aparține deja unei școli.' using errcode = '55000';
  end if;

  insert into public.schools (name, cui, reg_com, address, city, county, phone, email)
  values (btrim(school_name), nullif(upper(btrim(school_cui)), ''), nullif(btrim(school_reg_com), ''),
          school_address, school_city, school_county, school_phone, school_email)
  returning id into new_school;

  insert into public.roles (school_id, name) values (new_school, 'Admin') returning id into admin_role;
  insert into public.roles (school_id, name) values (new_school, 'Secretary'), (new_school, 'Instructor');

  insert into public.users (auth_id, school_id, email, first_name, last_name, phone, role_id)
  values (admin_auth_id, new_school, btrim(admin_email), btrim(admin_first_name), btrim(admin_last_name),
          nullif(btrim(admin_phone), ''), admin_role);

  return jsonb_build_object('success', true, 'school_id', new_school);
end
$$;

ALTER FUNCTION public.signup_school_and_admin(school_name text, school_cui text, school_reg_com text, school_address text, school_city text, school_county text, school_phone text, school_email text, admin_auth_id uuid, admin_email text, admin_first_name text, admin_last_name text, admin_phone text) OWNER TO postgres;

--
-- Name: soft_delete_document(uuid); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.soft_delete_document(doc_id uuid) RETURNS boolean
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  changed integer;
begin
  update public.student_documents d
     set deleted_at = now()
   where d.id = doc_id and d.deleted_at is null
     and (private.can_access_school(d.school_id) or coalesce(auth.role(), '') = 'service_role');
  get diagnostics changed = row_count;
  return changed > 0;
end
$$;

ALTER FUNCTION public.soft_delete_document(doc_id uuid) OWNER TO postgres;

--
-- Name: undo_enrollment_withdrawal(uuid); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.undo_enrollment_withdrawal(p_enrollment_id uuid) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  e record;
  school uuid;
  today date := private.today();
begin
  select se.id, se.school_id, se.deleted_at into e from public.student_enrollments se where se.id = p_enrollment_id;
  if not found or e.deleted_at is not null then
    raise exception 'Înscrierea nu a fost găsită.' using errcode = 'P0002';
  end if;
  school := e.school_id;
  perform private.require_school_access(school);

  select se.status, se.withdrawal_snapshot into e from public.student_enrollments se
   where se.id = p_enrollment_id for update;
  if e.status is distinct from 'withdrawn' or e.withdrawal_snapshot is null then
    raise exception 'Înscrierea nu este retrasă sau retragerea nu mai poate fi anulată.' using errcode = '55000';
  end if;

  -- Only the instalments this withdrawal cancelled become payable again, with the status that
  -- what is paid on them (perhaps less, after a voided payment) and their due date give.
  update public.payment_schedule ps
     set status = private.instalment_status(null, ps.amount, ps.paid_amount, ps.due_date, today)
   where ps.school_id = school and ps.status = 'cancelled'
     and ps.id in (select (x ->> 'id')::uuid
                     from jsonb_array_elements(e.withdrawal_snapshot -> 'cancelled_installments') x);

  update public.student_enrollments
     set status = coalesce(nullif(e.withdrawal_snapshot ->> 'previous_status', ''), 'active'),
         withdrawn_on = null,
         withdrawal_reason = null,
         withdrawal_snapshot = null,
         updated_by = coalesce(private.caller_user_id(), updated_by)
   where id = p_enrollment_id and school_id = school;
end
$$;

ALTER FUNCTION public.undo_enrollment_withdrawal(p_enrollment_id uuid) OWNER TO postgres;

--
-- Name: upcoming_invoice_number(uuid); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.upcoming_invoice_number(p_school_id uuid) RETURNS bigint
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $_$
declare
  s jsonb;
  prefix text;
  wanted bigint;
  n bigint;
begin
  perform private.require_school_access(p_school_id);
  select coalesce(settings, '{}'::jsonb) into s from public.schools where id = p_school_id and deleted_at is null;
  if not found then
    raise exception 'Școala nu a fost găsită.' using errcode = 'P0002';
  end if;
  prefix := coalesce(nullif(btrim(s -> 'invoice_settings' ->> 'invoice_prefix'), ''), 'INV');
  wanted := case when (s -> 'invoice_settings' ->> 'next_invoice_number') ~ '^\s*[0-9]{1,15}\s*$'
                 then greatest(btrim(s -> 'invoice_settings' ->> 'next_invoice_number')::bigint, 1) else 1 end;
  select greatest(c.last_number + 1, wanted) into n from private.invoice_counters c where c.school_id = p_school_id;
  n := coalesce(n, wanted);
  -- as the allocation does, past numbers an invoice already carries
  while exists (select 1 from public.student_invoices i
                where i.school_id = p_school_id
                  and private.invoice_number_key(i.invoice_number) = private.invoice_number_key(prefix || '-' || n::text)) loop
    n := n + 1;
  end loop;
  return n;
end
$_$;

ALTER FUNCTION public.upcoming_invoice_number(p_school_id uuid) OWNER TO postgres;

--
-- Name: update_analytics_consent(uuid, boolean, boolean); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.update_analytics_consent(p_school_id uuid, p_analytics_enabled boolean, p_error_reporting_enabled boolean) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform private.require_school_access(p_school_id);
  insert into public.school_analytics_consent as c
    (school_id, analytics_enabled, error_reporting_enabled, last_consent_date, updated_at)
  values (p_school_id, coalesce(p_analytics_enabled, false), coalesce(p_error_reporting_enabled, false), now(), now())
  on conflict (school_id) do update
    set analytics_enabled = excluded.analytics_enabled,
        error_reporting_enabled = excluded.error_reporting_enabled,
        last_consent_date = excluded.last_consent_date,
        updated_at = excluded.updated_at;
end
$$;

ALTER FUNCTION public.update_analytics_consent(p_school_id uuid, p_analytics_enabled boolean, p_error_reporting_enabled boolean) OWNER TO postgres;

--
-- Name: void_payment(uuid, text); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.void_payment(p_payment_id uuid, p_reason text) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  pay record;
  alloc record;
  today date := private.today();
begin
  select p.id, p.school_id, p.voided_at, p.deleted_at into pay from public.payments p where p.id = p_payment_id;
  if not found then
    raise exception 'Plata nu a fost găsită.' using errcode = 'P0002';
  end if;
  perform private.require_school_access(pay.school_id);
  if coalesce(btrim(p_reason), '') = '' then
    raise exception 'Motivul anulării este obligatoriu.' using errcode = '22023';
  end if;

  -- Lock the payment, then the instalments it paid, in a fixed order.
  select p.voided_at into pay.voided_at from public.payments p where p.id = p_payment_id for update;
  if pay.voided_at is not null then
    raise exception 'Plata este deja anulată.' using errcode = '55000';
  end if;
  if pay.deleted_at is not null then
    raise exception 'Plata nu a fost găsită.' using errcode = 'P0002';
  end if;
  perform 1 from public.payment_schedule ps
   where ps.school_id = pay.school_id
     and ps.id in (select a.payment_schedule_id from public.payment_allocations a
                    where a.payment_id = p_payment_id and a.school_id = pay.school_id)
   order by ps.id for update;

  for alloc in
    select a.payment_schedule_id, a.amount from public.payment_allocations a
     where a.payment_id = p_payment_id and a.school_id = pay.school_id
  loop
    update public.payment_schedule ps
       set paid_amount = ps.paid_amount - alloc.amount,
           status = private.instalment_status(ps.status, ps.amount, ps.paid_amount - alloc.amount, ps.due_date, today),
           paid_date = case when ps.paid_amount - alloc.amount >= ps.amount then ps.paid_date end
     where ps.id = alloc.payment_schedule_id and ps.school_id = pay.school_id;
  end loop;

  update public.payments
     set voided_at = now(), void_reason = btrim(p_reason), voided_by = private.caller_user_id()
   where id = p_payment_id;
end
$$;

ALTER FUNCTION public.void_payment(p_payment_id uuid, p_reason text) OWNER TO postgres;

--
-- Name: withdraw_enrollment(uuid, date, text); Type: FUNCTION; Schema: public; Owner: postgres
--

CREATE FUNCTION public.withdraw_enrollment(p_enrollment_id uuid, p_withdrawn_on date, p_reason text) RETURNS jsonb
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  e record;
  reason text := btrim(coalesce(p_reason, ''));
  cancelled jsonb;
  total numeric;
begin
  select se.id, se.school_id, se.status, se.deleted_at into e
    from public.student_enrollments se where se.id = p_enrollment_id;
  if not found or e.deleted_at is not null then
    raise exception 'Înscrierea nu a fost găsită.' using errcode = 'P0002';
  end if;
  perform private.require_school_access(e.school_id);
  if reason = '' then
    raise exception 'Motivul retragerii este obligatoriu.' using errcode = '22023';
  end if;
  if length(reason) > 500 then
    raise exception 'Motivul retragerii poate avea cel mult 500 de caractere.' using errcode = '22023';
  end if;
  if p_withdrawn_on is null then
    raise exception 'Data retragerii este obligatorie.' using errcode = '22023';
  end if;

  select se.status into e.status from public.student_enrollments se where se.id = p_enrollment_id for update;
  if e.status = 'withdrawn' then
    raise exception 'Înscrierea este deja retrasă.' using errcode = '55000';
  end if;

  with owing as (
    select ps.id, ps.status, ps.amount - ps.paid_amount as rest
      from public.payment_schedule ps
      join public.student_invoices i on i.id = ps.student_invoice_id and i.school_id = e.school_id
     where i.enrollment_id = p_enrollment_id and i.deleted_at is null
       and ps.school_id = e.school_id and ps.deleted_at is null
       and ps.status is distinct from 'cancelled' and ps.paid_amount < ps.amount
     order by ps.id
       for update of ps
  ), done as (
    update public.payment_schedule ps set status = 'cancelled'
      from owing where ps.id = owing.id and ps.school_id = e.school_id
    returning owing.id, owing.status, owing.rest
  )
  select coalesce(jsonb_agg(jsonb_build_object('id', id, 'status', status) order by id), '[]'::jsonb),
         coalesce(sum(rest), 0)
    into cancelled, total from done;

  update public.student_enrollments
     set status = 'withdrawn',
         withdrawn_on = p_withdrawn_on,
         withdrawal_reason = reason,
         withdrawal_snapshot = jsonb_build_object(
           'version', 1,
           'previous_status', e.status,
           'withdrawn_at', now(),
           'cancelled_installments', cancelled,
           'cancelled_total', total),
         updated_by = coalesce(private.caller_user_id(), updated_by)
   where id = p_enrollment_id;

  return jsonb_build_object('cancelled_total', total);
end
$$;

ALTER FUNCTION public.withdraw_enrollment(p_enrollment_id uuid, p_withdrawn_on date, p_reason text) OWNER TO postgres;

--
-- Name: extension(text); Type: FUNCTION; Schema: storage; Owner: postgres
--

CREATE FUNCTION storage.extension(name text) RETURNS text
    LANGUAGE sql IMMUTABLE
    AS $$
  select case when storage.filename(name) like '%.%'
              then lower(regexp_replace(storage.filename(name), '^.*\.', '')) else '' end
$$;

ALTER FUNCTION storage.extension(name text) OWNER TO postgres;

--
-- Name: filename(text); Type: FUNCTION; Schema: storage; Owner: postgres
--

CREATE FUNCTION storage.filename(name text) RETURNS text
    LANGUAGE sql IMMUTABLE
    AS $$
  select (string_to_array(name, '/'))[array_length(string_to_array(name, '/'), 1)]
$$;

ALTER FUNCTION storage.filename(name text) OWNER TO postgres;

--
-- Name: foldername(text); Type: FUNCTION; Schema: storage; Owner: postgres
--

CREATE FUNCTION storage.foldername(name text) RETURNS text[]
    LANGUAGE sql IMMUTABLE
    AS $$
  select (string_to_array(name, '/'))[1:greatest(array_length(string_to_array(name, '/'), 1) - 1, 0)]
$$;

ALTER FUNCTION storage.foldername(name text) OWNER TO postgres;

--
-- Name: grant_statement(text, text, text, text, text, boolean, boolean); Type: FUNCTION; Schema: tarvelin_meta; Owner: postgres
--

CREATE FUNCTION tarvelin_meta.grant_statement(kind text, object text, part text, grantee text, privilege text, grantable boolean, give boolean) RETURNS text
    LANGUAGE plpgsql IMMUTABLE
    SET search_path TO 'pg_catalog'
    AS $$
declare
  who text := case when grantee = 'PUBLIC' then 'public' else quote_ident(grantee) end;
  what text;
begin
  if kind like 'default:%' then
    what := case substr(kind, 9) when 'r' then 'tables' when 'S' then 'sequences' when 'f' then 'functions'
                                 when 'T' then 'types' when 'n' then 'schemas' end;
    return format('alter default privileges for role %s%s %s %s on %s %s %s%s', object,
                  case when part = '' then '' else ' in schema ' || part end,
                  case when give then 'grant' else 'revoke' end, privilege, what,
                  case when give then 'to' else 'from' end, who,
                  case when give and grantable then ' with grant option' else '' end);
  end if;
  what := case kind when 'schema' then 'schema ' || object
                    when 'relation' then 'table ' || object
                    when 'sequence' then 'sequence ' || object
                    when 'routine' then 'routine ' || object
                    when 'column' then 'table ' || object end;
  if kind = 'column' then privilege := privilege || ' (' || part || ')'; end if;
  if give then
    return format('grant %s on %s to %s%s', privilege, what, who, case when grantable then ' with grant option' else '' end);
  end if;
  return format('revoke %s on %s from %s cascade', privilege, what, who);
end
$$;

ALTER FUNCTION tarvelin_meta.grant_statement(kind text, object text, part text, grantee text, privilege text, grantable boolean, give boolean) OWNER TO postgres;

--
-- Name: grants_now(); Type: FUNCTION; Schema: tarvelin_meta; Owner: postgres
--

CREATE FUNCTION tarvelin_meta.grants_now() RETURNS TABLE(kind text, object text, part text, grantee text, privilege text, grantable boolean)
    LANGUAGE sql STABLE
    SET search_path TO 'pg_catalog'
    AS $$
  with schemas as (
    select oid, nspname from pg_namespace where nspname in ('public', 'private', 'auth', 'storage', 'tarvelin_meta')
  ), roles as (
    select 0::oid as oid, 'PUBLIC'::text as name
    union all
    select oid, rolname::text from pg_roles where rolname in ('anon', 'authenticated', 'service_role')
  ), acl as (
    select 'schema' as kind, quote_ident(n.nspname) as object, '' as part, coalesce(n.nspacl, acldefault('n', n.nspowner)) as a
      from pg_namespace n join schemas s on s.oid = n.oid
    union all
    select case when c.relkind = 'S' then 'sequence' else 'relation' end, format('%I.%I', s.nspname, c.relname), '',
           coalesce(c.relacl, acldefault(case when c.relkind = 'S' then 's' else 'r' end::"char", c.relowner))
      from pg_class c join schemas s on s.oid = c.relnamespace
     where c.relkind in ('r', 'v', 'm', 'S', 'f', 'p')
    union all
    select 'column', format('%I.%I', s.nspname, c.relname), quote_ident(t.attname), t.attacl
      from pg_attribute t join pg_class c on c.oid = t.attrelid join schemas s on s.oid = c.relnamespace
     where t.attacl is not null and t.attnum > 0 and not t.attisdropped and c.relkind in ('r', 'v', 'm', 'f', 'p')
    union all
    select 'routine', format('%I.%I(%s)', s.nspname, p.proname, pg_get_function_identity_arguments(p.oid)), '',
           coalesce(p.proacl, acldefault('f', p.proowner))
      from pg_proc p join schemas s on s.oid = p.pronamespace
    union all
    select 'default:' || d.defaclobjtype::text, quote_ident(pg_get_userbyid(d.defaclrole)), coalesce(quote_ident(n.nspname), ''),
           d.defaclacl
      from pg_default_acl d left join pg_namespace n on n.oid = d.defaclnamespace
     where d.defaclnamespace = 0 or d.defaclnamespace in (select oid from schemas)
  )
  select distinct acl.kind, acl.object, acl.part, r.name, x.privilege_type, x.is_grantable
    from acl cross join lateral aclexplode(acl.a) x join roles r on r.oid = x.grantee
$$;

ALTER FUNCTION tarvelin_meta.grants_now() OWNER TO postgres;

--
-- Name: keep_grants(); Type: FUNCTION; Schema: tarvelin_meta; Owner: postgres
--

CREATE FUNCTION tarvelin_meta.keep_grants() RETURNS void
    LANGUAGE plpgsql
    SET search_path TO 'pg_catalog'
    AS $$
begin
  if exists (select * from tarvelin_meta.grants_now() except select * from tarvelin_meta.granted)
     or exists (select * from tarvelin_meta.granted except select * from tarvelin_meta.grants_now()) then
    delete from tarvelin_meta.granted;
    insert into tarvelin_meta.granted select * from tarvelin_meta.grants_now();
  end if;
end
$$;

ALTER FUNCTION tarvelin_meta.keep_grants() OWNER TO postgres;

--
-- Name: put_grants_back(); Type: FUNCTION; Schema: tarvelin_meta; Owner: postgres
--

CREATE FUNCTION tarvelin_meta.put_grants_back() RETURNS integer
    LANGUAGE plpgsql
    SET search_path TO 'pg_catalog'
    AS $$
declare
  r record;
  n integer := 0;
begin
  if not exists (select 1 from tarvelin_meta.granted) then
    return 0;
  end if;
  for r in select * from tarvelin_meta.grants_now() except select * from tarvelin_meta.granted loop
    execute tarvelin_meta.grant_statement(r.kind, r.object, r.part, r.grantee, r.privilege, r.grantable, false);
    n := n + 1;
  end loop;
  for r in select * from tarvelin_meta.granted except select * from tarvelin_meta.grants_now() loop
    begin
      execute tarvelin_meta.grant_statement(r.kind, r.object, r.part, r.grantee, r.privilege, r.grantable, true);
      n := n + 1;
    exception when undefined_table or undefined_function or undefined_column or undefined_object
                   or invalid_schema_name then
      null;
    end;
  end loop;
  return n;
end
$$;

ALTER FUNCTION tarvelin_meta.put_grants_back() OWNER TO postgres;

--
-- Name: rate_limits; Type: TABLE; Schema: auth; Owner: postgres
--

CREATE TABLE auth.rate_limits (
    bucket text NOT NULL,
    key text NOT NULL,
    window_start timestamp with time zone NOT NULL,
    hits integer NOT NULL
);

ALTER TABLE auth.rate_limits OWNER TO postgres;

--
-- Name: recovery_tokens; Type: TABLE; Schema: auth; Owner: postgres
--

CREATE TABLE auth.recovery_tokens (
    token_hash text NOT NULL,
    user_id uuid NOT NULL,
    redirect_to text NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    expires_at timestamp with time zone NOT NULL,
    used_at timestamp with time zone
);

ALTER TABLE auth.recovery_tokens OWNER TO postgres;

--
-- Name: refresh_tokens; Type: TABLE; Schema: auth; Owner: postgres
--

CREATE TABLE auth.refresh_tokens (
    id bigint NOT NULL,
    token_hash text NOT NULL,
    session_id uuid NOT NULL,
    user_id uuid NOT NULL,
    parent_id bigint,
    revoked_at timestamp with time zone,
    created_at timestamp with time zone DEFAULT now() NOT NULL
);

ALTER TABLE auth.refresh_tokens OWNER TO postgres;

--
-- Name: refresh_tokens_id_seq; Type: SEQUENCE; Schema: auth; Owner: postgres
--

CREATE SEQUENCE auth.refresh_tokens_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;

ALTER TABLE auth.refresh_tokens_id_seq OWNER TO postgres;

--
-- Name: refresh_tokens_id_seq; Type: SEQUENCE OWNED BY; Schema: auth; Owner: postgres
--

ALTER SEQUENCE auth.refresh_tokens_id_seq OWNED BY auth.refresh_tokens.id;

--
-- Name: sessions; Type: TABLE; Schema: auth; Owner: postgres
--

CREATE TABLE auth.sessions (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    user_id uuid NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    refreshed_at timestamp with time zone DEFAULT now() NOT NULL
);

ALTER TABLE auth.sessions OWNER TO postgres;

--
-- Name: users; Type: TABLE; Schema: auth; Owner: postgres
--

CREATE TABLE auth.users (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    email text,
    encrypted_password text,
    raw_user_meta_data jsonb DEFAULT '{}'::jsonb NOT NULL,
    raw_app_meta_data jsonb DEFAULT '{}'::jsonb NOT NULL,
    email_confirmed_at timestamp with time zone,
    last_sign_in_at timestamp with time zone,
    banned_until timestamp with time zone,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    recovery_sent_at timestamp with time zone,
    confirmed_at timestamp with time zone
);

ALTER TABLE auth.users OWNER TO postgres;

--
-- Name: efactura_authorizations; Type: TABLE; Schema: private; Owner: postgres
--

CREATE TABLE private.efactura_authorizations (
    state_sha256 text NOT NULL,
    school_id uuid NOT NULL,
    user_id uuid NOT NULL,
    send_from date NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL
);

ALTER TABLE private.efactura_authorizations OWNER TO postgres;

--
-- Name: efactura_downloads; Type: TABLE; Schema: private; Owner: postgres
--

CREATE TABLE private.efactura_downloads (
    download_id text NOT NULL,
    day date NOT NULL,
    count integer DEFAULT 0 NOT NULL
);

ALTER TABLE private.efactura_downloads OWNER TO postgres;

--
-- Name: efactura_messages; Type: TABLE; Schema: private; Owner: postgres
--

CREATE TABLE private.efactura_messages (
    school_id uuid NOT NULL,
    message_id text NOT NULL,
    upload_index text NOT NULL,
    kind text NOT NULL,
    created text DEFAULT ''::text NOT NULL,
    seen_at timestamp with time zone DEFAULT now() NOT NULL,
    read_at timestamp with time zone,
    doc_root text,
    doc_number text,
    doc_date text,
    seller_cif text,
    zip_object text,
    opening_until timestamp with time zone
);

ALTER TABLE private.efactura_messages OWNER TO postgres;

--
-- Name: efactura_pace; Type: TABLE; Schema: private; Owner: postgres
--

CREATE TABLE private.efactura_pace (
    id boolean DEFAULT true NOT NULL,
    next_at timestamp with time zone DEFAULT now() NOT NULL,
    paused_until timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT efactura_pace_id_check CHECK (id)
);

ALTER TABLE private.efactura_pace OWNER TO postgres;

--
-- Name: instructor_calendar_feeds; Type: TABLE; Schema: private; Owner: postgres
--

CREATE TABLE private.instructor_calendar_feeds (
    instructor_id uuid NOT NULL,
    school_id uuid NOT NULL,
    token_sha256 text NOT NULL,
    created_by uuid,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT instructor_calendar_feeds_hash_form CHECK ((token_sha256 ~ '^[0-9a-f]{64}$'::text))
);

ALTER TABLE private.instructor_calendar_feeds OWNER TO postgres;

--
-- Name: invoice_counters; Type: TABLE; Schema: private; Owner: postgres
--

CREATE TABLE private.invoice_counters (
    school_id uuid NOT NULL,
    last_number bigint NOT NULL
);

ALTER TABLE private.invoice_counters OWNER TO postgres;

--
-- Name: reminder_digests; Type: TABLE; Schema: private; Owner: postgres
--

CREATE TABLE private.reminder_digests (
    school_id uuid NOT NULL,
    digest_day date NOT NULL,
    status text DEFAULT 'pending'::text NOT NULL,
    sent_to text[] DEFAULT '{}'::text[] NOT NULL,
    attempts integer DEFAULT 0 NOT NULL,
    last_error text,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    retry_at timestamp with time zone,
    CONSTRAINT reminder_digests_status_known CHECK ((status = ANY (ARRAY['pending'::text, 'sent'::text, 'empty'::text])))
);

ALTER TABLE private.reminder_digests OWNER TO postgres;

--
-- Name: school_owned_tables; Type: VIEW; Schema: private; Owner: postgres
--

CREATE VIEW private.school_owned_tables AS
 SELECT c.oid AS relid,
    (c.relname)::text AS table_name,
    (NOT a.attnotnull) AS school_optional
   FROM ((pg_class c
     JOIN pg_namespace n ON (((n.oid = c.relnamespace) AND (n.nspname = 'public'::name))))
     JOIN pg_attribute a ON (((a.attrelid = c.oid) AND (a.attname = 'school_id'::name) AND (NOT a.attisdropped))))
  WHERE ((c.relkind = ANY (ARRAY['r'::"char", 'p'::"char"])) AND (EXISTS ( SELECT 1
           FROM pg_constraint k
          WHERE ((k.conrelid = c.oid) AND (k.contype = 'f'::"char") AND (k.confrelid = ('public.schools'::regclass)::oid) AND (k.conkey = ARRAY[a.attnum])))));

ALTER TABLE private.school_owned_tables OWNER TO postgres;

--
-- Name: school_references; Type: VIEW; Schema: private; Owner: postgres
--

CREATE VIEW private.school_references AS
 SELECT (k.conname)::text AS constraint_name,
    src.table_name,
    (sa.attname)::text AS column_name,
    dst.table_name AS referenced_table,
    (da.attname)::text AS referenced_column,
    dst.school_optional AS referenced_school_optional,
    (EXISTS ( SELECT 1
           FROM pg_attribute x
          WHERE ((x.attrelid = dst.relid) AND (x.attname = 'is_super_admin'::name) AND (NOT x.attisdropped)))) AS referenced_has_super_admin
   FROM ((((pg_constraint k
     JOIN private.school_owned_tables src ON ((src.relid = k.conrelid)))
     JOIN private.school_owned_tables dst ON ((dst.relid = k.confrelid)))
     JOIN pg_attribute sa ON (((sa.attrelid = k.conrelid) AND (sa.attnum = k.conkey[1]))))
     JOIN pg_attribute da ON (((da.attrelid = k.confrelid) AND (da.attnum = k.confkey[1]))))
  WHERE ((k.contype = 'f'::"char") AND (cardinality(k.conkey) = 1) AND (sa.attname <> 'school_id'::name));

ALTER TABLE private.school_references OWNER TO postgres;

--
-- Name: audit_logs; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.audit_logs (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    school_id uuid,
    user_id uuid,
    table_name text NOT NULL,
    record_id uuid,
    action text NOT NULL,
    old_values jsonb,
    new_values jsonb,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT audit_logs_action_known CHECK ((action = ANY (ARRAY['create'::text, 'update'::text, 'delete'::text, 'backup'::text, 'restore'::text])))
);

ALTER TABLE public.audit_logs OWNER TO postgres;

--
-- Name: categories; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.categories (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    school_id uuid NOT NULL,
    code text NOT NULL,
    name text NOT NULL COLLATE public.romanian,
    base_price numeric(12,2) DEFAULT 0 NOT NULL,
    validity_months integer DEFAULT 12 NOT NULL,
    theory_hours integer DEFAULT 28 NOT NULL,
    practical_hours integer DEFAULT 30 NOT NULL,
    contract_template text DEFAULT 'training_contract'::text NOT NULL,
    is_active boolean DEFAULT true NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    deleted_at timestamp with time zone,
    vat_category text,
    vat_rate numeric(5,2),
    CONSTRAINT categories_vat_category_known CHECK (((vat_category IS NULL) OR (vat_category = ANY (ARRAY['S'::text, 'E'::text])))),
    CONSTRAINT categories_vat_rate_within_range CHECK (((vat_rate IS NULL) OR ((vat_rate > (0)::numeric) AND (vat_rate < (100)::numeric))))
);

ALTER TABLE public.categories OWNER TO postgres;

--
-- Name: document_enrollments; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.document_enrollments (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    school_id uuid NOT NULL,
    document_id uuid NOT NULL,
    enrollment_id uuid NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL
);

ALTER TABLE public.document_enrollments OWNER TO postgres;

--
-- Name: document_template_types; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.document_template_types (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    name text NOT NULL,
    description text,
    display_context text DEFAULT 'enrollment'::text NOT NULL,
    display_order integer DEFAULT 0 NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT document_template_types_context_known CHECK ((display_context = ANY (ARRAY['enrollment'::text, 'student'::text, 'payment'::text])))
);

ALTER TABLE public.document_template_types OWNER TO postgres;

--
-- Name: document_templates; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.document_templates (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    school_id uuid,
    template_type_id uuid NOT NULL,
    name text NOT NULL,
    description text,
    is_active boolean DEFAULT true NOT NULL,
    display_order integer DEFAULT 0 NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    deleted_at timestamp with time zone
);

ALTER TABLE public.document_templates OWNER TO postgres;

--
-- Name: efactura_connections; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.efactura_connections (
    school_id uuid NOT NULL,
    send_from date NOT NULL,
    connected_at timestamp with time zone DEFAULT now() NOT NULL,
    connected_by uuid,
    last_error text,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    restored_at timestamp with time zone
);

ALTER TABLE public.efactura_connections OWNER TO postgres;

--
-- Name: efactura_documents; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.efactura_documents (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    school_id uuid NOT NULL,
    invoice_id uuid NOT NULL,
    kind text NOT NULL,
    state text DEFAULT 'queued'::text NOT NULL,
    buyer_kind text,
    problems jsonb DEFAULT '[]'::jsonb NOT NULL,
    upload_index text,
    sending_started_at timestamp with time zone,
    attempts integer DEFAULT 0 NOT NULL,
    failures integer DEFAULT 0 NOT NULL,
    next_try_at timestamp with time zone DEFAULT now() NOT NULL,
    lease_until timestamp with time zone,
    last_error text,
    answer text,
    answer_reasons jsonb DEFAULT '[]'::jsonb NOT NULL,
    download_id text,
    xml_object text,
    answer_object text,
    history jsonb DEFAULT '[]'::jsonb NOT NULL,
    queued_by uuid,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    answered_at timestamp with time zone,
    issue_date date,
    waiting_reason text,
    asks integer DEFAULT 0 NOT NULL,
    asks_day date,
    asks_today integer DEFAULT 0 NOT NULL,
    CONSTRAINT efactura_documents_answer_known CHECK (((answer IS NULL) OR (answer = ANY (ARRAY['ok'::text, 'nok'::text])))),
    CONSTRAINT efactura_documents_buyer_known CHECK (((buyer_kind IS NULL) OR (buyer_kind = ANY (ARRAY['person'::text, 'company'::text])))),
    CONSTRAINT efactura_documents_kind_known CHECK ((kind = ANY (ARRAY['invoice'::text, 'credit_note'::text]))),
    CONSTRAINT efactura_documents_state_known CHECK ((state = ANY (ARRAY['queued'::text, 'sending'::text, 'uploaded'::text, 'accepted'::text, 'refused'::text])))
);

ALTER TABLE public.efactura_documents OWNER TO postgres;

--
-- Name: enrollment_exams; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.enrollment_exams (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    school_id uuid NOT NULL,
    enrollment_id uuid NOT NULL,
    student_id uuid NOT NULL,
    kind text NOT NULL,
    exam_date date NOT NULL,
    result text,
    examiner_name text,
    note text,
    created_by uuid,
    updated_by uuid,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    deleted_at timestamp with time zone,
    CONSTRAINT enrollment_exams_examiner_length CHECK (((examiner_name IS NULL) OR (char_length(examiner_name) <= 100))),
    CONSTRAINT enrollment_exams_kind_known CHECK ((kind = ANY (ARRAY['file_submitted'::text, 'theory'::text, 'practical'::text]))),
    CONSTRAINT enrollment_exams_note_length CHECK (((note IS NULL) OR (char_length(note) <= 500))),
    CONSTRAINT enrollment_exams_result_known CHECK (((result IS NULL) OR (result = ANY (ARRAY['admis'::text, 'respins'::text, 'absent'::text]))))
);

ALTER TABLE public.enrollment_exams OWNER TO postgres;

--
-- Name: enrollment_files; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.enrollment_files (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    school_id uuid NOT NULL,
    enrollment_id uuid NOT NULL,
    student_id uuid NOT NULL,
    application_date date,
    id_copy_date date,
    psychological_date date,
    psychological_valid_until date,
    criminal_record_kind text,
    criminal_record_date date,
    criminal_record_valid_until date,
    licence_copy_date date,
    schooling_sheet_date date,
    created_by uuid,
    updated_by uuid,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT enrollment_files_criminal_record_kind_known CHECK (((criminal_record_kind IS NULL) OR (criminal_record_kind = ANY (ARRAY['certificate'::text, 'statement'::text]))))
);

ALTER TABLE public.enrollment_files OWNER TO postgres;

--
-- Name: groups; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.groups (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    school_id uuid NOT NULL,
    series_id uuid NOT NULL,
    name text NOT NULL COLLATE public.romanian,
    group_number integer NOT NULL,
    start_date date,
    end_date date,
    max_capacity integer,
    status text DEFAULT 'active'::text NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    deleted_at timestamp with time zone,
    CONSTRAINT groups_max_capacity_at_most_100 CHECK (((max_capacity IS NULL) OR (max_capacity <= 100))),
    CONSTRAINT groups_max_capacity_positive CHECK (((max_capacity IS NULL) OR (max_capacity > 0)))
);

ALTER TABLE public.groups OWNER TO postgres;

--
-- Name: instructors; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.instructors (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    school_id uuid NOT NULL,
    user_id uuid,
    first_name text NOT NULL COLLATE public.romanian,
    last_name text NOT NULL COLLATE public.romanian,
    phone text,
    email text,
    is_instructor boolean DEFAULT true NOT NULL,
    is_professor boolean DEFAULT false NOT NULL,
    is_active boolean DEFAULT true NOT NULL,
    categories text[],
    license_number text,
    license_issue_date date,
    license_expiry_date date,
    certificate_series text,
    certificate_number text,
    certificate_issue_date date,
    certificate_expiry_date date,
    medical_file_issue_date date,
    medical_file_expiry_date date,
    psychological_test_issue_date date,
    psychological_test_expiry_date date,
    criminal_record_issue_date date,
    criminal_record_expiry_date date,
    notes text,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    deleted_at timestamp with time zone
);

ALTER TABLE public.instructors OWNER TO postgres;

--
-- Name: lesson_sessions; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.lesson_sessions (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    school_id uuid NOT NULL,
    group_id uuid NOT NULL,
    teacher_id uuid NOT NULL,
    subject text NOT NULL,
    starts_at timestamp with time zone NOT NULL,
    lesson_date date NOT NULL,
    duration_hours numeric(5,2) NOT NULL,
    status text DEFAULT 'held'::text NOT NULL,
    note text,
    created_by uuid,
    updated_by uuid,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    deleted_at timestamp with time zone,
    calendar_sequence integer DEFAULT 0 NOT NULL,
    CONSTRAINT lesson_sessions_note_length CHECK (((note IS NULL) OR (char_length(note) <= 500))),
    CONSTRAINT lesson_sessions_status_known CHECK ((status = ANY (ARRAY['planned'::text, 'held'::text, 'cancelled'::text]))),
    CONSTRAINT lesson_sessions_subject_known CHECK ((subject = ANY (ARRAY['road_law'::text, 'specific_law'::text, 'defensive_driving'::text, 'first_aid'::text, 'vehicle_knowledge'::text])))
);

ALTER TABLE public.lesson_sessions OWNER TO postgres;

--
-- Name: COLUMN lesson_sessions.id; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lesson_sessions.id IS 'Identificatorul lecției de teorie a grupei';

--
-- Name: COLUMN lesson_sessions.school_id; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lesson_sessions.school_id IS 'Școala';

--
-- Name: COLUMN lesson_sessions.group_id; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lesson_sessions.group_id IS 'Grupa';

--
-- Name: COLUMN lesson_sessions.teacher_id; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lesson_sessions.teacher_id IS 'Profesorul';

--
-- Name: COLUMN lesson_sessions.subject; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lesson_sessions.subject IS 'Materia';

--
-- Name: COLUMN lesson_sessions.starts_at; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lesson_sessions.starts_at IS 'Ziua și ora lecției';

--
-- Name: COLUMN lesson_sessions.lesson_date; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lesson_sessions.lesson_date IS 'Ziua lecției';

--
-- Name: COLUMN lesson_sessions.duration_hours; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lesson_sessions.duration_hours IS 'Durata lecției';

--
-- Name: COLUMN lesson_sessions.status; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lesson_sessions.status IS 'Starea lecției';

--
-- Name: COLUMN lesson_sessions.note; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lesson_sessions.note IS 'Nota lecției';

--
-- Name: COLUMN lesson_sessions.created_by; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lesson_sessions.created_by IS 'Creată de';

--
-- Name: COLUMN lesson_sessions.updated_by; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lesson_sessions.updated_by IS 'Modificată de';

--
-- Name: COLUMN lesson_sessions.created_at; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lesson_sessions.created_at IS 'Creată la';

--
-- Name: COLUMN lesson_sessions.updated_at; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lesson_sessions.updated_at IS 'Modificată la';

--
-- Name: COLUMN lesson_sessions.deleted_at; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lesson_sessions.deleted_at IS 'Ștearsă la';

--
-- Name: COLUMN lesson_sessions.calendar_sequence; Type: COMMENT; Schema: public; Owner: postgres
--

COMMENT ON COLUMN public.lesson_sessions.calendar_sequence IS 'Versiunea din calendar';

--
-- Name: payment_allocations; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.payment_allocations (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    school_id uuid NOT NULL,
    payment_id uuid NOT NULL,
    payment_schedule_id uuid NOT NULL,
    amount numeric(12,2) NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT payment_allocations_amount_positive CHECK ((amount > (0)::numeric))
);

ALTER TABLE public.payment_allocations OWNER TO postgres;

--
-- Name: payment_presets; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.payment_presets (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    school_id uuid NOT NULL,
    name text NOT NULL COLLATE public.romanian,
    description text,
    installments jsonb DEFAULT '[]'::jsonb NOT NULL,
    is_default boolean DEFAULT false NOT NULL,
    is_active boolean DEFAULT true NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    deleted_at timestamp with time zone,
    CONSTRAINT payment_presets_installments_is_list CHECK ((jsonb_typeof(installments) = 'array'::text))
);

ALTER TABLE public.payment_presets OWNER TO postgres;

--
-- Name: payment_schedule; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.payment_schedule (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    school_id uuid NOT NULL,
    student_invoice_id uuid NOT NULL,
    installment_number integer NOT NULL,
    amount numeric(12,2) NOT NULL,
    due_date date NOT NULL,
    paid_amount numeric(12,2) DEFAULT 0 NOT NULL,
    paid_date date,
    status text DEFAULT 'pending'::text,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    deleted_at timestamp with time zone,
    CONSTRAINT payment_schedule_amount_not_negative CHECK ((amount >= (0)::numeric)),
    CONSTRAINT payment_schedule_paid_within_amount CHECK (((paid_amount >= (0)::numeric) AND (paid_amount <= amount)))
);

ALTER TABLE public.payment_schedule OWNER TO postgres;

--
-- Name: roles; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.roles (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    school_id uuid NOT NULL,
    name text NOT NULL COLLATE public.romanian,
    created_at timestamp with time zone DEFAULT now() NOT NULL
);

ALTER TABLE public.roles OWNER TO postgres;

--
-- Name: school_analytics_consent; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.school_analytics_consent (
    school_id uuid NOT NULL,
    analytics_enabled boolean DEFAULT false NOT NULL,
    error_reporting_enabled boolean DEFAULT false NOT NULL,
    last_consent_date timestamp with time zone,
    user_id_hash text,
    updated_at timestamp with time zone DEFAULT now() NOT NULL
);

ALTER TABLE public.school_analytics_consent OWNER TO postgres;

--
-- Name: series; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.series (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    school_id uuid NOT NULL,
    name text NOT NULL COLLATE public.romanian,
    category text,
    start_date date NOT NULL,
    end_date date,
    theory_instructor_id uuid,
    status text DEFAULT 'active'::text NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    deleted_at timestamp with time zone,
    CONSTRAINT series_dates_ordered CHECK (((end_date IS NULL) OR (end_date >= start_date)))
);

ALTER TABLE public.series OWNER TO postgres;

--
-- Name: student_documents; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.student_documents (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    school_id uuid NOT NULL,
    student_id uuid NOT NULL,
    template_id uuid,
    document_type_id uuid,
    document_name text,
    file_path text,
    generated_at timestamp with time zone DEFAULT now() NOT NULL,
    generated_by uuid,
    metadata jsonb,
    is_student_level boolean DEFAULT false NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    deleted_at timestamp with time zone
);

ALTER TABLE public.student_documents OWNER TO postgres;

--
-- Name: student_enrollments; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.student_enrollments (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    school_id uuid NOT NULL,
    student_id uuid NOT NULL,
    category_id uuid NOT NULL,
    enrollment_date date DEFAULT CURRENT_DATE NOT NULL,
    enrollment_number text COLLATE public.natural_sort,
    arr_registry text,
    completion_date date,
    status text DEFAULT 'active'::text NOT NULL,
    instructor_id uuid,
    professor_id uuid,
    vehicle_id uuid,
    trailer_id uuid,
    group_id uuid,
    notes text,
    withdrawn_on date,
    withdrawal_reason text,
    withdrawal_snapshot jsonb,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    created_by uuid,
    updated_by uuid,
    deleted_at timestamp with time zone
);

ALTER TABLE public.student_enrollments OWNER TO postgres;

--
-- Name: student_group_history; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.student_group_history (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    school_id uuid NOT NULL,
    student_id uuid NOT NULL,
    group_id uuid NOT NULL,
    enrollment_id uuid,
    assigned_at timestamp with time zone DEFAULT now() NOT NULL,
    left_at timestamp with time zone
);

ALTER TABLE public.student_group_history OWNER TO postgres;

--
-- Name: student_invoices; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.student_invoices (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    school_id uuid NOT NULL,
    student_id uuid NOT NULL,
    enrollment_id uuid,
    invoice_number text NOT NULL,
    invoice_date date DEFAULT CURRENT_DATE NOT NULL,
    base_price numeric(12,2) DEFAULT 0 NOT NULL,
    discount_type text,
    discount_value numeric(12,2) DEFAULT 0 NOT NULL,
    discount_reason text,
    total_price numeric(12,2) DEFAULT 0 NOT NULL,
    payment_preset_id uuid,
    created_by uuid,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    deleted_at timestamp with time zone,
    vat_payer boolean,
    vat_category text,
    vat_rate numeric(5,2),
    vat_exemption_reason text,
    CONSTRAINT student_invoices_discount_type_known CHECK (((discount_type IS NULL) OR (discount_type = ANY (ARRAY['percent'::text, 'fixed'::text])))),
    CONSTRAINT student_invoices_vat_category_known CHECK (((vat_category IS NULL) OR (vat_category = ANY (ARRAY['S'::text, 'E'::text, 'O'::text])))),
    CONSTRAINT student_invoices_vat_rate_of_standard CHECK ((((vat_category = 'S'::text) = (vat_rate IS NOT NULL)) OR (vat_category IS NULL)))
);

ALTER TABLE public.student_invoices OWNER TO postgres;

--
-- Name: students; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.students (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    school_id uuid NOT NULL,
    first_name text NOT NULL COLLATE public.romanian,
    last_name text NOT NULL COLLATE public.romanian,
    previous_name text,
    father_initial text,
    father_name text,
    mother_name text,
    citizenship text DEFAULT 'Română'::text NOT NULL,
    cnp text,
    birth_date date,
    birth_place text,
    birth_country text DEFAULT 'Romania'::text NOT NULL,
    birth_county text,
    address text,
    address_number text,
    bloc text,
    apartament text,
    city text,
    county text,
    postal_code text,
    id_document_type text DEFAULT 'carte_identitate'::text NOT NULL,
    id_series text,
    id_number text,
    id_issued_by text,
    id_issue_date date,
    id_expiry_date date,
    phone text,
    phone_secondary text,
    email text,
    emergency_contact_name text,
    emergency_contact_phone text,
    emergency_contact_relationship text,
    medical_certificate_number text,
    medical_certificate_date date,
    medical_certificate_valid_until date,
    medical_facility text,
    criminal_record_valid_until date,
    category_id uuid,
    group_id uuid,
    instructor_id uuid,
    professor_id uuid,
    enrollment_date date DEFAULT CURRENT_DATE NOT NULL,
    enrollment_number text COLLATE public.natural_sort,
    arr_registry text,
    completion_date date,
    status text DEFAULT 'active'::text NOT NULL,
    notes text,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    created_by uuid,
    updated_by uuid,
    deleted_at timestamp with time zone,
    search_name text
);

ALTER TABLE public.students OWNER TO postgres;

--
-- Name: template_category_restrictions; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.template_category_restrictions (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    school_id uuid NOT NULL,
    template_type_id uuid NOT NULL,
    category_id uuid NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL
);

ALTER TABLE public.template_category_restrictions OWNER TO postgres;

--
-- Name: users; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.users (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    auth_id uuid NOT NULL,
    school_id uuid NOT NULL,
    email text NOT NULL,
    first_name text NOT NULL COLLATE public.romanian,
    last_name text NOT NULL COLLATE public.romanian,
    phone text,
    role_id uuid,
    is_super_admin boolean DEFAULT false NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    deleted_at timestamp with time zone
);

ALTER TABLE public.users OWNER TO postgres;

--
-- Name: vehicles; Type: TABLE; Schema: public; Owner: postgres
--

CREATE TABLE public.vehicles (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    school_id uuid NOT NULL,
    registration_number text NOT NULL COLLATE public.romanian,
    make text COLLATE public.romanian,
    model text COLLATE public.romanian,
    year integer,
    category text,
    is_trailer boolean DEFAULT false NOT NULL,
    insurance_expiry date,
    itp_expiry date,
    personal_insurance_expiry date,
    vignette_expiry date,
    is_active boolean DEFAULT true NOT NULL,
    notes text,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    deleted_at timestamp with time zone
);

ALTER TABLE public.vehicles OWNER TO postgres;

--
-- Name: buckets; Type: TABLE; Schema: storage; Owner: postgres
--

CREATE TABLE storage.buckets (
    id text NOT NULL,
    name text NOT NULL,
    owner uuid,
    public boolean DEFAULT false NOT NULL,
    file_size_limit bigint,
    allowed_mime_types text[],
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL
);

ALTER TABLE storage.buckets OWNER TO postgres;

--
-- Name: objects; Type: TABLE; Schema: storage; Owner: postgres
--

CREATE TABLE storage.objects (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    bucket_id text NOT NULL,
    name text NOT NULL,
    owner uuid,
    metadata jsonb,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    last_accessed_at timestamp with time zone DEFAULT now() NOT NULL,
    version text
);

ALTER TABLE storage.objects OWNER TO postgres;

--
-- Name: applied_migrations; Type: TABLE; Schema: tarvelin_meta; Owner: postgres
--

CREATE TABLE tarvelin_meta.applied_migrations (
    name text NOT NULL,
    checksum text NOT NULL,
    applied_at timestamp with time zone DEFAULT now() NOT NULL
);

ALTER TABLE tarvelin_meta.applied_migrations OWNER TO postgres;

--
-- Name: granted; Type: TABLE; Schema: tarvelin_meta; Owner: postgres
--

CREATE TABLE tarvelin_meta.granted (
    kind text NOT NULL,
    object text NOT NULL,
    part text NOT NULL,
    grantee text NOT NULL,
    privilege text NOT NULL,
    grantable boolean NOT NULL
);

ALTER TABLE tarvelin_meta.granted OWNER TO postgres;

--
-- Name: refresh_tokens id; Type: DEFAULT; Schema: auth; Owner: postgres
--

ALTER TABLE ONLY auth.refresh_tokens ALTER COLUMN id SET DEFAULT nextval('auth.refresh_tokens_id_seq'::regclass);

--
-- Name: rate_limits rate_limits_pkey; Type: CONSTRAINT; Schema: auth; Owner: postgres
--

ALTER TABLE ONLY auth.rate_limits
    ADD CONSTRAINT rate_limits_pkey PRIMARY KEY (bucket, key);

--
-- Name: recovery_tokens recovery_tokens_pkey; Type: CONSTRAINT; Schema: auth; Owner: postgres
--

ALTER TABLE ONLY auth.recovery_tokens
    ADD CONSTRAINT recovery_tokens_pkey PRIMARY KEY (token_hash);

--
-- Name: refresh_tokens refresh_tokens_pkey; Type: CONSTRAINT; Schema: auth; Owner: postgres
--

ALTER TABLE ONLY auth.refresh_tokens
    ADD CONSTRAINT refresh_tokens_pkey PRIMARY KEY (id);

--
-- Name: refresh_tokens refresh_tokens_token_hash_key; Type: CONSTRAINT; Schema: auth; Owner: postgres
--

ALTER TABLE ONLY auth.refresh_tokens
    ADD CONSTRAINT refresh_tokens_token_hash_key UNIQUE (token_hash);

--
-- Name: sessions sessions_pkey; Type: CONSTRAINT; Schema: auth; Owner: postgres
--

ALTER TABLE ONLY auth.sessions
    ADD CONSTRAINT sessions_pkey PRIMARY KEY (id);

--
-- Name: users users_pkey; Type: CONSTRAINT; Schema: auth; Owner: postgres
--

ALTER TABLE ONLY auth.users
    ADD CONSTRAINT users_pkey PRIMARY KEY (id);

--
-- Name: efactura_authorizations efactura_authorizations_pkey; Type: CONSTRAINT; Schema: private; Owner: postgres
--

ALTER TABLE ONLY private.efactura_authorizations
    ADD CONSTRAINT efactura_authorizations_pkey PRIMARY KEY (state_sha256);

--
-- Name: efactura_downloads efactura_downloads_pkey; Type: CONSTRAINT; Schema: private; Owner: postgres
--

ALTER TABLE ONLY private.efactura_downloads
    ADD CONSTRAINT efactura_downloads_pkey PRIMARY KEY (download_id, day);

--
-- Name: efactura_messages efactura_messages_pkey; Type: CONSTRAINT; Schema: private; Owner: postgres
--

ALTER TABLE ONLY private.efactura_messages
    ADD CONSTRAINT efactura_messages_pkey PRIMARY KEY (school_id, message_id);

--
-- Name: efactura_pace efactura_pace_pkey; Type: CONSTRAINT; Schema: private; Owner: postgres
--

ALTER TABLE ONLY private.efactura_pace
    ADD CONSTRAINT efactura_pace_pkey PRIMARY KEY (id);

--
-- Name: instructor_calendar_feeds instructor_calendar_feeds_pkey; Type: CONSTRAINT; Schema: private; Owner: postgres
--

ALTER TABLE ONLY private.instructor_calendar_feeds
    ADD CONSTRAINT instructor_calendar_feeds_pkey PRIMARY KEY (instructor_id);

--
-- Name: invoice_counters invoice_counters_pkey; Type: CONSTRAINT; Schema: private; Owner: postgres
--

ALTER TABLE ONLY private.invoice_counters
    ADD CONSTRAINT invoice_counters_pkey PRIMARY KEY (school_id);

--
-- Name: reminder_digests reminder_digests_pkey; Type: CONSTRAINT; Schema: private; Owner: postgres
--

ALTER TABLE ONLY private.reminder_digests
    ADD CONSTRAINT reminder_digests_pkey PRIMARY KEY (school_id, digest_day);

--
-- Name: audit_logs audit_logs_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.audit_logs
    ADD CONSTRAINT audit_logs_pkey PRIMARY KEY (id);

--
-- Name: categories categories_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.categories
    ADD CONSTRAINT categories_pkey PRIMARY KEY (id);

--
-- Name: document_enrollments document_enrollments_once; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.document_enrollments
    ADD CONSTRAINT document_enrollments_once UNIQUE (document_id, enrollment_id);

--
-- Name: document_enrollments document_enrollments_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.document_enrollments
    ADD CONSTRAINT document_enrollments_pkey PRIMARY KEY (id);

--
-- Name: document_template_types document_template_types_name_key; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.document_template_types
    ADD CONSTRAINT document_template_types_name_key UNIQUE (name);

--
-- Name: document_template_types document_template_types_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.document_template_types
    ADD CONSTRAINT document_template_types_pkey PRIMARY KEY (id);

--
-- Name: document_templates document_templates_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.document_templates
    ADD CONSTRAINT document_templates_pkey PRIMARY KEY (id);

--
-- Name: efactura_connections efactura_connections_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.efactura_connections
    ADD CONSTRAINT efactura_connections_pkey PRIMARY KEY (school_id);

--
-- Name: efactura_documents efactura_documents_one_per_kind; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.efactura_documents
    ADD CONSTRAINT efactura_documents_one_per_kind UNIQUE (invoice_id, kind);

--
-- Name: efactura_documents efactura_documents_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.efactura_documents
    ADD CONSTRAINT efactura_documents_pkey PRIMARY KEY (id);

--
-- Name: enrollment_exams enrollment_exams_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.enrollment_exams
    ADD CONSTRAINT enrollment_exams_pkey PRIMARY KEY (id);

--
-- Name: enrollment_files enrollment_files_one_per_enrollment; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.enrollment_files
    ADD CONSTRAINT enrollment_files_one_per_enrollment UNIQUE (enrollment_id);

--
-- Name: enrollment_files enrollment_files_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.enrollment_files
    ADD CONSTRAINT enrollment_files_pkey PRIMARY KEY (id);

--
-- Name: groups groups_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.groups
    ADD CONSTRAINT groups_pkey PRIMARY KEY (id);

--
-- Name: groups groups_series_number_unique; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.groups
    ADD CONSTRAINT groups_series_number_unique UNIQUE (series_id, group_number);

--
-- Name: instructors instructors_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.instructors
    ADD CONSTRAINT instructors_pkey PRIMARY KEY (id);

--
-- Name: lesson_sessions lesson_sessions_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.lesson_sessions
    ADD CONSTRAINT lesson_sessions_pkey PRIMARY KEY (id);

--
-- Name: lessons lessons_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.lessons
    ADD CONSTRAINT lessons_pkey PRIMARY KEY (id);

--
-- Name: payment_allocations payment_allocations_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.payment_allocations
    ADD CONSTRAINT payment_allocations_pkey PRIMARY KEY (id);

--
-- Name: payment_presets payment_presets_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.payment_presets
    ADD CONSTRAINT payment_presets_pkey PRIMARY KEY (id);

--
-- Name: payment_schedule payment_schedule_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.payment_schedule
    ADD CONSTRAINT payment_schedule_pkey PRIMARY KEY (id);

--
-- Name: payments payments_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.payments
    ADD CONSTRAINT payments_pkey PRIMARY KEY (id);

--
-- Name: payments payments_school_receipt_number_key; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.payments
    ADD CONSTRAINT payments_school_receipt_number_key UNIQUE (school_id, receipt_number);

--
-- Name: roles roles_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.roles
    ADD CONSTRAINT roles_pkey PRIMARY KEY (id);

--
-- Name: school_analytics_consent school_analytics_consent_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.school_analytics_consent
    ADD CONSTRAINT school_analytics_consent_pkey PRIMARY KEY (school_id);

--
-- Name: schools schools_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.schools
    ADD CONSTRAINT schools_pkey PRIMARY KEY (id);

--
-- Name: series series_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.series
    ADD CONSTRAINT series_pkey PRIMARY KEY (id);

--
-- Name: student_documents student_documents_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_documents
    ADD CONSTRAINT student_documents_pkey PRIMARY KEY (id);

--
-- Name: student_enrollments student_enrollments_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_enrollments
    ADD CONSTRAINT student_enrollments_pkey PRIMARY KEY (id);

--
-- Name: student_group_history student_group_history_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_group_history
    ADD CONSTRAINT student_group_history_pkey PRIMARY KEY (id);

--
-- Name: student_invoices student_invoices_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_invoices
    ADD CONSTRAINT student_invoices_pkey PRIMARY KEY (id);

--
-- Name: students students_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.students
    ADD CONSTRAINT students_pkey PRIMARY KEY (id);

--
-- Name: template_category_restrictions template_category_restrictions_once; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.template_category_restrictions
    ADD CONSTRAINT template_category_restrictions_once UNIQUE (school_id, template_type_id, category_id);

--
-- Name: template_category_restrictions template_category_restrictions_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.template_category_restrictions
    ADD CONSTRAINT template_category_restrictions_pkey PRIMARY KEY (id);

--
-- Name: users users_auth_id_key; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.users
    ADD CONSTRAINT users_auth_id_key UNIQUE (auth_id);

--
-- Name: users users_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.users
    ADD CONSTRAINT users_pkey PRIMARY KEY (id);

--
-- Name: vehicles vehicles_pkey; Type: CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.vehicles
    ADD CONSTRAINT vehicles_pkey PRIMARY KEY (id);

--
-- Name: buckets buckets_name_key; Type: CONSTRAINT; Schema: storage; Owner: postgres
--

ALTER TABLE ONLY storage.buckets
    ADD CONSTRAINT buckets_name_key UNIQUE (name);

--
-- Name: buckets buckets_pkey; Type: CONSTRAINT; Schema: storage; Owner: postgres
--

ALTER TABLE ONLY storage.buckets
    ADD CONSTRAINT buckets_pkey PRIMARY KEY (id);

--
-- Name: objects objects_bucket_name_key; Type: CONSTRAINT; Schema: storage; Owner: postgres
--

ALTER TABLE ONLY storage.objects
    ADD CONSTRAINT objects_bucket_name_key UNIQUE (bucket_id, name);

--
-- Name: objects objects_pkey; Type: CONSTRAINT; Schema: storage; Owner: postgres
--

ALTER TABLE ONLY storage.objects
    ADD CONSTRAINT objects_pkey PRIMARY KEY (id);

--
-- Name: applied_migrations applied_migrations_pkey; Type: CONSTRAINT; Schema: tarvelin_meta; Owner: postgres
--

ALTER TABLE ONLY tarvelin_meta.applied_migrations
    ADD CONSTRAINT applied_migrations_pkey PRIMARY KEY (name);

--
-- Name: granted granted_pkey; Type: CONSTRAINT; Schema: tarvelin_meta; Owner: postgres
--

ALTER TABLE ONLY tarvelin_meta.granted
    ADD CONSTRAINT granted_pkey PRIMARY KEY (kind, object, part, grantee, privilege, grantable);

--
-- Name: recovery_tokens_user_id_idx; Type: INDEX; Schema: auth; Owner: postgres
--

CREATE INDEX recovery_tokens_user_id_idx ON auth.recovery_tokens USING btree (user_id);

--
-- Name: refresh_tokens_session_id_idx; Type: INDEX; Schema: auth; Owner: postgres
--

CREATE INDEX refresh_tokens_session_id_idx ON auth.refresh_tokens USING btree (session_id);

--
-- Name: sessions_user_id_idx; Type: INDEX; Schema: auth; Owner: postgres
--

CREATE INDEX sessions_user_id_idx ON auth.sessions USING btree (user_id);

--
-- Name: users_email_key; Type: INDEX; Schema: auth; Owner: postgres
--

CREATE UNIQUE INDEX users_email_key ON auth.users USING btree (lower(email));

--
-- Name: idx_efactura_messages_document; Type: INDEX; Schema: private; Owner: postgres
--

CREATE INDEX idx_efactura_messages_document ON private.efactura_messages USING btree (school_id, doc_number, doc_date);

--
-- Name: idx_instructor_calendar_feeds_token; Type: INDEX; Schema: private; Owner: postgres
--

CREATE UNIQUE INDEX idx_instructor_calendar_feeds_token ON private.instructor_calendar_feeds USING btree (token_sha256);

--
-- Name: document_templates_one_global_per_type; Type: INDEX; Schema: public; Owner: postgres
--

CREATE UNIQUE INDEX document_templates_one_global_per_type ON public.document_templates USING btree (template_type_id) WHERE ((school_id IS NULL) AND is_active AND (deleted_at IS NULL));

--
-- Name: idx_audit_logs_school; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_audit_logs_school ON public.audit_logs USING btree (school_id, created_at DESC);

--
-- Name: idx_categories_school; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_categories_school ON public.categories USING btree (school_id);

--
-- Name: idx_document_enrollments_enrollment; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_document_enrollments_enrollment ON public.document_enrollments USING btree (enrollment_id);

--
-- Name: idx_efactura_documents_due; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_efactura_documents_due ON public.efactura_documents USING btree (next_try_at) WHERE (state = ANY (ARRAY['queued'::text, 'sending'::text, 'uploaded'::text]));

--
-- Name: idx_efactura_documents_school; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_efactura_documents_school ON public.efactura_documents USING btree (school_id, invoice_id);

--
-- Name: idx_enrollment_exams_enrollment; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_enrollment_exams_enrollment ON public.enrollment_exams USING btree (enrollment_id, kind, exam_date) WHERE (deleted_at IS NULL);

--
-- Name: idx_enrollment_exams_school; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_enrollment_exams_school ON public.enrollment_exams USING btree (school_id, kind, exam_date) WHERE (deleted_at IS NULL);

--
-- Name: idx_enrollment_files_school; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_enrollment_files_school ON public.enrollment_files USING btree (school_id);

--
-- Name: idx_enrollment_files_student; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_enrollment_files_student ON public.enrollment_files USING btree (student_id);

--
-- Name: idx_groups_school; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_groups_school ON public.groups USING btree (school_id);

--
-- Name: idx_instructors_school; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_instructors_school ON public.instructors USING btree (school_id);

--
-- Name: idx_lesson_sessions_group; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_lesson_sessions_group ON public.lesson_sessions USING btree (group_id, starts_at DESC);

--
-- Name: idx_lesson_sessions_school; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_lesson_sessions_school ON public.lesson_sessions USING btree (school_id, lesson_date);

--
-- Name: idx_lesson_sessions_teacher; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_lesson_sessions_teacher ON public.lesson_sessions USING btree (teacher_id, starts_at);

--
-- Name: idx_lessons_enrollment; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_lessons_enrollment ON public.lessons USING btree (enrollment_id) WHERE (enrollment_id IS NOT NULL);

--
-- Name: idx_lessons_school; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_lessons_school ON public.lessons USING btree (school_id);

--
-- Name: idx_lessons_school_day; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_lessons_school_day ON public.lessons USING btree (school_id, lesson_date, starts_at) WHERE (deleted_at IS NULL);

--
-- Name: idx_lessons_school_held_totals; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_lessons_school_held_totals ON public.lessons USING btree (school_id) INCLUDE (student_id, lesson_type, duration_hours, km_start, km_end, awaiting_enrollment) WHERE ((deleted_at IS NULL) AND (status = 'held'::text));

--
-- Name: idx_lessons_school_planned_day; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_lessons_school_planned_day ON public.lessons USING btree (school_id, lesson_date) WHERE ((deleted_at IS NULL) AND (status = 'planned'::text));

--
-- Name: idx_lessons_school_schedule; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_lessons_school_schedule ON public.lessons USING btree (school_id, starts_at) WHERE (deleted_at IS NULL);

--
-- Name: idx_lessons_session; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_lessons_session ON public.lessons USING btree (session_id) WHERE (session_id IS NOT NULL);

--
-- Name: idx_lessons_student; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_lessons_student ON public.lessons USING btree (student_id, starts_at DESC) WHERE (deleted_at IS NULL);

--
-- Name: idx_lessons_student_held_totals; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_lessons_student_held_totals ON public.lessons USING btree (student_id) INCLUDE (school_id, lesson_type, duration_hours, km_start, km_end, awaiting_enrollment) WHERE ((deleted_at IS NULL) AND (status = 'held'::text));

--
-- Name: idx_lessons_teacher_calendar; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_lessons_teacher_calendar ON public.lessons USING btree (teacher_id, starts_at) WHERE (session_id IS NULL);

--
-- Name: idx_lessons_teacher_schedule; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_lessons_teacher_schedule ON public.lessons USING btree (teacher_id, starts_at) WHERE (deleted_at IS NULL);

--
-- Name: idx_lessons_teacher_time; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_lessons_teacher_time ON public.lessons USING btree (teacher_id, starts_at) WHERE ((deleted_at IS NULL) AND (status = ANY (ARRAY['planned'::text, 'held'::text])));

--
-- Name: idx_lessons_untimed_day; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_lessons_untimed_day ON public.lessons USING btree (school_id, lesson_date) WHERE ((starts_at IS NULL) AND (deleted_at IS NULL));

--
-- Name: idx_lessons_vehicle_schedule; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_lessons_vehicle_schedule ON public.lessons USING btree (vehicle_id, starts_at) WHERE (deleted_at IS NULL);

--
-- Name: idx_lessons_vehicle_time; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_lessons_vehicle_time ON public.lessons USING btree (vehicle_id, starts_at) WHERE ((deleted_at IS NULL) AND (status = ANY (ARRAY['planned'::text, 'held'::text])));

--
-- Name: idx_payment_allocations_payment; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_payment_allocations_payment ON public.payment_allocations USING btree (payment_id);

--
-- Name: idx_payment_allocations_schedule; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_payment_allocations_schedule ON public.payment_allocations USING btree (payment_schedule_id);

--
-- Name: idx_payment_presets_school; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_payment_presets_school ON public.payment_presets USING btree (school_id);

--
-- Name: idx_payment_schedule_invoice; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_payment_schedule_invoice ON public.payment_schedule USING btree (student_invoice_id);

--
-- Name: idx_payment_schedule_overdue_due; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_payment_schedule_overdue_due ON public.payment_schedule USING btree (school_id, due_date) WHERE ((deleted_at IS NULL) AND (status = 'overdue'::text));

--
-- Name: idx_payment_schedule_pending_due; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_payment_schedule_pending_due ON public.payment_schedule USING btree (school_id, due_date) WHERE ((deleted_at IS NULL) AND (status = 'pending'::text));

--
-- Name: idx_payment_schedule_school; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_payment_schedule_school ON public.payment_schedule USING btree (school_id, due_date);

--
-- Name: idx_payment_schedule_status_unsettled; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_payment_schedule_status_unsettled ON public.payment_schedule USING btree (school_id) WHERE ((deleted_at IS NULL) AND (status IS DISTINCT FROM 'cancelled'::text) AND ((status IS NULL) OR (status <> ALL (ARRAY['pending'::text, 'overdue'::text, 'paid'::text])) OR ((status = 'paid'::text) <> (paid_amount >= amount))));

--
-- Name: idx_payment_schedule_unpaid_due; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_payment_schedule_unpaid_due ON public.payment_schedule USING btree (school_id, due_date) INCLUDE (student_invoice_id, amount, paid_amount) WHERE ((deleted_at IS NULL) AND (status IS DISTINCT FROM 'cancelled'::text) AND (paid_amount < amount));

--
-- Name: idx_payments_schedule; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_payments_schedule ON public.payments USING btree (payment_schedule_id);

--
-- Name: idx_payments_school; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_payments_school ON public.payments USING btree (school_id, payment_date DESC);

--
-- Name: idx_payments_school_live; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_payments_school_live ON public.payments USING btree (school_id, payment_date) INCLUDE (amount, payment_method, student_id) WHERE ((deleted_at IS NULL) AND (voided_at IS NULL));

--
-- Name: idx_payments_student_live; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_payments_student_live ON public.payments USING btree (student_id) INCLUDE (school_id, amount) WHERE ((deleted_at IS NULL) AND (voided_at IS NULL));

--
-- Name: idx_roles_school; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_roles_school ON public.roles USING btree (school_id);

--
-- Name: idx_student_documents_student; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_student_documents_student ON public.student_documents USING btree (student_id, generated_at DESC);

--
-- Name: idx_student_enrollments_group; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_student_enrollments_group ON public.student_enrollments USING btree (group_id);

--
-- Name: idx_student_enrollments_school; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_student_enrollments_school ON public.student_enrollments USING btree (school_id);

--
-- Name: idx_student_enrollments_school_active; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_student_enrollments_school_active ON public.student_enrollments USING btree (school_id, student_id) WHERE ((deleted_at IS NULL) AND (COALESCE(status, ''::text) <> ALL (ARRAY['withdrawn'::text, 'completed'::text])));

--
-- Name: idx_student_enrollments_school_date; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_student_enrollments_school_date ON public.student_enrollments USING btree (school_id, enrollment_date) WHERE (deleted_at IS NULL);

--
-- Name: idx_student_enrollments_student; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_student_enrollments_student ON public.student_enrollments USING btree (student_id);

--
-- Name: idx_student_group_history_student; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_student_group_history_student ON public.student_group_history USING btree (student_id);

--
-- Name: idx_student_invoices_number; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_student_invoices_number ON public.student_invoices USING btree (school_id, invoice_number);

--
-- Name: idx_student_invoices_number_key; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_student_invoices_number_key ON public.student_invoices USING btree (school_id, private.invoice_number_key(invoice_number));

--
-- Name: idx_student_invoices_school; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_student_invoices_school ON public.student_invoices USING btree (school_id, created_at DESC);

--
-- Name: idx_student_invoices_student; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_student_invoices_student ON public.student_invoices USING btree (student_id);

--
-- Name: idx_students_medical_valid_until; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_students_medical_valid_until ON public.students USING btree (school_id, medical_certificate_valid_until) INCLUDE (id) WHERE (deleted_at IS NULL);

--
-- Name: idx_students_school; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_students_school ON public.students USING btree (school_id, created_at DESC);

--
-- Name: idx_users_school; Type: INDEX; Schema: public; Owner: postgres
--

CREATE INDEX idx_users_school ON public.users USING btree (school_id);

--
-- Name: idx_vehicles_registration_school; Type: INDEX; Schema: public; Owner: postgres
--

CREATE UNIQUE INDEX idx_vehicles_registration_school ON public.vehicles USING btree (school_id, registration_number) WHERE (deleted_at IS NULL);

--
-- Name: series_school_name_unique; Type: INDEX; Schema: public; Owner: postgres
--

CREATE UNIQUE INDEX series_school_name_unique ON public.series USING btree (school_id, name) WHERE (deleted_at IS NULL);

--
-- Name: students_school_cnp_unique; Type: INDEX; Schema: public; Owner: postgres
--

CREATE UNIQUE INDEX students_school_cnp_unique ON public.students USING btree (school_id, cnp) WHERE ((deleted_at IS NULL) AND (cnp IS NOT NULL));

--
-- Name: users users_follow_sign_in_address; Type: TRIGGER; Schema: auth; Owner: postgres
--

CREATE TRIGGER users_follow_sign_in_address AFTER UPDATE OF email ON auth.users FOR EACH ROW EXECUTE FUNCTION private.follow_sign_in_address();

--
-- Name: audit_logs audit_logs_author_is_caller; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER audit_logs_author_is_caller BEFORE INSERT OR UPDATE OF user_id ON public.audit_logs FOR EACH ROW EXECUTE FUNCTION private.guard_audit_author();

--
-- Name: categories categories_vat_kept_to_the_admin; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER categories_vat_kept_to_the_admin BEFORE INSERT OR UPDATE ON public.categories FOR EACH ROW EXECUTE FUNCTION private.keep_service_vat_to_the_admin();

--
-- Name: enrollment_exams enrollment_exams_a_kept_to_their_school; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER enrollment_exams_a_kept_to_their_school BEFORE INSERT OR UPDATE ON public.enrollment_exams FOR EACH ROW EXECUTE FUNCTION private.refuse_file_or_exam_of_other_school();

--
-- Name: enrollment_exams enrollment_exams_audited; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER enrollment_exams_audited AFTER INSERT OR UPDATE ON public.enrollment_exams FOR EACH ROW EXECUTE FUNCTION private.audit_file_and_exam_change();

--
-- Name: enrollment_exams enrollment_exams_complete_enrollment; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER enrollment_exams_complete_enrollment AFTER INSERT OR UPDATE ON public.enrollment_exams FOR EACH ROW EXECUTE FUNCTION private.complete_enrollment_on_passed_exam();

--
-- Name: enrollment_exams enrollment_exams_keep_their_rules; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER enrollment_exams_keep_their_rules BEFORE INSERT OR UPDATE ON public.enrollment_exams FOR EACH ROW EXECUTE FUNCTION private.keep_exam_rules();

--
-- Name: enrollment_exams enrollment_exams_reopen_enrollment; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER enrollment_exams_reopen_enrollment AFTER DELETE ON public.enrollment_exams FOR EACH ROW EXECUTE FUNCTION private.complete_enrollment_on_passed_exam();

--
-- Name: enrollment_files enrollment_files_a_kept_to_their_school; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER enrollment_files_a_kept_to_their_school BEFORE INSERT OR UPDATE ON public.enrollment_files FOR EACH ROW EXECUTE FUNCTION private.refuse_file_or_exam_of_other_school();

--
-- Name: enrollment_files enrollment_files_audited; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER enrollment_files_audited AFTER INSERT OR UPDATE ON public.enrollment_files FOR EACH ROW EXECUTE FUNCTION private.audit_file_and_exam_change();

--
-- Name: enrollment_files enrollment_files_keep_their_rules; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER enrollment_files_keep_their_rules BEFORE INSERT OR UPDATE ON public.enrollment_files FOR EACH ROW EXECUTE FUNCTION private.keep_enrollment_file_rules();

--
-- Name: groups groups_release_archived; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER groups_release_archived AFTER UPDATE OF deleted_at, status ON public.groups FOR EACH ROW EXECUTE FUNCTION private.release_archived_group();

--
-- Name: lesson_sessions lesson_sessions_are_dated_within_range; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER lesson_sessions_are_dated_within_range BEFORE INSERT OR UPDATE ON public.lesson_sessions FOR EACH ROW EXECUTE FUNCTION private.keep_lesson_day_in_range();

--
-- Name: lesson_sessions lesson_sessions_are_whole; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER lesson_sessions_are_whole BEFORE INSERT OR UPDATE ON public.lesson_sessions FOR EACH ROW EXECUTE FUNCTION private.keep_lesson_session_whole();

--
-- Name: lesson_sessions lesson_sessions_audited; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER lesson_sessions_audited AFTER INSERT OR UPDATE ON public.lesson_sessions FOR EACH ROW EXECUTE FUNCTION private.audit_lesson_change();

--
-- Name: lesson_sessions lesson_sessions_carried_to_their_lessons; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER lesson_sessions_carried_to_their_lessons AFTER UPDATE ON public.lesson_sessions FOR EACH ROW EXECUTE FUNCTION private.carry_session_to_its_lessons();

--
-- Name: lesson_sessions lesson_sessions_keep_their_rules; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER lesson_sessions_keep_their_rules BEFORE INSERT OR UPDATE ON public.lesson_sessions FOR EACH ROW EXECUTE FUNCTION private.keep_lesson_session_rules();

--
-- Name: lesson_sessions lesson_sessions_raise_calendar_sequence; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER lesson_sessions_raise_calendar_sequence BEFORE INSERT OR UPDATE ON public.lesson_sessions FOR EACH ROW EXECUTE FUNCTION private.raise_lesson_session_calendar_sequence();

--
-- Name: lessons lessons_are_dated_within_range; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER lessons_are_dated_within_range BEFORE INSERT OR UPDATE ON public.lessons FOR EACH ROW EXECUTE FUNCTION private.keep_lesson_day_in_range();

--
-- Name: lessons lessons_audited; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER lessons_audited AFTER INSERT OR UPDATE ON public.lessons FOR EACH ROW EXECUTE FUNCTION private.audit_lesson_change();

--
-- Name: lessons lessons_awaiting_enrollment_kept; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER lessons_awaiting_enrollment_kept BEFORE INSERT OR UPDATE ON public.lessons FOR EACH ROW EXECUTE FUNCTION private.keep_lesson_awaiting_enrollment();

--
-- Name: lessons lessons_checked_when_inserted; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER lessons_checked_when_inserted AFTER INSERT ON public.lessons REFERENCING NEW TABLE AS written FOR EACH STATEMENT EXECUTE FUNCTION private.check_inserted_lessons();

--
-- Name: lessons lessons_checked_when_updated; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER lessons_checked_when_updated AFTER UPDATE ON public.lessons REFERENCING OLD TABLE AS previous NEW TABLE AS written FOR EACH STATEMENT EXECUTE FUNCTION private.check_updated_lessons();

--
-- Name: lessons lessons_keep_their_rules; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER lessons_keep_their_rules BEFORE INSERT OR UPDATE ON public.lessons FOR EACH ROW EXECUTE FUNCTION private.keep_lesson_rules();

--
-- Name: lessons lessons_raise_calendar_sequence; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER lessons_raise_calendar_sequence BEFORE INSERT OR UPDATE ON public.lessons FOR EACH ROW EXECUTE FUNCTION private.raise_lesson_calendar_sequence();

--
-- Name: lessons lessons_session_of_their_group; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER lessons_session_of_their_group BEFORE INSERT OR UPDATE OF session_id, student_id ON public.lessons FOR EACH ROW EXECUTE FUNCTION private.keep_session_lesson_in_group();

--
-- Name: lessons lessons_written_whole; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER lessons_written_whole BEFORE INSERT OR UPDATE ON public.lessons FOR EACH ROW EXECUTE FUNCTION private.keep_lesson_whole();

--
-- Name: payment_schedule payment_schedule_keep_sent_credit_note; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER payment_schedule_keep_sent_credit_note BEFORE UPDATE OF paid_amount ON public.payment_schedule FOR EACH ROW EXECUTE FUNCTION private.keep_sent_credit_note();

--
-- Name: payments payments_date_and_receipt_in_range; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER payments_date_and_receipt_in_range BEFORE INSERT OR UPDATE OF payment_date, receipt_number, notes ON public.payments FOR EACH ROW EXECUTE FUNCTION private.check_payment_in_range();

--
-- Name: roles roles_delete_keeps_a_school_admin; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER roles_delete_keeps_a_school_admin BEFORE DELETE ON public.roles FOR EACH ROW EXECUTE FUNCTION private.keep_the_admin_role();

--
-- Name: roles roles_rename_keeps_a_school_admin; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER roles_rename_keeps_a_school_admin AFTER UPDATE OF name, school_id ON public.roles FOR EACH ROW EXECUTE FUNCTION private.keep_the_admin_role();

--
-- Name: categories same_school_moves; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_moves BEFORE UPDATE OF school_id ON public.categories FOR EACH ROW EXECUTE FUNCTION private.same_school_moves_categories();

--
-- Name: document_templates same_school_moves; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_moves BEFORE UPDATE OF school_id ON public.document_templates FOR EACH ROW EXECUTE FUNCTION private.same_school_moves_document_templates();

--
-- Name: groups same_school_moves; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_moves BEFORE UPDATE OF school_id ON public.groups FOR EACH ROW EXECUTE FUNCTION private.same_school_moves_groups();

--
-- Name: instructors same_school_moves; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_moves BEFORE UPDATE OF school_id ON public.instructors FOR EACH ROW EXECUTE FUNCTION private.same_school_moves_instructors();

--
-- Name: lesson_sessions same_school_moves; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_moves BEFORE UPDATE OF school_id ON public.lesson_sessions FOR EACH ROW EXECUTE FUNCTION private.same_school_moves_lesson_sessions();

--
-- Name: payment_presets same_school_moves; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_moves BEFORE UPDATE OF school_id ON public.payment_presets FOR EACH ROW EXECUTE FUNCTION private.same_school_moves_payment_presets();

--
-- Name: payment_schedule same_school_moves; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_moves BEFORE UPDATE OF school_id ON public.payment_schedule FOR EACH ROW EXECUTE FUNCTION private.same_school_moves_payment_schedule();

--
-- Name: payments same_school_moves; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_moves BEFORE UPDATE OF school_id ON public.payments FOR EACH ROW EXECUTE FUNCTION private.same_school_moves_payments();

--
-- Name: roles same_school_moves; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_moves BEFORE UPDATE OF school_id ON public.roles FOR EACH ROW EXECUTE FUNCTION private.same_school_moves_roles();

--
-- Name: series same_school_moves; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_moves BEFORE UPDATE OF school_id ON public.series FOR EACH ROW EXECUTE FUNCTION private.same_school_moves_series();

--
-- Name: student_documents same_school_moves; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_moves BEFORE UPDATE OF school_id ON public.student_documents FOR EACH ROW EXECUTE FUNCTION private.same_school_moves_student_documents();

--
-- Name: student_enrollments same_school_moves; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_moves BEFORE UPDATE OF school_id ON public.student_enrollments FOR EACH ROW EXECUTE FUNCTION private.same_school_moves_student_enrollments();

--
-- Name: student_invoices same_school_moves; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_moves BEFORE UPDATE OF school_id ON public.student_invoices FOR EACH ROW EXECUTE FUNCTION private.same_school_moves_student_invoices();

--
-- Name: students same_school_moves; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_moves BEFORE UPDATE OF school_id ON public.students FOR EACH ROW EXECUTE FUNCTION private.same_school_moves_students();

--
-- Name: users same_school_moves; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_moves BEFORE UPDATE OF school_id ON public.users FOR EACH ROW EXECUTE FUNCTION private.same_school_moves_users();

--
-- Name: vehicles same_school_moves; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_moves BEFORE UPDATE OF school_id ON public.vehicles FOR EACH ROW EXECUTE FUNCTION private.same_school_moves_vehicles();

--
-- Name: audit_logs same_school_references; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_references BEFORE INSERT OR UPDATE ON public.audit_logs FOR EACH ROW EXECUTE FUNCTION private.same_school_references_audit_logs();

--
-- Name: document_enrollments same_school_references; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_references BEFORE INSERT OR UPDATE ON public.document_enrollments FOR EACH ROW EXECUTE FUNCTION private.same_school_references_document_enrollments();

--
-- Name: efactura_documents same_school_references; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_references BEFORE INSERT OR UPDATE ON public.efactura_documents FOR EACH ROW EXECUTE FUNCTION private.same_school_references_efactura_documents();

--
-- Name: enrollment_exams same_school_references; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_references BEFORE INSERT OR UPDATE ON public.enrollment_exams FOR EACH ROW EXECUTE FUNCTION private.same_school_references_enrollment_exams();

--
-- Name: enrollment_files same_school_references; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_references BEFORE INSERT OR UPDATE ON public.enrollment_files FOR EACH ROW EXECUTE FUNCTION private.same_school_references_enrollment_files();

--
-- Name: groups same_school_references; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_references BEFORE INSERT OR UPDATE ON public.groups FOR EACH ROW EXECUTE FUNCTION private.same_school_references_groups();

--
-- Name: instructors same_school_references; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_references BEFORE INSERT OR UPDATE ON public.instructors FOR EACH ROW EXECUTE FUNCTION private.same_school_references_instructors();

--
-- Name: lesson_sessions same_school_references; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_references BEFORE INSERT OR UPDATE ON public.lesson_sessions FOR EACH ROW EXECUTE FUNCTION private.same_school_references_lesson_sessions();

--
-- Name: lessons same_school_references; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_references BEFORE INSERT OR UPDATE ON public.lessons FOR EACH ROW EXECUTE FUNCTION private.same_school_references_lessons();

--
-- Name: payment_allocations same_school_references; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_references BEFORE INSERT OR UPDATE ON public.payment_allocations FOR EACH ROW EXECUTE FUNCTION private.same_school_references_payment_allocations();

--
-- Name: payment_schedule same_school_references; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_references BEFORE INSERT OR UPDATE ON public.payment_schedule FOR EACH ROW EXECUTE FUNCTION private.same_school_references_payment_schedule();

--
-- Name: payments same_school_references; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_references BEFORE INSERT OR UPDATE ON public.payments FOR EACH ROW EXECUTE FUNCTION private.same_school_references_payments();

--
-- Name: series same_school_references; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_references BEFORE INSERT OR UPDATE ON public.series FOR EACH ROW EXECUTE FUNCTION private.same_school_references_series();

--
-- Name: student_documents same_school_references; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_references BEFORE INSERT OR UPDATE ON public.student_documents FOR EACH ROW EXECUTE FUNCTION private.same_school_references_student_documents();

--
-- Name: student_enrollments same_school_references; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_references BEFORE INSERT OR UPDATE ON public.student_enrollments FOR EACH ROW EXECUTE FUNCTION private.same_school_references_student_enrollments();

--
-- Name: student_group_history same_school_references; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_references BEFORE INSERT OR UPDATE ON public.student_group_history FOR EACH ROW EXECUTE FUNCTION private.same_school_references_student_group_history();

--
-- Name: student_invoices same_school_references; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_references BEFORE INSERT OR UPDATE ON public.student_invoices FOR EACH ROW EXECUTE FUNCTION private.same_school_references_student_invoices();

--
-- Name: students same_school_references; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_references BEFORE INSERT OR UPDATE ON public.students FOR EACH ROW EXECUTE FUNCTION private.same_school_references_students();

--
-- Name: template_category_restrictions same_school_references; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_references BEFORE INSERT OR UPDATE ON public.template_category_restrictions FOR EACH ROW EXECUTE FUNCTION private.same_school_references_template_category_restrictions();

--
-- Name: users same_school_references; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER same_school_references BEFORE INSERT OR UPDATE ON public.users FOR EACH ROW EXECUTE FUNCTION private.same_school_references_users();

--
-- Name: schools schools_fiscal_data_valid; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER schools_fiscal_data_valid BEFORE INSERT OR UPDATE OF iban, bank_name, vat_exemption_reason ON public.schools FOR EACH ROW EXECUTE FUNCTION private.schools_fiscal_data_valid();

--
-- Name: schools schools_group_settings_within_rule; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER schools_group_settings_within_rule BEFORE INSERT OR UPDATE OF settings ON public.schools FOR EACH ROW EXECUTE FUNCTION private.check_school_group_settings();

--
-- Name: schools schools_rules_kept_to_the_admin; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER schools_rules_kept_to_the_admin BEFORE UPDATE ON public.schools FOR EACH ROW EXECUTE FUNCTION private.keep_school_rules_to_the_admin();

--
-- Name: schools schools_texts_within_limits; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER schools_texts_within_limits BEFORE INSERT OR UPDATE ON public.schools FOR EACH ROW EXECUTE FUNCTION private.schools_texts_within_limits();

--
-- Name: schools schools_texts_without_xml_forbidden_characters; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER schools_texts_without_xml_forbidden_characters BEFORE INSERT OR UPDATE ON public.schools FOR EACH ROW EXECUTE FUNCTION private.texts_without_xml_forbidden_characters();

--
-- Name: student_enrollments student_enrollments_group_history; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER student_enrollments_group_history AFTER INSERT OR UPDATE OF group_id, deleted_at, student_id ON public.student_enrollments FOR EACH ROW EXECUTE FUNCTION private.track_group_history();

--
-- Name: student_enrollments student_enrollments_guard_withdrawal; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER student_enrollments_guard_withdrawal BEFORE INSERT OR UPDATE ON public.student_enrollments FOR EACH ROW EXECUTE FUNCTION private.guard_enrollment_withdrawal();

--
-- Name: student_enrollments student_enrollments_withdrawal_date_not_future; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER student_enrollments_withdrawal_date_not_future BEFORE INSERT OR UPDATE OF withdrawn_on ON public.student_enrollments FOR EACH ROW EXECUTE FUNCTION private.check_withdrawal_date();

--
-- Name: student_invoices student_invoices_keep_sent; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER student_invoices_keep_sent BEFORE UPDATE ON public.student_invoices FOR EACH ROW EXECUTE FUNCTION private.keep_sent_invoice();

--
-- Name: student_invoices student_invoices_number_once; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER student_invoices_number_once BEFORE INSERT OR UPDATE OF invoice_number, school_id, deleted_at ON public.student_invoices FOR EACH ROW EXECUTE FUNCTION private.check_invoice_number();

--
-- Name: student_invoices student_invoices_tax_at_issue; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER student_invoices_tax_at_issue BEFORE INSERT OR UPDATE OF vat_payer, vat_category, vat_rate, vat_exemption_reason ON public.student_invoices FOR EACH ROW EXECUTE FUNCTION private.invoice_tax_at_issue();

--
-- Name: student_invoices student_invoices_total_by_rule; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER student_invoices_total_by_rule BEFORE INSERT OR UPDATE ON public.student_invoices FOR EACH ROW EXECUTE FUNCTION private.keep_invoice_total();

--
-- Name: students students_medical_validity; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER students_medical_validity BEFORE INSERT OR UPDATE ON public.students FOR EACH ROW EXECUTE FUNCTION private.students_medical_validity();

--
-- Name: students students_search_name; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER students_search_name BEFORE INSERT OR UPDATE ON public.students FOR EACH ROW EXECUTE FUNCTION private.students_search_name();

--
-- Name: students students_texts_without_xml_forbidden_characters; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER students_texts_without_xml_forbidden_characters BEFORE INSERT OR UPDATE ON public.students FOR EACH ROW EXECUTE FUNCTION private.texts_without_xml_forbidden_characters();

--
-- Name: users users_address_visible; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER users_address_visible BEFORE INSERT ON public.users FOR EACH ROW EXECUTE FUNCTION private.check_new_user_address();

--
-- Name: users users_administration_by_admin; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER users_administration_by_admin BEFORE UPDATE ON public.users FOR EACH ROW EXECUTE FUNCTION private.guard_user_administration();

--
-- Name: users users_delete_keeps_a_school_admin; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER users_delete_keeps_a_school_admin BEFORE DELETE ON public.users FOR EACH ROW EXECUTE FUNCTION private.keep_a_school_admin_on_delete();

--
-- Name: users users_deleted_keep_a_school_admin; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER users_deleted_keep_a_school_admin AFTER DELETE ON public.users FOR EACH ROW EXECUTE FUNCTION private.keep_a_school_admin_on_delete();

--
-- Name: users users_email_fixed; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER users_email_fixed BEFORE UPDATE OF email ON public.users FOR EACH ROW EXECUTE FUNCTION private.keep_user_address();

--
-- Name: users users_keep_a_school_admin; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER users_keep_a_school_admin AFTER UPDATE OF role_id, deleted_at, school_id, is_super_admin ON public.users FOR EACH ROW EXECUTE FUNCTION private.keep_a_school_admin();

--
-- Name: users users_role_of_school; Type: TRIGGER; Schema: public; Owner: postgres
--

CREATE TRIGGER users_role_of_school BEFORE INSERT OR UPDATE OF role_id, school_id ON public.users FOR EACH ROW EXECUTE FUNCTION private.check_user_role_school();

--
-- Name: recovery_tokens recovery_tokens_user_id_fkey; Type: FK CONSTRAINT; Schema: auth; Owner: postgres
--

ALTER TABLE ONLY auth.recovery_tokens
    ADD CONSTRAINT recovery_tokens_user_id_fkey FOREIGN KEY (user_id) REFERENCES auth.users(id) ON DELETE CASCADE;

--
-- Name: refresh_tokens refresh_tokens_parent_id_fkey; Type: FK CONSTRAINT; Schema: auth; Owner: postgres
--

ALTER TABLE ONLY auth.refresh_tokens
    ADD CONSTRAINT refresh_tokens_parent_id_fkey FOREIGN KEY (parent_id) REFERENCES auth.refresh_tokens(id) ON DELETE SET NULL;

--
-- Name: refresh_tokens refresh_tokens_session_id_fkey; Type: FK CONSTRAINT; Schema: auth; Owner: postgres
--

ALTER TABLE ONLY auth.refresh_tokens
    ADD CONSTRAINT refresh_tokens_session_id_fkey FOREIGN KEY (session_id) REFERENCES auth.sessions(id) ON DELETE CASCADE;

--
-- Name: refresh_tokens refresh_tokens_user_id_fkey; Type: FK CONSTRAINT; Schema: auth; Owner: postgres
--

ALTER TABLE ONLY auth.refresh_tokens
    ADD CONSTRAINT refresh_tokens_user_id_fkey FOREIGN KEY (user_id) REFERENCES auth.users(id) ON DELETE CASCADE;

--
-- Name: sessions sessions_user_id_fkey; Type: FK CONSTRAINT; Schema: auth; Owner: postgres
--

ALTER TABLE ONLY auth.sessions
    ADD CONSTRAINT sessions_user_id_fkey FOREIGN KEY (user_id) REFERENCES auth.users(id) ON DELETE CASCADE;

--
-- Name: efactura_authorizations efactura_authorizations_school_id_fkey; Type: FK CONSTRAINT; Schema: private; Owner: postgres
--

ALTER TABLE ONLY private.efactura_authorizations
    ADD CONSTRAINT efactura_authorizations_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: efactura_authorizations efactura_authorizations_user_id_fkey; Type: FK CONSTRAINT; Schema: private; Owner: postgres
--

ALTER TABLE ONLY private.efactura_authorizations
    ADD CONSTRAINT efactura_authorizations_user_id_fkey FOREIGN KEY (user_id) REFERENCES public.users(id);

--
-- Name: efactura_messages efactura_messages_school_id_fkey; Type: FK CONSTRAINT; Schema: private; Owner: postgres
--

ALTER TABLE ONLY private.efactura_messages
    ADD CONSTRAINT efactura_messages_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: instructor_calendar_feeds instructor_calendar_feeds_created_by_fkey; Type: FK CONSTRAINT; Schema: private; Owner: postgres
--

ALTER TABLE ONLY private.instructor_calendar_feeds
    ADD CONSTRAINT instructor_calendar_feeds_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);

--
-- Name: instructor_calendar_feeds instructor_calendar_feeds_instructor_id_fkey; Type: FK CONSTRAINT; Schema: private; Owner: postgres
--

ALTER TABLE ONLY private.instructor_calendar_feeds
    ADD CONSTRAINT instructor_calendar_feeds_instructor_id_fkey FOREIGN KEY (instructor_id) REFERENCES public.instructors(id);

--
-- Name: instructor_calendar_feeds instructor_calendar_feeds_school_id_fkey; Type: FK CONSTRAINT; Schema: private; Owner: postgres
--

ALTER TABLE ONLY private.instructor_calendar_feeds
    ADD CONSTRAINT instructor_calendar_feeds_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: invoice_counters invoice_counters_school_id_fkey; Type: FK CONSTRAINT; Schema: private; Owner: postgres
--

ALTER TABLE ONLY private.invoice_counters
    ADD CONSTRAINT invoice_counters_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: reminder_digests reminder_digests_school_id_fkey; Type: FK CONSTRAINT; Schema: private; Owner: postgres
--

ALTER TABLE ONLY private.reminder_digests
    ADD CONSTRAINT reminder_digests_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: audit_logs audit_logs_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.audit_logs
    ADD CONSTRAINT audit_logs_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: audit_logs audit_logs_user_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.audit_logs
    ADD CONSTRAINT audit_logs_user_id_fkey FOREIGN KEY (user_id) REFERENCES public.users(id);

--
-- Name: categories categories_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.categories
    ADD CONSTRAINT categories_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: document_enrollments document_enrollments_document_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.document_enrollments
    ADD CONSTRAINT document_enrollments_document_id_fkey FOREIGN KEY (document_id) REFERENCES public.student_documents(id);

--
-- Name: document_enrollments document_enrollments_enrollment_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.document_enrollments
    ADD CONSTRAINT document_enrollments_enrollment_id_fkey FOREIGN KEY (enrollment_id) REFERENCES public.student_enrollments(id);

--
-- Name: document_enrollments document_enrollments_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.document_enrollments
    ADD CONSTRAINT document_enrollments_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: document_templates document_templates_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.document_templates
    ADD CONSTRAINT document_templates_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: document_templates document_templates_template_type_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.document_templates
    ADD CONSTRAINT document_templates_template_type_id_fkey FOREIGN KEY (template_type_id) REFERENCES public.document_template_types(id);

--
-- Name: efactura_connections efactura_connections_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.efactura_connections
    ADD CONSTRAINT efactura_connections_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: efactura_documents efactura_documents_invoice_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.efactura_documents
    ADD CONSTRAINT efactura_documents_invoice_id_fkey FOREIGN KEY (invoice_id) REFERENCES public.student_invoices(id);

--
-- Name: efactura_documents efactura_documents_queued_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.efactura_documents
    ADD CONSTRAINT efactura_documents_queued_by_fkey FOREIGN KEY (queued_by) REFERENCES public.users(id);

--
-- Name: efactura_documents efactura_documents_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.efactura_documents
    ADD CONSTRAINT efactura_documents_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: enrollment_exams enrollment_exams_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.enrollment_exams
    ADD CONSTRAINT enrollment_exams_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);

--
-- Name: enrollment_exams enrollment_exams_enrollment_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.enrollment_exams
    ADD CONSTRAINT enrollment_exams_enrollment_id_fkey FOREIGN KEY (enrollment_id) REFERENCES public.student_enrollments(id);

--
-- Name: enrollment_exams enrollment_exams_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.enrollment_exams
    ADD CONSTRAINT enrollment_exams_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: enrollment_exams enrollment_exams_student_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.enrollment_exams
    ADD CONSTRAINT enrollment_exams_student_id_fkey FOREIGN KEY (student_id) REFERENCES public.students(id);

--
-- Name: enrollment_exams enrollment_exams_updated_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.enrollment_exams
    ADD CONSTRAINT enrollment_exams_updated_by_fkey FOREIGN KEY (updated_by) REFERENCES public.users(id);

--
-- Name: enrollment_files enrollment_files_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.enrollment_files
    ADD CONSTRAINT enrollment_files_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);

--
-- Name: enrollment_files enrollment_files_enrollment_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.enrollment_files
    ADD CONSTRAINT enrollment_files_enrollment_id_fkey FOREIGN KEY (enrollment_id) REFERENCES public.student_enrollments(id);

--
-- Name: enrollment_files enrollment_files_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.enrollment_files
    ADD CONSTRAINT enrollment_files_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: enrollment_files enrollment_files_student_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.enrollment_files
    ADD CONSTRAINT enrollment_files_student_id_fkey FOREIGN KEY (student_id) REFERENCES public.students(id);

--
-- Name: enrollment_files enrollment_files_updated_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.enrollment_files
    ADD CONSTRAINT enrollment_files_updated_by_fkey FOREIGN KEY (updated_by) REFERENCES public.users(id);

--
-- Name: groups groups_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.groups
    ADD CONSTRAINT groups_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: groups groups_series_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.groups
    ADD CONSTRAINT groups_series_id_fkey FOREIGN KEY (series_id) REFERENCES public.series(id);

--
-- Name: instructors instructors_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.instructors
    ADD CONSTRAINT instructors_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: instructors instructors_user_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.instructors
    ADD CONSTRAINT instructors_user_id_fkey FOREIGN KEY (user_id) REFERENCES public.users(id);

--
-- Name: lesson_sessions lesson_sessions_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.lesson_sessions
    ADD CONSTRAINT lesson_sessions_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);

--
-- Name: lesson_sessions lesson_sessions_group_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.lesson_sessions
    ADD CONSTRAINT lesson_sessions_group_id_fkey FOREIGN KEY (group_id) REFERENCES public.groups(id);

--
-- Name: lesson_sessions lesson_sessions_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.lesson_sessions
    ADD CONSTRAINT lesson_sessions_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: lesson_sessions lesson_sessions_teacher_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.lesson_sessions
    ADD CONSTRAINT lesson_sessions_teacher_id_fkey FOREIGN KEY (teacher_id) REFERENCES public.instructors(id);

--
-- Name: lesson_sessions lesson_sessions_updated_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.lesson_sessions
    ADD CONSTRAINT lesson_sessions_updated_by_fkey FOREIGN KEY (updated_by) REFERENCES public.users(id);

--
-- Name: lessons lessons_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.lessons
    ADD CONSTRAINT lessons_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);

--
-- Name: lessons lessons_enrollment_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.lessons
    ADD CONSTRAINT lessons_enrollment_id_fkey FOREIGN KEY (enrollment_id) REFERENCES public.student_enrollments(id);

--
-- Name: lessons lessons_instructor_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.lessons
    ADD CONSTRAINT lessons_instructor_id_fkey FOREIGN KEY (instructor_id) REFERENCES public.users(id);

--
-- Name: lessons lessons_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.lessons
    ADD CONSTRAINT lessons_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: lessons lessons_session_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.lessons
    ADD CONSTRAINT lessons_session_id_fkey FOREIGN KEY (session_id) REFERENCES public.lesson_sessions(id);

--
-- Name: lessons lessons_student_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.lessons
    ADD CONSTRAINT lessons_student_id_fkey FOREIGN KEY (student_id) REFERENCES public.students(id);

--
-- Name: lessons lessons_teacher_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.lessons
    ADD CONSTRAINT lessons_teacher_id_fkey FOREIGN KEY (teacher_id) REFERENCES public.instructors(id);

--
-- Name: lessons lessons_updated_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.lessons
    ADD CONSTRAINT lessons_updated_by_fkey FOREIGN KEY (updated_by) REFERENCES public.users(id);

--
-- Name: lessons lessons_vehicle_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.lessons
    ADD CONSTRAINT lessons_vehicle_id_fkey FOREIGN KEY (vehicle_id) REFERENCES public.vehicles(id);

--
-- Name: payment_allocations payment_allocations_payment_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.payment_allocations
    ADD CONSTRAINT payment_allocations_payment_id_fkey FOREIGN KEY (payment_id) REFERENCES public.payments(id);

--
-- Name: payment_allocations payment_allocations_payment_schedule_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.payment_allocations
    ADD CONSTRAINT payment_allocations_payment_schedule_id_fkey FOREIGN KEY (payment_schedule_id) REFERENCES public.payment_schedule(id);

--
-- Name: payment_allocations payment_allocations_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.payment_allocations
    ADD CONSTRAINT payment_allocations_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: payment_presets payment_presets_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.payment_presets
    ADD CONSTRAINT payment_presets_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: payment_schedule payment_schedule_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.payment_schedule
    ADD CONSTRAINT payment_schedule_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: payment_schedule payment_schedule_student_invoice_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.payment_schedule
    ADD CONSTRAINT payment_schedule_student_invoice_id_fkey FOREIGN KEY (student_invoice_id) REFERENCES public.student_invoices(id);

--
-- Name: payments payments_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.payments
    ADD CONSTRAINT payments_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);

--
-- Name: payments payments_payment_schedule_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.payments
    ADD CONSTRAINT payments_payment_schedule_id_fkey FOREIGN KEY (payment_schedule_id) REFERENCES public.payment_schedule(id);

--
-- Name: payments payments_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.payments
    ADD CONSTRAINT payments_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: payments payments_student_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.payments
    ADD CONSTRAINT payments_student_id_fkey FOREIGN KEY (student_id) REFERENCES public.students(id);

--
-- Name: payments payments_voided_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.payments
    ADD CONSTRAINT payments_voided_by_fkey FOREIGN KEY (voided_by) REFERENCES public.users(id);

--
-- Name: roles roles_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.roles
    ADD CONSTRAINT roles_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: school_analytics_consent school_analytics_consent_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.school_analytics_consent
    ADD CONSTRAINT school_analytics_consent_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: series series_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.series
    ADD CONSTRAINT series_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: series series_theory_instructor_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.series
    ADD CONSTRAINT series_theory_instructor_id_fkey FOREIGN KEY (theory_instructor_id) REFERENCES public.instructors(id);

--
-- Name: student_documents student_documents_document_type_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_documents
    ADD CONSTRAINT student_documents_document_type_id_fkey FOREIGN KEY (document_type_id) REFERENCES public.document_template_types(id);

--
-- Name: student_documents student_documents_generated_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_documents
    ADD CONSTRAINT student_documents_generated_by_fkey FOREIGN KEY (generated_by) REFERENCES public.users(id);

--
-- Name: student_documents student_documents_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_documents
    ADD CONSTRAINT student_documents_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: student_documents student_documents_student_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_documents
    ADD CONSTRAINT student_documents_student_id_fkey FOREIGN KEY (student_id) REFERENCES public.students(id);

--
-- Name: student_documents student_documents_template_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_documents
    ADD CONSTRAINT student_documents_template_id_fkey FOREIGN KEY (template_id) REFERENCES public.document_templates(id);

--
-- Name: student_enrollments student_enrollments_category_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_enrollments
    ADD CONSTRAINT student_enrollments_category_id_fkey FOREIGN KEY (category_id) REFERENCES public.categories(id);

--
-- Name: student_enrollments student_enrollments_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_enrollments
    ADD CONSTRAINT student_enrollments_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);

--
-- Name: student_enrollments student_enrollments_group_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_enrollments
    ADD CONSTRAINT student_enrollments_group_id_fkey FOREIGN KEY (group_id) REFERENCES public.groups(id);

--
-- Name: student_enrollments student_enrollments_instructor_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_enrollments
    ADD CONSTRAINT student_enrollments_instructor_id_fkey FOREIGN KEY (instructor_id) REFERENCES public.instructors(id);

--
-- Name: student_enrollments student_enrollments_professor_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_enrollments
    ADD CONSTRAINT student_enrollments_professor_id_fkey FOREIGN KEY (professor_id) REFERENCES public.instructors(id);

--
-- Name: student_enrollments student_enrollments_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_enrollments
    ADD CONSTRAINT student_enrollments_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: student_enrollments student_enrollments_student_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_enrollments
    ADD CONSTRAINT student_enrollments_student_id_fkey FOREIGN KEY (student_id) REFERENCES public.students(id);

--
-- Name: student_enrollments student_enrollments_trailer_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_enrollments
    ADD CONSTRAINT student_enrollments_trailer_id_fkey FOREIGN KEY (trailer_id) REFERENCES public.vehicles(id);

--
-- Name: student_enrollments student_enrollments_updated_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_enrollments
    ADD CONSTRAINT student_enrollments_updated_by_fkey FOREIGN KEY (updated_by) REFERENCES public.users(id);

--
-- Name: student_enrollments student_enrollments_vehicle_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_enrollments
    ADD CONSTRAINT student_enrollments_vehicle_id_fkey FOREIGN KEY (vehicle_id) REFERENCES public.vehicles(id);

--
-- Name: student_group_history student_group_history_enrollment_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_group_history
    ADD CONSTRAINT student_group_history_enrollment_id_fkey FOREIGN KEY (enrollment_id) REFERENCES public.student_enrollments(id);

--
-- Name: student_group_history student_group_history_group_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_group_history
    ADD CONSTRAINT student_group_history_group_id_fkey FOREIGN KEY (group_id) REFERENCES public.groups(id);

--
-- Name: student_group_history student_group_history_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_group_history
    ADD CONSTRAINT student_group_history_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: student_group_history student_group_history_student_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_group_history
    ADD CONSTRAINT student_group_history_student_id_fkey FOREIGN KEY (student_id) REFERENCES public.students(id);

--
-- Name: student_invoices student_invoices_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_invoices
    ADD CONSTRAINT student_invoices_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);

--
-- Name: student_invoices student_invoices_enrollment_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_invoices
    ADD CONSTRAINT student_invoices_enrollment_id_fkey FOREIGN KEY (enrollment_id) REFERENCES public.student_enrollments(id);

--
-- Name: student_invoices student_invoices_payment_preset_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_invoices
    ADD CONSTRAINT student_invoices_payment_preset_id_fkey FOREIGN KEY (payment_preset_id) REFERENCES public.payment_presets(id);

--
-- Name: student_invoices student_invoices_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_invoices
    ADD CONSTRAINT student_invoices_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: student_invoices student_invoices_student_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.student_invoices
    ADD CONSTRAINT student_invoices_student_id_fkey FOREIGN KEY (student_id) REFERENCES public.students(id);

--
-- Name: students students_category_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.students
    ADD CONSTRAINT students_category_id_fkey FOREIGN KEY (category_id) REFERENCES public.categories(id);

--
-- Name: students students_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.students
    ADD CONSTRAINT students_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);

--
-- Name: students students_group_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.students
    ADD CONSTRAINT students_group_id_fkey FOREIGN KEY (group_id) REFERENCES public.groups(id);

--
-- Name: students students_instructor_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.students
    ADD CONSTRAINT students_instructor_id_fkey FOREIGN KEY (instructor_id) REFERENCES public.instructors(id);

--
-- Name: students students_professor_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.students
    ADD CONSTRAINT students_professor_id_fkey FOREIGN KEY (professor_id) REFERENCES public.instructors(id);

--
-- Name: students students_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.students
    ADD CONSTRAINT students_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: students students_updated_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.students
    ADD CONSTRAINT students_updated_by_fkey FOREIGN KEY (updated_by) REFERENCES public.users(id);

--
-- Name: template_category_restrictions template_category_restrictions_category_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.template_category_restrictions
    ADD CONSTRAINT template_category_restrictions_category_id_fkey FOREIGN KEY (category_id) REFERENCES public.categories(id);

--
-- Name: template_category_restrictions template_category_restrictions_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.template_category_restrictions
    ADD CONSTRAINT template_category_restrictions_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: template_category_restrictions template_category_restrictions_template_type_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.template_category_restrictions
    ADD CONSTRAINT template_category_restrictions_template_type_id_fkey FOREIGN KEY (template_type_id) REFERENCES public.document_template_types(id);

--
-- Name: users users_role_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.users
    ADD CONSTRAINT users_role_id_fkey FOREIGN KEY (role_id) REFERENCES public.roles(id);

--
-- Name: users users_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.users
    ADD CONSTRAINT users_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: vehicles vehicles_school_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: postgres
--

ALTER TABLE ONLY public.vehicles
    ADD CONSTRAINT vehicles_school_id_fkey FOREIGN KEY (school_id) REFERENCES public.schools(id);

--
-- Name: objects objects_bucket_id_fkey; Type: FK CONSTRAINT; Schema: storage; Owner: postgres
--

ALTER TABLE ONLY storage.objects
    ADD CONSTRAINT objects_bucket_id_fkey FOREIGN KEY (bucket_id) REFERENCES storage.buckets(id);

--
-- Name: audit_logs; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.audit_logs ENABLE ROW LEVEL SECURITY;

--
-- Name: audit_logs audit_logs_insert; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY audit_logs_insert ON public.audit_logs FOR INSERT TO authenticated WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: audit_logs audit_logs_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY audit_logs_select ON public.audit_logs FOR SELECT TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: categories; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.categories ENABLE ROW LEVEL SECURITY;

--
-- Name: categories categories_insert; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY categories_insert ON public.categories FOR INSERT TO authenticated WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: categories categories_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY categories_select ON public.categories FOR SELECT TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: categories categories_update; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY categories_update ON public.categories FOR UPDATE TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin))) WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: document_enrollments; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.document_enrollments ENABLE ROW LEVEL SECURITY;

--
-- Name: document_enrollments document_enrollments_delete; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY document_enrollments_delete ON public.document_enrollments FOR DELETE TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: document_enrollments document_enrollments_insert; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY document_enrollments_insert ON public.document_enrollments FOR INSERT TO authenticated WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: document_enrollments document_enrollments_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY document_enrollments_select ON public.document_enrollments FOR SELECT TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: document_template_types; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.document_template_types ENABLE ROW LEVEL SECURITY;

--
-- Name: document_template_types document_template_types_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY document_template_types_select ON public.document_template_types FOR SELECT TO authenticated USING ((( SELECT private.caller_user_id() AS caller_user_id) IS NOT NULL));

--
-- Name: document_templates; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.document_templates ENABLE ROW LEVEL SECURITY;

--
-- Name: document_templates document_templates_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY document_templates_select ON public.document_templates FOR SELECT TO authenticated USING ((((school_id IS NULL) AND (( SELECT private.caller_user_id() AS caller_user_id) IS NOT NULL)) OR (school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: efactura_connections; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.efactura_connections ENABLE ROW LEVEL SECURITY;

--
-- Name: efactura_connections efactura_connections_read; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY efactura_connections_read ON public.efactura_connections FOR SELECT TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: efactura_documents; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.efactura_documents ENABLE ROW LEVEL SECURITY;

--
-- Name: efactura_documents efactura_documents_read; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY efactura_documents_read ON public.efactura_documents FOR SELECT TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: enrollment_exams; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.enrollment_exams ENABLE ROW LEVEL SECURITY;

--
-- Name: enrollment_exams enrollment_exams_insert; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY enrollment_exams_insert ON public.enrollment_exams FOR INSERT TO authenticated WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: enrollment_exams enrollment_exams_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY enrollment_exams_select ON public.enrollment_exams FOR SELECT TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: enrollment_exams enrollment_exams_update; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY enrollment_exams_update ON public.enrollment_exams FOR UPDATE TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin))) WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: enrollment_files; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.enrollment_files ENABLE ROW LEVEL SECURITY;

--
-- Name: enrollment_files enrollment_files_insert; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY enrollment_files_insert ON public.enrollment_files FOR INSERT TO authenticated WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: enrollment_files enrollment_files_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY enrollment_files_select ON public.enrollment_files FOR SELECT TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: enrollment_files enrollment_files_update; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY enrollment_files_update ON public.enrollment_files FOR UPDATE TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin))) WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: groups; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.groups ENABLE ROW LEVEL SECURITY;

--
-- Name: groups groups_insert; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY groups_insert ON public.groups FOR INSERT TO authenticated WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: groups groups_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY groups_select ON public.groups FOR SELECT TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: groups groups_update; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY groups_update ON public.groups FOR UPDATE TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin))) WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: instructors; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.instructors ENABLE ROW LEVEL SECURITY;

--
-- Name: instructors instructors_insert; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY instructors_insert ON public.instructors FOR INSERT TO authenticated WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: instructors instructors_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY instructors_select ON public.instructors FOR SELECT TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: instructors instructors_update; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY instructors_update ON public.instructors FOR UPDATE TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin))) WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: lesson_sessions; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.lesson_sessions ENABLE ROW LEVEL SECURITY;

--
-- Name: lesson_sessions lesson_sessions_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY lesson_sessions_select ON public.lesson_sessions FOR SELECT TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: lessons; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.lessons ENABLE ROW LEVEL SECURITY;

--
-- Name: lessons lessons_insert; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY lessons_insert ON public.lessons FOR INSERT TO authenticated WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: lessons lessons_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY lessons_select ON public.lessons FOR SELECT TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: lessons lessons_update; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY lessons_update ON public.lessons FOR UPDATE TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin))) WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: payment_allocations; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.payment_allocations ENABLE ROW LEVEL SECURITY;

--
-- Name: payment_allocations payment_allocations_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY payment_allocations_select ON public.payment_allocations FOR SELECT TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: payment_presets; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.payment_presets ENABLE ROW LEVEL SECURITY;

--
-- Name: payment_presets payment_presets_insert; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY payment_presets_insert ON public.payment_presets FOR INSERT TO authenticated WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: payment_presets payment_presets_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY payment_presets_select ON public.payment_presets FOR SELECT TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: payment_presets payment_presets_update; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY payment_presets_update ON public.payment_presets FOR UPDATE TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin))) WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: payment_schedule; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.payment_schedule ENABLE ROW LEVEL SECURITY;

--
-- Name: payment_schedule payment_schedule_insert; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY payment_schedule_insert ON public.payment_schedule FOR INSERT TO authenticated WITH CHECK ((((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)) AND (paid_amount = (0)::numeric) AND (paid_date IS NULL) AND (COALESCE(status, 'pending'::text) = 'pending'::text) AND (EXISTS ( SELECT 1
   FROM public.student_invoices i
  WHERE ((i.id = payment_schedule.student_invoice_id) AND (i.school_id = payment_schedule.school_id))))));

--
-- Name: payment_schedule payment_schedule_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY payment_schedule_select ON public.payment_schedule FOR SELECT TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: payments; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.payments ENABLE ROW LEVEL SECURITY;

--
-- Name: payments payments_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY payments_select ON public.payments FOR SELECT TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: roles; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.roles ENABLE ROW LEVEL SECURITY;

--
-- Name: roles roles_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY roles_select ON public.roles FOR SELECT TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: school_analytics_consent; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.school_analytics_consent ENABLE ROW LEVEL SECURITY;

--
-- Name: school_analytics_consent school_analytics_consent_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY school_analytics_consent_select ON public.school_analytics_consent FOR SELECT TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: schools; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.schools ENABLE ROW LEVEL SECURITY;

--
-- Name: schools schools_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY schools_select ON public.schools FOR SELECT TO authenticated USING (((id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: schools schools_update; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY schools_update ON public.schools FOR UPDATE TO authenticated USING (((id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin))) WITH CHECK (((id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: series; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.series ENABLE ROW LEVEL SECURITY;

--
-- Name: series series_insert; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY series_insert ON public.series FOR INSERT TO authenticated WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: series series_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY series_select ON public.series FOR SELECT TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: series series_update; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY series_update ON public.series FOR UPDATE TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin))) WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: student_documents; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.student_documents ENABLE ROW LEVEL SECURITY;

--
-- Name: student_documents student_documents_insert; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY student_documents_insert ON public.student_documents FOR INSERT TO authenticated WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: student_documents student_documents_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY student_documents_select ON public.student_documents FOR SELECT TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: student_documents student_documents_update; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY student_documents_update ON public.student_documents FOR UPDATE TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin))) WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: student_enrollments; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.student_enrollments ENABLE ROW LEVEL SECURITY;

--
-- Name: student_enrollments student_enrollments_insert; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY student_enrollments_insert ON public.student_enrollments FOR INSERT TO authenticated WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: student_enrollments student_enrollments_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY student_enrollments_select ON public.student_enrollments FOR SELECT TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: student_enrollments student_enrollments_update; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY student_enrollments_update ON public.student_enrollments FOR UPDATE TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin))) WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: student_group_history; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.student_group_history ENABLE ROW LEVEL SECURITY;

--
-- Name: student_group_history student_group_history_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY student_group_history_select ON public.student_group_history FOR SELECT TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: student_invoices; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.student_invoices ENABLE ROW LEVEL SECURITY;

--
-- Name: student_invoices student_invoices_insert; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY student_invoices_insert ON public.student_invoices FOR INSERT TO authenticated WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: student_invoices student_invoices_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY student_invoices_select ON public.student_invoices FOR SELECT TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: students; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.students ENABLE ROW LEVEL SECURITY;

--
-- Name: students students_insert; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY students_insert ON public.students FOR INSERT TO authenticated WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: students students_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY students_select ON public.students FOR SELECT TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: students students_update; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY students_update ON public.students FOR UPDATE TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin))) WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: template_category_restrictions; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.template_category_restrictions ENABLE ROW LEVEL SECURITY;

--
-- Name: template_category_restrictions template_category_restrictions_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY template_category_restrictions_select ON public.template_category_restrictions FOR SELECT TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: users; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.users ENABLE ROW LEVEL SECURITY;

--
-- Name: users users_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY users_select ON public.users FOR SELECT TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: users users_update; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY users_update ON public.users FOR UPDATE TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin))) WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: vehicles; Type: ROW SECURITY; Schema: public; Owner: postgres
--

ALTER TABLE public.vehicles ENABLE ROW LEVEL SECURITY;

--
-- Name: vehicles vehicles_insert; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY vehicles_insert ON public.vehicles FOR INSERT TO authenticated WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: vehicles vehicles_select; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY vehicles_select ON public.vehicles FOR SELECT TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: vehicles vehicles_update; Type: POLICY; Schema: public; Owner: postgres
--

CREATE POLICY vehicles_update ON public.vehicles FOR UPDATE TO authenticated USING (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin))) WITH CHECK (((school_id = ( SELECT private.caller_school_id() AS caller_school_id)) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)));

--
-- Name: buckets; Type: ROW SECURITY; Schema: storage; Owner: postgres
--

ALTER TABLE storage.buckets ENABLE ROW LEVEL SECURITY;

--
-- Name: objects efactura_files_read; Type: POLICY; Schema: storage; Owner: postgres
--

CREATE POLICY efactura_files_read ON storage.objects FOR SELECT TO authenticated USING (((bucket_id = 'efactura'::text) AND (((storage.foldername(name))[1] = (( SELECT private.caller_school_id() AS caller_school_id))::text) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin))));

--
-- Name: objects; Type: ROW SECURITY; Schema: storage; Owner: postgres
--

ALTER TABLE storage.objects ENABLE ROW LEVEL SECURITY;

--
-- Name: objects school_assets_delete; Type: POLICY; Schema: storage; Owner: postgres
--

CREATE POLICY school_assets_delete ON storage.objects FOR DELETE TO authenticated USING (((bucket_id = 'school-assets'::text) AND (((storage.foldername(name))[1] = (( SELECT private.caller_school_id() AS caller_school_id))::text) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin))));

--
-- Name: objects school_assets_insert; Type: POLICY; Schema: storage; Owner: postgres
--

CREATE POLICY school_assets_insert ON storage.objects FOR INSERT TO authenticated WITH CHECK (((bucket_id = 'school-assets'::text) AND (((storage.foldername(name))[1] = (( SELECT private.caller_school_id() AS caller_school_id))::text) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin))));

--
-- Name: objects school_assets_read; Type: POLICY; Schema: storage; Owner: postgres
--

CREATE POLICY school_assets_read ON storage.objects FOR SELECT TO authenticated USING (((bucket_id = 'school-assets'::text) AND (((storage.foldername(name))[1] = (( SELECT private.caller_school_id() AS caller_school_id))::text) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin))));

--
-- Name: objects school_assets_update; Type: POLICY; Schema: storage; Owner: postgres
--

CREATE POLICY school_assets_update ON storage.objects FOR UPDATE TO authenticated USING (((bucket_id = 'school-assets'::text) AND (((storage.foldername(name))[1] = (( SELECT private.caller_school_id() AS caller_school_id))::text) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin)))) WITH CHECK (((bucket_id = 'school-assets'::text) AND (((storage.foldername(name))[1] = (( SELECT private.caller_school_id() AS caller_school_id))::text) OR ( SELECT private.caller_is_super_admin() AS caller_is_super_admin))));

--
-- Name: SCHEMA auth; Type: ACL; Schema: -; Owner: postgres
--

GRANT USAGE ON SCHEMA auth TO anon;
GRANT USAGE ON SCHEMA auth TO authenticated;
GRANT USAGE ON SCHEMA auth TO service_role;

--
-- Name: SCHEMA private; Type: ACL; Schema: -; Owner: postgres
--

GRANT USAGE ON SCHEMA private TO authenticated;
GRANT USAGE ON SCHEMA private TO service_role;

--
-- Name: SCHEMA public; Type: ACL; Schema: -; Owner: pg_database_owner
--

GRANT USAGE ON SCHEMA public TO anon;
GRANT USAGE ON SCHEMA public TO authenticated;
GRANT USAGE ON SCHEMA public TO service_role;

--
-- Name: SCHEMA storage; Type: ACL; Schema: -; Owner: postgres
--

GRANT USAGE ON SCHEMA storage TO anon;
GRANT USAGE ON SCHEMA storage TO authenticated;
GRANT USAGE ON SCHEMA storage TO service_role;

--
-- Name: FUNCTION email(); Type: ACL; Schema: auth; Owner: postgres
--

GRANT ALL ON FUNCTION auth.email() TO anon;
GRANT ALL ON FUNCTION auth.email() TO authenticated;
GRANT ALL ON FUNCTION auth.email() TO service_role;

--
-- Name: FUNCTION jwt(); Type: ACL; Schema: auth; Owner: postgres
--

GRANT ALL ON FUNCTION auth.jwt() TO anon;
GRANT ALL ON FUNCTION auth.jwt() TO authenticated;
GRANT ALL ON FUNCTION auth.jwt() TO service_role;

--
-- Name: FUNCTION role(); Type: ACL; Schema: auth; Owner: postgres
--

GRANT ALL ON FUNCTION auth.role() TO anon;
GRANT ALL ON FUNCTION auth.role() TO authenticated;
GRANT ALL ON FUNCTION auth.role() TO service_role;

--
-- Name: FUNCTION uid(); Type: ACL; Schema: auth; Owner: postgres
--

GRANT ALL ON FUNCTION auth.uid() TO anon;
GRANT ALL ON FUNCTION auth.uid() TO authenticated;
GRANT ALL ON FUNCTION auth.uid() TO service_role;

--
-- Name: FUNCTION amount_text(p_amount numeric); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.amount_text(p_amount numeric) FROM PUBLIC;
GRANT ALL ON FUNCTION private.amount_text(p_amount numeric) TO authenticated;
GRANT ALL ON FUNCTION private.amount_text(p_amount numeric) TO service_role;

--
-- Name: FUNCTION audit_file_and_exam_change(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.audit_file_and_exam_change() FROM PUBLIC;
GRANT ALL ON FUNCTION private.audit_file_and_exam_change() TO authenticated;
GRANT ALL ON FUNCTION private.audit_file_and_exam_change() TO service_role;

--
-- Name: FUNCTION audit_lesson_change(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.audit_lesson_change() FROM PUBLIC;
GRANT ALL ON FUNCTION private.audit_lesson_change() TO authenticated;
GRANT ALL ON FUNCTION private.audit_lesson_change() TO service_role;

--
-- Name: FUNCTION caller_is_school_admin(p_school_id uuid); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.caller_is_school_admin(p_school_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION private.caller_is_school_admin(p_school_id uuid) TO authenticated;
GRANT ALL ON FUNCTION private.caller_is_school_admin(p_school_id uuid) TO service_role;

--
-- Name: FUNCTION caller_is_super_admin(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.caller_is_super_admin() FROM PUBLIC;
GRANT ALL ON FUNCTION private.caller_is_super_admin() TO authenticated;
GRANT ALL ON FUNCTION private.caller_is_super_admin() TO service_role;

--
-- Name: FUNCTION caller_school_id(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.caller_school_id() FROM PUBLIC;
GRANT ALL ON FUNCTION private.caller_school_id() TO authenticated;
GRANT ALL ON FUNCTION private.caller_school_id() TO service_role;

--
-- Name: FUNCTION caller_user_id(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.caller_user_id() FROM PUBLIC;
GRANT ALL ON FUNCTION private.caller_user_id() TO authenticated;
GRANT ALL ON FUNCTION private.caller_user_id() TO service_role;

--
-- Name: FUNCTION can_access_school(p_school_id uuid); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.can_access_school(p_school_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION private.can_access_school(p_school_id uuid) TO authenticated;
GRANT ALL ON FUNCTION private.can_access_school(p_school_id uuid) TO service_role;

--
-- Name: FUNCTION carry_session_to_its_lessons(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.carry_session_to_its_lessons() FROM PUBLIC;

--
-- Name: FUNCTION category_needs_earlier_licence(p_code text); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.category_needs_earlier_licence(p_code text) FROM PUBLIC;
GRANT ALL ON FUNCTION private.category_needs_earlier_licence(p_code text) TO authenticated;
GRANT ALL ON FUNCTION private.category_needs_earlier_licence(p_code text) TO service_role;

--
-- Name: FUNCTION character_class(p_list jsonb, p_kinds text[]); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.character_class(p_list jsonb, p_kinds text[]) FROM PUBLIC;

--
-- Name: FUNCTION check_inserted_lessons(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.check_inserted_lessons() FROM PUBLIC;
GRANT ALL ON FUNCTION private.check_inserted_lessons() TO authenticated;
GRANT ALL ON FUNCTION private.check_inserted_lessons() TO service_role;

--
-- Name: FUNCTION check_invoice_number(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.check_invoice_number() FROM PUBLIC;
GRANT ALL ON FUNCTION private.check_invoice_number() TO authenticated;
GRANT ALL ON FUNCTION private.check_invoice_number() TO service_role;

--
-- Name: FUNCTION check_invoice_total(p_base numeric, p_discount_type text, p_discount_value numeric, p_total numeric); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.check_invoice_total(p_base numeric, p_discount_type text, p_discount_value numeric, p_total numeric) FROM PUBLIC;
GRANT ALL ON FUNCTION private.check_invoice_total(p_base numeric, p_discount_type text, p_discount_value numeric, p_total numeric) TO authenticated;
GRANT ALL ON FUNCTION private.check_invoice_total(p_base numeric, p_discount_type text, p_discount_value numeric, p_total numeric) TO service_role;

--
-- Name: FUNCTION check_new_user_address(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.check_new_user_address() FROM PUBLIC;
GRANT ALL ON FUNCTION private.check_new_user_address() TO authenticated;
GRANT ALL ON FUNCTION private.check_new_user_address() TO service_role;

--
-- Name: FUNCTION check_payment_in_range(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.check_payment_in_range() FROM PUBLIC;
GRANT ALL ON FUNCTION private.check_payment_in_range() TO authenticated;
GRANT ALL ON FUNCTION private.check_payment_in_range() TO service_role;

--
-- Name: FUNCTION check_school_group_settings(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.check_school_group_settings() FROM PUBLIC;
GRANT ALL ON FUNCTION private.check_school_group_settings() TO authenticated;
GRANT ALL ON FUNCTION private.check_school_group_settings() TO service_role;

--
-- Name: FUNCTION check_updated_lessons(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.check_updated_lessons() FROM PUBLIC;
GRANT ALL ON FUNCTION private.check_updated_lessons() TO authenticated;
GRANT ALL ON FUNCTION private.check_updated_lessons() TO service_role;

--
-- Name: FUNCTION check_user_role_school(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.check_user_role_school() FROM PUBLIC;
GRANT ALL ON FUNCTION private.check_user_role_school() TO authenticated;
GRANT ALL ON FUNCTION private.check_user_role_school() TO service_role;

--
-- Name: FUNCTION check_withdrawal_date(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.check_withdrawal_date() FROM PUBLIC;
GRANT ALL ON FUNCTION private.check_withdrawal_date() TO authenticated;
GRANT ALL ON FUNCTION private.check_withdrawal_date() TO service_role;

--
-- Name: TABLE lessons; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.lessons TO service_role;
GRANT SELECT ON TABLE public.lessons TO authenticated;

--
-- Name: COLUMN lessons.school_id; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(school_id),UPDATE(school_id) ON TABLE public.lessons TO authenticated;

--
-- Name: COLUMN lessons.student_id; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(student_id),UPDATE(student_id) ON TABLE public.lessons TO authenticated;

--
-- Name: COLUMN lessons.instructor_id; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(instructor_id),UPDATE(instructor_id) ON TABLE public.lessons TO authenticated;

--
-- Name: COLUMN lessons.lesson_date; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(lesson_date),UPDATE(lesson_date) ON TABLE public.lessons TO authenticated;

--
-- Name: COLUMN lessons.duration_hours; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(duration_hours),UPDATE(duration_hours) ON TABLE public.lessons TO authenticated;

--
-- Name: COLUMN lessons.lesson_type; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(lesson_type),UPDATE(lesson_type) ON TABLE public.lessons TO authenticated;

--
-- Name: COLUMN lessons.created_at; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(created_at) ON TABLE public.lessons TO authenticated;

--
-- Name: COLUMN lessons.deleted_at; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(deleted_at) ON TABLE public.lessons TO authenticated;

--
-- Name: COLUMN lessons.enrollment_id; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(enrollment_id),UPDATE(enrollment_id) ON TABLE public.lessons TO authenticated;

--
-- Name: COLUMN lessons.starts_at; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(starts_at),UPDATE(starts_at) ON TABLE public.lessons TO authenticated;

--
-- Name: COLUMN lessons.teacher_id; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(teacher_id),UPDATE(teacher_id) ON TABLE public.lessons TO authenticated;

--
-- Name: COLUMN lessons.vehicle_id; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(vehicle_id),UPDATE(vehicle_id) ON TABLE public.lessons TO authenticated;

--
-- Name: COLUMN lessons.km_start; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(km_start),UPDATE(km_start) ON TABLE public.lessons TO authenticated;

--
-- Name: COLUMN lessons.km_end; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(km_end),UPDATE(km_end) ON TABLE public.lessons TO authenticated;

--
-- Name: COLUMN lessons.subject; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(subject),UPDATE(subject) ON TABLE public.lessons TO authenticated;

--
-- Name: COLUMN lessons.status; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(status),UPDATE(status) ON TABLE public.lessons TO authenticated;

--
-- Name: COLUMN lessons.note; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(note),UPDATE(note) ON TABLE public.lessons TO authenticated;

--
-- Name: COLUMN lessons.session_id; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(session_id),UPDATE(session_id) ON TABLE public.lessons TO authenticated;

--
-- Name: COLUMN lessons.created_by; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(created_by),UPDATE(created_by) ON TABLE public.lessons TO authenticated;

--
-- Name: COLUMN lessons.updated_by; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(updated_by),UPDATE(updated_by) ON TABLE public.lessons TO authenticated;

--
-- Name: COLUMN lessons.updated_at; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(updated_at) ON TABLE public.lessons TO authenticated;

--
-- Name: COLUMN lessons.calendar_sequence; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(calendar_sequence),UPDATE(calendar_sequence) ON TABLE public.lessons TO authenticated;

--
-- Name: COLUMN lessons.awaiting_enrollment; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(awaiting_enrollment),UPDATE(awaiting_enrollment) ON TABLE public.lessons TO authenticated;

--
-- Name: FUNCTION check_written_lessons(p_new public.lessons[], p_old public.lessons[]); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.check_written_lessons(p_new public.lessons[], p_old public.lessons[]) FROM PUBLIC;
GRANT ALL ON FUNCTION private.check_written_lessons(p_new public.lessons[], p_old public.lessons[]) TO authenticated;
GRANT ALL ON FUNCTION private.check_written_lessons(p_new public.lessons[], p_old public.lessons[]) TO service_role;

--
-- Name: FUNCTION clock_minutes(p_text text); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.clock_minutes(p_text text) FROM PUBLIC;
GRANT ALL ON FUNCTION private.clock_minutes(p_text text) TO authenticated;
GRANT ALL ON FUNCTION private.clock_minutes(p_text text) TO service_role;

--
-- Name: FUNCTION complete_enrollment_on_passed_exam(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.complete_enrollment_on_passed_exam() FROM PUBLIC;
GRANT ALL ON FUNCTION private.complete_enrollment_on_passed_exam() TO authenticated;
GRANT ALL ON FUNCTION private.complete_enrollment_on_passed_exam() TO service_role;

--
-- Name: FUNCTION dash_characters(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.dash_characters() FROM PUBLIC;
GRANT ALL ON FUNCTION private.dash_characters() TO authenticated;
GRANT ALL ON FUNCTION private.dash_characters() TO service_role;

--
-- Name: FUNCTION driving_hours_held_between(p_enrollment_id uuid, p_from date, p_to date); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.driving_hours_held_between(p_enrollment_id uuid, p_from date, p_to date) FROM PUBLIC;
GRANT ALL ON FUNCTION private.driving_hours_held_between(p_enrollment_id uuid, p_from date, p_to date) TO authenticated;
GRANT ALL ON FUNCTION private.driving_hours_held_between(p_enrollment_id uuid, p_from date, p_to date) TO service_role;

--
-- Name: FUNCTION driving_hours_reached_on(p_enrollment_id uuid, p_from date, p_hours numeric); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.driving_hours_reached_on(p_enrollment_id uuid, p_from date, p_hours numeric) FROM PUBLIC;

--
-- Name: FUNCTION efactura_after_restore(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.efactura_after_restore() FROM PUBLIC;
GRANT ALL ON FUNCTION private.efactura_after_restore() TO service_role;

--
-- Name: FUNCTION efactura_count_download(p_download_id text, p_limit integer); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.efactura_count_download(p_download_id text, p_limit integer) FROM PUBLIC;
GRANT ALL ON FUNCTION private.efactura_count_download(p_download_id text, p_limit integer) TO service_role;

--
-- Name: FUNCTION efactura_credit_note_date(p_invoice_date date, p_deleted_at timestamp with time zone, p_withdrawn_on date, p_today date); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.efactura_credit_note_date(p_invoice_date date, p_deleted_at timestamp with time zone, p_withdrawn_on date, p_today date) FROM PUBLIC;
GRANT ALL ON FUNCTION private.efactura_credit_note_date(p_invoice_date date, p_deleted_at timestamp with time zone, p_withdrawn_on date, p_today date) TO authenticated;
GRANT ALL ON FUNCTION private.efactura_credit_note_date(p_invoice_date date, p_deleted_at timestamp with time zone, p_withdrawn_on date, p_today date) TO service_role;

--
-- Name: FUNCTION efactura_invoice_due(p_send_from date, p_invoice_date date, p_total numeric); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.efactura_invoice_due(p_send_from date, p_invoice_date date, p_total numeric) FROM PUBLIC;
GRANT ALL ON FUNCTION private.efactura_invoice_due(p_send_from date, p_invoice_date date, p_total numeric) TO authenticated;
GRANT ALL ON FUNCTION private.efactura_invoice_due(p_send_from date, p_invoice_date date, p_total numeric) TO service_role;

--
-- Name: FUNCTION efactura_known_uploads(p_school_id uuid); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.efactura_known_uploads(p_school_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION private.efactura_known_uploads(p_school_id uuid) TO service_role;

--
-- Name: FUNCTION efactura_missing(p_state text, p_problems jsonb); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.efactura_missing(p_state text, p_problems jsonb) FROM PUBLIC;
GRANT ALL ON FUNCTION private.efactura_missing(p_state text, p_problems jsonb) TO authenticated;
GRANT ALL ON FUNCTION private.efactura_missing(p_state text, p_problems jsonb) TO service_role;

--
-- Name: FUNCTION efactura_pause_calls(p_seconds double precision); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.efactura_pause_calls(p_seconds double precision) FROM PUBLIC;
GRANT ALL ON FUNCTION private.efactura_pause_calls(p_seconds double precision) TO service_role;

--
-- Name: FUNCTION efactura_queue_due(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.efactura_queue_due() FROM PUBLIC;
GRANT ALL ON FUNCTION private.efactura_queue_due() TO service_role;

--
-- Name: FUNCTION efactura_state(p_state text, p_counts boolean, p_day date, p_today date); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.efactura_state(p_state text, p_counts boolean, p_day date, p_today date) FROM PUBLIC;
GRANT ALL ON FUNCTION private.efactura_state(p_state text, p_counts boolean, p_day date, p_today date) TO authenticated;
GRANT ALL ON FUNCTION private.efactura_state(p_state text, p_counts boolean, p_day date, p_today date) TO service_role;

--
-- Name: FUNCTION efactura_state(p_state text, p_missing text, p_counts boolean, p_day date, p_today date); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.efactura_state(p_state text, p_missing text, p_counts boolean, p_day date, p_today date) FROM PUBLIC;
GRANT ALL ON FUNCTION private.efactura_state(p_state text, p_missing text, p_counts boolean, p_day date, p_today date) TO authenticated;
GRANT ALL ON FUNCTION private.efactura_state(p_state text, p_missing text, p_counts boolean, p_day date, p_today date) TO service_role;

--
-- Name: FUNCTION efactura_take_call(p_step double precision); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.efactura_take_call(p_step double precision) FROM PUBLIC;
GRANT ALL ON FUNCTION private.efactura_take_call(p_step double precision) TO service_role;

--
-- Name: FUNCTION enrollment_file_problems(p_enrollment_id uuid, p_day date); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.enrollment_file_problems(p_enrollment_id uuid, p_day date) FROM PUBLIC;
GRANT ALL ON FUNCTION private.enrollment_file_problems(p_enrollment_id uuid, p_day date) TO authenticated;
GRANT ALL ON FUNCTION private.enrollment_file_problems(p_enrollment_id uuid, p_day date) TO service_role;

--
-- Name: FUNCTION exam_kind_text(p_kind text); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.exam_kind_text(p_kind text) FROM PUBLIC;
GRANT ALL ON FUNCTION private.exam_kind_text(p_kind text) TO authenticated;
GRANT ALL ON FUNCTION private.exam_kind_text(p_kind text) TO service_role;

--
-- Name: FUNCTION exam_problems(p_enrollment_id uuid, p_exam_id uuid, p_kind text, p_exam_date date, p_result text); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.exam_problems(p_enrollment_id uuid, p_exam_id uuid, p_kind text, p_exam_date date, p_result text) FROM PUBLIC;
GRANT ALL ON FUNCTION private.exam_problems(p_enrollment_id uuid, p_exam_id uuid, p_kind text, p_exam_date date, p_result text) TO authenticated;
GRANT ALL ON FUNCTION private.exam_problems(p_enrollment_id uuid, p_exam_id uuid, p_kind text, p_exam_date date, p_result text) TO service_role;

--
-- Name: FUNCTION follow_same_school_checks(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.follow_same_school_checks() FROM PUBLIC;

--
-- Name: FUNCTION follow_sign_in_address(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.follow_sign_in_address() FROM PUBLIC;
GRANT ALL ON FUNCTION private.follow_sign_in_address() TO authenticated;
GRANT ALL ON FUNCTION private.follow_sign_in_address() TO service_role;

--
-- Name: FUNCTION format_characters(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.format_characters() FROM PUBLIC;
GRANT ALL ON FUNCTION private.format_characters() TO authenticated;
GRANT ALL ON FUNCTION private.format_characters() TO service_role;

--
-- Name: FUNCTION grant_school_admin(p_address text); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.grant_school_admin(p_address text) FROM PUBLIC;

--
-- Name: FUNCTION guard_audit_author(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.guard_audit_author() FROM PUBLIC;
GRANT ALL ON FUNCTION private.guard_audit_author() TO authenticated;
GRANT ALL ON FUNCTION private.guard_audit_author() TO service_role;

--
-- Name: FUNCTION guard_enrollment_withdrawal(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.guard_enrollment_withdrawal() FROM PUBLIC;
GRANT ALL ON FUNCTION private.guard_enrollment_withdrawal() TO authenticated;
GRANT ALL ON FUNCTION private.guard_enrollment_withdrawal() TO service_role;

--
-- Name: FUNCTION guard_user_administration(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.guard_user_administration() FROM PUBLIC;
GRANT ALL ON FUNCTION private.guard_user_administration() TO authenticated;
GRANT ALL ON FUNCTION private.guard_user_administration() TO service_role;

--
-- Name: FUNCTION held_lesson_hours(p_school_id uuid, p_student_ids uuid[]); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.held_lesson_hours(p_school_id uuid, p_student_ids uuid[]) FROM PUBLIC;

--
-- Name: FUNCTION held_lessons(p_school_id uuid, p_student_ids uuid[]); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.held_lessons(p_school_id uuid, p_student_ids uuid[]) FROM PUBLIC;

--
-- Name: FUNCTION hours_number_text(p_hours numeric); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.hours_number_text(p_hours numeric) FROM PUBLIC;
GRANT ALL ON FUNCTION private.hours_number_text(p_hours numeric) TO authenticated;
GRANT ALL ON FUNCTION private.hours_number_text(p_hours numeric) TO service_role;

--
-- Name: FUNCTION hours_text(p_hours numeric); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.hours_text(p_hours numeric) FROM PUBLIC;
GRANT ALL ON FUNCTION private.hours_text(p_hours numeric) TO authenticated;
GRANT ALL ON FUNCTION private.hours_text(p_hours numeric) TO service_role;

--
-- Name: FUNCTION iban_is_valid(p_iban text); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.iban_is_valid(p_iban text) FROM PUBLIC;
GRANT ALL ON FUNCTION private.iban_is_valid(p_iban text) TO authenticated;
GRANT ALL ON FUNCTION private.iban_is_valid(p_iban text) TO service_role;

--
-- Name: FUNCTION install_same_school_checks(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.install_same_school_checks() FROM PUBLIC;

--
-- Name: FUNCTION instalment_status(p_status text, p_amount numeric, p_paid numeric, p_due date, p_today date); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.instalment_status(p_status text, p_amount numeric, p_paid numeric, p_due date, p_today date) FROM PUBLIC;
GRANT ALL ON FUNCTION private.instalment_status(p_status text, p_amount numeric, p_paid numeric, p_due date, p_today date) TO authenticated;
GRANT ALL ON FUNCTION private.instalment_status(p_status text, p_amount numeric, p_paid numeric, p_due date, p_today date) TO service_role;

--
-- Name: FUNCTION invisible_characters(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.invisible_characters() FROM PUBLIC;
GRANT ALL ON FUNCTION private.invisible_characters() TO authenticated;
GRANT ALL ON FUNCTION private.invisible_characters() TO service_role;

--
-- Name: FUNCTION invoice_figures(p_school_id uuid, p_invoice_ids uuid[], p_today date); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.invoice_figures(p_school_id uuid, p_invoice_ids uuid[], p_today date) FROM PUBLIC;

--
-- Name: FUNCTION invoice_number_key(p_number text); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.invoice_number_key(p_number text) FROM PUBLIC;
GRANT ALL ON FUNCTION private.invoice_number_key(p_number text) TO authenticated;
GRANT ALL ON FUNCTION private.invoice_number_key(p_number text) TO service_role;

--
-- Name: FUNCTION invoice_tax_at_issue(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.invoice_tax_at_issue() FROM PUBLIC;
GRANT ALL ON FUNCTION private.invoice_tax_at_issue() TO authenticated;
GRANT ALL ON FUNCTION private.invoice_tax_at_issue() TO service_role;

--
-- Name: FUNCTION invoice_tax_now(p_school_id uuid, p_student_id uuid, p_enrollment_id uuid, OUT vat_payer boolean, OUT vat_category text, OUT vat_rate numeric, OUT vat_exemption_reason text); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.invoice_tax_now(p_school_id uuid, p_student_id uuid, p_enrollment_id uuid, OUT vat_payer boolean, OUT vat_category text, OUT vat_rate numeric, OUT vat_exemption_reason text) FROM PUBLIC;
GRANT ALL ON FUNCTION private.invoice_tax_now(p_school_id uuid, p_student_id uuid, p_enrollment_id uuid, OUT vat_payer boolean, OUT vat_category text, OUT vat_rate numeric, OUT vat_exemption_reason text) TO authenticated;
GRANT ALL ON FUNCTION private.invoice_tax_now(p_school_id uuid, p_student_id uuid, p_enrollment_id uuid, OUT vat_payer boolean, OUT vat_category text, OUT vat_rate numeric, OUT vat_exemption_reason text) TO service_role;

--
-- Name: FUNCTION invoice_total(p_base numeric, p_discount_type text, p_discount_value numeric); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.invoice_total(p_base numeric, p_discount_type text, p_discount_value numeric) FROM PUBLIC;
GRANT ALL ON FUNCTION private.invoice_total(p_base numeric, p_discount_type text, p_discount_value numeric) TO authenticated;
GRANT ALL ON FUNCTION private.invoice_total(p_base numeric, p_discount_type text, p_discount_value numeric) TO service_role;

--
-- Name: FUNCTION is_live_school_admin(p_school_id uuid, p_role_id uuid, p_deleted_at timestamp with time zone, p_is_super_admin boolean); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.is_live_school_admin(p_school_id uuid, p_role_id uuid, p_deleted_at timestamp with time zone, p_is_super_admin boolean) FROM PUBLIC;
GRANT ALL ON FUNCTION private.is_live_school_admin(p_school_id uuid, p_role_id uuid, p_deleted_at timestamp with time zone, p_is_super_admin boolean) TO authenticated;
GRANT ALL ON FUNCTION private.is_live_school_admin(p_school_id uuid, p_role_id uuid, p_deleted_at timestamp with time zone, p_is_super_admin boolean) TO service_role;

--
-- Name: FUNCTION is_valid_address(p_address text); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.is_valid_address(p_address text) FROM PUBLIC;
GRANT ALL ON FUNCTION private.is_valid_address(p_address text) TO authenticated;
GRANT ALL ON FUNCTION private.is_valid_address(p_address text) TO service_role;

--
-- Name: FUNCTION keep_a_school_admin(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.keep_a_school_admin() FROM PUBLIC;
GRANT ALL ON FUNCTION private.keep_a_school_admin() TO authenticated;
GRANT ALL ON FUNCTION private.keep_a_school_admin() TO service_role;

--
-- Name: FUNCTION keep_a_school_admin_on_delete(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.keep_a_school_admin_on_delete() FROM PUBLIC;
GRANT ALL ON FUNCTION private.keep_a_school_admin_on_delete() TO authenticated;
GRANT ALL ON FUNCTION private.keep_a_school_admin_on_delete() TO service_role;

--
-- Name: FUNCTION keep_enrollment_file_rules(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.keep_enrollment_file_rules() FROM PUBLIC;
GRANT ALL ON FUNCTION private.keep_enrollment_file_rules() TO authenticated;
GRANT ALL ON FUNCTION private.keep_enrollment_file_rules() TO service_role;

--
-- Name: FUNCTION keep_exam_rules(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.keep_exam_rules() FROM PUBLIC;
GRANT ALL ON FUNCTION private.keep_exam_rules() TO authenticated;
GRANT ALL ON FUNCTION private.keep_exam_rules() TO service_role;

--
-- Name: FUNCTION keep_invoice_total(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.keep_invoice_total() FROM PUBLIC;
GRANT ALL ON FUNCTION private.keep_invoice_total() TO authenticated;
GRANT ALL ON FUNCTION private.keep_invoice_total() TO service_role;

--
-- Name: FUNCTION keep_lesson_awaiting_enrollment(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.keep_lesson_awaiting_enrollment() FROM PUBLIC;
GRANT ALL ON FUNCTION private.keep_lesson_awaiting_enrollment() TO authenticated;
GRANT ALL ON FUNCTION private.keep_lesson_awaiting_enrollment() TO service_role;

--
-- Name: FUNCTION keep_lesson_day_in_range(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.keep_lesson_day_in_range() FROM PUBLIC;
GRANT ALL ON FUNCTION private.keep_lesson_day_in_range() TO authenticated;
GRANT ALL ON FUNCTION private.keep_lesson_day_in_range() TO service_role;

--
-- Name: FUNCTION keep_lesson_rules(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.keep_lesson_rules() FROM PUBLIC;
GRANT ALL ON FUNCTION private.keep_lesson_rules() TO authenticated;
GRANT ALL ON FUNCTION private.keep_lesson_rules() TO service_role;

--
-- Name: FUNCTION keep_lesson_session_rules(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.keep_lesson_session_rules() FROM PUBLIC;
GRANT ALL ON FUNCTION private.keep_lesson_session_rules() TO authenticated;
GRANT ALL ON FUNCTION private.keep_lesson_session_rules() TO service_role;

--
-- Name: FUNCTION keep_lesson_session_whole(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.keep_lesson_session_whole() FROM PUBLIC;
GRANT ALL ON FUNCTION private.keep_lesson_session_whole() TO authenticated;
GRANT ALL ON FUNCTION private.keep_lesson_session_whole() TO service_role;

--
-- Name: FUNCTION keep_lesson_whole(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.keep_lesson_whole() FROM PUBLIC;
GRANT ALL ON FUNCTION private.keep_lesson_whole() TO authenticated;
GRANT ALL ON FUNCTION private.keep_lesson_whole() TO service_role;

--
-- Name: FUNCTION keep_school_rules_to_the_admin(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.keep_school_rules_to_the_admin() FROM PUBLIC;

--
-- Name: FUNCTION keep_sent_credit_note(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.keep_sent_credit_note() FROM PUBLIC;
GRANT ALL ON FUNCTION private.keep_sent_credit_note() TO authenticated;
GRANT ALL ON FUNCTION private.keep_sent_credit_note() TO service_role;

--
-- Name: FUNCTION keep_sent_invoice(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.keep_sent_invoice() FROM PUBLIC;
GRANT ALL ON FUNCTION private.keep_sent_invoice() TO authenticated;
GRANT ALL ON FUNCTION private.keep_sent_invoice() TO service_role;

--
-- Name: FUNCTION keep_service_vat_to_the_admin(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.keep_service_vat_to_the_admin() FROM PUBLIC;

--
-- Name: FUNCTION keep_session_lesson_in_group(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.keep_session_lesson_in_group() FROM PUBLIC;
GRANT ALL ON FUNCTION private.keep_session_lesson_in_group() TO authenticated;
GRANT ALL ON FUNCTION private.keep_session_lesson_in_group() TO service_role;

--
-- Name: FUNCTION keep_the_admin_role(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.keep_the_admin_role() FROM PUBLIC;
GRANT ALL ON FUNCTION private.keep_the_admin_role() TO authenticated;
GRANT ALL ON FUNCTION private.keep_the_admin_role() TO service_role;

--
-- Name: FUNCTION keep_user_address(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.keep_user_address() FROM PUBLIC;
GRANT ALL ON FUNCTION private.keep_user_address() TO authenticated;
GRANT ALL ON FUNCTION private.keep_user_address() TO service_role;

--
-- Name: FUNCTION lesson_clash(p_party text, p_party_id uuid, p_starts_at timestamp with time zone, p_duration_hours numeric, p_lesson_id uuid, p_session_id uuid); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.lesson_clash(p_party text, p_party_id uuid, p_starts_at timestamp with time zone, p_duration_hours numeric, p_lesson_id uuid, p_session_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION private.lesson_clash(p_party text, p_party_id uuid, p_starts_at timestamp with time zone, p_duration_hours numeric, p_lesson_id uuid, p_session_id uuid) TO authenticated;
GRANT ALL ON FUNCTION private.lesson_clash(p_party text, p_party_id uuid, p_starts_at timestamp with time zone, p_duration_hours numeric, p_lesson_id uuid, p_session_id uuid) TO service_role;

--
-- Name: FUNCTION lesson_counts_as_held(p_status text, p_awaiting_enrollment boolean, p_deleted_at timestamp with time zone); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.lesson_counts_as_held(p_status text, p_awaiting_enrollment boolean, p_deleted_at timestamp with time zone) FROM PUBLIC;
GRANT ALL ON FUNCTION private.lesson_counts_as_held(p_status text, p_awaiting_enrollment boolean, p_deleted_at timestamp with time zone) TO authenticated;
GRANT ALL ON FUNCTION private.lesson_counts_as_held(p_status text, p_awaiting_enrollment boolean, p_deleted_at timestamp with time zone) TO service_role;

--
-- Name: FUNCTION lesson_day_in_range(p_day date); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.lesson_day_in_range(p_day date) FROM PUBLIC;
GRANT ALL ON FUNCTION private.lesson_day_in_range(p_day date) TO authenticated;
GRANT ALL ON FUNCTION private.lesson_day_in_range(p_day date) TO service_role;

--
-- Name: FUNCTION lesson_day_range_message(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.lesson_day_range_message() FROM PUBLIC;
GRANT ALL ON FUNCTION private.lesson_day_range_message() TO authenticated;
GRANT ALL ON FUNCTION private.lesson_day_range_message() TO service_role;

--
-- Name: FUNCTION lesson_day_short(p_dow integer); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.lesson_day_short(p_dow integer) FROM PUBLIC;
GRANT ALL ON FUNCTION private.lesson_day_short(p_dow integer) TO authenticated;
GRANT ALL ON FUNCTION private.lesson_day_short(p_dow integer) TO service_role;

--
-- Name: FUNCTION lesson_duration_message(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.lesson_duration_message() FROM PUBLIC;
GRANT ALL ON FUNCTION private.lesson_duration_message() TO authenticated;
GRANT ALL ON FUNCTION private.lesson_duration_message() TO service_role;

--
-- Name: FUNCTION lesson_duration_valid(p_hours numeric); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.lesson_duration_valid(p_hours numeric) FROM PUBLIC;
GRANT ALL ON FUNCTION private.lesson_duration_valid(p_hours numeric) TO authenticated;
GRANT ALL ON FUNCTION private.lesson_duration_valid(p_hours numeric) TO service_role;

--
-- Name: FUNCTION lesson_group_id(p_lesson public.lessons); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.lesson_group_id(p_lesson public.lessons) FROM PUBLIC;
GRANT ALL ON FUNCTION private.lesson_group_id(p_lesson public.lessons) TO authenticated;
GRANT ALL ON FUNCTION private.lesson_group_id(p_lesson public.lessons) TO service_role;

--
-- Name: FUNCTION lesson_interval_text(p_starts_at timestamp with time zone, p_duration_hours numeric); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.lesson_interval_text(p_starts_at timestamp with time zone, p_duration_hours numeric) FROM PUBLIC;
GRANT ALL ON FUNCTION private.lesson_interval_text(p_starts_at timestamp with time zone, p_duration_hours numeric) TO authenticated;
GRANT ALL ON FUNCTION private.lesson_interval_text(p_starts_at timestamp with time zone, p_duration_hours numeric) TO service_role;

--
-- Name: FUNCTION lesson_moment_in_range(p_starts_at timestamp with time zone); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.lesson_moment_in_range(p_starts_at timestamp with time zone) FROM PUBLIC;
GRANT ALL ON FUNCTION private.lesson_moment_in_range(p_starts_at timestamp with time zone) TO authenticated;
GRANT ALL ON FUNCTION private.lesson_moment_in_range(p_starts_at timestamp with time zone) TO service_role;

--
-- Name: FUNCTION lesson_overlaps(p_starts_at timestamp with time zone, p_duration_hours numeric, p_from timestamp with time zone, p_to timestamp with time zone); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.lesson_overlaps(p_starts_at timestamp with time zone, p_duration_hours numeric, p_from timestamp with time zone, p_to timestamp with time zone) FROM PUBLIC;
GRANT ALL ON FUNCTION private.lesson_overlaps(p_starts_at timestamp with time zone, p_duration_hours numeric, p_from timestamp with time zone, p_to timestamp with time zone) TO authenticated;
GRANT ALL ON FUNCTION private.lesson_overlaps(p_starts_at timestamp with time zone, p_duration_hours numeric, p_from timestamp with time zone, p_to timestamp with time zone) TO service_role;

--
-- Name: FUNCTION lesson_party_keys(p_teacher_id uuid, p_vehicle_id uuid, p_student_id uuid, p_group_id uuid); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.lesson_party_keys(p_teacher_id uuid, p_vehicle_id uuid, p_student_id uuid, p_group_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION private.lesson_party_keys(p_teacher_id uuid, p_vehicle_id uuid, p_student_id uuid, p_group_id uuid) TO authenticated;
GRANT ALL ON FUNCTION private.lesson_party_keys(p_teacher_id uuid, p_vehicle_id uuid, p_student_id uuid, p_group_id uuid) TO service_role;

--
-- Name: FUNCTION lesson_problems(p_school_id uuid, p_lesson_id uuid, p_student_id uuid, p_enrollment_id uuid, p_lesson_type text, p_starts_at timestamp with time zone, p_duration_hours numeric, p_teacher_id uuid, p_vehicle_id uuid, p_session_id uuid); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.lesson_problems(p_school_id uuid, p_lesson_id uuid, p_student_id uuid, p_enrollment_id uuid, p_lesson_type text, p_starts_at timestamp with time zone, p_duration_hours numeric, p_teacher_id uuid, p_vehicle_id uuid, p_session_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION private.lesson_problems(p_school_id uuid, p_lesson_id uuid, p_student_id uuid, p_enrollment_id uuid, p_lesson_type text, p_starts_at timestamp with time zone, p_duration_hours numeric, p_teacher_id uuid, p_vehicle_id uuid, p_session_id uuid) TO authenticated;
GRANT ALL ON FUNCTION private.lesson_problems(p_school_id uuid, p_lesson_id uuid, p_student_id uuid, p_enrollment_id uuid, p_lesson_type text, p_starts_at timestamp with time zone, p_duration_hours numeric, p_teacher_id uuid, p_vehicle_id uuid, p_session_id uuid) TO service_role;

--
-- Name: FUNCTION lesson_rule_keys(p_list jsonb); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.lesson_rule_keys(p_list jsonb) FROM PUBLIC;

--
-- Name: FUNCTION lesson_rules(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.lesson_rules() FROM PUBLIC;
GRANT ALL ON FUNCTION private.lesson_rules() TO authenticated;
GRANT ALL ON FUNCTION private.lesson_rules() TO service_role;

--
-- Name: FUNCTION lesson_session_status_known(p_status text); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.lesson_session_status_known(p_status text) FROM PUBLIC;
GRANT ALL ON FUNCTION private.lesson_session_status_known(p_status text) TO authenticated;
GRANT ALL ON FUNCTION private.lesson_session_status_known(p_status text) TO service_role;

--
-- Name: FUNCTION lesson_start_valid(p_starts_at timestamp with time zone); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.lesson_start_valid(p_starts_at timestamp with time zone) FROM PUBLIC;
GRANT ALL ON FUNCTION private.lesson_start_valid(p_starts_at timestamp with time zone) TO authenticated;
GRANT ALL ON FUNCTION private.lesson_start_valid(p_starts_at timestamp with time zone) TO service_role;

--
-- Name: FUNCTION lesson_status_busy(p_status text); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.lesson_status_busy(p_status text) FROM PUBLIC;
GRANT ALL ON FUNCTION private.lesson_status_busy(p_status text) TO authenticated;
GRANT ALL ON FUNCTION private.lesson_status_busy(p_status text) TO service_role;

--
-- Name: FUNCTION lesson_status_known(p_status text); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.lesson_status_known(p_status text) FROM PUBLIC;
GRANT ALL ON FUNCTION private.lesson_status_known(p_status text) TO authenticated;
GRANT ALL ON FUNCTION private.lesson_status_known(p_status text) TO service_role;

--
-- Name: FUNCTION lesson_subject_known(p_subject text); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.lesson_subject_known(p_subject text) FROM PUBLIC;
GRANT ALL ON FUNCTION private.lesson_subject_known(p_subject text) TO authenticated;
GRANT ALL ON FUNCTION private.lesson_subject_known(p_subject text) TO service_role;

--
-- Name: FUNCTION lesson_training_problems(p_school_id uuid, p_lesson_id uuid, p_student_id uuid, p_enrollment_id uuid, p_lesson_type text, p_starts_at timestamp with time zone, p_duration_hours numeric, p_teacher_id uuid, p_vehicle_id uuid, p_session_id uuid); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.lesson_training_problems(p_school_id uuid, p_lesson_id uuid, p_student_id uuid, p_enrollment_id uuid, p_lesson_type text, p_starts_at timestamp with time zone, p_duration_hours numeric, p_teacher_id uuid, p_vehicle_id uuid, p_session_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION private.lesson_training_problems(p_school_id uuid, p_lesson_id uuid, p_student_id uuid, p_enrollment_id uuid, p_lesson_type text, p_starts_at timestamp with time zone, p_duration_hours numeric, p_teacher_id uuid, p_vehicle_id uuid, p_session_id uuid) TO authenticated;
GRANT ALL ON FUNCTION private.lesson_training_problems(p_school_id uuid, p_lesson_id uuid, p_student_id uuid, p_enrollment_id uuid, p_lesson_type text, p_starts_at timestamp with time zone, p_duration_hours numeric, p_teacher_id uuid, p_vehicle_id uuid, p_session_id uuid) TO service_role;

--
-- Name: TABLE payments; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.payments TO service_role;
GRANT SELECT ON TABLE public.payments TO authenticated;

--
-- Name: FUNCTION live_payments(p_school_id uuid, p_from date, p_to date); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.live_payments(p_school_id uuid, p_from date, p_to date) FROM PUBLIC;
GRANT ALL ON FUNCTION private.live_payments(p_school_id uuid, p_from date, p_to date) TO authenticated;
GRANT ALL ON FUNCTION private.live_payments(p_school_id uuid, p_from date, p_to date) TO service_role;

--
-- Name: FUNCTION lock_lesson_keys(p_keys bigint[]); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.lock_lesson_keys(p_keys bigint[]) FROM PUBLIC;
GRANT ALL ON FUNCTION private.lock_lesson_keys(p_keys bigint[]) TO authenticated;
GRANT ALL ON FUNCTION private.lock_lesson_keys(p_keys bigint[]) TO service_role;

--
-- Name: FUNCTION lock_lesson_parties(p_teacher_id uuid, p_vehicle_id uuid, p_student_id uuid); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.lock_lesson_parties(p_teacher_id uuid, p_vehicle_id uuid, p_student_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION private.lock_lesson_parties(p_teacher_id uuid, p_vehicle_id uuid, p_student_id uuid) TO authenticated;
GRANT ALL ON FUNCTION private.lock_lesson_parties(p_teacher_id uuid, p_vehicle_id uuid, p_student_id uuid) TO service_role;

--
-- Name: FUNCTION month_text(p_day date); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.month_text(p_day date) FROM PUBLIC;
GRANT ALL ON FUNCTION private.month_text(p_day date) TO authenticated;
GRANT ALL ON FUNCTION private.month_text(p_day date) TO service_role;

--
-- Name: FUNCTION overdue_outstanding(p_school_id uuid, p_today date); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.overdue_outstanding(p_school_id uuid, p_today date) FROM PUBLIC;
GRANT ALL ON FUNCTION private.overdue_outstanding(p_school_id uuid, p_today date) TO authenticated;
GRANT ALL ON FUNCTION private.overdue_outstanding(p_school_id uuid, p_today date) TO service_role;

--
-- Name: FUNCTION preset_plan(p_total numeric, p_installments jsonb, p_start date); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.preset_plan(p_total numeric, p_installments jsonb, p_start date) FROM PUBLIC;
GRANT ALL ON FUNCTION private.preset_plan(p_total numeric, p_installments jsonb, p_start date) TO authenticated;
GRANT ALL ON FUNCTION private.preset_plan(p_total numeric, p_installments jsonb, p_start date) TO service_role;

--
-- Name: FUNCTION put_character_rules(p_list jsonb); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.put_character_rules(p_list jsonb) FROM PUBLIC;

--
-- Name: FUNCTION put_lesson_rules(p_rules jsonb, p_write_all boolean); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.put_lesson_rules(p_rules jsonb, p_write_all boolean) FROM PUBLIC;

--
-- Name: FUNCTION raise_lesson_calendar_sequence(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.raise_lesson_calendar_sequence() FROM PUBLIC;
GRANT ALL ON FUNCTION private.raise_lesson_calendar_sequence() TO authenticated;
GRANT ALL ON FUNCTION private.raise_lesson_calendar_sequence() TO service_role;

--
-- Name: FUNCTION raise_lesson_session_calendar_sequence(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.raise_lesson_session_calendar_sequence() FROM PUBLIC;
GRANT ALL ON FUNCTION private.raise_lesson_session_calendar_sequence() TO authenticated;
GRANT ALL ON FUNCTION private.raise_lesson_session_calendar_sequence() TO service_role;

--
-- Name: FUNCTION rebuild_invoice_number_keys(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.rebuild_invoice_number_keys() FROM PUBLIC;

--
-- Name: FUNCTION refuse_file_or_exam_of_other_school(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.refuse_file_or_exam_of_other_school() FROM PUBLIC;

--
-- Name: FUNCTION refuse_other_school_row(p_school_id uuid, p_column text, p_table text, p_noun text, p_id uuid, p_old_id uuid); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.refuse_other_school_row(p_school_id uuid, p_column text, p_table text, p_noun text, p_id uuid, p_old_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION private.refuse_other_school_row(p_school_id uuid, p_column text, p_table text, p_noun text, p_id uuid, p_old_id uuid) TO authenticated;
GRANT ALL ON FUNCTION private.refuse_other_school_row(p_school_id uuid, p_column text, p_table text, p_noun text, p_id uuid, p_old_id uuid) TO service_role;

--
-- Name: FUNCTION refuse_other_school_user(p_school_id uuid, p_table text, p_column text, p_user_id uuid, p_old_user_id uuid); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.refuse_other_school_user(p_school_id uuid, p_table text, p_column text, p_user_id uuid, p_old_user_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION private.refuse_other_school_user(p_school_id uuid, p_table text, p_column text, p_user_id uuid, p_old_user_id uuid) TO authenticated;
GRANT ALL ON FUNCTION private.refuse_other_school_user(p_school_id uuid, p_table text, p_column text, p_user_id uuid, p_old_user_id uuid) TO service_role;

--
-- Name: FUNCTION refuse_unknown_user(p_table text, p_column text, p_user_id uuid, p_old_user_id uuid); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.refuse_unknown_user(p_table text, p_column text, p_user_id uuid, p_old_user_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION private.refuse_unknown_user(p_table text, p_column text, p_user_id uuid, p_old_user_id uuid) TO authenticated;
GRANT ALL ON FUNCTION private.refuse_unknown_user(p_table text, p_column text, p_user_id uuid, p_old_user_id uuid) TO service_role;

--
-- Name: FUNCTION regex_code_point(p_code integer); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.regex_code_point(p_code integer) FROM PUBLIC;

--
-- Name: FUNCTION release_archived_group(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.release_archived_group() FROM PUBLIC;
GRANT ALL ON FUNCTION private.release_archived_group() TO authenticated;
GRANT ALL ON FUNCTION private.release_archived_group() TO service_role;

--
-- Name: FUNCTION reminder_days(p_settings jsonb, p_key text, p_default integer); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.reminder_days(p_settings jsonb, p_key text, p_default integer) FROM PUBLIC;
GRANT ALL ON FUNCTION private.reminder_days(p_settings jsonb, p_key text, p_default integer) TO authenticated;
GRANT ALL ON FUNCTION private.reminder_days(p_settings jsonb, p_key text, p_default integer) TO service_role;

--
-- Name: FUNCTION repair_sign_in_addresses(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.repair_sign_in_addresses() FROM PUBLIC;

--
-- Name: FUNCTION repaired_address(p_address text); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.repaired_address(p_address text) FROM PUBLIC;

--
-- Name: FUNCTION require_row_limit(p_limit bigint, p_field text); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.require_row_limit(p_limit bigint, p_field text) FROM PUBLIC;
GRANT ALL ON FUNCTION private.require_row_limit(p_limit bigint, p_field text) TO authenticated;
GRANT ALL ON FUNCTION private.require_row_limit(p_limit bigint, p_field text) TO service_role;

--
-- Name: FUNCTION require_school_access(p_school_id uuid); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.require_school_access(p_school_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION private.require_school_access(p_school_id uuid) TO authenticated;
GRANT ALL ON FUNCTION private.require_school_access(p_school_id uuid) TO service_role;

--
-- Name: FUNCTION require_school_admin(p_school_id uuid, p_except_user uuid, p_except_role uuid); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.require_school_admin(p_school_id uuid, p_except_user uuid, p_except_role uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION private.require_school_admin(p_school_id uuid, p_except_user uuid, p_except_role uuid) TO authenticated;
GRANT ALL ON FUNCTION private.require_school_admin(p_school_id uuid, p_except_user uuid, p_except_role uuid) TO service_role;

--
-- Name: FUNCTION ro_is_legal_holiday(p_day date); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.ro_is_legal_holiday(p_day date) FROM PUBLIC;
GRANT ALL ON FUNCTION private.ro_is_legal_holiday(p_day date) TO authenticated;
GRANT ALL ON FUNCTION private.ro_is_legal_holiday(p_day date) TO service_role;

--
-- Name: FUNCTION ro_is_working_day(p_day date); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.ro_is_working_day(p_day date) FROM PUBLIC;
GRANT ALL ON FUNCTION private.ro_is_working_day(p_day date) TO authenticated;
GRANT ALL ON FUNCTION private.ro_is_working_day(p_day date) TO service_role;

--
-- Name: FUNCTION ro_orthodox_easter(p_year integer); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.ro_orthodox_easter(p_year integer) FROM PUBLIC;
GRANT ALL ON FUNCTION private.ro_orthodox_easter(p_year integer) TO authenticated;
GRANT ALL ON FUNCTION private.ro_orthodox_easter(p_year integer) TO service_role;

--
-- Name: FUNCTION ro_working_day_after(p_day date, p_n integer); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.ro_working_day_after(p_day date, p_n integer) FROM PUBLIC;
GRANT ALL ON FUNCTION private.ro_working_day_after(p_day date, p_n integer) TO authenticated;
GRANT ALL ON FUNCTION private.ro_working_day_after(p_day date, p_n integer) TO service_role;

--
-- Name: FUNCTION same_school_checks_apply(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_checks_apply() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_checks_apply() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_checks_apply() TO service_role;

--
-- Name: FUNCTION same_school_moves_categories(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_moves_categories() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_moves_categories() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_moves_categories() TO service_role;

--
-- Name: FUNCTION same_school_moves_document_templates(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_moves_document_templates() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_moves_document_templates() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_moves_document_templates() TO service_role;

--
-- Name: FUNCTION same_school_moves_groups(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_moves_groups() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_moves_groups() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_moves_groups() TO service_role;

--
-- Name: FUNCTION same_school_moves_instructors(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_moves_instructors() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_moves_instructors() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_moves_instructors() TO service_role;

--
-- Name: FUNCTION same_school_moves_lesson_sessions(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_moves_lesson_sessions() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_moves_lesson_sessions() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_moves_lesson_sessions() TO service_role;

--
-- Name: FUNCTION same_school_moves_payment_presets(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_moves_payment_presets() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_moves_payment_presets() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_moves_payment_presets() TO service_role;

--
-- Name: FUNCTION same_school_moves_payment_schedule(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_moves_payment_schedule() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_moves_payment_schedule() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_moves_payment_schedule() TO service_role;

--
-- Name: FUNCTION same_school_moves_payments(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_moves_payments() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_moves_payments() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_moves_payments() TO service_role;

--
-- Name: FUNCTION same_school_moves_roles(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_moves_roles() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_moves_roles() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_moves_roles() TO service_role;

--
-- Name: FUNCTION same_school_moves_series(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_moves_series() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_moves_series() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_moves_series() TO service_role;

--
-- Name: FUNCTION same_school_moves_student_documents(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_moves_student_documents() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_moves_student_documents() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_moves_student_documents() TO service_role;

--
-- Name: FUNCTION same_school_moves_student_enrollments(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_moves_student_enrollments() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_moves_student_enrollments() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_moves_student_enrollments() TO service_role;

--
-- Name: FUNCTION same_school_moves_student_invoices(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_moves_student_invoices() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_moves_student_invoices() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_moves_student_invoices() TO service_role;

--
-- Name: FUNCTION same_school_moves_students(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_moves_students() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_moves_students() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_moves_students() TO service_role;

--
-- Name: FUNCTION same_school_moves_users(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_moves_users() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_moves_users() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_moves_users() TO service_role;

--
-- Name: FUNCTION same_school_moves_vehicles(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_moves_vehicles() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_moves_vehicles() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_moves_vehicles() TO service_role;

--
-- Name: FUNCTION same_school_references_audit_logs(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_references_audit_logs() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_references_audit_logs() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_references_audit_logs() TO service_role;

--
-- Name: FUNCTION same_school_references_document_enrollments(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_references_document_enrollments() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_references_document_enrollments() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_references_document_enrollments() TO service_role;

--
-- Name: FUNCTION same_school_references_efactura_documents(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_references_efactura_documents() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_references_efactura_documents() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_references_efactura_documents() TO service_role;

--
-- Name: FUNCTION same_school_references_enrollment_exams(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_references_enrollment_exams() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_references_enrollment_exams() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_references_enrollment_exams() TO service_role;

--
-- Name: FUNCTION same_school_references_enrollment_files(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_references_enrollment_files() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_references_enrollment_files() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_references_enrollment_files() TO service_role;

--
-- Name: FUNCTION same_school_references_groups(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_references_groups() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_references_groups() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_references_groups() TO service_role;

--
-- Name: FUNCTION same_school_references_instructors(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_references_instructors() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_references_instructors() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_references_instructors() TO service_role;

--
-- Name: FUNCTION same_school_references_lesson_sessions(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_references_lesson_sessions() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_references_lesson_sessions() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_references_lesson_sessions() TO service_role;

--
-- Name: FUNCTION same_school_references_lessons(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_references_lessons() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_references_lessons() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_references_lessons() TO service_role;

--
-- Name: FUNCTION same_school_references_payment_allocations(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_references_payment_allocations() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_references_payment_allocations() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_references_payment_allocations() TO service_role;

--
-- Name: FUNCTION same_school_references_payment_schedule(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_references_payment_schedule() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_references_payment_schedule() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_references_payment_schedule() TO service_role;

--
-- Name: FUNCTION same_school_references_payments(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_references_payments() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_references_payments() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_references_payments() TO service_role;

--
-- Name: FUNCTION same_school_references_series(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_references_series() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_references_series() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_references_series() TO service_role;

--
-- Name: FUNCTION same_school_references_student_documents(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_references_student_documents() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_references_student_documents() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_references_student_documents() TO service_role;

--
-- Name: FUNCTION same_school_references_student_enrollments(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_references_student_enrollments() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_references_student_enrollments() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_references_student_enrollments() TO service_role;

--
-- Name: FUNCTION same_school_references_student_group_history(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_references_student_group_history() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_references_student_group_history() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_references_student_group_history() TO service_role;

--
-- Name: FUNCTION same_school_references_student_invoices(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_references_student_invoices() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_references_student_invoices() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_references_student_invoices() TO service_role;

--
-- Name: FUNCTION same_school_references_students(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_references_students() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_references_students() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_references_students() TO service_role;

--
-- Name: FUNCTION same_school_references_template_category_restrictions(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_references_template_category_restrictions() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_references_template_category_restrictions() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_references_template_category_restrictions() TO service_role;

--
-- Name: FUNCTION same_school_references_users(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.same_school_references_users() FROM PUBLIC;
GRANT ALL ON FUNCTION private.same_school_references_users() TO authenticated;
GRANT ALL ON FUNCTION private.same_school_references_users() TO service_role;

--
-- Name: TABLE schools; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.schools TO service_role;
GRANT SELECT ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.name; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(name) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.cui; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(cui) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.reg_com; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(reg_com) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.address; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(address) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.city; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(city) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.county; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(county) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.phone; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(phone) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.email; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(email) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.authorization_number; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(authorization_number) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.director_name; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(director_name) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.manager_name; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(manager_name) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.secretary_name; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(secretary_name) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.logo_url; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(logo_url) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.director_signature_url; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(director_signature_url) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.manager_signature_url; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(manager_signature_url) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.secretary_signature_url; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(secretary_signature_url) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.school_stamp_url; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(school_stamp_url) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.settings; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(settings) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.last_update_check; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(last_update_check) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.current_app_version; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(current_app_version) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.vat_payer; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(vat_payer) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.vat_rate; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(vat_rate) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.vat_exemption_category; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(vat_exemption_category) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.vat_exemption_reason; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(vat_exemption_reason) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.iban; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(iban) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.bank_name; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(bank_name) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.sector; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(sector) ON TABLE public.schools TO authenticated;

--
-- Name: COLUMN schools.invoice_buyer_cnp; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(invoice_buyer_cnp) ON TABLE public.schools TO authenticated;

--
-- Name: FUNCTION school_admin_field_changed(p_new public.schools, p_old public.schools); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.school_admin_field_changed(p_new public.schools, p_old public.schools) FROM PUBLIC;
GRANT ALL ON FUNCTION private.school_admin_field_changed(p_new public.schools, p_old public.schools) TO authenticated;
GRANT ALL ON FUNCTION private.school_admin_field_changed(p_new public.schools, p_old public.schools) TO service_role;

--
-- Name: FUNCTION school_row_noun(p_table text); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.school_row_noun(p_table text) FROM PUBLIC;

--
-- Name: FUNCTION school_time(p_at timestamp with time zone); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.school_time(p_at timestamp with time zone) FROM PUBLIC;
GRANT ALL ON FUNCTION private.school_time(p_at timestamp with time zone) TO authenticated;
GRANT ALL ON FUNCTION private.school_time(p_at timestamp with time zone) TO service_role;

--
-- Name: FUNCTION schools_fiscal_data_valid(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.schools_fiscal_data_valid() FROM PUBLIC;
GRANT ALL ON FUNCTION private.schools_fiscal_data_valid() TO authenticated;
GRANT ALL ON FUNCTION private.schools_fiscal_data_valid() TO service_role;

--
-- Name: FUNCTION schools_texts_within_limits(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.schools_texts_within_limits() FROM PUBLIC;

--
-- Name: FUNCTION schools_without_admin(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.schools_without_admin() FROM PUBLIC;

--
-- Name: FUNCTION sql_in_list(p_keys text[]); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.sql_in_list(p_keys text[]) FROM PUBLIC;

--
-- Name: FUNCTION student_report_enrolment(p_school_id uuid, p_student_id uuid, p_date_from date, p_date_to date, p_status text, p_category_id uuid); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.student_report_enrolment(p_school_id uuid, p_student_id uuid, p_date_from date, p_date_to date, p_status text, p_category_id uuid) FROM PUBLIC;

--
-- Name: FUNCTION students_medical_validity(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.students_medical_validity() FROM PUBLIC;

--
-- Name: FUNCTION students_search_name(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.students_search_name() FROM PUBLIC;

--
-- Name: FUNCTION texts_without_xml_forbidden_characters(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.texts_without_xml_forbidden_characters() FROM PUBLIC;
GRANT ALL ON FUNCTION private.texts_without_xml_forbidden_characters() TO authenticated;
GRANT ALL ON FUNCTION private.texts_without_xml_forbidden_characters() TO service_role;

--
-- Name: FUNCTION today(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.today() FROM PUBLIC;
GRANT ALL ON FUNCTION private.today() TO authenticated;
GRANT ALL ON FUNCTION private.today() TO service_role;

--
-- Name: FUNCTION track_group_history(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.track_group_history() FROM PUBLIC;
GRANT ALL ON FUNCTION private.track_group_history() TO authenticated;
GRANT ALL ON FUNCTION private.track_group_history() TO service_role;

--
-- Name: FUNCTION training_rule_number(p_settings jsonb, p_key text, p_default numeric, p_min numeric, p_max numeric); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.training_rule_number(p_settings jsonb, p_key text, p_default numeric, p_min numeric, p_max numeric) FROM PUBLIC;
GRANT ALL ON FUNCTION private.training_rule_number(p_settings jsonb, p_key text, p_default numeric, p_min numeric, p_max numeric) TO authenticated;
GRANT ALL ON FUNCTION private.training_rule_number(p_settings jsonb, p_key text, p_default numeric, p_min numeric, p_max numeric) TO service_role;

--
-- Name: FUNCTION training_rule_on(p_settings jsonb, p_key text); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.training_rule_on(p_settings jsonb, p_key text) FROM PUBLIC;
GRANT ALL ON FUNCTION private.training_rule_on(p_settings jsonb, p_key text) TO authenticated;
GRANT ALL ON FUNCTION private.training_rule_on(p_settings jsonb, p_key text) TO service_role;

--
-- Name: FUNCTION vat_share(p_gross numeric, p_rate numeric); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.vat_share(p_gross numeric, p_rate numeric) FROM PUBLIC;
GRANT ALL ON FUNCTION private.vat_share(p_gross numeric, p_rate numeric) TO authenticated;
GRANT ALL ON FUNCTION private.vat_share(p_gross numeric, p_rate numeric) TO service_role;

--
-- Name: FUNCTION xml_forbidden_characters(); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.xml_forbidden_characters() FROM PUBLIC;
GRANT ALL ON FUNCTION private.xml_forbidden_characters() TO authenticated;
GRANT ALL ON FUNCTION private.xml_forbidden_characters() TO service_role;

--
-- Name: FUNCTION xml_forbidden_column(p_new jsonb, p_old jsonb, p_fields jsonb); Type: ACL; Schema: private; Owner: postgres
--

REVOKE ALL ON FUNCTION private.xml_forbidden_column(p_new jsonb, p_old jsonb, p_fields jsonb) FROM PUBLIC;
GRANT ALL ON FUNCTION private.xml_forbidden_column(p_new jsonb, p_old jsonb, p_fields jsonb) TO authenticated;
GRANT ALL ON FUNCTION private.xml_forbidden_column(p_new jsonb, p_old jsonb, p_fields jsonb) TO service_role;

--
-- Name: FUNCTION auto_create_next_group(p_series_id uuid, p_school_id uuid, p_max_capacity integer); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.auto_create_next_group(p_series_id uuid, p_school_id uuid, p_max_capacity integer) FROM PUBLIC;
GRANT ALL ON FUNCTION public.auto_create_next_group(p_series_id uuid, p_school_id uuid, p_max_capacity integer) TO service_role;
GRANT ALL ON FUNCTION public.auto_create_next_group(p_series_id uuid, p_school_id uuid, p_max_capacity integer) TO authenticated;

--
-- Name: FUNCTION can_change_school_rules(p_school_id uuid); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.can_change_school_rules(p_school_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION public.can_change_school_rules(p_school_id uuid) TO authenticated;
GRANT ALL ON FUNCTION public.can_change_school_rules(p_school_id uuid) TO service_role;

--
-- Name: FUNCTION check_enrollment_file(p_school_id uuid, p_enrollment_id uuid, p_day date); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.check_enrollment_file(p_school_id uuid, p_enrollment_id uuid, p_day date) FROM PUBLIC;
GRANT ALL ON FUNCTION public.check_enrollment_file(p_school_id uuid, p_enrollment_id uuid, p_day date) TO authenticated;
GRANT ALL ON FUNCTION public.check_enrollment_file(p_school_id uuid, p_enrollment_id uuid, p_day date) TO service_role;

--
-- Name: FUNCTION check_exam(p_school_id uuid, p_exam_id uuid, p_enrollment_id uuid, p_kind text, p_exam_date date, p_result text); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.check_exam(p_school_id uuid, p_exam_id uuid, p_enrollment_id uuid, p_kind text, p_exam_date date, p_result text) FROM PUBLIC;
GRANT ALL ON FUNCTION public.check_exam(p_school_id uuid, p_exam_id uuid, p_enrollment_id uuid, p_kind text, p_exam_date date, p_result text) TO authenticated;
GRANT ALL ON FUNCTION public.check_exam(p_school_id uuid, p_exam_id uuid, p_enrollment_id uuid, p_kind text, p_exam_date date, p_result text) TO service_role;

--
-- Name: FUNCTION check_lesson(p_school_id uuid, p_lesson_id uuid, p_student_id uuid, p_enrollment_id uuid, p_lesson_type text, p_starts_at timestamp with time zone, p_duration_hours numeric, p_teacher_id uuid, p_vehicle_id uuid); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.check_lesson(p_school_id uuid, p_lesson_id uuid, p_student_id uuid, p_enrollment_id uuid, p_lesson_type text, p_starts_at timestamp with time zone, p_duration_hours numeric, p_teacher_id uuid, p_vehicle_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION public.check_lesson(p_school_id uuid, p_lesson_id uuid, p_student_id uuid, p_enrollment_id uuid, p_lesson_type text, p_starts_at timestamp with time zone, p_duration_hours numeric, p_teacher_id uuid, p_vehicle_id uuid) TO authenticated;
GRANT ALL ON FUNCTION public.check_lesson(p_school_id uuid, p_lesson_id uuid, p_student_id uuid, p_enrollment_id uuid, p_lesson_type text, p_starts_at timestamp with time zone, p_duration_hours numeric, p_teacher_id uuid, p_vehicle_id uuid) TO service_role;

--
-- Name: FUNCTION create_group_theory_session(p_school_id uuid, p_group_id uuid, p_teacher_id uuid, p_subject text, p_starts_at timestamp with time zone, p_duration_hours numeric, p_present_student_ids uuid[], p_note text); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.create_group_theory_session(p_school_id uuid, p_group_id uuid, p_teacher_id uuid, p_subject text, p_starts_at timestamp with time zone, p_duration_hours numeric, p_present_student_ids uuid[], p_note text) FROM PUBLIC;
GRANT ALL ON FUNCTION public.create_group_theory_session(p_school_id uuid, p_group_id uuid, p_teacher_id uuid, p_subject text, p_starts_at timestamp with time zone, p_duration_hours numeric, p_present_student_ids uuid[], p_note text) TO authenticated;
GRANT ALL ON FUNCTION public.create_group_theory_session(p_school_id uuid, p_group_id uuid, p_teacher_id uuid, p_subject text, p_starts_at timestamp with time zone, p_duration_hours numeric, p_present_student_ids uuid[], p_note text) TO service_role;

--
-- Name: FUNCTION create_invoice_with_schedule(p_invoice jsonb, p_installments jsonb); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.create_invoice_with_schedule(p_invoice jsonb, p_installments jsonb) FROM PUBLIC;
GRANT ALL ON FUNCTION public.create_invoice_with_schedule(p_invoice jsonb, p_installments jsonb) TO authenticated;
GRANT ALL ON FUNCTION public.create_invoice_with_schedule(p_invoice jsonb, p_installments jsonb) TO service_role;

--
-- Name: FUNCTION efactura_send_invoice(p_invoice_id uuid, p_kind text); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.efactura_send_invoice(p_invoice_id uuid, p_kind text) FROM PUBLIC;
GRANT ALL ON FUNCTION public.efactura_send_invoice(p_invoice_id uuid, p_kind text) TO authenticated;
GRANT ALL ON FUNCTION public.efactura_send_invoice(p_invoice_id uuid, p_kind text) TO service_role;

--
-- Name: FUNCTION get_analytics_consent(p_school_id uuid); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_analytics_consent(p_school_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_analytics_consent(p_school_id uuid) TO service_role;
GRANT ALL ON FUNCTION public.get_analytics_consent(p_school_id uuid) TO authenticated;

--
-- Name: FUNCTION get_dashboard_figures(p_school_id uuid, p_today date); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_dashboard_figures(p_school_id uuid, p_today date) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_dashboard_figures(p_school_id uuid, p_today date) TO authenticated;
GRANT ALL ON FUNCTION public.get_dashboard_figures(p_school_id uuid, p_today date) TO service_role;

--
-- Name: FUNCTION get_dashboard_students(p_school_id uuid); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_dashboard_students(p_school_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_dashboard_students(p_school_id uuid) TO authenticated;
GRANT ALL ON FUNCTION public.get_dashboard_students(p_school_id uuid) TO service_role;

--
-- Name: FUNCTION get_efactura_due(p_school_id uuid, p_today date, p_limit integer); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_efactura_due(p_school_id uuid, p_today date, p_limit integer) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_efactura_due(p_school_id uuid, p_today date, p_limit integer) TO authenticated;
GRANT ALL ON FUNCTION public.get_efactura_due(p_school_id uuid, p_today date, p_limit integer) TO service_role;

--
-- Name: FUNCTION get_efactura_invoice(p_invoice_id uuid, p_today date); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_efactura_invoice(p_invoice_id uuid, p_today date) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_efactura_invoice(p_invoice_id uuid, p_today date) TO authenticated;
GRANT ALL ON FUNCTION public.get_efactura_invoice(p_invoice_id uuid, p_today date) TO service_role;

--
-- Name: FUNCTION get_efactura_states(p_school_id uuid, p_today date); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_efactura_states(p_school_id uuid, p_today date) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_efactura_states(p_school_id uuid, p_today date) TO authenticated;
GRANT ALL ON FUNCTION public.get_efactura_states(p_school_id uuid, p_today date) TO service_role;

--
-- Name: FUNCTION get_enrollment_category_counts(p_school_id uuid); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_enrollment_category_counts(p_school_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_enrollment_category_counts(p_school_id uuid) TO authenticated;
GRANT ALL ON FUNCTION public.get_enrollment_category_counts(p_school_id uuid) TO service_role;

--
-- Name: FUNCTION get_enrollment_exam_record(p_school_id uuid, p_enrollment_id uuid); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_enrollment_exam_record(p_school_id uuid, p_enrollment_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_enrollment_exam_record(p_school_id uuid, p_enrollment_id uuid) TO authenticated;
GRANT ALL ON FUNCTION public.get_enrollment_exam_record(p_school_id uuid, p_enrollment_id uuid) TO service_role;

--
-- Name: FUNCTION get_first_attempt_pass_rates(p_school_id uuid, p_from date, p_to date); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_first_attempt_pass_rates(p_school_id uuid, p_from date, p_to date) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_first_attempt_pass_rates(p_school_id uuid, p_from date, p_to date) TO authenticated;
GRANT ALL ON FUNCTION public.get_first_attempt_pass_rates(p_school_id uuid, p_from date, p_to date) TO service_role;

--
-- Name: FUNCTION get_group_student_counts(p_series_id uuid); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_group_student_counts(p_series_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_group_student_counts(p_series_id uuid) TO authenticated;
GRANT ALL ON FUNCTION public.get_group_student_counts(p_series_id uuid) TO service_role;

--
-- Name: FUNCTION get_held_lesson_hours(p_school_id uuid, p_student_ids uuid[]); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_held_lesson_hours(p_school_id uuid, p_student_ids uuid[]) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_held_lesson_hours(p_school_id uuid, p_student_ids uuid[]) TO authenticated;
GRANT ALL ON FUNCTION public.get_held_lesson_hours(p_school_id uuid, p_student_ids uuid[]) TO service_role;

--
-- Name: FUNCTION get_instructor_report_rows(p_school_id uuid, p_month_start date, p_next_month date); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_instructor_report_rows(p_school_id uuid, p_month_start date, p_next_month date) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_instructor_report_rows(p_school_id uuid, p_month_start date, p_next_month date) TO authenticated;
GRANT ALL ON FUNCTION public.get_instructor_report_rows(p_school_id uuid, p_month_start date, p_next_month date) TO service_role;

--
-- Name: FUNCTION get_invoice_figures(p_school_id uuid, p_invoice_ids uuid[], p_today date); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_invoice_figures(p_school_id uuid, p_invoice_ids uuid[], p_today date) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_invoice_figures(p_school_id uuid, p_invoice_ids uuid[], p_today date) TO authenticated;
GRANT ALL ON FUNCTION public.get_invoice_figures(p_school_id uuid, p_invoice_ids uuid[], p_today date) TO service_role;

--
-- Name: FUNCTION get_invoice_list(p_school_id uuid, p_today date); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_invoice_list(p_school_id uuid, p_today date) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_invoice_list(p_school_id uuid, p_today date) TO authenticated;
GRANT ALL ON FUNCTION public.get_invoice_list(p_school_id uuid, p_today date) TO service_role;

--
-- Name: FUNCTION get_invoice_list_columns(p_school_id uuid, p_today date); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_invoice_list_columns(p_school_id uuid, p_today date) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_invoice_list_columns(p_school_id uuid, p_today date) TO authenticated;
GRANT ALL ON FUNCTION public.get_invoice_list_columns(p_school_id uuid, p_today date) TO service_role;

--
-- Name: FUNCTION get_invoiced_category_totals(p_school_id uuid, p_from date, p_to date); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_invoiced_category_totals(p_school_id uuid, p_from date, p_to date) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_invoiced_category_totals(p_school_id uuid, p_from date, p_to date) TO authenticated;
GRANT ALL ON FUNCTION public.get_invoiced_category_totals(p_school_id uuid, p_from date, p_to date) TO service_role;

--
-- Name: FUNCTION get_invoiced_total(p_school_id uuid, p_from date, p_to date); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_invoiced_total(p_school_id uuid, p_from date, p_to date) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_invoiced_total(p_school_id uuid, p_from date, p_to date) TO authenticated;
GRANT ALL ON FUNCTION public.get_invoiced_total(p_school_id uuid, p_from date, p_to date) TO service_role;

--
-- Name: FUNCTION get_monthly_enrollment_counts(p_school_id uuid, p_from date, p_to date); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_monthly_enrollment_counts(p_school_id uuid, p_from date, p_to date) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_monthly_enrollment_counts(p_school_id uuid, p_from date, p_to date) TO authenticated;
GRANT ALL ON FUNCTION public.get_monthly_enrollment_counts(p_school_id uuid, p_from date, p_to date) TO service_role;

--
-- Name: FUNCTION get_monthly_payment_totals(p_school_id uuid, p_from date, p_to date); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_monthly_payment_totals(p_school_id uuid, p_from date, p_to date) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_monthly_payment_totals(p_school_id uuid, p_from date, p_to date) TO authenticated;
GRANT ALL ON FUNCTION public.get_monthly_payment_totals(p_school_id uuid, p_from date, p_to date) TO service_role;

--
-- Name: FUNCTION get_next_group_number(p_series_id uuid); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_next_group_number(p_series_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_next_group_number(p_series_id uuid) TO service_role;
GRANT ALL ON FUNCTION public.get_next_group_number(p_series_id uuid) TO authenticated;

--
-- Name: FUNCTION get_notebook_lessons(p_school_id uuid, p_student_id uuid, p_enrollment_id uuid); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_notebook_lessons(p_school_id uuid, p_student_id uuid, p_enrollment_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_notebook_lessons(p_school_id uuid, p_student_id uuid, p_enrollment_id uuid) TO authenticated;
GRANT ALL ON FUNCTION public.get_notebook_lessons(p_school_id uuid, p_student_id uuid, p_enrollment_id uuid) TO service_role;

--
-- Name: FUNCTION get_overview_figures(p_school_id uuid, p_month_start timestamp with time zone, p_year_from date, p_year_to date, p_from date, p_to date); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_overview_figures(p_school_id uuid, p_month_start timestamp with time zone, p_year_from date, p_year_to date, p_from date, p_to date) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_overview_figures(p_school_id uuid, p_month_start timestamp with time zone, p_year_from date, p_year_to date, p_from date, p_to date) TO authenticated;
GRANT ALL ON FUNCTION public.get_overview_figures(p_school_id uuid, p_month_start timestamp with time zone, p_year_from date, p_year_to date, p_from date, p_to date) TO service_role;

--
-- Name: FUNCTION get_owing_installments(p_school_id uuid, p_from date, p_to date, p_today date); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_owing_installments(p_school_id uuid, p_from date, p_to date, p_today date) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_owing_installments(p_school_id uuid, p_from date, p_to date, p_today date) TO authenticated;
GRANT ALL ON FUNCTION public.get_owing_installments(p_school_id uuid, p_from date, p_to date, p_today date) TO service_role;

--
-- Name: FUNCTION get_payment_method_totals(p_school_id uuid, p_from date, p_to date); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_payment_method_totals(p_school_id uuid, p_from date, p_to date) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_payment_method_totals(p_school_id uuid, p_from date, p_to date) TO authenticated;
GRANT ALL ON FUNCTION public.get_payment_method_totals(p_school_id uuid, p_from date, p_to date) TO service_role;

--
-- Name: FUNCTION get_payments_total(p_school_id uuid, p_from date, p_to date); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_payments_total(p_school_id uuid, p_from date, p_to date) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_payments_total(p_school_id uuid, p_from date, p_to date) TO authenticated;
GRANT ALL ON FUNCTION public.get_payments_total(p_school_id uuid, p_from date, p_to date) TO service_role;

--
-- Name: FUNCTION get_reminders(p_school_id uuid, p_today date, p_limit integer); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_reminders(p_school_id uuid, p_today date, p_limit integer) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_reminders(p_school_id uuid, p_today date, p_limit integer) TO authenticated;
GRANT ALL ON FUNCTION public.get_reminders(p_school_id uuid, p_today date, p_limit integer) TO service_role;

--
-- Name: FUNCTION get_school_payment_totals(p_school_id uuid, p_today date); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_school_payment_totals(p_school_id uuid, p_today date) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_school_payment_totals(p_school_id uuid, p_today date) TO service_role;
GRANT ALL ON FUNCTION public.get_school_payment_totals(p_school_id uuid, p_today date) TO authenticated;

--
-- Name: FUNCTION get_series_student_counts(p_school_id uuid, p_series_id uuid); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_series_student_counts(p_school_id uuid, p_series_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_series_student_counts(p_school_id uuid, p_series_id uuid) TO authenticated;
GRANT ALL ON FUNCTION public.get_series_student_counts(p_school_id uuid, p_series_id uuid) TO service_role;

--
-- Name: FUNCTION get_student_lesson_hours(p_school_id uuid, p_student_ids uuid[]); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_student_lesson_hours(p_school_id uuid, p_student_ids uuid[]) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_student_lesson_hours(p_school_id uuid, p_student_ids uuid[]) TO authenticated;
GRANT ALL ON FUNCTION public.get_student_lesson_hours(p_school_id uuid, p_student_ids uuid[]) TO service_role;

--
-- Name: FUNCTION get_student_lesson_hours(p_school_id uuid, p_student_id uuid); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_student_lesson_hours(p_school_id uuid, p_student_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_student_lesson_hours(p_school_id uuid, p_student_id uuid) TO authenticated;
GRANT ALL ON FUNCTION public.get_student_lesson_hours(p_school_id uuid, p_student_id uuid) TO service_role;

--
-- Name: FUNCTION get_student_payment_alert_rows(p_school_id uuid, p_last_day date); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_student_payment_alert_rows(p_school_id uuid, p_last_day date) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_student_payment_alert_rows(p_school_id uuid, p_last_day date) TO authenticated;
GRANT ALL ON FUNCTION public.get_student_payment_alert_rows(p_school_id uuid, p_last_day date) TO service_role;

--
-- Name: FUNCTION get_student_payment_totals(p_school_id uuid, p_student_ids uuid[]); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_student_payment_totals(p_school_id uuid, p_student_ids uuid[]) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_student_payment_totals(p_school_id uuid, p_student_ids uuid[]) TO authenticated;
GRANT ALL ON FUNCTION public.get_student_payment_totals(p_school_id uuid, p_student_ids uuid[]) TO service_role;

--
-- Name: FUNCTION get_student_register_rows(p_school_id uuid, p_after_created_at timestamp with time zone, p_after_id uuid); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_student_register_rows(p_school_id uuid, p_after_created_at timestamp with time zone, p_after_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_student_register_rows(p_school_id uuid, p_after_created_at timestamp with time zone, p_after_id uuid) TO authenticated;
GRANT ALL ON FUNCTION public.get_student_register_rows(p_school_id uuid, p_after_created_at timestamp with time zone, p_after_id uuid) TO service_role;

--
-- Name: FUNCTION get_student_report_rows(p_school_id uuid, p_after uuid, p_up_to uuid, p_limit integer, p_with_count boolean, p_date_from date, p_date_to date, p_status text, p_category_id uuid, p_search text); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.get_student_report_rows(p_school_id uuid, p_after uuid, p_up_to uuid, p_limit integer, p_with_count boolean, p_date_from date, p_date_to date, p_status text, p_category_id uuid, p_search text) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_student_report_rows(p_school_id uuid, p_after uuid, p_up_to uuid, p_limit integer, p_with_count boolean, p_date_from date, p_date_to date, p_status text, p_category_id uuid, p_search text) TO authenticated;
GRANT ALL ON FUNCTION public.get_student_report_rows(p_school_id uuid, p_after uuid, p_up_to uuid, p_limit integer, p_with_count boolean, p_date_from date, p_date_to date, p_status text, p_category_id uuid, p_search text) TO service_role;

--
-- Name: FUNCTION instructor_calendar_addresses(); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.instructor_calendar_addresses() FROM PUBLIC;
GRANT ALL ON FUNCTION public.instructor_calendar_addresses() TO authenticated;
GRANT ALL ON FUNCTION public.instructor_calendar_addresses() TO service_role;

--
-- Name: FUNCTION next_free_lesson_slot(p_school_id uuid, p_student_id uuid, p_teacher_id uuid, p_vehicle_id uuid, p_duration_hours numeric, p_business_hours jsonb, p_from timestamp with time zone, p_days integer); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.next_free_lesson_slot(p_school_id uuid, p_student_id uuid, p_teacher_id uuid, p_vehicle_id uuid, p_duration_hours numeric, p_business_hours jsonb, p_from timestamp with time zone, p_days integer) FROM PUBLIC;
GRANT ALL ON FUNCTION public.next_free_lesson_slot(p_school_id uuid, p_student_id uuid, p_teacher_id uuid, p_vehicle_id uuid, p_duration_hours numeric, p_business_hours jsonb, p_from timestamp with time zone, p_days integer) TO authenticated;
GRANT ALL ON FUNCTION public.next_free_lesson_slot(p_school_id uuid, p_student_id uuid, p_teacher_id uuid, p_vehicle_id uuid, p_duration_hours numeric, p_business_hours jsonb, p_from timestamp with time zone, p_days integer) TO service_role;

--
-- Name: FUNCTION next_invoice_number(p_school_id uuid); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.next_invoice_number(p_school_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION public.next_invoice_number(p_school_id uuid) TO service_role;
GRANT ALL ON FUNCTION public.next_invoice_number(p_school_id uuid) TO authenticated;

--
-- Name: FUNCTION record_document_with_links(p_document jsonb, p_enrollment_ids jsonb); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.record_document_with_links(p_document jsonb, p_enrollment_ids jsonb) FROM PUBLIC;
GRANT ALL ON FUNCTION public.record_document_with_links(p_document jsonb, p_enrollment_ids jsonb) TO authenticated;
GRANT ALL ON FUNCTION public.record_document_with_links(p_document jsonb, p_enrollment_ids jsonb) TO service_role;

--
-- Name: FUNCTION record_payment(p_school_id uuid, p_invoice_id uuid, p_amount numeric, p_payment_date date, p_method text, p_receipt_number text, p_notes text, p_created_by uuid); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.record_payment(p_school_id uuid, p_invoice_id uuid, p_amount numeric, p_payment_date date, p_method text, p_receipt_number text, p_notes text, p_created_by uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION public.record_payment(p_school_id uuid, p_invoice_id uuid, p_amount numeric, p_payment_date date, p_method text, p_receipt_number text, p_notes text, p_created_by uuid) TO service_role;
GRANT ALL ON FUNCTION public.record_payment(p_school_id uuid, p_invoice_id uuid, p_amount numeric, p_payment_date date, p_method text, p_receipt_number text, p_notes text, p_created_by uuid) TO authenticated;

--
-- Name: FUNCTION refresh_payment_schedule_statuses(p_school_id uuid); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.refresh_payment_schedule_statuses(p_school_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION public.refresh_payment_schedule_statuses(p_school_id uuid) TO service_role;
GRANT ALL ON FUNCTION public.refresh_payment_schedule_statuses(p_school_id uuid) TO authenticated;

--
-- Name: FUNCTION replace_school_image(p_school_id uuid, p_column text, p_address text); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.replace_school_image(p_school_id uuid, p_column text, p_address text) FROM PUBLIC;
GRANT ALL ON FUNCTION public.replace_school_image(p_school_id uuid, p_column text, p_address text) TO authenticated;
GRANT ALL ON FUNCTION public.replace_school_image(p_school_id uuid, p_column text, p_address text) TO service_role;

--
-- Name: FUNCTION set_analytics_user_hash(p_school_id uuid, p_user_hash text); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.set_analytics_user_hash(p_school_id uuid, p_user_hash text) FROM PUBLIC;
GRANT ALL ON FUNCTION public.set_analytics_user_hash(p_school_id uuid, p_user_hash text) TO service_role;
GRANT ALL ON FUNCTION public.set_analytics_user_hash(p_school_id uuid, p_user_hash text) TO authenticated;

--
-- Name: FUNCTION signup_school_and_admin(school_name text, school_cui text, school_reg_com text, school_address text, school_city text, school_county text, school_phone text, school_email text, admin_auth_id uuid, admin_email text, admin_first_name text, admin_last_name text, admin_phone text); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.signup_school_and_admin(school_name text, school_cui text, school_reg_com text, school_address text, school_city text, school_county text, school_phone text, school_email text, admin_auth_id uuid, admin_email text, admin_first_name text, admin_last_name text, admin_phone text) FROM PUBLIC;
GRANT ALL ON FUNCTION public.signup_school_and_admin(school_name text, school_cui text, school_reg_com text, school_address text, school_city text, school_county text, school_phone text, school_email text, admin_auth_id uuid, admin_email text, admin_first_name text, admin_last_name text, admin_phone text) TO service_role;
GRANT ALL ON FUNCTION public.signup_school_and_admin(school_name text, school_cui text, school_reg_com text, school_address text, school_city text, school_county text, school_phone text, school_email text, admin_auth_id uuid, admin_email text, admin_first_name text, admin_last_name text, admin_phone text) TO authenticated;
GRANT ALL ON FUNCTION public.signup_school_and_admin(school_name text, school_cui text, school_reg_com text, school_address text, school_city text, school_county text, school_phone text, school_email text, admin_auth_id uuid, admin_email text, admin_first_name text, admin_last_name text, admin_phone text) TO anon;

--
-- Name: FUNCTION soft_delete_document(doc_id uuid); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.soft_delete_document(doc_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION public.soft_delete_document(doc_id uuid) TO service_role;
GRANT ALL ON FUNCTION public.soft_delete_document(doc_id uuid) TO authenticated;

--
-- Name: FUNCTION undo_enrollment_withdrawal(p_enrollment_id uuid); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.undo_enrollment_withdrawal(p_enrollment_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION public.undo_enrollment_withdrawal(p_enrollment_id uuid) TO service_role;
GRANT ALL ON FUNCTION public.undo_enrollment_withdrawal(p_enrollment_id uuid) TO authenticated;

--
-- Name: FUNCTION upcoming_invoice_number(p_school_id uuid); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.upcoming_invoice_number(p_school_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION public.upcoming_invoice_number(p_school_id uuid) TO authenticated;
GRANT ALL ON FUNCTION public.upcoming_invoice_number(p_school_id uuid) TO service_role;

--
-- Name: FUNCTION update_analytics_consent(p_school_id uuid, p_analytics_enabled boolean, p_error_reporting_enabled boolean); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.update_analytics_consent(p_school_id uuid, p_analytics_enabled boolean, p_error_reporting_enabled boolean) FROM PUBLIC;
GRANT ALL ON FUNCTION public.update_analytics_consent(p_school_id uuid, p_analytics_enabled boolean, p_error_reporting_enabled boolean) TO service_role;
GRANT ALL ON FUNCTION public.update_analytics_consent(p_school_id uuid, p_analytics_enabled boolean, p_error_reporting_enabled boolean) TO authenticated;

--
-- Name: FUNCTION void_payment(p_payment_id uuid, p_reason text); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.void_payment(p_payment_id uuid, p_reason text) FROM PUBLIC;
GRANT ALL ON FUNCTION public.void_payment(p_payment_id uuid, p_reason text) TO service_role;
GRANT ALL ON FUNCTION public.void_payment(p_payment_id uuid, p_reason text) TO authenticated;

--
-- Name: FUNCTION withdraw_enrollment(p_enrollment_id uuid, p_withdrawn_on date, p_reason text); Type: ACL; Schema: public; Owner: postgres
--

REVOKE ALL ON FUNCTION public.withdraw_enrollment(p_enrollment_id uuid, p_withdrawn_on date, p_reason text) FROM PUBLIC;
GRANT ALL ON FUNCTION public.withdraw_enrollment(p_enrollment_id uuid, p_withdrawn_on date, p_reason text) TO service_role;
GRANT ALL ON FUNCTION public.withdraw_enrollment(p_enrollment_id uuid, p_withdrawn_on date, p_reason text) TO authenticated;

--
-- Name: FUNCTION extension(name text); Type: ACL; Schema: storage; Owner: postgres
--

GRANT ALL ON FUNCTION storage.extension(name text) TO anon;
GRANT ALL ON FUNCTION storage.extension(name text) TO authenticated;
GRANT ALL ON FUNCTION storage.extension(name text) TO service_role;

--
-- Name: FUNCTION filename(name text); Type: ACL; Schema: storage; Owner: postgres
--

GRANT ALL ON FUNCTION storage.filename(name text) TO anon;
GRANT ALL ON FUNCTION storage.filename(name text) TO authenticated;
GRANT ALL ON FUNCTION storage.filename(name text) TO service_role;

--
-- Name: FUNCTION foldername(name text); Type: ACL; Schema: storage; Owner: postgres
--

GRANT ALL ON FUNCTION storage.foldername(name text) TO anon;
GRANT ALL ON FUNCTION storage.foldername(name text) TO authenticated;
GRANT ALL ON FUNCTION storage.foldername(name text) TO service_role;

--
-- Name: FUNCTION grant_statement(kind text, object text, part text, grantee text, privilege text, grantable boolean, give boolean); Type: ACL; Schema: tarvelin_meta; Owner: postgres
--

REVOKE ALL ON FUNCTION tarvelin_meta.grant_statement(kind text, object text, part text, grantee text, privilege text, grantable boolean, give boolean) FROM PUBLIC;

--
-- Name: FUNCTION grants_now(); Type: ACL; Schema: tarvelin_meta; Owner: postgres
--

REVOKE ALL ON FUNCTION tarvelin_meta.grants_now() FROM PUBLIC;

--
-- Name: FUNCTION keep_grants(); Type: ACL; Schema: tarvelin_meta; Owner: postgres
--

REVOKE ALL ON FUNCTION tarvelin_meta.keep_grants() FROM PUBLIC;

--
-- Name: FUNCTION put_grants_back(); Type: ACL; Schema: tarvelin_meta; Owner: postgres
--

REVOKE ALL ON FUNCTION tarvelin_meta.put_grants_back() FROM PUBLIC;

--
-- Name: TABLE efactura_downloads; Type: ACL; Schema: private; Owner: postgres
--

GRANT ALL ON TABLE private.efactura_downloads TO service_role;

--
-- Name: TABLE efactura_messages; Type: ACL; Schema: private; Owner: postgres
--

GRANT ALL ON TABLE private.efactura_messages TO service_role;

--
-- Name: TABLE efactura_pace; Type: ACL; Schema: private; Owner: postgres
--

GRANT ALL ON TABLE private.efactura_pace TO service_role;

--
-- Name: TABLE audit_logs; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.audit_logs TO service_role;
GRANT SELECT,INSERT ON TABLE public.audit_logs TO authenticated;

--
-- Name: TABLE categories; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.categories TO service_role;
GRANT SELECT,INSERT,UPDATE ON TABLE public.categories TO authenticated;

--
-- Name: TABLE document_enrollments; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.document_enrollments TO service_role;
GRANT SELECT,INSERT,DELETE ON TABLE public.document_enrollments TO authenticated;

--
-- Name: TABLE document_template_types; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.document_template_types TO service_role;
GRANT SELECT ON TABLE public.document_template_types TO authenticated;

--
-- Name: TABLE document_templates; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.document_templates TO service_role;
GRANT SELECT ON TABLE public.document_templates TO authenticated;

--
-- Name: TABLE efactura_connections; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.efactura_connections TO service_role;
GRANT SELECT ON TABLE public.efactura_connections TO authenticated;

--
-- Name: TABLE efactura_documents; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.efactura_documents TO service_role;
GRANT SELECT ON TABLE public.efactura_documents TO authenticated;

--
-- Name: TABLE enrollment_exams; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.enrollment_exams TO service_role;
GRANT SELECT ON TABLE public.enrollment_exams TO authenticated;

--
-- Name: COLUMN enrollment_exams.school_id; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(school_id) ON TABLE public.enrollment_exams TO authenticated;

--
-- Name: COLUMN enrollment_exams.enrollment_id; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(enrollment_id) ON TABLE public.enrollment_exams TO authenticated;

--
-- Name: COLUMN enrollment_exams.student_id; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(student_id),UPDATE(student_id) ON TABLE public.enrollment_exams TO authenticated;

--
-- Name: COLUMN enrollment_exams.kind; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(kind),UPDATE(kind) ON TABLE public.enrollment_exams TO authenticated;

--
-- Name: COLUMN enrollment_exams.exam_date; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(exam_date),UPDATE(exam_date) ON TABLE public.enrollment_exams TO authenticated;

--
-- Name: COLUMN enrollment_exams.result; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(result),UPDATE(result) ON TABLE public.enrollment_exams TO authenticated;

--
-- Name: COLUMN enrollment_exams.examiner_name; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(examiner_name),UPDATE(examiner_name) ON TABLE public.enrollment_exams TO authenticated;

--
-- Name: COLUMN enrollment_exams.note; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(note),UPDATE(note) ON TABLE public.enrollment_exams TO authenticated;

--
-- Name: COLUMN enrollment_exams.created_by; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(created_by) ON TABLE public.enrollment_exams TO authenticated;

--
-- Name: COLUMN enrollment_exams.updated_by; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(updated_by),UPDATE(updated_by) ON TABLE public.enrollment_exams TO authenticated;

--
-- Name: COLUMN enrollment_exams.deleted_at; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(deleted_at) ON TABLE public.enrollment_exams TO authenticated;

--
-- Name: TABLE enrollment_files; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.enrollment_files TO service_role;
GRANT SELECT ON TABLE public.enrollment_files TO authenticated;

--
-- Name: COLUMN enrollment_files.school_id; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(school_id) ON TABLE public.enrollment_files TO authenticated;

--
-- Name: COLUMN enrollment_files.enrollment_id; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(enrollment_id) ON TABLE public.enrollment_files TO authenticated;

--
-- Name: COLUMN enrollment_files.student_id; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(student_id),UPDATE(student_id) ON TABLE public.enrollment_files TO authenticated;

--
-- Name: COLUMN enrollment_files.application_date; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(application_date),UPDATE(application_date) ON TABLE public.enrollment_files TO authenticated;

--
-- Name: COLUMN enrollment_files.id_copy_date; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(id_copy_date),UPDATE(id_copy_date) ON TABLE public.enrollment_files TO authenticated;

--
-- Name: COLUMN enrollment_files.psychological_date; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(psychological_date),UPDATE(psychological_date) ON TABLE public.enrollment_files TO authenticated;

--
-- Name: COLUMN enrollment_files.psychological_valid_until; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(psychological_valid_until),UPDATE(psychological_valid_until) ON TABLE public.enrollment_files TO authenticated;

--
-- Name: COLUMN enrollment_files.criminal_record_kind; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(criminal_record_kind),UPDATE(criminal_record_kind) ON TABLE public.enrollment_files TO authenticated;

--
-- Name: COLUMN enrollment_files.criminal_record_date; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(criminal_record_date),UPDATE(criminal_record_date) ON TABLE public.enrollment_files TO authenticated;

--
-- Name: COLUMN enrollment_files.criminal_record_valid_until; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(criminal_record_valid_until),UPDATE(criminal_record_valid_until) ON TABLE public.enrollment_files TO authenticated;

--
-- Name: COLUMN enrollment_files.licence_copy_date; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(licence_copy_date),UPDATE(licence_copy_date) ON TABLE public.enrollment_files TO authenticated;

--
-- Name: COLUMN enrollment_files.schooling_sheet_date; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(schooling_sheet_date),UPDATE(schooling_sheet_date) ON TABLE public.enrollment_files TO authenticated;

--
-- Name: COLUMN enrollment_files.created_by; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(created_by) ON TABLE public.enrollment_files TO authenticated;

--
-- Name: COLUMN enrollment_files.updated_by; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(updated_by),UPDATE(updated_by) ON TABLE public.enrollment_files TO authenticated;

--
-- Name: TABLE groups; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.groups TO service_role;
GRANT SELECT,INSERT,UPDATE ON TABLE public.groups TO authenticated;

--
-- Name: TABLE instructors; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.instructors TO service_role;
GRANT SELECT,INSERT,UPDATE ON TABLE public.instructors TO authenticated;

--
-- Name: TABLE lesson_sessions; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.lesson_sessions TO service_role;
GRANT SELECT ON TABLE public.lesson_sessions TO authenticated;

--
-- Name: TABLE payment_allocations; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.payment_allocations TO service_role;
GRANT SELECT ON TABLE public.payment_allocations TO authenticated;

--
-- Name: TABLE payment_presets; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.payment_presets TO service_role;
GRANT SELECT,INSERT,UPDATE ON TABLE public.payment_presets TO authenticated;

--
-- Name: TABLE payment_schedule; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.payment_schedule TO service_role;
GRANT SELECT ON TABLE public.payment_schedule TO authenticated;

--
-- Name: COLUMN payment_schedule.school_id; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(school_id) ON TABLE public.payment_schedule TO authenticated;

--
-- Name: COLUMN payment_schedule.student_invoice_id; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(student_invoice_id) ON TABLE public.payment_schedule TO authenticated;

--
-- Name: COLUMN payment_schedule.installment_number; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(installment_number) ON TABLE public.payment_schedule TO authenticated;

--
-- Name: COLUMN payment_schedule.amount; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(amount) ON TABLE public.payment_schedule TO authenticated;

--
-- Name: COLUMN payment_schedule.due_date; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(due_date) ON TABLE public.payment_schedule TO authenticated;

--
-- Name: COLUMN payment_schedule.paid_amount; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(paid_amount) ON TABLE public.payment_schedule TO authenticated;

--
-- Name: COLUMN payment_schedule.paid_date; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(paid_date) ON TABLE public.payment_schedule TO authenticated;

--
-- Name: COLUMN payment_schedule.status; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(status) ON TABLE public.payment_schedule TO authenticated;

--
-- Name: TABLE roles; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.roles TO service_role;
GRANT SELECT ON TABLE public.roles TO authenticated;

--
-- Name: TABLE school_analytics_consent; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.school_analytics_consent TO service_role;
GRANT SELECT ON TABLE public.school_analytics_consent TO authenticated;

--
-- Name: TABLE series; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.series TO service_role;
GRANT SELECT,INSERT,UPDATE ON TABLE public.series TO authenticated;

--
-- Name: TABLE student_documents; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.student_documents TO service_role;
GRANT SELECT,INSERT ON TABLE public.student_documents TO authenticated;

--
-- Name: COLUMN student_documents.metadata; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(metadata) ON TABLE public.student_documents TO authenticated;

--
-- Name: TABLE student_enrollments; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.student_enrollments TO service_role;
GRANT SELECT ON TABLE public.student_enrollments TO authenticated;

--
-- Name: COLUMN student_enrollments.school_id; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(school_id) ON TABLE public.student_enrollments TO authenticated;

--
-- Name: COLUMN student_enrollments.student_id; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(student_id),UPDATE(student_id) ON TABLE public.student_enrollments TO authenticated;

--
-- Name: COLUMN student_enrollments.category_id; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(category_id),UPDATE(category_id) ON TABLE public.student_enrollments TO authenticated;

--
-- Name: COLUMN student_enrollments.enrollment_date; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(enrollment_date),UPDATE(enrollment_date) ON TABLE public.student_enrollments TO authenticated;

--
-- Name: COLUMN student_enrollments.enrollment_number; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(enrollment_number),UPDATE(enrollment_number) ON TABLE public.student_enrollments TO authenticated;

--
-- Name: COLUMN student_enrollments.arr_registry; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(arr_registry),UPDATE(arr_registry) ON TABLE public.student_enrollments TO authenticated;

--
-- Name: COLUMN student_enrollments.completion_date; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(completion_date),UPDATE(completion_date) ON TABLE public.student_enrollments TO authenticated;

--
-- Name: COLUMN student_enrollments.status; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(status),UPDATE(status) ON TABLE public.student_enrollments TO authenticated;

--
-- Name: COLUMN student_enrollments.instructor_id; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(instructor_id),UPDATE(instructor_id) ON TABLE public.student_enrollments TO authenticated;

--
-- Name: COLUMN student_enrollments.professor_id; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(professor_id),UPDATE(professor_id) ON TABLE public.student_enrollments TO authenticated;

--
-- Name: COLUMN student_enrollments.vehicle_id; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(vehicle_id),UPDATE(vehicle_id) ON TABLE public.student_enrollments TO authenticated;

--
-- Name: COLUMN student_enrollments.trailer_id; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(trailer_id),UPDATE(trailer_id) ON TABLE public.student_enrollments TO authenticated;

--
-- Name: COLUMN student_enrollments.group_id; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(group_id),UPDATE(group_id) ON TABLE public.student_enrollments TO authenticated;

--
-- Name: COLUMN student_enrollments.notes; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(notes),UPDATE(notes) ON TABLE public.student_enrollments TO authenticated;

--
-- Name: COLUMN student_enrollments.created_by; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(created_by) ON TABLE public.student_enrollments TO authenticated;

--
-- Name: COLUMN student_enrollments.updated_by; Type: ACL; Schema: public; Owner: postgres
--

GRANT INSERT(updated_by),UPDATE(updated_by) ON TABLE public.student_enrollments TO authenticated;

--
-- Name: COLUMN student_enrollments.deleted_at; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(deleted_at) ON TABLE public.student_enrollments TO authenticated;

--
-- Name: TABLE student_group_history; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.student_group_history TO service_role;
GRANT SELECT ON TABLE public.student_group_history TO authenticated;

--
-- Name: TABLE student_invoices; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.student_invoices TO service_role;
GRANT SELECT,INSERT ON TABLE public.student_invoices TO authenticated;

--
-- Name: TABLE students; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.students TO service_role;
GRANT SELECT,INSERT,UPDATE ON TABLE public.students TO authenticated;

--
-- Name: TABLE template_category_restrictions; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.template_category_restrictions TO service_role;
GRANT SELECT ON TABLE public.template_category_restrictions TO authenticated;

--
-- Name: TABLE users; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.users TO service_role;
GRANT SELECT ON TABLE public.users TO authenticated;

--
-- Name: COLUMN users.email; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(email) ON TABLE public.users TO authenticated;

--
-- Name: COLUMN users.first_name; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(first_name) ON TABLE public.users TO authenticated;

--
-- Name: COLUMN users.last_name; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(last_name) ON TABLE public.users TO authenticated;

--
-- Name: COLUMN users.phone; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(phone) ON TABLE public.users TO authenticated;

--
-- Name: COLUMN users.role_id; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(role_id) ON TABLE public.users TO authenticated;

--
-- Name: COLUMN users.deleted_at; Type: ACL; Schema: public; Owner: postgres
--

GRANT UPDATE(deleted_at) ON TABLE public.users TO authenticated;

--
-- Name: TABLE vehicles; Type: ACL; Schema: public; Owner: postgres
--

GRANT ALL ON TABLE public.vehicles TO service_role;
GRANT SELECT,INSERT,UPDATE ON TABLE public.vehicles TO authenticated;

--
-- Name: TABLE buckets; Type: ACL; Schema: storage; Owner: postgres
--

GRANT ALL ON TABLE storage.buckets TO anon;
GRANT ALL ON TABLE storage.buckets TO authenticated;
GRANT ALL ON TABLE storage.buckets TO service_role;

--
-- Name: TABLE objects; Type: ACL; Schema: storage; Owner: postgres
--

GRANT ALL ON TABLE storage.objects TO anon;
GRANT ALL ON TABLE storage.objects TO authenticated;
GRANT ALL ON TABLE storage.objects TO service_role;

--
-- Name: DEFAULT PRIVILEGES FOR SEQUENCES; Type: DEFAULT ACL; Schema: public; Owner: postgres
--

ALTER DEFAULT PRIVILEGES FOR ROLE postgres IN SCHEMA public GRANT ALL ON SEQUENCES  TO anon;
ALTER DEFAULT PRIVILEGES FOR ROLE postgres IN SCHEMA public GRANT ALL ON SEQUENCES  TO authenticated;
ALTER DEFAULT PRIVILEGES FOR ROLE postgres IN SCHEMA public GRANT ALL ON SEQUENCES  TO service_role;

--
-- Name: DEFAULT PRIVILEGES FOR FUNCTIONS; Type: DEFAULT ACL; Schema: public; Owner: postgres
--

ALTER DEFAULT PRIVILEGES FOR ROLE postgres IN SCHEMA public GRANT ALL ON FUNCTIONS  TO authenticated;
ALTER DEFAULT PRIVILEGES FOR ROLE postgres IN SCHEMA public GRANT ALL ON FUNCTIONS  TO service_role;

--
-- Name: DEFAULT PRIVILEGES FOR TABLES; Type: DEFAULT ACL; Schema: public; Owner: postgres
--

ALTER DEFAULT PRIVILEGES FOR ROLE postgres IN SCHEMA public GRANT ALL ON TABLES  TO anon;
ALTER DEFAULT PRIVILEGES FOR ROLE postgres IN SCHEMA public GRANT ALL ON TABLES  TO authenticated;
ALTER DEFAULT PRIVILEGES FOR ROLE postgres IN SCHEMA public GRANT ALL ON TABLES  TO service_role;

--
-- Name: same_school_checks_follow_tables; Type: EVENT TRIGGER; Schema: -; Owner: postgres
--

CREATE EVENT TRIGGER same_school_checks_follow_tables ON ddl_command_end
         WHEN TAG IN ('CREATE TABLE', 'ALTER TABLE', 'DROP TABLE')
   EXECUTE FUNCTION private.follow_same_school_checks();

ALTER EVENT TRIGGER same_school_checks_follow_tables OWNER TO postgres;

--
-- PostgreSQL database dump complete
--

