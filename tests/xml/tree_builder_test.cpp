// Trees built node by node, as the XSLT engine builds result and temporary trees.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xml/loader.h"
#include "xml/serializer.h"
#include "xml/tree_builder.h"

namespace {

using xml::Node;
using xml::NodeKind;

// Names are interned in the one pool that xml::name_pool() returns, which the parser and the
// builder also use, so a name made here can be compared with names in parsed trees.
xml::NameId name(std::string_view ns, std::string_view local) { return xml::name_pool().name(ns, local); }
// Prefixes and namespace URIs are handed to the builder as string ids. The plain 0 passed as a
// prefix in these tests is the id of the empty string, meaning no prefix.
xml::StrId str(std::string_view s) { return xml::name_pool().intern(s); }

// Checks the links every record must keep, for every node of a tree.
void expect_consistent(const xml::Document& doc) {
  // Walks the records by index rather than by axis, so attribute records, which no child or
  // sibling step reaches, are checked too.
  for (uint32_t i = 0; i < doc.size(); ++i) {
    SCOPED_TRACE(i);
    Node n(&doc, i);
    const xml::NodeRecord& r = doc.record(i);
    // The end index is exclusive: a node with nothing below it at index i ends at i + 1, so end
    // can never equal i.
    EXPECT_GT(r.end, i);
    EXPECT_LE(r.end, doc.size());
    // A root's parent is kNoNode, which is a marker and not an index, so it must not reach
    // doc.record().
    if (r.parent != xml::kNoNode) {
      EXPECT_LE(r.end, doc.record(r.parent).end);
    }
    if (Node next = n.next_sibling()) {
      EXPECT_EQ(next.previous_sibling(), n);
      EXPECT_EQ(next.index(), r.end);  // the next sibling starts where this subtree ends
    }
    if (Node child = n.first_child()) {
      // Attributes are stored directly after their element, before its children. For a parentless
      // r with two attributes and a text, r is 0, the attributes are 1 and 2, and the text is 0 +
      // 1 + 2 = 3.
      EXPECT_EQ(child.index(), i + 1 + r.attr_count);
    }
  }
}

// Adjacent text calls form one node, and another node between them ends the run: "ab" stops at the
// comment, "d" at the element e.
TEST(TreeBuilder, TextIsMergedAndEmptyTextDropped) {
  xml::TreeBuilder b;
  b.start_document();
  b.start_element(name("", "r"), 0);
  b.text("");
  b.text("a");
  b.text("b");
  b.comment("c");
  b.text("d");
  b.start_element(name("", "e"), 0);
  b.end_element();
  // An empty text right after an end tag must neither make a node of its own nor keep "f" and "g"
  // from merging.
  b.text("");
  b.text("f");
  b.text("g");
  b.end_element();
  b.end_document();
  auto doc = b.finish();
  expect_consistent(*doc);
  EXPECT_EQ(xml::serialize(doc->root()), "<r>ab<!--c-->d<e/>fg</r>");
  // The string value of r joins its text nodes in order and leaves the comment's "c" out.
  EXPECT_EQ(doc->root().first_child().string_value(), "abdfg");
  EXPECT_EQ(doc->size(), 7u);  // document, r, "ab", comment, "d", e, "fg"
}

// The element is the root here, with no document node above it. Attributes are accepted until the
// first child arrives, and two with the same local name are distinct when their namespaces differ.
TEST(TreeBuilder, AttributesPrecedeChildren) {
  xml::TreeBuilder b;
  b.start_element(name("", "r"), 0);
  ASSERT_TRUE(b.attribute(name("", "a"), 0, "1"));
  ASSERT_TRUE(b.attribute(name("urn:q", "a"), str("q"), "2"));
  b.namespace_declaration(str("q"), str("urn:q"));
  // The new value takes over the old attribute's place, which is why a="3" still comes before q:a
  // in the serialized form below.
  ASSERT_TRUE(b.attribute(name("", "a"), 0, "3"));  // replaces the first
  EXPECT_TRUE(b.element_open());
  EXPECT_FALSE(b.has_children());
  b.text("t");
  EXPECT_TRUE(b.has_children());
  // The text "t" has closed the list of attributes. The failure comes back as a status, and the
  // element can still be ended and the tree finished normally.
  common::Status late = b.attribute(name("", "z"), 0, "x");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code, "XTDE0410");
  b.end_element();
  auto doc = b.finish();
  expect_consistent(*doc);
  EXPECT_EQ(xml::serialize(doc->root()), "<r xmlns:q=\"urn:q\" a=\"3\" q:a=\"2\">t</r>");
  // Two, not three or four: the replaced attribute left no second record, and the namespace
  // declaration does not count as an attribute.
  EXPECT_EQ(doc->root().attribute_count(), 2u);
}

