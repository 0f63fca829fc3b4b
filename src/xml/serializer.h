// XML serialisation of a tree, for debugging and tests (the tool never serialises).
#pragma once

#include <string>

#include "xml/document.h"

namespace xml {

std::string serialize(const Node& node);

}  // namespace xml
