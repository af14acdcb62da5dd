// page-elements PROGRAM: what assistive technology reads of PROGRAM's window (over the session's
// AT-SPI bus), one line per element that has a name, words or the focus, depth first:
//   <role>\t<name>\t<flags>\t<x>,<y>,<w>,<h>\t<text>
// flags: any of "focused", "enabled", "showing" joined by ","; the box is in screen pixels; the
// text for entries (what they hold) and for blocks of text (a paragraph's words: an error line has
// no name, only its text). WebKit gives the page's elements with their labels, so a GUI test can wait
// for what a user sees (a field there, focused and enabled, what it holds) and find where to
// click, instead of guessing from time. Exit status 1 when no program of that name answers.
#include <atspi/atspi.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kMaxDepth = 60;
constexpr int kMaxElements = 5000;  // a page far larger than ours: stop, rather than walk for ever

std::string take(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Tabs and line ends in names would break the line format.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// The roles whose text is what a user reads there: an entry's contents, a paragraph's or a
// heading's words (a section's text would repeat its children's).
bool holds_text(const std::string& role) {
  return role == "entry" || role == "paragraph" || role == "heading" || role == "label" || role == "static";
}

// A block's text has U+FFFC where a child element (a link, a button) sits: dropped.
std::string without_embedded(std::string text) {
  for (std::size_t at; (at = text.find("\xEF\xBF\xBC")) != std::string::npos;) text.erase(at, 3);
  return text;
}

void print_element(AtspiAccessible* element) {
  GError* error = nullptr;
  const std::string name = take(atspi_accessible_get_name(element, &error));
  g_clear_error(&error);
  const std::string role = take(atspi_accessible_get_role_name(element, &error));
  g_clear_error(&error);
  AtspiStateSet* states = atspi_accessible_get_state_set(element);
  const bool focused = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
  std::string flags;
  const auto flag = [&](AtspiStateType state, const char* word) {
    if (!states || !atspi_state_set_contains(states, state)) return;
    flags += (flags.empty() ? "" : ",") + std::string(word);
  };
  flag(ATSPI_STATE_FOCUSED, "focused");
  flag(ATSPI_STATE_ENABLED, "enabled");
  flag(ATSPI_STATE_SHOWING, "showing");
  if (states) g_object_unref(states);
  std::string text;
  if (holds_text(role)) {
    if (AtspiText* field = atspi_accessible_get_text_iface(element)) {
      text = without_embedded(take(atspi_text_get_text(field, 0, -1, &error)));
      g_clear_error(&error);
      g_object_unref(field);
    }
  }
  if (name.empty() && text.empty() && !focused) return;

  int x = 0, y = 0, w = 0, h = 0;
  if (AtspiComponent* component = atspi_accessible_get_component_iface(element)) {
    if (AtspiRect* box = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error)) {
      x = box->x, y = box->y, w = box->width, h = box->height;
      g_free(box);
    }
    g_clear_error(&error);
    g_object_unref(component);
  }
  std::printf("%s\t%s\t%s\t%d,%d,%d,%d\t%s\n", role.c_str(), one_line(name).c_str(), flags.c_str(), x, y, w, h,
              one_line(text).c_str());
}

void walk(AtspiAccessible* element, int depth, int& seen) {
  if (depth > kMaxDepth || ++seen > kMaxElements) return;
  print_element(element);
  GError* error = nullptr;
  const int children = atspi_accessible_get_child_count(element, &error);
  if (error) {
    g_clear_error(&error);
    return;
  }
  for (int i = 0; i < children; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(element, i, &error);
    g_clear_error(&error);
    if (!child) continue;
    walk(child, depth + 1, seen);
    g_object_unref(child);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: page-elements PROGRAM\n");
    return 2;
  }
  if (atspi_init() < 0) {
    std::fprintf(stderr, "page-elements: no AT-SPI bus\n");
    return 1;
  }
  AtspiAccessible* desktop = atspi_get_desktop(0);
  GError* error = nullptr;
  const int programs = desktop ? atspi_accessible_get_child_count(desktop, &error) : 0;
  g_clear_error(&error);
  bool found = false;
  for (int i = 0; i < programs; ++i) {
    AtspiAccessible* program = atspi_accessible_get_child_at_index(desktop, i, &error);
    g_clear_error(&error);
    if (!program) continue;
    if (take(atspi_accessible_get_name(program, &error)) == argv[1]) {
      found = true;
      int seen = 0;
      walk(program, 0, seen);
    }
    g_clear_error(&error);
    g_object_unref(program);
  }
  if (desktop) g_object_unref(desktop);
  return found ? 0 : 1;
}
