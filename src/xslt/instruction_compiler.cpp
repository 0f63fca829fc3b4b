// Compiling sequence constructors: each stylesheet element in a template body becomes an
// instruction object with its expressions compiled in the element's static context.
#include <algorithm>

#include "xslt/lexical.h"
#include "xslt/attribute_check.h"
#include "xslt/compiler.h"

namespace xslt {

using common::Status;
using xml::Node;
using xml::NodeKind;

namespace {

// Children that are instructions (not sort keys, parameters or fallbacks).
bool has_content(const Node& element) {
  for (Node c = element.first_child(); c; c = c.next_sibling()) {
    if (c.is(NodeKind::Text) && !whitespace_only(c.value())) return true;
    if (c.is(NodeKind::Element)) {
      if (Compiler::is_xsl(c, "sort") || Compiler::is_xsl(c, "param") || Compiler::is_xsl(c, "fallback")) continue;
      return true;
    }
  }
  return false;
}

}  // namespace

const std::vector<std::pair<xml::StrId, xml::StrId>>& Compiler::effective_namespaces(const NamespaceScopePtr& scope) {
  auto [it, inserted] = effective_namespaces_.try_emplace(scope.get());
  if (!inserted) return it->second.second;
  it->second.first = scope;
  std::vector<std::pair<std::string_view, std::string_view>> effective;
  for (const auto& b : scope->bindings) {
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
  size_t mark = scope.locals.size();
  bool in_params = allow_params;
  for (Node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.is(NodeKind::Text)) {
      if (!info.preserve_space && whitespace_only(c.value())) continue;
      auto text = std::make_unique<LiteralText>();
      text->text = std::string(c.value());
      sc.instructions.push_back(std::move(text));
      in_params = false;
      continue;
    }
    if (!c.is(NodeKind::Element)) continue;
    if (is_xsl(c, "param")) {
      if (!in_params) return error(c, "XTSE0010", "xsl:param is not allowed here");
      continue;
    }
    in_params = false;
    if (is_xsl(c, "sort") || is_xsl(c, "fallback")) continue;
    ElementInfo ci = info_for(c, info);
    TRY_ASSIGN(bool excluded, excluded_by_use_when(c, ci));
    if (excluded) continue;
    common::Result<InstructionPtr> inst = instruction(c, ci, scope);
    if (!inst) return common::locate(std::move(inst).error(), SourceOrigin::of(c).location());
    if (*inst) {
      (*inst)->origin = SourceOrigin::of(c);
      sc.instructions.push_back(std::move(*inst));
    }
  }
  scope.locals.resize(mark);
  return sc;
}

common::Result<ValueSource> Compiler::value_source(const Node& element, const ElementInfo& info, BodyScope& scope) {
  ValueSource v;
  if (auto as = attr(element, "as")) {
    TRY_ASSIGN(xpath::SequenceType st, sequence_type(*as, info));
    v.as = st;
  }
  auto select = attr(element, "select");
  bool content = has_content(element);
  if (select) {
    if (content) return error(element, "XTSE0620", "both a select attribute and content");
    TRY_ASSIGN(xpath::Expression e, expression(*select, info, &scope));
    v.select = std::move(e);
  } else if (content) {
    TRY_ASSIGN(v.body, sequence_constructor(element, info, scope));
    v.has_body = true;
  }
  return v;
}

common::Result<std::vector<TemplateParam>> Compiler::params(const Node& parent, const ElementInfo& info,
                                                            BodyScope& scope, bool function_params) {
  std::vector<TemplateParam> out;
  for (Node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.is(NodeKind::Text) && whitespace_only(c.value())) continue;
    if (!is_xsl(c, "param")) {
      if (c.is(NodeKind::Element) || c.is(NodeKind::Text)) break;
      continue;
    }
    ElementInfo ci = info_for(c, info);
    if (!ci.forwards) TRY(check_xslt_attributes(c));
    TemplateParam p;
    auto name = attr(c, "name");
    if (!name) return error(c, "XTSE0010", "xsl:param needs name");
    TRY_ASSIGN(p.name, qname(*name, ci, false));
    for (const TemplateParam& q : out) {
      if (q.name == p.name) return error(c, "XTSE0580", "two parameters named '" + std::string(*name) + "'");
    }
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
    p.slot = scope.next_slot++;
    scope.locals.emplace_back(p.name, p.slot);
    out.push_back(std::move(p));
  }
  return out;
}