// Literal values given again from the same address are stored once; the bytes decide,
// not the address, and text next to them still merges.
TEST(TreeBuilder, RepeatedLongAttributeValuesKeepTheirOwnText) {
  std::string buffer(300, 'x');
  // A real copy, made before the buffer is overwritten, so the expected value does not change with
  // it.
  const std::string xs = buffer;
  const std::string ys(300, 'y');
  xml::TreeBuilder b;
  b.start_element(name("", "r"), 0);
  // Rounds 0 and 1 pass the same bytes from one address, round 2 passes new bytes from that
  // address, and round 3 repeats those. A builder that compared addresses alone would give the
  // third element the x's.
  for (int i = 0; i < 4; ++i) {
    if (i == 2) buffer.assign(ys);  // same address, other bytes
    b.start_element(name("", "e"), 0);
    ASSERT_TRUE(b.literal_attribute(name("", "a"), 0, buffer));
    b.text("t");
    b.text("u");
    b.end_element();
  }
  b.end_element();
  auto doc = b.finish();
  expect_consistent(*doc);
  std::vector<std::string> values;
  for (Node e = doc->root().first_child(); e; e = e.next_sibling()) {
    values.emplace_back(e.attribute_at(0).value());
    EXPECT_EQ(e.string_value(), "tu");
  }
  EXPECT_EQ(values, (std::vector<std::string>{xs, xs, ys, ys}));
}

// A literal is stored once for all the nodes that hold it; text merged after it is
// written elsewhere, so neither the literal nor its other holders change.
TEST(TreeBuilder, LiteralsAreSharedAndTextAfterThemStillMerges) {
  const std::string literal = "a literal of some length";
  struct Step {
    const char* before;  // text written before the literal
    const char* after;   // text written after it
  };
  // Plain uses of the literal stand between the changed ones. After "+x" is appended in step 1,
  // step 2 must still read the bare literal; "pre-" covers a literal that is itself merged into
  // earlier text.
  const std::vector<Step> steps = {{"", ""}, {"", "+x"}, {"", ""}, {"pre-", ""}, {"", "+y"}, {"", ""}};
  xml::TreeBuilder b;
  b.start_element(name("", "r"), 0);
  for (const Step& s : steps) {
    b.start_element(name("", "e"), 0);
    ASSERT_TRUE(b.literal_attribute(name("", "a"), 0, literal));
    b.text(s.before);
    b.literal_text(literal);
    b.text(s.after);
    b.end_element();
  }
  b.end_element();
  auto doc = b.finish();
  expect_consistent(*doc);
  size_t i = 0;
  for (Node e = doc->root().first_child(); e; e = e.next_sibling(), ++i) {
    SCOPED_TRACE(i);
    ASSERT_LT(i, steps.size());
    EXPECT_EQ(e.attribute_at(0).value(), literal);
    EXPECT_EQ(e.string_value(), steps[i].before + literal + steps[i].after);
    EXPECT_FALSE(e.first_child().next_sibling());  // one merged text node
  }
  // Without this, a tree with too few elements would end the loop early and pass.
  EXPECT_EQ(i, steps.size());
}

// The code differs from the late attribute's XTDE0410: here the open node is a document, which can
// have no attributes at all.
TEST(TreeBuilder, AttributeOnDocumentNodeFails) {
  xml::TreeBuilder b;
  b.start_document();
  common::Status status = b.attribute(name("", "a"), 0, "1");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code, "XTDE0420");
}

