-- Procedures the application no longer calls, kept because the tests compare the procedures that
-- replaced them against them. The catalogue says so, so that a reader of backend/sql/schema.sql
-- does not take them for a path of the interface.
comment on function public.get_invoice_list(uuid, date) is
  'Not called by the application: the invoice list reads get_invoice_list_columns. Kept so that the tests can compare the two answers row for row.';
comment on function public.get_student_payment_totals(uuid, uuid[]) is
  'Not called by the application: the students report reads its sums with its rows. Kept so that the tests can compare those sums with these.';
comment on function public.get_student_lesson_hours(uuid, uuid) is
  'Not called by the application (the one-student form): kept so that the tests can compare the hours every page shows with the hours summed here.';
comment on function public.get_student_lesson_hours(uuid, uuid[]) is
  'Not called by the application (the many-students form): kept so that the tests can compare the hours every page shows with the hours summed here.';
