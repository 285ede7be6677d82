-- The authentication service's own bookkeeping: sessions, rotating refresh tokens and recovery
-- links. Tokens are kept only as SHA-256 digests. None of it is reachable by the request roles.
alter table auth.users add column if not exists recovery_sent_at timestamptz;
alter table auth.users add column if not exists confirmed_at timestamptz;

create table if not exists auth.sessions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  created_at timestamptz not null default now(),
  refreshed_at timestamptz not null default now()
);
create index if not exists sessions_user_id_idx on auth.sessions (user_id);

create table if not exists auth.refresh_tokens (
  id bigserial primary key,
  token_hash text not null unique,
  session_id uuid not null references auth.sessions (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  parent_id bigint references auth.refresh_tokens (id) on delete set null,
  revoked_at timestamptz,
  created_at timestamptz not null default now()
);
create index if not exists refresh_tokens_session_id_idx on auth.refresh_tokens (session_id);

create table if not exists auth.recovery_tokens (
  token_hash text primary key,
  user_id uuid not null references auth.users (id) on delete cascade,
  redirect_to text not null,
  created_at timestamptz not null default now(),
  expires_at timestamptz not null,
  used_at timestamptz
);
create index if not exists recovery_tokens_user_id_idx on auth.recovery_tokens (user_id);

revoke all on auth.sessions, auth.refresh_tokens, auth.recovery_tokens from public, anon, authenticated, service_role;
revoke all on sequence auth.refresh_tokens_id_seq from public, anon, authenticated, service_role;

-- Storage: each upload's bytes go to a new file named by `version`; the row points at it.
alter table storage.objects add column if not exists version text;
