// Compiling sequence constructors: each stylesheet element in a template body becomes an
// instruction object with its expressions compiled in the element's static context.
#include <algorithm>
#include <set>

#include "xslt/lexical.h"
#include "xslt/attribute_check.h"
#include "xslt/compiler.h"

namespace xslt {

using common::Status;
using xml::Node;
using xml::NodeKind;

// Asked of every child of every sequence constructor: by interned name.
bool is_instruction_part(const Node& c) {
  // Text and comments are not parts of an instruction, and leaving early also avoids looking up
  // the name of a node that is not an element.
  if (!c.is(NodeKind::Element)) return false;
  const xml::NamePool& pool = xml::name_pool();
  // The names are interned once, on the first call; after that each check compares integers and
  // not strings.
  static const xml::StrId kXslt = xml::name_pool().intern(xml::kXsltNs);
  static const xml::StrId kSort = xml::name_pool().intern("sort");
  static const xml::StrId kFallback = xml::name_pool().intern("fallback");
  static const xml::StrId kCatch = xml::name_pool().intern("catch");
  xml::NameId name = c.name();
  if (pool.ns_of(name) != kXslt) return false;
  xml::StrId local = pool.local_of(name);
  return local == kSort || local == kFallback || local == kCatch;
}

// Decides whether an element has content that would clash with a select attribute. Whitespace
// text, comments, processing instructions, xsl:param and the parts named by is_instruction_part do
// not count, so an indented xsl:perform-sort with a select attribute and xsl:sort children has no
// content. Any other element counts, even one that a use-when would later exclude.
bool has_content(const Node& element) {
  for (Node c = element.first_child(); c; c = c.next_sibling()) {
    if (c.is(NodeKind::Text) && !whitespace_only(c.value())) return true;
    if (c.is(NodeKind::Element)) {
      if (is_instruction_part(c) || Compiler::is_xsl(c, "param")) continue;
      return true;
    }
  }
  return false;
}

// Flattens a namespace scope into one binding per prefix, as interned ids, and remembers the
// result for each scope object. The scope must not be null. Bindings with an empty URI are kept,
// and result_namespaces filters them out.
const std::vector<std::pair<xml::StrId, xml::StrId>>& Compiler::effective_namespaces(const NamespaceScopePtr& scope) {
  auto [it, inserted] = effective_namespaces_.try_emplace(scope.get());
  if (!inserted) return it->second.second;
  // The cache is keyed by the raw address. Holding the shared pointer in the entry keeps the scope
  // alive, so a new scope cannot get the same address and pick up a stale list.
  it->second.first = scope;
  std::vector<std::pair<std::string_view, std::string_view>> effective;
  for (const auto& b : scope->bindings) {
    // A later binding of a prefix replaces the earlier one but keeps its position: p=u1, q=u2,
    // p=u3 becomes p=u3, q=u2.
    auto found = std::find_if(effective.begin(), effective.end(), [&](const auto& x) { return x.first == b.first; });
    if (found != effective.end()) {
      found->second = b.second;
    } else {
      effective.emplace_back(b.first, b.second);
    }
  }
  xml::NamePool& pool = xml::name_pool();
  std::vector<std::pair<xml::StrId, xml::StrId>>& out = it->second.second;
  out.reserve(effective.size());
  for (const auto& [p, u] : effective) out.emplace_back(pool.intern(p), pool.intern(u));
  return out;
}

common::Result<SequenceConstructor> Compiler::sequence_constructor(const Node& parent, const ElementInfo& info,
                                                                   BodyScope& scope, bool allow_params) {
  SequenceConstructor sc;
  // The variables declared by this body are those added to locals beyond this point; they are cut
  // off again at the end.
  size_t mark = scope.locals.size();
  // True until the first text that is kept or the first element other than xsl:param. While it
  // holds, an xsl:param is skipped without being compiled, because params deals with the leading
  // parameters.
  bool in_params = allow_params;
  for (Node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.is(NodeKind::Text)) {
      // Comments and processing instructions go before whitespace stripping: the text
      // around them is one text node.
      Node after = c.next_sibling();
      bool joins = after && (after.is(NodeKind::Text) || after.is(NodeKind::Comment) ||
                             after.is(NodeKind::ProcessingInstruction));
      // A shortcut that drops plain indentation without copying it. It must not be taken when more
      // nodes join the text: the whitespace may be the start of a longer text such as " " followed
      // by a comment and "x", which has to be kept as " x".
      if (!joins && !info.preserve_space && whitespace_only(c.value())) continue;  // the usual indentation
      std::string value(c.value());
      for (Node n = c.next_sibling(); n && (n.is(NodeKind::Text) || n.is(NodeKind::Comment) ||
                                            n.is(NodeKind::ProcessingInstruction));
           n = n.next_sibling()) {
        if (n.is(NodeKind::Text)) value += n.value();
        // Moves the outer loop along with the merged nodes, so that they are not visited again.
        // For "a", a comment and "b", value becomes "ab", c ends on the last text node, and the
        // loop goes on with whatever follows it.
        c = n;
      }
      // The same test again, now on the merged text: two runs of whitespace around a comment are
      // still only whitespace. Because this comes before in_params is cleared, indentation between
      // parameters does not end the parameter section.
      if (!info.preserve_space && whitespace_only(value)) continue;
      in_params = false;
      // Text without braces has nothing to evaluate, so it becomes a LiteralText even when
      // expand-text is on.
      if (info.expand_text && value.find_first_of("{}") != std::string::npos) {
        Avt avt_value;
        if (Status compiled = avt(value, info, &scope, avt_value); !compiled)
          return error(parent, compiled.error().code, compiled.error().message);
        sc.instructions.push_back(std::make_unique<TextValueTemplate>(std::move(avt_value)));
        continue;
      }
      auto text = std::make_unique<LiteralText>();
      text->text = std::move(value);
      sc.instructions.push_back(std::move(text));
      continue;
    }
    if (!c.is(NodeKind::Element)) continue;
    // xsl:param, then the parts of instructions (is_instruction_part), by interned name:
    // every element of every body passes here.
    static const xml::StrId kParam = xml::name_pool().intern("param");
    static const xml::StrId kSort = xml::name_pool().intern("sort");
    static const xml::StrId kFallback = xml::name_pool().intern("fallback");
    static const xml::StrId kCatch = xml::name_pool().intern("catch");
    const xml::NamePool& pool = xml::name_pool();
    const bool xsl = pool.ns_of(c.name()) == xslt_ns();
    const xml::StrId local = pool.local_of(c.name());
    if (xsl && local == kParam) {
      if (!in_params) return error(c, "XTSE0010", "xsl:param is not allowed here");
      continue;
    }
    // Any other element ends the parameter section, so an xsl:param after it is an error.
    in_params = false;
    // These belong to the enclosing instruction, which reads them itself: sort_keys the sorts, the
    // xsl:try builder the catches. Compiling them here would turn them into instructions of the
    // body.
    if (xsl && (local == kSort || local == kFallback || local == kCatch)) continue;
    ElementInfo storage;
    const ElementInfo& ci = info_for(c, info, storage);
    // The test needs the element's own context, so it follows info_for. It comes before
    // compilation so that an excluded element may contain things this processor would reject.
    TRY_ASSIGN(bool excluded, excluded_by_use_when(c, ci));
    if (excluded) continue;
    common::Result<InstructionPtr> inst = instruction(c, ci, scope);
    // Adds the position of the child to the error, since errors from deeper calls may not carry
    // one.
    if (!inst) return common::locate(std::move(inst).error(), SourceOrigin::of(c).location());
    if (*inst) {
      (*inst)->origin = SourceOrigin::of(c);
      sc.instructions.push_back(std::move(*inst));
    }
  }
  // Ends the scope of the variables declared in this body. next_slot is left as it is, so a
  // sibling body compiled later does not reuse their slots.
  scope.locals.resize(mark);
  return sc;
}

