#include "platform/backend/backend.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace zem::backend {

Kind kindOf(const char *value, bool *known) {
  *known = true;
  if (!value || !*value || strcmp(value, "real") == 0) return Kind::Real;
  if (strcmp(value, "null") == 0) return Kind::Null;
  *known = false;
  return Kind::Real;
}

Kind selected() {
  static const Kind kind = [] {
    const char *value = getenv("ZEM_BACKEND");
    bool known;
    Kind chosen = kindOf(value, &known);
    // The log service lives above this layer; the warning goes where it
    // writes, the standard error.
    if (!known)
      fprintf(stderr, "Warning: ZEM_BACKEND=\"%s\" names no back end (\"real\" or \"null\"); using the real one.\n",
              value);
    return chosen;
  }();
  return kind;
}

}  // namespace zem::backend
