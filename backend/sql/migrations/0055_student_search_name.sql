-- The student's name as searches compare it: both name orders ("first last|last first"), lower
-- case, the Romanian letters without their marks (ă â → a, î → i, ș ş → s, ț ţ → t, and the
-- capitals). The interface folds the typed text the same way (foldForSearch), so "serban" finds
-- "Șerban" and "ioana balan" finds "Ioana Bălan".
alter table public.students
  add column search_name text generated always as (
    lower(translate(
      btrim(first_name) || ' ' || btrim(last_name) || '|' || btrim(last_name) || ' ' || btrim(first_name),
      'ăâîșşțţĂÂÎȘŞȚŢ', 'aaissttAAISSTT'))
  ) stored;