// Whatever is built first with nothing open becomes the root itself, without a document node
// around it. Building nothing still yields a document, an empty one.
TEST(TreeBuilder, ParentlessRoots) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*build)(xml::TreeBuilder&);
    NodeKind kind;
    const char* serialized;
  };
  const Case cases[] = {
      {"element", [](xml::TreeBuilder& b) { b.start_element(name("", "e"), 0); b.text("x"); b.end_element(); },
       NodeKind::Element, "<e>x</e>"},
      {"attribute", [](xml::TreeBuilder& b) { (void)b.attribute(name("", "a"), 0, "v"); }, NodeKind::Attribute,
       "a=\"v\""},
      {"text", [](xml::TreeBuilder& b) { b.text("x"); b.text("y"); }, NodeKind::Text, "xy"},
      {"comment", [](xml::TreeBuilder& b) { b.comment("c"); }, NodeKind::Comment, "<!--c-->"},
      {"namespace", [](xml::TreeBuilder& b) { b.namespace_node(str("p"), "urn:p"); }, NodeKind::Namespace,
       " xmlns:p=\"urn:p\""},
      {"nothing", [](xml::TreeBuilder&) {}, NodeKind::Document, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xml::TreeBuilder b;
    c.build(b);
    auto doc = b.finish();
    Node root = doc->root();
    EXPECT_EQ(root.kind(), c.kind);
    EXPECT_FALSE(root.parent());
    // The root's subtree has to cover the whole record array, so no stray record may follow it,
    // such as a second text node for "y".
    EXPECT_EQ(root.subtree_end(), doc->size());
    EXPECT_EQ(xml::serialize(root), c.serialized);
  }
}

TEST(TreeBuilder, FinishClosesOpenNodesAndStartsAfresh) {
  xml::TreeBuilder b;
  b.set_document_uri("urn:first");
  b.start_document();
  b.start_element(name("", "a"), 0);
  b.start_element(name("", "b"), 0);
  // The document node is open as well but is not counted: the two are a and b.
  EXPECT_EQ(b.depth(), 2u);
  auto first = b.finish();
  expect_consistent(*first);
  EXPECT_EQ(first->document_uri(), "urn:first");
  EXPECT_EQ(xml::serialize(first->root()), "<a><b/></a>");
  EXPECT_EQ(b.depth(), 0u);
  b.text("again");
  auto second = b.finish();
  EXPECT_NE(first, second);
  // The URI set for the first tree belongs to that tree alone and must not carry over to the next
  // one.
  EXPECT_EQ(second->document_uri(), "");
  EXPECT_LT(first->serial(), second->serial());
}

TEST(TreeBuilder, CopiedElementsStandAlone) {
  auto source = xml::parse_string(
      "<a:top xmlns:a='urn:a' xmlns:b='urn:b'><mid x='1' b:y='2'>t<!--c--><?p d?><b:leaf xmlns:c='urn:c'/></mid>"
      "</a:top>",
      "");
  ASSERT_TRUE(source) << source.error().message;
  // mid points into the tree that source holds, so source must stay as it is until the last copy
  // from mid is made.
  Node mid = (*source)->root().first_child().first_child();

  xml::TreeBuilder b;
  b.start_document();
  b.start_element(name("urn:out", "out"), 0);
  b.namespace_declaration(0, str("urn:out"));
  ASSERT_TRUE(b.copy_node(mid.attribute_at(0)));  // becomes an attribute of the open element
  ASSERT_TRUE(b.copy_node(mid));
  ASSERT_TRUE(b.copy_node(mid.first_child()));
  // The copied mid and "t" are children of out by now, so copying an attribute obeys the same rule
  // as writing one.
  common::Status late = b.copy_node(mid.attribute_at(1));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code, "XTDE0410");
  b.end_element();
  auto doc = b.finish();
  expect_consistent(*doc);

  Node copy = doc->root().first_child().first_child();
  ASSERT_TRUE(copy.is(NodeKind::Element));
  EXPECT_EQ(copy.namespace_uri(), "");
  // Namespaces in scope at the original come along; the output's default namespace is
  // undeclared since the original is in no namespace.
  EXPECT_EQ(copy.lookup_namespace("a"), "urn:a");
  EXPECT_EQ(copy.lookup_namespace("b"), "urn:b");
  EXPECT_EQ(copy.lookup_namespace(""), std::nullopt);
  EXPECT_EQ(xml::serialize(doc->root()),
            "<out xmlns=\"urn:out\" x=\"1\"><mid xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns=\"\" x=\"1\" b:y=\"2\">t"
            "<!--c--><?p d?><b:leaf xmlns:c=\"urn:c\"/></mid>t</out>");
  // The copy is independent of the source.
  source = xml::parse_string("<other/>", "");
  // The assignment above dropped the test's hold on the first tree, so mid may not be used from
  // here on, while copy must still read its own text.
  EXPECT_EQ(copy.string_value(), "t");
}

