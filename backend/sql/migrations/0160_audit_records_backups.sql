-- The audit log also records each backup of the school's data and each restore of one
-- (table_name 'backups'), written by the back end itself.

alter table public.audit_logs drop constraint audit_logs_action_known;
alter table public.audit_logs add constraint audit_logs_action_known
  check (action in ('create', 'update', 'delete', 'backup', 'restore'));
