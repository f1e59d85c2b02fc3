/*
 * Replaces the first marker in a copy of the embedded page; a page without one passes unchanged.
 * The static string keeps the returned view valid.
 */
#include "api/console_page.h"

#include <string>

#include "job/job_options.h"

namespace norvu {

namespace {

constexpr std::string_view kMarker = "{/*job options*/}";

std::string fillDefaults(std::string page) {
  const size_t at = page.find(kMarker);
  if (at != std::string::npos) page.replace(at, kMarker.size(), pageDefaultsJSON());
  return page;
}

}  // namespace

std::string_view consolePage() {
  static const std::string page = fillDefaults(std::string(embeddedIndexHtml()));
  return page;
}

}  // namespace norvu
