#include "xpath/axis.h"

namespace xpath {

// document-node(element(N)): exactly one element child, of that name, and no text.
bool NodeTest::document_element_matches(const xml::Document* doc, uint32_t index) const {
  const xml::NodeRecord& r = doc->record(index);
  int elements = 0;
  bool name_ok = false;
  for (uint32_t c = index + 1 + r.attr_count; c < r.end; c = doc->record(c).end) {
    const xml::NodeRecord& child = doc->record(c);
    if (child.kind == xml::NodeKind::Element) {
      ++elements;
      name_ok = document_element_name == 0 || child.name == document_element_name;
    } else if (child.kind == xml::NodeKind::Text) {
      return false;
    }
  }
  return elements == 1 && name_ok;
}

}  // namespace xpath