// Compiles the value of a variable, a parameter default or an xsl:with-param. There are three
// outcomes: an expression in select, a body with has_body set, or neither. The third leaves the
// default value to whoever uses the result, which is why has_body is recorded and not derived from
// an empty body.
common::Result<ValueSource> Compiler::value_source(const Node& element, const ElementInfo& info, BodyScope& scope) {
  ValueSource v;
  v.base_uri = info.base_uri();
  if (auto as = attr(element, "as")) {
    TRY_ASSIGN(xpath::SequenceType st, sequence_type(*as, info));
    v.as = st;
  }
  auto select = attr(element, "select");
  bool content = has_content(element);
  if (select) {
    // Having both is XTSE0620 here, while select_or_body reports XTSE0010 for the same clash on
    // other instructions.
    if (content) return error(element, "XTSE0620", "both a select attribute and content");
    TRY_ASSIGN(xpath::Expression e, expression(*select, info, &scope));
    v.select = std::move(e);
  } else if (content) {
    TRY_ASSIGN(v.body, sequence_constructor(element, info, scope));
    v.has_body = true;
  }
  return v;
}

// Reads the leading xsl:param children and binds them in scope.locals. The bindings are left in
// place on return, so the body must be compiled afterwards with the same scope to see them.
// sequence_constructor then has to be called with allow_params, or it would reject the same
// elements.
common::Result<std::vector<TemplateParam>> Compiler::params(const Node& parent, const ElementInfo& info,
                                                            BodyScope& scope, bool function_params) {
  std::vector<TemplateParam> out;
  for (Node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.is(NodeKind::Text) && whitespace_only(c.value())) continue;
    if (!is_xsl(c, "param")) {
      // The first other element or non-blank text ends the parameters. Comments and processing
      // instructions between them do not.
      if (c.is(NodeKind::Element) || c.is(NodeKind::Text)) break;
      continue;
    }
    ElementInfo ci = info_for(c, info);
    if (!ci.future) TRY(check_xslt_attributes(c));
    TemplateParam p;
    auto name = attr(c, "name");
    if (!name) return error(c, "XTSE0010", "xsl:param needs name");
    TRY_ASSIGN(p.name, qname(*name, ci, false));
    // The list is short, so a linear search is enough. It runs before the new parameter is added,
    // which keeps a parameter from clashing with itself.
    for (const TemplateParam& q : out) {
      if (q.name == p.name) return error(c, "XTSE0580", "two parameters named '" + std::string(*name) + "'");
    }
    // The arguments of a function are always supplied by the call, so select and content are
    // errors, and required and tunnel are not looked at.
    if (function_params) {
      if (attr(c, "select") || has_content(c)) return error(c, "XTSE0760", "a function parameter has no default");
      if (auto as = attr(c, "as")) {
        TRY_ASSIGN(xpath::SequenceType st, sequence_type(*as, ci));
        p.value.as = st;
      }
    } else {
      TRY_ASSIGN(p.value, value_source(c, ci, scope));
      p.required = trim_whitespace(attr(c, "required").value_or("no")) == "yes";
      p.tunnel = trim_whitespace(attr(c, "tunnel").value_or("no")) == "yes";
    }
    // The slot is taken after the default has been compiled, so a default can refer to earlier
    // parameters but not to its own or later ones. Slots may have gaps: if a takes slot 0 and the
    // default of b declares a variable in slot 1, b gets slot 2.
    p.slot = scope.next_slot++;
    scope.locals.emplace_back(p.name, p.slot);
    out.push_back(std::move(p));
  }
  return out;
}

