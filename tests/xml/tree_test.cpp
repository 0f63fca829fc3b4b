// The shape of a parsed tree as the XPath engine sees it.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xml/loader.h"
#include "xml/serializer.h"

namespace {

using xml::Node;
using xml::NodeKind;

// Covers nodes before the root element, a default namespace that the second item undeclares, a
// prefix bound again further in, and a CDATA section inside text.
constexpr const char* kOrder =
    "<?xml version='1.0'?>\n"
    "<?top data?><!-- lead -->\n"
    "<o:order xmlns:o='urn:o' xmlns='urn:d' id='7' o:ref='x&amp;y'>\n"
    "  <item n='1'>A<![CDATA[<b>]]>C</item>\n"
    "  <item xmlns='' n='2'><o:sub xmlns:o='urn:o2'>z</o:sub></item>\n"
    "  <!-- c --><?pi v?>\n"
    "</o:order>";

// Parses the sample anew for each test. doc_ holds the tree that the Node members point into, so
// it has to stay set as long as they are used.
class TreeTest : public testing::Test {
 protected:
  void SetUp() override {
    auto result = xml::parse_string(kOrder, "file:///in/order.xml");
    // A fatal failure in SetUp makes gtest skip the test body, so no test works with unset nodes.
    ASSERT_TRUE(result) << result.error().message;
    doc_ = *result;
    // The element comes last because a processing instruction and a comment stand before it.
    order_ = doc_->root().last_child();
    // The first child is the line break and indent before the item. For the same reason the way
    // from one item to the next takes two steps.
    item1_ = order_.first_child().next_sibling();
    item2_ = item1_.next_sibling().next_sibling();
  }
  xml::DocumentPtr doc_;
  Node order_, item1_, item2_;
};

std::vector<NodeKind> child_kinds(const Node& parent) {
  std::vector<NodeKind> kinds;
  for (Node c = parent.first_child(); c; c = c.next_sibling()) kinds.push_back(c.kind());
  return kinds;
}

TEST_F(TreeTest, ChildrenAndSiblings) {
  Node root = doc_->root();
  EXPECT_TRUE(root.is(NodeKind::Document));
  EXPECT_EQ(doc_->document_uri(), "file:///in/order.xml");
  // The line breaks around the prolog leave no text nodes; whitespace counts only inside the root
  // element.
  EXPECT_EQ(child_kinds(root),
            (std::vector{NodeKind::ProcessingInstruction, NodeKind::Comment, NodeKind::Element}));
  // Whitespace-only text between elements is kept; the CDATA section is merged into text.
  EXPECT_EQ(child_kinds(order_), (std::vector{NodeKind::Text, NodeKind::Element, NodeKind::Text, NodeKind::Element,
                                               NodeKind::Text, NodeKind::Comment, NodeKind::ProcessingInstruction,
                                               NodeKind::Text}));
  EXPECT_EQ(item1_.first_child(), item1_.last_child());
  // "A", the CDATA content "<b>" and "C" form a single node, which is why first and last child are
  // the same above.
  EXPECT_EQ(item1_.first_child().value(), "A<b>C");
  // The last child is the line break before the closing tag, so the processing instruction is one
  // step back.
  Node pi = order_.last_child().previous_sibling();
  EXPECT_EQ(pi.local_name(), "pi");
  EXPECT_EQ(pi.value(), "v");
  EXPECT_EQ(order_.parent(), root);
  EXPECT_EQ(item2_.first_child().parent(), item2_);
  EXPECT_FALSE(root.parent());
  EXPECT_FALSE(order_.next_sibling());
  EXPECT_FALSE(root.first_child().previous_sibling());
  EXPECT_TRUE(order_.is_ancestor_of(item2_.first_child().first_child()));
  EXPECT_FALSE(item1_.is_ancestor_of(item2_));
  // Nothing follows the root element, so its subtree ends where the document does.
  EXPECT_EQ(order_.subtree_end(), doc_->size());
}

TEST_F(TreeTest, NamesAndAttributes) {
  xml::NamePool& pool = xml::name_pool();
  EXPECT_EQ(order_.qualified_name(), "o:order");
  EXPECT_EQ(order_.namespace_uri(), "urn:o");
  EXPECT_EQ(item1_.namespace_uri(), "urn:d");  // default namespace
  EXPECT_EQ(item2_.namespace_uri(), "");       // undeclared again
  EXPECT_EQ(item2_.first_child().namespace_uri(), "urn:o2");

  // The tag carries four items, but the two xmlns declarations are namespace bindings and not
  // attributes.
  ASSERT_EQ(order_.attribute_count(), 2u);
  Node ref = order_.attribute(pool.name("urn:o", "ref"));
  EXPECT_EQ(ref.value(), "x&y");
  EXPECT_EQ(ref.qualified_name(), "o:ref");
  EXPECT_EQ(ref.parent(), order_);
  EXPECT_FALSE(ref.next_sibling());  // attributes are no one's siblings
  EXPECT_EQ(order_.attribute(pool.name("", "id")).string_value(), "7");
  EXPECT_FALSE(order_.attribute(pool.name("urn:d", "id")));  // unprefixed attributes have no namespace
  // Valid indexes are 0 and 1; one past the end gives an empty node, not an error.
  EXPECT_FALSE(order_.attribute_at(2));
}

TEST_F(TreeTest, StringValues) {
  // Text of all descendants in order: the indents, "A<b>C", "z" and the last line break. The
  // comment and the processing instruction add nothing, which leaves two whitespace runs side by
  // side near the end.
  EXPECT_EQ(order_.string_value(), "\n  A<b>C\n  z\n  \n");
  // The document has no text of its own, and its leading comment is left out in the same way.
  EXPECT_EQ(doc_->root().string_value(), order_.string_value());
  EXPECT_EQ(doc_->root().first_child().next_sibling().string_value(), " lead ");
  std::string out = "<";
  item2_.append_string_value(out);
  // The value is added after what the string already holds.
  EXPECT_EQ(out, "<z");
}

TEST_F(TreeTest, InScopeNamespaces) {
  // Returns the bindings as sorted prefix and URI pairs, so that the comparisons below do not
  // depend on the order in which they are reported.
  auto bindings = [](const Node& n) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const xml::NamespaceBinding& b : n.in_scope_namespaces()) {
      out.emplace_back(xml::name_pool().str(b.prefix), xml::name_pool().str(b.uri));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  using Bindings = std::vector<std::pair<std::string, std::string>>;
  std::string xml_ns(xml::kXmlNs);
  EXPECT_EQ(bindings(order_), (Bindings{{"", "urn:d"}, {"o", "urn:o"}, {"xml", xml_ns}}));
  // xmlns='' takes the default binding away; it does not leave one with an empty URI. The prefix o
  // comes down from the parent, and xml is bound without any declaration.
  EXPECT_EQ(bindings(item2_), (Bindings{{"o", "urn:o"}, {"xml", xml_ns}}));
  Node sub = item2_.first_child();
  // The inner declaration of o hides the outer one, so the prefix appears once.
  EXPECT_EQ(bindings(sub), (Bindings{{"o", "urn:o2"}, {"xml", xml_ns}}));
  EXPECT_EQ(bindings(sub.first_child()), bindings(sub));  // text: those of its parent
  EXPECT_EQ(sub.lookup_namespace("o"), "urn:o2");
  EXPECT_EQ(item1_.lookup_namespace(""), "urn:d");
  EXPECT_EQ(item2_.lookup_namespace(""), std::nullopt);
  EXPECT_EQ(item2_.lookup_namespace("xml"), xml::kXmlNs);
  EXPECT_EQ(item2_.lookup_namespace("nope"), std::nullopt);
}

TEST_F(TreeTest, DocumentOrderAcrossDocuments) {
  auto later = xml::parse_string("<z/>", "");
  ASSERT_TRUE(later);
  Node z = (*later)->root().first_child();
  // Deliberately out of order, with an empty node and a node from another document among them.
  std::vector<Node> nodes{z, item2_, Node(), order_.attribute_at(1), doc_->root(), item1_};
  std::sort(nodes.begin(), nodes.end(), xml::document_order_less);
  // The empty node sorts first. An attribute follows its element and precedes the element's
  // children, and z comes last because its document has the higher serial.
  EXPECT_EQ(nodes, (std::vector<Node>{Node(), doc_->root(), order_.attribute_at(1), item1_, item2_, z}));
  EXPECT_LT(doc_->serial(), (*later)->serial());
}

TEST(InternalSubset, AttributeDefaultsAreApplied) {
  auto result = xml::parse_string(
      "<!DOCTYPE r [<!ATTLIST r d CDATA 'def' t NMTOKENS '  a  b ' p:q CDATA 'pq' i CDATA #IMPLIED>"
      "<!ATTLIST e d CDATA 'x'>]><r xmlns:p='urn:p'><e d='given'/></r>",
      "");
  ASSERT_TRUE(result) << result.error().message;
  Node r = (*result)->root().first_child();
  xml::NamePool& pool = xml::name_pool();
  // Four attributes are declared for r, but #IMPLIED supplies no value, so i does not appear.
  EXPECT_EQ(r.attribute_count(), 3u);
  EXPECT_EQ(r.attribute(pool.name("", "d")).value(), "def");
  // A tokenized type such as NMTOKENS has its value trimmed and inner runs of spaces cut to one,
  // so "  a  b " becomes "a b".
  EXPECT_EQ(r.attribute(pool.name("", "t")).value(), "a b");
  // The declaration knows just the text "p:q"; the namespace comes from the binding of p on the
  // element that gets the default.
  EXPECT_EQ(r.attribute(pool.name("urn:p", "q")).qualified_name(), "p:q");
  Node e = r.first_child();
  EXPECT_EQ(e.attribute_count(), 1u);
  // A value written in the tag wins over the declared default "x".
  EXPECT_EQ(e.attribute(pool.name("", "d")).value(), "given");
}

TEST(EmptyNode, EveryAccessorIsSafe) {
  // A default-constructed Node belongs to no document. The accessors have to answer with empty
  // values, because loops and chained calls run past the end of the tree into such nodes.
  Node empty;
  EXPECT_FALSE(empty);
  EXPECT_FALSE(empty.is(NodeKind::Document));
  EXPECT_EQ(empty.name(), 0u);
  EXPECT_EQ(empty.local_name(), "");
  EXPECT_EQ(empty.namespace_uri(), "");
  EXPECT_EQ(empty.prefix(), "");
  EXPECT_EQ(empty.qualified_name(), "");
  EXPECT_FALSE(empty.parent() || empty.first_child() || empty.last_child() || empty.next_sibling() ||
               empty.previous_sibling() || empty.root() || empty.attribute_at(0) || empty.attribute(1));
  EXPECT_EQ(empty.attribute_count(), 0u);
  EXPECT_EQ(empty.subtree_end(), 0u);
  EXPECT_EQ(empty.value(), "");
  EXPECT_EQ(empty.string_value(), "");
  EXPECT_EQ(empty.in_scope_namespaces().size(), 1u);  // xml only
  EXPECT_EQ(empty.lookup_namespace("p"), std::nullopt);
  // Starts at a value other than 0, so the check shows that the call really writes the count.
  uint32_t count = 7;
  empty.declared_namespaces(&count);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(empty.is_ancestor_of(empty));
  EXPECT_EQ(empty.base_uri(), "");
  EXPECT_EQ(xml::serialize(empty), "");
}

TEST(FileUri, PathsBecomeAbsoluteEscapedUris) {
  namespace fs = std::filesystem;
  // The name holds spaces and a two-byte UTF-8 letter, and the file name a "#", which unescaped
  // would begin a fragment.
  fs::path dir = fs::temp_directory_path() / "xml tree t\xC3\xA9st";
  fs::create_directories(dir);
  fs::path file = dir / "a#b.xml";
  std::ofstream(file) << "<r/>";
  // Escaping works on bytes: a space becomes %20, the letter becomes %C3%A9 and "#" becomes %23,
  // while the slashes stay.
  std::string expected = "file://" + fs::temp_directory_path().generic_string() + "/xml%20tree%20t%C3%A9st/a%23b.xml";
  auto result = xml::load_file(file.string());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ((*result)->document_uri(), expected);
  // Turning the URI back has to give the very path that was loaded.
  EXPECT_EQ(xml::path_for_file_uri(expected), file.string());
  fs::remove_all(dir);

  // "." and ".." are resolved before the URI is made: /a/./b/../c.xml comes down to /a/c.xml.
  EXPECT_EQ(xml::file_uri_for_path("/a/./b/../c.xml"), "file:///a/c.xml");
  EXPECT_EQ(xml::file_uri_for_path("rel.xml"), xml::file_uri_for_path((fs::current_path() / "rel.xml").string()));
  // The scheme is matched without regard to case, and localhost counts as no host. Another host or
  // scheme gives an empty path, and a query or fragment is dropped.
  const std::pair<const char*, const char*> to_path[] = {
      {"file:///a/b%20c", "/a/b c"}, {"file:/a/b", "/a/b"}, {"file://localhost/a", "/a"},
      {"FILE:///a", "/a"},           {"http://x/a", ""},    {"file://host/a", ""},
      {"urn:x", ""},                 {"file:///a?q#f", "/a"},
  };
  for (const auto& [uri, path] : to_path) EXPECT_EQ(xml::path_for_file_uri(uri), path) << uri;
}

TEST(Serializer, EscapesAndKeepsDeclarations) {
  auto result = xml::parse_string(
      "<p:r xmlns:p='urn:p' a='&lt;&quot;&apos;&amp;'><e xmlns=''/>x&lt;&gt;&amp;\"<!--c--><?t d?></p:r>", "");
  ASSERT_TRUE(result);
  // Both kinds of quote are escaped in attribute values, while the quote in text stays as it is.
  // The xmlns="" on e is written back although it has no default namespace to undo.
  EXPECT_EQ(xml::serialize((*result)->root()),
            "<p:r xmlns:p=\"urn:p\" a=\"&lt;&quot;&apos;&amp;\"><e xmlns=\"\"/>x&lt;&gt;&amp;\"<!--c--><?t d?></p:r>");
  // An attribute on its own is written without a leading space, with the same escapes as inside a
  // tag.
  EXPECT_EQ(xml::serialize((*result)->root().first_child().attribute_at(0)), "a=\"&lt;&quot;&apos;&amp;\"");
}

}  // namespace
