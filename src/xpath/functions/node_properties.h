// Properties of nodes that several functions report.
#pragma once

#include <optional>
#include <string>

#include "xml/document.h"
#include "xpath/atomic_value.h"

namespace xpath::functions {

// The base URI of a node: the document's, adjusted by the xml:base attributes of the
// element and its ancestors; nullopt for namespace nodes and when nothing is known.
std::optional<std::string> node_base_uri(const xml::Node& node);
// xs:QName of a node's name: elements, attributes, processing instructions and
// namespace nodes with a prefix; nullopt for the other kinds.
std::optional<AtomicValue> node_qname(const xml::Node& node);

}  // namespace xpath::functions