// Compiles the arguments of a call. The values are compiled in the caller's scope and the names
// are not bound there, so one xsl:with-param cannot refer to another. Names must be unique across
// tunnel and ordinary parameters together.
common::Result<std::vector<WithParam>> Compiler::with_params(const Node& parent, const ElementInfo& info,
                                                             BodyScope& scope) {
  std::vector<WithParam> out;
  for (Node c = parent.first_child(); c; c = c.next_sibling()) {
    if (!is_xsl(c, "with-param")) continue;
    ElementInfo ci = info_for(c, info);
    if (!ci.future) TRY(check_xslt_attributes(c));
    WithParam w;
    auto name = attr(c, "name");
    if (!name) return error(c, "XTSE0010", "xsl:with-param needs name");
    TRY_ASSIGN(w.name, qname(*name, ci, false));
    for (const WithParam& q : out) {
      if (q.name == w.name) return error(c, "XTSE0670", "two parameters named '" + std::string(*name) + "'");
    }
    w.tunnel = trim_whitespace(attr(c, "tunnel").value_or("no")) == "yes";
    TRY_ASSIGN(w.value, value_source(c, ci, scope));
    out.push_back(std::move(w));
  }
  return out;
}

// Returns the keys in document order, which is their order of significance: the first is the major
// key. Without any xsl:sort the list is empty and no error is raised; xsl:perform-sort, which
// needs a key, checks for that itself.
common::Result<std::vector<SortKey>> Compiler::sort_keys(const Node& parent, const ElementInfo& info,
                                                         BodyScope& scope) {
  std::vector<SortKey> out;
  for (Node c = parent.first_child(); c; c = c.next_sibling()) {
    if (!is_xsl(c, "sort")) continue;
    ElementInfo ci = info_for(c, info);
    if (!ci.future) TRY(check_xslt_attributes(c));
    SortKey k;
    auto select = attr(c, "select");
    if (select) {
      if (has_content(c)) return error(c, "XTSE1015", "xsl:sort has both select and content");
      TRY_ASSIGN(xpath::Expression e, expression(*select, ci, &scope));
      k.select = std::move(e);
    } else if (has_content(c)) {
      TRY_ASSIGN(k.body, sequence_constructor(c, ci, scope));
    } else {
      // An xsl:sort with neither select nor content sorts by the item itself, so it is compiled as
      // if select="." had been written.
      TRY_ASSIGN(xpath::Expression e, expression(".", ci, &scope));
      k.select = std::move(e);
    }
    // InstructionSite::opt_avt would read from the parent instruction. This version reads the
    // attribute from the xsl:sort and uses its context.
    auto opt_avt = [&](const char* name, std::optional<Avt>& into) -> Status {
      if (auto v = attr(c, name)) {
        Avt a;
        TRY(avt(*v, ci, &scope, a));
        into = std::move(a);
      }
      return Status::success();
    };
    TRY(opt_avt("order", k.order));
    TRY(opt_avt("data-type", k.data_type));
    TRY(opt_avt("case-order", k.case_order));
    TRY(opt_avt("lang", k.lang));
    TRY(opt_avt("collation", k.collation));
    // Backwards compatibility is taken from the xsl:sort and not from its parent, since a version
    // attribute may stand on either.
    k.first_item_only = ci.backwards;
    out.push_back(std::move(k));
  }
  return out;
}

