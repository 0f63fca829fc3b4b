#include "xslt/compiler.h"

#include <algorithm>
#include <set>

#include "common/whitespace.h"
#include "xml/loader.h"
#include "xslt/attribute_check.h"
#include "xslt/uri_resolution.h"
#include "xslt/xslt_functions.h"

namespace xslt {

using common::Status;
using xml::Node;
using xml::NodeKind;

std::optional<std::string> NamespaceScope::lookup(std::string_view prefix) const {
  for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
    if (it->first == prefix) {
      if (it->second.empty() && !prefix.empty()) return std::nullopt;
      return it->second;
    }
  }
  if (prefix == "xml") return std::string(xml::kXmlNs);
  if (prefix.empty()) return std::string();
  return std::nullopt;
}

bool CompiledStylesheet::strips_source_whitespace() const {
  for (const SpaceRule& r : space_rules) {
    if (r.strip) return true;
  }
  return false;
}

// ---------------------------------------------------------------- helpers

std::optional<std::string_view> Compiler::attr(const Node& element, std::string_view local) {
  for (uint32_t i = 0; i < element.attribute_count(); ++i) {
    Node a = element.attribute_at(i);
    if (a.namespace_uri().empty() && a.local_name() == local) return a.value();
  }
  return std::nullopt;
}

std::optional<std::string_view> Compiler::xsl_attr(const Node& element, std::string_view local) {
  for (uint32_t i = 0; i < element.attribute_count(); ++i) {
    Node a = element.attribute_at(i);
    if (a.namespace_uri() == xml::kXsltNs && a.local_name() == local) return a.value();
  }
  return std::nullopt;
}

bool Compiler::is_xsl(const Node& node, std::string_view local) {
  return node.is(NodeKind::Element) && node.namespace_uri() == xml::kXsltNs && node.local_name() == local;
}

common::Error Compiler::error(const Node& element, std::string code, std::string message) {
  return common::make_error(std::move(code), message + " (in <" + element.qualified_name() + ">)");
}

static std::string_view trim(std::string_view s) {
  while (!s.empty() && common::is_xml_whitespace(s.front())) s.remove_prefix(1);
  while (!s.empty() && common::is_xml_whitespace(s.back())) s.remove_suffix(1);
  return s;
}

