/*
 * Puts a closable box over the page by running one fixed script. Both public functions go through
 * show_notice, each with its own look, and nothing happens when the view is gone or the window
 * closed. The box lives in the page's document, so a newly loaded page starts without it and the
 * notice must be shown again.
 */
#include "shell/page_notices.hpp"

namespace tarvelin::shell {

namespace {

constexpr const char* kRecoveryNotice =
    "Pagina a fost reîncărcată după o eroare neașteptată a afișării. "
    "Verificați datele introduse: cele nesalvate trebuie completate din nou.";

// How a notice looks: where it stands (its edge of the window, above what) and its colours.
struct NoticeLook {
  // Also guards against duplicates: while a box with this id is in the document a second call adds
  // nothing, but once the user has closed it the notice can appear again.
  const char* id;
  const char* role;
  // Becomes the name of a style property in the script: "top" gives top: '12px'.
  const char* edge;  // "top" or "bottom"
  const char* z_index;
  const char* max_width;
  const char* background;
  const char* color;  // of the text and the button
  const char* border;
};

// The z-index is the largest signed 32-bit number and the data folder notice has one less, so this
// box lies in front where the two overlap.
constexpr NoticeLook kRecoveryLook{"tarvelin-recovery-notice", "status", "top", "2147483647", "40rem",
                                   "#fef3c7", "#78350f", "#f59e0b"};
constexpr NoticeLook kDataFolderLook{"tarvelin-data-folder-notice", "alert", "bottom", "2147483646", "44rem",
                                     "#fee2e2", "#7f1d1d", "#ef4444"};

// Shows `text` in a notice of the given look, unless one with its id is already there. The text
// and the look travel as the script's arguments, never pasted into it.
void show_notice(Window* w, const NoticeLook& look, const char* text) {
  if (!w->view || w->closed) return;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  // Each key becomes a variable of the script below, so the spellings must match; zIndex,
  // maxWidth, background and color also serve there as style property names.
  g_variant_builder_add(&builder, "{sv}", "text", g_variant_new_string(text));
  g_variant_builder_add(&builder, "{sv}", "id", g_variant_new_string(look.id));
  g_variant_builder_add(&builder, "{sv}", "role", g_variant_new_string(look.role));
  g_variant_builder_add(&builder, "{sv}", "edge", g_variant_new_string(look.edge));
  g_variant_builder_add(&builder, "{sv}", "zIndex", g_variant_new_string(look.z_index));
  g_variant_builder_add(&builder, "{sv}", "maxWidth", g_variant_new_string(look.max_width));
  g_variant_builder_add(&builder, "{sv}", "background", g_variant_new_string(look.background));
  g_variant_builder_add(&builder, "{sv}", "color", g_variant_new_string(look.color));
  g_variant_builder_add(&builder, "{sv}", "border", g_variant_new_string(look.border));
  // WebKit runs the text as a function body, which is why it may return early. A document without
  // a body yet gets no notice, and nothing tries again.
  webkit_web_view_call_async_javascript_function(
      w->view,
      "if (document.getElementById(id) || !document.body) return;"
      "const box = document.createElement('div');"
      "box.id = id; box.setAttribute('role', role);"
      "Object.assign(box.style, { position: 'fixed', [edge]: '12px', left: '50%', transform: 'translateX(-50%)',"
      "  zIndex, maxWidth, padding: '10px 14px', borderRadius: '6px',"
      "  background, color, border: '1px solid ' + border, font: '14px sans-serif',"
      "  boxShadow: '0 2px 8px rgba(0,0,0,.15)', display: 'flex', gap: '12px', alignItems: 'center' });"
      "const span = document.createElement('span'); span.textContent = text; box.appendChild(span);"
      "const close = document.createElement('button'); close.type = 'button'; close.textContent = 'Închide';"
      "Object.assign(close.style, { border: '0', background: 'transparent', color,"
      "  fontWeight: '600', cursor: 'pointer' });"
      "close.addEventListener('click', () => box.remove()); box.appendChild(close);"
      "document.body.appendChild(box);",
      -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

void show_recovery_notice(Window* w) { show_notice(w, kRecoveryLook, kRecoveryNotice); }

void show_data_folder_notice(Window* w) {
  if (w->data_folder_notice) show_notice(w, kDataFolderLook, w->data_folder_notice->c_str());
}

}  // namespace tarvelin::shell