// Resolves a whitespace-separated list of names, or gives an empty result if the attribute is
// missing. The sets must already be in out_.attribute_sets, and the result borrows them by raw
// pointer, so that map has to keep them alive as long as the instructions.
common::Result<UseAttributeSets> Compiler::use_attribute_sets(std::optional<std::string_view> names,
                                                              const Node& element, const ElementInfo& info) {
  UseAttributeSets u;
  if (!names) return u;
  std::string_view list = *names;
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && common::is_xml_whitespace(list[i])) ++i;
    size_t start = i;
    while (i < list.size() && !common::is_xml_whitespace(list[i])) ++i;
    // Reached when only trailing whitespace is left. For " a  b " the names start at 1 and 4; the
    // third round skips to the end at 6, finds start equal to i and stops.
    if (i == start) break;
    TRY_ASSIGN(xml::NameId name, qname(list.substr(start, i - start), info, false));
    auto it = out_.attribute_sets.find(name);
    if (it == out_.attribute_sets.end()) {
      return error(element, "XTSE0710", "no attribute set named '" + std::string(list.substr(start, i - start)) + "'");
    }
    u.names.push_back(name);
    u.sets.push_back(it->second.get());
  }
  return u;
}

// ---------------------------------------------------------------- one instruction

common::Result<std::string_view> InstructionSite::need(const char* name) const {
  // Only a missing attribute is an error here. The value is handed on unchecked, and whoever
  // parses it reports what is wrong with it.
  auto v = Compiler::attr(element, name);
  if (!v) {
    return Compiler::error(element, "XTSE0010",
                           "xsl:" + std::string(element.local_name()) + " needs the " + name + " attribute");
  }
  return *v;
}

