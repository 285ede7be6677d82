/*
 * Decides what follows the end of the web content process: nothing, a reload or a static failure
 * page. The handler picks the page to go back to, logs the end, leaves a breadcrumb and then
 * compares the time with Window::last_recovery. A reload records its time there and sets
 * recovery_load for the window's load handling.
 */
#include "shell/web_process_recovery.hpp"

#include "app/crash.hpp"
#include "assets/assets.hpp"
#include "common/text.hpp"

#include <cstdio>
#include <string>

namespace tarvelin::shell {

namespace {

constexpr auto kRecoveryInterval = std::chrono::seconds(30);

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it exceeded the memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "the host ended it";
  }
  return "unknown reason";
}

// The page shown after a second end in a row. Its button is a link to the page the user was on:
// a plain navigation, so the page needs no script.
std::string failure_page(const std::string& page_url) {
  // The address goes inside a quoted attribute, so it is escaped: a bare quote in it would end the
  // href early.
  return "<!doctype html><html lang=\"ro\"><head><meta charset=\"utf-8\"><title>Tarvelin</title><style>"
         "body{font-family:sans-serif;background:#f8fafc;color:#0f172a;display:flex;align-items:center;"
         "justify-content:center;min-height:100vh;margin:0}main{max-width:34rem;padding:2rem;text-align:center}"
         "h1{font-size:1.4rem}p{line-height:1.5}a.button{display:inline-block;margin-top:1rem;padding:.6rem 1.4rem;"
         "border-radius:.4rem;background:#2563eb;color:#fff;text-decoration:none;font-weight:600}"
         "</style></head><body><main role=\"alert\"><h1>Pagina nu a putut fi afișată</h1>"
         "<p>Afișarea paginii s-a oprit de două ori la rând. Apăsați „Reîncarcă” pentru a încerca din nou; "
         "dacă problema se repetă, închideți aplicația și deschideți-o din nou.</p>"
         "<a class=\"button\" role=\"button\" href=\"" +
         common::html_escape(page_url) + "\">Reîncarcă</a></main></body></html>";
}

}  // namespace

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->closed) return FALSE;
  const char* current = webkit_web_view_get_uri(view);
  // A null or foreign address falls back to the start page, so the recovery loads only the
  // interface's own pages.
  std::string page = current && assets::is_local_url(current) ? current : std::string(assets::kStartUrl);
  std::fprintf(stderr, "tarvelin: the web content process ended (%s) on %s\n", termination_reason(reason),
               page.c_str());
  std::fflush(stderr);
  app::crash::add_breadcrumb("window", std::string("web content process ended: ") + termination_reason(reason));
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return FALSE;  // asked for: nothing to mend
  const auto now = std::chrono::steady_clock::now();
  // Counted from the last reload, as the failure page does not move last_recovery. After a reload
  // at 0 s, an end at 12 s shows the failure page, while one at 45 s reloads again.
  if (w->last_recovery && now - *w->last_recovery < kRecoveryInterval) {
    std::fputs("tarvelin: it ended again soon after the page was loaded again; showing the failure page\n", stderr);
    // The flag is still set when the process ended before the reload finished; left so, the
    // failure page's own load would bring up the recovery notice.
    w->recovery_load = false;
    webkit_web_view_load_alternate_html(view, failure_page(page).c_str(), page.c_str(), nullptr);
    return TRUE;
  }
  w->last_recovery = now;
  w->recovery_load = true;
  webkit_web_view_load_uri(view, page.c_str());
  return TRUE;
}

}  // namespace tarvelin::shell
