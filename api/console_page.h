// The console page as the server hands it out: web/index.html, compiled in, with the defaults of
// the job options written into it, so that the page's fields and the program's option table
// cannot disagree. The generic server knows nothing of it; the routes hand it over.
#pragma once

#include <string_view>

namespace norvu {

// The bytes of web/index.html as built (generated source).
std::string_view embeddedIndexHtml();

// The page with `const JOB_DEFAULTS = {/*job options*/};` filled in from the option table; made
// once, the first time it is asked for.
std::string_view consolePage();

}  // namespace norvu