// Compiles against the locals bound so far, so the time of the call decides which variables the
// expression can see. A failure keeps its code and message but is reported at the instruction
// element.
common::Result<xpath::Expression> InstructionSite::expr(std::string_view text) const {
  common::Result<xpath::Expression> r = compiler.expression(text, info, &scope);
  if (!r) return Compiler::error(element, r.error().code, r.error().message);
  return r;
}

common::Result<xpath::Pattern> InstructionSite::pattern(std::string_view text) const {
  common::Result<xpath::Pattern> p = compiler.pattern(text, info, &scope);
  if (!p) return Compiler::error(element, p.error().code, p.error().message);
  return p;
}

common::Status InstructionSite::avt(std::string_view text, Avt& into) const {
  if (Status a = compiler.avt(text, info, &scope, into); !a) return Compiler::error(element, a.error().code, a.error().message);
  return Status::success();
}

Status InstructionSite::opt_expr(const char* name, std::optional<xpath::Expression>& into) const {
  if (auto v = Compiler::attr(element, name)) {
    TRY_ASSIGN(xpath::Expression x, expr(*v));
    // The target is assigned only after the expression has compiled. A missing attribute leaves it
    // as it was, which is how builders tell an absent attribute from a present one.
    into = std::move(x);
  }
  return Status::success();
}

Status InstructionSite::opt_avt(const char* name, std::optional<Avt>& into) const {
  if (auto v = Compiler::attr(element, name)) {
    Avt a;
    TRY(avt(*v, a));
    into = std::move(a);
  }
  return Status::success();
}

// The same as the overload for std::optional, which one is used being decided by the type of the
// field. Here an absent attribute costs one null pointer and not the room for a whole Avt.
Status InstructionSite::opt_avt(const char* name, std::unique_ptr<Avt>& into) const {
  if (auto v = Compiler::attr(element, name)) {
    auto a = std::make_unique<Avt>();
    TRY(avt(*v, *a));
    into = std::move(a);
  }
  return Status::success();
}

common::Result<SequenceConstructor> InstructionSite::body() const {
  return compiler.sequence_constructor(element, info, scope);
}

// For instructions whose value comes from either select or content. The select argument must be
// empty on entry, because opt_expr leaves it alone when there is no attribute. With neither given,
// the body is compiled to whatever the element holds, possibly nothing.
Status InstructionSite::select_or_body(std::optional<xpath::Expression>& select, SequenceConstructor& content) const {
  TRY(opt_expr("select", select));
  if (select && has_content(element)) return Compiler::error(element, "XTSE0010", "both a select attribute and content");
  if (!select) {
    TRY_ASSIGN(content, body());
  }
  return Status::success();
}

const Template* Compiler::named_template(xml::NameId name) const {
  auto it = out_.named_templates.find(name);
  return it == out_.named_templates.end() ? nullptr : it->second;
}

