// Markup from internal entities gives the tree the same markup written in place would:
// names resolved against the namespaces in scope at each reference.
#include <string>

#include <gtest/gtest.h>

#include "xml/loader.h"

namespace {

using xml::Node;
using xml::NodeKind;

const std::string kFixtures = EICK_FIXTURES_DIR;

// Every node in document order with what distinguishes it: kind, expanded name, prefix,
// value, declared and in-scope namespaces.
void describe(const Node& node, std::string& out) {
  switch (node.kind()) {
    case NodeKind::Element: {
      out += "<{" + std::string(node.namespace_uri()) + "}" + std::string(node.local_name()) + " as " +
             node.qualified_name();
      uint32_t count = 0;
      const xml::NamespaceBinding* decls = node.declared_namespaces(&count);
      for (uint32_t i = 0; i < count; ++i) {
        out += " xmlns:" + std::string(xml::name_pool().str(decls[i].prefix)) + "=" +
               std::string(xml::name_pool().str(decls[i].uri));
      }
      out += " in-scope:" + std::to_string(node.in_scope_namespaces().size());
      for (uint32_t i = 0; i < node.attribute_count(); ++i) {
        Node a = node.attribute_at(i);
        out += " @{" + std::string(a.namespace_uri()) + "}" + std::string(a.local_name()) + " as " +
               a.qualified_name() + "=" + std::string(a.value());
      }
      out += ">\n";
      break;
    }
    case NodeKind::Text:
      out += "text " + std::string(node.value()) + "\n";
      break;
    case NodeKind::Comment:
      out += "comment " + std::string(node.value()) + "\n";
      break;
    default:
      break;
  }
  for (Node c = node.first_child(); c; c = c.next_sibling()) describe(c, out);
}

std::string describe(const xml::DocumentPtr& doc) {
  std::string out;
  describe(doc->root(), out);
  return out;
}

TEST(EntityMarkup, TakesTheNamespacesInScopeWhereReferenced) {
  auto expanded = xml::load_file(kFixtures + "/entity_markup.xml");
  auto in_place = xml::load_file(kFixtures + "/entity_markup_in_place.xml");
  ASSERT_TRUE(expanded) << expanded.error().message;
  ASSERT_TRUE(in_place) << in_place.error().message;
  EXPECT_EQ(describe(*expanded), describe(*in_place));

  // The case that broke validation: the city inside the postal address.
  const std::string cbc = "urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2";
  Node invoice = (*expanded)->root().first_child();
  while (invoice && !invoice.is(NodeKind::Element)) invoice = invoice.next_sibling();
  Node address = invoice.first_child();
  while (address && !address.is(NodeKind::Element)) address = address.next_sibling();
  ASSERT_EQ(address.local_name(), "PostalAddress");
  EXPECT_EQ(address.first_child().local_name(), "CityName");
  EXPECT_EQ(address.first_child().namespace_uri(), cbc);
}

}  // namespace
