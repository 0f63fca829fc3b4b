/*
 * Checks the children of one XSLT element against the content its name allows, and returns either
 * success or a static error naming that element. check_xslt_content turns the interned local name
 * into a Rule through a table built on first use, then runs the check for that rule; names without
 * a rule pass. The checks look at direct children only, so a whole tree is covered only if the
 * caller passes in its elements one by one. Apart from the interned ids and the table, no state is
 * kept between calls.
 */
#include "xslt/content_check.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/whitespace.h"
#include "xml/name_pool.h"
#include "xslt/lexical.h"

namespace xslt {
namespace {

using Names = std::initializer_list<std::string_view>;

bool in(Names names, std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); }

bool is_xslt(const xml::Node& n) {
  static const xml::StrId kXslt = xml::name_pool().intern(xml::kXsltNs);
  return n.is(xml::NodeKind::Element) && xml::name_pool().ns_of(n.name()) == kXslt;
}

// Reads the attribute on this element alone; a value set on an ancestor does not count here.
bool preserves_space(const xml::Node& element) {
  static const xml::NameId kXmlSpace = xml::name_pool().name(xml::kXmlNs, "space");
  xml::Node a = element.attribute(kXmlSpace);
  return a && a.value() == "preserve";
}

common::Error fail(const char* code, const xml::Node& element, const std::string& what) {
  return common::make_error(code, "xsl:" + std::string(element.local_name()) + ": " + what);
}

// Elements that may hold nothing but comments and processing instructions (and
// xsl:fallback where XSLT 3.0 allows one).
common::Status check_empty(const xml::Node& e, bool fallback_allowed) {
  for (xml::Node c = e.first_child(); c; c = c.next_sibling()) {
    // Whitespace between the tags is tolerated as layout, but under xml:space="preserve" it is
    // real content, so even a single newline then makes the element non-empty.
    if (c.is(xml::NodeKind::Text) && (!whitespace_only(c.value()) || preserves_space(e))) {
      return fail("XTSE0260", e, "must be empty");
    }
    if (c.is(xml::NodeKind::Element) && !(fallback_allowed && is_xslt(c) && c.local_name() == "fallback")) {
      return fail("XTSE0260", e, "must be empty");
    }
  }
  return common::Status::success();
}

// Elements whose content is only some XSLT elements.
common::Status check_only(const xml::Node& e, Names allowed) {
  for (xml::Node c = e.first_child(); c; c = c.next_sibling()) {
    if (c.is(xml::NodeKind::Text) && !whitespace_only(c.value())) return fail("XTSE0010", e, "text not allowed here");
    if (!c.is(xml::NodeKind::Element)) continue;
    if (!is_xslt(c) || !in(allowed, c.local_name())) {
      return fail("XTSE0010", e, "<" + c.qualified_name() + "> not allowed here");
    }
  }
  return common::Status::success();
}

// Elements where the named XSLT children must precede all other content.
common::Status check_first(const xml::Node& e, std::string_view first) {
  // Set once anything but a leading child has appeared. For "sort", the children sort, sort,
  // value-of pass, while sort, value-of, sort fail at the third child.
  bool other_seen = false;
  for (xml::Node c = e.first_child(); c; c = c.next_sibling()) {
    if (c.is(xml::NodeKind::Text)) {
      other_seen |= !whitespace_only(c.value());
    } else if (c.is(xml::NodeKind::Element)) {
      bool is_first_kind = is_xslt(c) && c.local_name() == first;
      if (is_first_kind && other_seen) return fail("XTSE0010", e, "xsl:" + std::string(first) + " must come first");
      other_seen |= !is_first_kind;
    }
  }
  return common::Status::success();
}

common::Status check_choose(const xml::Node& e) {
  // Has to run first: once it succeeds, any element child is a when or an otherwise, so the loop
  // below can tell them apart by local name without looking at the namespace.
  TRY(check_only(e, {"when", "otherwise"}));
  bool when = false, otherwise = false;
  for (xml::Node c = e.first_child(); c; c = c.next_sibling()) {
    if (!c.is(xml::NodeKind::Element)) continue;
    // This refuses a second xsl:otherwise as well as an xsl:when that follows one.
    if (otherwise) return fail("XTSE0010", e, "xsl:otherwise must come last");
    if (c.local_name() == "when") when = true;
    else otherwise = true;
  }
  if (!when) return fail("XTSE0010", e, "needs at least one xsl:when");
  return common::Status::success();
}

}  // namespace

namespace {

// What check_xslt_content does with an element, by the interned local name: every XSLT
// element of a stylesheet comes here, and comparing its name with each case's costs more
// than the check.
enum class Rule : uint8_t {
  None, Empty, EmptyOrFallback, ApplyTemplates, WithParam, NextMatch, AttributeSet, Choose, SortFirst, ParamFirst,
};

// The table is indexed directly by interned id, so a lookup costs one bounds test and one load. A
// static local is initialised once, even when several threads arrive together.
Rule rule_for(xml::StrId local) {
  static const std::vector<Rule> rules = [] {
    std::vector<Rule> table;
    auto set = [&](std::string_view name, Rule rule) {
      xml::StrId id = xml::name_pool().intern(name);
      // Ids come from the shared pool and may lie far apart: storing id 120 in a table of 80
      // entries grows it to 121, with the gap filled by None.
      if (id >= table.size()) table.resize(id + 1, Rule::None);
      table[id] = rule;
    };
    for (std::string_view n : {"include", "import", "strip-space", "preserve-space", "output", "namespace-alias",
                               "decimal-format"}) {
      set(n, Rule::Empty);
    }
    set("copy-of", Rule::EmptyOrFallback);
    set("apply-templates", Rule::ApplyTemplates);
    set("call-template", Rule::WithParam);
    set("apply-imports", Rule::WithParam);
    set("next-match", Rule::NextMatch);
    set("attribute-set", Rule::AttributeSet);
    set("choose", Rule::Choose);
    for (std::string_view n : {"for-each", "for-each-group", "perform-sort"}) set(n, Rule::SortFirst);
    set("template", Rule::ParamFirst);
    set("function", Rule::ParamFirst);
    return table;
  }();
  // A name interned after the table was built can have an id past its end, which means that it has
  // no rule.
  return local < rules.size() ? rules[local] : Rule::None;
}

}  // namespace

common::Status check_xslt_content(const xml::Node& e) {
  // Only the local part is looked up, so the caller must already know that the element is in the
  // XSLT namespace.
  switch (rule_for(xml::name_pool().local_of(e.name()))) {
    case Rule::None: return common::Status::success();
    case Rule::Empty: return check_empty(e, false);
    case Rule::EmptyOrFallback: return check_empty(e, true);
    case Rule::ApplyTemplates: return check_only(e, {"sort", "with-param"});
    case Rule::WithParam: return check_only(e, {"with-param"});
    case Rule::NextMatch: return check_only(e, {"with-param", "fallback"});
    case Rule::AttributeSet: return check_only(e, {"attribute"});
    case Rule::Choose: return check_choose(e);
    case Rule::SortFirst: return check_first(e, "sort");
    case Rule::ParamFirst:
      // check_first accepts any other element after the parameters, so a direct xsl:sort child
      // needs the separate loop below.
      TRY(check_first(e, "param"));
      for (xml::Node c = e.first_child(); c; c = c.next_sibling()) {
        if (is_xslt(c) && c.local_name() == "sort") return fail("XTSE0010", e, "xsl:sort not allowed here");
      }
      return common::Status::success();
  }
  return common::Status::success();
}

}  // namespace xslt
