/*
 * Fallbacks for a host that overrides neither hook: looking up a global variable or loading a
 * document returns an error.
 */
#include "xpath/context.h"

namespace xpath {

common::Result<Sequence> DynamicContext::global_variable(uint32_t index) {
  return common::make_error("XPST0008", "no global variable " + std::to_string(index));
}

common::Result<xml::DocumentPtr> DynamicContext::load_document(const std::string& absolute_uri) {
  return common::make_error("FODC0002", "cannot retrieve document " + absolute_uri);
}

}  // namespace xpath
