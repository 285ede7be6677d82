#include "db/warmup.hpp"

#include <chrono>
#include "common/ignore.hpp"

namespace tarvelin::db {

std::size_t warm_sessions(Pool& pool, std::size_t sessions, const std::vector<std::string>& statements) {
  std::vector<PooledConnection> held;
  held.reserve(sessions);
  std::size_t warmed = 0;
  std::vector<Connection::Step> steps;
  steps.reserve(statements.size() + 1);
  steps.push_back({"BEGIN"});
  for (const auto& sql : statements) steps.push_back({sql});
  for (std::size_t i = 0; i < sessions; ++i) {
    auto conn = pool.acquire(std::chrono::seconds(2));
    if (!conn) break;
    auto ran = (*conn)->exec_pipeline(steps);
    // The pipeline has no COMMIT: whatever it did ends here, failed or not.
    ignore_result((*conn)->exec("ROLLBACK"), "a session left inside the transaction is discarded by the pool");
    if (ran) ++warmed;
    held.push_back(std::move(*conn));
  }
  return warmed;
}

const std::vector<std::string>& dashboard_warmup() {
  static const std::vector<std::string> statements{
      "select set_config('role', 'service_role', true), "
      "set_config('request.jwt.claims', '{\"role\":\"service_role\"}', true), "
      "set_config('request.jwt.claim.role', 'service_role', true)",
      "select public.get_dashboard_figures('00000000-0000-0000-0000-000000000000', private.today())",
      "select public.get_reminders('00000000-0000-0000-0000-000000000000', private.today(), 50)",
  };
  return statements;
}

}  // namespace tarvelin::db
