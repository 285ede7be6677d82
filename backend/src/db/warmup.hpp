#pragma once
// Sessions made ready before the first requests come.
//
// A procedure's first call in a new database session costs several times a later one: its
// PL/pgSQL is compiled, the catalogue entries and statistics of the tables it reads are loaded
// and its statements planned, all once per session. The pool keeps its sessions open, so a
// session that ran the dashboard's procedures once stays quick for them; warming opens a few at
// start and runs the procedures once in each, so the first dashboard of the day does not meet
// new sessions.
#include <cstddef>
#include <string>
#include <vector>

#include "db/pg.hpp"

namespace tarvelin::db {

// Borrows `sessions` connections of `pool` at once (so each is a session of its own, opened
// where the pool has no idle one) and runs `statements` in each, in order, inside a transaction
// that is rolled back: nothing they do is kept, and their answers are dropped. A statement that
// fails ends that session's warming (the session stays usable). The sessions then go back to the
// pool idle. Answers how many sessions ran every statement.
std::size_t warm_sessions(Pool& pool, std::size_t sessions, const std::vector<std::string>& statements);

// The dashboard's procedures, called for a school that cannot exist (the nil id) as the service
// role: every statement of theirs is compiled and planned and every table they read is looked
// at, while no school's row is read or changed.
const std::vector<std::string>& dashboard_warmup();

// How many sessions the back end warms at start: the dashboard's reads that leave together
// (figures, "De urmărit", today's lessons, the backup status) and one more.
inline constexpr std::size_t kWarmSessions = 5;

}  // namespace tarvelin::db
