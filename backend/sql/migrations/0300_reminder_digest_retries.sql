-- The daily e-mail's day is now sent under a session lock (one instance at a time) and each
-- recipient is marked in sent_to as soon as the mail server accepted its message, so a back end
-- stopped between two recipients sends nobody the day twice. A failed send is retried after a
-- pause that doubles with each attempt (from the back end's check interval up to an hour):
-- retry_at is when the next attempt may be made; null: at the next check.
alter table private.reminder_digests add column if not exists retry_at timestamptz;