// The one place every instruction of every body is compiled.
common::Result<InstructionPtr> Compiler::instruction(const Node& e, const ElementInfo& info, BodyScope& scope) {
  InstructionSite site{*this, e, info, scope};
  if (!in_xslt_namespace(e)) {
    // An element outside the XSLT namespace is an extension instruction only if its namespace has
    // been declared as one; otherwise it is a literal result element. This has to be asked first,
    // or a declared extension would be copied to the output.
    if (ElementInfo::lists(info.extension_uris, e.namespace_uri())) {
      return extension_instruction(site);
    }
    return literal_result_element(site);
  }
  // In the future case, attributes unknown to this processor are let through, since a later
  // version of XSLT may define them.
  if (!info.future) TRY(check_xslt_attributes(e));
  if (InstructionBuilder build = find_instruction_builder(e.name())) return build(site);
  return unknown_instruction(site);
}

common::Result<InstructionPtr> Compiler::extension_instruction(InstructionSite& site) {
  // An extension instruction we do not know: its fallbacks stand in for it.
  const Node& e = site.element;
  bool any = false;
  SequenceConstructor fallbacks;
  for (Node c = e.first_child(); c; c = c.next_sibling()) {
    if (is_xsl(c, "fallback")) {
      // Each fallback is compiled as a body of its own, so its variables are hidden from the next
      // one. They can still be joined into one sequence, because slots are not reused and
      // therefore do not collide.
      TRY_ASSIGN(SequenceConstructor fb, sequence_constructor(c, info_for(c, site.info), site.scope));
      for (auto& i : fb.instructions) fallbacks.instructions.push_back(std::move(i));
      any = true;
    }
  }
  if (!any) {
    // Without a fallback the compilation still succeeds and the error is raised when the
    // instruction runs. A stylesheet that never reaches the element works, unlike with an unknown
    // xsl: element, which unknown_instruction rejects at once.
    auto fail = std::make_unique<FailInstr>();
    fail->code = "XTDE1450";
    fail->message = "unknown extension instruction <" + e.qualified_name() + ">";
    return InstructionPtr(std::move(fail));
  }
  // A ChooseInstr without whens goes straight to its otherwise branch, so it serves as a plain
  // wrapper that returns several instructions as one.
  auto choose = std::make_unique<ChooseInstr>();
  choose->otherwise = std::move(fallbacks);
  return InstructionPtr(std::move(choose));
}

// Works out the namespace nodes of a literal result element and shares one list among elements
// with the same scope, exclusions and aliases. The returned reference points into a vector that a
// later call may enlarge, so the shared pointer should be copied at once, as
// literal_result_element does.
const std::shared_ptr<const std::vector<std::pair<xml::StrId, xml::StrId>>>& Compiler::result_namespaces(
    const ElementInfo& info) {
  std::vector<ResultNamespaces>& known = result_namespaces_[info.namespaces.get()];
  for (const ResultNamespaces& r : known) {
    // The scope alone does not settle the list. When aliases change, alias_generation_ no longer
    // matches, so a new list is built beside the old ones.
    if (r.excluded == info.excluded_uris && r.alias_generation == alias_generation_) return r.nodes;
  }
  // The entry holds the scope pointer as well, which keeps the address used as the map key from
  // being reused by another scope.
  ResultNamespaces r{info.namespaces, info.excluded_uris, alias_generation_, {}};
  std::vector<std::pair<xml::StrId, xml::StrId>> nodes;
  xml::NamePool& pool = xml::name_pool();
  for (const auto& [p_id, u_id] : effective_namespaces(info.namespaces)) {
    std::string_view p = pool.str(p_id);
    std::string_view u = pool.str(u_id);
    // These tests look at the URI as written in the stylesheet, before aliasing. A prefix bound to
    // "urn:a" and aliased to the XSLT namespace passes them and comes out with the XSLT URI, which
    // is what a stylesheet that writes stylesheets needs.
    if (u.empty() || p == "xml" || u == xml::kXsltNs) continue;
    if (ElementInfo::lists(info.excluded_uris, u)) continue;
    auto [ap, au] = alias(p_id, u_id);
    nodes.emplace_back(ap, au);
  }
  r.nodes = std::make_shared<const std::vector<std::pair<xml::StrId, xml::StrId>>>(std::move(nodes));
  known.push_back(std::move(r));
  return known.back().nodes;
}