TEST(TreeBuilder, CopiedDocumentNode) {
  auto source = xml::parse_string("<!--c--><r><s/></r>", "");
  ASSERT_TRUE(source);
  xml::TreeBuilder whole;
  // With nothing open, the copied document node becomes the new root, keeping the comment that
  // precedes r.
  ASSERT_TRUE(whole.copy_node((*source)->root()));
  auto copy = whole.finish();
  EXPECT_TRUE(copy->root().is(NodeKind::Document));
  EXPECT_EQ(xml::serialize(copy->root()), "<!--c--><r><s/></r>");

  xml::TreeBuilder inside;  // into an element: the document's children
  inside.start_element(name("", "w"), 0);
  ASSERT_TRUE(inside.copy_node((*source)->root()));
  inside.end_element();
  EXPECT_EQ(xml::serialize(inside.finish()->root()), "<w><!--c--><r><s/></r></w>");
}

// The tree's element and attribute names, whether parsed, built or copied; nothing
// else counts, and a builder used again starts with none.
TEST(TreeBuilder, KnowsWhichNamesOccur) {
  auto source = xml::parse_string("<r xmlns='urn:s' at='1'><s s='2'><?t x?><deep/></s></r>", "");
  ASSERT_TRUE(source);
  const xml::Document& parsed = **source;
  EXPECT_TRUE(parsed.has_element_named(name("urn:s", "deep")));
  EXPECT_FALSE(parsed.has_element_named(name("", "deep")));
  EXPECT_TRUE(parsed.has_attribute_named(name("", "at")));
  EXPECT_FALSE(parsed.has_element_named(name("", "at")));
  EXPECT_FALSE(parsed.has_attribute_named(name("urn:s", "deep")));

  xml::TreeBuilder b;
  b.start_document();
  b.start_element(name("urn:b", "top"), 0);
  ASSERT_TRUE(b.attribute(name("", "attr"), 0, "v"));
  // Copying a subtree has to record the names found at every depth: s, its attribute, and deep
  // below it.
  ASSERT_TRUE(b.copy_node(parsed.root().first_child().first_child()));  // s (with @s) and deep
  b.processing_instruction(name("", "pi"), "d");
  auto built = b.finish();
  for (const auto& [ns, local] : {std::pair{"urn:b", "top"}, {"urn:s", "s"}, {"urn:s", "deep"}})
    EXPECT_TRUE(built->has_element_named(name(ns, local))) << local;
  // These names are near misses: r was not copied, attr is an attribute, pi and t are processing
  // instruction targets, and never-seen enters the name pool through this very lookup without
  // being in a tree.
  for (const auto& [ns, local] : {std::pair{"urn:s", "r"}, {"", "attr"}, {"", "pi"}, {"", "t"}, {"", "never-seen"}})
    EXPECT_FALSE(built->has_element_named(name(ns, local))) << local;
  EXPECT_TRUE(built->has_attribute_named(name("", "attr")));
  EXPECT_TRUE(built->has_attribute_named(name("", "s")));
  // The attribute at sits on r, the parent of the copied s, so it stays behind.
  EXPECT_FALSE(built->has_attribute_named(name("", "at")));

  b.text("only text");
  EXPECT_FALSE(b.finish()->has_element_named(name("urn:b", "top")));
  ASSERT_TRUE(b.attribute(name("", "alone"), 0, "v"));  // a parentless attribute
  EXPECT_TRUE(b.finish()->has_attribute_named(name("", "alone")));
}

}  // namespace
