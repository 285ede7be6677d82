-- Sign-in throttling: attempts counted per e-mail address and per client address in fixed
-- windows. Kept in the database so that every instance serving one school counts together.
-- Not reachable by the request roles.
create table if not exists auth.rate_limits (
  bucket text not null,
  key text not null,
  window_start timestamptz not null,
  hits integer not null,
  primary key (bucket, key)
);
revoke all on auth.rate_limits from public, anon, authenticated, service_role;