common::Result<InstructionPtr> Compiler::literal_result_element(InstructionSite& site) {
  const Node& e = site.element;
  const ElementInfo& info = site.info;
  auto lre = std::make_unique<LiteralResultElement>();
  xml::NamePool& pool = xml::name_pool();
  // xsl:namespace-alias may replace both prefix and URI, while the local name stays the same.
  auto [prefix, uri_id] = alias(e.prefix_id(), pool.ns_of(e.name()));
  lre->prefix = prefix;
  lre->name = pool.name(uri_id, pool.local_of(e.name()));
  lre->namespaces = result_namespaces(info);
  for (uint32_t i = 0; i < e.attribute_count(); ++i) {
    Node a = e.attribute_at(i);
    if (in_xslt_namespace(a)) {
      // Only the standard attributes may sit in the XSLT namespace on a result element.
      static const std::set<std::string_view> kStandard = {
          "version",         "exclude-result-prefixes", "extension-element-prefixes", "xpath-default-namespace",
          "default-collation", "use-attribute-sets",    "type",                       "validation",
          "inherit-namespaces", "use-when",             "expand-text",                "default-mode",
          "default-validation"};
      if (!info.future && !kStandard.count(a.local_name())) {
        return error(e, "XTSE0805", "no attribute " + a.qualified_name() + " on a literal result element");
      }
      if (!info.future && (a.local_name() == "exclude-result-prefixes" || a.local_name() == "extension-element-prefixes")) {
        TRY(check_prefix_list(e, a.value(), a.local_name() == "extension-element-prefixes"));
      }
      // Attributes in the XSLT namespace are directions to the processor, so they are not copied
      // to the result.
      continue;
    }
    LiteralAttribute la;
    auto [ap, au] = alias(a.prefix_id(), pool.ns_of(a.name()));
    // An attribute in no namespace must not carry a prefix, so the one alias returned is dropped
    // when the URI id is 0.
    la.prefix = au == 0 ? 0 : ap;
    la.name = pool.name(au, pool.local_of(a.name()));
    TRY(site.avt(a.value(), la.value));
    lre->attributes.push_back(std::move(la));
  }
  // On a result element the attribute has to be in the XSLT namespace, hence xsl_attr; the
  // builders for xsl:element and xsl:copy read the plain one with attr.
  TRY_ASSIGN(lre->attribute_sets, use_attribute_sets(xsl_attr(e, "use-attribute-sets"), e, info));
  TRY_ASSIGN(lre->body, site.body());
  return InstructionPtr(std::move(lre));
}

// Handles an element in the XSLT namespace that has no builder, and also xsl:try outside
// forwards-compatible mode. If xsl:fallback children may stand in, all of them are joined in
// document order and run as one body.
common::Result<InstructionPtr> Compiler::unknown_instruction(InstructionSite& site) {
  const Node& e = site.element;
  // Fallbacks stand in only in forwards-compatible mode; otherwise the element is an error.
  if (!site.info.forwards) return error(e, "XTSE0010", "unknown instruction xsl:" + std::string(e.local_name()));
  SequenceConstructor fallbacks;
  bool any = false;
  for (Node c = e.first_child(); c; c = c.next_sibling()) {
    if (is_xsl(c, "fallback")) {
      TRY_ASSIGN(SequenceConstructor fb, sequence_constructor(c, info_for(c, site.info), site.scope));
      for (auto& i : fb.instructions) fallbacks.instructions.push_back(std::move(i));
      any = true;
    }
  }
  // Like the reference processor, an unknown instruction without a fallback is a
  // static error even in forwards-compatible mode.
  if (!any) return error(e, "XTSE0010", "unknown instruction xsl:" + std::string(e.local_name()));
  auto choose = std::make_unique<ChooseInstr>();
  choose->otherwise = std::move(fallbacks);
  return InstructionPtr(std::move(choose));
}

}  // namespace xslt