static std::vector<std::string_view> tokens(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && common::is_xml_whitespace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !common::is_xml_whitespace(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

ElementInfo Compiler::info_for(const Node& element, const ElementInfo& parent) const {
  ElementInfo info = parent;
  info.base_uri = element.base_uri();
  uint32_t count = 0;
  const xml::NamespaceBinding* decls = element.declared_namespaces(&count);
  if (count > 0 || !info.namespaces) {
    auto scope = std::make_shared<NamespaceScope>();
    if (!info.namespaces) {
      for (const xml::NamespaceBinding& b : element.in_scope_namespaces()) {
        scope->bindings.emplace_back(std::string(xml::name_pool().str(b.prefix)),
                                     std::string(xml::name_pool().str(b.uri)));
      }
    } else {
      scope->bindings = parent.namespaces->bindings;
      for (uint32_t i = 0; i < count; ++i) {
        scope->bindings.emplace_back(std::string(xml::name_pool().str(decls[i].prefix)),
                                     std::string(xml::name_pool().str(decls[i].uri)));
      }
    }
    info.namespaces = std::move(scope);
  }
  bool xslt_element = element.namespace_uri() == xml::kXsltNs;
  auto get = [&](std::string_view local) { return xslt_element ? attr(element, local) : xsl_attr(element, local); };
  if (auto v = get("version")) {
    std::optional<xpath::Decimal> d = xpath::Decimal::parse_decimal(trim(*v));
    if (d) {
      info.backwards = *d < xpath::Decimal(2);
      info.forwards = xpath::Decimal(2) < *d;
    }
  }
  if (auto v = get("xpath-default-namespace")) info.xpath_default_namespace = std::string(*v);
  auto add_prefixes = [&](std::string_view list, std::vector<std::string>& into) {
    for (std::string_view p : tokens(list)) {
      if (p == "#all") {
        for (const auto& b : info.namespaces->bindings) into.push_back(b.second);
      } else {
        std::optional<std::string> uri = info.namespaces->lookup(p == "#default" ? "" : p);
        if (uri) into.push_back(*uri);
      }
    }
  };
  if (auto v = get("exclude-result-prefixes")) add_prefixes(*v, info.excluded_uris);
  if (auto v = get("extension-element-prefixes")) {
    add_prefixes(*v, info.extension_uris);
    add_prefixes(*v, info.excluded_uris);
  }
  for (uint32_t i = 0; i < element.attribute_count(); ++i) {
    Node a = element.attribute_at(i);
    if (a.namespace_uri() == xml::kXmlNs && a.local_name() == "space") {
      info.preserve_space = trim(a.value()) == "preserve";
    }
  }
  return info;
}

xpath::StaticContext Compiler::static_context(const ElementInfo& info, BodyScope* scope) const {
  xpath::StaticContext sc;
  NamespaceScopePtr ns = info.namespaces;
  std::string def = info.xpath_default_namespace;
  sc.resolve_prefix = [ns, def](std::string_view prefix) -> std::optional<std::string> {
    if (prefix.empty()) return def;
    return ns->lookup(prefix);
  };
  sc.default_element_namespace = def;
  sc.base_uri = info.base_uri;
  sc.xpath1_compatible = info.backwards;
  sc.host_functions = out_.host_functions.get();
  std::vector<std::pair<xml::NameId, uint32_t>> locals;
  if (scope && !scope->globals_only) locals = scope->locals;
  const auto* globals = &out_.global_index;
  sc.resolve_variable = [locals = std::move(locals), globals](xml::NameId name) -> std::optional<xpath::VariableRef> {
    for (auto it = locals.rbegin(); it != locals.rend(); ++it) {
      if (it->first == name) return xpath::VariableRef{xpath::VariableRef::Kind::Local, it->second};
    }
    auto g = globals->find(name);
    if (g != globals->end()) return xpath::VariableRef{xpath::VariableRef::Kind::Global, g->second};
    return std::nullopt;
  };
  sc.next_free_slot = scope ? &scope->next_slot : nullptr;
  return sc;
}

common::Result<xpath::Expression> Compiler::expression(std::string_view text, const ElementInfo& info,
                                                       BodyScope* scope) {
  return xpath::Expression::compile(text, static_context(info, scope));
}

common::Result<xpath::Pattern> Compiler::pattern(std::string_view text, const ElementInfo& info, BodyScope* scope) {
  return xpath::Pattern::compile(text, static_context(info, scope));
}

common::Result<Avt> Compiler::avt(std::string_view text, const ElementInfo& info, BodyScope* scope) {
  if (text.find_first_of("{}") == std::string_view::npos) return Avt::constant(std::string(text));
  return Avt::compile(text, static_context(info, scope));
}

common::Result<xpath::SequenceType> Compiler::sequence_type(std::string_view text, const ElementInfo& info) {
  return xpath::parse_sequence_type(trim(text), static_context(info, nullptr));
}

common::Result<xml::NameId> Compiler::qname(std::string_view lexical, const ElementInfo& info,
                                            bool use_default_ns) const {
  lexical = trim(lexical);
  size_t colon = lexical.find(':');
  std::string_view prefix = colon == std::string_view::npos ? std::string_view() : lexical.substr(0, colon);
  std::string_view local = colon == std::string_view::npos ? lexical : lexical.substr(colon + 1);
  if (local.empty() || (colon != std::string_view::npos && prefix.empty()) ||
      local.find(':') != std::string_view::npos) {
    return common::make_error("XTSE0020", "invalid QName '" + std::string(lexical) + "'");
  }
  std::string uri;
  if (!prefix.empty()) {
    std::optional<std::string> u = info.namespaces->lookup(prefix);
    if (!u) return common::make_error("XTSE0280", "undeclared prefix '" + std::string(prefix) + "'");
    uri = *u;
  } else if (use_default_ns) {
    uri = info.namespaces->lookup("").value_or("");
  }
  return xml::name_pool().name(uri, local);
}

std::pair<xml::StrId, xml::StrId> Compiler::alias(xml::StrId prefix, xml::StrId uri) const {
  if (aliases_.empty()) return {prefix, uri};
  auto it = aliases_.find(std::string(xml::name_pool().str(uri)));
  if (it == aliases_.end()) return {prefix, uri};
  return it->second;
}

Mode* Compiler::mode(xml::NameId name) {
  auto it = out_.modes_by_name.find(name);
  if (it != out_.modes_by_name.end()) return it->second;
  out_.modes.push_back(std::make_unique<Mode>());
  Mode* m = out_.modes.back().get();
  m->name = name;
  out_.modes_by_name[name] = m;
  return m;
}

common::Result<bool> Compiler::excluded_by_use_when(const Node& e, const ElementInfo& info) {
  auto condition = e.namespace_uri() == xml::kXsltNs ? attr(e, "use-when") : xsl_attr(e, "use-when");
  if (!condition) return false;
  // Evaluated while compiling: no variables, no focus, no stylesheet functions.
  xpath::StaticContext sc = static_context(info, nullptr);
  sc.resolve_variable = [](xml::NameId) -> std::optional<xpath::VariableRef> { return std::nullopt; };
  common::Result<xpath::Expression> x = xpath::Expression::compile(*condition, sc);
  if (!x) return error(e, x.error().code, x.error().message);
  xpath::DynamicContext dynamic;
  xpath::EvalContext eval;
  eval.dynamic = &dynamic;
  common::Result<bool> keep = x->evaluate_boolean(eval);
  if (!keep) return error(e, keep.error().code, "use-when: " + keep.error().message);
  return !*keep;
}

common::Status Compiler::check_call_sites() const {
  for (const auto& [call, element] : call_sites_) {
    for (const WithParam& w : call->params) {
      if (w.tunnel) continue;
      bool declared = std::any_of(call->target->params.begin(), call->target->params.end(),
                                  [&](const TemplateParam& p) { return !p.tunnel && p.name == w.name; });
      if (!declared) {
        return error(element, "XTSE0680", "the template declares no parameter $" +
                                              std::string(xml::name_pool().local_name(w.name)));
      }
    }
    for (const TemplateParam& p : call->target->params) {
      if (!p.required || p.tunnel) continue;
      bool supplied = std::any_of(call->params.begin(), call->params.end(),
                                  [&](const WithParam& w) { return !w.tunnel && w.name == p.name; });
      if (!supplied) {
        return error(element, "XTSE0690", "required parameter $" +
                                              std::string(xml::name_pool().local_name(p.name)) + " not supplied");
      }
    }
  }
  return Status::success();
}

// ---------------------------------------------------------------- modules

common::Result<Node> Compiler::load_stylesheet_module(const std::string& href, const Node& from) {
  std::string uri = resolve_uri(from.base_uri(), href);
  std::string path = xml::path_for_file_uri(uri);
  if (path.empty()) return error(from, "XTSE0165", "cannot load stylesheet module '" + uri + "': not a local file");
  common::Result<xml::DocumentPtr> doc = xml::load_file(path);
  if (!doc) return error(from, "XTSE0165", "cannot load stylesheet module '" + uri + "': " + doc.error().message);
  out_.modules.push_back(*doc);
  Node root;
  for (Node c = (*doc)->root().first_child(); c; c = c.next_sibling()) {
    if (c.is(NodeKind::Element)) root = c;
  }
  if (!root) return error(from, "XTSE0165", "stylesheet module '" + uri + "' has no element");
  return root;
}

common::Status Compiler::expand_module(const Node& root, const ElementInfo& info, std::vector<Declaration>& own,
                                       std::vector<std::pair<Node, ElementInfo>>& imports,
                                       std::vector<std::string>& stack) {
  bool seen_declaration = false;
  for (Node c = root.first_child(); c; c = c.next_sibling()) {
    if (c.is(NodeKind::Text)) {
      if (!trim(c.value()).empty()) return error(root, "XTSE0120", "text is not allowed at the top level");
      continue;
    }
    if (!c.is(NodeKind::Element)) continue;
    ElementInfo ci = info_for(c, info);
    TRY_ASSIGN(bool excluded, excluded_by_use_when(c, ci));
    if (excluded) continue;
    if (c.namespace_uri() != xml::kXsltNs) {
      if (c.namespace_uri().empty()) return error(c, "XTSE0130", "top-level element in no namespace");
      continue;  // user-defined data elements are ignored
    }
    std::string_view local = c.local_name();
    if (!ci.forwards) TRY(check_xslt_attributes(c));
    if (local == "import") {
      if (seen_declaration) return error(c, "XTSE0200", "xsl:import must come before other declarations");
      auto href = attr(c, "href");
      if (!href) return error(c, "XTSE0010", "xsl:import needs href");
      TRY_ASSIGN(Node imported, load_stylesheet_module(std::string(*href), c));
      imports.emplace_back(imported, ElementInfo{});
      continue;
    }
    seen_declaration = true;
    if (local == "include") {
      auto href = attr(c, "href");
      if (!href) return error(c, "XTSE0010", "xsl:include needs href");
      TRY_ASSIGN(Node included, load_stylesheet_module(std::string(*href), c));
      std::string uri = included.base_uri();
      if (std::find(stack.begin(), stack.end(), uri) != stack.end()) {
        return error(c, "XTSE0180", "stylesheet module '" + uri + "' includes itself");
      }
      if (!is_xsl(included, "stylesheet") && !is_xsl(included, "transform")) {
        return error(c, "XTSE0165", "included module is not a stylesheet");
      }
      stack.push_back(uri);
      TRY(expand_module(included, info_for(included, ElementInfo{}), own, imports, stack));
      stack.pop_back();
      continue;
    }
    Declaration d;
    d.element = c;
    d.info = std::move(ci);
    own.push_back(std::move(d));
  }
  return Status::success();
}

common::Status Compiler::load_module(const Node& root, const ElementInfo& info, std::vector<std::string>& stack) {
  std::vector<Declaration> own;
  std::vector<std::pair<Node, ElementInfo>> imports;
  TRY(expand_module(root, info, own, imports, stack));
  int low = precedence_counter_ + 1;
  for (auto& [imported, unused] : imports) {
    std::string uri = imported.base_uri();
    if (std::find(stack.begin(), stack.end(), uri) != stack.end()) {
      return error(imported, "XTSE0210", "stylesheet module '" + uri + "' imports itself");
    }
    if (!is_xsl(imported, "stylesheet") && !is_xsl(imported, "transform")) {
      return error(imported, "XTSE0165", "imported module is not a stylesheet");
    }
    stack.push_back(uri);
    TRY(load_module(imported, info_for(imported, ElementInfo{}), stack));
    stack.pop_back();
  }
  int precedence = ++precedence_counter_;
  for (Declaration& d : own) {
    d.precedence = precedence;
    d.low_precedence = low;
    d.order = static_cast<uint32_t>(decls_.size());
    decls_.push_back(std::move(d));
  }
  return Status::success();
}

// ---------------------------------------------------------------- declarations

static common::Result<char32_t> single_char(std::string_view s, const Node& e) {
  // Decodes one UTF-8 character.
  if (s.empty()) return Compiler::error(e, "XTSE0020", "a single character is required");
  unsigned char c = s[0];
  char32_t cp;
  size_t len;
  if (c < 0x80) { cp = c; len = 1; }
  else if ((c >> 5) == 6) { cp = c & 0x1F; len = 2; }
  else if ((c >> 4) == 14) { cp = c & 0x0F; len = 3; }
  else { cp = c & 0x07; len = 4; }
  if (s.size() != len) return Compiler::error(e, "XTSE0020", "a single character is required");
  for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

common::Status Compiler::read_declarations() {
  std::unordered_map<xml::NameId, int> global_precedence;
  std::unordered_map<xml::NameId, const Declaration*> global_winner;
  std::map<std::pair<xml::NameId, int>, const Declaration*> function_winner;
  std::unordered_map<xml::NameId, std::vector<const Declaration*>> attribute_sets;

  for (const Declaration& d : decls_) {
    const Node& e = d.element;
    std::string_view local = e.local_name();
    if (local == "template") {
      auto t = std::make_unique<Template>();
      t->precedence = d.precedence;
      t->module_low_precedence = d.low_precedence;
      t->declaration_order = d.order;
      if (auto n = attr(e, "name")) {
        TRY_ASSIGN(t->name, qname(*n, d.info, false));
        auto prev = named_template_precedence_.find(t->name);
        if (prev != named_template_precedence_.end() && prev->second == d.precedence) {
          return error(e, "XTSE0660", "two templates named '" + std::string(*n) + "'");
        }
        if (prev == named_template_precedence_.end() || prev->second < d.precedence) {
          named_template_precedence_[t->name] = d.precedence;
          out_.named_templates[t->name] = t.get();
        }
      }
      if (!attr(e, "match") && !attr(e, "name")) {
        return error(e, "XTSE0500", "xsl:template needs match or name");
      }
      template_decls_.emplace_back(&d, t.get());
      out_.templates.push_back(std::move(t));
    } else if (local == "variable" || local == "param") {
      auto n = attr(e, "name");
      if (!n) return error(e, "XTSE0010", "xsl:" + std::string(local) + " needs name");
      TRY_ASSIGN(xml::NameId name, qname(*n, d.info, false));
      auto prev = global_precedence.find(name);
      if (prev != global_precedence.end() && prev->second == d.precedence) {
        return error(e, "XTSE0630", "two global variables named '" + std::string(*n) + "'");
      }
      if (prev == global_precedence.end() || prev->second < d.precedence) {
        global_precedence[name] = d.precedence;
        global_winner[name] = &d;
      }
    } else if (local == "function") {
      auto n = attr(e, "name");
      if (!n) return error(e, "XTSE0010", "xsl:function needs name");
      TRY_ASSIGN(xml::NameId name, qname(*n, d.info, false));
      if (xml::name_pool().ns_uri(name).empty()) {
        return error(e, "XTSE0740", "a stylesheet function needs a prefixed name");
      }
      int arity = 0;
      for (Node c = e.first_child(); c; c = c.next_sibling()) {
        if (is_xsl(c, "param")) ++arity;
      }
      auto key = std::make_pair(name, arity);
      auto prev = function_winner.find(key);
      if (prev != function_winner.end() && prev->second->precedence == d.precedence) {
        return error(e, "XTSE0770", "two functions named '" + std::string(*n) + "' with the same arity");
      }
      if (prev == function_winner.end() || prev->second->precedence < d.precedence) function_winner[key] = &d;
    } else if (local == "key") {
      auto n = attr(e, "name");
      auto m = attr(e, "match");
      if (!n || !m) return error(e, "XTSE0010", "xsl:key needs name and match");
      TRY_ASSIGN(xml::NameId name, qname(*n, d.info, false));
      auto& slot = out_.keys[name];
      if (!slot) slot = std::make_unique<KeyDefinition>();
      key_decls_.emplace_back(&d, slot.get());
    } else if (local == "attribute-set") {
      auto n = attr(e, "name");
      if (!n) return error(e, "XTSE0010", "xsl:attribute-set needs name");
      TRY_ASSIGN(xml::NameId name, qname(*n, d.info, false));
      attribute_sets[name].push_back(&d);
    } else if (local == "decimal-format") {
      xml::NameId name = 0;
      if (auto n = attr(e, "name")) {
        TRY_ASSIGN(name, qname(*n, d.info, false));
      }
      DecimalFormat f;
      struct CharProp { const char* attr; char32_t DecimalFormat::*field; };
      static const CharProp kChars[] = {
          {"decimal-separator", &DecimalFormat::decimal_separator},
          {"grouping-separator", &DecimalFormat::grouping_separator},
          {"minus-sign", &DecimalFormat::minus_sign},
          {"percent", &DecimalFormat::percent},
          {"per-mille", &DecimalFormat::per_mille},
          {"zero-digit", &DecimalFormat::zero_digit},
          {"digit", &DecimalFormat::digit},
          {"pattern-separator", &DecimalFormat::pattern_separator},
      };
      for (const CharProp& p : kChars) {
        if (auto v = attr(e, p.attr)) {
          TRY_ASSIGN(f.*p.field, single_char(*v, e));
        }
      }
      if (auto v = attr(e, "infinity")) f.infinity = std::string(*v);
      if (auto v = attr(e, "NaN")) f.nan = std::string(*v);
      out_.decimal_formats[name] = f;
    } else if (local == "namespace-alias") {
      auto sp = attr(e, "stylesheet-prefix");
      auto rp = attr(e, "result-prefix");
      if (!sp || !rp) return error(e, "XTSE0010", "xsl:namespace-alias needs both prefixes");
      auto uri_of = [&](std::string_view p) { return d.info.namespaces->lookup(p == "#default" ? "" : p); };
      std::optional<std::string> su = uri_of(*sp), ru = uri_of(*rp);
      if (!su || !ru) return error(e, "XTSE0812", "undeclared prefix in xsl:namespace-alias");
      xml::NamePool& pool = xml::name_pool();
      aliases_[*su] = {pool.intern(*rp == "#default" ? std::string_view() : *rp), pool.intern(*ru)};
    } else if (local == "strip-space" || local == "preserve-space") {
      auto els = attr(e, "elements");
      if (!els) return error(e, "XTSE0010", "xsl:" + std::string(local) + " needs elements");
      for (std::string_view t : tokens(*els)) {
        SpaceRule r;
        r.strip = local == "strip-space";
        r.precedence = d.precedence;
        if (t == "*") {
          r.any = true;
          r.priority_class = -1;
        } else if (t.size() > 2 && t.substr(t.size() - 2) == ":*") {
          std::optional<std::string> uri = d.info.namespaces->lookup(t.substr(0, t.size() - 2));
          if (!uri) return error(e, "XTSE0280", "undeclared prefix in '" + std::string(t) + "'");
          r.ns = xml::name_pool().intern(*uri);
          r.ns_wildcard = true;
        } else if (t.substr(0, 2) == "*:") {
          r.name = xml::name_pool().name("", t.substr(2));
          r.any = false;
          r.ns_wildcard = false;
          r.priority_class = 0;
          r.ns = UINT32_MAX;  // any namespace, this local name
        } else {
          TRY_ASSIGN(r.name, qname(t, d.info, false));
          if (!d.info.xpath_default_namespace.empty() && t.find(':') == std::string_view::npos) {
            r.name = xml::name_pool().name(d.info.xpath_default_namespace, t);
          }
          r.priority_class = 1;
        }
        out_.space_rules.push_back(r);
      }
    } else if (local == "output" || local == "character-map") {
      // Serialisation settings: the result stays a tree, so they change nothing.
    } else if (local == "import-schema") {
      return error(e, "XTSE1650", "schema-aware processing is not available");
    } else if (!d.info.forwards) {
      return error(e, "XTSE0010", "unknown declaration xsl:" + std::string(local));
    }
  }

  // Globals in declaration order of the winners.
  for (const Declaration& d : decls_) {
    std::string_view local = d.element.local_name();
    if (local != "variable" && local != "param") continue;
    TRY_ASSIGN(xml::NameId name, qname(*attr(d.element, "name"), d.info, false));
    if (global_winner[name] != &d) continue;
    uint32_t index = static_cast<uint32_t>(out_.globals.size());
    GlobalVariable g;
    g.name = name;
    g.is_param = local == "param";
    g.precedence = d.precedence;
    out_.globals.push_back(std::move(g));
    out_.global_index[name] = index;
    global_decls_.push_back(&d);
  }

  for (auto& [key, d] : function_winner) {
    auto f = std::make_unique<StylesheetFunction>();
    f->name = key.first;
    out_.functions_by_signature[key] = f.get();
    function_decls_.emplace_back(d, f.get());
    out_.functions.push_back(std::move(f));
  }

  for (auto& [name, list] : attribute_sets) {
    auto set = std::make_unique<AttributeSet>();
    for (const Declaration* d : list) attribute_set_decls_.emplace_back(d, set.get());
    out_.attribute_sets[name] = std::move(set);
  }
  return Status::success();
}

// ---------------------------------------------------------------- bodies

common::Status Compiler::compile_template(const Declaration& d, Template& t) {
  const Node& e = d.element;
  if (auto m = attr(e, "match")) {
    BodyScope pattern_scope;
    pattern_scope.globals_only = true;
    common::Result<xpath::Pattern> p = pattern(*m, d.info, &pattern_scope);
    if (!p) return error(e, p.error().code, p.error().message);
    t.match = std::move(*p);
    t.pattern_frame_size = pattern_scope.next_slot;
    std::vector<xml::NameId> modes;
    std::string_view mode_attr = attr(e, "mode").value_or("#default");
    for (std::string_view token : tokens(mode_attr)) {
      if (token == "#default") {
        modes.push_back(0);
      } else if (token == "#all") {
        modes.push_back(kAllModes);
      } else {
        TRY_ASSIGN(xml::NameId mn, qname(token, d.info, false));
        modes.push_back(mn);
      }
    }
    if (modes.empty()) return error(e, "XTSE0550", "empty mode list");
    if (auto pr = attr(e, "priority")) {
      t.priority = xpath::Decimal::parse_decimal(trim(*pr));
      if (!t.priority) return error(e, "XTSE0530", "invalid priority '" + std::string(*pr) + "'");
    }
    template_modes_.emplace_back(&t, std::move(modes));
  } else if (attr(e, "mode") || attr(e, "priority")) {
    return error(e, "XTSE0500", "mode and priority need a match attribute");
  }
  if (auto as = attr(e, "as")) {
    TRY_ASSIGN(xpath::SequenceType st, sequence_type(*as, d.info));
    t.as = st;
  }
  BodyScope scope;
  TRY_ASSIGN(t.params, params(e, d.info, scope, false));
  TRY_ASSIGN(t.body, sequence_constructor(e, d.info, scope, true));
  t.frame_size = scope.next_slot;
  return Status::success();
}

common::Status Compiler::compile_function(const Declaration& d, StylesheetFunction& f) {
  BodyScope scope;
  TRY_ASSIGN(f.params, params(d.element, d.info, scope, true));
  if (auto as = attr(d.element, "as")) {
    TRY_ASSIGN(xpath::SequenceType st, sequence_type(*as, d.info));
    f.as = st;
  }
  TRY_ASSIGN(f.body, sequence_constructor(d.element, d.info, scope, true));
  f.frame_size = scope.next_slot;
  return Status::success();
}

common::Status Compiler::compile_bodies() {
  // Stylesheet functions become host functions first: any expression may call them.
  for (auto& [d, f] : function_decls_) {
    BodyScope scope;
    std::vector<xpath::SequenceType> types;
    for (Node c = d->element.first_child(); c; c = c.next_sibling()) {
      if (!is_xsl(c, "param")) continue;
      xpath::SequenceType st;
      st.item.kind = xpath::ItemType::Kind::AnyItem;
      st.occurrence = xpath::Occurrence::ZeroOrMore;
      if (auto as = attr(c, "as")) {
        TRY_ASSIGN(st, sequence_type(*as, info_for(c, d->info)));
      }
      types.push_back(st);
    }
    xpath::FunctionDef def;
    def.name = f->name;
    def.min_arity = def.max_arity = static_cast<int>(types.size());
    def.params = types;
    def.result.item.kind = xpath::ItemType::Kind::AnyItem;
    def.result.occurrence = xpath::Occurrence::ZeroOrMore;
    if (auto as = attr(d->element, "as")) {
      TRY_ASSIGN(def.result, sequence_type(*as, d->info));
    }
    const StylesheetFunction* target = f;
    def.body = [target](xpath::CallContext& call, std::vector<xpath::Sequence>& args) -> common::Result<xpath::Sequence> {
      Transformer* tx = transformer_of(call.eval);
      if (!tx) return common::make_error("XPST0017", "stylesheet function called outside a transformation");
      return tx->call_function(*target, args, call.eval);
    };
    def.focus_dependent = true;
    out_.host_functions->add(std::move(def));
  }

  for (size_t i = 0; i < global_decls_.size(); ++i) {
    const Declaration& d = *global_decls_[i];
    BodyScope scope;
    TRY_ASSIGN(out_.globals[i].value, value_source(d.element, d.info, scope));
    out_.globals[i].frame_size = scope.next_slot;
    if (out_.globals[i].is_param && attr(d.element, "required").value_or("no") == "yes") {
      return error(d.element, "XTDE0050", "a required stylesheet parameter has no value");
    }
  }
  for (auto& [d, f] : function_decls_) TRY(compile_function(*d, *f));
  for (auto& [d, t] : template_decls_) TRY(compile_template(*d, *t));

  for (auto& [d, key] : key_decls_) {
    BodyScope scope;
    scope.globals_only = true;
    common::Result<xpath::Pattern> p = pattern(*attr(d->element, "match"), d->info, &scope);
    if (!p) return error(d->element, p.error().code, p.error().message);
    key->matches.push_back(std::move(*p));
    scope.globals_only = false;
    if (auto use = attr(d->element, "use")) {
      TRY_ASSIGN(xpath::Expression e, expression(*use, d->info, &scope));
      key->uses.push_back(std::move(e));
      key->bodies.push_back(nullptr);
    } else {
      auto body = std::make_unique<SequenceConstructor>();
      TRY_ASSIGN(*body, sequence_constructor(d->element, d->info, scope));
      key->uses.push_back(std::nullopt);
      key->bodies.push_back(body.get());
      key->owned_bodies.push_back(std::move(body));
    }
    key->frame_size = std::max(key->frame_size, scope.next_slot);
  }

  for (auto& [d, set] : attribute_set_decls_) {
    BodyScope scope;
    for (Node c = d->element.first_child(); c; c = c.next_sibling()) {
      if (!c.is(NodeKind::Element)) continue;
      if (!is_xsl(c, "attribute")) return error(c, "XTSE0010", "xsl:attribute-set may contain only xsl:attribute");
      TRY_ASSIGN(InstructionPtr inst, instruction(c, info_for(c, d->info), scope));
      set->attributes.instructions.push_back(std::move(inst));
    }
    set->frame_size = std::max(set->frame_size, scope.next_slot);
    if (auto used = attr(d->element, "use-attribute-sets")) {
      TRY_ASSIGN(UseAttributeSets u, use_attribute_sets(used, d->element, d->info));
      for (const AttributeSet* s : u.sets) {
        if (s == set) return error(d->element, "XTSE0720", "attribute set uses itself");
        set->used_sets.push_back(s);
      }
    }
  }
  return Status::success();
}

void Compiler::build_modes() {
  mode(0);
  for (auto& [t, modes] : template_modes_) {
    for (xml::NameId m : modes) {
      if (m != kAllModes) mode(m);
    }
  }
  for (auto& m : out_.modes) {
    std::vector<TemplateRule> rules;
    for (auto& [t, modes] : template_modes_) {
      bool applies = std::find(modes.begin(), modes.end(), m->name) != modes.end() ||
                     std::find(modes.begin(), modes.end(), kAllModes) != modes.end();
      if (!applies) continue;
      const std::optional<xpath::Decimal>& explicit_priority = t->priority;
      for (const xpath::PatternAlternative& alt : t->match->alternatives()) {
        TemplateRule r;
        r.tmpl = t;
        r.alternative = &alt;
        r.priority = explicit_priority ? *explicit_priority : alt.default_priority;
        rules.push_back(r);
      }
    }
    std::stable_sort(rules.begin(), rules.end(), [](const TemplateRule& a, const TemplateRule& b) {
      if (a.tmpl->precedence != b.tmpl->precedence) return a.tmpl->precedence > b.tmpl->precedence;
      int c = compare(a.priority, b.priority);
      if (c != 0) return c > 0;
      return a.tmpl->declaration_order > b.tmpl->declaration_order;
    });
    m->rules = std::move(rules);
    for (uint32_t i = 0; i < m->rules.size(); ++i) {
      const xpath::PatternAlternative& alt = *m->rules[i].alternative;
      if (!alt.kind) {
        m->any_kind.push_back(i);
      } else if (alt.name != 0) {
        uint64_t key = (static_cast<uint64_t>(*alt.kind) << 32) | alt.name;
        m->by_kind_and_name[key].push_back(i);
      } else {
        m->by_kind[static_cast<size_t>(*alt.kind)].push_back(i);
      }
    }
  }
  out_.default_mode = out_.modes_by_name[0];
}

common::Status Compiler::run(const xml::DocumentPtr& document) {
  out_.principal = document;
  out_.base_uri = document->base_uri();
  out_.host_functions = std::make_unique<xpath::FunctionLibrary>();
  register_xslt_functions(*out_.host_functions);
  Node root;
  for (Node c = document->root().first_child(); c; c = c.next_sibling()) {
    if (c.is(NodeKind::Element)) root = c;
  }
  if (!root) return common::make_error("XTSE0150", "the stylesheet document has no element");
  ElementInfo info = info_for(root, ElementInfo{});
  std::vector<std::string> stack{root.base_uri()};
  if (is_xsl(root, "stylesheet") || is_xsl(root, "transform")) {
    if (!attr(root, "version")) return error(root, "XTSE0010", "the stylesheet needs a version attribute");
    if (!info.forwards) TRY(check_xslt_attributes(root));
    TRY(load_module(root, info, stack));
    TRY(read_declarations());
    TRY(compile_bodies());
    TRY(check_call_sites());
  } else {
    // A literal result element as the whole stylesheet: one template for the root.
    if (!xsl_attr(root, "version")) return error(root, "XTSE0150", "not a stylesheet: no xsl:version");
    auto t = std::make_unique<Template>();
    t->precedence = 1;
    BodyScope pattern_scope;
    TRY_ASSIGN(xpath::Pattern p, pattern("/", info, &pattern_scope));
    t->match = std::move(p);
    BodyScope scope;
    TRY_ASSIGN(InstructionPtr inst, instruction(root, info, scope));
    t->body.instructions.push_back(std::move(inst));
    t->frame_size = scope.next_slot;
    template_modes_.emplace_back(t.get(), std::vector<xml::NameId>{0});
    out_.templates.push_back(std::move(t));
  }
  build_modes();
  return Status::success();
}

common::Result<std::shared_ptr<CompiledStylesheet>> compile_stylesheet(const xml::DocumentPtr& document) {
  if (!document) return common::make_error("XTSE0150", "no stylesheet document");
  auto sheet = std::make_shared<CompiledStylesheet>();
  Compiler compiler(*sheet);
  TRY(compiler.run(document));
  return sheet;
}

}  // namespace xslt