common::Result<std::vector<WithParam>> Compiler::with_params(const Node& parent, const ElementInfo& info,
                                                             BodyScope& scope) {
  std::vector<WithParam> out;
  for (Node c = parent.first_child(); c; c = c.next_sibling()) {
    if (!is_xsl(c, "with-param")) continue;
    ElementInfo ci = info_for(c, info);
    if (!ci.forwards) TRY(check_xslt_attributes(c));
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

common::Result<std::vector<SortKey>> Compiler::sort_keys(const Node& parent, const ElementInfo& info,
                                                         BodyScope& scope) {
  std::vector<SortKey> out;
  for (Node c = parent.first_child(); c; c = c.next_sibling()) {
    if (!is_xsl(c, "sort")) continue;
    ElementInfo ci = info_for(c, info);
    if (!ci.forwards) TRY(check_xslt_attributes(c));
    SortKey k;
    auto select = attr(c, "select");
    if (select) {
      if (has_content(c)) return error(c, "XTSE1015", "xsl:sort has both select and content");
      TRY_ASSIGN(xpath::Expression e, expression(*select, ci, &scope));
      k.select = std::move(e);
    } else if (has_content(c)) {
      TRY_ASSIGN(k.body, sequence_constructor(c, ci, scope));
    } else {
      TRY_ASSIGN(xpath::Expression e, expression(".", ci, &scope));
      k.select = std::move(e);
    }
    auto opt_avt = [&](const char* name, std::optional<Avt>& into) -> Status {
      if (auto v = attr(c, name)) {
        TRY_ASSIGN(Avt a, avt(*v, ci, &scope));
        into = std::move(a);
      }
      return Status::success();
    };
    TRY(opt_avt("order", k.order));
    TRY(opt_avt("data-type", k.data_type));
    TRY(opt_avt("case-order", k.case_order));
    TRY(opt_avt("lang", k.lang));
    TRY(opt_avt("collation", k.collation));
    k.first_item_only = ci.backwards;
    out.push_back(std::move(k));
  }
  return out;
}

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

common::Result<InstructionPtr> Compiler::instruction(const Node& e, const ElementInfo& info, BodyScope& scope) {
  auto need = [&](const char* name) -> common::Result<std::string_view> {
    auto v = attr(e, name);
    if (!v) return error(e, "XTSE0010", "xsl:" + std::string(e.local_name()) + " needs the " + name + " attribute");
    return *v;
  };
  auto expr = [&](std::string_view text) -> common::Result<xpath::Expression> {
    common::Result<xpath::Expression> r = expression(text, info, &scope);
    if (!r) return error(e, r.error().code, r.error().message);
    return r;
  };
  auto opt_expr = [&](const char* name, std::optional<xpath::Expression>& into) -> Status {
    if (auto v = attr(e, name)) {
      TRY_ASSIGN(xpath::Expression x, expr(*v));
      into = std::move(x);
    }
    return Status::success();
  };
  auto opt_avt = [&](const char* name, std::optional<Avt>& into) -> Status {
    if (auto v = attr(e, name)) {
      common::Result<Avt> a = avt(*v, info, &scope);
      if (!a) return error(e, a.error().code, a.error().message);
      into = std::move(*a);
    }
    return Status::success();
  };
  auto body = [&]() { return sequence_constructor(e, info, scope); };
  auto select_or_body = [&](std::optional<xpath::Expression>& select, SequenceConstructor& content) -> Status {
    TRY(opt_expr("select", select));
    if (select && has_content(e)) return error(e, "XTSE0010", "both a select attribute and content");
    if (!select) {
      TRY_ASSIGN(content, body());
    }
    return Status::success();
  };

  if (e.namespace_uri() != xml::kXsltNs) {
    std::string uri(e.namespace_uri());
    if (std::find(info.extension_uris.begin(), info.extension_uris.end(), uri) != info.extension_uris.end()) {
      // An extension instruction we do not know: its fallbacks stand in for it.
      bool any = false;
      SequenceConstructor fallbacks;
      for (Node c = e.first_child(); c; c = c.next_sibling()) {
        if (is_xsl(c, "fallback")) {
          TRY_ASSIGN(SequenceConstructor fb, sequence_constructor(c, info_for(c, info), scope));
          for (auto& i : fb.instructions) fallbacks.instructions.push_back(std::move(i));
          any = true;
        }
      }
      if (!any) {
        auto fail = std::make_unique<FailInstr>();
        fail->code = "XTDE1450";
        fail->message = "unknown extension instruction <" + e.qualified_name() + ">";
        return InstructionPtr(std::move(fail));
      }
      auto choose = std::make_unique<ChooseInstr>();
      choose->otherwise = std::move(fallbacks);
      return InstructionPtr(std::move(choose));
    }
    // A literal result element.
    auto lre = std::make_unique<LiteralResultElement>();
    xml::NamePool& pool = xml::name_pool();
    auto [prefix, uri_id] = alias(pool.intern(e.prefix()), pool.ns_of(e.name()));
    lre->prefix = prefix;
    lre->name = pool.name(uri_id, pool.local_of(e.name()));
    for (const auto& [p_id, u_id] : effective_namespaces(info.namespaces)) {
      std::string_view p = pool.str(p_id);
      std::string_view u = pool.str(u_id);
      if (u.empty() || p == "xml" || u == xml::kXsltNs) continue;
      if (std::find(info.excluded_uris.begin(), info.excluded_uris.end(), u) != info.excluded_uris.end()) continue;
      auto [ap, au] = alias(p_id, u_id);
      lre->namespaces.emplace_back(ap, au);
    }
    for (uint32_t i = 0; i < e.attribute_count(); ++i) {
      Node a = e.attribute_at(i);
      if (a.namespace_uri() == xml::kXsltNs) continue;
      LiteralAttribute la;
      auto [ap, au] = alias(pool.intern(a.prefix()), pool.ns_of(a.name()));
      la.prefix = au == 0 ? 0 : ap;
      la.name = pool.name(au, pool.local_of(a.name()));
      common::Result<Avt> v = avt(a.value(), info, &scope);
      if (!v) return error(e, v.error().code, v.error().message);
      la.value = std::move(*v);
      lre->attributes.push_back(std::move(la));
    }
    TRY_ASSIGN(lre->attribute_sets, use_attribute_sets(xsl_attr(e, "use-attribute-sets"), e, info));
    TRY_ASSIGN(lre->body, body());
    return InstructionPtr(std::move(lre));
  }

  std::string_view name = e.local_name();
  if (!info.forwards) TRY(check_xslt_attributes(e));
  if (name == "apply-templates") {
    std::string_view select = attr(e, "select").value_or("child::node()");
    TRY_ASSIGN(xpath::Expression x, expr(select));
    auto inst = std::make_unique<ApplyTemplatesInstr>(std::move(x));
    std::string_view m = trim_whitespace(attr(e, "mode").value_or("#default"));
    if (m == "#current") {
      inst->use_current_mode = true;
    } else if (m == "#default") {
      inst->mode = mode(0);
    } else {
      TRY_ASSIGN(xml::NameId mn, qname(m, info, false));
      inst->mode = mode(mn);
    }
    TRY_ASSIGN(inst->sorts, sort_keys(e, info, scope));
    TRY_ASSIGN(inst->params, with_params(e, info, scope));
    for (Node c = e.first_child(); c; c = c.next_sibling()) {
      if (c.is(NodeKind::Element) && !is_xsl(c, "sort") && !is_xsl(c, "with-param")) {
        return error(c, "XTSE0010", "only xsl:sort and xsl:with-param may appear in xsl:apply-templates");
      }
    }
    return InstructionPtr(std::move(inst));
  }
  if (name == "call-template") {
    TRY_ASSIGN(std::string_view n, need("name"));
    TRY_ASSIGN(xml::NameId tn, qname(n, info, false));
    auto it = out_.named_templates.find(tn);
    if (it == out_.named_templates.end()) return error(e, "XTSE0650", "no template named '" + std::string(n) + "'");
    auto inst = std::make_unique<CallTemplateInstr>();
    inst->target = it->second;
    TRY_ASSIGN(inst->params, with_params(e, info, scope));
    call_sites_.emplace_back(inst.get(), e);
    return InstructionPtr(std::move(inst));
  }
  if (name == "apply-imports" || name == "next-match") {
    auto inst = std::make_unique<ApplyNextInstr>();
    inst->imports_only = name == "apply-imports";
    TRY_ASSIGN(inst->params, with_params(e, info, scope));
    return InstructionPtr(std::move(inst));
  }
  if (name == "for-each") {
    TRY_ASSIGN(std::string_view s, need("select"));
    TRY_ASSIGN(xpath::Expression x, expr(s));
    auto inst = std::make_unique<ForEachInstr>(std::move(x));
    TRY_ASSIGN(inst->sorts, sort_keys(e, info, scope));
    TRY_ASSIGN(inst->body, body());
    return InstructionPtr(std::move(inst));
  }
  if (name == "for-each-group") {
    TRY_ASSIGN(std::string_view s, need("select"));
    TRY_ASSIGN(xpath::Expression x, expr(s));
    auto inst = std::make_unique<ForEachGroupInstr>(std::move(x));
    int given = 0;
    if (auto v = attr(e, "group-by")) {
      inst->kind = ForEachGroupInstr::Kind::By;
      TRY_ASSIGN(xpath::Expression k, expr(*v));
      inst->key = std::move(k);
      ++given;
    }
    if (auto v = attr(e, "group-adjacent")) {
      inst->kind = ForEachGroupInstr::Kind::Adjacent;
      TRY_ASSIGN(xpath::Expression k, expr(*v));
      inst->key = std::move(k);
      ++given;
    }
    for (const char* a : {"group-starting-with", "group-ending-with"}) {
      if (auto v = attr(e, a)) {
        inst->kind = a[6] == 's' ? ForEachGroupInstr::Kind::StartingWith : ForEachGroupInstr::Kind::EndingWith;
        common::Result<xpath::Pattern> p = pattern(*v, info, &scope);
        if (!p) return error(e, p.error().code, p.error().message);
        inst->pattern = std::move(*p);
        ++given;
      }
    }
    if (given != 1) return error(e, "XTSE1080", "xsl:for-each-group needs exactly one grouping attribute");
    if (attr(e, "collation") && !inst->key) return error(e, "XTSE1090", "collation needs group-by or group-adjacent");
    inst->xpath1_compatible = info.backwards;
    TRY_ASSIGN(inst->sorts, sort_keys(e, info, scope));
    TRY_ASSIGN(inst->body, body());
    return InstructionPtr(std::move(inst));
  }
  if (name == "if") {
    TRY_ASSIGN(std::string_view t, need("test"));
    TRY_ASSIGN(xpath::Expression x, expr(t));
    auto inst = std::make_unique<IfInstr>(std::move(x));
    TRY_ASSIGN(inst->body, body());
    return InstructionPtr(std::move(inst));
  }
  if (name == "choose") {
    auto inst = std::make_unique<ChooseInstr>();
    bool otherwise_seen = false;
    for (Node c = e.first_child(); c; c = c.next_sibling()) {
      if (c.is(NodeKind::Text)) {
        if (!whitespace_only(c.value())) return error(e, "XTSE0010", "text is not allowed in xsl:choose");
        continue;
      }
      if (!c.is(NodeKind::Element)) continue;
      ElementInfo ci = info_for(c, info);
      if (!ci.forwards && c.namespace_uri() == xml::kXsltNs) TRY(check_xslt_attributes(c));
      if (is_xsl(c, "when")) {
        if (otherwise_seen) return error(c, "XTSE0010", "xsl:when after xsl:otherwise");
        auto t = attr(c, "test");
        if (!t) return error(c, "XTSE0010", "xsl:when needs test");
        common::Result<xpath::Expression> x = expression(*t, ci, &scope);
        if (!x) return error(c, x.error().code, x.error().message);
        TRY_ASSIGN(SequenceConstructor sc, sequence_constructor(c, ci, scope));
        inst->whens.emplace_back(std::move(*x), std::move(sc));
      } else if (is_xsl(c, "otherwise")) {
        if (otherwise_seen) return error(c, "XTSE0010", "two xsl:otherwise");
        otherwise_seen = true;
        TRY_ASSIGN(inst->otherwise, sequence_constructor(c, ci, scope));
      } else if (!is_xsl(c, "fallback")) {
        return error(c, "XTSE0010", "only xsl:when and xsl:otherwise may appear in xsl:choose");
      }
    }
    if (inst->whens.empty()) return error(e, "XTSE0010", "xsl:choose needs an xsl:when");
    return InstructionPtr(std::move(inst));
  }
  if (name == "variable") {
    TRY_ASSIGN(std::string_view n, need("name"));
    auto inst = std::make_unique<LocalVariable>();
    TRY_ASSIGN(xml::NameId vn, qname(n, info, false));
    TRY_ASSIGN(inst->value, value_source(e, info, scope));
    inst->slot = scope.next_slot++;
    scope.locals.emplace_back(vn, inst->slot);
    return InstructionPtr(std::move(inst));
  }
  if (name == "sequence") {
    TRY_ASSIGN(std::string_view s, need("select"));
    TRY_ASSIGN(xpath::Expression x, expr(s));
    return InstructionPtr(std::make_unique<SequenceInstr>(std::move(x)));
  }
  if (name == "value-of") {
    auto inst = std::make_unique<ValueOf>();
    TRY(select_or_body(inst->select, inst->body));
    TRY(opt_avt("separator", inst->separator));
    inst->first_item_only = info.backwards && !inst->separator;
    return InstructionPtr(std::move(inst));
  }
  if (name == "text") {
    auto inst = std::make_unique<LiteralText>();
    for (Node c = e.first_child(); c; c = c.next_sibling()) {
      if (c.is(NodeKind::Element)) return error(c, "XTSE0010", "xsl:text may contain only text");
      if (c.is(NodeKind::Text)) inst->text += c.value();
    }
    return InstructionPtr(std::move(inst));
  }
  auto computed_name = [&](bool is_attribute) -> common::Result<ComputedName> {
    ComputedName cn;
    TRY_ASSIGN(std::string_view n, need("name"));
    common::Result<Avt> a = avt(n, info, &scope);
    if (!a) return error(e, a.error().code, a.error().message);
    cn.name = std::move(*a);
    TRY(opt_avt("namespace", cn.ns));
    cn.scope = info.namespaces;
    cn.default_namespace = info.namespaces->lookup("").value_or("");
    cn.is_attribute = is_attribute;
    return cn;
  };
  if (name == "element") {
    auto inst = std::make_unique<ElementInstr>();
    TRY_ASSIGN(inst->name, computed_name(false));
    TRY_ASSIGN(inst->attribute_sets, use_attribute_sets(attr(e, "use-attribute-sets"), e, info));
    TRY_ASSIGN(inst->body, body());
    return InstructionPtr(std::move(inst));
  }
  if (name == "attribute") {
    auto inst = std::make_unique<AttributeInstr>();
    TRY_ASSIGN(inst->name, computed_name(true));
    TRY(select_or_body(inst->select, inst->body));
    TRY(opt_avt("separator", inst->separator));
    return InstructionPtr(std::move(inst));
  }
  if (name == "namespace") {
    auto inst = std::make_unique<NamespaceInstr>();
    TRY_ASSIGN(std::string_view n, need("name"));
    TRY_ASSIGN(inst->name, avt(n, info, &scope));
    TRY(select_or_body(inst->select, inst->body));
    return InstructionPtr(std::move(inst));
  }
  if (name == "comment") {
    auto inst = std::make_unique<CommentInstr>();
    TRY(select_or_body(inst->select, inst->body));
    return InstructionPtr(std::move(inst));
  }
  if (name == "processing-instruction") {
    auto inst = std::make_unique<ProcessingInstructionInstr>();
    TRY_ASSIGN(std::string_view n, need("name"));
    TRY_ASSIGN(inst->name, avt(n, info, &scope));
    TRY(select_or_body(inst->select, inst->body));
    return InstructionPtr(std::move(inst));
  }
  if (name == "document") {
    auto inst = std::make_unique<DocumentInstr>();
    TRY_ASSIGN(inst->body, body());
    return InstructionPtr(std::move(inst));
  }
  if (name == "copy") {
    auto inst = std::make_unique<Copy>();
    TRY_ASSIGN(inst->attribute_sets, use_attribute_sets(attr(e, "use-attribute-sets"), e, info));
    inst->copy_namespaces = trim_whitespace(attr(e, "copy-namespaces").value_or("yes")) != "no";
    TRY_ASSIGN(inst->body, body());
    return InstructionPtr(std::move(inst));
  }
  if (name == "copy-of") {
    TRY_ASSIGN(std::string_view s, need("select"));
    TRY_ASSIGN(xpath::Expression x, expr(s));
    auto inst = std::make_unique<CopyOf>(std::move(x));
    inst->copy_namespaces = trim_whitespace(attr(e, "copy-namespaces").value_or("yes")) != "no";
    return InstructionPtr(std::move(inst));
  }
  if (name == "number") {
    auto inst = std::make_unique<NumberInstr>();
    std::string_view level = trim_whitespace(attr(e, "level").value_or("single"));
    if (level == "single") {
      inst->level = NumberInstr::Level::Single;
    } else if (level == "multiple") {
      inst->level = NumberInstr::Level::Multiple;
    } else if (level == "any") {
      inst->level = NumberInstr::Level::Any;
    } else {
      return error(e, "XTSE0020", "invalid level '" + std::string(level) + "'");
    }
    TRY(opt_expr("value", inst->value));
    TRY(opt_expr("select", inst->select));
    for (const char* a : {"count", "from"}) {
      if (auto v = attr(e, a)) {
        common::Result<xpath::Pattern> p = pattern(*v, info, &scope);
        if (!p) return error(e, p.error().code, p.error().message);
        (a[0] == 'c' ? inst->count : inst->from) = std::move(*p);
      }
    }
    if (auto v = attr(e, "format")) {
      TRY_ASSIGN(inst->format, avt(*v, info, &scope));
    }
    TRY(opt_avt("lang", inst->lang));
    TRY(opt_avt("letter-value", inst->letter_value));
    TRY(opt_avt("ordinal", inst->ordinal));
    TRY(opt_avt("grouping-separator", inst->grouping_separator));
    TRY(opt_avt("grouping-size", inst->grouping_size));
    inst->xpath1_compatible = info.backwards;
    return InstructionPtr(std::move(inst));
  }
  if (name == "message") {
    auto inst = std::make_unique<MessageInstr>();
    TRY(select_or_body(inst->select, inst->body));
    TRY(opt_avt("terminate", inst->terminate));
    return InstructionPtr(std::move(inst));
  }
  if (name == "analyze-string") {
    TRY_ASSIGN(std::string_view s, need("select"));
    TRY_ASSIGN(std::string_view r, need("regex"));
    TRY_ASSIGN(xpath::Expression x, expr(s));
    auto inst = std::make_unique<AnalyzeStringInstr>(std::move(x));
    TRY_ASSIGN(inst->regex, avt(r, info, &scope));
    TRY(opt_avt("flags", inst->flags));
    bool any = false;
    for (Node c = e.first_child(); c; c = c.next_sibling()) {
      if (!c.is(NodeKind::Element)) continue;
      ElementInfo ci = info_for(c, info);
      if (!ci.forwards && c.namespace_uri() == xml::kXsltNs) TRY(check_xslt_attributes(c));
      if (is_xsl(c, "matching-substring")) {
        TRY_ASSIGN(inst->matching, sequence_constructor(c, ci, scope));
        any = true;
      } else if (is_xsl(c, "non-matching-substring")) {
        TRY_ASSIGN(inst->non_matching, sequence_constructor(c, ci, scope));
        any = true;
      } else if (!is_xsl(c, "fallback")) {
        return error(c, "XTSE0010", "unexpected element in xsl:analyze-string");
      }
    }
    if (!any) return error(e, "XTSE1130", "xsl:analyze-string needs matching or non-matching substring");
    return InstructionPtr(std::move(inst));
  }
  if (name == "perform-sort") {
    auto inst = std::make_unique<PerformSortInstr>();
    TRY(select_or_body(inst->select, inst->body));
    TRY_ASSIGN(inst->sorts, sort_keys(e, info, scope));
    if (inst->sorts.empty()) return error(e, "XTSE0010", "xsl:perform-sort needs xsl:sort");
    return InstructionPtr(std::move(inst));
  }
  if (name == "result-document") {
    auto inst = std::make_unique<FailInstr>();
    inst->code = "XTDE1480";
    inst->message = "xsl:result-document: this processor writes no secondary result documents";
    return InstructionPtr(std::move(inst));
  }
  if (name == "fallback") return InstructionPtr();
  if (name == "param") return error(e, "XTSE0010", "xsl:param is not allowed here");
  {
    SequenceConstructor fallbacks;
    bool any = false;
    for (Node c = e.first_child(); c; c = c.next_sibling()) {
      if (is_xsl(c, "fallback")) {
        TRY_ASSIGN(SequenceConstructor fb, sequence_constructor(c, info_for(c, info), scope));
        for (auto& i : fb.instructions) fallbacks.instructions.push_back(std::move(i));
        any = true;
      }
    }
    // Like the reference processor, an unknown instruction without a fallback is a
    // static error even in forwards-compatible mode.
    if (!any) return error(e, "XTSE0010", "unknown instruction xsl:" + std::string(name));
    auto choose = std::make_unique<ChooseInstr>();
    choose->otherwise = std::move(fallbacks);
    return InstructionPtr(std::move(choose));
  }
}

}  // namespace xslt
