// Reading the suites' catalog files: attributes, child elements, whole text files.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "xml/document.h"

namespace suite {

// The value of the no-namespace attribute `local`; empty when it is absent.
std::string attribute(const xml::Node& node, std::string_view local);
bool has_attribute(const xml::Node& node, std::string_view local);

template <class F>
void for_each_element(const xml::Node& parent, F&& f) {
  for (xml::Node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.is(xml::NodeKind::Element)) f(c);
  }
}

common::Result<std::string> read_text_file(const std::string& path);

}  // namespace suite
